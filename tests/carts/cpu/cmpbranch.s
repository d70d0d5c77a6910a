@ Conditional branches right after the instruction whose flags they test:
@ compares, additions, subtractions, logic and multiplies, each followed by
@ a branch on every condition that reads what it set, over operands at the
@ edges of the flags (equal, zero, signed and unsigned wrap). Every case is
@ a loop whose body runs through several straight-line pieces; r2 collects
@ one outcome per turn (the first turn in the top bit) and must equal the
@ mask worked out for it. Where a branch is taken, its target folds the
@ status word it finds into r6, which ends up in work RAM.
#include "cart.inc"

    .equ NPAIRS, 16

@ Over the operand pairs (r0, r1) of the table.
    .macro PAIRS insn:req, cond:req, mask:req
    NEXT
    ldr     r4, =pairs
    mov     r5, #NPAIRS
    mov     r2, #0
1:  ldmia   r4!, {r0, r1}
    \insn
    b\cond  2f
    add     r2, r2, r2
    b       3f
2:  mrs     r3, cpsr
    eor     r6, r6, r3
    add     r2, r2, r2
    add     r2, r2, #1
3:  subs    r5, r5, #1
    bne     1b
    EXPECT  r2, \mask
    POOL
    .endm

@ r0 from 0x7FFFFFFD up through the signed wrap, against r1 = 0x7FFFFFFF:
@ the instruction under test opens the loop.
    .macro STEPS insn:req, cond:req, mask:req
    NEXT
    ldr     r0, =0x7FFFFFFD
    ldr     r1, =0x7FFFFFFF
    mov     r5, #6
    mov     r2, #0
1:  \insn
    b\cond  2f
    add     r2, r2, r2
    b       3f
2:  mrs     r3, cpsr
    eor     r6, r6, r3
    add     r2, r2, r2
    add     r2, r2, #1
3:  add     r0, r0, #1
    subs    r5, r5, #1
    bne     1b
    EXPECT  r2, \mask
    POOL
    .endm

    .macro TPAIRS insn:req, cond:req, mask:req
    NEXT
    ldr     r4, =pairs
    movs    r5, #NPAIRS
    movs    r2, #0
1:  ldmia   r4!, {r0, r1}
    \insn
    b\cond  2f
    adds    r2, r2, r2
    b       3f
2:  bl      thumb_getf
    eors    r6, r3
    adds    r2, r2, r2
    adds    r2, r2, #1
3:  subs    r5, r5, #1
    bne     1b
    TEXPECT r2, \mask
    TPOOL
    .endm

    .macro TSTEPS insn:req, cond:req, mask:req
    NEXT
    ldr     r0, =0x7FFFFFFD
    ldr     r1, =0x7FFFFFFF
    movs    r5, #6
    movs    r2, #0
1:  \insn
    b\cond  2f
    adds    r2, r2, r2
    b       3f
2:  bl      thumb_getf
    eors    r6, r3
    adds    r2, r2, r2
    adds    r2, r2, #1
3:  adds    r0, r0, #1
    subs    r5, r5, #1
    bne     1b
    TEXPECT r2, \mask
    TPOOL
    .endm

    .section .rodata
    .align 2
