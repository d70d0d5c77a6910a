/* Hardware registers and memory areas the demo uses. */
#ifndef DEMO_GBA_REGS_H
#define DEMO_GBA_REGS_H

#include <stdint.h>

/* Volatile makes each register access happen as written, in order; wait loops and repeated writes
   to one address depend on that. */
#define REG8(a) (*(volatile uint8_t*)(a))
#define REG16(a) (*(volatile uint16_t*)(a))
#define REG32(a) (*(volatile uint32_t*)(a))

/* Memory areas. */
#define EWRAM_BASE 0x02000000u
#define PALETTE_BG ((volatile uint16_t*)0x05000000)
#define PALETTE_OBJ ((volatile uint16_t*)0x05000200)
#define VRAM_BASE 0x06000000u
/* Four halfwords per sprite, so sprite n starts at index n * 4. Use halfword writes, since video
   hardware ignores byte writes here. */
#define OAM ((volatile uint16_t*)0x07000000)
#define SRAM ((volatile uint8_t*)0x0E000000)

/* Picture unit. */
#define REG_DISPCNT REG16(0x04000000)
#define REG_DISPSTAT REG16(0x04000004)
#define REG_VCOUNT REG16(0x04000006)
#define REG_BGCNT(n) REG16(0x04000008 + 2 * (n))
/* Scroll registers are write-only, so main derives each offset from its frame counter instead of
   reading one back. */
#define REG_BGHOFS(n) REG16(0x04000010 + 4 * (n))
#define REG_BGVOFS(n) REG16(0x04000012 + 4 * (n))
#define REG_BG2PA REG16(0x04000020)
#define REG_BG2PB REG16(0x04000022)
#define REG_BG2PC REG16(0x04000024)
#define REG_BG2PD REG16(0x04000026)
/* Signed fixed point with 8 fraction bits: texture pixel 64 is written as 64 * 256 = 16384. */
#define REG_BG2X REG32(0x04000028)
#define REG_BG2Y REG32(0x0400002C)

#define DISP_MODE(m) (m)
#define DISP_OBJ_1D 0x0040u
#define DISP_BG(n) (0x0100u << (n))
#define DISP_OBJ 0x1000u
#define DISPSTAT_VBLANK_IRQ 0x0008u

#define BG_PRIO(p) (p)
/* Counts 16 KiB blocks: block 2 gives 0x8000, where AFFINE_TILES starts. */
#define BG_CHAR(c) ((c) << 2)
#define BG_8BPP 0x0080u
/* Counts 2 KiB blocks: screen 28 gives 0xE000, the address of BG0_MAP. */
#define BG_SCREEN(s) ((s) << 8)
#define BG_WRAP 0x2000u
#define BG_SIZE(z) ((z) << 14)

/* Sound. */
#define REG_SOUND1CNT_L REG16(0x04000060)
#define REG_SOUND1CNT_H REG16(0x04000062)
#define REG_SOUND1CNT_X REG16(0x04000064)
#define REG_SOUND2CNT_L REG16(0x04000068)
#define REG_SOUND2CNT_H REG16(0x0400006C)
#define REG_SOUND3CNT_L REG16(0x04000070)
#define REG_SOUND3CNT_H REG16(0x04000072)
#define REG_SOUND3CNT_X REG16(0x04000074)
#define REG_SOUND4CNT_L REG16(0x04000078)
#define REG_SOUND4CNT_H REG16(0x0400007C)
#define REG_SOUNDCNT_L REG16(0x04000080)
#define REG_SOUNDCNT_H REG16(0x04000082)
#define REG_SOUNDCNT_X REG16(0x04000084)
#define REG_SOUNDBIAS REG16(0x04000088)
#define WAVE_RAM ((volatile uint16_t*)0x04000090)
/* A plain address rather than an lvalue, so it can be stored as a DMA destination. */
#define FIFO_A_ADDR 0x040000A0u

#define SOUND_RESTART 0x8000u
/* Must be set before the tone channel registers are written; while it is clear they are held at
   zero. */
#define SOUND_MASTER_ON 0x0080u
#define SOUND_PSG_FULL 0x0002u
#define SOUND_A_FULL 0x0004u
#define SOUND_A_RIGHT 0x0100u
#define SOUND_A_LEFT 0x0200u
#define SOUND_A_TIMER1 0x0400u
#define SOUND_A_RESET 0x0800u
#define WAVE_ENABLE 0x0080u
#define WAVE_BANK1 0x0040u

/* DMA channel 1. */
#define REG_DMA1SAD REG32(0x040000BC)
#define REG_DMA1DAD REG32(0x040000C0)
#define REG_DMA1CNT_L REG16(0x040000C4)
#define REG_DMA1CNT_H REG16(0x040000C6)
#define DMA_DEST_FIXED 0x0040u
#define DMA_REPEAT 0x0200u
#define DMA_32BIT 0x0400u
#define DMA_START_SPECIAL 0x3000u
#define DMA_ENABLE 0x8000u

/* Timers. */
#define REG_TM0CNT_L REG16(0x04000100)
#define REG_TM0CNT_H REG16(0x04000102)
#define TM_ENABLE 0x0080u

/* Keypad: a bit reads 0 while its key is held. */
#define REG_KEYINPUT REG16(0x04000130)
#define KEY_A 0x0001u
#define KEY_B 0x0002u
#define KEY_SELECT 0x0004u
#define KEY_START 0x0008u
#define KEY_RIGHT 0x0010u
#define KEY_LEFT 0x0020u
#define KEY_UP 0x0040u
#define KEY_DOWN 0x0080u
/* Covers the ten keys; main inverts REG_KEYINPUT and masks with this, so held keys read 1 and
   unused bits drop out. */
#define KEY_MASK 0x03FFu

/* Interrupts. */
#define REG_IE REG16(0x04000200)
/* Writing 1 clears a flag, so irq_handler writes back just the bits it handled. */
#define REG_IF REG16(0x04000202)
#define REG_WAITCNT REG16(0x04000204)
#define REG_IME REG16(0x04000208)
#define IRQ_VBLANK 0x0001u
/* Set by the program for the BIOS: the handler's address and the flags it
 * acknowledged for IntrWait. */
#define IRQ_HANDLER REG32(0x03007FFC)
/* The handler ORs its bits in; without that, the BIOS wait in wait_vblank would not return. */
#define BIOS_IRQ_FLAGS REG16(0x03007FF8)

/* Cartridge GPIO port (the real-time clock sits on it). */
#define GPIO_DATA REG16(0x080000C4)
/* A 1 bit makes the pin an output. receive_byte clears the SIO bit so the clock can drive that
   line. */
#define GPIO_DIR REG16(0x080000C6)
#define GPIO_CTRL REG16(0x080000C8)

#endif
