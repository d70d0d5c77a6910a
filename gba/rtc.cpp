/*
 * Answers a guest that drives a serial clock chip over three port pins, and works out the time it
 * reports. gpio_write spots the edges, clock_bit gathers eight command bits, decode_command picks
 * a register, and later clocks shift the data block out or in, with commit_write applying a
 * finished write. Time is one signed count of seconds since 1970: a base, plus elapsed host or
 * emulated time, plus the guest's offset. configure must find the id string before the device
 * reports itself active. The state field runs 0 idle, 1 command, 2 reading, 3 writing.
 */
#include "gba/rtc.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/switches.h"
#include "platform/platform.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace sw = gbakiln::switches;

namespace gba {
namespace {

// Payload bytes by register number: 1 is the status byte, 2 the date and time, 3 the time alone.
// With length 0, clock_bit ignores whatever data bits follow the command.
constexpr uint64_t kRegisterLength[8] = {0, 1, 7, 3, 0, 0, 0, 0};

// The id string a cartridge with the clock carries somewhere in its image.
constexpr char kClockId[] = "SIIRTC_V";
// Without the terminating zero, so the id matches whatever byte follows it in the image.
constexpr size_t kClockIdLength = 8;

// Whether the image holds the id string at any byte offset. The image is
// several megabytes and read once at start-up, so the blocks compare the
// first and the last byte of the id at 32 offsets at once where the
// processor can, and only the rare offsets where both match are compared in
// full; what is left at the end (or everything, on other processors) goes to
// the C library's search.
#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) size_t clock_id_blocks_avx2(const uint8_t* rom, size_t size, bool* found) {
  const __m256i first = _mm256_set1_epi8(kClockId[0]);
  const __m256i last = _mm256_set1_epi8(kClockId[kClockIdLength - 1]);
  size_t i = 0;
  // The second load starts 7 bytes further on, so a round reads up to byte i + 38. The bound keeps
  // that, and the full compare at offset i + 31, inside the image; an image under 39 bytes skips
  // the loop.
  for (; i + (kClockIdLength - 1) + 32 <= size; i += 32) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rom + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rom + i + kClockIdLength - 1));
    auto m = static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(a, first), _mm256_cmpeq_epi8(b, last))));
    // Bit n of the mask stands for offset i + n, and m & (m - 1) drops the lowest set bit. The
    // loop test also keeps 0 away from __builtin_ctz, whose result would be undefined.
    for (; m != 0; m &= m - 1) {
      if (std::memcmp(rom + i + static_cast<unsigned>(__builtin_ctz(m)), kClockId, kClockIdLength) == 0) {
        *found = true;
        return i;
      }
    }
  }
  // No match starts before i, so the caller can resume its search exactly here.
  return i;
}

size_t clock_id_blocks(const uint8_t* rom, size_t size, bool* found) {
  // The processor is asked once. Without AVX2 the answer is 0 bytes done and holds_clock_id
  // searches the whole image; running the AVX2 function anyway would raise an illegal instruction.
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2 ? clock_id_blocks_avx2(rom, size, found) : 0;
}
#else
size_t clock_id_blocks(const uint8_t*, size_t, bool*) { return 0; }
#endif

bool holds_clock_id(const uint8_t* rom, size_t size) {
  bool found = false;
  const size_t done = clock_id_blocks(rom, size, &found);
  if (found) return true;
  return ::memmem(rom + done, size - done, kClockId, kClockIdLength) != nullptr;
}

// Two's-complement arithmetic: saved or configured second counts are outside
// input and must not overflow into undefined behaviour.
int64_t wrap_add(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
int64_t wrap_sub(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}

// Rounds towards minus infinity where C++ division truncates: -1 / 400 is 0, but year -1 belongs
// to era -1.
int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b) != 0 && ((a < 0) != (b < 0))) --q;
  return q;
}

// Days since 1970-01-01. Years are counted from March, which puts the leap day last, and grouped
// into eras of 400 years or 146097 days. For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306
// and doe 135080, and 584388 + 135080 - 719468 is 0. A day past the end of its month runs on into
// the next one.
int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  int64_t era = floor_div(y, 400);
  int64_t yoe = y - era * 400;
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  int64_t era = floor_div(z, 146097);
  int64_t doe = z - era * 146097;
  // Takes the leap days out before dividing by 365. The last term keeps the final day of an era,
  // 146096, in year 399 instead of 400.
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  // January and February were counted with the March-based year before.
  if (m <= 2) ++y;
}

