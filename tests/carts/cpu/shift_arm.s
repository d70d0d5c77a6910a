@ ARM barrel shifter: every shift type by an immediate (including the
@ encodings of amount 0: LSL #0, LSR #32, ASR #32, RRX) and by a register
@ holding 0, 1, 31, 32, 33 and more, with the carry-out.
#include "cart.inc"

    CART_MAIN
@      instruction                     a           amount  in      result      out
    @ by immediate
    T "movs r2, r0, lsl #0",           0x80000001, 0,      0b0010, 0x80000001, 0b1010
    T "movs r2, r0, lsl #0",           0x80000001, 0,      0b0000, 0x80000001, 0b1000
    T "movs r2, r0, lsl #1",           0x80000001, 0,      0b0000, 2,          0b0010
    T "movs r2, r0, lsl #31",          3,          0,      0b0000, 0x80000000, 0b1010
    T "movs r2, r0, lsl #31",          1,          0,      0b0010, 0x80000000, 0b1000
    T "movs r2, r0, lsr #1",           3,          0,      0b0000, 1,          0b0010
    T "movs r2, r0, lsr #31",          0xC0000000, 0,      0b0000, 1,          0b0010
    T "movs r2, r0, lsr #32",          0x80000000, 0,      0b0000, 0,          0b0110
    T "movs r2, r0, lsr #32",          0x7FFFFFFF, 0,      0b0010, 0,          0b0100
    T "movs r2, r0, asr #1",           0x80000001, 0,      0b0000, 0xC0000000, 0b1010
    T "movs r2, r0, asr #31",          0x80000000, 0,      0b0010, 0xFFFFFFFF, 0b1000
    T "movs r2, r0, asr #32",          0x80000000, 0,      0b0000, 0xFFFFFFFF, 0b1010
    T "movs r2, r0, asr #32",          0x7FFFFFFF, 0,      0b0010, 0,          0b0100
    T "movs r2, r0, ror #1",           1,          0,      0b0000, 0x80000000, 0b1010
    T "movs r2, r0, ror #31",          0x80000000, 0,      0b0010, 1,          0b0000
    T "movs r2, r0, rrx",              1,          0,      0b0010, 0x80000000, 0b1010
    T "movs r2, r0, rrx",              2,          0,      0b0000, 1,          0b0000
    T "movs r2, r0, rrx",              3,          0,      0b0000, 1,          0b0010
    @ by register
    T "movs r2, r0, lsl r1",           0x80000001, 0,      0b0010, 0x80000001, 0b1010
    T "movs r2, r0, lsl r1",           0x80000001, 1,      0b0000, 2,          0b0010
    T "movs r2, r0, lsl r1",           3,          31,     0b0000, 0x80000000, 0b1010
    T "movs r2, r0, lsl r1",           1,          32,     0b0000, 0,          0b0110
    T "movs r2, r0, lsl r1",           2,          32,     0b0010, 0,          0b0100
    T "movs r2, r0, lsl r1",           0xFFFFFFFF, 33,     0b0010, 0,          0b0100
    T "movs r2, r0, lsl r1",           1,          0x100,  0b0010, 1,          0b0010
    T "movs r2, r0, lsr r1",           0x80000000, 0,      0b0000, 0x80000000, 0b1000
    T "movs r2, r0, lsr r1",           3,          1,      0b0000, 1,          0b0010
    T "movs r2, r0, lsr r1",           0x80000000, 31,     0b0010, 1,          0b0000
    T "movs r2, r0, lsr r1",           0x80000000, 32,     0b0000, 0,          0b0110
    T "movs r2, r0, lsr r1",           0xFFFFFFFF, 33,     0b0010, 0,          0b0100
    T "movs r2, r0, asr r1",           0x80000000, 0,      0b0010, 0x80000000, 0b1010
    T "movs r2, r0, asr r1",           0x80000002, 1,      0b0010, 0xC0000001, 0b1000
    T "movs r2, r0, asr r1",           0x40000000, 31,     0b0000, 0,          0b0110
    T "movs r2, r0, asr r1",           0x80000000, 32,     0b0000, 0xFFFFFFFF, 0b1010
    T "movs r2, r0, asr r1",           0x80000000, 33,     0b0000, 0xFFFFFFFF, 0b1010
    T "movs r2, r0, asr r1",           0x7FFFFFFF, 33,     0b0010, 0,          0b0100
    T "movs r2, r0, ror r1",           0x80000000, 0,      0b0000, 0x80000000, 0b1000
    T "movs r2, r0, ror r1",           3,          1,      0b0000, 0x80000001, 0b1010
    T "movs r2, r0, ror r1",           0x80000000, 31,     0b0010, 1,          0b0000
    T "movs r2, r0, ror r1",           0x80000001, 32,     0b0000, 0x80000001, 0b1010
    T "movs r2, r0, ror r1",           3,          33,     0b0000, 0x80000001, 0b1010
    T "movs r2, r0, ror r1",           0x7FFFFFFF, 64,     0b0010, 0x7FFFFFFF, 0b0000
    @ the shifter result feeds arithmetic; its carry does not reach the flags
    T "adds r2, r1, r0, lsl #4",       0x10000001, 1,      0b0000, 0x00000011, 0b0000
    T "subs r2, r1, r0, lsr r1",       0x80000000, 31,     0b0000, 30,         0b0010
    @ the V flag survives a logical operation with a register shift
    T "movs r2, r0, lsl r1",           1,          4,      0b0001, 0x10,       0b0001

    CART_PASS
    CART_END
