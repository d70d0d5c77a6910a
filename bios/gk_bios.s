@ The BIOS stand-in: exception vectors, start-up, the interrupt trampoline
@ and the software-interrupt services, all in ARM state.
@
@ Register rules of the services: the dispatcher saves r4-r12 and lr on the
@ Supervisor stack, so every service may use r4-r12 freely. r0-r3 change only
@ where a service reports a result there; everything else is left as the
@ caller had it. The Supervisor stack has 64 bytes below its top before it
@ meets the interrupt stack: the dispatcher takes 40, a service at most 16.

    .syntax unified
    .arm
    .section .text.vectors, "ax"
    .global _start

    .equ IO_BASE,        0x04000000
    .equ REG_HALTCNT,    0x301
    .equ REG_IME,        0x208
    .equ REG_SOUNDBIAS,  0x088
    .equ IRQ_STACK_TOP,  0x03007FA0
    .equ SVC_STACK_TOP,  0x03007FE0
    .equ SYS_STACK_TOP,  0x03007F00
    .equ HANDLER_AREA,   0x03007E00     @ top 512 bytes of the internal work RAM
    .equ IRQ_FLAGS,      0x03007FF8     @ bits acknowledged by the user handler
    .equ RESET_TARGET,   0x03007FFA     @ non-zero: SoftReset restarts in EWRAM
    .equ CART_ENTRY,     0x08000000
    .equ EWRAM_ENTRY,    0x02000000

_start:
vec_reset:     b     reset
vec_undef:     movs  pc, lr
vec_swi:       b     swi_entry
vec_pabort:    subs  pc, lr, #4
vec_dabort:    subs  pc, lr, #8
vec_reserved:  b     vec_reserved

