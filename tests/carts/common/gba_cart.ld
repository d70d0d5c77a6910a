/* Memory layout of a cartridge program.
 *
 * ROM     0x08000000  code, read-only data and the load images of the
 *                     sections below
 * IWRAM   0x03000000  32 KiB: .iwram (fast code and data), .data, .bss;
 *                     the top 256 bytes belong to the BIOS and the stacks
 *                     grow down from below them
 * EWRAM   0x02000000  256 KiB: .ewram
 */
OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(_start)

MEMORY {
  rom   (rx)  : ORIGIN = 0x08000000, LENGTH = 32M
  iwram (rwx) : ORIGIN = 0x03000000, LENGTH = 32K
  ewram (rwx) : ORIGIN = 0x02000000, LENGTH = 256K
}

/* Stack tops: System/User, IRQ and Supervisor. */
__sp_sys = 0x03007F00;
__sp_irq = 0x03007FA0;
__sp_svc = 0x03007FE0;
/* Room kept free below the System stack top. */
__stack_reserve = 0x400;

SECTIONS {
  /* Header (0x00-0xBF) followed by the start-up code at 0xC0. */
  .rom_header 0x08000000 : {
    KEEP(*(.gba_header))
    ASSERT(ABSOLUTE(.) == 0x080000C0, "cartridge header must be 0xC0 bytes");
    KEEP(*(.crt0))
  } > rom

  .text : {
    *(.text .text.* .gnu.linkonce.t.*)
    *(.glue_7 .glue_7t .vfp11_veneer .v4_bx)
  } > rom

  .rodata : ALIGN(4) {
    *(.rodata .rodata.* .gnu.linkonce.r.*)
  } > rom

  .ARM.exidx : ALIGN(4) {
    *(.ARM.exidx* .gnu.linkonce.armexidx.*)
  } > rom

  .iwram : ALIGN(4) {
    __iwram_start = .;
    *(.iwram .iwram.*)
    . = ALIGN(4);
    __iwram_end = .;
  } > iwram AT> rom
  __iwram_load = LOADADDR(.iwram);

  .data : ALIGN(4) {
    __data_start = .;
    *(.data .data.* .gnu.linkonce.d.*)
    . = ALIGN(4);
    __data_end = .;
  } > iwram AT> rom
  __data_load = LOADADDR(.data);

  .bss (NOLOAD) : ALIGN(4) {
    __bss_start = .;
    *(.bss .bss.* .gnu.linkonce.b.*)
    *(COMMON)
    . = ALIGN(4);
    __bss_end = .;
  } > iwram
  ASSERT(__bss_end <= __sp_sys - __stack_reserve, "IWRAM sections overlap the stacks")

  .ewram : ALIGN(4) {
    __ewram_start = .;
    *(.ewram .ewram.*)
    . = ALIGN(4);
    __ewram_end = .;
  } > ewram AT> rom
  __ewram_load = LOADADDR(.ewram);

  /DISCARD/ : { *(.ARM.attributes.discard) }
}
