/* Scenes drawn by guest code for the host to compare with reviewed pictures.
 * Each scene is drawn under forced blank, then shown; after two whole frames
 * of it REPORT[0] holds the scene number, and the cartridge goes on when the
 * host writes the same number to REPORT[1]. */
#include "e2e_cart.h"

#define PAL_BG ((volatile uint16_t*)0x05000000)
#define PAL_OBJ ((volatile uint16_t*)0x05000200)
#define VRAM16 ((volatile uint16_t*)0x06000000)
#define OAM16 ((volatile uint16_t*)0x07000000)
#define BGCNT(n) REG16(0x04000008 + 2 * (n))
#define BGHOFS(n) REG16(0x04000010 + 4 * (n))
#define BGVOFS(n) REG16(0x04000012 + 4 * (n))
#define BG2PA REG16(0x04000020)
#define BG2PB REG16(0x04000022)
#define BG2PC REG16(0x04000024)
#define BG2PD REG16(0x04000026)
#define BG2X REG32(0x04000028)
#define BG2Y REG32(0x0400002C)
#define WIN0H REG16(0x04000040)
#define WIN1H REG16(0x04000042)
#define WIN0V REG16(0x04000044)
#define WIN1V REG16(0x04000046)
#define WININ REG16(0x04000048)
#define WINOUT REG16(0x0400004A)
#define BLDCNT REG16(0x04000050)
#define BLDALPHA REG16(0x04000052)
#define BLDY REG16(0x04000054)

#define RGB(r, g, b) ((uint16_t)((r) | ((g) << 5) | ((b) << 10)))

static void wait_frames(uint32_t n) {
  while (n--) {
    while (REG_VCOUNT == 160) {
    }
    while (REG_VCOUNT != 160) {
    }
  }
}

static void show(uint32_t scene) {
  wait_frames(2);
  REPORT[0] = scene;
  while (REPORT[1] != scene) {
  }
}

/* Everything back to power-on values, display in forced blank. */
static void clear_all(void) {
  uint32_t i;
  REG_DISPCNT = 0x0080;
  for (i = 0; i < 0x18000 / 2; ++i) VRAM16[i] = 0;
  for (i = 0; i < 512; ++i) PAL_BG[i] = 0;
  for (i = 0; i < 128; ++i) {
    OAM16[i * 4 + 0] = 0x0200; /* hidden */
    OAM16[i * 4 + 1] = 0;
    OAM16[i * 4 + 2] = 0;
    OAM16[i * 4 + 3] = 0;
  }
  for (i = 0; i < 4; ++i) {
    BGCNT(i) = 0;
    BGHOFS(i) = 0;
    BGVOFS(i) = 0;
  }
  BG2PA = 0x100;
  BG2PB = 0;
  BG2PC = 0;
  BG2PD = 0x100;
  BG2X = 0;
  BG2Y = 0;
  WIN0H = WIN1H = WIN0V = WIN1V = 0;
  WININ = WINOUT = 0;
  BLDCNT = BLDALPHA = BLDY = 0;
}

/* One 4-bit texel of a 16-colour tile set at byte offset base of VRAM. */
static void put4(uint32_t base, uint32_t tile, uint32_t px, uint32_t py, uint32_t idx) {
  uint32_t byte = base + tile * 32 + py * 4 + px / 2;
  volatile uint16_t* h = &VRAM16[byte / 2];
  uint32_t shift = (byte & 1) * 8 + (px & 1) * 4;
  *h = (uint16_t)((*h & ~(0xFu << shift)) | (idx << shift));
}

/* One 8-bit texel of a 256-colour tile (tile counted in 64-byte units). */
static void put8(uint32_t base, uint32_t tile, uint32_t px, uint32_t py, uint32_t idx) {
  uint32_t byte = base + tile * 64 + py * 8 + px;
  volatile uint16_t* h = &VRAM16[byte / 2];
  uint32_t shift = (byte & 1) * 8;
  *h = (uint16_t)((*h & ~(0xFFu << shift)) | (idx << shift));
}

