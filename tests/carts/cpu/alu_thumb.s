@ Thumb data processing: shifts by immediate (LSL #0, LSR/ASR #32) and by
@ register (0, 1, 31, 32, 33), add/subtract with registers and 3- and
@ 8-bit immediates, the sixteen register ALU operations, high-register
@ operations, PC-relative addresses and SP adjustment.
#include "cart.inc"

    CART_MAIN
    GO_THUMB thumb_part
    THUMB_HELPERS

    .thumb
    .align 2
    .thumb_func
thumb_part:
@      instruction                          a           b           in      result      out
    @ shifts by immediate; V is kept
    TT "lsls r2, r0, #0",                   0x80000000, 0,          0b0010, 0x80000000, 0b1010
    TT "lsls r2, r0, #1",                   0x80000001, 0,          0b0001, 2,          0b0011
    TT "lsls r2, r0, #31",                  3,          0,          0b0000, 0x80000000, 0b1010
    TT "lsrs r2, r0, #1",                   3,          0,          0b0000, 1,          0b0010
    TT "lsrs r2, r0, #32",                  0x80000000, 0,          0b0000, 0,          0b0110
    TT "asrs r2, r0, #31",                  0x40000000, 0,          0b0000, 0,          0b0110
    TT "asrs r2, r0, #32",                  0x80000000, 0,          0b0000, 0xFFFFFFFF, 0b1010
    @ add and subtract
    TT "adds r2, r0, r1",                   0xFFFFFFFF, 1,          0b0000, 0,          0b0110
    TT "adds r2, r0, r1",                   0x7FFFFFFF, 1,          0b0000, 0x80000000, 0b1001
    TT "subs r2, r0, r1",                   5,          3,          0b0000, 2,          0b0010
    TT "subs r2, r0, r1",                   3,          5,          0b0010, 0xFFFFFFFE, 0b1000
    TT "adds r2, r0, #7",                   0xFFFFFFF9, 0,          0b0000, 0,          0b0110
    TT "subs r2, r0, #1",                   0x80000000, 0,          0b0000, 0x7FFFFFFF, 0b0011
    TT "movs r2, #0",                       0,          0,          0b1011, 0,          0b0111
    TT "movs r2, #0x80",                    0,          0,          0b0100, 0x80,       0b0000
    TT "cmp r0, #5",                        5,          0,          0b0000, 0x5A5A5A5A, 0b0110
    TT "cmp r0, #6",                        5,          0,          0b0000, 0x5A5A5A5A, 0b1000
    TT "movs r2, r0; adds r2, #1",          0xFFFFFFFF, 0,          0b0000, 0,          0b0110
    TT "movs r2, r0; subs r2, #1",          0,          0,          0b0000, 0xFFFFFFFF, 0b1000
    @ register ALU operations
    TT "movs r2, r0; ands r2, r1",          0xF0,       0x3C,       0b0011, 0x30,       0b0011
    TT "movs r2, r0; eors r2, r1",          0xFF,       0xFF,       0b0000, 0,          0b0100
    TT "movs r2, r0; orrs r2, r1",          0xF0,       0x0F,       0b0000, 0xFF,       0b0000
    TT "movs r2, r0; bics r2, r1",          0xFF,       0x0F,       0b0000, 0xF0,       0b0000
    TT "mvns r2, r1",                       0,          0,          0b0000, 0xFFFFFFFF, 0b1000
    TT "movs r2, r0; lsls r2, r1",          0x80000000, 0,          0b0010, 0x80000000, 0b1010
    TT "movs r2, r0; lsls r2, r1",          0x80000000, 1,          0b0000, 0,          0b0110
    TT "movs r2, r0; lsls r2, r1",          1,          31,         0b0010, 0x80000000, 0b1000
    TT "movs r2, r0; lsls r2, r1",          1,          32,         0b0000, 0,          0b0110
    TT "movs r2, r0; lsls r2, r1",          1,          33,         0b0010, 0,          0b0100
    TT "movs r2, r0; lsrs r2, r1",          0x80000000, 0,          0b0000, 0x80000000, 0b1000
    TT "movs r2, r0; lsrs r2, r1",          1,          1,          0b0000, 0,          0b0110
    TT "movs r2, r0; lsrs r2, r1",          0x80000000, 31,         0b0010, 1,          0b0000
    TT "movs r2, r0; lsrs r2, r1",          0x80000000, 32,         0b0000, 0,          0b0110
    TT "movs r2, r0; lsrs r2, r1",          0x80000000, 33,         0b0010, 0,          0b0100
    TT "movs r2, r0; asrs r2, r1",          0x80000000, 0,          0b0010, 0x80000000, 0b1010
    TT "movs r2, r0; asrs r2, r1",          0x80000001, 1,          0b0000, 0xC0000000, 0b1010
    TT "movs r2, r0; asrs r2, r1",          0x80000000, 31,         0b0010, 0xFFFFFFFF, 0b1000
    TT "movs r2, r0; asrs r2, r1",          0x80000000, 32,         0b0000, 0xFFFFFFFF, 0b1010
    TT "movs r2, r0; asrs r2, r1",          0x40000000, 33,         0b0010, 0,          0b0100
    TT "movs r2, r0; rors r2, r1",          1,          0,          0b0010, 1,          0b0010
    TT "movs r2, r0; rors r2, r1",          2,          1,          0b0010, 1,          0b0000
    TT "movs r2, r0; rors r2, r1",          1,          31,         0b0010, 2,          0b0000
    TT "movs r2, r0; rors r2, r1",          0x80000001, 32,         0b0000, 0x80000001, 0b1010
    TT "movs r2, r0; rors r2, r1",          0x80000001, 33,         0b0000, 0xC0000000, 0b1010
    TT "movs r2, r0; adcs r2, r1",          0xFFFFFFFF, 0,          0b0010, 0,          0b0110
    TT "movs r2, r0; adcs r2, r1",          1,          1,          0b0000, 2,          0b0000
    TT "movs r2, r0; sbcs r2, r1",          5,          3,          0b0000, 1,          0b0010
    TT "movs r2, r0; sbcs r2, r1",          5,          5,          0b0000, 0xFFFFFFFF, 0b1000
    TT "tst r0, r1",                        0xF0,       0x0F,       0b0011, 0x5A5A5A5A, 0b0111
    TT "negs r2, r1",                       0,          1,          0b0000, 0xFFFFFFFF, 0b1000
    TT "negs r2, r1",                       0,          0,          0b0000, 0,          0b0110
    TT "negs r2, r1",                       0,          0x80000000, 0b0000, 0x80000000, 0b1001
    TT "cmp r0, r1",                        3,          5,          0b0000, 0x5A5A5A5A, 0b1000
    TT "cmn r0, r1",                        0xFFFFFFFF, 1,          0b0000, 0x5A5A5A5A, 0b0110
    @ high registers: ADD and MOV keep the flags, CMP sets them
    TT "mov r8, r0; add r8, r1; mov r2, r8", 5,         6,          0b1111, 11,         0b1111
    TT "mov r8, r1; cmp r0, r8",            5,          5,          0b0000, 0x5A5A5A5A, 0b0110
    TT "mov r9, r0; mov r2, r9",            0x12345678, 0,          0b1001, 0x12345678, 0b1001
    TT "mov r10, r0; add r2, r10",          0x10,       0,          0b0000, 0x5A5A5A6A, 0b0000

    @ ADD Rd, PC, #imm uses the word-aligned PC
    NEXT
    .align 2
    adr     r2, t_lit
    TEXPECT r2, t_lit
    NEXT
    .align 2
    nop
    adr     r2, t_lit
    TEXPECT r2, t_lit
    TPOOL
    @ SP adjustment and SP-relative address
    NEXT
    mov     r4, sp
    sub     sp, #16
    add     r2, sp, #4
    add     sp, #16
    subs    r2, r2, r4
    TEXPECT r2, 0xFFFFFFF4
    mov     r2, sp
    TEXPECT_REG r2, r4
    TPOOL

    ldr     r0, =PASS_WORD
    bl      thumb_fail
    .align 2
t_lit:
    .word   0
    .ltorg

    CART_END
