/* The BIOS stand-in: one 16 KiB image at address 0, zero filled. */
OUTPUT_ARCH(arm)
ENTRY(_start)
SECTIONS
{
  . = 0x00000000;
  .text : {
    KEEP(*(.text.vectors))
    *(.text*)
    *(.rodata*)
    . = 0x4000;
  } = 0
  /DISCARD/ : { *(.ARM.attributes) *(.comment) *(.note*) }
}