/* An asymmetric 8x8 background tile: colour c on and below the diagonal,
 * a corner mark of colour m in the top-left, holes elsewhere. */
static void bg_tile4(uint32_t base, uint32_t tile, uint32_t c, uint32_t m) {
  uint32_t x, y;
  for (y = 0; y < 8; ++y)
    for (x = 0; x < 8; ++x) {
      uint32_t idx = 0;
      if (x <= y) idx = c;
      if (x < 3 && y < 2) idx = m;
      put4(base, tile, x, y, idx);
    }
}

/* Texel of the test object pattern at (col, row) of a w x h object: white
 * border, red top-left quarter, yellow diagonal, green checks, holes. */
static uint32_t obj_texel(uint32_t w, uint32_t h, uint32_t col, uint32_t row) {
  if (col == 0 || row == 0 || col == w - 1 || row == h - 1) return 1;
  if (col < w / 4 && row < h / 4) return 2;
  if (col * h / w == row) return 3;
  if (((col / 4) + (row / 4)) & 1) return 4;
  return 0;
}

/* Object tile of texel (col, row): 1D mapping runs the object's tiles row
 * after row; 2D mapping keeps a 32-tile-wide character sheet. */
static uint32_t obj_tile(uint32_t base, uint32_t w, uint32_t col, uint32_t row, int map1d, int bpp8) {
  uint32_t step = bpp8 ? 2 : 1;
  if (map1d) return base + ((row >> 3) * (w / 8) + (col >> 3)) * step;
  return base + (row >> 3) * 32 + (col >> 3) * step;
}

static void draw_obj(uint32_t base, uint32_t w, uint32_t h, int map1d, int bpp8, uint32_t shade) {
  uint32_t col, row;
  for (row = 0; row < h; ++row)
    for (col = 0; col < w; ++col) {
      uint32_t t = obj_tile(base, w, col, row, map1d, bpp8);
      uint32_t idx = obj_texel(w, h, col, row);
      if (bpp8) {
        if (idx == 4) idx = 16 + ((col + row + shade) & 0xEF);
        /* tile numbers count 32-byte units even for 256-colour objects */
        uint32_t byte = 0x10000 + t * 32 + (row & 7) * 8 + (col & 7);
        volatile uint16_t* p = &VRAM16[byte / 2];
        uint32_t shift = (byte & 1) * 8;
        *p = (uint16_t)((*p & ~(0xFFu << shift)) | (idx << shift));
      } else {
        put4(0x10000, t, col & 7, row & 7, idx);
      }
    }
}

static const uint8_t kShapeOf[12] = {0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2};
static const uint8_t kW[12] = {8, 16, 32, 64, 16, 32, 32, 64, 8, 8, 16, 32};
static const uint8_t kH[12] = {8, 16, 32, 64, 8, 8, 16, 32, 16, 32, 32, 64};

static void set_obj(uint32_t i, uint32_t a0, uint32_t a1, uint32_t a2) {
  OAM16[i * 4 + 0] = (uint16_t)a0;
  OAM16[i * 4 + 1] = (uint16_t)a1;
  OAM16[i * 4 + 2] = (uint16_t)a2;
}

static void obj_palette(void) {
  uint32_t i;
  PAL_OBJ[1] = RGB(31, 31, 31);
  PAL_OBJ[2] = RGB(31, 0, 0);
  PAL_OBJ[3] = RGB(31, 31, 0);
  PAL_OBJ[4] = RGB(0, 24, 0);
  PAL_OBJ[16 + 1] = RGB(31, 31, 31);
  PAL_OBJ[16 + 2] = RGB(0, 0, 31);
  PAL_OBJ[16 + 3] = RGB(31, 0, 31);
  PAL_OBJ[16 + 4] = RGB(0, 24, 24);
  for (i = 16 + 16; i < 256; ++i) PAL_OBJ[i] = RGB((i * 3) & 31, 31 - ((i * 5) & 31), (i >> 3) & 31);
}

