@ Block transfers: LDM/STM in the four addressing modes with and without
@ write-back, the base inside the list, loads of the PC, the user-bank
@ forms (^) from a privileged mode and the exception return of LDM ^ with
@ the PC; Thumb PUSH/POP and LDMIA/STMIA.
#include "cart.inc"

    .section .rodata
    .align 2
ltab:
    .word 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7
jump_ok:
    .word ldm_pc_ok
jump_ret:
    .word 0xC5, exc_ret_ok

    .bss
    .align 2
blk:
    .space 64

    CART_MAIN
    mov     r9, sp                  @ System stack, restored at the end
    ldr     r1, =0x11
    ldr     r2, =0x22
    ldr     r3, =0x33
    ldr     r4, =0x44

    @ stores, four modes with write-back
    NEXT
    ldr     r0, =blk
    stmia   r0!, {r1-r4}
    EXPECT  r0, blk + 16
    EXPECT_MEM blk, 0x11
    EXPECT_MEM blk + 12, 0x44
    POOL
    NEXT
    ldr     r0, =blk + 16
    stmib   r0!, {r3, r4}
    EXPECT  r0, blk + 24
    EXPECT_MEM blk + 20, 0x33
    EXPECT_MEM blk + 24, 0x44
    POOL
    NEXT
    ldr     r0, =blk + 40
    stmda   r0!, {r1, r2}
    EXPECT  r0, blk + 32
    EXPECT_MEM blk + 36, 0x11
    EXPECT_MEM blk + 40, 0x22
    POOL
    NEXT
    ldr     r0, =blk + 56
    stmdb   r0!, {r3, r4}
    EXPECT  r0, blk + 48
    EXPECT_MEM blk + 48, 0x33
    EXPECT_MEM blk + 52, 0x44
    POOL
    NEXT                            @ no write-back
    ldr     r0, =blk
    stmdb   r0, {r1}
    EXPECT  r0, blk
    EXPECT_MEM blk - 4, 0x11
    POOL

    @ loads, four modes
    NEXT
    ldr     r0, =ltab
    ldmia   r0!, {r5-r7}
    EXPECT  r0, ltab + 12
    EXPECT  r5, 0xA0
    EXPECT  r7, 0xA2
    POOL
    NEXT
    ldr     r0, =ltab
    ldmib   r0!, {r5, r6}
    EXPECT  r0, ltab + 8
    EXPECT  r5, 0xA1
    EXPECT  r6, 0xA2
    POOL
    NEXT
    ldr     r0, =ltab + 12
    ldmda   r0!, {r5, r6}
    EXPECT  r0, ltab + 4
    EXPECT  r5, 0xA2
    EXPECT  r6, 0xA3
    POOL
    NEXT
    ldr     r0, =ltab + 12
    ldmdb   r0!, {r5, r6}
    EXPECT  r0, ltab + 4
    EXPECT  r5, 0xA1
    EXPECT  r6, 0xA2
    POOL
    NEXT                            @ no write-back, gaps in the list
    ldr     r0, =ltab + 16
    ldmia   r0, {r5, r7, r8}
    EXPECT  r0, ltab + 16
    EXPECT  r5, 0xA4
    EXPECT  r7, 0xA5
    EXPECT  r8, 0xA6
    POOL

    @ the base in the list
    NEXT                            @ lowest register: its old value is stored
    ldr     r0, =blk
    ldr     r1, =0x77
    stmia   r0!, {r0, r1}
    EXPECT  r0, blk + 8
    EXPECT_MEM blk, blk
    EXPECT_MEM blk + 4, 0x77
    POOL
    @ The two forms below are written as words: the assembler warns about
    @ them, but the ARM7TDMI defines them as tested here.
    NEXT                            @ not the lowest: the written-back base
    ldr     r0, =0x66
    ldr     r1, =blk
    .inst   0xE8A10003              @ stmia r1!, {r0, r1}
    EXPECT  r1, blk + 8
    EXPECT_MEM blk, 0x66
    EXPECT_MEM blk + 4, blk + 8
    POOL
    NEXT                            @ a load keeps the loaded value
    ldr     r0, =ltab
    .inst   0xE8B00003              @ ldmia r0!, {r0, r1}
    EXPECT  r0, 0xA0
    EXPECT  r1, 0xA1
    POOL
    NEXT
    ldr     r1, =ltab + 8
    ldmia   r1, {r0, r1}
    EXPECT  r0, 0xA2
    EXPECT  r1, 0xA3
    POOL

    @ LDM of the PC jumps; full-descending stack round trip
    NEXT
    ldr     r0, =jump_ok
    mov     r5, #0
    ldmia   r0, {pc}
    mov     r5, #1                  @ skipped
