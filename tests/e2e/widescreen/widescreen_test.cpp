// The widescreen developer probes on a cartridge of our own that scrolls a
// world drawn in 2x2-tile blocks by one routine into three tilemap buffers.
//
// The reference for the margins is the cartridge itself: a run whose camera
// is moved m pixels to the left shows in its first m native columns what the
// left margin of an m-pixel margin view must show, and likewise on the right.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "gba/ppu_wide.h"
#include "machine_harness.h"
#include "png_write.h"
#include "runtime/runtime_arm.h"
#include "runtime/widescreen_probe.h"
#include "runtime/widescreen_sidecar.h"
#include "tests/support/switch_env.h"

namespace {

constexpr uint32_t kMargin = 48;            // pixels on each side of the wide view
constexpr uint64_t kFrames = 320;           // long enough for the whole seam to have been fetched once
constexpr uint32_t kStackLow = 0x03007B00;  // the system stack area below its top
constexpr uint32_t kStackTop = 0x03007F00;

const char* const kSwitches[] = {
    "GBAKILN_WS_SIDECAR",        "GBAKILN_WS_SC_PAINTCELL",    "GBAKILN_WS_SC_TILEMAP_PTRS", "GBAKILN_WS_SC_MAPHEADER",
    "GBAKILN_WS_SC_GPULSE",      "GBAKILN_WS_SC_ROAMTICK",     "GBAKILN_WS_SC_ACTIVE",       "GBAKILN_WS_SC_LOGPCELL",
    "GBAKILN_WS_SC_CURCOORDS",   "GBAKILN_WS_SC_CENTERX",      "GBAKILN_WS_SC_CENTERY",      "GBAKILN_WS_SC_C2X",
    "GBAKILN_WS_SC_C2Y",         "GBAKILN_WS_PROBE_PAINTCELL", "GBAKILN_WS_PROBE_ROAMVIEW",  "GBAKILN_WS_PROBE_GPULSE",
    "GBAKILN_WS_PROBE_ROAMTICK",
};

uint32_t sym(const char* name) { return e2e::nm_symbol(KILN_SYMS, name); }

std::string hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08X", v);
  return b;
}

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct Outcome {
  std::vector<uint8_t> frame;  // latched picture, width x 160 RGB888
  uint32_t width = 0;
  uint64_t ram = 0;  // work RAM outside the stack area, and video memory
  ArmCpuState cpu{};
  uint64_t cycles = 0;
  // The probes' counters as the run left them (the machine's teardown
  // resets the process state).
  gbakiln::WsSidecarStats sidecar;
  uint64_t provider_hits = 0;
  uint64_t probe_draws = 0;
};

enum class Fill { kNone, kPassive, kActive };

class Widescreen : public ::testing::Test {
 protected:
  void SetUp() override { clear(); }
  void TearDown() override { clear(); }
  static void clear() {
    for (const char* s : kSwitches) gktest::unset_env(s);
    gbakiln::ws_sidecar_reset();
    gbakiln::ws_provenance_reset();
    gba::reset_widescreen_hooks_state();
  }

  static void arm_sidecar(bool active) {
    gktest::set_env("GBAKILN_WS_SIDECAR", "1");
    gktest::set_env("GBAKILN_WS_SC_PAINTCELL", hex(sym("paint_cell")).c_str());
    gktest::set_env("GBAKILN_WS_SC_TILEMAP_PTRS", hex(sym("g_tilemaps")).c_str());
    gktest::set_env("GBAKILN_WS_SC_MAPHEADER", hex(sym("g_map_header")).c_str());
    gktest::set_env("GBAKILN_WS_SC_CURCOORDS", hex(sym("g_cur_coords")).c_str());
    gktest::set_env("GBAKILN_WS_SC_GPULSE", hex(sym("g_pulse")).c_str());
    gktest::set_env("GBAKILN_WS_SC_ROAMTICK", hex(sym("roam_tick")).c_str());
    gktest::set_env("GBAKILN_WS_SC_ACTIVE", active ? "1" : "0");
  }

