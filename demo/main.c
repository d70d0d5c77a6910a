/* Thornwick demo: a small game of our own that exercises the handheld.
 *
 *  - BG0 and BG1 (text): two layers of tiled text scrolling at different
 *    speeds for depth: sparse near words at two pixels a frame over a
 *    dense wallpaper at one pixel a frame.
 *  - BG2 (affine, mode 1): a disc rotating and breathing slowly, drifting
 *    at half the wallpaper's speed (the layer wraps, so the disc repeats
 *    every 128 pixels).
 *  - Sprites (4bpp, 1D mapping): the player, moved with the d-pad, and
 *    three companions circling it; A and B pick the animation, A also fires
 *    the sampled effect. The status lines are 8x8 sprites drawn with the
 *    demo's own font, so that they stay put over the scrolling layers.
 *  - The tune plays from the VBlank handler; the boot counter lives in the
 *    battery SRAM; the clock line shows the cartridge clock's time.
 */
#include "demo/demo.h"
#include "demo/font.h"
#include "demo/gba_regs.h"
#include "demo/tables.h"

/* Video memory layout. */
#define BG_TILES ((volatile uint32_t*)(VRAM_BASE + 0x0000u))     /* char block 0 */
#define AFFINE_TILES ((volatile uint32_t*)(VRAM_BASE + 0x8000u)) /* char block 2 */
#define BG0_MAP ((volatile uint16_t*)(VRAM_BASE + 0xE000u))      /* screen 28 */
#define BG1_MAP ((volatile uint16_t*)(VRAM_BASE + 0xE800u))      /* screen 29 */
#define BG2_MAP ((volatile uint16_t*)(VRAM_BASE + 0xF000u))      /* screen 30 */
#define OBJ_TILES ((volatile uint32_t*)(VRAM_BASE + 0x10000u))

#define TILE_WALL 64u       /* wallpaper filler tile after the font */
#define AFFINE_COLOUR 64u   /* first palette entry of the 8bpp disc */
#define AFFINE_MAP_SIZE 16u /* 128x128 pixels */

#define SPRITE_TILES 4u /* a 16x16 frame */
#define ANIM_FRAMES 4u
#define ANIM_SPIN 0u
#define ANIM_PULSE 1u
#define COMPANIONS 3u

#define OBJ_FONT_TILE 32u /* font glyphs after the animation frames */
#define HUD_FIRST_SLOT 8u /* OAM entries of the status text */
#define HUD_COLS 30u
#define HUD_ROWS 20u

#define SCREEN_W 240
#define SCREEN_H 160

static volatile uint32_t vblank_count;

static void irq_handler(void) {
  const uint16_t pending = REG_IF & REG_IE;
  if (pending & IRQ_VBLANK) {
    music_tick();
    ++vblank_count;
  }
  REG_IF = pending;
  BIOS_IRQ_FLAGS = BIOS_IRQ_FLAGS | pending;
}

static void wait_vblank(void) { __asm__ volatile("swi 0x05" ::: "r0", "r1", "r2", "r3", "r12", "memory"); }

static uint16_t rgb(uint32_t r, uint32_t g, uint32_t b) { return (uint16_t)(r | (g << 5) | (b << 10)); }

/* --- Background graphics ------------------------------------------------ */

/* Font glyphs as 4bpp tiles: colour 1 for the glyph, colour 2 for a shadow
 * one pixel down and right. */
static void load_font(void) {
  uint32_t g, y, x;
  for (g = 0; g < FONT_GLYPHS; ++g) {
    for (y = 0; y < 8; ++y) {
      const uint32_t row = font_glyphs[g][y];
      const uint32_t above = y ? font_glyphs[g][y - 1] : 0;
      uint32_t word = 0;
      for (x = 0; x < 8; ++x) {
        if (row & (1u << x))
          word |= 1u << (4 * x);
        else if (x && (above & (1u << (x - 1))))
          word |= 2u << (4 * x);
      }
      BG_TILES[g * 8 + y] = word;
      OBJ_TILES[(OBJ_FONT_TILE + g) * 8 + y] = word;
    }
  }
  /* Wallpaper filler: a dotted band in colours 3 and 4. */
  for (y = 0; y < 8; ++y) {
    uint32_t word = 0;
    for (x = 0; x < 8; ++x) {
      uint32_t c = 0;
      if (y == 3 || y == 4) c = ((x + y) & 1u) ? 3u : 4u;
      word |= c << (4 * x);
    }
    BG_TILES[TILE_WALL * 8 + y] = word;
  }
}

