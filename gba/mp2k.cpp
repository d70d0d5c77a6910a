/*
 * Finds a known sound driver in a cartridge image and renders its sampled voices a second time in
 * floating point, checked against the driver's own output. mp2k_detect() supplies the candidate
 * addresses for Mp2kShadow::init(); then frame_hook() reads the driver's records from emulated
 * memory and sets up the voices, and render() produces one stereo sample per call from them. Each
 * render() also feeds a coarser reference mix to ShadowVerifier, which arms, calibrates or pauses
 * the shadow. Emulated memory is reached through bounds-checked views, so bad guest pointers end
 * in rejected voices or silence.
 */
#include "gba/mp2k.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

namespace gba {

const int8_t kDpcmLut[16] = {0, 1, 4, 9, 16, 25, 36, 49, -64, -49, -36, -25, -16, -9, -4, -1};

namespace {

constexpr uint32_t kSoundInfoPtr = 0x03007FF0u;
constexpr uint32_t kSoundInfoIdent = 0x68736D54u;
constexpr uint32_t kPoolIdent = 0x68736D53u;
// Compared with the raw register of crc32_window(), not with a finished CRC-32.
constexpr uint32_t kWindowCrc = 0xD8158030u;

// Assembles the word from bytes, so neither alignment nor host byte order matters.
uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

const std::array<uint32_t, 256>& crc_table() {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  return table;
}

uint32_t le16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  if constexpr (std::endian::native == std::endian::big) v = static_cast<uint16_t>((v >> 8) | (v << 8));
  return v;
}

bool ram_top(uint32_t v) {
  uint32_t top = v >> 24;
  return top == 2 || top == 3;
}

}  // namespace

// Leaves out the final inversion of a standard CRC-32. The rolling scan in mp2k_detect() works on
// this raw register, so adding the inversion would break both its seeds and its comparisons.
uint32_t crc32_window(const uint8_t* p, size_t n) {
  const auto& t = crc_table();
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) c = (c >> 8) ^ t[(c ^ p[i]) & 0xFF];
  return c;
}

// ---------------------------------------------------------------- detection

std::vector<Mp2kSig> mp2k_detect(const uint8_t* image, uint64_t size) { return mp2k_detect(image, size, nullptr); }

