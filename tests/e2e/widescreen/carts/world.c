/* A scrolling world drawn the way many tile-based games draw theirs. One
 * routine, paint_cell, draws a 2x2-tile block of the world into the three
 * tilemap buffers whose addresses are in g_tilemaps (backgrounds 1, 2 and 3,
 * screen blocks 28-30); the main loop moves the camera one pixel a frame to
 * the right and draws each block that scrolls into the 32x32-tile ring of
 * the maps. Only the native screen's
 * blocks are ever drawn, so the ring cannot hold what a wider view needs.
 *
 * World tile (wx, wy) sits in ring column (wx - 12) & 31 and row
 * (wy - 14) & 31, so that a scroll register's tile column plus 12 (row plus
 * 14) is the world tile at the screen's top-left corner; the player's block
 * coordinates put his tile 14 tiles right of and 9 below that corner.
 *
 * g_camera_bias_x moves the whole run sideways by that many pixels: a run
 * with a bias of -m shows in its first m columns what a view m pixels wider
 * on the left shows in its margin. */
#include "e2e_cart.h"

#define PAL_BG ((volatile uint16_t*)0x05000000)
#define VRAM32 ((volatile uint32_t*)0x06000000)
#define REG_BGCNT(n) REG16(0x04000008 + 2 * (n))
#define REG_BGHOFS(n) REG16(0x04000010 + 4 * (n))
#define REG_BGVOFS(n) REG16(0x04000012 + 4 * (n))

struct World {
  uint32_t seed;
};

struct MainState {
  uint32_t flags;
  void (*callback)(void);
};

static const struct World kWorld = {0x9E3779B9u};

__attribute__((section(".rodata.bias"))) const volatile int32_t g_camera_bias_x = 0;

volatile uint16_t* g_tilemaps[3];
const struct World* g_map_header;
volatile int16_t g_cur_coords[2];
volatile struct MainState g_pulse;
volatile uint32_t g_frame;

static int32_t s_cam_x, s_cam_y;
/* Block drawn into each block slot of the ring (16 x 16), stamped
 * y << 16 | x; all ones for none. */
static uint32_t s_drawn[256];

static uint32_t mix(uint32_t seed, uint32_t x, uint32_t y) {
  uint32_t h = seed ^ (x * 0x85EBCA6Bu) ^ (y * 0xC2B2AE35u);
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  return h;
}

/* Map entries of world tile (wx, wy): ground on background 1, trees in
 * whole blocks on background 2, small stones on background 3. */
static uint16_t ground(const struct World* w, uint32_t wx, uint32_t wy) {
  return (uint16_t)(1 + (mix(w->seed, wx, wy) & 7));
}
static uint16_t tree(const struct World* w, uint32_t wx, uint32_t wy) {
  return (mix(w->seed + 1, wx >> 1, wy >> 1) % 7u) == 0 ? (uint16_t)(9 + (wx & 1) + 2 * (wy & 1)) : 0;
}
static uint16_t stone(const struct World* w, uint32_t wx, uint32_t wy) {
  return (mix(w->seed + 2, wx, wy) % 13u) == 0 ? 13 : 0;
}

__attribute__((noinline, noclone)) void paint_cell(const struct World* w, uint32_t off, int32_t bx, int32_t by) {
  static const uint16_t kSlot[4] = {0, 1, 32, 33};
  for (uint32_t t = 0; t < 4; ++t) {
    const uint32_t wx = (uint32_t)(2 * bx) + (t & 1), wy = (uint32_t)(2 * by) + (t >> 1);
    const uint32_t slot = (off + kSlot[t]) & 1023u;
    g_tilemaps[0][slot] = ground(w, wx, wy);
    g_tilemaps[1][slot] = tree(w, wx, wy);
    g_tilemaps[2][slot] = stone(w, wx, wy);
  }
}

static uint32_t floor_div(int32_t v, int32_t d) { return (uint32_t)(v >= 0 ? v / d : -((-v + d - 1) / d)); }

/* Draws every block of the native view that the ring does not hold yet. */
static void draw_view(void) {
  const int32_t bx0 = (int32_t)floor_div(s_cam_x, 16), bx1 = (int32_t)floor_div(s_cam_x + 239, 16);
  const int32_t by0 = (int32_t)floor_div(s_cam_y, 16), by1 = (int32_t)floor_div(s_cam_y + 159, 16);
  for (int32_t by = by0; by <= by1; ++by) {
    for (int32_t bx = bx0; bx <= bx1; ++bx) {
      const uint32_t col = (uint32_t)(2 * bx - 12) & 31u, row = (uint32_t)(2 * by - 14) & 31u;
      const uint32_t stamp = ((uint32_t)by << 16) | ((uint32_t)bx & 0xFFFFu);
      uint32_t* drawn = &s_drawn[(row >> 1) * 16 + (col >> 1)];
      if (*drawn == stamp) continue;
      paint_cell(g_map_header, row * 32 + col, bx, by);
      *drawn = stamp;
    }
  }
}

