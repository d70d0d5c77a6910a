@ Status registers: MRS/MSR with field masks, mode switches through MSR
@ with the banked r13/r14 of every mode and the banked r8-r12 of FIQ, the
@ SPSR of each mode, data-processing returns with S into the PC (also into
@ Thumb state), and User mode, which cannot leave by MSR.
#include "cart.inc"

    .macro SET_BANK mode
    msr     cpsr_c, #(0xC0 | \mode)
    ldr     sp, =(0x1000 + \mode)
    ldr     lr, =(0x2000 + \mode)
    .endm

    .macro CHECK_BANK mode
    NEXT
    msr     cpsr_c, #(0xC0 | \mode)
    EXPECT_CPSR 0x1F, \mode
    EXPECT  sp, (0x1000 + \mode)
    EXPECT  lr, (0x2000 + \mode)
    POOL
    .endm

    CART_MAIN
    mov     r9, sp                  @ System stack, restored below
    mov     r8, lr

    @ flags only / control only
    NEXT
    msr     cpsr_f, #0xF0000000
    EXPECT_CPSR 0xF00000FF, 0xF000001F
    POOL
    NEXT
    SETF    0b1010
    msr     cpsr_c, #0xDF
    EXPECT_CPSR 0xF00000FF, 0xA00000DF
    SETF    0b1010
    msr     cpsr_c, #0x1F
    EXPECT_CPSR 0xF00000FF, 0xA000001F
    POOL
    NEXT                            @ register source, all fields
    ldr     r1, =0x5000001F
    msr     cpsr_fsxc, r1
    EXPECT_CPSR 0xF00000FF, 0x5000001F
    POOL

    @ every mode keeps its own r13 and r14
    mov     r7, r8
    SET_BANK 0x12
    SET_BANK 0x13
    SET_BANK 0x17
    SET_BANK 0x1B
    SET_BANK 0x11
    SET_BANK 0x1F
    CHECK_BANK 0x12
    CHECK_BANK 0x13
    CHECK_BANK 0x17
    CHECK_BANK 0x1B
    CHECK_BANK 0x11
    CHECK_BANK 0x1F
    msr     cpsr_c, #0x1F
    mov     sp, r9
    mov     r8, r7

    @ FIQ has its own r8-r12
    NEXT
    ldr     r8, =0x80
    ldr     r9, =0x90
    ldr     r10, =0xA0
    ldr     r11, =0xB0
    ldr     r12, =0xC0
    msr     cpsr_c, #0xD1           @ FIQ
    ldr     r8, =0xF8
    ldr     r9, =0xF9
    ldr     r10, =0xFA
    ldr     r11, =0xFB
    ldr     r12, =0xFC
    msr     cpsr_c, #0xD2           @ IRQ sees the common ones
    mov     r1, r12
    EXPECT  r1, 0xC0
    EXPECT  r8, 0x80
    EXPECT  r11, 0xB0
    msr     cpsr_c, #0xD1
    mov     r1, r12
    EXPECT  r1, 0xFC
    EXPECT  r8, 0xF8
    EXPECT  r9, 0xF9
    EXPECT  r10, 0xFA
    EXPECT  r11, 0xFB
    msr     cpsr_c, #0x1F
    EXPECT  r9, 0x90
    EXPECT  r10, 0xA0
    POOL
    mov     r9, sp

    @ each mode has its own SPSR
    NEXT
    msr     cpsr_c, #0xD2
    ldr     r1, =0x8000001F
    msr     spsr_fsxc, r1
    msr     cpsr_c, #0xD3
    ldr     r1, =0x400000D3
    msr     spsr_fsxc, r1
    msr     cpsr_c, #0xD2
    mrs     r2, spsr
    EXPECT  r2, 0x8000001F
    msr     cpsr_c, #0xD3
    mrs     r2, spsr
    EXPECT  r2, 0x400000D3
    POOL
    NEXT                            @ SPSR field masks
    msr     spsr_f, #0x10000000
    mrs     r2, spsr
    EXPECT  r2, 0x100000D3
    ldr     r1, =0xFFFFFF12
    msr     spsr_c, r1
    mrs     r2, spsr
    EXPECT  r2, 0x10000012
    POOL

    @ MOVS/SUBS into the PC from Supervisor mode restore the CPSR
    NEXT
    msr     cpsr_c, #0xD3
    ldr     sp, =0x5C5C
    ldr     r1, =0x2000001F         @ C, System mode
    msr     spsr_fsxc, r1
    adr     lr, movs_ok
    movs    pc, lr
    b       movs_bad
movs_ok:
    EXPECT_CPSR 0xF00000FF, 0x2000001F
    EXPECT_REG sp, r9
    POOL
    NEXT
    msr     cpsr_c, #0xD3
    ldr     r1, =0x9000001F         @ N V, System mode
    msr     spsr_fsxc, r1
    adr     lr, subs_ok + 4
    subs    pc, lr, #4
    b       movs_bad
subs_ok:
    EXPECT_CPSR 0xF00000FF, 0x9000001F
    POOL
    NEXT                            @ into Thumb state through the SPSR T bit
    msr     cpsr_c, #0xD3
    ldr     r1, =0x0000003F
    msr     spsr_fsxc, r1
    adr     lr, thumb_landing
    movs    pc, lr
    b       movs_bad
back_in_arm:
    EXPECT_CPSR 0xFF, 0x1F
    POOL
    NEXT                            @ MOVS PC in System mode is a plain move
    SETF    0b0000
    adr     r1, sys_movs_ok
    movs    pc, r1
    b       movs_bad
sys_movs_ok:
    EXPECT_CPSR 0xF00000FF, 0x0000001F
    POOL

    @ User mode: MSR changes the flags but not the mode
    NEXT
    msr     cpsr_c, #0x10
    msr     cpsr_c, #0x1F
    EXPECT_CPSR 0x1F, 0x10
    msr     cpsr_f, #0x40000000
    EXPECT_CPSR 0xF0000000, 0x40000000
    ldr     r1, =0x000000DF
    msr     cpsr_fsxc, r1
    EXPECT_CPSR 0xF00000FF, 0x00000010
    POOL

    CART_PASS

movs_bad:
    ldr     r0, =case_no
    b       cart_fail
    .ltorg

    .thumb
    .align 2
thumb_landing:
    @ T must be set and the mode System; leave through BX
    movs    r0, #1
    adr     r1, thumb_back
    bx      r1
    .align 2
thumb_back:
    .arm
    EXPECT_CPSR 0x3F, 0x1F
    EXPECT  r0, 1
    b       back_in_arm
    .ltorg

    CART_END
