// High-level BIOS calls: the SWI services carried out natively on the guest
// registers and memory, and the boot-skip state.
//
// Guest arithmetic is done on uint32_t throughout (two's complement by
// construction), so extreme guest inputs wrap exactly as the ARM's ALU would
// and never meet signed overflow on the host.

#include "runtime/bios_hle.h"

#include <cmath>
#include <cstdint>

#include "runtime/runtime_arm.h"
#include "runtime/reset_groups.h"

namespace gba {
namespace {

// Remembered only for bios_hle_mode to report; whether calls are intercepted depends on
// g_bios_hle_hook, which bios_hle_set_mode sets along with it.
BiosHleMode g_mode = kBiosHleLow;

using u32 = uint32_t;
using s32 = int32_t;

// ---------------------------------------------------------------------------
// Helpers on 32-bit patterns
// ---------------------------------------------------------------------------

u32 clz32(u32 v) { return v == 0 ? 32u : static_cast<u32>(__builtin_clz(v)); }

// Arithmetic shift right of a 32-bit pattern.
u32 asr(u32 v, unsigned n) {
  if (n == 0) return v;
  // A C++ shift by 32 or more is undefined; 31 already leaves nothing but copies of the sign bit.
  if (n > 31) n = 31;
  // The ones that belong in the vacated top bits of a negative value: 0xFFFFFF00 by 4 has fill
  // 0xF0000000 and gives 0xFFFFFFF0.
  u32 fill = (v & 0x80000000u) ? ~(0xFFFFFFFFu >> n) : 0u;
  return (v >> n) | fill;
}

bool neg(u32 v) { return (v & 0x80000000u) != 0; }
// 0x80000000 maps to itself, which read as unsigned is its true magnitude; sdiv depends on that.
u32 abs32(u32 v) { return neg(v) ? 0u - v : v; }
s32 as_signed(u32 v) { return static_cast<s32>(v); }  // defined since C++20

// Signed 32-bit division truncated toward zero; den != 0. The one quotient
// that does not fit (0x80000000 / -1) wraps to 0x80000000 as the ARM routine
// would.
u32 sdiv(u32 num, u32 den) {
  // Divides magnitudes and then restores the sign, so -7 / 2 gives 3 and then 0xFFFFFFFD.
  u32 q = abs32(num) / abs32(den);
  return (neg(num) != neg(den)) ? 0u - q : q;
}

// Early-termination count of the multiplier for one product.
u32 mul_terminate(u32 v) {
  // Each test asks whether the upper bits are only sign extension: 0x7F and 0xFFFFFF80 give 1,
  // 0x1234 gives 2.
  if ((v >> 8) == 0 || (v >> 8) == 0x00FFFFFFu) return 1;
  if ((v >> 16) == 0 || (v >> 16) == 0x0000FFFFu) return 2;
  if ((v >> 24) == 0 || (v >> 24) == 0x000000FFu) return 3;
  return 4;
}

// ---------------------------------------------------------------------------
// Division, square root, arctangent
// ---------------------------------------------------------------------------

u32 do_div(u32 num, u32 den) {
  // num and den are copies, so writing r0 and r1 through these references cannot disturb them,
  // even when dispatch passes the registers swapped for call 0x07.
  u32& r0 = g_cpu.R[0];
  u32& r1 = g_cpu.R[1];
  u32& r3 = g_cpu.R[3];
  int d = 0;
  // A zero divisor is kept away from sdiv, which would divide by zero on the host. The quotient
  // becomes -1 for a negative numerator and 1 otherwise, with num as the remainder.
  if (den == 0 && neg(num)) {
    r0 = 0xFFFFFFFFu;
    r1 = num;
    r3 = 1;
    // The closing formula at d = 32, the full width of a negative numerator: 13 * 32 + 11.
    return 427;
  }
  if (den == 0) {
    r0 = 1;
    r1 = num;
    r3 = 1;
    d = 32 - static_cast<int>(clz32(num));
  } else if (den == 0xFFFFFFFFu && num == 0x80000000u) {
    r0 = 0x80000000u;
    r1 = 0;
    r3 = 0x80000000u;
    return 24;
  } else {
    u32 q = sdiv(num, den);
    r0 = q;
    // The remainder takes the numerator's sign: -7 / 2 leaves -7 + 6 = -1.
    r1 = num - q * den;
    r3 = abs32(q);
    d = static_cast<int>(clz32(den)) - static_cast<int>(clz32(num));
  }
  if (num == 0) return 24;
  // d is how many bits longer num is than den, at least 1. For 100 / 7 the leading zeros are 25
  // and 29, so d is 4 and the cost 63.
  return 13u * static_cast<u32>(d > 1 ? d : 1) + 11u;
}

u32 do_sqrt(u32 x) {
  if (x == 0) {
    g_cpu.R[0] = 0;
    // The same total that the loop below would reach for 0: 15 to start plus two rounds of 19.
    return 53;
  }
  u32 b = 1, c = 15;
  // Finds a power of two not below the whole-number root, so that the rounds below approach from
  // above. For 100, a falls 50, 25, 12, 6 while b rises to 16.
  if (x > 1) {
    u32 a = x;
    do {
      a >>= 1;
      b <<= 1;
      c += 6;
    } while (b < a);
  }
  const u32 h = x >> 1;
  // Each round averages b with x / b and stops once that no longer lowers b. From 16, 100 gives
  // 100 / 16 = 6 and b = 11, then 9 and b = 10, then 10 again, so the result is 10.
  for (;;) {
    c += 6;
    uint64_t e = b;
    for (;;) {
      c += 5;
      if (h < e) break;
      // Leaves with the same e that another pass would accept, but without that pass's 5 cycles.
      if (h == e) {
        e <<= 1;
        break;
      }
      e <<= 1;
    }
    uint64_t q = 0, r = x;
    // Shift-and-subtract division of x by b: e starts as b doubled past half of x and is halved
    // back to b, giving one quotient bit per pass. 100 by 16 starts at e = 64 and yields 1, 1, 0,
    // which is 6.
    for (;;) {
      q <<= 1;
      c += 8;
      if (r >= e) {
        q += 1;
        r -= e;
      }
      if (e == b) break;
      e >>= 1;
    }
    uint64_t n = (static_cast<uint64_t>(b) + q) >> 1;
    if (n < b) {
      b = static_cast<u32>(n);
      continue;
    }
    break;
  }
  g_cpu.R[0] = b;
  return c;
}

// One evaluation of the arctangent polynomial. do_arctan hands r and b to the guest in R1 and R3;
// do_arctan2 hands over only r.
struct ArcTanStep {
  u32 angle;  // low 16 bits of (x * b) >> 16, zero-extended
  u32 r;      // -(x*x >> 14)
  u32 b;      // last polynomial value
  u32 cycles;
};

// Takes a tangent with 14 fractional bits and returns an angle where 0x10000 is a full turn. The
// loop is a Horner scheme in r = -x*x: each pass multiplies by r, drops 14 bits and adds the next
// coefficient. For x = 0x4000 (1.0), r is -0x4000, b ends at 0x8000 and the angle is 0x2000, an
// eighth of a turn.
ArcTanStep arctan_step(u32 x) {
  static constexpr u32 kCoeff[7] = {0x390, 0x91C, 0xFB6, 0x16AA, 0x2081, 0x3651, 0xA2F9};
  ArcTanStep out{};
  u32 s = x * x;
  u32 cycles = 37 + mul_terminate(s);
  u32 r = 0u - asr(s, 14);
  u32 b = 0xA9;
  for (u32 k : kCoeff) {
    u32 p = r * b;
    cycles += mul_terminate(p);
    b = asr(p, 14) + k;
  }
  out.angle = asr(x * b, 16) & 0xFFFFu;
  out.r = r;
  out.b = b;
  out.cycles = cycles;
  return out;
}

u32 do_arctan() {
  ArcTanStep st = arctan_step(g_cpu.R[0]);
  // Sign-extends the 16-bit angle, so a tangent of -1.0 leaves 0xFFFFE000 and not 0xE000.
  g_cpu.R[0] = static_cast<u32>(static_cast<int16_t>(static_cast<uint16_t>(st.angle)));
  g_cpu.R[1] = st.r;
  g_cpu.R[3] = st.b;
  return st.cycles;
}

u32 do_arctan2() {
  const u32 x = g_cpu.R[0];
  const u32 y = g_cpu.R[1];
  // Set on every path, so the polynomial's last value does not reach R3 as it does in do_arctan.
  g_cpu.R[3] = 0x170;
  // Points on an axis are answered directly, which also guarantees sdiv a nonzero divisor below. y
  // is tested first, so (0, 0) gives angle 0.
  if (y == 0) {
    g_cpu.R[0] = neg(x) ? 0x8000u : 0u;
    g_cpu.R[1] = 0;
    return 11;
  }
  if (x == 0) {
    g_cpu.R[0] = neg(y) ? 0xC000u : 0x4000u;
    return 11;
  }
  // Comparisons in 64 bits so that -x and -y exist for every input.
  const int64_t sx = as_signed(x), sy = as_signed(y);
  // Which tangent the step takes: y/x (true) or x/y (false), and the base.
  bool y_over_x;
  u32 base;
  bool subtract;
  // The larger magnitude becomes the divisor in every octant, which keeps the tangent within -1.0
  // to 1.0. base is the nearest axis: y/x is added to 0 or 0x8000, x/y is subtracted from 0x4000
  // or 0xC000. For (-1, -1) the tangent is x/y = 1.0 and the angle 0xC000 - 0x2000 = 0xA000.
  if (sx > 0 && sy > 0) {
    if (sy <= sx) {
      y_over_x = true, base = 0, subtract = false;
    } else {
      y_over_x = false, base = 0x4000, subtract = true;
    }
  } else if (sx < 0 && sy > 0) {
    if (sy > -sx) {
      y_over_x = false, base = 0x4000, subtract = true;
    } else {
      y_over_x = true, base = 0x8000, subtract = false;
    }
  } else if (sx < 0 && sy < 0) {
    if (sy > sx) {
      y_over_x = true, base = 0x8000, subtract = false;
    } else {
      y_over_x = false, base = 0xC000, subtract = true;
    }
  } else {  // x > 0, y < 0
    if (sx >= -sy) {
      y_over_x = true, base = 0, subtract = false;
    } else {
      y_over_x = false, base = 0xC000, subtract = true;
    }
  }
  u32 t = y_over_x ? sdiv(y << 14, x) : sdiv(x << 14, y);
  ArcTanStep st = arctan_step(t);
  u32 angle = subtract ? base - st.angle : base + st.angle;
  // Wraps into one turn: a small negative tangent with base 0 ends just below 0x10000.
  g_cpu.R[0] = angle & 0xFFFFu;
  g_cpu.R[1] = st.r;
  return st.cycles;
}

// ---------------------------------------------------------------------------
// Copies
// ---------------------------------------------------------------------------

void do_cpu_set(u32 src, u32 dst, u32 ctl, bool fast) {
  // The count is in units, not bytes, and 0 copies nothing. A control word of 0x05000010 has bits
  // 26 and 24 set, so it repeats one source word 16 times and fills 64 bytes.
  const u32 count = ctl & 0x1FFFFFu;
  const bool wide = fast || (ctl & (1u << 26)) != 0;
  const bool fill = (ctl & (1u << 24)) != 0;
  const u32 step = wide ? 4 : 2;
  for (u32 i = 0; i < count; ++i) {
    u32 from = fill ? src : src + i * step;
    u32 to = dst + i * step;
    if (wide) {
      bus_write_u32(to, bus_read_u32(from));
    } else {
      bus_write_u16(to, bus_read_u16(from));
    }
  }
}

// ---------------------------------------------------------------------------
// Affine parameters (single precision)
// ---------------------------------------------------------------------------

// Truncation toward zero, keeping the low 32 bits; values outside the 64-bit
// range (impossible for 16-bit inputs) and NaN give 0.
u32 trunc_bits(float v) {
  // Written as a negated range test because NaN fails both comparisons and must land here too;
  // converting it would be undefined.
  if (!(v > -9.2e18f && v < 9.2e18f)) return 0;
  // Goes through a signed type, since converting a negative float straight to unsigned is
  // undefined; -1.5 becomes 0xFFFFFFFF.
  return static_cast<u32>(static_cast<int64_t>(v));
}

float angle_radians(u32 angle) {
  float hi = static_cast<float>((angle >> 8) & 0xFFu);
  // Only the high byte counts, which gives 256 steps per turn: 0x4000 has 64 there, and 64 / 128
  // of pi is a quarter turn.
  return hi * 0.0078125f * 3.1415927f;
}

float s16_at(u32 addr) { return static_cast<float>(static_cast<int16_t>(bus_read_u16(addr))); }

// Turns each 20-byte source entry into 16 bytes: a scaled rotation matrix and a start point.
// Outputs carry 8 fractional bits, and a count of zero or less writes nothing.
void do_bg_affine_set(u32 src, u32 dst, s32 count) {
  for (s32 i = 0; i < count; ++i) {
    float ox = static_cast<float>(as_signed(bus_read_u32(src + 0))) / 256.0f;
    float oy = static_cast<float>(as_signed(bus_read_u32(src + 4))) / 256.0f;
    float dx = s16_at(src + 8);
    float dy = s16_at(src + 10);
    float sx = s16_at(src + 12) / 256.0f;
    float sy = s16_at(src + 14) / 256.0f;
    float theta = angle_radians(bus_read_u16(src + 16));
    float cs = std::cos(theta), sn = std::sin(theta);
    float a = sx * cs, b = -sx * sn, c = sy * sn, d = sy * cs;
    bus_write_u16(dst + 0, trunc_bits(a * 256.0f));
    bus_write_u16(dst + 2, trunc_bits(b * 256.0f));
    bus_write_u16(dst + 4, trunc_bits(c * 256.0f));
    bus_write_u16(dst + 6, trunc_bits(d * 256.0f));
    float px = dx * a + dy * b;
    float py = dx * c + dy * d;
    // The start point is the origin minus the matrix applied to (dx, dy). With no rotation and
    // scale 1.0, ox = 16.0 and dx = 8 store 0x800, which is 8.0.
    bus_write_u32(dst + 8, trunc_bits((ox - px) * 256.0f));
    bus_write_u32(dst + 12, trunc_bits((oy - py) * 256.0f));
    src += 20;
    dst += 16;
  }
}

void do_obj_affine_set(u32 src, u32 dst, s32 count, u32 stride) {
  for (s32 i = 0; i < count; ++i) {
    float sx = s16_at(src + 0) / 256.0f;
    float sy = s16_at(src + 2) / 256.0f;
    float theta = angle_radians(bus_read_u16(src + 4));
    float cs = std::cos(theta), sn = std::sin(theta);
    float a = sx * cs, b = -sx * sn, c = sy * sn, d = sy * cs;
    bus_write_u16(dst, trunc_bits(a * 256.0f));
    bus_write_u16(dst + stride, trunc_bits(b * 256.0f));
    bus_write_u16(dst + 2 * stride, trunc_bits(c * 256.0f));
    bus_write_u16(dst + 3 * stride, trunc_bits(d * 256.0f));
    src += 8;
    // Four parameters lie one stride apart. A stride of 2 packs them; a stride of 8 puts them at
    // +0, +8, +16 and +24, as GBA object memory interleaves them, and leaves the bytes between
    // untouched.
    dst += 4 * stride;
  }
}

// ---------------------------------------------------------------------------
// Unpacking and decompression
// ---------------------------------------------------------------------------

// Byte output into memory that takes no byte writes: a byte for an even
// address waits for its odd partner and both go out as one halfword. A byte
// left waiting at the end is written by flush() together with the byte that
// is already in memory above it, so nothing beyond the output changes.
class HalfwordSink {
 public:
  void put(u32 addr, u32 byte) {
    byte &= 0xFFu;
    if ((addr & 1u) == 0) {
      // At most one byte is ever held, so an older one must go out before this one replaces it.
      flush();
      held_ = true;
      held_addr_ = addr;
      held_byte_ = byte;
      return;
    }
    if (held_ && held_addr_ == addr - 1) {
      bus_write_u16(addr - 1, held_byte_ | (byte << 8));
      held_ = false;
      return;
    }
    flush();
    // An odd byte without its partner waiting keeps the byte already in memory below it.
    u32 low = bus_read_u16(addr - 1) & 0xFFu;
    bus_write_u16(addr - 1, low | (byte << 8));
  }
  // Writes a waiting byte with the given upper byte.
  void flush_with(u32 high) {
    if (!held_) return;
    bus_write_u16(held_addr_, held_byte_ | ((high & 0xFFu) << 8));
    held_ = false;
  }
  void flush() {
    if (!held_) return;
    flush_with(bus_read_u16(held_addr_) >> 8);
  }
  bool held() const { return held_; }

