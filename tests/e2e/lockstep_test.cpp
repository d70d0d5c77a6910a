// The speed shortcuts change nothing the guest or the player sees: the same
// run with and without GBAKILN_EXACT (which turns every shortcut off and is
// read once per process, so each run is a child process of this test)
// agrees at every frame boundary, the slice return at which the frame loop
// sees a new frame, with the devices settled: every section of the state
// image but META, the picture and the sound samples so far as one stream.
// The first difference is named by frame, section and byte.
//
// LOCKSTEP_FRAMES sets the frames of a long run (the default is short).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cinttypes>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "debug/snapshot.h"
#include "gba/save_config.h"
#include "machine_harness.h"
#include "platform/process.h"
#include "runtime/idle.h"
#include "runtime/runtime_arm.h"
#include "tests/support/switch_env.h"

extern const uint32_t kBiosDispatchTableLen;

namespace {

constexpr const char* kEpoch = "1700000000";
constexpr uint64_t kShortFrames = LOCKSTEP_FRAMES;
// Slices allowed per frame before a child gives up (a guest that never
// finishes a frame).
constexpr uint64_t kMaxSlicesPerFrame = 4'000'000;

struct Section {
  std::string tag;
  std::vector<uint8_t> bytes;
};

// What the run shows at one frame boundary.
std::vector<Section> boundary(e2e::Machine& m, const std::vector<int16_t>& sound) {
  std::vector<Section> out;
  std::vector<uint8_t> image;
  gbakiln::debug::SnapshotContext ctx;
  ctx.machine = m.machine.get();
  std::string err;
  if (!gbakiln::debug::save_state_bytes(&image, ctx, &err)) {
    std::fprintf(stderr, "lockstep: no state image: %s\n", err.c_str());
    std::exit(2);
  }
  // The 52-byte header, then tag, length and payload per section.
  size_t at = 52;
  while (at + 8 <= image.size()) {
    const std::string tag(reinterpret_cast<const char*>(&image[at]), 4);
    uint32_t len = 0;
    std::memcpy(&len, &image[at + 4], 4);
    at += 8;
    if (at + len > image.size()) break;
    if (tag != "META") out.push_back({tag, std::vector<uint8_t>(image.begin() + at, image.begin() + at + len)});
    at += len;
  }
  const gba::GbaPpu& ppu = *m.ppu;
  const size_t picture = size_t{ppu.view_width()} * 160 * 3;
  const uint8_t* p = ppu.latched_framebuffer.get();
  out.push_back({"PICT", std::vector<uint8_t>(p, p + picture)});
  const auto* s = reinterpret_cast<const uint8_t*>(sound.data());
  out.push_back({"SND ", std::vector<uint8_t>(s, s + sound.size() * sizeof(int16_t))});
  return out;
}

// The child: boots the cartridge as the game session does, runs the frames
// and prints one line per frame boundary; with LOCKSTEP_DUMP_FRAME set it
// writes that boundary's sections to LOCKSTEP_DUMP_PATH instead.
int run_child(uint64_t frames) {
  e2e::Machine m;
  std::string err;
  if (!m.load_rom_file(LOCKSTEP_IMAGE, &err) || !m.load_bios_file(GK_BIOS_STANDIN, &err)) {
    std::fprintf(stderr, "lockstep: %s\n", err.c_str());
    return 2;
  }
  uint32_t offset = 0;
  std::string tag;
  switch (gba::detect_save_type(m.rom.data(), m.rom.size(), &offset, &tag)) {
    case gba::SaveType::Sram: m.bus->save.configure_sram(32768); break;
    case gba::SaveType::Flash64K: m.bus->save.configure_flash(65536); break;
    case gba::SaveType::Flash128K: m.bus->save.configure_flash(131072); break;
    case gba::SaveType::Eeprom: m.bus->save.configure_eeprom(8192); break;
    case gba::SaveType::None: break;
  }
  // A cartridge that picks its work by the save's first byte gets it here.
  if (const char* first = std::getenv("LOCKSTEP_SAVE_BYTE")) {
    std::vector<uint8_t> save(32768, 0);
    save[0] = static_cast<uint8_t>(std::strtoul(first, nullptr, 10));
    if (!m.bus->save.load_sram_bytes(save.data(), save.size())) {
      std::fprintf(stderr, "lockstep: the cartridge has no SRAM for LOCKSTEP_SAVE_BYTE\n");
      return 2;
    }
  }
  m.bus->rtc.configure(m.rom.data(), m.rom.size());
  m.bus->gpio.attach(&m.bus->rtc);
  m.publish();
  m.boot_reset();
  m.bus->io.set_keyinput(0x3FF);
  const char* dump_frame = std::getenv("LOCKSTEP_DUMP_FRAME");
  const char* dump_path = std::getenv("LOCKSTEP_DUMP_PATH");
  const uint64_t dump_at = dump_frame ? std::strtoull(dump_frame, nullptr, 10) : UINT64_MAX;
  // The parent checks that the switch took hold.
  std::printf("mode exact=%d\n", gbakiln::switches::exact_mode() ? 1 : 0);
  std::vector<int16_t> sound;
  int16_t drained[4096];
  uint64_t settled = m.ppu->frame, seen = 0, slices = 0;
  while (seen < frames) {
    // The windowless frame loop's turn.
    gbakiln::idle_allow_turn_skips(UINT64_MAX);
    m.slice();
    (void)gbakiln::idle_take_skipped_turns();
    if (++slices > kMaxSlicesPerFrame * (seen + 1)) {
      std::fprintf(stderr, "lockstep: frame %" PRIu64 " never ended\n", seen + 1);
      return 3;
    }
    if (m.ppu->frame == settled) continue;
    runtime_settle_devices();
    settled = m.ppu->frame;
    ++seen;
    for (uint64_t n; (n = m.bus->audio.drain_samples(drained, std::size(drained))) != 0;)
      sound.insert(sound.end(), drained, drained + n);
    const std::vector<Section> sections = boundary(m, sound);
    if (seen == dump_at && dump_path != nullptr) {
      std::ofstream f(dump_path, std::ios::binary);
      for (const Section& s : sections) {
        const uint64_t n = s.bytes.size();
        f.write(s.tag.data(), 4);
        f.write(reinterpret_cast<const char*>(&n), sizeof n);
        f.write(reinterpret_cast<const char*>(s.bytes.data()), static_cast<std::streamsize>(n));
      }
      return f ? 0 : 2;
    }
    std::printf("F %" PRIu64 " cycles %" PRIu64, seen, g_runtime_cycles);
    for (const Section& s : sections)
      std::printf(" %s=%016" PRIx64, s.tag.c_str(), e2e::fnv1a(s.bytes.data(), s.bytes.size()));
    std::printf("\n");
  }
  gbakiln::idle_allow_turn_skips(0);
  std::fflush(stdout);
  return 0;
}

std::string read_text(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream s(text);
  for (std::string line; std::getline(s, line);)
    if (line.rfind("F ", 0) == 0) out.push_back(line);
  return out;
}

struct ChildRun {
  int exit_code = -1;
  std::string output;
};

ChildRun spawn(bool exact, const std::string& save_byte, uint64_t frames, const std::string& log,
               uint64_t dump_frame = 0, const std::string& dump_path = "") {
  gktest::set_env("LOCKSTEP_CHILD_FRAMES", std::to_string(frames).c_str());
  if (!save_byte.empty()) gktest::set_env("LOCKSTEP_SAVE_BYTE", save_byte.c_str());
  gktest::set_env("KILN_RTC_EPOCH", kEpoch);
  if (exact)
    gktest::set_env("GBAKILN_EXACT", "1");
  else
    gktest::unset_env("GBAKILN_EXACT");
  if (dump_frame != 0) {
    gktest::set_env("LOCKSTEP_DUMP_FRAME", std::to_string(dump_frame).c_str());
    gktest::set_env("LOCKSTEP_DUMP_PATH", dump_path.c_str());
  }
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  self[n > 0 ? n : 0] = '\0';
  // A bound on a hung child: generous against the few seconds a short run takes.
  const platform::ProcessResult pr = platform::run_process(
      {self, "--gtest_also_run_disabled_tests", "--gtest_filter=LockstepChild.DISABLED_Run"}, log,
      60000 + frames * 200);
  for (const char* v : {"LOCKSTEP_CHILD_FRAMES", "GBAKILN_EXACT", "LOCKSTEP_DUMP_FRAME", "LOCKSTEP_DUMP_PATH",
                        "KILN_RTC_EPOCH", "LOCKSTEP_SAVE_BYTE"})
    gktest::unset_env(v);
  return ChildRun{pr.exit_code, read_text(log)};
}

std::vector<Section> read_dump(const std::string& path) {
  std::vector<Section> out;
  const std::string all = read_text(path);
  size_t at = 0;
  while (at + 12 <= all.size()) {
    Section s;
    s.tag = all.substr(at, 4);
    uint64_t n = 0;
    std::memcpy(&n, all.data() + at + 4, sizeof n);
    at += 12;
    if (at + n > all.size()) break;
    s.bytes.assign(all.begin() + static_cast<std::ptrdiff_t>(at), all.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
    out.push_back(std::move(s));
  }
  return out;
}

// The first section and byte where the two dumps of one boundary differ.
std::string first_difference(const std::vector<Section>& fast, const std::vector<Section>& exact) {
  for (size_t i = 0; i < fast.size() && i < exact.size(); ++i) {
    const Section &a = fast[i], &b = exact[i];
    const size_t n = std::min(a.bytes.size(), b.bytes.size());
    for (size_t k = 0; k < n; ++k) {
      if (a.bytes[k] != b.bytes[k]) {
        char buf[160];
        std::snprintf(buf, sizeof buf, "section %s byte %zu: 0x%02X with the shortcuts, 0x%02X without", a.tag.c_str(),
                      k, a.bytes[k], b.bytes[k]);
        return buf;
      }
    }
    if (a.bytes.size() != b.bytes.size())
      return "section " + a.tag + ": " + std::to_string(a.bytes.size()) + " bytes with the shortcuts, " +
             std::to_string(b.bytes.size()) + " without";
  }
  if (fast.size() != exact.size()) return "a different number of sections";
  return "the dumps agree (the difference is in the cycle count)";
}

uint64_t frames_to_run() {
  if (const char* v = std::getenv("LOCKSTEP_FRAMES")) {
    const uint64_t n = std::strtoull(v, nullptr, 10);
    if (n != 0) return n;
  }
  return kShortFrames;
}

TEST(LockstepChild, DISABLED_Run) {
  const char* frames = std::getenv("LOCKSTEP_CHILD_FRAMES");
  ASSERT_NE(frames, nullptr);
  ASSERT_GT(kBiosDispatchTableLen, 0u) << "the BIOS was not translated into this program";
  std::fflush(stdout);
  std::_Exit(run_child(std::strtoull(frames, nullptr, 10)));
}

// One run of the cartridge, with the save's first byte set when save_byte
// is not empty.
void expect_lockstep(const std::string& save_byte) {
  const uint64_t frames = frames_to_run();
  const std::string dir =
      std::string(LOCKSTEP_TMP) + "/" + LOCKSTEP_NAME + (save_byte.empty() ? "" : "_save" + save_byte);
  std::filesystem::create_directories(dir);
  const ChildRun fast = spawn(false, save_byte, frames, dir + "/fast.log");
  const ChildRun exact = spawn(true, save_byte, frames, dir + "/exact.log");
  ASSERT_EQ(fast.exit_code, 0) << fast.output;
  ASSERT_EQ(exact.exit_code, 0) << exact.output;
  EXPECT_NE(fast.output.find("mode exact=0\n"), std::string::npos) << fast.output;
  EXPECT_NE(exact.output.find("mode exact=1\n"), std::string::npos) << exact.output;
  const std::vector<std::string> a = lines_of(fast.output), b = lines_of(exact.output);
  ASSERT_EQ(a.size(), frames) << fast.output;
  ASSERT_EQ(b.size(), frames) << exact.output;
  for (uint64_t i = 0; i < frames; ++i) {
    if (a[i] == b[i]) continue;
    const uint64_t frame = i + 1;
    (void)spawn(false, save_byte, frame, dir + "/fast_dump.log", frame, dir + "/fast.dump");
    (void)spawn(true, save_byte, frame, dir + "/exact_dump.log", frame, dir + "/exact.dump");
    ADD_FAILURE() << LOCKSTEP_NAME << ": frame " << frame << " differs, "
                  << first_difference(read_dump(dir + "/fast.dump"), read_dump(dir + "/exact.dump"))
                  << "\n  with the shortcuts: " << a[i] << "\n  without:            " << b[i];
    return;
  }
}

TEST(Lockstep, ShortcutsChangeNothingAtAnyFrameBoundary) {
  // LOCKSTEP_SAVE_BYTES: the first save bytes to run the cartridge with,
  // one run each ("" for one run with the save blank).
  std::stringstream list(LOCKSTEP_SAVE_BYTES);
  std::string save_byte;
  bool any = false;
  while (std::getline(list, save_byte, ',')) {
    SCOPED_TRACE("save byte " + save_byte);
    expect_lockstep(save_byte);
    any = true;
  }
  if (!any) expect_lockstep("");
}

}  // namespace