// Looks first for the driver's literal pool at word-aligned offsets, and only if that finds
// nothing for a 48-byte code window by its CRC. A stop request returns an empty list, which the
// caller cannot tell from no match.
std::vector<Mp2kSig> mp2k_detect(const uint8_t* image, uint64_t size, const std::atomic<bool>* stop) {
  std::vector<Mp2kSig> hits;
  if (!image || size < 20) return hits;
  // Both scans look at the flag every 64 KiB of the image.
  const auto stopped = [stop] { return stop != nullptr && stop->load(std::memory_order_relaxed); };
  for (uint64_t o = 0; o + 20 <= size; o += 4) {
    if ((o & 0xFFFF) == 0 && stopped()) return {};
    const uint8_t* p = image + o;
    if (le32(p) != kSoundInfoPtr || le32(p + 4) != kPoolIdent || le32(p + 12) != 0x04000006u || le32(p + 16) != 0x350u)
      continue;
    uint32_t w2 = le32(p + 8);
    // Bit 0 marks a Thumb entry point. With it clear the address is ARM code and must be
    // word-aligned, so low bits of 2 cannot be an entry point.
    if (!ram_top(w2) || (w2 & 3) == 2) continue;
    bool seen = false;
    // The same entry point found at a second place in the image is reported once.
    for (const Mp2kSig& h : hits) seen = seen || h.sound_main_ram == w2;
    if (seen) continue;
    hits.push_back(Mp2kSig{o, w2});
    if (hits.size() == 4) break;
  }
  if (!hits.empty() || size < 52) return hits;
  // The window's register is rolled two bytes (one step of the scan) at a
  // time. The register is linear in its start value and the bytes, so moving
  // the window on takes in the two bytes after it like a plain CRC update and
  // takes out the two bytes at its start: their share after passing through
  // the 48-byte window, from tables, plus a constant for the start value.
  constexpr size_t kWindow = 48;
  const auto& t = crc_table();
  const auto step = [&t](uint32_t c) { return (c >> 8) ^ t[c & 0xFF]; };  // one zero byte
  struct Roll {
    std::array<uint32_t, 256> second{};  // a byte leaving as the second of the two
    std::array<uint32_t, 256> first{};   // ... as the first
    std::array<uint32_t, 256> twice{};   // plain two-byte update, first byte's table
    uint32_t constant = 0;
  };
  static const Roll roll = [&] {
    Roll r;
    for (uint32_t b = 0; b < 256; ++b) {
      uint32_t c = t[b];
      // After a two-byte move the second departing byte is followed by the 48 bytes of the new
      // window, hence 48 zero steps. The first has one more byte behind it, hence the extra step
      // below.
      for (size_t i = 0; i < kWindow; ++i) c = step(c);
      r.second[b] = c;
      r.first[b] = step(c);
      r.twice[b] = step(t[b]);
    }
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < kWindow; ++i) c = step(c);
    // With S(n) as the start value after n zero bytes, this is S(48) ^ S(49). Folding it with its
    // own step cancels S(49) and leaves S(48) ^ S(50), the correction for a two-byte move.
    const uint32_t one = c ^ step(c);  // what moving by one byte does to the start value's share
    r.constant = one ^ step(one);
    return r;
  }();
  // The positions are cut into four runs of equal length, each rolled by a
  // register of its own in the same loop: the four chains of table lookups
  // do not wait for each other. The first window of the lowest run that has
  // one is the first of the image; positions left after the four runs (at
  // most three) belong to the last.
  const uint64_t positions = (size - 52) / 2 + 1;
  constexpr int kRuns = 4;
  const uint64_t run = positions / kRuns;
  auto advance = [&](uint32_t reg, uint64_t j) {
    // Folds both incoming bytes into the low half of the register; the two table lookups below
    // then handle one of them each.
    const uint32_t in = reg ^ le16(image + j + kWindow);
    const uint32_t out = le16(image + j);
    return roll.twice[in & 0xFF] ^ t[(in >> 8) & 0xFF] ^ (in >> 16) ^ roll.first[out & 0xFF] ^ roll.second[out >> 8] ^
           roll.constant;
  };
  auto window_at = [&](uint32_t reg, uint64_t j) {
    // A match of the rolled register is confirmed by computing the window afresh.
    return reg == kWindowCrc && crc32_window(image + j, kWindow) == kWindowCrc;
  };
  uint64_t found = UINT64_MAX;
  uint64_t found_in[kRuns] = {UINT64_MAX, UINT64_MAX, UINT64_MAX, UINT64_MAX};
  if (run > 0) {
    // Four registers in plain variables, so that they stay in registers.
    const uint64_t b1 = 2 * run, b2 = 4 * run, b3 = 6 * run;
    uint32_t r0 = crc32_window(image, kWindow), r1 = crc32_window(image + b1, kWindow);
    uint32_t r2 = crc32_window(image + b2, kWindow), r3 = crc32_window(image + b3, kWindow);
    uint64_t o = 0;
    for (; o < 2 * run; o += 2) {
      // Each run has advanced 16 KiB between checks, which makes 64 KiB over the four.
      if ((o & 0x3FFF) == 0 && stopped()) return {};
      if (r0 == kWindowCrc || r1 == kWindowCrc || r2 == kWindowCrc || r3 == kWindowCrc) {
        const uint32_t regs[kRuns] = {r0, r1, r2, r3};
        const uint64_t bases[kRuns] = {0, b1, b2, b3};
        for (int r = 0; r < kRuns; ++r)
          if (found_in[r] == UINT64_MAX && window_at(regs[r], bases[r] + o)) found_in[r] = bases[r] + o;
        // A hit in a higher run is only remembered, since a lower run may still find an earlier
        // window. Nothing can precede the first hit of run 0, so that one ends the loop.
        if (found_in[0] != UINT64_MAX) break;
      }
      r0 = advance(r0, o);
      r1 = advance(r1, b1 + o);
      r2 = advance(r2, b2 + o);
      // After the final pass r3 holds the window just past the fourth run, which is where the tail
      // loop starts.
      r3 = advance(r3, b3 + o);
    }
    for (int r = 0; r < kRuns && found == UINT64_MAX; ++r) found = found_in[r];
    if (found == UINT64_MAX) {
      // The last run goes on over the positions after the four runs.
      uint32_t last = r3;
      for (uint64_t k = kRuns * run; k < positions; ++k) {
        const uint64_t at = 2 * k;
        if (window_at(last, at)) {
          found = at;
          break;
        }
        // The guard keeps advance() from reading the bytes after the last window.
        if (k + 1 < positions) last = advance(last, at);
      }
    }
  } else {
    uint32_t reg = crc32_window(image, kWindow);
    for (uint64_t k = 0; k < positions; ++k) {
      if ((k & 0x7FFF) == 0 && stopped()) return {};
      if (window_at(reg, 2 * k)) {
        found = 2 * k;
        break;
      }
      if (k + 1 < positions) reg = advance(reg, 2 * k);
    }
  }
  if (found != UINT64_MAX && found + 0x78 <= size) {
    // The word at 0x74 from the window start is taken as the entry point and has to lie in RAM.
    const uint32_t w = le32(image + found + 0x74);
    if (ram_top(w)) hits.push_back(Mp2kSig{found, w});
  }
  return hits;
}

