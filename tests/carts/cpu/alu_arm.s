@ ARM data processing: results and N Z C V of the arithmetic operations,
@ the logical operations with the shifter carry-out, S-less forms leaving
@ the flags alone, and the PC as an operand.
#include "cart.inc"

    CART_MAIN
@      instruction                        a           b           in      result      out
    @ adds
    T "adds r2, r0, r1",                  1,          1,          0b1111, 2,          0b0000
    T "adds r2, r0, r1",                  0xFFFFFFFF, 1,          0b0000, 0,          0b0110
    T "adds r2, r0, r1",                  0x7FFFFFFF, 1,          0b0000, 0x80000000, 0b1001
    T "adds r2, r0, r1",                  0x80000000, 0x80000000, 0b0000, 0,          0b0111
    T "adds r2, r0, r1",                  0xFFFFFFFF, 0xFFFFFFFF, 0b0000, 0xFFFFFFFE, 0b1010
    T "adds r2, r0, r1",                  0,          0,          0b1011, 0,          0b0100
    T "adds r2, r0, #1",                  0xFFFFFFFF, 0,          0b0000, 0,          0b0110
    @ adcs
    T "adcs r2, r0, r1",                  1,          1,          0b0010, 3,          0b0000
    T "adcs r2, r0, r1",                  1,          1,          0b1101, 2,          0b0000
    T "adcs r2, r0, r1",                  0xFFFFFFFF, 0,          0b0010, 0,          0b0110
    T "adcs r2, r0, r1",                  0x7FFFFFFF, 0,          0b0010, 0x80000000, 0b1001
    T "adcs r2, r0, r1",                  0xFFFFFFFF, 0xFFFFFFFF, 0b0010, 0xFFFFFFFF, 0b1010
    T "adcs r2, r0, r1",                  0x80000000, 0x80000000, 0b0000, 0,          0b0111
    @ subs (C set means no borrow)
    T "subs r2, r0, r1",                  5,          3,          0b0000, 2,          0b0010
    T "subs r2, r0, r1",                  3,          5,          0b0010, 0xFFFFFFFE, 0b1000
    T "subs r2, r0, r1",                  5,          5,          0b0000, 0,          0b0110
    T "subs r2, r0, r1",                  0x80000000, 1,          0b0000, 0x7FFFFFFF, 0b0011
    T "subs r2, r0, r1",                  0x7FFFFFFF, 0xFFFFFFFF, 0b0000, 0x80000000, 0b1001
    T "subs r2, r0, r1",                  0,          0,          0b1001, 0,          0b0110
    T "subs r2, r0, r1",                  0,          1,          0b0000, 0xFFFFFFFF, 0b1000
    @ sbcs: a - b - (1 - C)
    T "sbcs r2, r0, r1",                  5,          3,          0b0010, 2,          0b0010
    T "sbcs r2, r0, r1",                  5,          3,          0b0000, 1,          0b0010
    T "sbcs r2, r0, r1",                  5,          5,          0b0000, 0xFFFFFFFF, 0b1000
    T "sbcs r2, r0, r1",                  0,          0,          0b0010, 0,          0b0110
    T "sbcs r2, r0, r1",                  0,          0,          0b0000, 0xFFFFFFFF, 0b1000
    T "sbcs r2, r0, r1",                  0x80000000, 0,          0b0000, 0x7FFFFFFF, 0b0011
    @ rsbs: b - a
    T "rsbs r2, r0, r1",                  3,          5,          0b0000, 2,          0b0010
    T "rsbs r2, r0, r1",                  5,          3,          0b0010, 0xFFFFFFFE, 0b1000
    T "rsbs r2, r0, r1",                  1,          0x80000000, 0b0000, 0x7FFFFFFF, 0b0011
    T "rsbs r2, r0, r1",                  0,          0,          0b0000, 0,          0b0110
    @ rscs: b - a - (1 - C)
    T "rscs r2, r0, r1",                  3,          5,          0b0000, 1,          0b0010
    T "rscs r2, r0, r1",                  5,          5,          0b0000, 0xFFFFFFFF, 0b1000
    T "rscs r2, r0, r1",                  5,          5,          0b0010, 0,          0b0110
    T "rscs r2, r0, r1",                  0,          0x80000000, 0b0000, 0x7FFFFFFF, 0b0011
    @ cmp and cmn set flags only
    T "cmp r0, r1",                       5,          3,          0b0000, 0x5A5A5A5A, 0b0010
    T "cmp r0, r1",                       3,          5,          0b0000, 0x5A5A5A5A, 0b1000
    T "cmp r0, r1",                       5,          5,          0b0000, 0x5A5A5A5A, 0b0110
    T "cmp r0, r1",                       0x80000000, 1,          0b0000, 0x5A5A5A5A, 0b0011
    T "cmp r0, r1",                       0x7FFFFFFF, 0xFFFFFFFF, 0b0000, 0x5A5A5A5A, 0b1001
    T "cmn r0, r1",                       1,          1,          0b1111, 0x5A5A5A5A, 0b0000
    T "cmn r0, r1",                       0xFFFFFFFF, 1,          0b0000, 0x5A5A5A5A, 0b0110
    T "cmn r0, r1",                       0x7FFFFFFF, 1,          0b0000, 0x5A5A5A5A, 0b1001
    T "cmn r0, r1",                       0x80000000, 0x80000000, 0b0000, 0x5A5A5A5A, 0b0111
    @ logical operations: N Z from the result, C from the shifter, V kept
    T "ands r2, r0, r1",                  0xF0F0F0F0, 0xFF00FF00, 0b0011, 0xF000F000, 0b1011
    T "ands r2, r0, r1",                  0xF0F0F0F0, 0xFF00FF00, 0b0000, 0xF000F000, 0b1000
    T "ands r2, r0, r1, lsl #1",          0xFFFFFFFF, 0x80000001, 0b0000, 2,          0b0010
    T "ands r2, r0, r1, lsl #1",          0xFFFFFFFF, 0x80000001, 0b0001, 2,          0b0011
    T "ands r2, r0, r1, lsr #1",          0xFFFFFFFF, 1,          0b1000, 0,          0b0110
    T "ands r2, r0, #0xF0000000",         0xFFFFFFFF, 0,          0b0001, 0xF0000000, 0b1011
    T "eors r2, r0, r1",                  0xFFFF0000, 0xFFFF0000, 0b1010, 0,          0b0110
    T "eors r2, r0, r1, ror #4",          0,          0x0000000F, 0b0000, 0xF0000000, 0b1010
    T "orrs r2, r0, r1",                  0x00FF0000, 0x0000FF00, 0b1111, 0x00FFFF00, 0b0011
    T "orrs r2, r0, r1, asr #31",         0,          0x80000000, 0b0011, 0xFFFFFFFF, 0b1001
    T "bics r2, r0, r1",                  0xFFFFFFFF, 0x0000FFFF, 0b0000, 0xFFFF0000, 0b1000
    T "bics r2, r0, r1",                  0x0000000F, 0x000000FF, 0b0010, 0,          0b0110
    T "movs r2, r1",                      0,          0,          0b1011, 0,          0b0111
    T "movs r2, #0x80000000",             0,          0,          0b0000, 0x80000000, 0b1010
    T "movs r2, #0x40000000",             0,          0,          0b0010, 0x40000000, 0b0000
    T "movs r2, #0xFF",                   0,          0,          0b0010, 0xFF,       0b0010
    T "movs r2, #0",                      0,          0,          0b0011, 0,          0b0111
    T "mvns r2, r1",                      0,          0,          0b0000, 0xFFFFFFFF, 0b1000
    T "mvns r2, r1",                      0,          0xFFFFFFFF, 0b0001, 0,          0b0101
    T "tst r0, r1",                       0xF0,       0x0F,       0b1011, 0x5A5A5A5A, 0b0111
    T "tst r0, #0x80000000",              0x80000000, 0,          0b0000, 0x5A5A5A5A, 0b1010
    T "teq r0, r1",                       0x12345678, 0x12345678, 0b0000, 0x5A5A5A5A, 0b0100
    T "teq r0, r1, lsl #1",               0,          0xC0000000, 0b0000, 0x5A5A5A5A, 0b1010
    @ without S the flags stay
    T "add r2, r0, r1",                   0xFFFFFFFF, 1,          0b1001, 0,          0b1001
    T "sub r2, r0, r1",                   0,          1,          0b0110, 0xFFFFFFFF, 0b0110
    T "and r2, r0, r1, lsl #1",           0xFFFFFFFF, 0x80000000, 0b0000, 0,          0b0000
    T "rsc r2, r0, r1",                   1,          1,          0b0000, 0xFFFFFFFF, 0b0000

    @ the PC reads as the instruction's address + 8
    NEXT
pc_plain:
    mov     r2, pc
    EXPECT  r2, pc_plain + 8
    NEXT
    mov     r1, #4
pc_add:
    add     r2, pc, r1, lsl #1
    EXPECT  r2, pc_add + 16
    POOL

    CART_PASS
    CART_END
