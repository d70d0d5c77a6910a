/* A CPU-heavy cartridge for timing translated code against the interpreter.
 *
 * Each round fills 4096 words from a xorshift generator and heapsorts them,
 * runs CRC-32 over 64 KiB of EWRAM, and LZ77-compresses a 16 KiB block of
 * repetitive text, decompresses it again and compares. The rounds fold into
 * one checksum, written to 0x03007FF0 before main returns to the start-up
 * code's final loop. No interrupts; the screen is blanked from the start, so
 * the picture unit has next to nothing to draw and the time goes to the CPU.
 */
#include <stdint.h>

#ifndef ROUNDS
#define ROUNDS 4
#endif

#define SORT_WORDS 4096
#define CRC_BYTES (64 * 1024)
#define LZ_BYTES (16 * 1024)
#define LZ_WINDOW 255
#define LZ_MIN 3
#define LZ_MAX 18

static uint32_t sort_buf[SORT_WORDS];
static uint32_t crc_table[256];
#ifdef WORKLOAD_HOST
/* Built for the host as well, to time the same work natively: the work
 * buffers and the two registers main writes become plain memory, and the
 * checksum is read back through workload_result. */
static uint8_t host_ewram[0x1D000];
static volatile uint32_t host_dispcnt;
static volatile uint32_t host_result;
#define EWRAM_AT(offset) (host_ewram + (offset))
#define DISPCNT_REG host_dispcnt
#define RESULT_REG host_result
#define main workload_main
uint32_t workload_result(void) { return host_result; }
#else
#define EWRAM_AT(offset) ((uint8_t*)(0x02000000 + (offset)))
#define DISPCNT_REG (*(volatile uint16_t*)0x04000000)
#define RESULT_REG (*(volatile uint32_t*)0x03007FF0)
#endif

/* Work buffers at fixed places in EWRAM (nothing to load from ROM). */
#define crc_buf EWRAM_AT(0x00000)
#define lz_src EWRAM_AT(0x10000)
#define lz_packed EWRAM_AT(0x14000) /* room for LZ_BYTES + LZ_BYTES / 8 */
#define lz_out EWRAM_AT(0x19000)

static uint32_t rng_state;

static uint32_t xorshift32(void) {
  uint32_t x = rng_state;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  rng_state = x;
  return x;
}

static void sift_down(uint32_t* a, uint32_t root, uint32_t end) {
  while (2 * root + 1 < end) {
    uint32_t child = 2 * root + 1;
    if (child + 1 < end && a[child] < a[child + 1]) ++child;
    if (a[root] >= a[child]) return;
    uint32_t t = a[root];
    a[root] = a[child];
    a[child] = t;
    root = child;
  }
}

static void heapsort(uint32_t* a, uint32_t n) {
  for (uint32_t i = n / 2; i-- > 0;) sift_down(a, i, n);
  for (uint32_t end = n - 1; end > 0; --end) {
    uint32_t t = a[0];
    a[0] = a[end];
    a[end] = t;
    sift_down(a, 0, end);
  }
}

static uint32_t sort_round(void) {
  for (uint32_t i = 0; i < SORT_WORDS; ++i) sort_buf[i] = xorshift32();
  heapsort(sort_buf, SORT_WORDS);
  uint32_t h = 0;
  uint32_t ordered = 1;
  for (uint32_t i = 0; i < SORT_WORDS; ++i) {
    if (i != 0 && sort_buf[i - 1] > sort_buf[i]) ordered = 0;
    h = (h ^ sort_buf[i]) * 16777619u;
  }
  return ordered ? h : 0xBAD50127u;
}

static void crc_init(void) {
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    crc_table[n] = c;
  }
}