// ---------------------------------------------------------------- memory views

const uint8_t* MemView::slice(uint32_t address, uint64_t length) const {
  // The masks fold mirrored addresses onto the start of each region. The result points into the
  // region's own storage, so it is valid only as long as that memory is.
  const Region* r = nullptr;
  uint64_t off = 0;
  uint32_t top = address >> 24;
  if (top == 3) {
    r = &iwram;
    off = address & 0x7FFFu;
  } else if (top == 2) {
    r = &ewram;
    off = address & 0x3FFFFu;
  } else if (top >= 8 && top <= 13) {
    r = &rom;
    off = address & 0x1FFFFFFu;
  } else {
    return nullptr;
  }
  // Comparing with the remaining size avoids overflow in off + length. A range is not wrapped at
  // the region's end: 4 bytes at 0x03007FFE in a 32 KiB region fail, as only 2 are left.
  if (!r->base || off > r->size || length > r->size - off) return nullptr;
  return r->base + off;
}

bool MemView::u8(uint32_t address, uint8_t& out) const {
  const uint8_t* p = slice(address, 1);
  if (!p) return false;
  out = *p;
  return true;
}

bool MemView::u32(uint32_t address, uint32_t& out) const {
  const uint8_t* p = slice(address, 4);
  if (!p) return false;
  out = le32(p);
  return true;
}

// ---------------------------------------------------------------- self-check and verifier

namespace {

double mean_of(const float* v, size_t n) {
  double s = 0;
  for (size_t i = 0; i < n; ++i) s += v[i];
  return s / static_cast<double>(n);
}

// Pearson correlation of two equally long windows; false when either window
// has (almost) no variance.
bool pearson(const float* x, const float* y, size_t n, double& out) {
  double mx = mean_of(x, n), my = mean_of(y, n);
  double sxy = 0, sxx = 0, syy = 0;
  for (size_t i = 0; i < n; ++i) {
    double dx = x[i] - mx, dy = y[i] - my;
    sxy += dx * dy;
    sxx += dx * dx;
    syy += dy * dy;
  }
  double vx = sxx / static_cast<double>(n), vy = syy / static_cast<double>(n);
  // Written as negated comparisons so that NaN is refused as well.
  if (!(vx > 1e-12) || !(vy > 1e-12)) return false;
  out = sxy / std::sqrt(sxx * syy);
  return true;
}

}  // namespace

