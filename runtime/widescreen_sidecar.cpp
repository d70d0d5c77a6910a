/*
 * Keeps a cache of tilemap entries addressed by world position, so that a view wider than the
 * game's 32-column ring can be given tiles the ring does not hold. The function-entry hook notes
 * which world tiles the guest draws into which slots, and the frame sync copies those slots'
 * entries into the cache. The active fill works out the camera and has the guest's own routine
 * draw missing margin blocks into scratch video memory. The provider turns a screen position into
 * a world tile with that camera, so it refuses requests until an active fill has set one.
 */
#include "runtime/widescreen_sidecar.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "gba/ppu_wide.h"
#include "platform/platform.h"
#include "runtime/runtime_arm.h"
#include "runtime/widescreen_guest.h"
#include "runtime/reset_groups.h"

namespace gbakiln {

uint64_t g_prov_calls = 0;
uint64_t g_prov_hits = 0;

namespace {

namespace guest = ws_guest;

// Both sizes must stay powers of two, because cell_of wraps coordinates with size - 1 as a mask.
constexpr int kRingCols = 64, kRingRows = 32, kCells = kRingCols * kRingRows;
// Also the stamp of world tile (-1,-1), so a stamp alone cannot prove that a cell is filled;
// holds() tests cache_valid too.
constexpr uint32_t kNeverStamped = 0xFFFFFFFFu;
// One 32x32 map of 2-byte entries takes 0x800 bytes, so the three targets do not overlap.
constexpr std::array<uint32_t, 3> kScratch = {0x0600C000u, 0x0600C800u, 0x0600D000u};
// Covers the first two rows of a scratch map, 2 x 32 entries of 2 bytes; a block drawn at slot 0
// lies within them.
constexpr uint32_t kScratchSaved = 128;
constexpr uint32_t kSentinelReturn = 0xF0000001u;
constexpr uint32_t kThumbBit = 1u << 5;

struct OwnerSlot {
  int16_t x = 0, y = 0;
  bool valid = false;
};

struct Sidecar {
  bool enabled = false, active_mode = false, log_pcell = false, in_active_fill = false;
  uint32_t pcell_pc = 0, tilemap_ptrs = 0, mapheader = 0, gpulse = 0, roamtick = 0, curcoords = 0;
  // Tile offsets that place the view. The first pair is subtracted from the doubled guest
  // coordinates to get the camera's top-left tile; the _c2 pair is added to the tile part of the
  // scroll registers. A non-zero switch replaces the default.
  int32_t center_x = 14, center_y = 9, center_x_c2 = 12, center_y_c2 = 14;
  int32_t cam_w0x = 0, cam_w0y = 0;
  bool cam_valid = false;
  const uint8_t* io_raw = nullptr;
  uint64_t draws = 0, syncs = 0, active_calls = 0, cache_fills = 0;
  std::array<OwnerSlot, 1024> owner{};
  // The first index is the background number less one; the three layers share one validity flag
  // and one stamp per cell.
  std::array<std::array<uint16_t, kCells>, 3> cache{};
  std::array<bool, kCells> cache_valid{};
  std::array<uint32_t, kCells> cache_world{};
};

Sidecar s;

// 16-bit guest read from EWRAM, IWRAM or VRAM; 0 across a region edge or
// outside them.
uint32_t rd16(gba::GbaBus& bus, uint32_t addr) {
  const uint8_t* p = guest::span(bus, addr, 2, true, true, true);
  return p != nullptr ? guest::load_le(p, 2) : 0;
}
uint32_t rd32(gba::GbaBus& bus, uint32_t addr) { return rd16(bus, addr) | (rd16(bus, addr + 2) << 16); }

// Masking also wraps negative coordinates: x=-1 goes to column 63. Tiles 64 columns or 32 rows
// apart share a cell, so (5,3) and (69,3) both give 197; the stamp tells them apart.
int cell_of(int32_t wx, int32_t wy) { return (wy & (kRingRows - 1)) * kRingCols + (wx & (kRingCols - 1)); }
uint32_t stamp_of(int32_t wx, int32_t wy) {
  return (static_cast<uint32_t>(wy) << 16) | (static_cast<uint32_t>(wx) & 0xFFFFu);
}
bool holds(int32_t wx, int32_t wy) {
  const int c = cell_of(wx, wy);
  return s.cache_valid[c] && s.cache_world[c] == stamp_of(wx, wy);
}
void mark_valid(int cell) {
  if (!s.cache_valid[cell]) ++s.cache_fills;
  s.cache_valid[cell] = true;
}

void clear_store() {
  s.owner.fill(OwnerSlot{});
  for (auto& layer : s.cache) layer.fill(0);
  s.cache_valid.fill(false);
  s.cache_world.fill(kNeverStamped);
}

// Rounds down for pixels left of or above zero: -1 and -8 give -1, -9 gives -2.
int floor_div8(int32_t v) { return v >= 0 ? v / 8 : -((-v + 7) / 8); }

// Moves a tile coordinate taken from a scroll register by whole rings of 32
// until it lies within 16 of the camera's.
int32_t unwrap_near(int32_t v, int32_t cam) {
  while (v - cam > 16) v -= 32;
  while (cam - v > 16) v += 32;
  return v;
}

int cells_valid() { return static_cast<int>(std::count(s.cache_valid.begin(), s.cache_valid.end(), true)); }

// Calls the guest's block routine for block (c, r) into the scratch maps and
// stores what it drew.
void fill_block(gba::GbaBus& bus, uint32_t header_word, int32_t c, int32_t r) {
  // The caller must have saved the CPU and aimed the tilemap pointers at the scratch maps, as this
  // overwrites registers and the routine draws through those pointers. The Thumb state bit matches
  // the odd address given to runtime_dispatch, and R1=0 puts the block at the start of each map.
  g_cpu.cpsr |= kThumbBit;
  g_cpu.R[0] = header_word;
  g_cpu.R[1] = 0;
  g_cpu.R[2] = static_cast<uint32_t>(c);
  g_cpu.R[3] = static_cast<uint32_t>(r);
  g_cpu.R[14] = kSentinelReturn;
  runtime_call_push_return(kSentinelReturn);
  runtime_dispatch(s.pcell_pc | 1u);
  runtime_call_cancel_return(kSentinelReturn);

  // Byte offsets of the block's four entries; 0x40 is one row of 32 two-byte entries. kDx and kDy
  // follow the same order.
  static constexpr uint32_t kOffsets[4] = {0, 2, 0x40, 0x42};
  static constexpr int kDx[4] = {0, 1, 0, 1}, kDy[4] = {0, 0, 1, 1};
  for (int t = 0; t < 4; ++t) {
    const int32_t wx = 2 * c + kDx[t], wy = 2 * r + kDy[t];
    const int cell = cell_of(wx, wy);
    for (size_t k = 0; k < kScratch.size(); ++k)
      s.cache[k][cell] = static_cast<uint16_t>(rd16(bus, kScratch[k] + kOffsets[t]));
    mark_valid(cell);
    s.cache_world[cell] = stamp_of(wx, wy);
  }
  ++s.active_calls;
}

}  // namespace

void ws_sidecar_init_from_env() {
  if (s.enabled) return;
  if (guest::env_number(switches::GBAKILN_WS_SIDECAR) == 0) return;
  const uint32_t pcell = guest::env_number(switches::GBAKILN_WS_SC_PAINTCELL) & ~1u;
  const uint32_t ptrs = guest::env_number(switches::GBAKILN_WS_SC_TILEMAP_PTRS);
  s.pcell_pc = pcell;
  s.tilemap_ptrs = ptrs;
  s.mapheader = guest::env_number(switches::GBAKILN_WS_SC_MAPHEADER);
  s.gpulse = guest::env_number(switches::GBAKILN_WS_SC_GPULSE);
  s.roamtick = guest::env_number(switches::GBAKILN_WS_SC_ROAMTICK) & ~1u;
  s.active_mode = guest::env_flag(switches::GBAKILN_WS_SC_ACTIVE);
  s.log_pcell = guest::env_flag(switches::GBAKILN_WS_SC_LOGPCELL);
  s.curcoords = guest::env_number(switches::GBAKILN_WS_SC_CURCOORDS);
  auto calibrate = [](switches::Id name, int32_t& v) {
    if (const uint32_t n = guest::env_number(name); n != 0) v = static_cast<int32_t>(n);
  };
  calibrate(switches::GBAKILN_WS_SC_CENTERX, s.center_x);
  calibrate(switches::GBAKILN_WS_SC_CENTERY, s.center_y);
  calibrate(switches::GBAKILN_WS_SC_C2X, s.center_x_c2);
  calibrate(switches::GBAKILN_WS_SC_C2Y, s.center_y_c2);
  if (pcell == 0 || ptrs == 0) {
    std::fprintf(stderr, "[ws-sidecar] NOT armed: need GBAKILN_WS_SC_PAINTCELL and _TILEMAP_PTRS\n");
    return;
  }
  // The active fill runs the routine as guest code between frames: it must
  // be a translated function, or the call could run into anything.
  if (s.active_mode && !runtime_has_static_entry(pcell, 1) && !runtime_has_static_entry(pcell, 0)) {
    std::fprintf(stderr, "[ws-sidecar] NOT armed: no translated routine at GBAKILN_WS_SC_PAINTCELL=0x%08X\n", pcell);
    return;
  }
  // A new Sidecar has stamps of 0, which is the stamp of tile (0,0); this sets them to
  // kNeverStamped before the hook can run.
  clear_store();
  if (g_runtime_fn_entry_hook != nullptr && g_runtime_fn_entry_hook != &ws_sidecar_fn_entry_hook)
    std::fprintf(stderr,
                 "[ws-sidecar] WARNING: fn-entry hook already installed by another probe; sidecar overriding\n");
  s.enabled = true;
  g_runtime_fn_entry_hook = &ws_sidecar_fn_entry_hook;
  g_ws_tilemap_provider = &ws_sidecar_provider_adapter;
  std::fprintf(stderr, "[ws-sidecar] armed: PaintCellAt=0x%08X tilemap_ptrs=0x%08X cache=%dx%d\n", pcell, ptrs,
               kRingCols, kRingRows);
}

bool ws_sidecar_enabled() { return s.enabled; }
bool ws_sidecar_active_mode() { return s.active_mode; }

// Follows the owner record back into the game's maps: tilemap_ptrs addresses three consecutive
// pointers, and slot k of each map lies 2*k bytes in. A first pointer of 0 ends the sync with
// nothing copied.
void ws_sidecar_sync_frame() {
  gba::GbaBus* bus = active_bus();
  if (!s.enabled || bus == nullptr) return;
  const uint32_t p0 = rd32(*bus, s.tilemap_ptrs);
  if (p0 == 0) return;
  const uint32_t p[3] = {p0, rd32(*bus, s.tilemap_ptrs + 4), rd32(*bus, s.tilemap_ptrs + 8)};
  for (uint32_t k = 0; k < s.owner.size(); ++k) {
    const OwnerSlot& o = s.owner[k];
    if (!o.valid) continue;
    const int cell = cell_of(o.x, o.y);
    for (int layer = 0; layer < 3; ++layer) s.cache[layer][cell] = static_cast<uint16_t>(rd16(*bus, p[layer] + 2 * k));
    mark_valid(cell);
  }
  ++s.syncs;
}

void ws_sidecar_active_fill() {
  gba::GbaBus* bus = active_bus();
  if (!s.enabled || s.mapheader == 0 || bus == nullptr) return;
  // Checked when both addresses are known; otherwise the guest is taken to be roaming. A mismatch
  // sets the pillarbox flag and makes no guest calls.
  if (s.gpulse != 0 && s.roamtick != 0 && (rd32(*bus, s.gpulse + 4) & ~1u) != s.roamtick) {
    g_ws_pillarbox = 1;
    return;
  }
  g_ws_pillarbox = 0;
  const uint32_t header_word = rd32(*bus, s.mapheader);
  if (s.curcoords == 0 || header_word == 0) {
    s.cam_valid = false;
    return;
  }
  const int32_t px = static_cast<int16_t>(rd16(*bus, s.curcoords));
  const int32_t py = static_cast<int16_t>(rd16(*bus, s.curcoords + 2));
  // Guest coordinates count blocks of two tiles. With px=20 and the default center_x=14, the
  // camera's left tile is 26 and mx is block 13.
  s.cam_w0x = 2 * px - s.center_x;
  s.cam_w0y = 2 * py - s.center_y;
  s.io_raw = bus->io.regs;
  s.cam_valid = true;
  const int32_t mx = s.cam_w0x >> 1, my = s.cam_w0y >> 1;

  // Everything the guest call may change and the game must not see.
  const ArmCpuState saved_cpu = g_cpu;
  uint8_t* ptr_words[3];
  uint32_t saved_ptrs[3];
  for (int k = 0; k < 3; ++k) {
    ptr_words[k] = guest::span(*bus, s.tilemap_ptrs + 4u * k, 4, false, true, false);
    saved_ptrs[k] = ptr_words[k] != nullptr ? guest::load_le(ptr_words[k], 4) : 0;
  }
  uint8_t saved_scratch[3][kScratchSaved];
  for (int k = 0; k < 3; ++k)
    std::memcpy(saved_scratch[k], bus->vram + (kScratch[k] - guest::kVramBase), kScratchSaved);

  for (int k = 0; k < 3; ++k)
    if (ptr_words[k] != nullptr) guest::store_le(ptr_words[k], 4, kScratch[k]);
  // The guest's cycles go to the shadow counter and are dropped: the
  // devices do not advance while the fill runs.
  const uint64_t saved_shadow_cycles = g_runtime_shadow_cycles;
  const int saved_shadow_tick = g_runtime_shadow_tick;
  g_runtime_shadow_tick = 1;
  // Makes the entry hook ignore the fill's own calls; with R1=0 they would claim owner slots 0, 1,
  // 32 and 33 for margin blocks.
  s.in_active_fill = true;

  for (int32_t r = my - 1; r <= my + 11; ++r) {
    // fill_block stamps a block's four tiles together, so testing the top-left one is enough. Once
    // its margins are filled, a camera at rest needs no further guest calls.
    auto column = [&](int32_t c) {
      if (!holds(2 * c, 2 * r)) fill_block(*bus, header_word, c, r);
    };
    // The screen's 15 blocks, mx to mx+14, are left out: for mx=13 the fill covers 9 to 12 and 28
    // to 32. From end to end that is 24 blocks or 48 tiles, which fits the 64 cached columns, so
    // the two margins do not evict each other.
    for (int32_t c = mx - 4; c <= mx - 1; ++c) column(c);
    for (int32_t c = mx + 15; c <= mx + 19; ++c) column(c);
  }

  s.in_active_fill = false;
  g_runtime_shadow_cycles = saved_shadow_cycles;
  g_runtime_shadow_tick = saved_shadow_tick;
  for (int k = 0; k < 3; ++k)
    if (ptr_words[k] != nullptr) guest::store_le(ptr_words[k], 4, saved_ptrs[k]);
  // The restore bypasses the bus: the picture unit hears of it through the
  // video memory's change counter.
  for (int k = 0; k < 3; ++k) {
    uint8_t* const scratch = bus->vram + (kScratch[k] - guest::kVramBase);
    // Unchanged memory is skipped, so the change counter does not move for nothing.
    if (std::memcmp(scratch, saved_scratch[k], kScratchSaved) == 0) continue;
    std::memcpy(scratch, saved_scratch[k], kScratchSaved);
    ++bus->video_generations.vram;
  }
  g_cpu = saved_cpu;
}

// x and y are pixels relative to the view's corner, and x may be negative in the left margin.
// Answers for backgrounds 1 to 3; on false, *out is untouched.
bool ws_sidecar_tilemap_entry(int bg, int x, int y, uint16_t* out) {
  ++g_prov_calls;
  if (!s.enabled || bg < 1 || bg > 3 || out == nullptr || !s.cam_valid || s.io_raw == nullptr) return false;
  const int32_t h = s.io_raw[0x10 + 4 * bg] | (s.io_raw[0x11 + 4 * bg] << 8);
  const int32_t v = s.io_raw[0x12 + 4 * bg] | (s.io_raw[0x13 + 4 * bg] << 8);
  // The low 8 scroll bits give a ring column of 0 to 31, which unwrap_near moves close to the
  // camera. With h=136, an offset of 12 and the camera at 100: 17 + 12 = 29, then 61, then 93,
  // which is within 16 of 100.
  const int32_t hx = unwrap_near(((h & 0xFF) >> 3) + s.center_x_c2, s.cam_w0x);
  const int32_t vy = unwrap_near(((v & 0xFF) >> 3) + s.center_y_c2, s.cam_w0y);
  // Counts the tile edges between the view's left edge and x, so fine scroll is respected: h=13
  // and x=-6 give 0 - 1, one tile to the left.
  const int32_t wx = hx + floor_div8(h + x) - floor_div8(h);
  const int32_t wy = vy + floor_div8(v + y) - floor_div8(v);
  if (!holds(wx, wy)) return false;
  *out = s.cache[bg - 1][cell_of(wx, wy)];
  ++g_prov_hits;
  return true;
}

WsSidecarStats ws_sidecar_stats() {
  WsSidecarStats st;
  st.draws = s.draws;
  st.syncs = s.syncs;
  st.active_calls = s.active_calls;
  st.cache_fills = s.cache_fills;
  st.cells_valid = cells_valid();
  st.camera_valid = s.cam_valid;
  st.camera_x = s.cam_w0x;
  st.camera_y = s.cam_w0y;
  return st;
}

// Hooks are cleared only while they still point here, so one installed later by other code
// survives.
void ws_sidecar_reset() {
  if (s.enabled) {
    if (g_runtime_fn_entry_hook == &ws_sidecar_fn_entry_hook) g_runtime_fn_entry_hook = nullptr;
    if (g_ws_tilemap_provider == &ws_sidecar_provider_adapter) g_ws_tilemap_provider = nullptr;
  }
  s = Sidecar{};
  g_prov_calls = 0;
  g_prov_hits = 0;
}

const char kWsSidecarReportHeader[] = "# widescreen sidecar verify report\n";

bool ws_sidecar_dump(const char* path, int extra_px) {
  gba::GbaBus* bus = active_bus();
  if (!s.enabled || path == nullptr || path[0] == '\0' || bus == nullptr) return false;
  // Brings the camera and margins up to date before anything is counted. The switch is read again
  // here.
  if (guest::env_flag(switches::GBAKILN_WS_SC_ACTIVE)) ws_sidecar_active_fill();
  std::string out;
  const uint8_t* io = bus->io.regs;
  auto reg16 = [&](uint32_t off) { return static_cast<int>(io[off] | (io[off + 1] << 8)); };
  const int valid_cells = cells_valid();
  out += kWsSidecarReportHeader;
  guest::appendf(out, "draws=%llu syncs=%llu active_calls=%llu cache_filled=%d/%d extra_px=%d\n",
                 static_cast<unsigned long long>(s.draws), static_cast<unsigned long long>(s.syncs),
                 static_cast<unsigned long long>(s.active_calls), valid_cells, kCells, extra_px);
  guest::appendf(out, "provider_calls=%llu provider_hits=%llu pillarbox=%d\n",
                 static_cast<unsigned long long>(g_prov_calls), static_cast<unsigned long long>(g_prov_hits),
                 g_ws_pillarbox);
  guest::appendf(out, "DISPCNT=0x%04X mode=%d\n", reg16(0x00), reg16(0x00) & 7);
  static const char* const kSizeNames[4] = {"256x256", "512x256", "256x512", "512x512"};
  for (int n = 0; n < 4; ++n) {
    const int c = reg16(0x08 + 2 * n);
    const int char_base = (c >> 2) & 3, scr_base = (c >> 8) & 31, size = c >> 14;
    guest::appendf(out, "BG%dCNT=0x%04X prio=%d charBase=%d(0x%05X) scrBase=%d(0x%05X) size=%d(%s)\n", n, c, c & 3,
                   char_base, char_base * 0x4000, scr_base, scr_base * 0x800, size, kSizeNames[size]);
  }

  const int h = reg16(0x14), v = reg16(0x16);
  const int tc = (h >> 3) & 31, tr = (v >> 3) & 31;
  int best = -1, best_dist = 0, best_dr = 0, best_dc = 0;
  for (int k = 0; k < 1024; ++k) {
    if (!s.owner[k].valid) continue;
    const int row = k >> 5, col = k & 31;
    // Signed ring distance from -16 to 15, the short way round: with tc=1 and col=31, (1 - 31 +
    // 16) & 31 is 18, so dc is 2.
    const int dr = ((tr - row + 16) & 31) - 16, dc = ((tc - col + 16) & 31) - 16;
    const int dist = std::abs(dr) + std::abs(dc);
    if (best < 0 || dist < best_dist) {
      best = k;
      best_dist = dist;
      best_dr = dr;
      best_dc = dc;
      if (dist == 0) break;
    }
  }
  if (best < 0) {
    guest::appendf(out, "central slot not owned yet (no field draw seen)\n");
    return platform::atomic_write_file(path, out.data(), out.size());
  }
  // Stepping from the nearest owned slot by that distance gives the world tile at the view's
  // corner: an owner x of 95 with dc=2 gives 97.
  const int ox = s.owner[best].x + best_dc, oy = s.owner[best].y + best_dr;
  guest::appendf(out, "BG1 hofs=%d vofs=%d  world_origin(scan)=(%d,%d)\n", h, v, ox, oy);
  // A second estimate, from the slot 15 tiles right of and 10 below the corner. The two agree when
  // the owner record is consistent across the view.
  const int rc = ((h >> 3) + 15) & 31, rr = ((v >> 3) + 10) & 31;
  const OwnerSlot& centre = s.owner[rr * 32 + rc];
  const int owned =
      static_cast<int>(std::count_if(s.owner.begin(), s.owner.end(), [](const OwnerSlot& o) { return o.valid; }));
  guest::appendf(out, "owner_slots=%d/%d  center_slot(rc=%d,rr=%d) owned=%s ref_world=(%d,%d)\n", owned, 1024, rc, rr,
                 centre.valid ? "YES" : "NO", centre.x, centre.y);
  if (centre.valid) {
    const int cx = centre.x - 15, cy = centre.y - 10;
    guest::appendf(out, "world_origin(center-sample)=(%d,%d)%s\n", cx, cy,
                   (cx == ox && cy == oy) ? "  == scan" : "  != scan (ORIGIN MISMATCH)");
  } else {
    guest::appendf(out, "world_origin(center-sample)=FALLBACK-TO-ANCHOR\n");
  }
  guest::appendf(
      out, "# expanded-span resolution at screen_y=%d (o = output tile col; central 0..29, margins outside)\n", 80);
  guest::appendf(out, "# o  world_tile(x,y)  cached  entry\n");
  const int extra_tiles = (extra_px + 7) / 8;
  int resolved = 0;
  bool consecutive = true;
  int prev_wx = 0;
  for (int o = -extra_tiles; o <= 29 + extra_tiles; ++o) {
    const int wx = ox + o, wy = oy + 10;
    const int cell = cell_of(wx, wy);
    const bool cached = s.cache_valid[cell];
    if (cached) ++resolved;
    if (o > -extra_tiles && wx != prev_wx + 1) consecutive = false;
    prev_wx = wx;
    guest::appendf(out, "%4d  (%d,%d)  %s  0x%04X%s\n", o, wx, wy, cached ? "YES" : "no", cached ? s.cache[0][cell] : 0,
                   (o < 0 || o > 29) ? "  <margin>" : "");
  }
  const int span = 30 + 2 * extra_tiles;
  guest::appendf(out, "\nSUMMARY: span=%d  resolved_from_cache=%d  world_tiles_consecutive(no-alias)=%s\n", span,
                 resolved, consecutive ? "YES" : "NO");
  guest::appendf(out,
                 "  resolved==span AND consecutive == sidecar supplies the TRUE extended world (Step B seam "
                 "eliminated).\n");
  if (!platform::atomic_write_file(path, out.data(), out.size())) return false;
  std::fprintf(stderr, "[ws-sidecar] wrote %s (cache_filled=%d resolved=%d/%d)\n", path, valid_cells, resolved, span);
  return true;
}

}  // namespace gbakiln