static void place_camera(void) {
  s_cam_x = 8 * 64 + (int32_t)g_frame + g_camera_bias_x;
  s_cam_y = 8 * 40 + 3;
  for (int n = 1; n <= 3; ++n) {
    REG_BGHOFS(n) = (uint16_t)((s_cam_x - 8 * 12) & 0x1FF);
    REG_BGVOFS(n) = (uint16_t)((s_cam_y - 8 * 14) & 0x1FF);
  }
  g_cur_coords[0] = (int16_t)((s_cam_x / 8 + 14) / 2);
  g_cur_coords[1] = (int16_t)((s_cam_y / 8 + 9) / 2);
}

/* The roaming state's frame callback. */
__attribute__((noinline)) void roam_tick(void) {
  place_camera();
  draw_view();
  ++g_frame;
}

static void wait_vblank(void) {
  while (REG_VCOUNT == 160) {
  }
  while (REG_VCOUNT != 160) {
  }
}

static void load_tiles(void) {
  static const uint16_t kColours[14] = {0x0000, 0x1CE7, 0x2A0A, 0x1E4C, 0x2E8B, 0x224F, 0x3A6D,
                                        0x1A0E, 0x32CA, 0x0140, 0x0200, 0x0080, 0x4210, 0x5EF7};
  uint32_t i, y, x;
  for (i = 0; i < 14; ++i) PAL_BG[i] = kColours[i];
  PAL_BG[14] = 0x0C63; /* ground border */
  PAL_BG[15] = 0x7FFF;
  /* Tiles 1-8: ground in eight colours with a dark top and left edge and a
   * mark whose place depends on the tile, so that any shift shows. */
  for (i = 1; i <= 8; ++i) {
    for (y = 0; y < 8; ++y) {
      uint32_t row = 0;
      for (x = 0; x < 8; ++x) {
        uint32_t c = (x == 0 || y == 0) ? 14 : i;
        if (x == i - 1 && y == 8 - i) c = 15;
        row |= c << (4 * x);
      }
      VRAM32[i * 8 + y] = row;
    }
  }
  /* Tiles 9-12: the four quarters of a round tree, transparent outside. */
  for (i = 0; i < 4; ++i) {
    for (y = 0; y < 8; ++y) {
      uint32_t row = 0;
      for (x = 0; x < 8; ++x) {
        const int32_t px = (int32_t)(x + 8 * (i & 1)) - 8, py = (int32_t)(y + 8 * (i >> 1)) - 8;
        const int32_t d = px * px + py * py;
        const uint32_t c = d < 36 ? 10 : d < 56 ? 9 : 0;
        row |= c << (4 * x);
      }
      VRAM32[(9 + i) * 8 + y] = row;
    }
  }
  /* Tile 13: a small stone. */
  for (y = 0; y < 8; ++y) {
    uint32_t row = 0;
    for (x = 0; x < 8; ++x) row |= ((x >= 2 && x <= 5 && y >= 3 && y <= 5) ? (y == 3 ? 13u : 12u) : 0u) << (4 * x);
    VRAM32[13 * 8 + y] = row;
  }
}

int main(void) {
  uint32_t i;
  REG_DISPCNT = 0x0080;
  load_tiles();
  g_tilemaps[0] = (volatile uint16_t*)0x0600E000;
  g_tilemaps[1] = (volatile uint16_t*)0x0600E800;
  g_tilemaps[2] = (volatile uint16_t*)0x0600F000;
  for (i = 0; i < 3 * 1024; ++i) g_tilemaps[0][i] = 0;
  for (i = 0; i < 256; ++i) s_drawn[i] = 0xFFFFFFFFu;
  g_map_header = &kWorld;
  g_pulse.callback = roam_tick;
  REG_BGCNT(1) = (uint16_t)((28 << 8) | 2); /* ground at priority 2 */
  REG_BGCNT(2) = (uint16_t)((29 << 8) | 1); /* trees at priority 1 */
  REG_BGCNT(3) = (uint16_t)((30 << 8) | 0); /* stones on top */
  place_camera();
  draw_view();
  REG_DISPCNT = 0x0E00; /* mode 0, backgrounds 1-3 */
  for (;;) {
    wait_vblank();
    if (g_pulse.callback == roam_tick) roam_tick();
  }
  return 0;
}