// Smooths the magnitude of four signals, keeps one point in every kDecimation calls, and compares
// the first pair with the second once kHistory points are stored. Returns true only on the call
// that yields a result; the outputs are untouched otherwise.
bool ShadowSelfCheck::push(float a, float b, float c, float d, float& correlation, float& level_ratio) {
  const float x[4] = {a, b, c, d};
  for (int i = 0; i < 4; ++i) followers[i] += (std::fabs(x[i]) - followers[i]) * 0.0075f;
  if (++decimation < kDecimation) return false;
  decimation = 0;
  for (int i = 0; i < 4; ++i) histories[i].push_back(followers[i]);
  if (histories[0].size() < kHistory) return false;

  const float* A = histories[0].data();
  const float* B = histories[1].data();
  const float* C = histories[2].data();
  const float* D = histories[3].data();
  double mA = mean_of(A, kHistory), mB = mean_of(B, kHistory);
  double mC = mean_of(C, kHistory), mD = mean_of(D, kHistory);
  double s = (mA + mB) / 2;
  bool result = false;
  // Too quiet to judge: the window is dropped without a result.
  if (s >= 0.002) {
    double spread = 0;
    for (size_t i = 0; i < kHistory; ++i) spread += (A[i] - mA) * (A[i] - mA) + (B[i] - mB) * (B[i] - mB);
    spread /= static_cast<double>(kHistory);
    double best = 0;
    // A steady reference level has no shape to correlate, so it counts as a full match and the
    // level ratio alone decides.
    if (spread <= 1e-10) {
      best = 1;
    } else {
      constexpr size_t kOffset = 56, kLen = kHistory - kOffset;  // 968
      bool any = false;
      // A and B are fixed at points 56 to 1023 while C and D slide. Lag 56 compares equal times
      // and lag 0 compares with points 56 earlier, so the second pair may run ahead of the first
      // but not behind it.
      for (int lag = 56; lag >= 0; lag -= 2) {
        double sum = 0;
        int counted = 0;
        double r;
        if (pearson(A + kOffset, C + lag, kLen, r)) sum += r, counted++;
        if (pearson(B + kOffset, D + lag, kLen, r)) sum += r, counted++;
        // A side without variance is left out of the average; a lag with neither side usable is
        // skipped.
        if (counted == 0) continue;
        double v = sum / counted;
        if (!any || v > best) best = v;
        any = true;
      }
      if (!any) best = 0;
    }
    correlation = static_cast<float>(best);
    level_ratio = static_cast<float>(((mC + mD) / 2) / s);
    result = true;
  }
  // Windows do not overlap, but the followers carry on, so the next window starts from settled
  // levels.
  for (auto& h : histories) h.clear();
  return result;
}

int ShadowVerifier::judge(float a, float b, float c, float d) {
  float r = 0, q = 0;
  if (!push(a, b, c, d, r, q)) return kNone;
  return judge_result(r, q);
}

int ShadowVerifier::judge_result(float r, float q) {
  last_correlation = r;
  last_level_ratio = q;
  auto in = [q](float lo, float hi) { return q >= lo && q <= hi; };
  int verdict;
  bool sample = false;
  // Until calibrated, a well-correlated signal with the wrong level is treated as a gain error to
  // be measured. At most six such ratios are sampled; after that the wider 0.55 to 1.6 range is
  // accepted without calibration.
  if (!calibrated && r >= 0.7f) {
    bool near_band = (q >= 0.2f && q < 0.85f) || (q > 1.15f && q <= 5.0f);
    if (in(0.85f, 1.15f)) {
      verdict = kGood;
    } else if (near_band && ratio_count < 6) {
      sample = true;
      verdict = kNone;
    } else if (ratio_count >= 6 && ((q >= 0.55f && q < 0.85f) || (q > 1.15f && q <= 1.6f))) {
      verdict = kGood;
    } else {
      verdict = kBad;
    }
  } else if (in(0.55f, 1.6f) && r >= 0.5f) {
    verdict = kGood;
  } else {
    verdict = kBad;
    // The level fits but the shape does not. render() uses this as a hint that notes may be
    // starting at the wrong sample position.
    level_matched_uncorrelated = in(0.55f, 1.6f) ? 1 : 0;
  }

  if (sample) {
    ratio_samples[ratio_count % 3] = q;
    ratio_count++;
    if (ratio_count >= 3) {
      float m = (ratio_samples[0] + ratio_samples[1] + ratio_samples[2]) / 3.0f;
      bool tight = m != 0;
      // The last three ratios must each lie within 10 percent of their mean. Ratios 0.50, 0.52 and
      // 0.48 average 0.5, so a gain of 1 becomes 2.
      for (float s : ratio_samples) tight = tight && std::fabs(s / m - 1.0f) < 0.1f;
      if (tight) {
        gain = std::clamp(gain / m, 0.25f, 4.0f);
        calibrated = 1;
        strikes = 0;
      }
    }
    return kNone;
  }
  if (verdict == kGood) {
    if (!armed) {
      // A bad verdict before arming sets the count back to zero, so no bad one may fall between
      // the good verdicts that arm the shadow.
      if (++goods >= goods_needed) {
        armed = 1;
        strikes = 0;
      }
    } else if (strikes > 0) {
      // Each good verdict takes back one strike, so isolated bad windows do not add up to a pause.
      strikes--;
    }
    level_matched_uncorrelated = 0;
    return kGood;
  }
  if (!armed) {
    goods = 0;
  } else if (++strikes > 2) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "shadow/canon correlation %.2f, level ratio %.2f (driver variant or unsupported feature)",
                  static_cast<double>(r), static_cast<double>(q));
    pause(text);
  }
  return kBad;
}