 private:
  bool held_ = false;
  u32 held_addr_ = 0;
  u32 held_byte_ = 0;
};

// Byte of memory as the halfword-writing variants read it.
u32 read_byte_via_halfword(u32 addr) {
  u32 h = bus_read_u16(addr & ~1u);
  return (addr & 1u) ? (h >> 8) & 0xFFu : h & 0xFFu;
}

bool bitunpack() {
  const u32 info = g_cpu.R[2];
  const u32 len = bus_read_u16(info);
  const u32 sw = bus_read_u8(info + 2);
  const u32 dw = bus_read_u8(info + 3);
  const u32 off = bus_read_u32(info + 4);
  // Only widths that divide 8 and 32 get through, so units never straddle a byte or a word. A
  // rejected call leaves R0 and R1 as they were.
  if (!(sw == 1 || sw == 2 || sw == 4 || sw == 8)) return false;
  if (!(dw == 1 || dw == 2 || dw == 4 || dw == 8 || dw == 16 || dw == 32)) return false;
  if (len == 0) return false;
  const bool zero_data = (off & 0x80000000u) != 0;
  const u32 add = off & 0x7FFFFFFFu;
  const u32 mask = (1u << sw) - 1u;
  u32 src = g_cpu.R[0];
  u32 dst = g_cpu.R[1];
  u32 word = 0, pos = 0;
  for (u32 i = 0; i < len; ++i) {
    u32 byte = bus_read_u8(src++);
    for (u32 bit = 0; bit < 8; bit += sw) {
      u32 unit = (byte >> bit) & mask;
      // The offset is added to nonzero units, and to zero ones only when its top bit was set. From
      // 1 to 4 bits with offset 0, the byte 0x05 sets units 0 and 2 and gives the word 0x00000101.
      if (unit != 0 || zero_data) word |= (add + unit) << pos;
      pos += dw;
      if (pos >= 32) {
        bus_write_u32(dst, word);
        dst += 4;
        word = 0;
        pos = 0;
      }
    }
  }
  g_cpu.R[0] = src;
  g_cpu.R[1] = dst;
  return true;
}

// LZ77; variant 1 writes bytes, 2 halfwords. A block never writes beyond the
// size the header declares: the copy stops with the last declared byte and
// the destination pointer ends after it.
u32 do_unLz77(int variant) {
  const u32 header = bus_read_u32(g_cpu.R[0]);
  // The upper 24 bits of the header are the output size in bytes; the low byte is not checked.
  int64_t n = header >> 8;
  u32 src = g_cpu.R[0] + 4;
  u32 dst = g_cpu.R[1];
  u32 cycles = 20;
  HalfwordSink sink;
  auto put = [&](u32 addr, u32 b) {
    if (variant == 1) {
      bus_write_u8(addr, b);
    } else {
      sink.put(addr, b);
    }
  };
  u32 flags = 0;
  int flags_left = 0;
  while (n > 0) {
    if (flags_left == 0) {
      flags = bus_read_u8(src++);
      flags_left = 8;
      cycles += 14;
    }
    // Each flag byte describes the next eight items, top bit first: 1 is a back reference, 0 a
    // literal byte.
    const bool block = (flags & 0x80u) != 0;
    flags = (flags << 1) & 0xFFu;
    --flags_left;
    if (!block) {
      put(dst++, bus_read_u8(src++));
      n -= 1;
      cycles += 32;
      continue;
    }
    const u32 f = bus_read_u8(src);
    const u32 g = bus_read_u8(src + 1);
    src += 2;
    // Lengths run from 3 to 18 and distances from 1 to 4096. The bytes 0x25 0x03 mean 5 bytes from
    // 0x503 + 1 = 1284 back.
    const u32 length = (f >> 4) + 3;
    const u32 distance = (((f & 0xFu) << 8) | g) + 1;
    for (u32 i = 0; i < length && n > 0; ++i) {
      // Copied one byte at a time because source and output may overlap; with byte writes,
      // distance 1 repeats the last byte.
      u32 from = dst - distance;
      u32 b = variant == 1 ? bus_read_u8(from) : read_byte_via_halfword(from);
      put(dst++, b);
      n -= 1;
    }
    cycles += variant == 1 ? 62 + 10 * (f >> 4) : 74 + 14 * (f >> 4);
  }
  // An odd-sized halfword output can end with a byte still waiting in the sink.
  sink.flush();
  g_cpu.R[0] = src;
  g_cpu.R[1] = dst;
  g_cpu.R[3] = 0;
  return cycles;
}

// Huffman. The walk is kept inside the tree table: a child address beyond
// the table ends the call, so a tree without a reachable leaf cannot spin.
void huffman() {
  const u32 src = g_cpu.R[0] & ~3u;
  const u32 header = bus_read_u32(src);
  u32 width = header & 0xFu;
  if (width == 0) width = 8;
  // Leaves only 2, 4 and 8, so units fill a 32-bit word exactly and out_pos meets 32 in the test
  // below.
  if (32u % width != 0 || width == 1) return;
  int64_t n = header >> 8;
  const u32 tree_size = bus_read_u8(src + 4);
  const u32 root_addr = src + 5;
  // With tree_size 3 the table spans src + 4 to src + 11, and both tree_end and the first stream
  // word are at src + 12.
  const u32 tree_end = src + 4 + 2 * (tree_size + 1);  // first byte after the table
  u32 stream = src + 6 + 2 * tree_size;
  u32 dst = g_cpu.R[1];
  const u32 leaf_mask = (1u << width) - 1u;
  u32 node_addr = root_addr;
  u32 node = bus_read_u8(root_addr);
  u32 out = 0, out_pos = 0;
  bool broken = false;
  while (n > 0 && !broken) {
    u32 bits = bus_read_u32(stream);
    stream += 4;
    for (int i = 31; i >= 0; --i) {
      const u32 bit = (bits >> i) & 1u;
      // Children sit in pairs, and the low six bits of a node count the pairs to skip. From the
      // root at src + 5 with a count of 0, bit 0 leads to src + 6 and bit 1 to src + 7.
      const u32 next = (node_addr & ~1u) + (node & 0x3Fu) * 2 + 2 + bit;
      if (next >= tree_end || next < root_addr) {
        broken = true;
        break;
      }
      // The parent says whether a child is data: its bit 7 speaks for child 0, bit 6 for child 1.
      const bool leaf = (node & (bit ? 0x40u : 0x80u)) != 0;
      const u32 value = bus_read_u8(next);
      if (leaf) {
        out |= (value & leaf_mask) << out_pos;
        out_pos += width;
        node_addr = root_addr;
        node = bus_read_u8(root_addr);
        if (out_pos == 32) {
          bus_write_u32(dst, out);
          dst += 4;
          n -= 4;
          out = 0;
          out_pos = 0;
        }
      } else {
        node_addr = next;
        node = value;
      }
      // Stops inside a stream word once the declared size is out; the bits left in it are padding
      // and must not be decoded.
      if (n <= 0) break;
    }
  }
  g_cpu.R[0] = stream;
  g_cpu.R[1] = dst;
}

// Run-length; variant 1 writes bytes, 2 halfwords.
void do_unRl(int variant) {
  const u32 header = bus_read_u32(g_cpu.R[0] & ~3u);
  const u32 n0 = header >> 8;
  int64_t n = n0;
  u32 src = g_cpu.R[0] + 4;
  u32 dst = g_cpu.R[1];
  HalfwordSink sink;
  auto put = [&](u32 b) {
    if (variant == 1) {
      bus_write_u8(dst, b);
    } else {
      sink.put(dst, b);
    }
    ++dst;
    --n;
  };
  while (n > 0) {
    const u32 flag = bus_read_u8(src++);
    // The flag 0x82 repeats the next byte 5 times, while 0x02 copies the next 3 bytes. Both loops
    // also stop at the declared size.
    if (flag & 0x80u) {
      const u32 b = bus_read_u8(src++);
      for (u32 i = 0, k = (flag & 0x7Fu) + 3; i < k && n > 0; ++i) put(b);
    } else {
      for (u32 i = 0, k = (flag & 0x7Fu) + 1; i < k && n > 0; ++i) put(bus_read_u8(src++));
    }
  }
  // Zero bytes needed to round the output up to a multiple of four: a size of 5 needs 3.
  u32 zeros = (0u - n0) & 3u;
  if (variant == 1) {
    for (; zeros > 0; --zeros) bus_write_u8(dst++, 0);
  } else if (zeros > 0) {
    if (dst & 1u) {
      sink.flush_with(0);  // the waiting byte goes out with the first zero
      ++dst;
      --zeros;
    }
    sink.flush();
    // For a size of 5 from an even address, the held fifth byte took the first zero above, and the
    // two left make one halfword.
    for (u32 h = (zeros + 1) / 2; h > 0; --h) {
      bus_write_u16(dst, 0);
      dst += 2;
    }
  } else {
    sink.flush();
  }
  g_cpu.R[0] = src;
  g_cpu.R[1] = dst;
}

// 8-bit difference filter; variant 1 writes bytes, 2 halfwords.
void do_unFilter(int variant) {
  const u32 src = g_cpu.R[0] & ~3u;
  const u32 header = bus_read_u32(src);
  int64_t n = header >> 8;
  u32 in = src + 4;
  u32 dst = g_cpu.R[1];
  u32 sum = 0;
  if (variant == 1) {
    for (; n > 0; --n) {
      // Each input byte is the difference from the previous output, modulo 256: 0x10, 0x05, 0xFF
      // give 0x10, 0x15, 0x14.
      sum = (sum + bus_read_u8(in++)) & 0xFFu;
      bus_write_u8(dst++, sum);
    }
  } else {
    while (n > 0) {
      sum = (sum + bus_read_u8(in++)) & 0xFFu;
      u32 lo = sum;
      sum = (sum + bus_read_u8(in++)) & 0xFFu;
      bus_write_u16(dst, lo | (sum << 8));
      dst += 2;
      n -= 2;
    }
  }
  g_cpu.R[0] = in;
  g_cpu.R[1] = dst;
}

void diff16() {
  const u32 src = g_cpu.R[0] & ~3u;
  const u32 n = bus_read_u32(src) >> 8;
  u32 in = src + 4;
  u32 dst = g_cpu.R[1];
  if (n > 0) {
    // The byte size rounded up to halfwords: 4 gives 2 and 5 gives 3. The enclosing test keeps n -
    // 1 from wrapping at 0.
    const u32 k = ((n - 1) & ~1u) / 2 + 1;
    u32 sum = 0;
    for (u32 i = 0; i < k; ++i) {
      sum = (sum + bus_read_u16(in)) & 0xFFFFu;
      bus_write_u16(dst, sum);
      in += 2;
      dst += 2;
    }
  }
  g_cpu.R[0] = in;
  g_cpu.R[1] = dst;
}

// ---------------------------------------------------------------------------
// Sound helpers
// ---------------------------------------------------------------------------

u32 midi_key_to_freq() {
  const float f = static_cast<float>(bus_read_u32(g_cpu.R[0] + 4));
  const float key = static_cast<float>(g_cpu.R[1]);
  const float fine = static_cast<float>(g_cpu.R[2]);
  // Key 180 with no fine part gives exponent 0 and the base frequency itself; each 12 keys lower
  // halve it, so 168 gives f / 2. fine counts 256ths of a key.
  const float exponent = ((180.0f - key) - fine / 256.0f) / 12.0f;
  const float v = f / std::exp2(exponent);
  // Out-of-range quotients saturate instead of converting undefinedly.
  if (!(v >= 0.0f)) return 0;
  if (v >= 4294967296.0f) return 0xFFFFFFFFu;
  return static_cast<u32>(v);
}

u32 saturate_cycles(int64_t v) {
  if (v < 0) return 0;
  if (v > 0xFFFFFFFFll) return 0xFFFFFFFFu;
  return static_cast<u32>(v);
}

// Carries out one service on the guest registers and returns 1. For a number it does not know it
// returns 0 before touching a register or charging a cycle.
int dispatch(uint32_t swi) {
  u32* r = g_cpu.R;
  // The charge for services that compute no cost of their own.
  u32 cycles = 45;
  switch (swi) {
    case 0x06: cycles = do_div(r[0], r[1]); break;
    case 0x07: cycles = do_div(r[1], r[0]); break;
    case 0x08: cycles = do_sqrt(r[0]); break;
    case 0x09: cycles = do_arctan(); break;
    case 0x0A: cycles = do_arctan2(); break;
    case 0x0B:
    case 0x0C:
      do_cpu_set(r[0], r[1], r[2], swi == 0x0C);
      cycles = 2 * (r[2] & 0x1FFFFFu) + 10;
      break;
    case 0x0D:
      r[0] = 0xBAAE187Fu;
      r[1] = 1;
      r[3] = 0x4000;
      break;
    case 0x0E:
      do_bg_affine_set(r[0], r[1], as_signed(r[2]));
      // The 64-bit factor keeps a huge count from overflowing before it is saturated; a negative
      // count costs only the fixed 10.
      cycles = saturate_cycles(60ll * (as_signed(r[2]) > 0 ? as_signed(r[2]) : 0) + 10);
      break;
    case 0x0F:
      do_obj_affine_set(r[0], r[1], as_signed(r[2]), r[3]);
      cycles = saturate_cycles(40ll * (as_signed(r[2]) > 0 ? as_signed(r[2]) : 0) + 10);
      break;
    case 0x10: bitunpack(); break;
    case 0x11:
    case 0x12: cycles = do_unLz77(swi == 0x11 ? 1 : 2); break;
    case 0x13: huffman(); break;
    case 0x14:
    case 0x15: do_unRl(swi == 0x14 ? 1 : 2); break;
    case 0x16:
    case 0x17: do_unFilter(swi == 0x16 ? 1 : 2); break;
    case 0x18: diff16(); break;
    case 0x19: bus_write_u16(0x04000088u, r[0] != 0 ? 0x0200u : 0u); break;
    case 0x1F: r[0] = midi_key_to_freq(); break;
    default: return 0;
  }
  runtime_tick(cycles);
  return 1;
}

}  // namespace

void bios_hle_set_mode(BiosHleMode mode) {
  g_mode = mode;
  // Every mode but kBiosHleHigh clears the hook, so dispatch is then not reachable through it.
  g_bios_hle_hook = (mode == kBiosHleHigh) ? &dispatch : nullptr;
}

BiosHleMode bios_hle_mode() { return g_mode; }

const char* bios_hle_mode_name(BiosHleMode mode) {
  // Switches on the plain number so that a value outside the enumeration still gets a name.
  switch (static_cast<uint32_t>(mode)) {
    case 0: return "LLE (recompiled BIOS)";
    case 1: return "HLE (with LLE fallback)";
    default: return "unknown";
  }
}

void bios_hle_boot_skip(uint32_t entry) {
  for (int i = 0; i <= 12; ++i) g_cpu.R[i] = 0;
  g_cpu.R[13] = 0x03007F00u;
  g_cpu.R[14] = 0;
  g_cpu.R[15] = entry;
  // System mode in ARM state, with both interrupt disable bits clear.
  g_cpu.cpsr = 0x1Fu;
  // System mode shares the user bank, so this copy must agree with R[13] above.
  g_cpu.r13_bank[ARM_BANK_USR] = 0x03007F00u;
  g_cpu.r13_bank[ARM_BANK_IRQ] = 0x03007FA0u;
  g_cpu.r13_bank[ARM_BANK_SVC] = 0x03007FE0u;
  g_cpu.r14_bank[ARM_BANK_IRQ] = 0;
  g_cpu.r14_bank[ARM_BANK_SVC] = 0;
  // The GBA BIOS takes the address of the game's interrupt handler from this word; it starts
  // empty.
  bus_write_u32(0x03007FFCu, 0);
}

}  // namespace gba

namespace gbakiln {

// Goes through the setter so that the hook is removed too, which resetting g_mode alone would not
// do.
void reset_bios_hle_state() { gba::bios_hle_set_mode(gba::kBiosHleLow); }

}  // namespace gbakiln