pairs:
    .word 0, 0, 1, 0, 0, 1, 0x7FFFFFFF, 0xFFFFFFFF
    .word 0x80000000, 1, 0x7FFFFFFF, 0x80000000, 0x80000000, 0x7FFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF
    .word 0xFFFFFFFF, 1, 1, 0xFFFFFFFF, 0x80000000, 0x80000000, 0x7FFFFFFF, 0x7FFFFFFF
    .word 5, 3, 3, 5, 0xFFFFFFFE, 0xFFFFFFFF, 0x40000000, 0x40000000

    CART_MAIN
    mov     r6, #0
    PAIRS "cmp r0, r1", eq, 0x8131
    STEPS "cmp r0, r1", eq, 0x08
    PAIRS "cmp r0, r1", ne, 0x7ECE
    STEPS "cmp r0, r1", ne, 0x37
    PAIRS "cmp r0, r1", cs, 0xCBB9
    STEPS "cmp r0, r1", cs, 0x0F
    PAIRS "cmp r0, r1", cc, 0x3446
    STEPS "cmp r0, r1", cc, 0x30
    PAIRS "cmp r0, r1", mi, 0x3486
    STEPS "cmp r0, r1", mi, 0x30
    PAIRS "cmp r0, r1", pl, 0xCB79
    STEPS "cmp r0, r1", pl, 0x0F
    PAIRS "cmp r0, r1", vs, 0x1E00
    STEPS "cmp r0, r1", vs, 0x07
    PAIRS "cmp r0, r1", vc, 0xE1FF
    STEPS "cmp r0, r1", vc, 0x38
    PAIRS "cmp r0, r1", hi, 0x4A88
    STEPS "cmp r0, r1", hi, 0x07
    PAIRS "cmp r0, r1", ls, 0xB577
    STEPS "cmp r0, r1", ls, 0x38
    PAIRS "cmp r0, r1", ge, 0xD579
    STEPS "cmp r0, r1", ge, 0x08
    PAIRS "cmp r0, r1", lt, 0x2A86
    STEPS "cmp r0, r1", lt, 0x37
    PAIRS "cmp r0, r1", gt, 0x5448
    STEPS "cmp r0, r1", gt, 0x00
    PAIRS "cmp r0, r1", le, 0xABB7
    STEPS "cmp r0, r1", le, 0x3F
    PAIRS "cmn r0, r1", eq, 0x80E0
    STEPS "cmn r0, r1", eq, 0x02
    PAIRS "cmn r0, r1", ne, 0x7F1F
    STEPS "cmn r0, r1", ne, 0x3D
    PAIRS "cmn r0, r1", cs, 0x11E2
    STEPS "cmn r0, r1", cs, 0x03
    PAIRS "cmn r0, r1", cc, 0xEE1D
    STEPS "cmn r0, r1", cc, 0x3C
    PAIRS "cmn r0, r1", mi, 0x0F13
    STEPS "cmn r0, r1", mi, 0x3C
    PAIRS "cmn r0, r1", pl, 0xF0EC
    STEPS "cmn r0, r1", pl, 0x03
    PAIRS "cmn r0, r1", vs, 0x0031
    STEPS "cmn r0, r1", vs, 0x38
    PAIRS "cmn r0, r1", vc, 0xFFCE
    STEPS "cmn r0, r1", vc, 0x07
    PAIRS "cmn r0, r1", hi, 0x1102
    STEPS "cmn r0, r1", hi, 0x01
    PAIRS "cmn r0, r1", ls, 0xEEFD
    STEPS "cmn r0, r1", ls, 0x3E
    PAIRS "cmn r0, r1", ge, 0xF0DD
    STEPS "cmn r0, r1", ge, 0x3B
    PAIRS "cmn r0, r1", lt, 0x0F22
    STEPS "cmn r0, r1", lt, 0x04
    PAIRS "cmn r0, r1", gt, 0x701D
    STEPS "cmn r0, r1", gt, 0x39
    PAIRS "cmn r0, r1", le, 0x8FE2
    STEPS "cmn r0, r1", le, 0x06
    PAIRS "subs r3, r0, r1", eq, 0x8131
    STEPS "subs r3, r0, r1", eq, 0x08
    PAIRS "subs r3, r0, r1", ne, 0x7ECE
    STEPS "subs r3, r0, r1", ne, 0x37
    PAIRS "subs r3, r0, r1", cs, 0xCBB9
    STEPS "subs r3, r0, r1", cs, 0x0F
    PAIRS "subs r3, r0, r1", cc, 0x3446
    STEPS "subs r3, r0, r1", cc, 0x30
    PAIRS "subs r3, r0, r1", mi, 0x3486
    STEPS "subs r3, r0, r1", mi, 0x30
    PAIRS "subs r3, r0, r1", pl, 0xCB79
    STEPS "subs r3, r0, r1", pl, 0x0F
    PAIRS "subs r3, r0, r1", vs, 0x1E00
    STEPS "subs r3, r0, r1", vs, 0x07
    PAIRS "subs r3, r0, r1", vc, 0xE1FF
    STEPS "subs r3, r0, r1", vc, 0x38
    PAIRS "subs r3, r0, r1", hi, 0x4A88
    STEPS "subs r3, r0, r1", hi, 0x07
    PAIRS "subs r3, r0, r1", ls, 0xB577
    STEPS "subs r3, r0, r1", ls, 0x38
    PAIRS "subs r3, r0, r1", ge, 0xD579
    STEPS "subs r3, r0, r1", ge, 0x08
    PAIRS "subs r3, r0, r1", lt, 0x2A86
    STEPS "subs r3, r0, r1", lt, 0x37
    PAIRS "subs r3, r0, r1", gt, 0x5448
    STEPS "subs r3, r0, r1", gt, 0x00
    PAIRS "subs r3, r0, r1", le, 0xABB7
    STEPS "subs r3, r0, r1", le, 0x3F
    PAIRS "adds r3, r0, r1", eq, 0x80E0
    STEPS "adds r3, r0, r1", eq, 0x02
    PAIRS "adds r3, r0, r1", ne, 0x7F1F
    STEPS "adds r3, r0, r1", ne, 0x3D
    PAIRS "adds r3, r0, r1", cs, 0x11E2
    STEPS "adds r3, r0, r1", cs, 0x03
    PAIRS "adds r3, r0, r1", cc, 0xEE1D
    STEPS "adds r3, r0, r1", cc, 0x3C
    PAIRS "adds r3, r0, r1", mi, 0x0F13
    STEPS "adds r3, r0, r1", mi, 0x3C
    PAIRS "adds r3, r0, r1", pl, 0xF0EC
    STEPS "adds r3, r0, r1", pl, 0x03
    PAIRS "adds r3, r0, r1", vs, 0x0031
    STEPS "adds r3, r0, r1", vs, 0x38
    PAIRS "adds r3, r0, r1", vc, 0xFFCE
    STEPS "adds r3, r0, r1", vc, 0x07
    PAIRS "adds r3, r0, r1", hi, 0x1102
    STEPS "adds r3, r0, r1", hi, 0x01
    PAIRS "adds r3, r0, r1", ls, 0xEEFD
    STEPS "adds r3, r0, r1", ls, 0x3E
    PAIRS "adds r3, r0, r1", ge, 0xF0DD
    STEPS "adds r3, r0, r1", ge, 0x3B
    PAIRS "adds r3, r0, r1", lt, 0x0F22
    STEPS "adds r3, r0, r1", lt, 0x04
    PAIRS "adds r3, r0, r1", gt, 0x701D
    STEPS "adds r3, r0, r1", gt, 0x39
    PAIRS "adds r3, r0, r1", le, 0x8FE2
    STEPS "adds r3, r0, r1", le, 0x06
    PAIRS "rsbs r3, r0, r1", eq, 0x8131
    STEPS "rsbs r3, r0, r1", eq, 0x08
    PAIRS "rsbs r3, r0, r1", ne, 0x7ECE
    STEPS "rsbs r3, r0, r1", ne, 0x37
    PAIRS "rsbs r3, r0, r1", cs, 0xB577
    STEPS "rsbs r3, r0, r1", cs, 0x38
    PAIRS "rsbs r3, r0, r1", cc, 0x4A88
    STEPS "rsbs r3, r0, r1", cc, 0x07
    PAIRS "rsbs r3, r0, r1", mi, 0x5A48
    STEPS "rsbs r3, r0, r1", mi, 0x07
    PAIRS "rsbs r3, r0, r1", pl, 0xA5B7
    STEPS "rsbs r3, r0, r1", pl, 0x38
    PAIRS "rsbs r3, r0, r1", vs, 0x0E00
    STEPS "rsbs r3, r0, r1", vs, 0x07
    PAIRS "rsbs r3, r0, r1", vc, 0xF1FF
    STEPS "rsbs r3, r0, r1", vc, 0x38
    PAIRS "rsbs r3, r0, r1", hi, 0x3446
    STEPS "rsbs r3, r0, r1", hi, 0x30
    PAIRS "rsbs r3, r0, r1", ls, 0xCBB9
    STEPS "rsbs r3, r0, r1", ls, 0x0F
    PAIRS "rsbs r3, r0, r1", ge, 0xABB7
    STEPS "rsbs r3, r0, r1", ge, 0x3F
    PAIRS "rsbs r3, r0, r1", lt, 0x5448
    STEPS "rsbs r3, r0, r1", lt, 0x00
    PAIRS "rsbs r3, r0, r1", gt, 0x2A86
    STEPS "rsbs r3, r0, r1", gt, 0x37
    PAIRS "rsbs r3, r0, r1", le, 0xD579
    STEPS "rsbs r3, r0, r1", le, 0x08
    PAIRS "tst r0, r1", eq, 0xEE00
    STEPS "tst r0, r1", eq, 0x04
    PAIRS "tst r0, r1", ne, 0x11FF
    STEPS "tst r0, r1", ne, 0x3B
    PAIRS "tst r0, r1", mi, 0x0122
    STEPS "tst r0, r1", mi, 0x00
    PAIRS "tst r0, r1", pl, 0xFEDD
    STEPS "tst r0, r1", pl, 0x3F
    PAIRS "ands r3, r0, r1", eq, 0xEE00
    STEPS "ands r3, r0, r1", eq, 0x04
    PAIRS "ands r3, r0, r1", ne, 0x11FF
    STEPS "ands r3, r0, r1", ne, 0x3B
    PAIRS "ands r3, r0, r1", mi, 0x0122
    STEPS "ands r3, r0, r1", mi, 0x00
    PAIRS "ands r3, r0, r1", pl, 0xFEDD
    STEPS "ands r3, r0, r1", pl, 0x3F
    PAIRS "muls r3, r0, r1", eq, 0xE021
    STEPS "muls r3, r0, r1", eq, 0x00
    PAIRS "muls r3, r0, r1", ne, 0x1FDE
    STEPS "muls r3, r0, r1", ne, 0x3F
    PAIRS "muls r3, r0, r1", mi, 0x1EC0
    STEPS "muls r3, r0, r1", mi, 0x16
    PAIRS "muls r3, r0, r1", pl, 0xE13F
    STEPS "muls r3, r0, r1", pl, 0x29
    GO_THUMB thumb_cases

    .thumb
    .align 2
    .thumb_func