/* The status text: a grid of characters (with their sprite palette) that
 * hud_flush turns into one 8x8 sprite per visible character. */
static uint8_t hud_chars[HUD_ROWS][HUD_COLS];
static uint8_t hud_banks[HUD_ROWS][HUD_COLS];
static uint32_t hud_slots_used;

static void hud_clear(void) {
  uint32_t r, c;
  for (r = 0; r < HUD_ROWS; ++r)
    for (c = 0; c < HUD_COLS; ++c) {
      hud_chars[r][c] = ' ';
      hud_banks[r][c] = 0;
    }
}

static void draw_text(uint32_t col, uint32_t row, const char* s, uint32_t bank) {
  if (row >= HUD_ROWS) return;
  while (*s && col < HUD_COLS) {
    uint32_t c = (uint8_t)*s++;
    if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
    if (c < FONT_FIRST || c >= FONT_FIRST + FONT_GLYPHS) c = '?';
    hud_chars[row][col] = (uint8_t)c;
    hud_banks[row][col] = (uint8_t)bank;
    ++col;
  }
}

/* Writes the status text to OAM (during VBlank). Characters beyond the
 * sprites left over are not shown. */
static void hud_flush(void) {
  uint32_t slot = HUD_FIRST_SLOT, r, c;
  for (r = 0; r < HUD_ROWS; ++r)
    for (c = 0; c < HUD_COLS && slot < 128u; ++c) {
      const uint32_t ch = hud_chars[r][c];
      if (ch == ' ') continue;
      OAM[slot * 4 + 0] = (uint16_t)(r * 8u); /* square, 4bpp */
      OAM[slot * 4 + 1] = (uint16_t)(c * 8u); /* 8x8 */
      OAM[slot * 4 + 2] = (uint16_t)((OBJ_FONT_TILE + ch - FONT_FIRST) | ((2u + hud_banks[r][c]) << 12));
      ++slot;
    }
  for (r = slot; r < hud_slots_used; ++r) OAM[r * 4 + 0] = 0x0200u;
  hud_slots_used = slot;
}

/* Near layer: a few words scattered over the map, the rest clear; the rows
 * between the status lines, so the two stay readable. */
static void load_near_layer(void) {
  static const char* const words[4] = {"EMBERFALL", "THORNWICK", "* * *", "KILN"};
  uint32_t i, y;
  for (i = 0; i < 32 * 32; ++i) BG0_MAP[i] = 0;
  for (y = 3; y < 32; y += 4) {
    const char* w = words[(y / 4u) % 4u];
    uint32_t x = (y * 11u) % 32u;
    while (*w) {
      BG0_MAP[y * 32 + x] = (uint16_t)((uint32_t)(*w++ - FONT_FIRST) | (2u << 12));
      x = (x + 1u) % 32u;
    }
  }
}

static void load_wallpaper(void) {
  static const char text[] = "THORNWICK * ";
  uint32_t x, y;
  for (y = 0; y < 32; ++y) {
    for (x = 0; x < 32; ++x) {
      uint16_t e;
      if (y & 1u) {
        e = (uint16_t)(TILE_WALL | (1u << 12));
      } else {
        const char c = text[(x + y * 3u) % (sizeof text - 1)];
        e = (uint16_t)((uint32_t)(c - FONT_FIRST) | (1u << 12));
      }
      BG1_MAP[y * 32 + x] = e;
    }
  }
}

/* The affine disc: tile 0 clear, tile 1 a diamond, tile 2 a checker; the
 * 16x16 map places them inside a circle. */
