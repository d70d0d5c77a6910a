@ Single loads and stores, ARM and Thumb: rotated misaligned LDR, LDRB,
@ LDRH (aligned and misaligned), LDRSB, LDRSH (aligned and misaligned),
@ register offsets, pre- and post-indexing with write-back, store widths
@ and alignment. The table lives in .data and the scratch word in .bss, so
@ the start-up copies are checked on the way.
#include "cart.inc"

    .data
    .align 2
memw:
    .word 0x44332211, 0x88776655, 0x0000BBAA, 0x00008000, 0x807F0000

    .section .ewram, "aw"
    .align 2
ew_word:
    .word 0x5EED1E55

    .bss
    .align 2
scratch:
    .space 16

    CART_MAIN
@      instruction                              a            b           in  result      out
    @ .bss starts cleared, .ewram holds its initial value
    T "ldr r2, [r0]",                           scratch,     0,          0,  0,          0
    T "ldr r2, [r0]",                           ew_word,     0,          0,  0x5EED1E55, 0
    @ word loads rotate by the low address bits
    T "ldr r2, [r0]",                           memw,        0,          0,  0x44332211, 0
    T "ldr r2, [r0]",                           memw + 1,    0,          0,  0x11443322, 0
    T "ldr r2, [r0]",                           memw + 2,    0,          0,  0x22114433, 0
    T "ldr r2, [r0]",                           memw + 3,    0,          0,  0x33221144, 0
    T "ldrb r2, [r0]",                          memw + 3,    0,          0,  0x44,       0
    T "ldrb r2, [r0]",                          memw + 7,    0,          0,  0x88,       0
    @ halfwords; at an odd address the halfword below is rotated by 8
    T "ldrh r2, [r0]",                          memw,        0,          0,  0x2211,     0
    T "ldrh r2, [r0]",                          memw + 2,    0,          0,  0x4433,     0
    T "ldrh r2, [r0]",                          memw + 1,    0,          0,  0x11000022, 0
    T "ldrh r2, [r0]",                          memw + 9,    0,          0,  0xAA0000BB, 0
    @ signed bytes and halfwords; an odd LDRSH sign-extends the byte there
    T "ldrsb r2, [r0]",                         memw + 7,    0,          0,  0xFFFFFF88, 0
    T "ldrsb r2, [r0]",                         memw,        0,          0,  0x11,       0
    T "ldrsb r2, [r0]",                         memw + 18,   0,          0,  0x7F,       0
    T "ldrsb r2, [r0]",                         memw + 19,   0,          0,  0xFFFFFF80, 0
    T "ldrsh r2, [r0]",                         memw + 12,   0,          0,  0xFFFF8000, 0
    T "ldrsh r2, [r0]",                         memw + 4,    0,          0,  0x6655,     0
    T "ldrsh r2, [r0]",                         memw + 6,    0,          0,  0xFFFF8877, 0
    T "ldrsh r2, [r0]",                         memw + 13,   0,          0,  0xFFFFFF80, 0
    T "ldrsh r2, [r0]",                         memw + 1,    0,          0,  0x22,       0
    @ offsets
    T "ldr r2, [r0, r1]",                       memw,        4,          0,  0x88776655, 0
    T "ldr r2, [r0, r1, lsl #2]",               memw,        1,          0,  0x88776655, 0
    T "ldr r2, [r0, -r1]",                      memw + 4,    4,          0,  0x44332211, 0
    T "ldr r2, [r0, r1, lsr #32]",              memw,        0xFFFFFFFF, 0,  0x44332211, 0
    T "ldrb r2, [r0, #-1]",                     memw + 4,    0,          0,  0x44,       0
    T "ldrh r2, [r0, r1]",                      memw,        8,          0,  0xBBAA,     0
    T "ldrsb r2, [r0, #7]",                     memw,        0,          0,  0xFFFFFF88, 0
    T "ldrsh r2, [r0, -r1]",                    memw + 16,   4,          0,  0xFFFF8000, 0
    @ write-back: pre-indexed with !, post-indexed always
    T "ldr r2, [r0, #4]!",                      memw,        0,          0,  0x88776655, 0
    EXPECT r0, memw + 4
    T "ldr r2, [r0], #4",                       memw,        0,          0,  0x44332211, 0
    EXPECT r0, memw + 4
    T "ldr r2, [r0], -r1",                      memw + 4,    4,          0,  0x88776655, 0
    EXPECT r0, memw
    T "ldrh r2, [r0, #2]!",                     memw,        0,          0,  0x4433,     0
    EXPECT r0, memw + 2
    T "ldrsb r2, [r0], #1",                     memw + 7,    0,          0,  0xFFFFFF88, 0
    EXPECT r0, memw + 8
    T "ldr r2, [r0, #4]",                       memw,        0,          0,  0x88776655, 0
    EXPECT r0, memw
    @ stores: word and halfword addresses are aligned down, bytes are exact
    T "str r1, [r0]; ldr r2, [r0]",             scratch,     0xCAFEBABE, 0,  0xCAFEBABE, 0
    T "str r1, [r0, #1]; ldr r2, [r0]",         scratch,     0x01020304, 0,  0x01020304, 0
    T "mov r2, #0; str r2, [r0]; strh r1, [r0, #1]; ldr r2, [r0]", scratch, 0x1234ABCD, 0, 0x0000ABCD, 0
    T "strh r1, [r0, #2]; ldr r2, [r0]",        scratch,     0x5678,     0,  0x5678ABCD, 0
    T "strb r1, [r0, #3]; ldr r2, [r0]",        scratch,     0x1234EE,   0,  0xEE78ABCD, 0
    T "strb r1, [r0], #1; ldrb r2, [r0, #-1]",  scratch + 4, 0x99,       0,  0x99,       0
    EXPECT r0, scratch + 5

    GO_THUMB thumb_part

    THUMB_HELPERS

    .thumb
    .align 2
    .thumb_func