thumb_cases:
    TPAIRS "cmp r0, r1", eq, 0x8131
    TSTEPS "cmp r0, r1", eq, 0x08
    TPAIRS "cmp r0, r1", ne, 0x7ECE
    TSTEPS "cmp r0, r1", ne, 0x37
    TPAIRS "cmp r0, r1", cs, 0xCBB9
    TSTEPS "cmp r0, r1", cs, 0x0F
    TPAIRS "cmp r0, r1", cc, 0x3446
    TSTEPS "cmp r0, r1", cc, 0x30
    TPAIRS "cmp r0, r1", mi, 0x3486
    TSTEPS "cmp r0, r1", mi, 0x30
    TPAIRS "cmp r0, r1", pl, 0xCB79
    TSTEPS "cmp r0, r1", pl, 0x0F
    TPAIRS "cmp r0, r1", vs, 0x1E00
    TSTEPS "cmp r0, r1", vs, 0x07
    TPAIRS "cmp r0, r1", vc, 0xE1FF
    TSTEPS "cmp r0, r1", vc, 0x38
    TPAIRS "cmp r0, r1", hi, 0x4A88
    TSTEPS "cmp r0, r1", hi, 0x07
    TPAIRS "cmp r0, r1", ls, 0xB577
    TSTEPS "cmp r0, r1", ls, 0x38
    TPAIRS "cmp r0, r1", ge, 0xD579
    TSTEPS "cmp r0, r1", ge, 0x08
    TPAIRS "cmp r0, r1", lt, 0x2A86
    TSTEPS "cmp r0, r1", lt, 0x37
    TPAIRS "cmp r0, r1", gt, 0x5448
    TSTEPS "cmp r0, r1", gt, 0x00
    TPAIRS "cmp r0, r1", le, 0xABB7
    TSTEPS "cmp r0, r1", le, 0x3F
    TPAIRS "cmn r0, r1", eq, 0x80E0
    TSTEPS "cmn r0, r1", eq, 0x02
    TPAIRS "cmn r0, r1", ne, 0x7F1F
    TSTEPS "cmn r0, r1", ne, 0x3D
    TPAIRS "cmn r0, r1", cs, 0x11E2
    TSTEPS "cmn r0, r1", cs, 0x03
    TPAIRS "cmn r0, r1", cc, 0xEE1D
    TSTEPS "cmn r0, r1", cc, 0x3C
    TPAIRS "cmn r0, r1", mi, 0x0F13
    TSTEPS "cmn r0, r1", mi, 0x3C
    TPAIRS "cmn r0, r1", pl, 0xF0EC
    TSTEPS "cmn r0, r1", pl, 0x03
    TPAIRS "cmn r0, r1", vs, 0x0031
    TSTEPS "cmn r0, r1", vs, 0x38
    TPAIRS "cmn r0, r1", vc, 0xFFCE
    TSTEPS "cmn r0, r1", vc, 0x07
    TPAIRS "cmn r0, r1", hi, 0x1102
    TSTEPS "cmn r0, r1", hi, 0x01
    TPAIRS "cmn r0, r1", ls, 0xEEFD
    TSTEPS "cmn r0, r1", ls, 0x3E
    TPAIRS "cmn r0, r1", ge, 0xF0DD
    TSTEPS "cmn r0, r1", ge, 0x3B
    TPAIRS "cmn r0, r1", lt, 0x0F22
    TSTEPS "cmn r0, r1", lt, 0x04
    TPAIRS "cmn r0, r1", gt, 0x701D
    TSTEPS "cmn r0, r1", gt, 0x39
    TPAIRS "cmn r0, r1", le, 0x8FE2
    TSTEPS "cmn r0, r1", le, 0x06
    TPAIRS "subs r3, r0, r1", eq, 0x8131
    TSTEPS "subs r3, r0, r1", eq, 0x08
    TPAIRS "subs r3, r0, r1", ne, 0x7ECE
    TSTEPS "subs r3, r0, r1", ne, 0x37
    TPAIRS "subs r3, r0, r1", cs, 0xCBB9
    TSTEPS "subs r3, r0, r1", cs, 0x0F
    TPAIRS "subs r3, r0, r1", cc, 0x3446
    TSTEPS "subs r3, r0, r1", cc, 0x30
    TPAIRS "subs r3, r0, r1", mi, 0x3486
    TSTEPS "subs r3, r0, r1", mi, 0x30
    TPAIRS "subs r3, r0, r1", pl, 0xCB79
    TSTEPS "subs r3, r0, r1", pl, 0x0F
    TPAIRS "subs r3, r0, r1", vs, 0x1E00
    TSTEPS "subs r3, r0, r1", vs, 0x07
    TPAIRS "subs r3, r0, r1", vc, 0xE1FF
    TSTEPS "subs r3, r0, r1", vc, 0x38
    TPAIRS "subs r3, r0, r1", hi, 0x4A88
    TSTEPS "subs r3, r0, r1", hi, 0x07
    TPAIRS "subs r3, r0, r1", ls, 0xB577
    TSTEPS "subs r3, r0, r1", ls, 0x38
    TPAIRS "subs r3, r0, r1", ge, 0xD579
    TSTEPS "subs r3, r0, r1", ge, 0x08
    TPAIRS "subs r3, r0, r1", lt, 0x2A86
    TSTEPS "subs r3, r0, r1", lt, 0x37
    TPAIRS "subs r3, r0, r1", gt, 0x5448
    TSTEPS "subs r3, r0, r1", gt, 0x00
    TPAIRS "subs r3, r0, r1", le, 0xABB7
    TSTEPS "subs r3, r0, r1", le, 0x3F
    TPAIRS "adds r3, r0, r1", eq, 0x80E0
    TSTEPS "adds r3, r0, r1", eq, 0x02
    TPAIRS "adds r3, r0, r1", ne, 0x7F1F
    TSTEPS "adds r3, r0, r1", ne, 0x3D
    TPAIRS "adds r3, r0, r1", cs, 0x11E2
    TSTEPS "adds r3, r0, r1", cs, 0x03
    TPAIRS "adds r3, r0, r1", cc, 0xEE1D
    TSTEPS "adds r3, r0, r1", cc, 0x3C
    TPAIRS "adds r3, r0, r1", mi, 0x0F13
    TSTEPS "adds r3, r0, r1", mi, 0x3C
    TPAIRS "adds r3, r0, r1", pl, 0xF0EC
    TSTEPS "adds r3, r0, r1", pl, 0x03
    TPAIRS "adds r3, r0, r1", vs, 0x0031
    TSTEPS "adds r3, r0, r1", vs, 0x38
    TPAIRS "adds r3, r0, r1", vc, 0xFFCE
    TSTEPS "adds r3, r0, r1", vc, 0x07
    TPAIRS "adds r3, r0, r1", hi, 0x1102
    TSTEPS "adds r3, r0, r1", hi, 0x01
    TPAIRS "adds r3, r0, r1", ls, 0xEEFD
    TSTEPS "adds r3, r0, r1", ls, 0x3E
    TPAIRS "adds r3, r0, r1", ge, 0xF0DD
    TSTEPS "adds r3, r0, r1", ge, 0x3B
    TPAIRS "adds r3, r0, r1", lt, 0x0F22
    TSTEPS "adds r3, r0, r1", lt, 0x04
    TPAIRS "adds r3, r0, r1", gt, 0x701D
    TSTEPS "adds r3, r0, r1", gt, 0x39
    TPAIRS "adds r3, r0, r1", le, 0x8FE2
    TSTEPS "adds r3, r0, r1", le, 0x06
    TPAIRS "negs r3, r0", eq, 0xA000
    TSTEPS "negs r3, r0", eq, 0x00
    TPAIRS "negs r3, r0", ne, 0x5FFF
    TSTEPS "negs r3, r0", ne, 0x3F
    TPAIRS "negs r3, r0", cs, 0xA000
    TSTEPS "negs r3, r0", cs, 0x00
    TPAIRS "negs r3, r0", cc, 0x5FFF
    TSTEPS "negs r3, r0", cc, 0x3F
    TPAIRS "negs r3, r0", mi, 0x5E7D
    TSTEPS "negs r3, r0", mi, 0x3C
    TPAIRS "negs r3, r0", pl, 0xA182
    TSTEPS "negs r3, r0", pl, 0x03
    TPAIRS "negs r3, r0", vs, 0x0A20
    TSTEPS "negs r3, r0", vs, 0x04
    TPAIRS "negs r3, r0", vc, 0xF5DF
    TSTEPS "negs r3, r0", vc, 0x3B
    TPAIRS "negs r3, r0", hi, 0x0000
    TSTEPS "negs r3, r0", hi, 0x00
    TPAIRS "negs r3, r0", ls, 0xFFFF
    TSTEPS "negs r3, r0", ls, 0x3F
    TPAIRS "negs r3, r0", ge, 0xABA2
    TSTEPS "negs r3, r0", ge, 0x07
    TPAIRS "negs r3, r0", lt, 0x545D
    TSTEPS "negs r3, r0", lt, 0x38
    TPAIRS "negs r3, r0", gt, 0x0BA2
    TSTEPS "negs r3, r0", gt, 0x07
    TPAIRS "negs r3, r0", le, 0xF45D
    TSTEPS "negs r3, r0", le, 0x38
    TPAIRS "tst r0, r1", eq, 0xEE00
    TSTEPS "tst r0, r1", eq, 0x04
    TPAIRS "tst r0, r1", ne, 0x11FF
    TSTEPS "tst r0, r1", ne, 0x3B
    TPAIRS "tst r0, r1", mi, 0x0122
    TSTEPS "tst r0, r1", mi, 0x00
    TPAIRS "tst r0, r1", pl, 0xFEDD
    TSTEPS "tst r0, r1", pl, 0x3F
    TPAIRS "movs r3, r0; ands r3, r1", eq, 0xEE00
    TSTEPS "movs r3, r0; ands r3, r1", eq, 0x04
    TPAIRS "movs r3, r0; ands r3, r1", ne, 0x11FF
    TSTEPS "movs r3, r0; ands r3, r1", ne, 0x3B
    TPAIRS "movs r3, r0; ands r3, r1", mi, 0x0122
    TSTEPS "movs r3, r0; ands r3, r1", mi, 0x00
    TPAIRS "movs r3, r0; ands r3, r1", pl, 0xFEDD
    TSTEPS "movs r3, r0; ands r3, r1", pl, 0x3F
    TPAIRS "movs r3, r0; muls r3, r1", eq, 0xE021
    TSTEPS "movs r3, r0; muls r3, r1", eq, 0x00
    TPAIRS "movs r3, r0; muls r3, r1", ne, 0x1FDE
    TSTEPS "movs r3, r0; muls r3, r1", ne, 0x3F
    TPAIRS "movs r3, r0; muls r3, r1", mi, 0x1EC0
    TSTEPS "movs r3, r0; muls r3, r1", mi, 0x16
    TPAIRS "movs r3, r0; muls r3, r1", pl, 0xE13F
    TSTEPS "movs r3, r0; muls r3, r1", pl, 0x29
    ldr     r1, =arm_done
    bx      r1
    .align 2
    .ltorg

    THUMB_HELPERS

    .arm
    .align 2
arm_done:
    ldr     r1, =0x03000100
    str     r6, [r1]
    CART_PASS
    .ltorg

    CART_END