ldm_pc_ok:
    EXPECT  r5, 0
    POOL
    NEXT
    ldr     r4, =0x4444
    bl      sub_saves_r4
    EXPECT  r4, 0x4444
    EXPECT_REG sp, r9
    EXPECT  r0, 0x5555
    POOL

    @ user-bank forms from IRQ mode
    NEXT
    ldr     sp, =0x12345678         @ System = User registers
    ldr     lr, =0x9ABCDEF0
    msr     cpsr_c, #0xD2           @ IRQ
    ldr     sp, =0xAAAA0001
    ldr     lr, =0xAAAA0002
    ldr     r0, =blk
    stmia   r0, {r13, r14}^
    EXPECT_MEM blk, 0x12345678
    EXPECT_MEM blk + 4, 0x9ABCDEF0
    POOL
    NEXT
    ldr     r0, =blk
    ldr     r1, =0x0BAD0001
    ldr     r2, =0x0BAD0002
    stmia   r0, {r1, r2}
    ldmia   r0, {r13, r14}^
    nop
    EXPECT  sp, 0xAAAA0001
    EXPECT  lr, 0xAAAA0002
    msr     cpsr_c, #0xDF           @ System
    EXPECT  sp, 0x0BAD0001
    EXPECT  lr, 0x0BAD0002
    POOL

    @ LDM ^ with the PC in Supervisor mode returns: CPSR from SPSR
    NEXT
    msr     cpsr_c, #0xD3           @ Supervisor
    ldr     sp, =0xBBBB0001
    ldr     r1, =0x6000001F         @ Z C, System mode
    msr     spsr_fsxc, r1
    ldr     r0, =jump_ret
    mov     r5, #0
    ldmia   r0, {r5, pc}^
    mov     r5, #1                  @ skipped
exc_ret_ok:
    EXPECT_CPSR 0xF00000FF, 0x6000001F
    EXPECT  r5, 0xC5
    EXPECT  sp, 0x0BAD0001          @ System's stack pointer is back
    mov     sp, r9
    POOL

    GO_THUMB thumb_part

sub_saves_r4:
    stmfd   sp!, {r4, lr}
    ldr     r4, =0x5555
    mov     r0, r4
    ldmfd   sp!, {r4, pc}
    .ltorg

    THUMB_HELPERS

    .thumb
    .align 2
    .thumb_func
thumb_part:
    NEXT
    ldr     r0, =blk
    movs    r1, #1
    movs    r2, #2
    movs    r3, #3
    stmia   r0!, {r1-r3}
    ldr     r1, =blk + 12
    TEXPECT_REG r0, r1
    ldr     r0, =blk
    ldmia   r0!, {r4-r6}
    TEXPECT r4, 1
    TEXPECT r6, 3
    ldr     r1, =blk + 12
    TEXPECT_REG r0, r1
    TPOOL
    NEXT                            @ PUSH/POP with LR and PC
    mov     r4, sp
    movs    r5, #0x5A
    bl      thumb_sub
    TEXPECT r5, 0x5A
    TEXPECT r0, 0x6B
    mov     r1, sp
    TEXPECT_REG r1, r4
    TPOOL
    NEXT                            @ PUSH stores below SP, lowest register lowest
    mov     r4, sp
    movs    r1, #7
    movs    r2, #8
    push    {r1, r2}
    ldr     r3, [sp]
    TEXPECT r3, 7
    ldr     r3, [sp, #4]
    TEXPECT r3, 8
    mov     r3, sp
    adds    r3, #8
    TEXPECT_REG r3, r4
    pop     {r1, r2}
    TPOOL

    ldr     r0, =PASS_WORD
    bl      thumb_fail

    .thumb_func
thumb_sub:
    push    {r5, lr}
    movs    r5, #0x6B
    adds    r0, r5, #0
    pop     {r5, pc}
    .align 2
    .ltorg

    CART_END
