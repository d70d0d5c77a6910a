@ Start-up code of a cartridge program.
@
@ The header occupies 0x08000000-0x080000BF; the header tool fills in the
@ entry branch, title, codes and checksum. Execution starts here at
@ 0x080000C0 in ARM state: set the IRQ, Supervisor and System stacks, copy
@ the .iwram, .data and .ewram images from ROM, clear .bss, then call main
@ (in the state its address says, normally Thumb) in System mode. If main
@ returns, spin at _exit_loop.

    .syntax unified
    .section .gba_header, "ax", %progbits
    .arm
    .global __gba_header
__gba_header:
    b       _start                  @ entry branch (rewritten by the header tool)
    .fill   0x9C, 1, 0              @ 0x04-0x9F logo area
    .fill   12, 1, 0                @ 0xA0 title
    .fill   4, 1, 0                 @ 0xAC game code
    .fill   2, 1, 0                 @ 0xB0 maker code
    .byte   0x96                    @ 0xB2 fixed value
    .byte   0                       @ 0xB3 main unit code
    .byte   0                       @ 0xB4 device type
    .fill   7, 1, 0                 @ 0xB5 reserved
    .byte   0                       @ 0xBC software version
    .byte   0                       @ 0xBD complement checksum
    .fill   2, 1, 0                 @ 0xBE reserved

    .section .crt0, "ax", %progbits
    .arm
    .global _start
    .type   _start, %function
_start:
    mov     r0, #0xD2               @ IRQ mode, interrupts masked
    msr     cpsr_c, r0
    ldr     sp, =__sp_irq
    mov     r0, #0xD3               @ Supervisor mode
    msr     cpsr_c, r0
    ldr     sp, =__sp_svc
    mov     r0, #0x1F               @ System mode
    msr     cpsr_c, r0
    ldr     sp, =__sp_sys

    ldr     r0, =__iwram_load
    ldr     r1, =__iwram_start
    ldr     r2, =__iwram_end
    bl      copy_words
    ldr     r0, =__data_load
    ldr     r1, =__data_start
    ldr     r2, =__data_end
    bl      copy_words
    ldr     r0, =__ewram_load
    ldr     r1, =__ewram_start
    ldr     r2, =__ewram_end
    bl      copy_words

    ldr     r1, =__bss_start
    ldr     r2, =__bss_end
    mov     r0, #0
1:  cmp     r1, r2
    strne   r0, [r1], #4
    bne     1b

    mov     r0, #0
    mov     r1, #0
    ldr     r3, =main
    adr     lr, _exit_loop
    bx      r3
    .global _exit_loop
_exit_loop:
    b       _exit_loop

@ Copies words from r0 to r1 until r1 reaches r2. The linker script keeps
@ both ends word-aligned, so the loops test for equality only.
copy_words:
    cmp     r1, r2
    ldrne   r3, [r0], #4
    strne   r3, [r1], #4
    bne     copy_words
    bx      lr

    .ltorg