static uint32_t crc32(const uint8_t* p, uint32_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (uint32_t i = 0; i < n; ++i) c = crc_table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

static uint32_t crc_round(void) {
  for (uint32_t i = 0; i < CRC_BYTES; i += 4) {
    uint32_t w = xorshift32();
    crc_buf[i] = (uint8_t)w;
    crc_buf[i + 1] = (uint8_t)(w >> 8);
    crc_buf[i + 2] = (uint8_t)(w >> 16);
    crc_buf[i + 3] = (uint8_t)(w >> 24);
  }
  return crc32(crc_buf, CRC_BYTES);
}

/* Text from a small vocabulary, so matches are common. */
static void lz_fill(void) {
  static const char* const words[8] = {"kiln ", "fires ", "the ", "clay ", "into ", "stone ", "and ", "glaze "};
  uint32_t o = 0;
  while (o < LZ_BYTES) {
    const char* w = words[xorshift32() & 7];
    while (*w && o < LZ_BYTES) lz_src[o++] = (uint8_t)*w++;
  }
}

/* Flag byte per eight items, bit set = match of two bytes:
 * distance - 1 (8 bits), length - LZ_MIN (8 bits). */
static uint32_t lz_compress(const uint8_t* src, uint32_t n, uint8_t* dst) {
  uint32_t i = 0, o = 0;
  while (i < n) {
    uint32_t flag_at = o++;
    uint8_t flags = 0;
    for (int bit = 0; bit < 8 && i < n; ++bit) {
      uint32_t best_len = 0, best_dist = 0;
      uint32_t start = i > LZ_WINDOW ? i - LZ_WINDOW : 0;
      uint32_t limit = n - i < LZ_MAX ? n - i : LZ_MAX;
      for (uint32_t j = start; j < i; ++j) {
        if (src[j] != src[i] || src[j + best_len] != src[i + best_len]) continue;
        uint32_t len = 0;
        while (len < limit && src[j + len] == src[i + len]) ++len;
        if (len > best_len) {
          best_len = len;
          best_dist = i - j;
          if (len == limit) break;
        }
      }
      if (best_len >= LZ_MIN) {
        flags |= (uint8_t)(1u << bit);
        dst[o++] = (uint8_t)(best_dist - 1);
        dst[o++] = (uint8_t)(best_len - LZ_MIN);
        i += best_len;
      } else {
        dst[o++] = src[i++];
      }
    }
    dst[flag_at] = flags;
  }
  return o;
}

static uint32_t lz_decompress(const uint8_t* src, uint32_t n, uint8_t* dst, uint32_t cap) {
  uint32_t i = 0, o = 0;
  while (i < n) {
    uint8_t flags = src[i++];
    for (int bit = 0; bit < 8 && i < n; ++bit) {
      if (flags & (1u << bit)) {
        if (i + 1 >= n) return 0;
        uint32_t dist = (uint32_t)src[i] + 1;
        uint32_t len = (uint32_t)src[i + 1] + LZ_MIN;
        i += 2;
        if (dist > o || o + len > cap) return 0;
        for (uint32_t k = 0; k < len; ++k, ++o) dst[o] = dst[o - dist];
      } else {
        if (o >= cap) return 0;
        dst[o++] = src[i++];
      }
    }
  }
  return o;
}

static uint32_t lz_round(void) {
  lz_fill();
  uint32_t packed = lz_compress(lz_src, LZ_BYTES, lz_packed);
  uint32_t unpacked = lz_decompress(lz_packed, packed, lz_out, LZ_BYTES);
  if (unpacked != LZ_BYTES) return 0xBAD0001Au;
  for (uint32_t i = 0; i < LZ_BYTES; ++i)
    if (lz_out[i] != lz_src[i]) return 0xBAD0002Au;
  return packed ^ crc32(lz_packed, packed);
}

int main(void) {
  DISPCNT_REG = 0x0080; /* DISPCNT: forced blank */
  rng_state = 0x2545F491u;
  crc_init();
  uint32_t sum = 0;
  for (uint32_t r = 0; r < ROUNDS; ++r) {
    sum = (sum << 5 | sum >> 27) ^ sort_round();
    sum = (sum << 5 | sum >> 27) ^ crc_round();
    sum = (sum << 5 | sum >> 27) ^ lz_round();
  }
  RESULT_REG = sum;
  return 0;
}
