@ SWP/SWPB (aligned, misaligned, source = destination) and the six
@ multiplies: MUL, MLA, UMULL, UMLAL, SMULL, SMLAL, with and without S,
@ N and Z over 32 or 64 bits; Thumb MUL.
#include "cart.inc"

    .bss
    .align 2
sw:
    .space 8

    CART_MAIN
    @ swaps
    NEXT
    ldr     r0, =sw
    ldr     r1, =0x11223344
    str     r1, [r0]
    ldr     r1, =0xAABBCCDD
    swp     r2, r1, [r0]
    EXPECT  r2, 0x11223344
    EXPECT_MEM sw, 0xAABBCCDD
    POOL
    NEXT                            @ the same register as source and destination
    ldr     r0, =sw
    ldr     r1, =0x01020304
    swp     r1, r1, [r0]
    EXPECT  r1, 0xAABBCCDD
    EXPECT_MEM sw, 0x01020304
    POOL
    NEXT                            @ byte
    ldr     r0, =sw + 1
    ldr     r1, =0x12345655
    swpb    r2, r1, [r0]
    EXPECT  r2, 0x03
    EXPECT_MEM sw, 0x01025504
    POOL
    NEXT                            @ misaligned word: rotated read, aligned write
    ldr     r0, =sw + 1
    ldr     r1, =0xCAFEF00D
    swp     r2, r1, [r0]
    EXPECT  r2, 0x04010255
    EXPECT_MEM sw, 0xCAFEF00D
    POOL

@      instruction                                   a           b           result      nz
    TM "mul r2, r0, r1",                             0xFFFFFFFF, 0xFFFFFFFF, 1,          0b00
    TM "muls r2, r0, r1",                            3,          5,          15,         0b00
    TM "muls r2, r0, r1",                            0,          5,          0,          0b01
    TM "muls r2, r0, r1",                            0xFFFFFFFF, 2,          0xFFFFFFFE, 0b10
    TM "muls r2, r0, r1",                            0x10000,    0x10000,    0,          0b01
    TM "ldr r3, =100; mla r2, r0, r1, r3",           3,          5,          115,        0b00
    TM "mov r3, #1; mlas r2, r0, r1, r3",            0xFFFFFFFF, 1,          0,          0b01
    TM "mov r3, #0; mlas r2, r0, r1, r3",            0x8000,     0x10000,    0x80000000, 0b10
    TM "umull r2, r4, r0, r1",                       0xFFFFFFFF, 0xFFFFFFFF, 1,          0b00
    EXPECT  r4, 0xFFFFFFFE
    TM "umulls r2, r4, r0, r1",                      0xFFFFFFFF, 0xFFFFFFFF, 1,          0b10
    EXPECT  r4, 0xFFFFFFFE
    TM "umulls r2, r4, r0, r1",                      0x10000,    0x10000,    0,          0b00
    EXPECT  r4, 1
    TM "umulls r2, r4, r0, r1",                      0,          5,          0,          0b01
    EXPECT  r4, 0
    TM "mov r4, #1; umlals r2, r4, r0, r1",          0x10,       0x10,       0x5A5A5B5A, 0b00
    EXPECT  r4, 1
    TM "mvn r4, #0; umlals r2, r4, r0, r1",          0x80000000, 2,          0x5A5A5A5A, 0b00
    EXPECT  r4, 0
    TM "smull r2, r4, r0, r1",                       0xFFFFFFFF, 2,          0xFFFFFFFE, 0b00
    EXPECT  r4, 0xFFFFFFFF
    TM "smulls r2, r4, r0, r1",                      0xFFFFFFFF, 2,          0xFFFFFFFE, 0b10
    EXPECT  r4, 0xFFFFFFFF
    TM "smulls r2, r4, r0, r1",                      0x80000000, 0x80000000, 0,          0b00
    EXPECT  r4, 0x40000000
    TM "smulls r2, r4, r0, r1",                      0x7FFFFFFF, 0xFFFFFFFF, 0x80000001, 0b10
    EXPECT  r4, 0xFFFFFFFF
    TM "mov r4, #0; mov r2, #2; smlals r2, r4, r0, r1", 0xFFFFFFFF, 2,        0,          0b01
    EXPECT  r4, 0
    TM "mov r4, #0; mov r2, #1; smlal r2, r4, r0, r1",  0xFFFFFFFF, 2,        0xFFFFFFFF, 0b00
    EXPECT  r4, 0xFFFFFFFF

    GO_THUMB thumb_part

    THUMB_HELPERS

    .thumb
    .align 2
    .thumb_func
thumb_part:
@      instruction                                   a           b           result      nz
    TTNZ "adds r2, r1, #0; muls r2, r0",             7,          6,          42,         0b00
    TTNZ "adds r2, r1, #0; muls r2, r0",             0,          6,          0,          0b01
    TTNZ "adds r2, r1, #0; muls r2, r0",             0xFFFFFFFF, 6,          0xFFFFFFFA, 0b10
    ldr     r0, =PASS_WORD
    bl      thumb_fail
    .align 2
    .ltorg

    CART_END