@ 0x18: interrupt trampoline. The user handler's address sits in the word
@ just below the I/O area (a mirror of 0x03007FFC); BX lets it be Thumb code.
@ Nothing here uses the FIQ vector at 0x1C, which the handheld never raises.
vec_irq:
    stmfd sp!, {r0-r3, r12, lr}
    mov   r0, #IO_BASE
    adr   lr, irq_return
    ldr   r12, [r0, #-4]
    bx    r12
irq_return:
    ldmfd sp!, {r0-r3, r12, lr}
    subs  pc, lr, #4

@ ---------------------------------------------------------------------------
@ Start-up and SoftReset
@ ---------------------------------------------------------------------------

@ Clears r0-r12 and lr, enters System mode (ARM state, interrupts on, flags
@ clear) and starts the program at \entry.
.macro BOOT_TAIL entry
    mov   r0, #0
    mov   r1, #0
    mov   r2, #0
    mov   r3, #0
    mov   r4, #0
    mov   r5, #0
    mov   r6, #0
    mov   r7, #0
    mov   r8, #0
    mov   r9, #0
    mov   r10, #0
    mov   r11, #0
    mov   r12, #0
    mov   lr, #0
    msr   cpsr_fsxc, #0x1F
    mov   pc, #\entry
.endm

reset:
    @ Identity matrices for the two affine backgrounds, so that a bitmap
    @ mode shows its picture 1:1 until the program sets them.
    mov   r0, #0x04000000
    mov   r1, #0x100
    strh  r1, [r0, #0x20]           @ BG2PA
    strh  r1, [r0, #0x26]           @ BG2PD
    strh  r1, [r0, #0x30]           @ BG3PA
    strh  r1, [r0, #0x36]           @ BG3PD
    mov   r4, #CART_ENTRY
    b     boot

swi_soft_reset:
    ldr   r12, =RESET_TARGET
    ldrb  r12, [r12]
    cmp   r12, #0
    moveq r4, #CART_ENTRY
    movne r4, #EWRAM_ENTRY
    @ fall through

@ r4 = where the program starts.
boot:
    mov   r0, #0
    msr   cpsr_c, #0xD2             @ IRQ mode, interrupts masked
    ldr   sp, =IRQ_STACK_TOP
    mov   lr, #0
    msr   spsr_fsxc, r0
    msr   cpsr_c, #0xD3             @ Supervisor mode
    ldr   sp, =SVC_STACK_TOP
    mov   lr, #0
    msr   spsr_fsxc, r0
    msr   cpsr_c, #0xDF             @ System mode
    ldr   sp, =SYS_STACK_TOP
    ldr   r1, =HANDLER_AREA
    mov   r2, #0x200
1:  str   r0, [r1], #4
    subs  r2, r2, #4
    bne   1b
    cmp   r4, #EWRAM_ENTRY
    beq   boot_ewram
    BOOT_TAIL CART_ENTRY
boot_ewram:
    BOOT_TAIL EWRAM_ENTRY

@ ---------------------------------------------------------------------------
@ SWI dispatcher
@ ---------------------------------------------------------------------------

swi_entry:
    stmfd sp!, {r4-r12, lr}
    mrs   r12, spsr
    tst   r12, #0x20
    ldrhne r12, [lr, #-2]           @ Thumb: SWI nn
    andne r12, r12, #0xFF
    ldreq r12, [lr, #-4]            @ ARM: SWI 0xnn0000
    moveq r12, r12, lsr #16
    andeq r12, r12, #0xFF
    cmp   r12, #SWI_COUNT
    bhs   swi_return
    adr   r11, swi_table
    ldr   r12, [r11, r12, lsl #2]
    mov   lr, pc
    bx    r12
swi_return:
    ldmfd sp!, {r4-r12, lr}
    movs  pc, lr

swi_table:
    .word swi_soft_reset            @ 0x00
    .word swi_register_ram_reset    @ 0x01
    .word swi_halt                  @ 0x02
    .word swi_stop                  @ 0x03
    .word swi_intr_wait             @ 0x04
    .word swi_vblank_intr_wait      @ 0x05
    .word swi_div                   @ 0x06
    .word swi_div_arm               @ 0x07
    .word swi_sqrt                  @ 0x08
    .word swi_arctan                @ 0x09
    .word swi_arctan2               @ 0x0A
    .word swi_cpu_set               @ 0x0B
    .word swi_cpu_fast_set          @ 0x0C
    .word swi_bios_checksum         @ 0x0D
    .word swi_bg_affine_set         @ 0x0E
    .word swi_obj_affine_set        @ 0x0F
    .word swi_bit_unpack            @ 0x10
    .word swi_lz77_wram             @ 0x11
    .word swi_lz77_vram             @ 0x12
    .word swi_huffman               @ 0x13
    .word swi_rl_wram               @ 0x14
    .word swi_rl_vram               @ 0x15
    .word swi_diff8_wram            @ 0x16
    .word swi_diff8_vram            @ 0x17
    .word swi_diff16                @ 0x18
    .word swi_sound_bias            @ 0x19
    .equ SWI_COUNT, (. - swi_table) / 4

swi_none:
    bx    lr

@ ---------------------------------------------------------------------------
@ Power and interrupt waits
@ ---------------------------------------------------------------------------

swi_halt:
    mov   r12, #IO_BASE
    mov   r4, #0
    strb  r4, [r12, #REG_HALTCNT]
    bx    lr

swi_stop:
    mov   r12, #IO_BASE
    mov   r4, #0x80
    strb  r4, [r12, #REG_HALTCNT]
    bx    lr

swi_vblank_intr_wait:
    mov   r0, #1
    mov   r1, #1
    @ fall through

@ r0 non-zero: forget flags seen before the call; r1: the interrupts to wait
@ for. The user handler ORs what it acknowledged into IRQ_FLAGS; the wait
@ halts with interrupts enabled until one of the wanted bits shows up there,
@ then clears those bits.
swi_intr_wait:
    mov   r12, #IO_BASE
    mov   r4, #1
    strb  r4, [r12, #REG_IME]
    ldr   r5, =IRQ_FLAGS
    cmp   r0, #0
    ldrhne r6, [r5]
    bicne r6, r6, r1
    strhne r6, [r5]
2:  ldrh  r6, [r5]
    ands  r7, r6, r1
    bne   3f
    msr   cpsr_c, #0x13             @ let the interrupt in while halted
    mov   r4, #0
    strb  r4, [r12, #REG_HALTCNT]
    msr   cpsr_c, #0x93
    b     2b
3:  bic   r6, r6, r1
    strh  r6, [r5]
    bx    lr

@ r0 bits: 0 EWRAM, 1 IWRAM (not its top 512 bytes), 2 palette, 3 VRAM,
@ 4 OAM, 5 serial registers, 6 sound registers, 7 the other registers.
swi_register_ram_reset:
    mov   r4, #0
    adr   r5, ram_reset_ranges
1:  ldmia r5!, {r6, r7, r8}         @ start, length in bytes, flag bit
    cmp   r7, #0
    bxeq  lr
    tst   r0, r8
    beq   1b
2:  str   r4, [r6], #4
    subs  r7, r7, #4
    bne   2b
    b     1b

    .align 2
ram_reset_ranges:
    .word 0x02000000, 0x40000, 0x01
    .word 0x03000000, 0x7E00,  0x02
    .word 0x05000000, 0x400,   0x04
    .word 0x06000000, 0x18000, 0x08
    .word 0x07000000, 0x400,   0x10
    .word 0x04000120, 0x40,    0x20
    .word 0x04000060, 0x50,    0x40
    .word 0x04000004, 0x5C,    0x80
    .word 0x040000B0, 0x70,    0x80
    .word 0, 0, 0

@ ---------------------------------------------------------------------------
@ Arithmetic
@ ---------------------------------------------------------------------------

@ Signed division r4 / r5 (r5 non-zero), truncated toward zero:
@ r6 = quotient, r4 = remainder with the dividend's sign. Uses r7-r9.
sdiv32:
    eor   r9, r4, r5                @ bit 31: the quotient is negative
    mov   r8, r4                    @ bit 31: the remainder is negative
    cmp   r4, #0
    rsblt r4, r4, #0
    cmp   r5, #0
    rsblt r5, r5, #0
    mov   r6, #0
    mov   r7, #1
1:  cmp   r5, r4
    bhs   2f
    tst   r5, #0x80000000
    bne   2f
    mov   r5, r5, lsl #1
    mov   r7, r7, lsl #1
    b     1b
2:  cmp   r4, r5
    subhs r4, r4, r5
    orrhs r6, r6, r7
    mov   r5, r5, lsr #1
    movs  r7, r7, lsr #1
    bne   2b
    tst   r9, #0x80000000
    rsbne r6, r6, #0
    tst   r8, #0x80000000
    rsbne r4, r4, #0
    bx    lr

swi_div_arm:
    mov   r12, r0
    mov   r0, r1
    mov   r1, r12
    @ fall through

@ r0 / r1: r0 = quotient, r1 = remainder, r3 = |quotient|. A zero divisor
@ gives 1 (or -1 for a negative dividend) with the dividend as remainder.
swi_div:
    cmp   r1, #0
    bne   1f
    mov   r3, #1
    mov   r1, r0
    cmp   r0, #0
    mvnlt r0, #0
    movge r0, #1
    bx    lr
1:  mov   r11, lr
    mov   r4, r0
    mov   r5, r1
    bl    sdiv32
    mov   r0, r6
    mov   r1, r4
    movs  r3, r6
    rsbmi r3, r3, #0
    bx    r11

@ r0 = integer square root of r0 (unsigned), by Newton steps from a power
@ of two above the root.
swi_sqrt:
    cmp   r0, #0
    bxeq  lr
    mov   r4, #1                    @ b
    cmp   r0, #1
    bls   2f
    mov   r5, r0
1:  mov   r5, r5, lsr #1
    mov   r4, r4, lsl #1
    cmp   r4, r5
    blo   1b
2:  mov   r6, r0, lsr #1            @ h
3:  mov   r7, r4                    @ e
4:  cmp   r6, r7
    blo   5f
    mov   r7, r7, lsl #1
    bne   4b
5:  mov   r8, #0                    @ q = x / b
    mov   r9, r0
6:  mov   r8, r8, lsl #1
    cmp   r9, r7
    subhs r9, r9, r7
    addhs r8, r8, #1
    cmp   r7, r4
    movne r7, r7, lsr #1
    bne   6b
    adds  r5, r4, r8                @ (b + q) / 2 with the carry
    mov   r5, r5, rrx
    cmp   r5, r4
    movlo r4, r5
    blo   3b
    mov   r0, r4
    bx    lr

@ Arctangent polynomial of r4 (1.14 tangent): r4 = angle (16 bits),
@ r5 = -(x*x >> 14), r6 = last polynomial value. Uses r7-r9.
arctan_core:
    mul   r7, r4, r4
    mov   r7, r7, asr #14
    rsb   r5, r7, #0
    mov   r6, #0xA9
    adr   r8, arctan_coeffs
    .rept 7
    mul   r7, r5, r6
    ldr   r9, [r8], #4
    add   r6, r9, r7, asr #14
    .endr
    mul   r7, r4, r6
    mov   r4, r7, asr #16
    mov   r4, r4, lsl #16
    mov   r4, r4, lsr #16
    bx    lr

arctan_coeffs:
    .word 0x390, 0x91C, 0xFB6, 0x16AA, 0x2081, 0x3651, 0xA2F9

swi_arctan:
    mov   r11, lr
    mov   r4, r0
    bl    arctan_core
    mov   r0, r4, lsl #16
    mov   r0, r0, asr #16
    mov   r1, r5
    mov   r3, r6
    bx    r11

@ r0 = x, r1 = y: r0 = angle 0-0xFFFF, r1 = the polynomial's r, r3 = 0x170.
swi_arctan2:
    mov   r11, lr
    mov   r3, #0x170
    cmp   r1, #0
    bne   1f
    cmp   r0, #0
    movlt r0, #0x8000
    movge r0, #0
    bx    r11
1:  cmp   r0, #0
    bne   2f
    cmp   r1, #0
    movlt r0, #0xC000
    movge r0, #0x4000
    bx    r11
2:  blt   at2_xneg
    cmp   r1, #0
    blt   at2_xpos_yneg
    mov   r10, #0                   @ x > 0, y > 0
    cmp   r1, r0
    ble   at2_y_over_x
    mov   r10, #0x4000
    b     at2_x_over_y
at2_xpos_yneg:
    mov   r10, #0
    rsb   r12, r1, #0               @ -y as a magnitude
    cmp   r0, r12
    bhs   at2_y_over_x
    mov   r10, #0xC000
    b     at2_x_over_y
at2_xneg:
    cmp   r1, #0
    blt   at2_xneg_yneg
    rsb   r12, r0, #0               @ -x as a magnitude
    cmp   r1, r12
    movhi r10, #0x4000
    bhi   at2_x_over_y
    mov   r10, #0x8000
    b     at2_y_over_x
at2_xneg_yneg:
    cmp   r1, r0
    movgt r10, #0x8000
    bgt   at2_y_over_x
    mov   r10, #0xC000
    b     at2_x_over_y
at2_y_over_x:                       @ base + A((y << 14) / x)
    mov   r4, r1, lsl #14
    mov   r5, r0
    bl    sdiv32
    mov   r4, r6
    bl    arctan_core
    add   r0, r10, r4
    b     at2_done
at2_x_over_y:                       @ base - A((x << 14) / y)
    mov   r4, r0, lsl #14
    mov   r5, r1
    bl    sdiv32
    mov   r4, r6
    bl    arctan_core
    sub   r0, r10, r4
at2_done:
    mov   r0, r0, lsl #16
    mov   r0, r0, lsr #16
    mov   r1, r5
    mov   r3, #0x170
    bx    r11

swi_bios_checksum:
    ldr   r0, =0xBAAE187F
    mov   r1, #1
    mov   r3, #0x4000
    bx    lr

@ ---------------------------------------------------------------------------
@ Copies: r0 source, r1 destination, r2 count (bits 0-20) | fill (bit 24) |
@ 32-bit units (bit 26). A fill reads its source unit again for every unit.
@ ---------------------------------------------------------------------------

swi_cpu_fast_set:
    orr   r4, r2, #0x04000000
    b     cpu_set_common
swi_cpu_set:
    mov   r4, r2
cpu_set_common:
    mov   r5, r0
    mov   r6, r1
    ldr   r7, =0x1FFFFF
    ands  r7, r4, r7
    bxeq  lr
    tst   r4, #0x04000000
    beq   3f
    tst   r4, #0x01000000
    bne   2f
1:  ldr   r8, [r5], #4
    str   r8, [r6], #4
    subs  r7, r7, #1
    bne   1b
    bx    lr
2:  ldr   r8, [r5]
    str   r8, [r6], #4
    subs  r7, r7, #1
    bne   2b
    bx    lr
3:  tst   r4, #0x01000000
    bne   5f
4:  ldrh  r8, [r5], #2
    strh  r8, [r6], #2
    subs  r7, r7, #1
    bne   4b
    bx    lr
5:  ldrh  r8, [r5]
    strh  r8, [r6], #2
    subs  r7, r7, #1
    bne   5b
    bx    lr

@ ---------------------------------------------------------------------------
@ Affine parameters, in fixed point: the sine table holds sin(i * pi / 128)
@ in 2.30, products are kept in 64 bits and truncated toward zero.
@ ---------------------------------------------------------------------------

@ lo:hi (signed 64-bit) / 2^30 truncated toward zero, low 32 bits into lo.
.macro TRUNC30 lo, hi, tmp
    cmp   \hi, #0
    bge   93f
    mvn   \tmp, #0xC0000000
    adds  \lo, \lo, \tmp
    adc   \hi, \hi, #0
93: mov   \lo, \lo, lsr #30
    orr   \lo, \lo, \hi, lsl #2
.endm

@ r7 = angle halfword; sets r9 = sine, r8 = cosine. Uses r7.
.macro SINCOS
    mov   r7, r7, lsr #8
    ldr   r8, =sine_table
    ldr   r9, [r8, r7, lsl #2]
    add   r7, r7, #64
    and   r7, r7, #0xFF
    ldr   r8, [r8, r7, lsl #2]
.endm

@ r0 source (20-byte entries), r1 destination (16-byte entries), r2 count.
swi_bg_affine_set:
    stmfd sp!, {lr}
    mov   r4, r0
    mov   r5, r1
    movs  r6, r2
    ble   9f
1:  ldrh  r7, [r4, #16]
    SINCOS
    ldrsh r7, [r4, #12]             @ sx
    smull r10, r11, r7, r8
    TRUNC30 r10, r11, r12
    strh  r10, [r5, #0]             @ sx cos
    rsb   r7, r7, #0
    smull r10, r11, r7, r9
    TRUNC30 r10, r11, r12
    strh  r10, [r5, #2]             @ -sx sin
    ldrsh r7, [r4, #14]             @ sy
    smull r10, r11, r7, r9
    TRUNC30 r10, r11, r12
    strh  r10, [r5, #4]             @ sy sin
    smull r10, r11, r7, r8
    TRUNC30 r10, r11, r12
    strh  r10, [r5, #6]             @ sy cos
    @ x start: ox - dx sx cos + dy sx sin
    ldr   r10, [r4, #0]
    mov   r11, r10, asr #2
    mov   r10, r10, lsl #30
    ldrsh r12, [r4, #8]
    ldrsh r7, [r4, #12]
    mul   lr, r12, r7
    smull r12, r7, lr, r8
    subs  r10, r10, r12
    sbc   r11, r11, r7
    ldrsh r12, [r4, #10]
    ldrsh r7, [r4, #12]
    mul   lr, r12, r7
    smlal r10, r11, lr, r9
    TRUNC30 r10, r11, r12
    str   r10, [r5, #8]
    @ y start: oy - dx sy sin - dy sy cos
    ldr   r10, [r4, #4]
    mov   r11, r10, asr #2
    mov   r10, r10, lsl #30
    ldrsh r12, [r4, #8]
    ldrsh r7, [r4, #14]
    mul   lr, r12, r7
    smull r12, r7, lr, r9
    subs  r10, r10, r12
    sbc   r11, r11, r7
    ldrsh r12, [r4, #10]
    ldrsh r7, [r4, #14]
    mul   lr, r12, r7
    smull r12, r7, lr, r8
    subs  r10, r10, r12
    sbc   r11, r11, r7
    TRUNC30 r10, r11, r12
    str   r10, [r5, #12]
    add   r4, r4, #20
    add   r5, r5, #16
    subs  r6, r6, #1
    bgt   1b
9:  ldmfd sp!, {lr}
    bx    lr

@ r0 source (8-byte entries), r1 destination, r2 count, r3 stride.
swi_obj_affine_set:
    stmfd sp!, {lr}
    mov   r4, r0
    mov   r5, r1
    movs  r6, r2
    ble   9f
1:  ldrh  r7, [r4, #4]
    SINCOS
    mov   lr, r5
    ldrsh r7, [r4, #0]              @ sx
    smull r10, r11, r7, r8
    TRUNC30 r10, r11, r12
    strh  r10, [lr], r3
    rsb   r7, r7, #0
    smull r10, r11, r7, r9
    TRUNC30 r10, r11, r12
    strh  r10, [lr], r3
    ldrsh r7, [r4, #2]              @ sy
    smull r10, r11, r7, r9
    TRUNC30 r10, r11, r12
    strh  r10, [lr], r3
    smull r10, r11, r7, r8
    TRUNC30 r10, r11, r12
    strh  r10, [lr], r3
    mov   r5, lr
    add   r4, r4, #8
    subs  r6, r6, #1
    bgt   1b
9:  ldmfd sp!, {lr}
    bx    lr

    .ltorg

@ ---------------------------------------------------------------------------
@ Bit unpacking: r0 source, r1 destination, r2 info record
@ {u16 length, u8 source width, u8 destination width, u32 offset | zero flag}
@ ---------------------------------------------------------------------------

swi_bit_unpack:
    stmfd sp!, {r2, r3}
    ldrh  r4, [r2]
    ldrb  r5, [r2, #2]
    ldrb  r6, [r2, #3]
    ldr   r8, [r2, #4]
    cmp   r5, #1
    cmpne r5, #2
    cmpne r5, #4
    cmpne r5, #8
    bne   9f
    cmp   r6, #1
    cmpne r6, #2
    cmpne r6, #4
    cmpne r6, #8
    cmpne r6, #16
    cmpne r6, #32
    bne   9f
    cmp   r4, #0
    beq   9f
    add   r4, r0, r4                @ end of the source
    and   r7, r8, #0x80000000       @ zero units get the offset too
    bic   r8, r8, #0x80000000
    mov   r9, #1
    mov   r9, r9, lsl r5
    sub   r9, r9, #1                @ unit mask
    mov   r10, #0                   @ output word
    mov   r11, #0                   @ bit position in it
1:  ldrb  r12, [r0], #1
    mov   r3, #8
2:  and   r2, r12, r9
    mov   r12, r12, lsr r5
    cmp   r2, #0
    cmpeq r7, #0
    addne r2, r2, r8
    orrne r10, r10, r2, lsl r11
    add   r11, r11, r6
    cmp   r11, #32
    strhs r10, [r1], #4
    movhs r10, #0
    movhs r11, #0
    subs  r3, r3, r5
    bne   2b
    cmp   r0, r4
    bne   1b
9:  ldmfd sp!, {r2, r3}
    bx    lr

@ ---------------------------------------------------------------------------
@ Output into memory that takes no byte writes: a byte for an even address
@ waits in r10 (bit 8 set while one waits) and goes out with its odd
@ partner. Put byte r7 at r1 and advance r1; uses r12.
@ ---------------------------------------------------------------------------

.macro VPUT
    tst   r1, #1
    orreq r10, r7, #0x100
    beq   91f
    tst   r10, #0x100
    andne r12, r10, #0xFF
    ldrheq r12, [r1, #-1]           @ nothing waits: keep the byte in memory
    andeq r12, r12, #0xFF
    orr   r12, r12, r7, lsl #8
    strh  r12, [r1, #-1]
    mov   r10, #0
91: add   r1, r1, #1
.endm

@ A byte still waiting at the end goes out with the byte above it as it is.
.macro VFLUSH
    tst   r10, #0x100
    beq   92f
    ldrh  r12, [r1, #-1]
    and   r12, r12, #0xFF00
    and   r10, r10, #0xFF
    orr   r12, r12, r10
    strh  r12, [r1, #-1]
    mov   r10, #0
92:
.endm

@ ---------------------------------------------------------------------------
@ LZ77: r0 source (header word, then flag bytes and tokens), r1 destination.
@ Ends with r0, r1 after the last byte read and written and r3 = 0. A block
@ stops with the last byte the header declares.
@ ---------------------------------------------------------------------------

swi_lz77_wram:
    ldr   r4, [r0], #4
    movs  r4, r4, lsr #8
    beq   9f
1:  ldrb  r5, [r0], #1              @ flags
    mov   r6, #8
2:  tst   r5, #0x80
    mov   r5, r5, lsl #1
    bne   3f
    ldrb  r7, [r0], #1
    strb  r7, [r1], #1
    subs  r4, r4, #1
    beq   9f
    b     5f
3:  ldrb  r7, [r0], #1
    ldrb  r8, [r0], #1
    mov   r9, r7, lsr #4
    add   r9, r9, #3                @ length
    and   r7, r7, #0xF
    orr   r8, r8, r7, lsl #8
    add   r8, r8, #1                @ distance
    sub   r8, r1, r8
4:  ldrb  r7, [r8], #1
    strb  r7, [r1], #1
    subs  r4, r4, #1
    beq   9f
    subs  r9, r9, #1
    bne   4b
5:  subs  r6, r6, #1
    bne   2b
    b     1b
9:  mov   r3, #0
    bx    lr

swi_lz77_vram:
    mov   r10, #0
    ldr   r4, [r0], #4
    movs  r4, r4, lsr #8
    beq   9f
1:  ldrb  r5, [r0], #1
    mov   r6, #8
2:  tst   r5, #0x80
    mov   r5, r5, lsl #1
    bne   3f
    ldrb  r7, [r0], #1
    VPUT
    subs  r4, r4, #1
    beq   9f
    b     5f
3:  ldrb  r7, [r0], #1
    ldrb  r8, [r0], #1
    mov   r9, r7, lsr #4
    add   r9, r9, #3
    and   r7, r7, #0xF
    orr   r8, r8, r7, lsl #8
    add   r8, r8, #1
    sub   r8, r1, r8
4:  bic   r12, r8, #1               @ read through the containing halfword
    ldrh  r12, [r12]
    tst   r8, #1
    movne r12, r12, lsr #8
    and   r7, r12, #0xFF
    add   r8, r8, #1
    VPUT
    subs  r4, r4, #1
    beq   9f
    subs  r9, r9, #1
    bne   4b
5:  subs  r6, r6, #1
    bne   2b
    b     1b
9:  VFLUSH
    mov   r3, #0
    bx    lr

@ ---------------------------------------------------------------------------
@ Huffman: r0 source (header: size << 8 | data width), r1 destination.
@ The walk stays inside the tree table; leaving it ends the call.
@ ---------------------------------------------------------------------------

swi_huffman:
    stmfd sp!, {r2, r3, lr}
    bic   r4, r0, #3
    ldr   r5, [r4]
    and   r6, r5, #0xF
    cmp   r6, #0
    moveq r6, #8
    cmp   r6, #2
    cmpne r6, #4
    cmpne r6, #8
    bne   9f
    rsb   r6, r6, #32               @ 32 - width
    mov   r5, r5, lsr #8            @ bytes still to write
    ldrb  r7, [r4, #4]              @ tree size
    add   r8, r4, #5                @ root
    add   r9, r8, r7, lsl #1
    add   r9, r9, #1                @ end of the table = start of the stream
    mov   r0, r9
    cmp   r5, #0
    beq   9f
    mov   r12, r8                   @ current node address
    ldrb  r2, [r8]                  @ current node
    mov   r10, #0
    mov   r11, #0
1:  ldr   r3, [r0], #4
    mov   r4, #32
2:  bic   r7, r12, #1
    and   lr, r2, #0x3F
    add   r7, r7, lr, lsl #1
    add   r7, r7, #2
    movs  r3, r3, lsl #1
    bcc   3f
    add   r7, r7, #1
    cmp   r7, r9
    bhs   9f
    ldrb  lr, [r7]
    tst   r2, #0x40
    b     4f
3:  cmp   r7, r9
    bhs   9f
    ldrb  lr, [r7]
    tst   r2, #0x80
4:  beq   6f
    mov   lr, lr, lsl r6            @ a leaf: its low bits
    mov   lr, lr, lsr r6
    orr   r10, r10, lr, lsl r11
    rsb   lr, r6, #32
    add   r11, r11, lr
    mov   r12, r8
    ldrb  r2, [r8]
    cmp   r11, #32
    bne   7f
    str   r10, [r1], #4
    mov   r10, #0
    mov   r11, #0
    subs  r5, r5, #4
    ble   9f
    b     7f
6:  mov   r12, r7
    mov   r2, lr
7:  subs  r4, r4, #1
    bne   2b
    b     1b
9:  ldmfd sp!, {r2, r3, lr}
    bx    lr

@ ---------------------------------------------------------------------------
@ Run-length: flag bit 7 set: the next byte (flag & 0x7F) + 3 times, else
@ (flag & 0x7F) + 1 bytes copied. The output is padded with zeros to a
@ multiple of four bytes.
@ ---------------------------------------------------------------------------

swi_rl_wram:
    bic   r4, r0, #3
    ldr   r4, [r4]
    mov   r4, r4, lsr #8            @ declared size
    add   r0, r0, #4
    movs  r5, r4
    beq   8f
1:  ldrb  r6, [r0], #1
    and   r7, r6, #0x7F
    tst   r6, #0x80
    bne   3f
    add   r7, r7, #1
2:  ldrb  r8, [r0], #1
    strb  r8, [r1], #1
    subs  r5, r5, #1
    beq   8f
    subs  r7, r7, #1
    bne   2b
    b     1b
3:  add   r7, r7, #3
    ldrb  r8, [r0], #1
4:  strb  r8, [r1], #1
    subs  r5, r5, #1
    beq   8f
    subs  r7, r7, #1
    bne   4b
    b     1b
8:  rsb   r6, r4, #0
    ands  r6, r6, #3
    mov   r8, #0
9:  bxeq  lr
    strb  r8, [r1], #1
    subs  r6, r6, #1
    b     9b

swi_rl_vram:
    mov   r10, #0
    bic   r4, r0, #3
    ldr   r4, [r4]
    mov   r4, r4, lsr #8
    add   r0, r0, #4
    movs  r5, r4
    beq   8f
1:  ldrb  r6, [r0], #1
    and   r9, r6, #0x7F
    tst   r6, #0x80
    bne   3f
    add   r9, r9, #1
2:  ldrb  r7, [r0], #1
    VPUT
    subs  r5, r5, #1
    beq   8f
    subs  r9, r9, #1
    bne   2b
    b     1b
3:  add   r9, r9, #3
    ldrb  r8, [r0], #1
4:  mov   r7, r8
    VPUT
    subs  r5, r5, #1
    beq   8f
    subs  r9, r9, #1
    bne   4b
    b     1b
8:  rsb   r6, r4, #0
    ands  r6, r6, #3
    bne   5f
    VFLUSH
    bx    lr
5:  tst   r1, #1
    beq   6f
    tst   r10, #0x100               @ the waiting byte goes out with a zero
    andne r12, r10, #0xFF
    strhne r12, [r1, #-1]
    mov   r10, #0
    add   r1, r1, #1
    sub   r6, r6, #1
6:  add   r6, r6, #1
    movs  r6, r6, lsr #1            @ zero halfwords, rounded up
    mov   r12, #0
7:  bxeq  lr
    strh  r12, [r1], #2
    subs  r6, r6, #1
    b     7b

@ ---------------------------------------------------------------------------
@ Difference filters: r0 source (header word at r0 & ~3), r1 destination.
@ ---------------------------------------------------------------------------

swi_diff8_wram:
    bic   r4, r0, #3
    ldr   r5, [r4], #4
    movs  r5, r5, lsr #8
    mov   r6, #0
    beq   9f
1:  ldrb  r7, [r4], #1
    add   r6, r6, r7
    and   r6, r6, #0xFF
    strb  r6, [r1], #1
    subs  r5, r5, #1
    bne   1b
9:  mov   r0, r4
    bx    lr

swi_diff8_vram:
    bic   r4, r0, #3
    ldr   r5, [r4], #4
    movs  r5, r5, lsr #8
    mov   r6, #0
    beq   9f
1:  ldrb  r7, [r4], #1
    add   r6, r6, r7
    and   r6, r6, #0xFF
    mov   r8, r6
    ldrb  r7, [r4], #1
    add   r6, r6, r7
    and   r6, r6, #0xFF
    orr   r8, r8, r6, lsl #8
    strh  r8, [r1], #2
    subs  r5, r5, #2
    bgt   1b
9:  mov   r0, r4
    bx    lr

swi_diff16:
    bic   r4, r0, #3
    ldr   r5, [r4], #4
    movs  r5, r5, lsr #8
    beq   9f
    sub   r5, r5, #1
    mov   r5, r5, lsr #1
    add   r5, r5, #1                @ halfwords
    mov   r6, #0
1:  ldrh  r7, [r4], #2
    add   r6, r6, r7
    mov   r6, r6, lsl #16
    mov   r6, r6, lsr #16
    strh  r6, [r1], #2
    subs  r5, r5, #1
    bne   1b
9:  mov   r0, r4
    bx    lr

swi_sound_bias:
    mov   r12, #IO_BASE
    cmp   r0, #0
    movne r4, #0x200
    moveq r4, #0
    strh  r4, [r12, #REG_SOUNDBIAS]
    bx    lr

    .ltorg

    .align 2
sine_table:
    .word 0x00000000, 0x0192155F, 0x0323ECBE, 0x04B54825
    .word 0x0645E9AF, 0x07D59396, 0x09640837, 0x0AF10A22
    .word 0x0C7C5C1E, 0x0E05C135, 0x0F8CFCBE, 0x1111D263
    .word 0x1294062F, 0x14135C94, 0x158F9A76, 0x17088531
    .word 0x187DE2A7, 0x19EF7944, 0x1B5D100A, 0x1CC66E99
    .word 0x1E2B5D38, 0x1F8BA4DC, 0x20E70F32, 0x223D66A8
    .word 0x238E7673, 0x24DA0A9A, 0x261FEFFA, 0x275FF452
    .word 0x2899E64A, 0x29CD9578, 0x2AFAD269, 0x2C216EAA
    .word 0x2D413CCD, 0x2E5A1070, 0x2F6BBE45, 0x30761C18
    .word 0x317900D6, 0x32744493, 0x3367C090, 0x34534F41
    .word 0x3536CC52, 0x361214B0, 0x36E5068A, 0x37AF8159
    .word 0x387165E3, 0x392A9642, 0x39DAF5E8, 0x3A8269A3
    .word 0x3B20D79E, 0x3BB6276E, 0x3C42420A, 0x3CC511D9
    .word 0x3D3E82AE, 0x3DAE81CF, 0x3E14FDF7, 0x3E71E759
    .word 0x3EC52FA0, 0x3F0EC9F5, 0x3F4EAAFE, 0x3F84C8E2
    .word 0x3FB11B48, 0x3FD39B5A, 0x3FEC43C7, 0x3FFB10C1
    .word 0x40000000, 0x3FFB10C1, 0x3FEC43C7, 0x3FD39B5A
    .word 0x3FB11B48, 0x3F84C8E2, 0x3F4EAAFE, 0x3F0EC9F5
    .word 0x3EC52FA0, 0x3E71E759, 0x3E14FDF7, 0x3DAE81CF
    .word 0x3D3E82AE, 0x3CC511D9, 0x3C42420A, 0x3BB6276E
    .word 0x3B20D79E, 0x3A8269A3, 0x39DAF5E8, 0x392A9642
    .word 0x387165E3, 0x37AF8159, 0x36E5068A, 0x361214B0
    .word 0x3536CC52, 0x34534F41, 0x3367C090, 0x32744493
    .word 0x317900D6, 0x30761C18, 0x2F6BBE45, 0x2E5A1070
    .word 0x2D413CCD, 0x2C216EAA, 0x2AFAD269, 0x29CD9578
    .word 0x2899E64A, 0x275FF452, 0x261FEFFA, 0x24DA0A9A
    .word 0x238E7673, 0x223D66A8, 0x20E70F32, 0x1F8BA4DC
    .word 0x1E2B5D38, 0x1CC66E99, 0x1B5D100A, 0x19EF7944
    .word 0x187DE2A7, 0x17088531, 0x158F9A76, 0x14135C94
    .word 0x1294062F, 0x1111D263, 0x0F8CFCBE, 0x0E05C135
    .word 0x0C7C5C1E, 0x0AF10A22, 0x09640837, 0x07D59396
    .word 0x0645E9AF, 0x04B54825, 0x0323ECBE, 0x0192155F
    .word 0x00000000, 0xFE6DEAA1, 0xFCDC1342, 0xFB4AB7DB
    .word 0xF9BA1651, 0xF82A6C6A, 0xF69BF7C9, 0xF50EF5DE
    .word 0xF383A3E2, 0xF1FA3ECB, 0xF0730342, 0xEEEE2D9D
    .word 0xED6BF9D1, 0xEBECA36C, 0xEA70658A, 0xE8F77ACF
    .word 0xE7821D59, 0xE61086BC, 0xE4A2EFF6, 0xE3399167
    .word 0xE1D4A2C8, 0xE0745B24, 0xDF18F0CE, 0xDDC29958
    .word 0xDC71898D, 0xDB25F566, 0xD9E01006, 0xD8A00BAE
    .word 0xD76619B6, 0xD6326A88, 0xD5052D97, 0xD3DE9156
    .word 0xD2BEC333, 0xD1A5EF90, 0xD09441BB, 0xCF89E3E8
    .word 0xCE86FF2A, 0xCD8BBB6D, 0xCC983F70, 0xCBACB0BF
    .word 0xCAC933AE, 0xC9EDEB50, 0xC91AF976, 0xC8507EA7
    .word 0xC78E9A1D, 0xC6D569BE, 0xC6250A18, 0xC57D965D
    .word 0xC4DF2862, 0xC449D892, 0xC3BDBDF6, 0xC33AEE27
    .word 0xC2C17D52, 0xC2517E31, 0xC1EB0209, 0xC18E18A7
    .word 0xC13AD060, 0xC0F1360B, 0xC0B15502, 0xC07B371E
    .word 0xC04EE4B8, 0xC02C64A6, 0xC013BC39, 0xC004EF3F
    .word 0xC0000000, 0xC004EF3F, 0xC013BC39, 0xC02C64A6
    .word 0xC04EE4B8, 0xC07B371E, 0xC0B15502, 0xC0F1360B
    .word 0xC13AD060, 0xC18E18A7, 0xC1EB0209, 0xC2517E31
    .word 0xC2C17D52, 0xC33AEE27, 0xC3BDBDF6, 0xC449D892
    .word 0xC4DF2862, 0xC57D965D, 0xC6250A18, 0xC6D569BE
    .word 0xC78E9A1D, 0xC8507EA7, 0xC91AF976, 0xC9EDEB50
    .word 0xCAC933AE, 0xCBACB0BF, 0xCC983F70, 0xCD8BBB6D
    .word 0xCE86FF2A, 0xCF89E3E8, 0xD09441BB, 0xD1A5EF90
    .word 0xD2BEC333, 0xD3DE9156, 0xD5052D97, 0xD6326A88
    .word 0xD76619B6, 0xD8A00BAE, 0xD9E01006, 0xDB25F566
    .word 0xDC71898D, 0xDDC29958, 0xDF18F0CE, 0xE0745B24
    .word 0xE1D4A2C8, 0xE3399167, 0xE4A2EFF6, 0xE61086BC
    .word 0xE7821D59, 0xE8F77ACF, 0xEA70658A, 0xEBECA36C
    .word 0xED6BF9D1, 0xEEEE2D9D, 0xF0730342, 0xF1FA3ECB
    .word 0xF383A3E2, 0xF50EF5DE, 0xF69BF7C9, 0xF82A6C6A
    .word 0xF9BA1651, 0xFB4AB7DB, 0xFCDC1342, 0xFE6DEAA1
