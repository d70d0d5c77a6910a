/*
 * Checks the path from finding a sound driver in a ROM image to replacing its output with a
 * separately rendered version. Detection yields signatures; a shadow set up with them reads the
 * driver's records from guest memory at each frame hook, derives voices and gains, and renders
 * samples between hooks. A verifier compares that rendering with the FIFO output and arms the
 * shadow when they agree. Most tests build a FakeGuest, write records into it and step one stage
 * alone; later ones run the stages inside GbaAudio and check the live report.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

#include "audio_test_util.h"
#include "fake_guest.h"
#include "gba/audio.h"
#include "gba/mp2k.h"
#include "gba/mp2k_live.h"
#include "tests/support/switch_env.h"

using audiotest::FakeGuest;
using gba::Mp2kShadow;
using gba::Mp2kSig;
using gba::ShadowVerifier;

namespace {

// Stores the word with its low byte first and does no bounds check, so off + 4 must lie within the
// image.
void put32(std::vector<uint8_t>& img, size_t off, uint32_t v) {
  for (int i = 0; i < 4; ++i) img[off + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Lays down the 20 bytes that detection looks for. The word at +8 is the one that varies and comes
// back as sound_main_ram, while off comes back as sound_main_off.
void pool(std::vector<uint8_t>& img, size_t off, uint32_t main_addr) {
  put32(img, off, 0x03007FF0);
  put32(img, off + 4, 0x68736D53);
  put32(img, off + 8, main_addr);
  put32(img, off + 12, 0x04000006);
  put32(img, off + 16, 0x350);
}

// Makes the 48 bytes at `off` hash to `target`: the last four bytes are chosen
// by running the CRC backwards from the target.
void forge_window(std::vector<uint8_t>& img, size_t off, uint32_t target) {
  // The usual byte-at-a-time table for the reflected CRC-32 polynomial. It has to match the
  // polynomial of crc32_window, or the forged bytes will not reach the target.
  uint32_t table[256];
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    table[i] = c;
  }
  // The first 44 bytes are arbitrary; any filler works because the last four make up for it. What
  // the image held in these 48 bytes is overwritten.
  for (size_t i = 0; i < 44; ++i) img[off + i] = static_cast<uint8_t>(i * 7 + 3);
  uint32_t state = gba::crc32_window(&img[off], 44);
  uint32_t reg = target;
  for (int n = 0; n < 4; ++n) {
    // A forward step shifts the register right by 8 and XORs in a table entry, so the new top byte
    // comes from that entry alone. The 256 top bytes differ, so the search ends at one index,
    // which was the low byte before the step. Undoing the XOR and shifting left restores the rest.
    uint32_t idx = 0;
    while ((table[idx] >> 24) != (reg >> 24)) idx++;
    reg = ((reg ^ table[idx]) << 8) | idx;
  }
  // Four forward steps over data w start from state ^ w. The loop has recovered that starting
  // value in reg, so w is reg ^ state. This takes the result of crc32_window as the bare register,
  // with no final inversion.
  put32(img, off + 44, reg ^ state);
}

// Plain signed 8-bit sample data.
std::vector<uint8_t> ramp(int n, int start = 0) {
  std::vector<uint8_t> v(n);
  for (int i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(start + i);
  return v;
}

// Mirrors the driver's integer steps, and the order of the shifts matters because each one drops
// bits. Level 100 at volume 255 gives 25500 >> 8 = 99, then 99 / 256. With master 16 the first
// shift leaves the level as it is.
float gain_of(uint32_t level, uint32_t vol, uint32_t master = 16) {
  return static_cast<float>((((master * level) >> 4) * vol) >> 8) / 256.0f;
}

// Copies the value, since the pointer from getenv may go stale when the variable is changed. Keeps
// unset apart from empty, which the switch treats differently.
std::optional<std::string> env_before(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

}  // namespace

// ---------------------------------------------------------------- detection

TEST(Mp2kDetect, NothingInEmptyOrShortImages) {
  // 19 bytes are one short of a whole pool, so a scan that reads a full pool at offset 0 would run
  // past the end.
  std::vector<uint8_t> img(19, 0);
  EXPECT_TRUE(gba::mp2k_detect(nullptr, 100).empty());
  EXPECT_TRUE(gba::mp2k_detect(img.data(), img.size()).empty());
  std::vector<uint8_t> blank(4096, 0);
  EXPECT_TRUE(gba::mp2k_detect(blank.data(), blank.size()).empty());
}

TEST(Mp2kDetect, LiteralPools) {
  struct Case {
    const char* what;
    std::vector<std::pair<size_t, uint32_t>> pools;
    std::vector<std::pair<uint64_t, uint32_t>> want;
  };
  // Hits come in image order, at most four, with repeated words dropped. The word must start with
  // 02 or 03 and be odd or a multiple of 4, so 0x03000102 fails while 0x03000104 and 0x03000107
  // pass. Pools sit on 4-byte boundaries, and one that ends exactly at the image end still counts.
  const Case cases[] = {
      {"one pool", {{0x100, 0x03001235}}, {{0x100, 0x03001235}}},
      {"five distinct give four",
       {{0x100, 0x03000001}, {0x200, 0x03000005}, {0x300, 0x02000008}, {0x400, 0x03000009}, {0x500, 0x0300000D}},
       {{0x100, 0x03000001}, {0x200, 0x03000005}, {0x300, 0x02000008}, {0x400, 0x03000009}}},
      {"same word twice", {{0x100, 0x03000101}, {0x180, 0x03000101}}, {{0x100, 0x03000101}}},
      {"word leaves 2 mod 4", {{0x100, 0x03000102}}, {}},
      {"word multiple of 4", {{0x100, 0x03000104}}, {{0x100, 0x03000104}}},
      {"word 3 mod 4 is odd", {{0x100, 0x03000107}}, {{0x100, 0x03000107}}},
      {"word outside RAM", {{0x100, 0x08000101}}, {}},
      {"unaligned pool", {{0x102, 0x03000101}}, {}},
      {"pool ends at the image end", {{4096 - 20, 0x02000001}}, {{4096 - 20, 0x02000001}}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> img(4096, 0);
    for (auto [off, w] : c.pools) pool(img, off, w);
    std::vector<Mp2kSig> got = gba::mp2k_detect(img.data(), img.size());
    ASSERT_EQ(got.size(), c.want.size()) << c.what;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].sound_main_off, c.want[i].first) << c.what;
      EXPECT_EQ(got[i].sound_main_ram, c.want[i].second) << c.what;
    }
  }
}

TEST(Mp2kDetect, CodeWindowWhenNoPool) {
  struct Case {
    const char* what;
    size_t size, off;
    uint32_t word;
    bool pool;
    std::vector<std::pair<uint64_t, uint32_t>> want;
    bool noise = false;     // the image filled with varied bytes first
    size_t second_off = 0;  // a second window there, when not 0
  };
  // The result word sits 0x74 bytes after the window start, so a window needs 0x78 bytes; the
  // third case is one byte short. The search stops at the first matching window: if its word is
  // outside RAM the result is empty, even though the second window at 0x1400 has a good word.
  const Case cases[] = {
      {"window in RAM", 4096, 0x402, 0x03004321, false, {{0x402, 0x03004321}}},
      {"window word outside RAM", 4096, 0x402, 0x08004321, false, {}},
      {"word past the image end", 0x402 + 0x77, 0x402, 0x03004321, false, {}},
      {"a pool wins", 4096, 0x402, 0x03004321, true, {{0x800, 0x03000001}}},
      {"odd offset is not scanned", 4096, 0x403, 0x03004321, false, {}},
      {"window among varied bytes", 8192, 0x1236, 0x03004321, false, {{0x1236, 0x03004321}}, true},
      {"window at the start", 4096, 0, 0x02001000, false, {{0, 0x02001000}}, true},
      {"only the first window counts", 8192, 0x1000, 0x08000000, false, {}, true, 0x1400},
      {"the earlier of two windows", 8192, 0x1000, 0x03000010, false, {{0x1000, 0x03000010}}, true, 0x1400},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> img(c.size, 0);
    // A fixed seed gives the same bytes on each run. The top byte of the generator is used because
    // the low bits of such a generator repeat quickly.
    uint32_t x = 0x9E3779B9u;
    if (c.noise) {
      for (uint8_t& b : img) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(x >> 24);
      }
    }
    if (c.second_off != 0) {
      forge_window(img, c.second_off, 0xD8158030u);
      put32(img, c.second_off + 0x74, 0x03007000);
    }
    forge_window(img, c.off, 0xD8158030u);
    // Makes sure the forging worked, so an empty result below can be put down to detection and not
    // to the test image.
    ASSERT_EQ(gba::crc32_window(&img[c.off], 48), 0xD8158030u);
    if (c.off + 0x78 <= c.size) put32(img, c.off + 0x74, c.word);
    if (c.pool) pool(img, 0x800, 0x03000001);
    std::vector<Mp2kSig> got = gba::mp2k_detect(img.data(), img.size());
    ASSERT_EQ(got.size(), c.want.size()) << c.what;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].sound_main_off, c.want[i].first) << c.what;
      EXPECT_EQ(got[i].sound_main_ram, c.want[i].second) << c.what;
    }
  }
}

// The scan rolls its register over four stretches of the image at once; the
// first window must still be the first of the image, wherever the stretches
// begin and end. Checked against a plain scan of every even offset.
TEST(Mp2kDetect, CodeWindowSameFirstMatchAsAPlainScan) {
  // The reference answer. It takes the positions where 52 bytes remain, although the window is 48
  // long, and gives up after the first match whether or not its word is usable.
  auto plain = [](const std::vector<uint8_t>& img) {
    std::vector<std::pair<uint64_t, uint32_t>> out;
    for (uint64_t j = 0; j + 52 <= img.size(); j += 2) {
      if (gba::crc32_window(&img[j], 48) != 0xD8158030u) continue;
      if (j + 0x78 <= img.size()) {
        const uint32_t w =
            img[j + 0x74] | (img[j + 0x75] << 8) | (img[j + 0x76] << 16) | (uint32_t(img[j + 0x77]) << 24);
        if ((w >> 24) == 2 || (w >> 24) == 3) out.push_back({j, w});
      }
      break;
    }
    return out;
  };
  struct Case {
    const char* what;
    size_t size;
    std::vector<size_t> windows;  // later ones forged first, so the earlier bytes are whole
  };
  // 8192 bytes have 4071 positions: stretches of 1017 start at 0, 2034,
  // 4068 and 6102, and the last three positions (8136..8140) come after.
  const Case cases[] = {
      {"first position of the second stretch", 8192, {2034}},
      {"last position of the first stretch", 8192, {2032}},
      {"first position of the last stretch", 8192, {6102}},
      {"a later stretch sees its window first", 8192, {2304, 6144}},
      {"three stretches with windows", 8192, {2100, 4200, 6300}},
      {"the first stretch wins over the last", 8192, {100, 6110}},
      {"window after the four stretches (no room for the word)", 8192, {8136}},
      {"smallest image with a window", 52, {0}},
      {"stretches of one position", 58, {2}},
      {"window with its word at the image end", 200, {80}},
      {"odd size", 8193, {6104}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> img(c.size, 0);
    uint32_t x = 0x2545F491u;
    for (uint8_t& b : img) {
      x = x * 1664525u + 1013904223u;
      b = static_cast<uint8_t>(x >> 24);
    }
    for (size_t i = c.windows.size(); i-- > 0;) {
      const size_t off = c.windows[i];
      forge_window(img, off, 0xD8158030u);
      // Words differ by 0x10 per window, so picking the wrong window shows in the word as well as
      // in the offset.
      if (off + 0x78 <= c.size) put32(img, off + 0x74, 0x03000100u + static_cast<uint32_t>(i) * 0x10);
    }
    const auto want = plain(img);
    // Keeps the comparison from passing with two empty results when the first window has room for
    // its word.
    if (c.windows.front() + 0x78 <= c.size) {
      ASSERT_EQ(want.size(), 1u) << c.what;
    }
    const std::vector<Mp2kSig> got = gba::mp2k_detect(img.data(), img.size());
    ASSERT_EQ(got.size(), want.size()) << c.what;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].sound_main_off, want[i].first) << c.what;
      EXPECT_EQ(got[i].sound_main_ram, want[i].second) << c.what;
    }
  }
}

// ---------------------------------------------------------------- memory views

// A scan told to stop gives up with no hits, whichever scan it is in; a
// flag left clear changes nothing.
TEST(Mp2kDetect, StoppedScanFindsNothing) {
  // One image holds a pool and the other a window, so the pair covers both scans: in the second
  // image the pool scan finds nothing and the window scan takes over.
  std::vector<uint8_t> with_pool(1 << 20, 0), with_window(1 << 20, 0);
  pool(with_pool, 0x80000, 0x03001235);
  forge_window(with_window, 0x80002, 0xD8158030u);
  put32(with_window, 0x80002 + 0x74, 0x03004321);
  for (const std::vector<uint8_t>* img : {&with_pool, &with_window}) {
    std::atomic<bool> stop{false};
    EXPECT_EQ(gba::mp2k_detect(img->data(), img->size(), &stop).size(), 1u);
    stop = true;
    EXPECT_TRUE(gba::mp2k_detect(img->data(), img->size(), &stop).empty());
  }
}

TEST(Mp2kMemView, RegionsAndBounds) {
  FakeGuest g;
  g.w32(0x03007FFC, 0xA1B2C3D4);
  g.w8(0x0203FFFF, 0x5A);
  g.rom[0x10] = 0x77;
  gba::MemView v = g.view();
  struct Case {
    uint32_t addr;
    uint64_t len;
    bool ok;
  };
  // A range must lie wholly inside one region. 0x03007FFD with 4 bytes crosses the end of the 32
  // KiB of IWRAM, while 0x0300FFFC is masked to 0x7FFC and fits. 0x8001 bytes are one more than
  // the region holds. ROM can be read at 0x0A000010 too, and its end is that of the image.
  const Case cases[] = {
      {0x03007FFC, 4, true},  {0x03007FFD, 4, false}, {0x0300FFFC, 4, true},  // IWRAM mirrors by mask
      {0x0203FFFF, 1, true},  {0x0203FFFF, 2, false}, {0x08000010, 1, true},
      {0x0A000010, 1, true},  {0x0800FFFF, 2, false}, {0x0E000000, 1, false},
      {0x04000000, 1, false}, {0x00000000, 1, false}, {0x03000000, 0x8001, false},
  };
  for (const Case& c : cases) EXPECT_EQ(v.slice(c.addr, c.len) != nullptr, c.ok) << std::hex << c.addr << " " << c.len;
  uint32_t w = 0;
  ASSERT_TRUE(v.u32(0x03007FFC, w));
  EXPECT_EQ(w, 0xA1B2C3D4u);
  EXPECT_FALSE(v.u32(0x03007FFE, w));
  uint8_t b = 0;
  ASSERT_TRUE(v.u8(0x0203FFFF, b));
  EXPECT_EQ(b, 0x5A);
  // A view without memory attached must refuse reads instead of following null pointers.
  gba::MemView empty;
  EXPECT_EQ(empty.slice(0x03000000, 1), nullptr);
}

// ---------------------------------------------------------------- samples

TEST(Mp2kSamples, DpcmBlocks) {
  // A block is one starting value and 63 differences in nibbles: the low nibble of byte 1, then
  // high before low in bytes 2 to 32. A nibble selects a square, so 0x21 adds 1 and 0x43 adds 16
  // and then 9: 10, 11, 27, 36. The high nibble of byte 1 is skipped.
  uint8_t block[33] = {10, 0x21, 0x43};
  int8_t out[64];
  gba::mp2k_decode_block(block, out);
  EXPECT_EQ(out[0], 10);
  EXPECT_EQ(out[1], 11);
  EXPECT_EQ(out[2], 27);
  EXPECT_EQ(out[3], 36);
  EXPECT_EQ(out[4], 36);  // zero bytes add nothing
  // Nibble 7 adds 49. 169 does not fit in a signed byte and must come out as 169 - 256 = -87, not
  // be clamped to 127.
  uint8_t wrap[33] = {120, 0x07};
  gba::mp2k_decode_block(wrap, out);
  EXPECT_EQ(out[1], -87);  // 120 + 49 wraps
  // Sample 63 uses the low nibble of the last byte.
  uint8_t last[33] = {0};
  // Nibble 8 subtracts 64 and nibble 1 adds 1, so the last two samples are -64 and -63.
  last[32] = 0x81;
  gba::mp2k_decode_block(last, out);
  EXPECT_EQ(out[62], -64);
  EXPECT_EQ(out[63], -63);
}

TEST(Mp2kSamples, NoteOnChecksHeaderAndData) {
  struct Case {
    const char* what;
    uint32_t wav;
    uint32_t count, loop;
    uint8_t type;
    bool ok;
  };
  // Data begins 16 bytes after the header and must be readable to its end. From 0x0203FF00 that
  // leaves 240 bytes: 0x100 plain samples do not fit, but 0x1C0 compressed ones need 231 and do.
  // 0x200 compressed ones need (33 * 512 + 63) >> 6 = 264 and are refused.
  const Case cases[] = {
      {"plain in EWRAM", 0x02001000, 100, 0, 0, true},
      {"plain in ROM", 0x08000100, 100, 0, 0, true},
      {"count 0", 0x02001000, 0, 0, 0, false},
      {"count above 16 Mi", 0x02001000, 0x1000001, 0, 0, false},
      {"loop start past count", 0x02001000, 100, 101, 0, false},
      {"header unreadable", 0x05000000, 100, 0, 0, false},
      {"data runs past EWRAM", 0x0203FF00, 0x100, 0, 0, false},
      {"compressed fits", 0x0203FF00, 0x1C0, 0, 0x20, true},  // (33 * 448 + 63) >> 6 = 231 bytes
      {"compressed too long", 0x0203FF00, 0x200, 0, 0x20, false},
      {"ROM data past image", 0x0800FF00, 0x200, 0, 0, false},
  };
  for (const Case& c : cases) {
    FakeGuest g;
    g.wave(c.wav, {}, c.count, c.loop, true);
    Mp2kShadow s;
    Mp2kShadow::Voice v;
    // A marker value. A refused note must leave the voice as it was, and 7 surviving proves that
    // the count was not touched.
    v.sample_count = 7;
    bool ok = s.note_on(v, g.view(), c.type, 0, c.wav);
    EXPECT_EQ(ok, c.ok) << c.what;
    if (ok) {
      EXPECT_EQ(v.data_address, c.wav + 16) << c.what;
      EXPECT_EQ(v.sample_count, c.count);
      EXPECT_EQ(v.loops, 1);
      EXPECT_EQ(v.compressed, c.type ? 1 : 0);
      EXPECT_EQ(v.position, 0.0);
    } else {
      EXPECT_EQ(v.sample_count, 7u) << c.what;  // unchanged
    }
  }
  // Start-from-counter mode starts at the driver's counter, at most the count.
  FakeGuest g;
  g.wave(0x02001000, {}, 100, 0, false);
  Mp2kShadow s;
  s.start_from_counter = 1;
  Mp2kShadow::Voice v;
  ASSERT_TRUE(s.note_on(v, g.view(), 0, 40, 0x02001000));
  EXPECT_EQ(v.position, 40.0);
  EXPECT_EQ(v.loops, 0);
  // A counter of 400 is beyond the 100 samples, so the voice starts at the end instead of outside
  // the data.
  ASSERT_TRUE(s.note_on(v, g.view(), 0, 400, 0x02001000));
  EXPECT_EQ(v.position, 100.0);
}

TEST(Mp2kSamples, InterpolationAndLoops) {
  FakeGuest g;
  g.wave(0x02001000, ramp(100), 100, 40, true);
  Mp2kShadow s;
  Mp2kShadow::Voice v;
  ASSERT_TRUE(s.note_on(v, g.view(), 0, 0, 0x02001000));
  gba::MemView view = g.view();
  struct Case {
    double pos, step;
    float want;
    double pos_after;
  };
  // The loop is 60 samples long, from 40 to 100. 130.5 wraps once to 70.5, and 160 has to wrap
  // twice to reach 40. At 99.5 the neighbour of sample 99 is sample 40, giving 69.5. Positions are
  // wrapped on reading, not after the step, so that case may leave 100.0 behind.
  const Case cases[] = {
      {10.25, 1.0, 10.25f / 128, 11.25},
      {130.5, 0.0, 70.5f / 128, 70.5},                    // wraps into the loop
      {99.5, 0.5, (99 + (40 - 99) * 0.5f) / 128, 100.0},  // last sample blends with the loop start
      {160.0, 2.0, 40.0f / 128, 42.0},
  };
  for (const Case& c : cases) {
    v.position = c.pos;
    v.step = c.step;
    EXPECT_NEAR(s.sample_voice(v, view), c.want, 1e-6) << c.pos;
    EXPECT_NEAR(v.position, c.pos_after, 1e-9) << c.pos;
  }
  // Without loop: the last sample holds, and past the end it is 0 and stays.
  v.loops = 0;
  v.position = 99.5;
  v.step = 1;
  EXPECT_NEAR(s.sample_voice(v, view), 99.0f / 128, 1e-6);
  // Position 100.5 is past the end, so the result is 0 and the step of 1 is not added; a finished
  // voice does not keep counting up.
  EXPECT_EQ(s.sample_voice(v, view), 0.0f);
  EXPECT_EQ(v.position, 100.5);
  // Unreadable data reads as 0.
  Mp2kShadow::Voice far;
  far.data_address = 0x05000000;
  far.sample_count = 10;
  far.step = 1;
  EXPECT_EQ(s.sample_voice(far, view), 0.0f);
}

TEST(Mp2kSamples, CompressedFetchDecodesBlocks) {
  FakeGuest g;
  // 66 bytes are two blocks of 33, that is 128 samples. Sample 64 therefore comes from byte 33,
  // not from byte 64.
  std::vector<uint8_t> data(66, 0);
  data[0] = 10;
  data[1] = 0x21;
  data[2] = 0x43;
  data[33] = 0x90;  // block 1 starts at -112
  data[34] = 0x01;
  g.wave(0x02002000, data, 128, 0, false);
  Mp2kShadow s;
  Mp2kShadow::Voice v;
  ASSERT_TRUE(s.note_on(v, g.view(), 0x20, 0, 0x02002000));
  gba::MemView view = g.view();
  // fetch returns the signed sample value itself; the division by 128 happens in sample_voice.
  EXPECT_EQ(s.fetch(v, view, 3), 36.0f);
  EXPECT_EQ(v.decoded_block, 0u);
  EXPECT_EQ(s.fetch(v, view, 64), -112.0f);
  EXPECT_EQ(s.fetch(v, view, 65), -111.0f);
  EXPECT_EQ(v.decoded_block, 1u);
  // A block that is not wholly readable reads as 0 and keeps the buffer.
  v.data_address = 0x0203FFF0;
  EXPECT_EQ(s.fetch(v, view, 0), 0.0f);
  EXPECT_EQ(v.decoded_block, 1u);
}

// ---------------------------------------------------------------- frame hook

TEST(Mp2kFrameHook, EnvelopesAndGains) {
  struct Case {
    const char* what;
    FakeGuest::Rec rec;
    bool active;
    // The envelope level at the start of the frame and the one predicted for its end; rendering
    // ramps between the two.
    uint32_t a, b;
  };
  auto R = [](uint8_t status, uint8_t atk, uint8_t dec, uint8_t sus, uint8_t rel, uint8_t env, uint8_t echo,
              uint8_t echo_len) {
    FakeGuest::Rec r;
    r.status = status;
    r.atk = atk;
    r.dec = dec;
    r.sus = sus;
    r.rel = rel;
    r.env = env;
    r.echo = echo;
    r.echo_len = echo_len;
    r.wav = 0x02001000;
    return r;
  };
  // Levels move by the driver's integer rules. Decay and release scale by rate / 256, so 200 at
  // 128 becomes 100 and then 50, and 255 at 128 becomes 127. Decay stops at the sustain level: 255
  // * 16 >> 8 = 15 is raised to 50. With sustain or release at the bottom, a nonzero echo holds
  // the level and zero ends the voice. In the echo state the length is counted down first, so 1
  // ends and 2 plays on.
  const Case cases[] = {
      {"start", R(0x80, 100, 0, 0, 0, 0, 0, 0), true, 100, 200},
      {"start capped", R(0x80, 200, 0, 0, 0, 0, 0, 0), true, 200, 255},
      {"start full attack", R(0x80, 255, 128, 50, 0, 0, 0, 0), true, 255, 127},
      {"start full attack sustain", R(0x80, 255, 16, 50, 0, 0, 0, 0), true, 255, 50},
      {"start and stop", R(0xC0, 100, 0, 0, 0, 0, 0, 0), false, 0, 0},
      {"echo too short", R(0x04, 0, 0, 0, 0, 77, 0, 1), false, 0, 0},
      {"echo", R(0x04, 0, 0, 0, 0, 77, 0, 2), true, 77, 77},
      {"release", R(0x40, 0, 0, 0, 128, 200, 10, 0), true, 100, 50},
      {"release to echo floor", R(0x40, 0, 0, 0, 128, 30, 10, 0), true, 15, 10},
      {"release at echo", R(0x40, 0, 0, 0, 128, 10, 20, 0), true, 20, 20},
      {"release ends", R(0x40, 0, 0, 0, 64, 2, 0, 0), false, 0, 0},
      {"attack", R(0x03, 50, 0, 0, 0, 100, 0, 0), true, 150, 200},
      {"attack tops out", R(0x03, 10, 128, 60, 0, 250, 0, 0), true, 255, 127},
      {"decay", R(0x02, 0, 128, 50, 0, 200, 0, 0), true, 100, 50},
      {"decay at sustain", R(0x02, 0, 128, 30, 0, 50, 0, 0), true, 30, 30},
      {"decay to echo", R(0x02, 0, 128, 0, 0, 1, 5, 0), true, 5, 5},
      {"decay ends", R(0x02, 0, 128, 0, 0, 1, 0, 0), false, 0, 0},
      {"sustain", R(0x01, 0, 0, 0, 0, 99, 0, 0), true, 99, 99},
      {"inactive", R(0x00, 0, 0, 0, 0, 99, 0, 0), false, 0, 0},
  };
  for (const Case& c : cases) {
    FakeGuest g;
    g.sound_info(1, 15);
    g.wave(0x02001000, ramp(64), 64, 0, true);
    FakeGuest::Rec rec = c.rec;
    // Different volumes right and left, so swapped channels cannot pass unnoticed.
    rec.vol_r = 255;
    rec.vol_l = 128;
    g.record(0, rec);
    Mp2kShadow s;
    s.init({Mp2kSig{0, 0x03001001}});
    s.voices[0].active = 1;  // a voice that was playing before the hook
    s.frame_hook(g.view(), 1000, 0x03001001);
    EXPECT_EQ(s.live, 1) << c.what;
    EXPECT_EQ(s.voices[0].active, c.active ? 1 : 0) << c.what;
    // An inactive voice has no gains worth comparing; its flag, set to 1 above, must have been
    // cleared.
    if (!c.active) continue;
    EXPECT_FLOAT_EQ(s.voices[0].gain_right_start, gain_of(c.a, 255)) << c.what;
    EXPECT_FLOAT_EQ(s.voices[0].gain_left_start, gain_of(c.a, 128)) << c.what;
    EXPECT_FLOAT_EQ(s.voices[0].gain_right_end, gain_of(c.b, 255)) << c.what;
    EXPECT_FLOAT_EQ(s.voices[0].gain_left_end, gain_of(c.b, 128)) << c.what;
  }
}

TEST(Mp2kFrameHook, VoiceSelectionAndRejection) {
  FakeGuest g;
  g.sound_info(4, 7, 10512);
  g.wave(0x02001000, ramp(64), 64, 0, false);
  FakeGuest::Rec ok;
  ok.wav = 0x02001000;
  ok.freq = 0x8000;
  g.record(0, ok);
  FakeGuest::Rec square = ok;
  square.type = 0x01;  // not a sampled voice
  g.record(1, square);
  FakeGuest::Rec odd = ok;
  odd.type = 0x10;  // unsupported kind
  g.record(2, odd);
  FakeGuest::Rec bad_wave = ok;
  bad_wave.wav = 0x07000000;
  g.record(3, bad_wave);
  FakeGuest::Rec fixed = ok;
  fixed.type = 0x08;
  g.record(4, fixed);  // beyond the channel count
  Mp2kShadow s;
  // Two candidate addresses are installed. The first hook arrives from 0x03001001, after which
  // that one is kept and the other dropped.
  s.init({Mp2kSig{0, 0x03001001}, Mp2kSig{4, 0x03002000}});
  EXPECT_EQ(s.address_count, 2);
  for (auto& v : s.voices) v.active = 1;
  s.frame_hook(g.view(), 5000, 0x03001001);
  EXPECT_EQ(s.address_count, 1);
  EXPECT_EQ(s.sound_main[0], 0x03001001u);
  EXPECT_EQ(s.frame_hooks, 1u);
  EXPECT_EQ(s.voices[0].active, 1);
  // Frequency counts in units of the 65536 Hz output rate, so 0x8000 advances half a source sample
  // per output sample.
  EXPECT_DOUBLE_EQ(s.voices[0].step, 0.5);
  EXPECT_EQ(s.voices[1].active, 0);
  EXPECT_EQ(s.voices[2].active, 0);
  EXPECT_EQ(s.voices[3].active, 0);
  // The unsupported kind and the unreadable wave are counted. The voice that is not sampled is
  // simply left out and does not count as a rejection.
  EXPECT_EQ(s.voices_rejected, 2u);
  for (int i = 4; i < 12; ++i) EXPECT_EQ(s.voices[i].active, 0) << i;
  EXPECT_DOUBLE_EQ(s.hold_period, 65536.0 / 10512);
  // Fixed frequency voices step at the driver rate.
  g.w8(FakeGuest::kInfo + 6, 5);
  s.frame_hook(g.view(), 6000, 0);
  EXPECT_EQ(s.voices[4].active, 1);
  EXPECT_DOUBLE_EQ(s.voices[4].step, 10512.0 / 65536);
  // Frame length follows the distance between hooks, clamped to 256..8192.
  EXPECT_EQ(s.frame_length, 1000u);
  // A distance of 30 is ignored rather than clamped. The hook at 6100 gives a short but accepted
  // frame, raised to 256, and the one at 100000 is cut down to 8192.
  s.frame_hook(g.view(), 6030, 0);  // too close: unchanged
  EXPECT_EQ(s.frame_length, 1000u);
  s.frame_hook(g.view(), 6100, 0);
  EXPECT_EQ(s.frame_length, 256u);
  s.frame_hook(g.view(), 100000, 0);
  EXPECT_EQ(s.frame_length, 8192u);
}

TEST(Mp2kFrameHook, MissingDriverKeepsVoices) {
  struct Case {
    const char* what;
    uint32_t ptr;
    uint32_t ident;
    uint32_t rate;
  };
  // The accepted ident is one above the word that pool writes, so the value found in the ROM pool
  // does not pass here. A zero rate is refused too, since the hold period divides by it.
  const Case cases[] = {
      {"pointer outside RAM", 0x05001000, 0x68736D54, 13379},   {"pointer null", 0, 0x68736D54, 13379},
      {"wrong ident", FakeGuest::kInfo, 0x68736D53, 13379},     {"no rate", FakeGuest::kInfo, 0x68736D54, 0},
      {"record past IWRAM end", 0x03007FC0, 0x68736D54, 13379},
  };
  for (const Case& c : cases) {
    FakeGuest g;
    g.sound_info(1, 15, c.rate);
    g.w32(FakeGuest::kInfo, c.ident);
    if (c.ptr == 0x03007FC0) {  // a complete-looking record cut off by the end of IWRAM
      g.w32(c.ptr, c.ident);
      g.w32(c.ptr + 0x10, 224);
      g.w32(c.ptr + 0x14, c.rate);
    }
    // Written last so that it replaces the pointer to the regular record; the hook follows
    // whatever this word holds.
    g.w32(0x03007FF0, c.ptr);
    Mp2kShadow s;
    s.init({Mp2kSig{0, 0x03001000}});
    s.voices[3].active = 1;
    s.frame_hook(g.view(), 100, 0);
    EXPECT_EQ(s.frames_without_driver, 1u) << c.what;
    EXPECT_EQ(s.live, 0) << c.what;
    // A missing driver is treated as a gap: the hook counts it and leaves the voices alone, so one
    // bad frame does not cut off the sound.
    EXPECT_EQ(s.voices[3].active, 1) << c.what;
  }
  // Not ready or without addresses the hook does nothing at all.
  FakeGuest g;
  g.sound_info(1, 15);
  Mp2kShadow s;
  s.frame_hook(g.view(), 100, 0);
  EXPECT_EQ(s.frame_hooks, 0u);
  EXPECT_EQ(s.live, 0);
}

// ---------------------------------------------------------------- render

TEST(Mp2kRender, PlainAndCompressedVoices) {
  FakeGuest g;
  g.sound_info(2, 15);
  // Constant data takes position and interpolation out of the picture: 64 / 128 is 0.5 whatever
  // the step, so the checks below measure gain alone.
  g.wave(0x02001000, std::vector<uint8_t>(64, 64), 64, 0, true);  // constant 0.5
  std::vector<uint8_t> dpcm(33, 0);
  dpcm[0] = static_cast<uint8_t>(-32);
  dpcm[1] = 0x01;  // sample 1 = -31
  g.wave(0x02002000, dpcm, 64, 0, true);
  FakeGuest::Rec a;
  a.wav = 0x02001000;
  // Full attack, decay and sustain keep the level at 255 from start to end, so the gain is flat
  // during the first frame. One voice has volume on the right only and the other on the left only,
  // which lets them be checked apart.
  a.atk = 255;
  a.dec = 255;
  a.sus = 255;
  a.vol_r = 255;
  a.vol_l = 0;
  g.record(0, a);
  FakeGuest::Rec b = a;
  b.type = 0x20;
  b.wav = 0x02002000;
  b.vol_r = 0;
  b.vol_l = 255;
  b.freq = 0;  // holds on sample 0
  g.record(1, b);
  Mp2kShadow s;
  s.init({Mp2kSig{0, 0x03001000}});
  s.frame_hook(g.view(), 1000, 0);
  ASSERT_EQ(s.voices[0].active, 1);
  ASSERT_EQ(s.voices[1].active, 1);
  ASSERT_EQ(s.voices[1].compressed, 1);
  const float gr = gain_of(255, 255);
  float left = 0, right = 0;
  std::string msg;
  for (int i = 0; i < 5; ++i) {
    s.render(g.view(), 0, 0, left, right, msg);
    EXPECT_TRUE(msg.empty());
    // The sum of the voices is divided by 4 on output, hence the extra quarter in the expected
    // values here and below.
    EXPECT_FLOAT_EQ(right, gr * 0.5f / 4) << i;
    EXPECT_FLOAT_EQ(left, gr * (-32.0f / 128) / 4) << i;
  }
  // The gain ramps from the frame-start to the frame-end level over the frame.
  FakeGuest::Rec c = a;
  c.status = 0x40;  // releasing
  c.env = 255;
  c.rel = 128;
  g.record(0, c);
  // Cuts the channel count to 1 so that the compressed voice drops out of the ramp check.
  g.w8(FakeGuest::kInfo + 6, 1);
  s.frame_hook(g.view(), 2000, 0);
  ASSERT_EQ(s.frame_length, 1000u);
  // Release at 128 takes 255 to 127 and then 63. The next hook came 1000 samples later, so the
  // frame is 1000 long and the 500th sample lies 0.499 of the way along the ramp.
  const float start = gain_of(127, 255), end = gain_of(63, 255);
  s.render(g.view(), 0, 0, left, right, msg);
  EXPECT_FLOAT_EQ(right, start * 0.5f / 4);
  for (int i = 1; i < 500; ++i) s.render(g.view(), 0, 0, left, right, msg);
  EXPECT_NEAR(right, (start + (end - start) * 0.499f) * 0.5f / 4, 1e-6);
  // Runs 200 samples past the frame length: if the next hook is late the gain must hold at the end
  // level and not go on falling.
  for (int i = 500; i < 1200; ++i) s.render(g.view(), 0, 0, left, right, msg);
  EXPECT_FLOAT_EQ(right, end * 0.5f / 4);
}

TEST(Mp2kRender, EchoAddsDelayedReference) {
  Mp2kShadow s;
  s.reverb = 64;
  s.echo_depth = 1;
  s.echo_write = 2000;
  // The two neighbouring history entries, left and right, add up to 1.0. With reverb 64 that makes
  // the echo 64 / 512 = 0.125 on both sides, or 0.03125 after the division by 4.
  s.echo_history[2000 - 1097] = {0.25f, 0.5f};
  s.echo_history[2000 - 1096] = {0.125f, 0.125f};
  float left = 0, right = 0;
  std::string msg;
  // No voice is active, so nothing has to be read and an empty view will do.
  gba::MemView view;
  s.render(view, 0, 0, left, right, msg);
  const float e = 64.0f / 512.0f * 1.0f;
  EXPECT_FLOAT_EQ(left, e / 4);
  EXPECT_FLOAT_EQ(right, e / 4);
  EXPECT_EQ(s.echo_history[2000].first, e);  // reference sums start at the echo
  EXPECT_EQ(s.echo_write, 2001u);
}

// ---------------------------------------------------------------- verifier

TEST(Mp2kVerifier, StrictBranchArmsAndCalibrates) {
  ShadowVerifier v;
  // Arguments are the correlation and the level ratio of the shadow to the FIFO. At first one good
  // result is enough to arm.
  EXPECT_EQ(v.judge_result(0.9f, 1.0f), ShadowVerifier::kGood);
  EXPECT_EQ(v.armed, 1);
  EXPECT_EQ(v.last_correlation, 0.9f);

  ShadowVerifier c;
  // A ratio that is off but steady points to a fixed level difference. Three that agree are
  // averaged to 2.017 and the gain becomes the inverse, about 0.496. Such samples give no verdict
  // and do not arm.
  for (float q : {2.0f, 2.1f, 1.95f}) EXPECT_EQ(c.judge_result(0.9f, q), ShadowVerifier::kNone);
  EXPECT_EQ(c.calibrated, 1);
  EXPECT_NEAR(c.gain, 1.0f / ((2.0f + 2.1f + 1.95f) / 3), 1e-6);
  EXPECT_EQ(c.armed, 0);

  ShadowVerifier loose;
  for (float q : {2.0f, 3.0f, 2.0f}) EXPECT_EQ(loose.judge_result(0.9f, q), ShadowVerifier::kNone);
  EXPECT_EQ(loose.calibrated, 0);
  EXPECT_FLOAT_EQ(loose.gain, 1.0f);
  // Six samples that never agree: the near band is judged, not sampled.
  for (float q : {4.0f, 0.3f, 4.5f}) loose.judge_result(0.9f, q);
  EXPECT_EQ(loose.ratio_count, 6u);
  EXPECT_EQ(loose.judge_result(0.9f, 1.5f), ShadowVerifier::kGood);
  ShadowVerifier far = loose;
  // The copy was armed by the good result above; clearing these two fields lets it start unarmed.
  far.armed = 0;
  far.goods = 0;
  EXPECT_EQ(far.judge_result(0.9f, 3.0f), ShadowVerifier::kBad);
  ShadowVerifier out;
  // 0.1 is too far off to be used for calibration and is bad at once, while 0.3 was still
  // collected above.
  EXPECT_EQ(out.judge_result(0.9f, 0.1f), ShadowVerifier::kBad);
  // The gain is clamped to 0.25..4.
  ShadowVerifier big;
  // The inverse of 4.9 is about 0.204, which is raised to the lower bound.
  for (int i = 0; i < 3; ++i) big.judge_result(0.9f, 4.9f);
  EXPECT_FLOAT_EQ(big.gain, 0.25f);
}

TEST(Mp2kVerifier, NormalBranch) {
  struct Case {
    float r, q;
    int verdict;
    uint8_t flag;
  };
  // Here both figures must be acceptable, with 0.5 correlation and a ratio of 0.55 still good. The
  // flag marks the case where the level fits but the signal does not: 0.4 at ratio 1.0 sets it,
  // 0.3 at 0.5 does not.
  const Case cases[] = {
      {0.6f, 1.0f, ShadowVerifier::kGood, 0}, {0.4f, 1.0f, ShadowVerifier::kBad, 1},
      {0.9f, 2.0f, ShadowVerifier::kBad, 0},  {0.5f, 0.55f, ShadowVerifier::kGood, 0},
      {0.3f, 0.5f, ShadowVerifier::kBad, 0},
  };
  for (const Case& c : cases) {
    ShadowVerifier v;
    v.calibrated = 1;
    EXPECT_EQ(v.judge_result(c.r, c.q), c.verdict) << c.r << " " << c.q;
    EXPECT_EQ(v.level_matched_uncorrelated, c.flag) << c.r << " " << c.q;
  }
  // Low correlation takes the normal branch even before calibration.
  ShadowVerifier v;
  EXPECT_EQ(v.judge_result(0.6f, 1.4f), ShadowVerifier::kGood);
}

TEST(Mp2kVerifier, StrikesDegradeAndBackOff) {
  ShadowVerifier v;
  v.calibrated = 1;
  ASSERT_EQ(v.judge_result(0.9f, 1.0f), ShadowVerifier::kGood);
  ASSERT_EQ(v.armed, 1);
  // 1 stands for a good result and 2 for a bad one, followed by the strikes expected after it. A
  // good result takes away one strike and does not clear them, so bad, bad, good, bad ends at 2
  // and the next bad one is the third.
  const std::pair<int, uint32_t> steps[] = {{2, 1}, {2, 2}, {1, 1}, {2, 2}};
  for (auto [verdict, strikes] : steps) {
    if (verdict == 1)
      v.judge_result(0.9f, 1.0f);
    else
      v.judge_result(0.1f, 1.0f);
    EXPECT_EQ(v.strikes, strikes);
    EXPECT_EQ(v.armed, 1);
  }
  v.judge_result(0.1f, 3.0f);
  EXPECT_EQ(v.armed, 0);
  EXPECT_EQ(v.strikes, 0u);
  EXPECT_EQ(v.degrade_count, 1u);
  // Losing trust doubles the run of good results needed to regain it, here from 1 to 2.
  EXPECT_EQ(v.goods_needed, 2u);
  EXPECT_EQ(v.pending_message,
            "shadow/canon correlation 0.10, level ratio 3.00 (driver variant or unsupported feature)");
  // Two goods in a row are now needed; a bad one in between starts over.
  v.judge_result(0.9f, 1.0f);
  EXPECT_EQ(v.armed, 0);
  v.judge_result(0.1f, 1.0f);
  EXPECT_EQ(v.goods, 0u);
  v.judge_result(0.9f, 1.0f);
  v.judge_result(0.9f, 1.0f);
  EXPECT_EQ(v.armed, 1);
  // The run needed doubles up to 16.
  for (int i = 0; i < 6; ++i) v.pause("again");
  EXPECT_EQ(v.goods_needed, 16u);
}

TEST(Mp2kSelfCheck, SilenceGivesNoVerdict) {
  ShadowVerifier v;
  // Covers two whole windows of 65536 samples with a silent FIFO. The shadow's constant level must
  // not count against it, and the collected history has to be dropped so that it does not grow.
  for (int i = 0; i < 65536 * 2; ++i) ASSERT_EQ(v.judge(0, 0, 0.5f, 0.5f), ShadowVerifier::kNone);
  EXPECT_EQ(v.goods, 0u);
  EXPECT_EQ(v.strikes, 0u);
  EXPECT_EQ(v.ratio_count, 0u);
  EXPECT_EQ(v.histories[0].size(), 0u);
}

TEST(Mp2kSelfCheck, CorrelationAndLevelRatio) {
  struct Case {
    float ref_scale;
    int lag_samples;  // reference ahead of the FIFO by this many output samples
  };
  // A lag of 1280 samples must still correlate, since the check tries several shifts and keeps the
  // best. A doubled reference changes the ratio alone, not the correlation.
  const Case cases[] = {{1.0f, 0}, {2.0f, 0}, {1.0f, 64 * 20}};
  for (const Case& c : cases) {
    gba::ShadowSelfCheck s;
    // The sine has a period of 16384 samples, four cycles in a window, and stays between 0.1 and
    // 0.5, so it is never silent.
    auto env = [](int i) { return 0.3f + 0.2f * std::sin(i * 2.0f * 3.14159265f / 16384.0f); };
    float r = -1, q = -1;
    int results = 0;
    for (int i = 0; i < 65536; ++i) {
      float x = env(i);
      float y = env(i + c.lag_samples) * c.ref_scale;
      if (s.push(x, x, y, y, r, q)) results++;
    }
    ASSERT_EQ(results, 1);
    EXPECT_GT(r, 0.99f) << c.ref_scale << " " << c.lag_samples;
    EXPECT_NEAR(q, c.ref_scale, 0.05f) << c.ref_scale;
    EXPECT_TRUE(s.histories[0].empty());
  }
  // Reference without any variance: no lag counts, correlation 0.
  gba::ShadowSelfCheck flat;
  float r = -1, q = -1;
  bool got = false;
  // push stands on the left of the || on purpose: the other way round, it would be skipped once
  // got is true.
  for (int i = 0; i < 65536; ++i) got = flat.push(0.2f + 0.1f * ((i / 4096) % 2), 0.2f, 0, 0, r, q) || got;
  ASSERT_TRUE(got);
  EXPECT_EQ(r, 0.0f);
  EXPECT_EQ(q, 0.0f);
}

// ---------------------------------------------------------------- inside the sound unit

TEST(Mp2kShadowUnit, SwitchFromEnvironmentAndDefault) {
  struct Case {
    const char* env;  // null = unset
    bool default_on;
    bool hit;
    bool on;
    bool may;  // whether a hit could switch it on (else the session skips the scan)
  };
  // Exactly "0" switches the shadow off. Other values, even "00" or an empty one, switch it on
  // regardless of the default. Without a hit it stays off in each case, but may does not look at
  // hits, because it is asked before the scan.
  const Case cases[] = {
      {nullptr, true, true, true, true}, {nullptr, false, true, false, false}, {nullptr, true, false, false, true},
      {"0", true, true, false, false},   {"00", false, true, true, true},      {"", false, true, true, true},
      {"1", true, false, false, true},   {"0", false, false, false, false},
  };
  // The variable belongs to the whole process, so the old state is put back at the end for tests
  // that run later.
  const std::optional<std::string> saved = env_before("GBAKILN_AUDIO_SHADOW");
  for (const Case& c : cases) {
    if (c.env)
      gktest::set_env("GBAKILN_AUDIO_SHADOW", c.env);
    else
      gktest::unset_env("GBAKILN_AUDIO_SHADOW");
    gba::GbaAudio a;
    FakeGuest g;
    std::vector<Mp2kSig> sigs;
    // configure_shadow reads the variable, so it has to be set before the call further down.
    if (c.hit) sigs.push_back(Mp2kSig{0x100, 0x03001000});
    a.configure_shadow(sigs, g.rom.data(), g.rom.size(), g.ewram.data(), g.ewram.size(), g.iwram.data(), g.iwram.size(),
                       c.default_on);
    EXPECT_EQ(a.shadow_on, c.on ? 1 : 0) << (c.env ? c.env : "(unset)") << " " << c.default_on << c.hit;
    EXPECT_EQ(a.shadow_samples_per_frame, 546u);
    EXPECT_EQ(gba::GbaAudio::shadow_may_switch_on(c.default_on), c.may)
        << (c.env ? c.env : "(unset)") << " " << c.default_on;
  }
  if (saved)
    gktest::set_env("GBAKILN_AUDIO_SHADOW", saved->c_str());
  else
    gktest::unset_env("GBAKILN_AUDIO_SHADOW");
}

TEST(Mp2kShadowUnit, TrustedShadowReplacesTheFifoPart) {
  const std::optional<std::string> saved = env_before("GBAKILN_AUDIO_SHADOW");
  gktest::set_env("GBAKILN_AUDIO_SHADOW", "1");
  FakeGuest g;
  g.sound_info(1, 15);
  g.wave(0x02001000, ramp(64, -20), 64, 0, true);
  FakeGuest::Rec rec;
  rec.wav = 0x02001000;
  // 0x18000 is a step of 1.5, so the position moves on and half of the samples fall between two
  // source values.
  rec.freq = 0x18000;
  g.record(0, rec);

  for (bool trusted : {false, true}) {
    gba::GbaAudio a;
    audiotest::settle(a);
    a.configure_shadow({Mp2kSig{0, 0x03001000}}, g.rom.data(), g.rom.size(), g.ewram.data(), g.ewram.size(),
                       g.iwram.data(), g.iwram.size(), false);
    ASSERT_EQ(a.shadow_on, 1);
    a.shadow.frame_hook(a.shadow_view, 0, 0x03001000);
    ASSERT_EQ(a.shadow.live, 1);
    // Sets trust directly. A verdict takes 65536 samples, so the eight rendered here cannot change
    // it.
    a.shadow.verifier.armed = trusted ? 1 : 0;
    // Turns sound on, routes FIFO A to both sides at full volume and queues four samples of 127;
    // the timer overflow then brings the first one to the output.
    a.write_io8(0x84, 0x80);
    a.write_io8(0x82, 0x04);
    a.write_io8(0x83, 0x03);
    a.write_io32(0xA0, 0x7F7F7F7F);
    a.timer_overflow(0);
    // Must be copied after the hook and before the run. Both then start from the same positions,
    // and one render per output sample keeps them in step.
    Mp2kShadow ref = a.shadow;  // renders the same samples alongside
    std::vector<int16_t> got = audiotest::run(a, 8);
    std::vector<gba::GbaAudio::CapSample> cap(8);
    uint64_t first = 0;
    a.query_capture(a.samples_generated - 8, 8, cap.data(), first);
    for (int k = 0; k < 8; ++k) {
      float l = 0, r = 0;
      std::string msg;
      ref.render(a.shadow_view, 127, 0, l, r, msg);
      // Untrusted, the FIFO sample is heard: 127 * 192 = 24384. Trusted, the mean of the two
      // shadow sides is scaled by 24000 and truncated, and the captured direct sample is 0, so the
      // two are not added together.
      int want = trusted ? static_cast<int>(std::trunc((l + r) * 0.5f * 24000.0f)) : 24384;
      EXPECT_EQ(got[k], want) << trusted << " " << k;
      EXPECT_EQ(cap[k].direct_a, trusted ? 0 : 127);
    }
    EXPECT_EQ(a.shadow_samples, 8u);
    EXPECT_EQ(a.shadow.samples_since_frame_hook, 8u);
  }
  if (saved)
    gktest::set_env("GBAKILN_AUDIO_SHADOW", saved->c_str());
  else
    gktest::unset_env("GBAKILN_AUDIO_SHADOW");
}

// ---------------------------------------------------------------- live report

TEST(Mp2kLive, PointerOutsideRam) {
  FakeGuest g;
  // The leading x shows that the report is appended to the string and does not replace its
  // contents.
  std::string out = "x";
  gba::mp2k_detail::dump_live(g, out);
  EXPECT_EQ(out, "x{\"ok\":true,\"live\":false,\"reason\":\"SoundInfo ptr 0x00000000 out of RAM\",\"sound_info\":0}");
  g.w32(0x03007FF0, 0x08001234);
  out.clear();
  gba::mp2k_detail::dump_live(g, out);
  EXPECT_EQ(out,
            "{\"ok\":true,\"live\":false,\"reason\":\"SoundInfo ptr 0x08001234 out of RAM\",\"sound_info\":"
            "134222388}");
}

TEST(Mp2kLive, ReportsChannelsAndCorruption) {
  FakeGuest g;
  // The raw fields are masked in the report: 0x3C gives a volume of 12 and 0xC5 a reverb of 69. A
  // channel count of 0 is reported as 1.
  g.sound_info(0, 0x3C, 13379, 0xC5);
  g.wave(0x02001000, {}, 500, 100, true);
  g.wave(0x02002000, {}, 0, 0, false);
  g.wave(0x02FFFFF0, {}, 5, 0, false);
  struct Case {
    const char* what;
    uint8_t status, type;
    uint32_t wav, count;
    bool corrupt;
  };
  // A record counts as corrupt if it is active, sampled and its wave cannot be used. The last two
  // rows have a bad address as well but are inactive or not sampled, so they pass.
  const Case cases[] = {
      {"good", 0x80, 0, 0x02001000, 10, false},     {"wave outside memory", 0x80, 0, 0x06001000, 0, true},
      {"bad header", 0x03, 0, 0x02002000, 0, true}, {"counter runs off", 0x01, 0, 0x02FFFFF0, 0x10000000, true},
      {"inactive", 0x00, 0, 0x06001000, 0, false},  {"not sampled", 0x80, 0x01, 0x06001000, 0, false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    FakeGuest::Rec r;
    r.status = cases[i].status;
    r.type = cases[i].type;
    r.wav = cases[i].wav;
    r.count = cases[i].count;
    g.record(static_cast<int>(i), r);
  }
  std::string out;
  gba::mp2k_detail::dump_live(g, out);
  const std::string head =
      "{\"ok\":true,\"sound_info\":50335744,\"ident\":1752395092,\"live\":true,\"master_vol\":12,\"reverb\":69,"
      "\"max_chans\":1,\"pcm_freq\":13379,\"spv\":224,\"channels\":[";
  ASSERT_EQ(out.substr(0, head.size()), head);
  const std::string first =
      "{\"ch\":0,\"active\":true,\"status\":128,\"type\":0,\"vol_r\":255,\"vol_l\":255,\"env\":0,\"count\":10,"
      "\"freq\":65536,\"wav\":33558528,\"wav_region_ok\":true,\"wav_hdr_ok\":true,\"wav_size\":500,\"wav_loop\":100,"
      "\"loop\":true,\"corrupt\":false}";
  EXPECT_EQ(out.substr(head.size(), first.size()), first);
  size_t n = 0;
  for (size_t pos = 0; (pos = out.find("{\"ch\":", pos)) != std::string::npos; ++pos) n++;
  // All 12 channels are listed, even though max_chans is reported as 1.
  EXPECT_EQ(n, 12u);
  for (size_t i = 0; i < std::size(cases); ++i) {
    size_t at = out.find("{\"ch\":" + std::to_string(i) + ",");
    ASSERT_NE(at, std::string::npos);
    // Channel objects hold no nested braces, so the first closing brace ends the record.
    size_t end = out.find('}', at);
    std::string rec = out.substr(at, end - at);
    EXPECT_NE(rec.find(cases[i].corrupt ? "\"corrupt\":true" : "\"corrupt\":false"), std::string::npos)
        << cases[i].what << ": " << rec;
  }
  // When the address is outside memory, the header fields are reported as zeros.
  EXPECT_NE(out.find("\"wav_region_ok\":false,\"wav_hdr_ok\":false,\"wav_size\":0,\"wav_loop\":0,\"loop\":false"),
            std::string::npos);
  const std::string tail = "],\"any_corrupt\":true}";
  ASSERT_GE(out.size(), tail.size());
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
}