static void load_affine_layer(void) {
  uint32_t t, y, x;
  for (t = 0; t < 3; ++t) {
    for (y = 0; y < 8; ++y) {
      for (x = 0; x < 8; x += 4) {
        uint32_t word = 0, i;
        for (i = 0; i < 4; ++i) {
          const int32_t px = (int32_t)(x + i), py = (int32_t)y;
          const int32_t dx = px * 2 - 7, dy = py * 2 - 7;
          const int32_t dist = (dx < 0 ? -dx : dx) + (dy < 0 ? -dy : dy);
          uint32_t c = 0;
          if (t == 1) c = dist < 6 ? AFFINE_COLOUR : (dist < 10 ? AFFINE_COLOUR + 1u : AFFINE_COLOUR + 3u);
          if (t == 2) c = (((uint32_t)px >> 1) ^ ((uint32_t)py >> 1)) & 1u ? AFFINE_COLOUR + 2u : AFFINE_COLOUR + 3u;
          word |= c << (8 * i);
        }
        AFFINE_TILES[t * 16 + y * 2 + x / 4] = word;
      }
    }
  }
  for (y = 0; y < AFFINE_MAP_SIZE; ++y) {
    for (x = 0; x < AFFINE_MAP_SIZE; x += 2) {
      uint32_t pair = 0, i;
      for (i = 0; i < 2; ++i) {
        const int32_t dx = (int32_t)(x + i) * 2 - 15, dy = (int32_t)y * 2 - 15;
        const int32_t r2 = dx * dx + dy * dy;
        uint32_t tile = 0;
        if (r2 < 15 * 15) tile = (r2 < 8 * 8 || r2 > 12 * 12) ? 1u : 2u;
        pair |= tile << (8 * i);
      }
      BG2_MAP[(y * AFFINE_MAP_SIZE + x) / 2] = (uint16_t)pair;
    }
  }
}

/* --- Sprites ------------------------------------------------------------ */

/* Colour of pixel (x, y) of frame f of an animation, 0 for clear. */
static uint32_t sprite_pixel(uint32_t anim, uint32_t f, int32_t x, int32_t y) {
  const int32_t dx = x * 2 - 15, dy = y * 2 - 15; /* doubled offsets from the centre */
  const int32_t r2 = dx * dx + dy * dy;
  if (anim == ANIM_SPIN) {
    /* A ball with an eye that goes round it. */
    static const int8_t eye[ANIM_FRAMES][2] = {{11, 7}, {8, 11}, {4, 8}, {7, 4}};
    if (r2 > 15 * 15) return 0;
    if (x >= eye[f][0] && x <= eye[f][0] + 1 && y >= eye[f][1] && y <= eye[f][1] + 1) return 3;
    return r2 > 12 * 12 ? 2 : 1;
  }
  {
    /* A square that grows and shrinks. */
    static const int32_t half[ANIM_FRAMES] = {5, 9, 13, 9};
    const int32_t ax = dx < 0 ? -dx : dx, ay = dy < 0 ? -dy : dy;
    const int32_t m = ax > ay ? ax : ay;
    if (m > half[f]) return 0;
    return m > half[f] - 3 ? 4 : 5;
  }
}

static void load_sprites(void) {
  uint32_t anim, f, t, y, x;
  for (anim = 0; anim < 2; ++anim) {
    for (f = 0; f < ANIM_FRAMES; ++f) {
      const uint32_t base = (anim * ANIM_FRAMES + f) * SPRITE_TILES * 8u;
      for (t = 0; t < SPRITE_TILES; ++t) {
        for (y = 0; y < 8; ++y) {
          uint32_t word = 0;
          for (x = 0; x < 8; ++x) {
            const int32_t px = (int32_t)((t & 1u) * 8u + x), py = (int32_t)((t >> 1) * 8u + y);
            word |= sprite_pixel(anim, f, px, py) << (4 * x);
          }
          OBJ_TILES[base + t * 8 + y] = word;
        }
      }
    }
  }
}

static void hide_all_sprites(void) {
  uint32_t i;
  for (i = 0; i < 128; ++i) {
    OAM[i * 4 + 0] = 0x0200u; /* not displayed */
    OAM[i * 4 + 1] = 0;
    OAM[i * 4 + 2] = 0;
  }
}

static void place_sprite(uint32_t slot, int32_t x, int32_t y, uint32_t anim, uint32_t frame, uint32_t bank) {
  OAM[slot * 4 + 0] = (uint16_t)((uint32_t)y & 0xFFu);                 /* square, 4bpp */
  OAM[slot * 4 + 1] = (uint16_t)(((uint32_t)x & 0x1FFu) | (1u << 14)); /* 16x16 */
  OAM[slot * 4 + 2] = (uint16_t)((anim * ANIM_FRAMES + frame) * SPRITE_TILES | (bank << 12));
}