  // Runs the cartridge with its camera moved by bias pixels, in a view with
  // the given side margins, calling arm() once the machine is up and the
  // fill of the game session on every new frame.
  Outcome run(int32_t bias, uint32_t margin, Fill fill, const std::function<void()>& arm = {}) {
    e2e::Machine m;
    std::string err;
    EXPECT_TRUE(m.load_rom_file(KILN_IMAGE, &err)) << err;
    const uint32_t bias_at = sym("g_camera_bias_x") - 0x08000000u;
    EXPECT_LT(bias_at + 4, m.rom.size());
    std::memcpy(m.rom.data() + bias_at, &bias, 4);
    m.ppu->set_view_margins(margin, margin, 0, 0);
    g_ws_extra_left = g_ws_extra_right = g_ws_extra = margin;
    g_ws_view_width = m.ppu->view_width();
    g_ws_active = margin != 0 ? 1 : 0;
    m.publish();
    m.boot_cart();
    if (arm) arm();
    if (fill == Fill::kActive && margin != 0) gbakiln::ws_sidecar_active_fill();
    uint64_t seen = m.ppu->frame;
    for (uint64_t slices = 0; m.ppu->frame < kFrames && slices < 10'000'000; ++slices) {
      m.slice();
      if (m.ppu->frame == seen) continue;
      seen = m.ppu->frame;
      if (fill == Fill::kActive && margin != 0) gbakiln::ws_sidecar_active_fill();
      if (fill == Fill::kPassive) gbakiln::ws_sidecar_sync_frame();
    }
    EXPECT_EQ(m.ppu->frame, kFrames);
    Outcome o;
    o.width = m.ppu->view_width();
    EXPECT_TRUE(m.ppu->latched);
    o.frame.assign(m.ppu->latched_framebuffer.get(), m.ppu->latched_framebuffer.get() + m.ppu->view_bytes());
    o.ram = e2e::fnv1a(m.bus->ewram, gba::GbaBus::kEwramSize);
    o.ram = e2e::fnv1a(m.bus->iwram, kStackLow - 0x03000000u, o.ram);
    o.ram = e2e::fnv1a(m.bus->iwram + (kStackTop - 0x03000000u), 0x03008000u - kStackTop, o.ram);
    o.ram = e2e::fnv1a(m.bus->vram, gba::GbaBus::kVramSize, o.ram);
    o.cpu = g_cpu;
    o.cycles = g_runtime_cycles;
    if (report) report(m);
    o.sidecar = gbakiln::ws_sidecar_stats();
    o.provider_hits = gbakiln::g_prov_hits;
    o.probe_draws = gbakiln::ws_provenance_draws();
    return o;
  }

  // Columns [from, from + count) of every row of a picture width pixels wide.
  static std::vector<uint8_t> columns(const Outcome& o, uint32_t from, uint32_t count) {
    std::vector<uint8_t> out;
    for (uint32_t y = 0; y < 160; ++y) {
      const uint8_t* row = o.frame.data() + (size_t{y} * o.width + from) * 3;
      out.insert(out.end(), row, row + size_t{count} * 3);
    }
    return out;
  }

  static size_t differing_pixels(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    size_t n = 0;
    for (size_t i = 0; i + 2 < a.size() && i + 2 < b.size(); i += 3)
      if (std::memcmp(&a[i], &b[i], 3) != 0) ++n;
    return n + (a.size() > b.size() ? a.size() - b.size() : b.size() - a.size()) / 3;
  }

  // Armed or not, a probe leaves the picture and the guest as they were.
  static void expect_same_run(const Outcome& a, const Outcome& b) {
    EXPECT_EQ(differing_pixels(a.frame, b.frame), 0u);
    EXPECT_EQ(a.ram, b.ram);
    EXPECT_EQ(std::memcmp(&a.cpu, &b.cpu, sizeof(ArmCpuState)), 0);
    EXPECT_EQ(a.cycles, b.cycles);
  }

  std::function<void(e2e::Machine&)> report;
};