thumb_part:
@      instruction                              a            b           in  result      out
    TT "ldr r2, [r0, r1]",                      memw,        1,          0,  0x11443322, 0
    TT "ldr r2, [r0, #4]",                      memw,        0,          0,  0x88776655, 0
    TT "ldrb r2, [r0, r1]",                     memw,        7,          0,  0x88,       0
    TT "ldrb r2, [r0, #6]",                     memw,        0,          0,  0x77,       0
    TT "ldrh r2, [r0, r1]",                     memw,        9,          0,  0xAA0000BB, 0
    TT "ldrh r2, [r0, #8]",                     memw,        0,          0,  0xBBAA,     0
    TT "ldsb r2, [r0, r1]",                     memw,        19,         0,  0xFFFFFF80, 0
    TT "ldsh r2, [r0, r1]",                     memw,        12,         0,  0xFFFF8000, 0
    TT "ldsh r2, [r0, r1]",                     memw,        13,         0,  0xFFFFFF80, 0
    TT "str r1, [r0, #4]; ldr r2, [r0, #4]",    scratch,     0x0BADF00D, 0,  0x0BADF00D, 0
    TT "strh r1, [r0, #6]; ldr r2, [r0, #4]",   scratch,     0x1111,     0,  0x1111F00D, 0
    TT "movs r3, #5; strb r1, [r0, r3]; ldr r2, [r0, #4]", scratch, 0x22, 0, 0x1111220D, 0
    @ PC-relative load: the PC is the instruction's address + 4, word-aligned
    TT "ldr r2, thumb_lit",                     0,           0,          0,  0x13572468, 0
    @ SP-relative store and load
    TT "mov r3, sp; sub sp, #8; str r1, [sp, #4]; ldr r2, [sp, #4]; mov sp, r3", 0, 0x7E57AB1E, 0, 0x7E57AB1E, 0
    ldr     r0, =PASS_WORD
    bl      thumb_fail

    .align 2
thumb_lit:
    .word   0x13572468
    .ltorg

    CART_END
