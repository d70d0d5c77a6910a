/*
 * Hashes messages with SHA-1 in 64-byte blocks, folding each into five 32-bit state words. One
 * block function is written in plain C++ and one with processor instructions; block_function picks
 * between them, and both take the same state layout, so the code around them does not care which
 * one runs. A buffer handed over whole goes through digest, while Sha1Stream carries the state and
 * an incomplete block from one update to the next. Both paths end in finish_message, which pads
 * the remaining bytes, runs the last blocks and writes the state out big-endian.
 */
#include "base/sha1.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace gba {
namespace {

// n must lie between 1 and 31, because a count of 0 would shift right by 32, which is undefined.
// The callers use 1, 5 and 30.
inline uint32_t rol(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

// Builds the word byte by byte, so p needs no alignment and the host's byte order does not matter.
inline uint32_t load_be32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// The portable block function: the message schedule kept as a ring of 16
// words, the four round functions in four loops.
void process_blocks_portable(uint32_t state[5], const uint8_t* p, uint64_t blocks) {
  for (; blocks > 0; --blocks, p += 64) {
    uint32_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = load_be32(p + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    auto next = [&w](int i) {
      // The offsets are the distances 3, 8, 14 and 16 back, taken modulo 16. For i = 16 they pick
      // words 13, 8, 2 and 0, and the result replaces word 0, the oldest, which no later round
      // needs.
      const uint32_t v = rol(w[(i + 13) & 15] ^ w[(i + 8) & 15] ^ w[(i + 2) & 15] ^ w[i & 15], 1);
      w[i & 15] = v;
      return v;
    };
    auto step = [&](uint32_t f, uint32_t k, uint32_t wi) {
      // t must be formed before the registers move along, since it uses the old a and e.
      const uint32_t t = rol(a, 5) + f + e + k + wi;
      e = d;
      d = c;
      c = rol(b, 30);
      b = a;
      a = t;
    };
    for (int i = 0; i < 16; ++i) step((b & c) | (~b & d), 0x5A827999u, w[i]);
    // Rounds 16 to 19 keep the first round function, but the 16 message words are used up, so the
    // schedule starts here.
    for (int i = 16; i < 20; ++i) step((b & c) | (~b & d), 0x5A827999u, next(i));
    for (int i = 20; i < 40; ++i) step(b ^ c ^ d, 0x6ED9EBA1u, next(i));
    for (int i = 40; i < 60; ++i) step((b & c) | (b & d) | (c & d), 0x8F1BBCDCu, next(i));
    for (int i = 60; i < 80; ++i) step(b ^ c ^ d, 0xCA62C1D6u, next(i));
    // The block's result is added to the state it started from, which chains the blocks together.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same with the processor's SHA extensions: four rounds an instruction,
// the schedule four words at a time. A is the top lane of abcd, E the top
// lane of the round input.
__attribute__((target("sha,sse4.1"))) void process_blocks_shani(uint32_t state[5], const uint8_t* p, uint64_t blocks) {
  // Reverses all 16 bytes of a lane set: each word becomes host order and the first message word
  // lands in the top lane, where the SHA instructions expect it.
  const __m128i swap = _mm_set_epi64x(0x0001020304050607LL, 0x08090A0B0C0D0E0FLL);
  // 0x1B reverses the four words, moving state[0] from the lowest lane to the top. The store at
  // the end applies the same reversal to undo it.
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
  __m128i e = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
  for (; blocks > 0; --blocks, p += 64) {
    const __m128i abcd_in = abcd, e_in = e;
    __m128i w[4];
    for (int i = 0; i < 4; ++i)
      w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i)), swap);
      // Group g (rounds 4g to 4g + 3) uses words 4g to 4g + 3; from g = 4 on
      // they come from the four groups before.
#define GK_SHA1_GROUP(g, func)                                                                                       \
  do {                                                                                                               \
    if ((g) >= 4)                                                                                                    \
      w[(g)&3] = _mm_sha1msg2_epu32(_mm_xor_si128(_mm_sha1msg1_epu32(w[(g)&3], w[((g) + 1) & 3]), w[((g) + 2) & 3]), \
                                    w[((g) + 3) & 3]);                                                               \
    const __m128i in = (g) == 0 ? _mm_add_epi32(e, w[0]) : _mm_sha1nexte_epu32(prev, w[(g)&3]);                      \
    prev = abcd;                                                                                                     \
    abcd = _mm_sha1rnds4_epu32(abcd, in, func);                                                                      \
  } while (0)
    __m128i prev = abcd;
    // The second argument selects the round function and its constant, and changes every five
    // groups, that is every 20 rounds. It has to be a compile-time constant for the instruction,
    // hence a macro and no loop.
    GK_SHA1_GROUP(0, 0);
    GK_SHA1_GROUP(1, 0);
    GK_SHA1_GROUP(2, 0);
    GK_SHA1_GROUP(3, 0);
    GK_SHA1_GROUP(4, 0);
    GK_SHA1_GROUP(5, 1);
    GK_SHA1_GROUP(6, 1);
    GK_SHA1_GROUP(7, 1);
    GK_SHA1_GROUP(8, 1);
    GK_SHA1_GROUP(9, 1);
    GK_SHA1_GROUP(10, 2);
    GK_SHA1_GROUP(11, 2);
    GK_SHA1_GROUP(12, 2);
    GK_SHA1_GROUP(13, 2);
    GK_SHA1_GROUP(14, 2);
    GK_SHA1_GROUP(15, 3);
    GK_SHA1_GROUP(16, 3);
    GK_SHA1_GROUP(17, 3);
    GK_SHA1_GROUP(18, 3);
    GK_SHA1_GROUP(19, 3);
#undef GK_SHA1_GROUP
    // prev holds abcd from before the last four rounds. Its A, rotated left by 30, is the final E,
    // and the instruction adds the incoming E in the same step.
    e = _mm_sha1nexte_epu32(prev, e_in);
    abcd = _mm_add_epi32(abcd, abcd_in);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
  state[4] = static_cast<uint32_t>(_mm_extract_epi32(e, 3));
}

bool have_sha_extensions() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  // Leaf 7 may only be queried when the processor reports it; otherwise its bits mean nothing.
  if (__get_cpuid_max(0, nullptr) < 7) return false;
  __cpuid_count(7, 0, a, b, c, d);
  const bool sha = (b >> 29) & 1u;
  __cpuid(1, a, b, c, d);
  // The block function also uses a byte shuffle (SSSE3) and a lane extract (SSE4.1), so the SHA
  // bit alone is not enough.
  const bool ssse3 = (c >> 9) & 1u, sse41 = (c >> 19) & 1u;
  return sha && ssse3 && sse41;
}
#endif

using BlockFn = void (*)(uint32_t*, const uint8_t*, uint64_t);

BlockFn block_function(bool portable) {
#if defined(__x86_64__) && defined(__GNUC__)
  // The processor is queried on the first call only; later calls reuse the answer.
  static const bool hw = have_sha_extensions();
  if (hw && !portable) return process_blocks_shani;
#endif
  (void)portable;
  return process_blocks_portable;
}

// The last block or two: the rest bytes after the whole blocks, 0x80, zero
// padding and the message's length in bits, into the digest.
Sha1Digest finish_message(uint32_t state[5], BlockFn blocks, const uint8_t* rest_bytes, uint64_t rest, uint64_t size) {
  // rest is below 64, so the data, the 0x80 byte and the 8-byte length fit in two blocks.
  uint8_t tail[128] = {};
  // With nothing left over the pointer may be null, which memcpy must not be given.
  if (rest) std::memcpy(tail, rest_bytes, rest);
  tail[rest] = 0x80;
  // A rest of 55 gives exactly 64 and stays in one block; 56 gives 65 and needs a second.
  const size_t tail_len = rest + 1 + 8 <= 64 ? 64 : 128;
  const uint64_t bits = size * 8;
  for (int i = 0; i < 8; ++i) tail[tail_len - 1 - i] = static_cast<uint8_t>(bits >> (8 * i));
  blocks(state, tail, tail_len / 64);

  Sha1Digest out;
  for (int i = 0; i < 5; ++i) {
    out.bytes[4 * i] = static_cast<uint8_t>(state[i] >> 24);
    out.bytes[4 * i + 1] = static_cast<uint8_t>(state[i] >> 16);
    out.bytes[4 * i + 2] = static_cast<uint8_t>(state[i] >> 8);
    out.bytes[4 * i + 3] = static_cast<uint8_t>(state[i]);
  }
  return out;
}

Sha1Digest digest(const void* data, uint64_t size, bool portable) {
  uint32_t state[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
  const uint8_t* p = static_cast<const uint8_t*>(data);
  // A null pointer is hashed as the empty message, whatever size says.
  if (!p) size = 0;
  const BlockFn blocks = block_function(portable);
  const uint64_t full = size / 64;
  if (full != 0) blocks(state, p, full);
  return finish_message(state, blocks, p + full * 64, size - full * 64, size);
}

}  // namespace

void Sha1Stream::update(const void* data, uint64_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  if (!p || size == 0) return;
  const BlockFn blocks = block_function(false);
  total_ += size;
  if (partial_size_ != 0) {
    // Tops up the waiting block first, because its bytes come before the new ones. With 60 bytes
    // waiting and 10 given, 4 complete the block and 6 go on below.
    const uint64_t take = std::min<uint64_t>(64 - partial_size_, size);
    std::memcpy(partial_ + partial_size_, p, take);
    partial_size_ += take;
    p += take;
    size -= take;
    if (partial_size_ < 64) return;
    blocks(state_, partial_, 1);
    partial_size_ = 0;
  }
  const uint64_t full = size / 64;
  if (full != 0) blocks(state_, p, full);
  // At most 63 bytes stay behind, so the next update finds room in partial_.
  partial_size_ = size - full * 64;
  if (partial_size_ != 0) std::memcpy(partial_, p + full * 64, partial_size_);
}

// Padding is hashed into state_ itself and nothing is reset, so the object is used up afterwards.
Sha1Digest Sha1Stream::finish() {
  return finish_message(state_, block_function(false), partial_, partial_size_, total_);
}

Sha1Digest sha1(const void* data, uint64_t size) { return digest(data, size, false); }

Sha1Digest sha1_portable(const void* data, uint64_t size) { return digest(data, size, true); }

bool sha1_uses_processor_extensions() {
#if defined(__x86_64__) && defined(__GNUC__)
  return have_sha_extensions();
#else
  return false;
#endif
}

std::string Sha1Digest::hex() const {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  s.reserve(40);
  for (uint8_t b : bytes) {
    s.push_back(kDigits[b >> 4]);
    s.push_back(kDigits[b & 0xF]);
  }
  return s;
}

}  // namespace gba