TEST_F(Widescreen, ActiveFillShowsTheWorldAWiderScreenWouldShow) {
  const Outcome native = run(0, 0, Fill::kNone);
  const Outcome left_ref = run(-static_cast<int32_t>(kMargin), 0, Fill::kNone);
  const Outcome right_ref = run(static_cast<int32_t>(kMargin), 0, Fill::kNone);
  const Outcome wide = run(0, kMargin, Fill::kActive, [] {
    arm_sidecar(true);
    gbakiln::ws_sidecar_init_from_env();
    ASSERT_TRUE(gbakiln::ws_sidecar_enabled());
  });
  ASSERT_EQ(wide.width, 240 + 2 * kMargin);
  e2e::write_png(std::string(WS_OUT_DIR) + "/wide_active.png", wide.frame.data(), wide.width, 160);
  e2e::write_png(std::string(WS_OUT_DIR) + "/native.png", native.frame.data(), 240, 160);

  const gbakiln::WsSidecarStats& st = wide.sidecar;
  EXPECT_TRUE(st.camera_valid);
  EXPECT_GT(st.active_calls, 0u);
  EXPECT_GT(wide.provider_hits, 0u);

  EXPECT_EQ(differing_pixels(columns(wide, 0, kMargin), columns(left_ref, 0, kMargin)), 0u) << "left margin";
  EXPECT_EQ(differing_pixels(columns(wide, kMargin + 240, kMargin), columns(right_ref, 240 - kMargin, kMargin)), 0u)
      << "right margin";
  EXPECT_EQ(differing_pixels(columns(wide, kMargin, 240), columns(native, 0, 240)), 0u) << "native columns";

  // The fills call the guest between frames but leave it as it was: the
  // same memory (but for the stack below the stack pointer, which the
  // block routine's calls use), registers and cycle count as without them.
  EXPECT_EQ(wide.ram, native.ram);
  EXPECT_EQ(std::memcmp(&wide.cpu, &native.cpu, sizeof(ArmCpuState)), 0);
  EXPECT_EQ(wide.cycles, native.cycles);
}

TEST_F(Widescreen, WithoutTheSidecarTheMarginsDoNotShowTheWorld) {
  // The control of the test above: the game's own 32-tile ring cannot fill
  // a 336-pixel view, so the same comparison fails without the sidecar.
  const Outcome left_ref = run(-static_cast<int32_t>(kMargin), 0, Fill::kNone);
  const Outcome wide = run(0, kMargin, Fill::kNone);
  EXPECT_GT(differing_pixels(columns(wide, 0, kMargin), columns(left_ref, 0, kMargin)), 1000u);
}

TEST_F(Widescreen, ActiveFillTopsUpOnlyMissingBlocksAndPillarboxesOutsideRoaming) {
  report = [](e2e::Machine& m) {
    // A second fill at the same position makes no guest call.
    const uint64_t calls = gbakiln::ws_sidecar_stats().active_calls;
    gbakiln::ws_sidecar_active_fill();
    EXPECT_EQ(gbakiln::ws_sidecar_stats().active_calls, calls);
    EXPECT_EQ(g_ws_pillarbox, 0);
    // Out of the roaming state the fill only pillarboxes, camera kept.
    const uint32_t callback_at = sym("g_pulse") + 4;
    const uint32_t roaming = m.bus->read32(callback_at);
    m.bus->write32(callback_at, sym("main") | 1u);
    const gbakiln::WsSidecarStats before = gbakiln::ws_sidecar_stats();
    gbakiln::ws_sidecar_active_fill();
    EXPECT_EQ(g_ws_pillarbox, 1);
    EXPECT_EQ(gbakiln::ws_sidecar_stats().active_calls, before.active_calls);
    EXPECT_EQ(gbakiln::ws_sidecar_stats().camera_x, before.camera_x);
    m.bus->write32(callback_at, roaming);
    gbakiln::ws_sidecar_active_fill();
    EXPECT_EQ(g_ws_pillarbox, 0);
    // The provider: nothing for backgrounds 0 and 4 or a null output.
    uint16_t e = 0;
    EXPECT_EQ(ws_sidecar_provider_adapter(0, -1, 10, &e), 0);
    EXPECT_EQ(ws_sidecar_provider_adapter(4, -1, 10, &e), 0);
    EXPECT_EQ(ws_sidecar_provider_adapter(1, -1, 10, nullptr), 0);
    EXPECT_EQ(ws_sidecar_provider_adapter(1, -1, 10, &e), 1);
  };
  run(0, kMargin, Fill::kActive, [] {
    arm_sidecar(true);
    gbakiln::ws_sidecar_init_from_env();
    // Before the first fill there is no camera: the provider answers nothing.
    uint16_t e = 0;
    EXPECT_EQ(ws_sidecar_provider_adapter(1, -1, 10, &e), 0);
  });
}