void ShadowVerifier::pause(std::string message) {
  // Each pause makes arming harder: a requirement of 3 grows to 6, 12 and then stays at 16. The
  // calibrated gain is kept.
  goods_needed = std::min<uint32_t>(2 * goods_needed, 16);
  armed = 0;
  strikes = 0;
  goods = 0;
  degrade_count++;
  pending_message = std::move(message);
}

// ---------------------------------------------------------------- shadow mixer

void mp2k_decode_block(const uint8_t* in, int8_t* out) {
  // Expands 33 bytes to 64 samples. The first byte is a sample itself, sample 1 comes from the low
  // nibble of in[1], whose high nibble is unused, and from in[2] on each byte gives two samples,
  // high nibble first.
  int8_t s = static_cast<int8_t>(in[0]);
  out[0] = s;
  for (int i = 1; i < 64; ++i) {
    uint8_t byte = in[1 + (i >> 1)];
    int nib = (i & 1) ? (byte & 0x0F) : (byte >> 4);
    // Sums wrap at 8 bits instead of saturating: 100 + 49 becomes -107.
    s = static_cast<int8_t>(static_cast<uint8_t>(s + kDpcmLut[nib]));
    out[i] = s;
  }
}

Mp2kShadow::Mp2kShadow() : echo_history(kEchoEntries, {0.0f, 0.0f}) {}

Mp2kShadow::~Mp2kShadow() = default;

void Mp2kShadow::init(const std::vector<Mp2kSig>& sigs) {
  address_count = static_cast<uint8_t>(std::min<size_t>(4, sigs.size()));
  for (uint8_t i = 0; i < address_count; ++i) {
    uint32_t a = sigs[i].sound_main_ram;
    // A Thumb address keeps bit 0; an ARM address is word-aligned.
    sound_main[i] = (a & 1) ? a : (a & ~3u);
  }
  ready = 1;
}

// Checks the whole wave header and data range before touching the voice, so a refused note leaves
// its sample settings as they were.
bool Mp2kShadow::note_on(Voice& voice, const MemView& view, uint8_t type, uint32_t counter, uint32_t wave) {
  const uint8_t* hdr = view.slice(wave, 16);
  if (!hdr) return false;
  uint32_t loop_start = le32(hdr + 8);
  uint32_t count = le32(hdr + 12);
  if (count < 1 || count > 0x1000000u || count < loop_start) return false;
  uint32_t data = wave + 16;
  uint32_t top = data >> 24;
  // Sample data below the cartridge is taken from EWRAM, whatever mirror the
  // driver used; store the address in the form the views read.
  if (top <= 2) {
    data = 0x02000000u | (data & 0x3FFFFu);
  } else if (top != 3 && !(top >= 8 && top <= 13)) {
    return false;
  }
  bool compressed = (type & 0x20) != 0;
  // Rounds up 33 bytes per 64 samples: 64 samples need 33 bytes, 65 need 34.
  uint64_t need = compressed ? (33ull * count + 63) >> 6 : count;
  if (!view.slice(data, need)) return false;
  voice.data_address = data;
  voice.sample_count = count;
  voice.loop_start = loop_start;
  voice.loops = static_cast<uint16_t>(hdr[2] | (hdr[3] << 8)) > 0x3FFF;
  voice.compressed = compressed;
  voice.position = start_from_counter ? static_cast<double>(std::min(counter, count)) : 0.0;
  // Marks the block cache as empty; otherwise a block of the previous sample could be played. Real
  // block numbers stay far below this value because the count is limited to 0x1000000.
  voice.decoded_block = 0xFFFFFFFFu;
  return true;
}