/* 1: two text backgrounds, BG0 512x256 scrolled across its screen-block seam
 * over BG1 in 256 colours. */
static void scene_text(void) {
  uint32_t i, x, y;
  clear_all();
  PAL_BG[0] = RGB(4, 4, 10);
  for (i = 0; i < 4; ++i) {
    PAL_BG[i * 16 + 1] = RGB(31 - i * 6, 8 + i * 5, i * 8);
    PAL_BG[i * 16 + 2] = RGB(31, 31, 31);
  }
  for (i = 0; i < 4; ++i) bg_tile4(0, 1 + i, 1, 2);
  /* BG0 map: blocks 28 and 29 (left and right halves of 512x256) */
  for (y = 0; y < 32; ++y)
    for (x = 0; x < 64; ++x) {
      uint32_t block = x / 32;
      uint32_t flips = ((x + y) & 3) << 10; /* none, h, v, both */
      uint32_t bank = block * 2 + ((y / 4) & 1);
      VRAM16[(0xE000 + block * 0x800) / 2 + y * 32 + (x & 31)] = (uint16_t)(1 | flips | (bank << 12));
    }
  /* BG1: 256-colour stripes, character block 1, map block 30 */
  for (i = 0; i < 8; ++i) PAL_BG[128 + i] = RGB(0, 4 + i * 3, 12 + i * 2);
  for (y = 0; y < 8; ++y)
    for (x = 0; x < 8; ++x) put8(0x4000, 1, x, y, 128 + ((x + y) & 7));
  for (i = 0; i < 32 * 32; ++i) VRAM16[0xF000 / 2 + i] = (i & 1) ? 1 : 0;
  BGCNT(0) = 0x4000 | (28 << 8) | 0;          /* 512x256, priority 0 */
  BGCNT(1) = (30 << 8) | 0x80 | (1 << 2) | 1; /* 256 colours, priority 1 */
  BGHOFS(0) = 200;                            /* seam at screen x 56 */
  BGVOFS(0) = 5;
  BGHOFS(1) = 3;
  BGVOFS(1) = 250;
  REG_DISPCNT = 0x0300;
  show(1);
}

/* 2: mode 1, affine BG2 (256x256, wrapping) rotated by 30 degrees and
 * magnified 4:3, above text BG0 showing through its holes. */
static void scene_affine(void) {
  uint32_t i, x, y;
  clear_all();
  PAL_BG[0] = RGB(0, 0, 0);
  for (i = 1; i < 5; ++i) PAL_BG[i] = RGB(i * 7, 31 - i * 6, (i * 11) & 31);
  PAL_BG[5] = RGB(31, 31, 31);
  /* four 256-colour tiles, character block 0: tile t is colour t with a
   * white top row and left column, tile 4 has a hole in its middle */
  for (i = 1; i < 5; ++i)
    for (y = 0; y < 8; ++y)
      for (x = 0; x < 8; ++x) {
        uint32_t idx = (x == 0 || y == 0) ? 5 : i;
        if (i == 4 && x > 2 && x < 6 && y > 2 && y < 6) idx = 0;
        put8(0, i, x, y, idx);
      }
  /* 32x32 one-byte map at screen block 16 (0x8000) */
  for (y = 0; y < 32; ++y)
    for (x = 0; x < 32; x += 2) {
      uint32_t a = 1 + ((x / 2 + y) & 3), b = 1 + (((x + 1) / 2 + y + 1) & 3);
      if (x == 0 && y == 0) a = 4;
      VRAM16[0x8000 / 2 + (y * 32 + x) / 2] = (uint16_t)(a | (b << 8));
    }
  /* BG0 text behind: plain colour 6 */
  PAL_BG[6] = RGB(20, 0, 0);
  for (y = 0; y < 8; ++y)
    for (x = 0; x < 8; ++x) put4(0xC000, 1, x, y, 6);
  for (i = 0; i < 32 * 32; ++i) VRAM16[0xF800 / 2 + i] = 1;
  BGCNT(0) = (31 << 8) | (3 << 2) | 1;
  BGCNT(2) = 0x4000 | 0x2000 | (16 << 8) | 0; /* 256x256, wrap */
  /* 0.75 texels per pixel, 30 degrees: cos = 0.866, sin = 0.5 */
  BG2PA = 166;
  BG2PB = (uint16_t)-96;
  BG2PC = 96;
  BG2PD = 166;
  BG2X = 40u << 8;
  BG2Y = (uint32_t)(-20 * 256);
  REG_DISPCNT = 0x0501;
  show(2);
}