static void load_palettes(void) {
  PALETTE_BG[0] = rgb(2, 3, 8); /* backdrop */
  PALETTE_BG[1] = rgb(31, 31, 31);
  PALETTE_BG[2] = rgb(0, 0, 2);
  PALETTE_BG[16 + 1] = rgb(6, 10, 16); /* wallpaper text */
  PALETTE_BG[16 + 2] = rgb(1, 2, 5);
  PALETTE_BG[16 + 3] = rgb(8, 6, 14);
  PALETTE_BG[16 + 4] = rgb(4, 3, 9);
  PALETTE_BG[32 + 1] = rgb(26, 16, 6); /* near words */
  PALETTE_BG[32 + 2] = rgb(1, 2, 6);
  PALETTE_BG[AFFINE_COLOUR + 0] = rgb(28, 12, 4);
  PALETTE_BG[AFFINE_COLOUR + 1] = rgb(20, 6, 2);
  PALETTE_BG[AFFINE_COLOUR + 2] = rgb(10, 18, 8);
  PALETTE_BG[AFFINE_COLOUR + 3] = rgb(5, 9, 4);
  PALETTE_OBJ[1] = rgb(31, 20, 4);
  PALETTE_OBJ[2] = rgb(18, 8, 0);
  PALETTE_OBJ[3] = rgb(0, 0, 0);
  PALETTE_OBJ[4] = rgb(4, 24, 10);
  PALETTE_OBJ[5] = rgb(20, 31, 20);
  PALETTE_OBJ[16 + 1] = rgb(10, 20, 31); /* companions */
  PALETTE_OBJ[16 + 2] = rgb(2, 8, 20);
  PALETTE_OBJ[16 + 3] = rgb(31, 31, 31);
  PALETTE_OBJ[16 + 4] = rgb(28, 8, 24);
  PALETTE_OBJ[16 + 5] = rgb(31, 24, 31);
  PALETTE_OBJ[32 + 1] = rgb(31, 31, 31); /* status text */
  PALETTE_OBJ[32 + 2] = rgb(0, 0, 2);
  PALETTE_OBJ[48 + 1] = rgb(31, 27, 8); /* status values */
  PALETTE_OBJ[48 + 2] = rgb(0, 0, 2);
}

/* --- Text helpers ----------------------------------------------------- */

static void format_decimal(char* out, uint32_t value, uint32_t digits) {
  uint32_t i;
  for (i = digits; i > 0; --i) {
    out[i - 1] = (char)('0' + value % 10u);
    value /= 10u;
  }
  out[digits] = 0;
}

static void format_clock(char* out, uint8_t h, uint8_t m, uint8_t s) {
  const uint8_t v[3] = {h, m, s};
  uint32_t i;
  for (i = 0; i < 3; ++i) {
    out[i * 3 + 0] = (char)('0' + (v[i] >> 4));
    out[i * 3 + 1] = (char)('0' + (v[i] & 0x0Fu));
    out[i * 3 + 2] = i < 2 ? ':' : 0;
  }
}

static void show_clock(void) {
  char text[9];
  uint8_t h, m, s;
  if (!rtc_read_time(&h, &m, &s)) {
    draw_text(8, 5, "--:--:--", 1);
    return;
  }
  format_clock(text, h, m, s);
  draw_text(8, 5, text, 1);
}

/* --- Affine layer ------------------------------------------------------- */

static int32_t sin_q12(uint32_t a) { return sine_q12[a & 255u]; }
static int32_t cos_q12(uint32_t a) { return sine_q12[(a + 64u) & 255u]; }

/* Rotation by `angle` (256 per turn) and a zoom of `zoom`/256 texture
 * pixels per screen pixel, keeping texture point (cx, cy) at the centre of
 * the screen. */
static void set_affine(uint32_t angle, int32_t zoom, int32_t cx, int32_t cy) {
  const int32_t pa = (cos_q12(angle) * zoom) >> 12;
  const int32_t pb = -(sin_q12(angle) * zoom) >> 12;
  const int32_t pc = (sin_q12(angle) * zoom) >> 12;
  const int32_t pd = (cos_q12(angle) * zoom) >> 12;
  REG_BG2PA = (uint16_t)pa;
  REG_BG2PB = (uint16_t)pb;
  REG_BG2PC = (uint16_t)pc;
  REG_BG2PD = (uint16_t)pd;
  REG_BG2X = (uint32_t)(cx * 256 - (pa * (SCREEN_W / 2) + pb * (SCREEN_H / 2)));
  REG_BG2Y = (uint32_t)(cy * 256 - (pc * (SCREEN_W / 2) + pd * (SCREEN_H / 2)));
}