uint8_t to_bcd(unsigned v) { return static_cast<uint8_t>(((v / 10) % 10) << 4 | (v % 10)); }
// Does not check the digits: 0xFF gives 165, which is why commit_write clamps month, day, minute
// and second.
unsigned from_bcd(uint8_t b) { return (b >> 4) * 10u + (b & 0xFu); }

uint8_t reverse_bits(uint8_t b) {
  uint8_t r = 0;
  for (int i = 0; i < 8; ++i) r = static_cast<uint8_t>(r | (((b >> i) & 1) << (7 - i)));
  return r;
}

// KILN_RTC_EPOCH: a leading decimal number with an optional sign.
bool parse_epoch(const char* text, int64_t& out) {
  const char* p = text;
  if (*p == '+' || *p == '-') ++p;
  // strtoll would skip leading blanks and return 0 for text without digits, so the character after
  // the sign is checked first. Trailing text is ignored.
  if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
  errno = 0;
  long long v = std::strtoll(text, nullptr, 10);
  if (errno == ERANGE) return false;
  out = v;
  return true;
}

}  // namespace

GbaRtc::GbaRtc() : local_time_fn_(&platform::local_time), monotonic_ns_fn_(&platform::monotonic_ns) {
  // An epoch that does not parse leaves the override off and the clock on host time.
  if (const auto& epoch = sw::value(sw::KILN_RTC_EPOCH)) {
    int64_t v = 0;
    if (parse_epoch(epoch->c_str(), v)) {
      epoch_override = true;
      epoch_seconds = v;
    }
  }
  trace = sw::is_set(sw::KILN_TRACE_RTC);
}

GbaRtc::~GbaRtc() = default;

void GbaRtc::set_host_clock(LocalTimeFn local_time, MonotonicNsFn monotonic_ns) {
  // Null brings the platform clock back. Install clocks before configure, since seed_boot_time
  // takes its base and its steady origin from the services set at that moment.
  local_time_fn_ = local_time ? local_time : &platform::local_time;
  monotonic_ns_fn_ = monotonic_ns ? monotonic_ns : &platform::monotonic_ns;
}

void GbaRtc::configure(const uint8_t* rom, uint64_t size) {
  // Cleared first, so each early return leaves the device inactive even if an earlier image had
  // the clock.
  enabled = false;
  if (sw::is_set(sw::KILN_RTC_OFF) || !rom || size < 8) return;
  if (!holds_clock_id(rom, static_cast<size_t>(size))) return;
  enabled = true;
  seed_boot_time();
}

void GbaRtc::seed_boot_time() {
  // Only the first seeding counts: configuring again, or after set_emulated_clock, must not make
  // the time jump.
  if (seeded) return;
  base_seconds = epoch_override ? epoch_seconds : linear_seconds(host_now());
  offset_seconds = 0;
  status &= 0x7F;
  seeded = true;
  seed_steady_seconds = steady_seconds();
}

void GbaRtc::reset_clock() {
  // Also drops the time the guest had set, and selects 12-hour form, because bit 0x40 goes with
  // the rest of the status.
  status = 0;
  offset_seconds = 0;
}

bool GbaRtc::gpio_active() const { return enabled; }

// Pin 1 is the data line and keeps the last bit shifted out; -1 stands for a pin this device has
// no level for.
int GbaRtc::gpio_drive(uint8_t pin) const { return pin == 1 ? output_bit : -1; }

// ---------------------------------------------------------------- Time

int64_t GbaRtc::steady_seconds() const { return static_cast<int64_t>(monotonic_ns_fn_() / 1000000000ull); }

GbaRtc::Civil GbaRtc::host_now() const {
  if (epoch_override) return civil_from_seconds(epoch_seconds);
  std::tm tm{};
  // Without a usable local time the clock starts at 1970-01-01 00:00:00.
  if (!local_time_fn_(tm)) return civil_from_seconds(0);
  Civil c;
  c.year = static_cast<int32_t>(tm.tm_year) + 1900;
  c.month = static_cast<uint8_t>(tm.tm_mon + 1);
  c.day = static_cast<uint8_t>(tm.tm_mday);
  c.weekday = static_cast<uint8_t>(tm.tm_wday);
  c.hour = static_cast<uint8_t>(tm.tm_hour);
  c.minute = static_cast<uint8_t>(tm.tm_min);
  c.second = static_cast<uint8_t>(tm.tm_sec);
  return c;
}