/* 3: mode 3, a 15-bit bitmap: colour bands, an opaque black frame. */
static void scene_mode3(void) {
  uint32_t x, y;
  clear_all();
  PAL_BG[0] = RGB(31, 0, 31);
  for (y = 0; y < 160; ++y)
    for (x = 0; x < 240; ++x) {
      uint16_t c = RGB((x / 8) & 31, (y / 5) & 31, ((x + y) / 12) & 31);
      if ((x >= 40 && x < 200 && (y == 40 || y == 119)) || (y >= 40 && y < 120 && (x == 40 || x == 199))) c = 0;
      VRAM16[y * 240 + x] = c;
    }
  REG_DISPCNT = 0x0403;
  show(3);
}

/* 4 and 5: mode 4, page 0 then page 1 of the same video memory. Page 0 has
 * vertical bands, page 1 a diamond; index 0 shows the backdrop. */
static void scene_mode4(void) {
  uint32_t i, x, y;
  clear_all();
  PAL_BG[0] = RGB(0, 10, 0);
  for (i = 1; i < 256; ++i) PAL_BG[i] = RGB(i & 31, (i >> 3) & 31, 31 - (i & 31));
  for (y = 0; y < 160; ++y)
    for (x = 0; x < 240; x += 2) {
      uint32_t a = ((x / 16) & 1) ? 0 : 1 + (x & 0xFE);
      uint32_t dx = x > 120 ? x - 120 : 120 - x, dy = y > 80 ? y - 80 : 80 - y;
      uint32_t b = dx + dy < 70 ? 1 + ((dx + dy) & 0x7F) : 0;
      uint32_t dx2 = x + 1 > 120 ? x + 1 - 120 : 120 - (x + 1);
      uint32_t b2 = dx2 + dy < 70 ? 1 + ((dx2 + dy) & 0x7F) : 0;
      VRAM16[(y * 240 + x) / 2] = (uint16_t)(a | (a << 8));
      VRAM16[(0xA000 + y * 240 + x) / 2] = (uint16_t)(b | (b2 << 8));
    }
  REG_DISPCNT = 0x0404;
  show(4);
  REG_DISPCNT = 0x0414;
  show(5);
}

/* 6 and 7: mode 5 (160x128), page 0 then page 1, with two objects: one on
 * tile 512 (shown) and one on tile 0, under the bitmap's second page (not shown
 * in bitmap modes). */
static void scene_mode5(void) {
  uint32_t x, y;
  clear_all();
  PAL_BG[0] = RGB(8, 8, 8);
  obj_palette();
  for (y = 0; y < 128; ++y)
    for (x = 0; x < 160; ++x) {
      VRAM16[y * 160 + x] = RGB(x / 5, 31 - y / 4, 0);
      VRAM16[0xA000 / 2 + y * 160 + x] = (((x / 20) + (y / 16)) & 1) ? RGB(0, 0, 31) : RGB(31, 31, 31);
    }
  draw_obj(512, 16, 16, 1, 0, 0);
  set_obj(0, 0x0000 | 100, 0x4000 | 170, 512); /* 16x16 at (170, 100) */
  set_obj(1, 0x0000 | 10, 0x4000 | 200, 0);    /* tile 0: hidden */
  REG_DISPCNT = 0x1445;
  show(6);
  REG_DISPCNT = 0x1455;
  show(7);
}

/* 8: every shape and size, 16 colours, 1D mapping, and the 32x32 object
 * mirrored three ways in a second palette bank. */
