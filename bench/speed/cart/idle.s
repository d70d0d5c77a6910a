@ The main loop of a program whose interrupt handler does all the work.
    .syntax unified
    .text
    .thumb
    .global idle_forever
    .type   idle_forever, %function
    .thumb_func
idle_forever:
    b       idle_forever