/* --- Game ---------------------------------------------------------------- */

int main(void) {
  char text[12];
  uint32_t frame = 0;
  uint32_t keys_prev = 0;
  uint32_t anim = ANIM_SPIN;
  int32_t px = SCREEN_W / 2 - 8, py = SCREEN_H / 2 - 8;

  REG_IME = 0;
  REG_DISPCNT = 0x0080u; /* blank while setting up */

  load_palettes();
  load_font();
  load_near_layer();
  load_wallpaper();
  load_affine_layer();
  load_sprites();
  hide_all_sprites();

  hud_clear();
  draw_text(1, 1, "THORNWICK DEMO", 0);
  draw_text(1, 4, "BOOTS:", 0);
  format_decimal(text, save_count_boot(), 5);
  draw_text(8, 4, text, 1);
  draw_text(1, 5, "CLOCK:", 0);
  draw_text(1, 17, "D-PAD MOVE  A SPIN  B PULSE", 0);
  draw_text(1, 18, "FRAME:", 0);
  hud_flush();

  rtc_init();
  show_clock();
  sound_init();

  REG_BGCNT(0) = BG_PRIO(0) | BG_CHAR(0) | BG_SCREEN(28);
  REG_BGCNT(1) = BG_PRIO(2) | BG_CHAR(0) | BG_SCREEN(29);
  REG_BGCNT(2) = BG_PRIO(1) | BG_CHAR(2) | BG_8BPP | BG_SCREEN(30) | BG_SIZE(0) | BG_WRAP;
  set_affine(0, 256, 64, 64);

  IRQ_HANDLER = (uint32_t)(uintptr_t)irq_handler;
  REG_DISPSTAT = DISPSTAT_VBLANK_IRQ;
  REG_IF = 0xFFFFu;
  REG_IE = IRQ_VBLANK;
  REG_IME = 1;

  REG_DISPCNT = DISP_MODE(1) | DISP_OBJ_1D | DISP_BG(0) | DISP_BG(1) | DISP_BG(2) | DISP_OBJ;
  sfx_play(); /* greeting */

  for (;;) {
    uint32_t keys, pressed, c;
    wait_vblank();
    ++frame;

    keys = ~(uint32_t)REG_KEYINPUT & KEY_MASK;
    pressed = keys & ~keys_prev;
    keys_prev = keys;

    if (keys & KEY_LEFT) px -= 2;
    if (keys & KEY_RIGHT) px += 2;
    if (keys & KEY_UP) py -= 2;
    if (keys & KEY_DOWN) py += 2;
    if (px < 0) px = 0;
    if (px > SCREEN_W - 16) px = SCREEN_W - 16;
    if (py < 0) py = 0;
    if (py > SCREEN_H - 16) py = SCREEN_H - 16;
    if (pressed & KEY_A) {
      anim = ANIM_SPIN;
      sfx_play();
    }
    if (pressed & KEY_B) anim = ANIM_PULSE;

    place_sprite(0, px, py, anim, (frame / 6u) % ANIM_FRAMES, 0);
    for (c = 0; c < COMPANIONS; ++c) {
      const uint32_t a = frame * 2u + c * (256u / COMPANIONS);
      const int32_t cx = px + ((cos_q12(a) * 28) >> 12);
      const int32_t cy = py + ((sin_q12(a) * 20) >> 12);
      place_sprite(1 + c, cx, cy, anim ^ 1u, (frame / 8u + c) % ANIM_FRAMES, 1);
    }

    /* Near words at two pixels a frame, the wallpaper at one, the disc at
     * half that. */
    REG_BGHOFS(0) = (uint16_t)(frame * 2u);
    REG_BGHOFS(1) = (uint16_t)frame;
    REG_BGVOFS(1) = (uint16_t)(frame / 2u);
    set_affine(frame / 2u, 256 + ((sin_q12(frame) * 64) >> 12), 64 + (int32_t)((frame / 2u) & 127u), 64);

    sfx_tick();
    format_decimal(text, frame, 6);
    draw_text(8, 18, text, 1);
    if (frame % 30u == 0) show_clock();
    hud_flush();
  }
}