float Mp2kShadow::fetch(Voice& voice, const MemView& view, uint32_t index) {
  if (!voice.compressed) {
    uint8_t b = 0;
    if (!view.u8(voice.data_address + index, b)) return 0.0f;
    return static_cast<float>(static_cast<int8_t>(b));
  }
  uint32_t block = index / 64;
  // One decoded block is cached per voice. Interpolating between samples 63 and 64 needs two
  // blocks, so both are decoded again for each output sample there.
  if (voice.decoded_block != block) {
    const uint8_t* p = view.slice(voice.data_address + 33u * block, 33);
    if (!p) return 0.0f;
    mp2k_decode_block(p, voice.block);
    voice.decoded_block = block;
  }
  return static_cast<float>(voice.block[index % 64]);
}

float Mp2kShadow::sample_voice(Voice& v, const MemView& view) {
  const double count = v.sample_count;
  const bool looping = v.loops && v.loop_start < v.sample_count;
  if (v.position >= count) {
    if (!looping) return 0.0f;
    double ls = v.loop_start;
    // fmod copes with steps longer than the loop: with a loop from 100 to 300, position 450
    // becomes 100 + 350 mod 200 = 250.
    v.position = ls + std::fmod(v.position - ls, count - ls);
  }
  uint32_t i = static_cast<uint32_t>(v.position);
  float s0 = fetch(v, view, i);
  uint32_t j = i + 1;
  // The neighbour of the last sample is the loop start, or the sample itself when the voice does
  // not loop.
  if (j >= v.sample_count) j = looping ? v.loop_start : i;
  float s1 = fetch(v, view, j);
  double before = v.position;
  v.position += v.step;
  return static_cast<float>((s0 + (s1 - s0) * (before - i)) / 128.0);
}