int64_t GbaRtc::linear_seconds(const Civil& c) const {
  return days_from_civil(c.year, c.month, c.day) * 86400 + int64_t(c.hour) * 3600 + int64_t(c.minute) * 60 +
         int64_t(c.second);
}

GbaRtc::Civil GbaRtc::civil_from_seconds(int64_t s) const {
  // Split without multiplying back: any 64-bit count must convert.
  int64_t days = s / 86400;
  int64_t sod = s % 86400;
  // The remainder takes the sign of s. For s = -1 it is -1 and days 0, corrected to 86399 and -1:
  // 1969-12-31 23:59:59.
  if (sod < 0) {
    sod += 86400;
    --days;
  }
  Civil c;
  int64_t y;
  unsigned m, d;
  civil_from_days(days, y, m, d);
  c.year = static_cast<int32_t>(y);
  c.month = static_cast<uint8_t>(m);
  c.day = static_cast<uint8_t>(d);
  // Day 0 was a Thursday, which is 4 with Sunday as 0. Earlier days can leave a negative
  // remainder: day -5 gives -1, then 6, a Saturday.
  int64_t wd = (days + 4) % 7;
  if (wd < 0) wd += 7;
  c.weekday = static_cast<uint8_t>(wd);
  c.hour = static_cast<uint8_t>(sod / 3600);
  c.minute = static_cast<uint8_t>((sod / 60) % 60);
  c.second = static_cast<uint8_t>(sod % 60);
  return c;
}

int64_t GbaRtc::seconds_without_offset() const {
  // Emulated time takes precedence and needs no host clock: 2^24 cycles, the console's clock rate,
  // make one second. Otherwise a seeded clock adds monotonic time to its base, so later changes to
  // the host's wall clock do not show, while a fixed epoch stands still.
  if (emulated) return wrap_add(static_cast<int64_t>(emulated_cycles >> 24), base_seconds);
  if (seeded)
    return epoch_override ? base_seconds : wrap_add(base_seconds, wrap_sub(steady_seconds(), seed_steady_seconds));
  return linear_seconds(host_now());
}

int64_t GbaRtc::current_seconds() const { return wrap_add(seconds_without_offset(), offset_seconds); }

GbaRtc::Civil GbaRtc::now() const { return civil_from_seconds(current_seconds()); }

void GbaRtc::set_offset_from(const Civil& c) {
  // Measured against the running clock, so the written time goes on advancing: setting the clock
  // an hour ahead stores 3600.
  offset_seconds = wrap_sub(linear_seconds(c), seconds_without_offset());
  if (trace) {
    std::fprintf(stderr, "rtc: clock set to %04d-%02u-%02u %02u:%02u:%02u (offset %lld s)\n", int(c.year),
                 unsigned(c.month), unsigned(c.day), unsigned(c.hour), unsigned(c.minute), unsigned(c.second),
                 static_cast<long long>(offset_seconds));
  }
}

void GbaRtc::set_emulated_clock(int64_t base, uint64_t cycles) {
  // Replaces the base and discards any guest offset. Setting seeded keeps a later configure from
  // putting host time over this base.
  emulated = true;
  emulated_cycles = cycles;
  base_seconds = base;
  seeded = true;
  offset_seconds = 0;
}

void GbaRtc::advance_emulated_clock(uint32_t cycles) {
  if (emulated) emulated_cycles += cycles;
}

// ---------------------------------------------------------------- Registers

uint8_t GbaRtc::hour_byte(uint8_t hour) const {
  // Bit 0x40 selects 24-hour form. In 12-hour form bit 7 marks the afternoon: hour 0 is 0x12, 12
  // is 0x92 and 13 is 0x81.
  if (status & 0x40) return to_bcd(hour);
  if (hour == 0) return 0x12;
  if (hour == 12) return 0x92;
  if (hour < 12) return to_bcd(hour);
  return static_cast<uint8_t>(0x80 | to_bcd(hour - 12u));
}

uint8_t GbaRtc::decode_hour(uint8_t byte) const {
  // Two bits are enough for the tens digit and leave out the afternoon flag. In 12-hour form 0x92
  // gives 12, reduced to 0, plus 12 for noon, while 0x12 gives 0.
  unsigned h = ((byte >> 4) & 3u) * 10u + (byte & 0xFu);
  if (status & 0x40) return static_cast<uint8_t>(h > 23 ? 23 : h);
  return static_cast<uint8_t>((h % 12) + ((byte & 0x80) ? 12 : 0));
}