static void scene_sprites_1d(void) {
  static const uint8_t xs[12] = {2, 14, 34, 70, 138, 158, 194, 138, 2, 14, 26, 46};
  static const uint8_t ys[12] = {2, 2, 2, 2, 2, 2, 2, 16, 70, 70, 70, 70};
  uint32_t i, tile = 0;
  clear_all();
  PAL_BG[0] = RGB(6, 6, 14);
  obj_palette();
  for (i = 0; i < 12; ++i) {
    draw_obj(tile, kW[i], kH[i], 1, 0, 0);
    set_obj(i, ys[i] | ((uint32_t)kShapeOf[i] << 14), xs[i] | ((uint32_t)(i & 3) << 14), tile);
    tile += kW[i] * kH[i] / 64;
  }
  /* copies of the 32x32 (entry 2, tile 5) mirrored, palette bank 1 */
  set_obj(12, 100, 90 | 0x1000 | (2u << 14), 5 | (1u << 12));
  set_obj(13, 100, 130 | 0x2000 | (2u << 14), 5 | (1u << 12));
  set_obj(14, 100, 170 | 0x3000 | (2u << 14), 5 | (1u << 12));
  REG_DISPCNT = 0x1040;
  show(8);
}

/* 9: 2D mapping: a 16-colour and a 256-colour object, an affine object
 * turned by 45 degrees, and a double-size affine object at 1:1 next to one
 * scaled up twice. */
static void scene_sprites_2d(void) {
  clear_all();
  PAL_BG[0] = RGB(14, 10, 6);
  obj_palette();
  draw_obj(0, 32, 16, 0, 0, 0);                                          /* character sheet columns 0-3 */
  draw_obj(4, 32, 32, 0, 1, 0);                                          /* 256 colours, columns 4-11 */
  draw_obj(12, 32, 32, 0, 0, 0);                                         /* columns 12-15 */
  set_obj(0, 10 | (1u << 14), 10 | (2u << 14), 0);                       /* 32x16 */
  set_obj(1, 10 | 0x2000, 60 | (2u << 14), 4);                           /* 256 colours */
  set_obj(2, 10 | 0x0100, 110 | (0u << 9) | (2u << 14), 12);             /* affine group 0 */
  set_obj(3, 60 | 0x0300, 10 | (1u << 9) | (2u << 14), 12);              /* double size, group 1 */
  set_obj(4, 60 | 0x0300, 90 | (2u << 9) | (2u << 14), 12 | (1u << 12)); /* double size, group 2 */
  set_obj(5, 10 | 0x2000, 170 | 0x1000 | (2u << 14), 4);                 /* 256 colours, mirrored */
  /* y = 230 and x = 500 are -26 and -12: the bottom right corner shows */
  set_obj(6, 230, 500 | (2u << 14), 12);
  /* group 0: 45 degrees (181 = 256 cos 45) */
  OAM16[3] = 181;
  OAM16[7] = (uint16_t)-181;
  OAM16[11] = 181;
  OAM16[15] = 181;
  /* group 1: identity */
  OAM16[19] = 256;
  OAM16[23] = 0;
  OAM16[27] = 0;
  OAM16[31] = 256;
  /* group 2: magnified twice, mirrored across the vertical axis */
  OAM16[35] = (uint16_t)-128;
  OAM16[39] = 0;
  OAM16[43] = 0;
  OAM16[47] = 128;
  REG_DISPCNT = 0x1000;
  show(9);
}

/* Three full-screen text backgrounds of different colours and stripe
 * directions, BG0 in front. */