TEST_F(Widescreen, PassiveStoreKeepsTheTilesTheGameDrewAndReportsThem) {
  const std::string path = std::string(WS_OUT_DIR) + "/sidecar_passive.txt";
  std::remove(path.c_str());
  report = [&](e2e::Machine&) { EXPECT_TRUE(gbakiln::ws_sidecar_dump(path.c_str(), 48)); };
  const Outcome passive = run(0, 0, Fill::kPassive, [] {
    arm_sidecar(false);
    gbakiln::ws_sidecar_init_from_env();
  });
  const gbakiln::WsSidecarStats& st = passive.sidecar;
  EXPECT_FALSE(st.camera_valid);  // passive mode never sets the camera
  EXPECT_GT(st.syncs, 0u);
  EXPECT_GT(st.draws, 0u);
  const std::string text = read_text(path);
  EXPECT_EQ(text.rfind("# widescreen sidecar verify report\n", 0), 0u) << text;
  EXPECT_NE(text.find("DISPCNT=0x0E00 mode=0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("BG1CNT=0x1C02 prio=2 charBase=0(0x00000) scrBase=28(0x0E000) size=0(256x256)\n"),
            std::string::npos)
      << text;
  // The camera has scrolled right over 300 pixels: the six tiles of the left
  // margin were drawn by the game earlier and are still in the store, so
  // every line of the left margin resolves.
  int left_yes = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    int o = 0, wx = 0, wy = 0;
    char cached[4] = {};
    if (std::sscanf(line.c_str(), "%d  (%d,%d)  %3s", &o, &wx, &wy, cached) == 4 && o < 0 &&
        line.find("<margin>") != std::string::npos)
      left_yes += std::string(cached) == "YES" ? 1 : 0;
  }
  EXPECT_EQ(left_yes, 6) << text;
  EXPECT_NE(text.find("SUMMARY: span=42  resolved_from_cache="), std::string::npos) << text;
  EXPECT_FALSE(std::ifstream(path + ".tmp").good());
  report = {};
  const gbakiln::WsSidecarStats armed = st;
  clear();
  expect_same_run(passive, run(0, 0, Fill::kNone));
  EXPECT_GT(armed.cells_valid, 0);
}

TEST_F(Widescreen, ProvenanceProbeFindsTheCentralViewFaithfulAndTheMarginsAliased) {
  const std::string path = std::string(WS_OUT_DIR) + "/provenance.txt";
  std::remove(path.c_str());
  report = [&](e2e::Machine&) { EXPECT_TRUE(gbakiln::ws_provenance_dump(path.c_str(), 16)); };
  const Outcome probed = run(0, 0, Fill::kNone, [] {
    gktest::set_env("GBAKILN_WS_PROBE_PAINTCELL", hex(sym("paint_cell") | 1u).c_str());
    gktest::set_env("GBAKILN_WS_PROBE_GPULSE", hex(sym("g_pulse")).c_str());
    gktest::set_env("GBAKILN_WS_PROBE_ROAMTICK", hex(sym("roam_tick")).c_str());
    gbakiln::ws_provenance_init_from_env();
    ASSERT_TRUE(gbakiln::ws_provenance_armed());
  });
  EXPECT_GT(probed.probe_draws, 0u);
  const std::string text = read_text(path);
  EXPECT_EQ(text.rfind("# widescreen tilemap-provenance report\n", 0), 0u) << text;
  EXPECT_NE(text.find("roaming=YES\n"), std::string::npos) << text;
  // 11 block rows of the ring are drawn, every slot by the block its row
  // and column belong to.
  EXPECT_NE(text.find("valid_slots=704/1024  incoherent_cols=0  incoherent_rows=0\n"), std::string::npos) << text;
  // 34 columns from o = -2 to 31: the central 30 all drawn by the block the
  // span expects, and the two on the right read the tilemap columns the two
  // on the left already read.
  size_t span_lines = 0, margin_lines = 0, right_alias = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    int o = 0;
    unsigned col = 0;
    if (std::sscanf(line.c_str(), "%d  %u   (", &o, &col) == 2 && line.find("   (") != std::string::npos) {
      ++span_lines;
      margin_lines += line.find("<margin>") != std::string::npos ? 1 : 0;
      if (o >= 30) right_alias += line.find("YELLOW(alias)  <margin>") != std::string::npos ? 1 : 0;
    }
  }
  EXPECT_EQ(span_lines, 34u) << text;
  EXPECT_EQ(margin_lines, 4u) << text;
  EXPECT_EQ(right_alias, 2u) << text;
  EXPECT_NE(text.find("  central(30 tiles): correct=30 incorrect=0   margins(4 tiles): seam(alias|wrong|untracked)="),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("ring cannot supply a 272-px span."), std::string::npos) << text;
  report = {};
  clear();
  expect_same_run(probed, run(0, 0, Fill::kNone));
}

