@ DMA 3 copies one word from unmapped memory (0x01000000) to r0 right after a
@ load from r1: the bus then shows the word the CPU prefetched after that
@ load, the newest guest read. Each routine runs in one straight line from
@ its entry up to the first I/O store, so that in generated code the load
@ lies inside a fast stretch. The label after the routine's name marks the
@ load.
    .syntax unified
    .text

    .macro open_bus_case name, state, load
    .global \name
    .type   \name, %function
    .\state
    .ifc \state, thumb
    .thumb_func
    .endif
    .balign 4
\name:
    push    {r4, r5}
    ldr     r2, =0x040000D4
    ldr     r3, =0x01000000
    ldr     r4, =0x84000001     @ enabled, words, one unit
    .global \name\()_load
\name\()_load:
    \load
    str     r3, [r2]
    str     r0, [r2, #4]
    str     r4, [r2, #8]
    pop     {r4, r5}
    bx      lr
    .ltorg
    .endm

    open_bus_case open_bus_arm_ldr, arm, "ldr r5, [r1]"
    open_bus_case open_bus_arm_ldm, arm, "ldmia r1, {r5}"
    open_bus_case open_bus_thumb_ldr, thumb, "ldr r5, [r1]"
    open_bus_case open_bus_thumb_ldm, thumb, "ldmia r1!, {r5}"