// Expected when execution reaches one of the driver's entry points, with n as a running output
// sample count. Refreshes the voices from the driver's channel records; render() then plays them
// until the next hook.
void Mp2kShadow::frame_hook(const MemView& view, uint64_t n, uint32_t address) {
  if (!ready || address_count == 0) return;
  frame_hooks++;
  // The first address that actually fires settles which candidate is the real one.
  if (address_count != 1) {
    sound_main[0] = address;
    address_count = 1;
  }
  // Calls less than 64 samples apart do not restart the gain ramp. The measured distance becomes
  // the ramp length for the next frame, kept between 256 and 8192 samples.
  if (n - last_frame_hook_samples >= 64) {
    uint64_t len = std::clamp<uint64_t>(n - last_frame_hook_samples, 256, 8192);
    last_frame_hook_samples = n;
    samples_since_frame_hook = 0;
    frame_length = static_cast<uint32_t>(len);
  }

  // SoundInfo record.
  const uint8_t* info = nullptr;
  uint32_t p = 0;
  if (view.iwram.base && view.iwram.size >= 0x7FF4) {
    p = le32(view.iwram.base + 0x7FF0);
    uint32_t top = p >> 24;
    const MemView::Region* r = top == 3 ? &view.iwram : top == 2 ? &view.ewram : nullptr;
    uint64_t off = top == 3 ? (p & 0x7FFFu) : (p & 0x3FFFFu);
    if (r && r->base && off <= r->size && r->size - off >= 80) info = r->base + off;
  }
  // The test of the word at 0x14 also protects the division by rate below. On failure the voices
  // keep their previous state.
  if (!info || le32(info) != kSoundInfoIdent || le32(info + 0x10) == 0 || le32(info + 0x14) == 0) {
    frames_without_driver++;
    return;
  }
  const uint32_t rate = le32(info + 0x14);
  reverb = info[0x05] & 0x7F;
  const uint32_t master = (info[0x07] & 0x0F) + 1u;
  live = 1;
  echo_depth = static_cast<uint8_t>(std::clamp<int>(info[0x0B], 1, 16));
  const int used = std::clamp<int>(info[0x06], 1, kVoices);
  // Output samples per driver sample at 65536 Hz; a rate of 13379 gives about 4.9.
  hold_period = 65536.0 / rate;

  for (int i = 0; i < kVoices; ++i) {
    Voice& voice = voices[i];
    if (i >= used) {
      voice.active = 0;
      continue;
    }
    // Channel records of 0x40 bytes follow the 0x50-byte header. The last field read is the word
    // at 0x24, hence the 0x28-byte bounds checks.
    uint32_t addr = p + 0x50u + 0x40u * static_cast<uint32_t>(i);
    uint32_t top = addr >> 24;
    const uint8_t* rec = nullptr;
    if (top == 3) {
      uint64_t off = addr & 0x7FFFu;
      if (view.iwram.base && off <= view.iwram.size && view.iwram.size - off >= 0x28) rec = view.iwram.base + off;
    } else if (top != 4) {
      uint64_t off = addr & 0x3FFFFu;
      if (view.ewram.base && off <= view.ewram.size && view.ewram.size - off >= 0x28) rec = view.ewram.base + off;
    }
    if (!rec) {
      voice.active = 0;
      continue;
    }
    const uint8_t status = rec[0x00], type = rec[0x01];
    if ((status & 0xC7) == 0 || (type & 0x07) != 0) {
      voice.active = 0;
      continue;
    }
    if (type & 0x10) {
      voice.active = 0;
      voices_rejected++;
      continue;
    }
    const uint32_t env = rec[0x09], atk = rec[0x04], dec = rec[0x05], sus = rec[0x06], rel = rec[0x07];
    const uint32_t echo = rec[0x0C];
    // The branches below predict the envelope: a is the level for this frame, b the one expected
    // for the next. render() slides between them where the driver would jump.
    uint32_t a = 0, b = 0;
    bool off = false;
    if (status & 0x80) {
      // Start and stop flagged together mean the note ends before it sounds.
      if (status & 0x40) {
        off = true;
      } else if (!note_on(voice, view, type, le32(rec + 0x18), le32(rec + 0x24))) {
        voices_rejected++;
        off = true;
      } else if (atk == 255) {
        a = 255;
        // Full level is reached at once, so the next frame already decays: dec 240 gives 239
        // unless sus is higher.
        b = std::max((dec * 255) >> 8, sus);
      } else {
        a = atk;
        b = std::min(2 * atk, 255u);
      }
    } else if (status & 0x04) {
      if (rec[0x0D] < 2)
        off = true;
      else
        a = b = env;
    } else if (status & 0x40) {
      // Release scales the level each frame: env 200 with rel 128 gives 100 now and 50 next, never
      // below echo. With echo at 0 the voice ends once the level reaches 0.
      uint32_t x = (env * rel) >> 8;
      if (x > echo) {
        a = x;
        b = std::max((x * rel) >> 8, echo);
      } else if (echo == 0) {
        off = true;
      } else {
        a = b = echo;
      }
    } else if ((status & 3) == 3) {
      uint32_t x = env + atk;
      if (x < 255) {
        a = x;
        b = std::min(x + atk, 255u);
      } else {
        a = 255;
        b = std::max((dec * 255) >> 8, sus);
      }
    } else if ((status & 3) == 2) {
      uint32_t x = (dec * env) >> 8;
      if (x > sus) {
        a = x;
        b = std::max((dec * x) >> 8, sus);
      } else if (sus != 0) {
        // Decay has reached its floor. A zero sus falls through to the echo level, and with that
        // zero too the voice ends.
        a = b = sus;
      } else if (echo != 0) {
        a = b = echo;
      } else {
        off = true;
      }
    } else {
      a = b = env;
    }
    if (off) {
      voice.active = 0;
      continue;
    }
    const uint32_t vol_r = rec[0x02], vol_l = rec[0x03];
    auto gain = [master](uint32_t level, uint32_t vol) {
      // Drops fractions after each multiplication, in integers. Master 16, level 255 and volume
      // 255 give 255, then 254, so a gain of about 0.992.
      return static_cast<float>((((master * level) >> 4) * vol) >> 8) * (1.0f / 256.0f);
    };
    voice.gain_right_start = gain(a, vol_r);
    voice.gain_left_start = gain(a, vol_l);
    voice.gain_right_end = gain(b, vol_r);
    voice.gain_left_end = gain(b, vol_l);
    // Source samples per output sample. With type bit 3 set the sample plays at the driver's own
    // rate, ignoring the frequency word at 0x20.
    voice.step = static_cast<double>((type & 0x08) ? rate : le32(rec + 0x20)) / 65536.0;
    voice.active = 1;
  }
}