static void three_backgrounds(void) {
  uint32_t i, x, y;
  PAL_BG[1] = RGB(31, 6, 6);
  PAL_BG[2] = RGB(6, 28, 6);
  PAL_BG[3] = RGB(8, 8, 31);
  for (y = 0; y < 8; ++y)
    for (x = 0; x < 8; ++x) {
      put4(0, 1, x, y, (y < 4) ? 1 : 0); /* horizontal stripes */
      put4(0, 2, x, y, (x < 4) ? 2 : 0); /* vertical stripes */
      put4(0, 3, x, y, 3);               /* solid */
    }
  for (i = 0; i < 32 * 32; ++i) {
    VRAM16[0xE000 / 2 + i] = 1;
    VRAM16[0xE800 / 2 + i] = 2;
    VRAM16[0xF000 / 2 + i] = 3;
  }
  BGCNT(0) = (28 << 8) | 0;
  BGCNT(1) = (29 << 8) | 1;
  BGCNT(2) = (30 << 8) | 2;
}

/* 10: windows. WIN0 shows BG0 only, WIN1 BG1 and objects (WIN0 wins where
 * they overlap), the object window BG0 and BG1, outside BG2 only. */
static void scene_windows(void) {
  clear_all();
  PAL_BG[0] = RGB(0, 0, 0);
  three_backgrounds();
  obj_palette();
  draw_obj(0, 64, 64, 1, 0, 0);
  draw_obj(64, 32, 32, 1, 0, 0);
  set_obj(0, 88 | 0x0800, 168 | (3u << 14), 0); /* OBJ-window shape */
  set_obj(1, 70, 100 | (2u << 14), 64);         /* normal object across WIN1's edge */
  set_obj(2, 10, 200 | (2u << 14), 64);         /* outside: objects off */
  WIN0H = (20 << 8) | 100;
  WIN0V = (20 << 8) | 80;
  WIN1H = (60 << 8) | 180;
  WIN1V = (50 << 8) | 130;
  WININ = 0x1201;
  WINOUT = 0x0304;
  REG_DISPCNT = 0xF000 | 0x0700 | 0x0040;
  show(10);
}

/* 11: alpha blending of BG0 over BG1 (10/16 + 6/16), a semi-transparent
 * object over BG1 and a normal one beside it; BG2 is not a second target. */
static void scene_alpha(void) {
  clear_all();
  PAL_BG[0] = RGB(0, 0, 0);
  three_backgrounds();
  BGCNT(2) = (30 << 8) | 0; /* solid BG2 only across the bottom rows */
  {
    uint32_t i;
    for (i = 0; i < 32 * 32; ++i) VRAM16[0xF000 / 2 + i] = (i / 32 >= 16) ? 3 : 0;
  }
  obj_palette();
  draw_obj(0, 32, 32, 1, 0, 0);
  set_obj(0, 40 | 0x0400, 40 | (2u << 14), 0 | (1u << 10)); /* semi-transparent, priority 1 */
  set_obj(1, 40, 120 | (2u << 14), 0 | (1u << 10));         /* normal */
  BLDCNT = 0x0001 | 0x0040 | 0x0200;
  BLDALPHA = 10 | (6 << 8);
  REG_DISPCNT = 0x1740;
  show(11);
}

/* 12: brighten BG0 and the backdrop by 8/16, except inside WIN0 where
 * effects are off. */
static void scene_brighten(void) {
  clear_all();
  PAL_BG[0] = RGB(4, 4, 12);
  three_backgrounds();
  BLDCNT = 0x0001 | 0x0020 | 0x0080;
  BLDY = 8;
  WIN0H = (60 << 8) | 180;
  WIN0V = (40 << 8) | 120;
  WININ = 0x001F;
  WINOUT = 0x003F;
  REG_DISPCNT = 0x2100;
  show(12);
}

/* 13: darken BG1 by 10/16 with BG0 in front untouched. */
static void scene_darken(void) {
  clear_all();
  PAL_BG[0] = RGB(31, 31, 31);
  three_backgrounds();
  BLDCNT = 0x0002 | 0x00C0;
  BLDY = 10;
  REG_DISPCNT = 0x0300;
  show(13);
}

int main(void) {
  scene_text();
  scene_affine();
  scene_mode3();
  scene_mode4();
  scene_mode5();
  scene_sprites_1d();
  scene_sprites_2d();
  scene_windows();
  scene_alpha();
  scene_brighten();
  scene_darken();
  RESULT = PASS_WORD;
  return 0;
}