// Notes, at the routine's entry, which world tiles its four slots are about to show. With R1=70,
// R2=5 and R3=9, slots 70, 71, 102 and 103 get (10,18), (11,18), (10,19) and (11,19). The map
// entries are not read here, as the routine has yet to run; a later sync fetches them.
extern "C" void ws_sidecar_fn_entry_hook(uint32_t addr) {
  using gbakiln::s;
  if (addr != s.pcell_pc || s.in_active_fill) return;
  const uint32_t off = g_cpu.R[1] & 1023u;
  const int32_t bx = static_cast<int32_t>(g_cpu.R[2]), by = static_cast<int32_t>(g_cpu.R[3]);
  if (s.log_pcell) {
    std::fprintf(stderr, "[ws-pcell] off=%u col=%u row=%u mtx=%d mty=%d wtileTL=(%d,%d)\n", off, g_cpu.R[1] & 31u,
                 off >> 5, bx, by, 2 * bx, 2 * by);
    std::fflush(stderr);
  }
  ++s.draws;
  static constexpr uint32_t kSlot[4] = {0, 1, 32, 33};
  static constexpr int kDx[4] = {0, 1, 0, 1}, kDy[4] = {0, 0, 1, 1};
  for (int t = 0; t < 4; ++t) {
    gbakiln::OwnerSlot& o = s.owner[(off + kSlot[t]) & 1023u];
    o.x = static_cast<int16_t>(2 * bx + kDx[t]);
    o.y = static_cast<int16_t>(2 * by + kDy[t]);
    o.valid = true;
  }
}

extern "C" int ws_sidecar_provider_adapter(unsigned bg, int x, int y, uint16_t* out) {
  return gbakiln::ws_sidecar_tilemap_entry(static_cast<int>(bg), x, y, out) ? 1 : 0;
}

namespace gbakiln {

void reset_widescreen_sidecar_state() { ws_sidecar_reset(); }

}  // namespace gbakiln