TEST_F(Widescreen, SidecarTakesTheEntryHookOverFromTheProbe) {
  uint64_t probe_draws_at_takeover = 0;
  testing::internal::CaptureStderr();
  const Outcome taken = run(0, kMargin, Fill::kActive, [&] {
    gktest::set_env("GBAKILN_WS_PROBE_PAINTCELL", hex(sym("paint_cell")).c_str());
    gbakiln::ws_provenance_init_from_env();
    arm_sidecar(true);
    gbakiln::ws_sidecar_init_from_env();
    probe_draws_at_takeover = gbakiln::ws_provenance_draws();
  });
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[ws-sidecar] WARNING: fn-entry hook already installed by another probe; sidecar overriding\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(taken.probe_draws, probe_draws_at_takeover);
  EXPECT_GT(taken.sidecar.draws, 0u);
}

TEST_F(Widescreen, BadArmingLeavesTheProbesOff) {
  struct Case {
    const char* sidecar;
    const char* paintcell;
    const char* ptrs;
    const char* message;  // expected on standard error, or "" for nothing
  };
  const std::string paint = hex(sym("paint_cell")), ptrs = hex(sym("g_tilemaps"));
  const Case cases[] = {
      {"0", paint.c_str(), ptrs.c_str(), ""},
      {"", paint.c_str(), ptrs.c_str(), ""},
      {"1", nullptr, ptrs.c_str(), "[ws-sidecar] NOT armed: need GBAKILN_WS_SC_PAINTCELL and _TILEMAP_PTRS\n"},
      {"1", paint.c_str(), nullptr, "[ws-sidecar] NOT armed: need GBAKILN_WS_SC_PAINTCELL and _TILEMAP_PTRS\n"},
      {"1", "nonsense", ptrs.c_str(), "[ws-sidecar] NOT armed: need GBAKILN_WS_SC_PAINTCELL and _TILEMAP_PTRS\n"},
      // Not a translated routine: the active fill would run into anything.
      {"1", "0x0BAD0000", ptrs.c_str(), "[ws-sidecar] NOT armed: no translated routine at"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("GBAKILN_WS_SIDECAR=") + c.sidecar + " PAINTCELL=" + (c.paintcell ? c.paintcell : "-"));
    clear();
    gktest::set_env("GBAKILN_WS_SIDECAR", c.sidecar);
    if (c.paintcell) gktest::set_env("GBAKILN_WS_SC_PAINTCELL", c.paintcell);
    if (c.ptrs) gktest::set_env("GBAKILN_WS_SC_TILEMAP_PTRS", c.ptrs);
    gktest::set_env("GBAKILN_WS_SC_ACTIVE", "1");
    testing::internal::CaptureStderr();
    gbakiln::ws_sidecar_init_from_env();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(gbakiln::ws_sidecar_enabled());
    EXPECT_EQ(g_ws_tilemap_provider, nullptr);
    if (c.message[0] == '\0')
      EXPECT_EQ(err, "");
    else
      EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_FALSE(gbakiln::ws_sidecar_dump("/tmp/never-written", 0));
  }
  for (const char* v : {"0", "", "zzz"}) {
    clear();
    gktest::set_env("GBAKILN_WS_PROBE_PAINTCELL", v);
    gbakiln::ws_provenance_init_from_env();
    EXPECT_FALSE(gbakiln::ws_provenance_armed()) << v;
    EXPECT_FALSE(gbakiln::ws_provenance_dump("/tmp/never-written", 0));
  }
}

}  // namespace
