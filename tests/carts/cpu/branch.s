@ Branches: every ARM and Thumb condition taken and not taken, BL and its
@ link value, BX between the two states, writes of the PC by MOV and LDR,
@ and the Thumb long branch with link (BL pair) forwards, backwards and
@ across a wide gap.
#include "cart.inc"

@ ARM: branch on cond with flags nzcv; r2 = 1 if taken.
    .macro ABR cond, nzcv, taken
    NEXT
    mov     r2, #1
    SETF    \nzcv
    b\cond  .Labr\@
    mov     r2, #0
.Labr\@:
    EXPECT  r2, \taken
    .endm

@ Thumb: the same with the conditional branch of Thumb.
    .macro TBR cond, nzcv, taken
    NEXT
    movs    r2, #1
    ldr     r3, =((\nzcv) << 28)
    bl      thumb_setf
    b\cond  .Ltbr\@
    movs    r2, #0
.Ltbr\@:
    TEXPECT r2, \taken
    .endm

@ Both tables share one list.
    .macro COND_TABLE m
    \m eq, 0b0100, 1
    \m eq, 0b0000, 0
    \m ne, 0b0000, 1
    \m ne, 0b0100, 0
    \m cs, 0b0010, 1
    \m cs, 0b0000, 0
    \m cc, 0b0000, 1
    \m cc, 0b0010, 0
    \m mi, 0b1000, 1
    \m mi, 0b0000, 0
    \m pl, 0b0000, 1
    \m pl, 0b1000, 0
    \m vs, 0b0001, 1
    \m vs, 0b0000, 0
    \m vc, 0b0000, 1
    \m vc, 0b0001, 0
    \m hi, 0b0010, 1
    \m hi, 0b0110, 0
    \m hi, 0b0000, 0
    \m ls, 0b0000, 1
    \m ls, 0b0110, 1
    \m ls, 0b0010, 0
    \m ge, 0b0000, 1
    \m ge, 0b1001, 1
    \m ge, 0b1000, 0
    \m ge, 0b0001, 0
    \m lt, 0b1000, 1
    \m lt, 0b0001, 1
    \m lt, 0b0000, 0
    \m lt, 0b1001, 0
    \m gt, 0b0000, 1
    \m gt, 0b1001, 1
    \m gt, 0b0100, 0
    \m gt, 0b1000, 0
    \m le, 0b0100, 1
    \m le, 0b1000, 1
    \m le, 0b0000, 0
    \m le, 0b1001, 0
    .endm

    .section .rodata
    .align 2
pc_word:
    .word ldr_pc_ok

    CART_MAIN
    COND_TABLE ABR
    POOL

    NEXT                            @ BL links the next instruction
    mov     r5, #0
    bl      arm_sub
bl_ret:
    EXPECT  r5, bl_ret
    POOL
    NEXT                            @ conditional BL not taken
    mov     r5, #0
    SETF    0b0000
    bleq    arm_sub
    EXPECT  r5, 0
    POOL
    NEXT                            @ MOV PC
    adr     r1, mov_pc_ok
    mov     r2, #0
    mov     pc, r1
    mov     r2, #1
mov_pc_ok:
    EXPECT  r2, 0
    POOL
    NEXT                            @ LDR PC
    ldr     r0, =pc_word
    mov     r2, #0
    ldr     pc, [r0]
    mov     r2, #1
ldr_pc_ok:
    EXPECT  r2, 0
    POOL
    NEXT                            @ BX to an even address stays in ARM state
    adr     r1, bx_arm_ok
    bx      r1
    b       branch_bad
bx_arm_ok:
    EXPECT_CPSR 0x20, 0
    POOL

    @ into Thumb
    ldr     r1, =thumb_part + 1
    bx      r1

arm_sub:
    mov     r5, lr
    bx      lr

branch_bad:
    ldr     r0, =case_no
    b       cart_fail
    .ltorg

    THUMB_HELPERS

    .thumb
    .align 2
    .thumb_func
thumb_back_sub:
    mov     r5, lr
    bx      lr

    .thumb_func
thumb_part:
    NEXT                            @ in Thumb state the PC reads 4 ahead
    mov     r2, pc
t_pc_read:
    TEXPECT r2, t_pc_read + 2
    TPOOL
    COND_TABLE TBR
    TPOOL

    NEXT                            @ BL pair forwards: LR = next halfword + 1
    movs    r5, #0
    bl      thumb_fwd_sub
t_fwd_ret:
    TEXPECT r5, t_fwd_ret + 1
    TPOOL
    NEXT                            @ backwards
    movs    r5, #0
    bl      thumb_back_sub
t_back_ret:
    TEXPECT r5, t_back_ret + 1
    TPOOL
    NEXT                            @ across a gap larger than the low half reaches
    movs    r5, #0
    bl      thumb_far_sub
t_far_ret:
    TEXPECT r5, t_far_ret + 1
    TPOOL
    NEXT                            @ unconditional B
    movs    r2, #0
    b       t_b_ok
    movs    r2, #1
t_b_ok:
    TEXPECT r2, 0
    TPOOL
    NEXT                            @ MOV PC from a high register stays in Thumb
    ldr     r1, =t_movpc_ok
    mov     r8, r1
    movs    r2, #0
    mov     pc, r8
    movs    r2, #1
    .align 1
t_movpc_ok:
    TEXPECT r2, 0
    TPOOL
    NEXT                            @ BX back to ARM state
    ldr     r1, =arm_again
    bx      r1
    .align 2
    .ltorg

    .thumb_func
thumb_fwd_sub:
    mov     r5, lr
    bx      lr

    .arm
    .align 2
arm_again:
    EXPECT_CPSR 0x20, 0
    CART_PASS
    .ltorg

    .thumb
    .align 2
    .space  0x6000
    .thumb_func
thumb_far_sub:
    mov     r5, lr
    bx      lr

    CART_END