// The time is captured once per command, so a second that passes during the 56 data bits cannot
// mix old and new fields.
void GbaRtc::load_datetime() {
  Civil c = civil_from_seconds(current_seconds());
  int32_t yy = c.year % 100;
  if (yy < 0) yy += 100;
  data[0] = to_bcd(static_cast<unsigned>(yy));
  data[1] = to_bcd(c.month);
  data[2] = to_bcd(c.day);
  data[3] = c.weekday & 7;
  data[4] = hour_byte(c.hour);
  data[5] = to_bcd(c.minute);
  data[6] = to_bcd(c.second);
}

void GbaRtc::load_time() {
  int64_t sod = current_seconds() % 86400;
  if (sod < 0) sod += 86400;
  data[0] = hour_byte(static_cast<uint8_t>(sod / 3600));
  data[1] = to_bcd(static_cast<unsigned>((sod / 60) % 60));
  data[2] = to_bcd(static_cast<unsigned>(sod % 60));
}

void GbaRtc::commit_write() {
  auto clamp59 = [](unsigned v) { return static_cast<uint8_t>(v > 59 ? 59 : v); };
  // Reached only when the last payload bit has arrived; the time cases end in an offset and leave
  // the base alone.
  switch (reg) {
    case 1: status = data[0]; break;
    case 2: {
      Civil c;
      c.year = 2000 + static_cast<int32_t>(from_bcd(data[0]));
      unsigned month = from_bcd(data[1]);
      c.month = static_cast<uint8_t>(month == 0 ? 1 : (month > 12 ? 12 : month));
      // Day 31 is accepted in every month and linear_seconds carries it over: 31 February 2023
      // becomes 3 March. The weekday in data[3] is ignored, since it follows from the date.
      unsigned day = from_bcd(data[2]);
      c.day = static_cast<uint8_t>(day == 0 ? 1 : (day > 31 ? 31 : day));
      c.hour = decode_hour(data[4]);
      c.minute = clamp59(from_bcd(data[5]));
      c.second = clamp59(from_bcd(data[6]));
      set_offset_from(c);
      break;
    }
    case 3: {
      // Keeps the date the guest currently sees and replaces only the time of day.
      Civil c = civil_from_seconds(current_seconds());
      c.hour = decode_hour(data[0]);
      c.minute = clamp59(from_bcd(data[1]));
      c.second = clamp59(from_bcd(data[2]));
      set_offset_from(c);
      break;
    }
    default: break;
  }
}

void GbaRtc::decode_command() {
  uint8_t b = command;
  // A command has 6 in its high nibble. If it is not there, the byte is taken as sent lowest bit
  // first: 0xA6 reversed is 0x65, a read of register 2.
  if ((b >> 4) == 6) {
    msb_first_command = true;
  } else {
    msb_first_command = false;
    b = reverse_bits(b);
  }
  std::memset(data, 0, sizeof data);
  // clock_bit has just counted to 8, so both indexes must restart before the first data bit.
  bit_index = 0;
  byte_index = 0;
  reg = (b >> 1) & 7;
  length = kRegisterLength[reg];
  // Happens for the read and the write form alike.
  if (reg == 0) reset_clock();
  bool is_read = (b & 1) != 0;
  if (is_read) {
    if (reg == 1)
      data[0] = status;
    else if (reg == 2)
      load_datetime();
    else if (reg == 3)
      load_time();
    state = 2;
  } else {
    state = 3;
  }
  if (trace) {
    std::fprintf(stderr, "rtc: cmd reg=%u %s len=%zu %s\n", unsigned(reg), is_read ? "read" : "write",
                 static_cast<size_t>(length), msb_first_command ? "msb" : "lsb");
  }
}

// Data runs lowest bit first after a command recognised as it stood, and highest bit first after a
// reversed one.
uint8_t GbaRtc::bit_pos() const { return msb_first_command ? bit_index : static_cast<uint8_t>(7 - bit_index); }

void GbaRtc::advance_byte(bool commit) {
  if (++bit_index < 8) return;
  bit_index = 0;
  ++byte_index;
  // Applies a write exactly once: afterwards byte_index equals length and clock_bit takes no more
  // bits. A payload cut short is not applied at all.
  if (commit && byte_index == length) commit_write();
}