void Mp2kShadow::render(const MemView& view, int8_t fifo_a_byte, int8_t fifo_b_byte, float& left, float& right,
                        std::string& message) {
  message.clear();
  uint32_t c = samples_since_frame_hook;
  // Stops at the maximum; wrapping to 0 would restart the gain ramp without a hook.
  if (samples_since_frame_hook != 0xFFFFFFFFu) samples_since_frame_hook++;
  float t = frame_length ? std::min(1.0f, static_cast<float>(c) / static_cast<float>(frame_length)) : 1.0f;

  float e = 0;
  if (reverb != 0 && !echo_history.empty()) {
    const uint64_t size = echo_history.size();
    uint64_t d = (static_cast<uint64_t>(echo_depth) * kEchoStride) % size;
    uint64_t w = echo_write % size;
    // Adding size before subtracting keeps the unsigned index from going below zero. The echo sums
    // both channels of two neighbouring entries, so it is the same for left and right.
    const auto& h0 = echo_history[(w + size - d) % size];
    const auto& h1 = echo_history[(w + size - d + 1) % size];
    e = static_cast<float>(reverb) / 512.0f * (h0.first + h0.second + h1.first + h1.second);
  }
  // Two mixes are built: ref holds samples and gains in steps like the driver and feeds the echo
  // and the verifier, while out interpolates both and is what the caller hears.
  float ref_r = e, ref_l = e, out_r = e, out_l = e;
  const float g = verifier.gain;
  for (Voice& v : voices) {
    if (!v.active) continue;
    float s = sample_voice(v, view);
    v.hold_countdown -= 1.0;
    if (v.hold_countdown <= 0) {
      v.held_sample = s;
      // Adding the period instead of assigning it carries the fraction over, so a period of 4.9
      // averages out correctly over whole samples.
      v.hold_countdown += hold_period;
    }
    float h = v.held_sample;
    ref_r += v.gain_right_start * h * g;
    ref_l += v.gain_left_start * h * g;
    out_r += (v.gain_right_start + (v.gain_right_end - v.gain_right_start) * t) * s * g;
    out_l += (v.gain_left_start + (v.gain_left_end - v.gain_left_start) * t) * s * g;
  }
  // The limits are those of a signed byte divided by 128, so the reference clips where the FIFO
  // bytes do.
  ref_r = std::clamp(ref_r, -1.0f, 0.9921875f);
  ref_l = std::clamp(ref_l, -1.0f, 0.9921875f);
  if (!echo_history.empty()) {
    echo_history[echo_write % echo_history.size()] = {ref_r, ref_l};
    echo_write = (echo_write + 1) % echo_history.size();
  }

  // FIFO A is compared with the right channel and FIFO B with the left; swapping one pair alone
  // would spoil the correlation.
  int verdict = verifier.judge(fifo_a_byte / 128.0f, fifo_b_byte / 128.0f, ref_r, ref_l);
  if (verdict == ShadowVerifier::kBad && verifier.level_matched_uncorrelated && !verifier.armed) {
    if (++mismatch_count >= 2) {
      // After two such mismatches while unarmed, later notes use the other rule for their start
      // position: the driver's counter or the beginning of the sample.
      start_from_counter ^= 1;
      mismatch_count = 0;
    }
  } else if (verdict == ShadowVerifier::kGood) {
    mismatch_count = 0;
  }
  message = std::move(verifier.pending_message);
  // A moved-from string has an unspecified value, so it is cleared to keep the message from being
  // reported again.
  verifier.pending_message.clear();
  left = out_l / 4.0f;
  right = out_r / 4.0f;
}

}  // namespace gba