void GbaRtc::clock_bit(bool sio) {
  // length never exceeds the data block; the extra bound keeps a corrupt
  // state from indexing past it.
  bool in_range = byte_index < length && byte_index < sizeof data && bit_index < 8;
  switch (state) {
    case 1:
      command = static_cast<uint8_t>((command << 1) | (sio ? 1 : 0));
      if (++bit_index >= 8) decode_command();
      break;
    case 2:
      if (!in_range) break;
      output_bit = (data[byte_index] >> bit_pos()) & 1;
      advance_byte(false);
      break;
    case 3:
      if (!in_range) break;
      if (sio)
        data[byte_index] = static_cast<uint8_t>(data[byte_index] | (1u << bit_pos()));
      else
        data[byte_index] = static_cast<uint8_t>(data[byte_index] & ~(1u << bit_pos()));
      advance_byte(true);
      break;
    default: break;
  }
}

void GbaRtc::gpio_write(uint8_t pins) {
  bool sck = (pins & 1) != 0;
  bool sio = (pins & 2) != 0;
  bool cs = (pins & 4) != 0;
  bool rising = !prev_sck && sck;
  // Dropping chip select abandons the transfer, whatever its state.
  if (prev_cs && !cs) {
    state = 0;
  } else if (prev_cs && cs) {
    if (rising) clock_bit(sio);
  } else if (!prev_cs && cs) {
    state = 1;
    command = 0;
    bit_index = 0;
    // One port write may raise select and clock together, and that edge already carries the first
    // command bit.
    if (rising) clock_bit(sio);
  }
  // Tracked while deselected too, so a clock line already high at selection does not count as an
  // edge.
  prev_sck = sck;
  prev_cs = cs;
}

// ---------------------------------------------------------------- Snapshot

void GbaRtc::serialize(gbakiln::debug::SnapshotWriter& w) const {
  // Order and widths must match deserialize and add up to kSnapshotBytes.
  w.u8(enabled ? 1 : 0);
  w.u8(prev_sck ? 1 : 0);
  w.u8(prev_cs ? 1 : 0);
  w.u8(output_bit);
  w.u8(static_cast<uint8_t>(state));
  w.u8(command);
  w.u8(bit_index);
  w.u64(byte_index);
  w.u64(length);
  w.bytes(data, sizeof data);
  w.u8(reg);
  w.u8(msb_first_command ? 1 : 0);
  w.u8(status);
  // Base, elapsed time and offset go out as one finished count.
  w.u64(static_cast<uint64_t>(current_seconds()));
  w.u8(seeded ? 1 : 0);
}

bool GbaRtc::deserialize(gbakiln::debug::SnapshotReader& r) {
  bool s_enabled = r.u8() != 0;
  bool s_prev_sck = r.u8() != 0;
  bool s_prev_cs = r.u8() != 0;
  uint8_t s_output_bit = r.u8();
  uint8_t s_state = r.u8();
  uint8_t s_command = r.u8();
  uint8_t s_bit_index = r.u8();
  uint64_t s_byte_index = r.u64();
  uint64_t s_length = r.u64();
  uint8_t s_data[7];
  r.bytes(s_data, sizeof s_data);
  uint8_t s_reg = r.u8();
  bool s_msb = r.u8() != 0;
  uint8_t s_status = r.u8();
  int64_t s_seconds = static_cast<int64_t>(r.u64());
  bool s_seeded = r.u8() != 0;
  if (!r.ok()) return false;
  // These limits keep later shifts and indexes in range; with bit_index above 7, for instance, 7 -
  // bit_index would wrap.
  if (s_output_bit > 1 || s_state > 3 || s_bit_index > 7 || s_reg > 7) return false;
  if (s_length > sizeof data || s_byte_index > s_length) return false;

  enabled = s_enabled;
  prev_sck = s_prev_sck;
  prev_cs = s_prev_cs;
  output_bit = s_output_bit;
  state = s_state;
  command = s_command;
  bit_index = s_bit_index;
  byte_index = s_byte_index;
  length = s_length;
  std::memcpy(data, s_data, sizeof data);
  reg = s_reg;
  msb_first_command = s_msb;
  status = s_status;
  // The saved count already contains the guest's offset, so it becomes the base and the offset
  // goes to 0; keeping the live offset would count it twice.
  base_seconds = s_seconds;
  seeded = s_seeded;
  offset_seconds = 0;
  // Elapsed host time is measured from the restore, so the time between saving and loading is left
  // out.
  seed_steady_seconds = steady_seconds();
  return true;
}

}  // namespace gba
