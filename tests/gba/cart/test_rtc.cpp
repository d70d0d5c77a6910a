/*
 * Tests the cartridge clock through its three pins, with a host clock that stands still until a
 * test moves it. RtcWire turns register reads and writes into pin changes, and the fixture's
 * make() gives a GbaRtc the fake clock and a ROM that enables it. The clock starts from the local
 * time and then follows the monotonic counter, so advance_seconds() moves it while the local time
 * stays put. A time set by the guest is kept as an offset to the host time. Later tests cover
 * snapshots, environment settings, the id search, date arithmetic and the emulated time base.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "cart_test_util.h"
#include "gba/gpio.h"
#include "gba/rtc.h"

namespace {

using carttest::ScopedEnv;
using gba::GbaRtc;

// A fixed host clock that the tests move by hand.
std::tm g_local{};
uint64_t g_mono_ns = 0;

bool fake_local_time(std::tm& out) {
  out = g_local;
  return true;
}
uint64_t fake_monotonic_ns() { return g_mono_ns; }

// std::tm counts years from 1900 and months from 0. Nothing here works out the weekday, so the
// caller passes the one that fits the date, with Sunday as 0.
void set_host_time(int y, int mo, int d, int wd, int h, int mi, int s) {
  g_local = std::tm{};
  g_local.tm_year = y - 1900;
  g_local.tm_mon = mo - 1;
  g_local.tm_mday = d;
  g_local.tm_wday = wd;
  g_local.tm_hour = h;
  g_local.tm_min = mi;
  g_local.tm_sec = s;
}

void advance_seconds(uint64_t s) { g_mono_ns += s * 1000000000ull; }

const std::vector<uint8_t> kRomWithClock = [] {
  std::vector<uint8_t> rom(0x400, 0);
  std::memcpy(&rom[0x3F1], "SIIRTC_V001", 11);  // any byte offset
  return rom;
}();

// Drives the three-wire protocol as a game does: SCK idles high, CS rises to
// start a transfer, each bit is presented with SCK low and taken on the
// rising edge.
class RtcWire {
 public:
  explicit RtcWire(GbaRtc& rtc) : rtc_(rtc) {}

  void begin() {
    // Bit 0 of a pin value is SCK, bit 1 SIO and bit 2 CS. The write with CS low comes first, so
    // CS makes a rising edge even if a transfer was left open.
    rtc_.gpio_write(0b001);  // CS low, SCK high
    rtc_.gpio_write(0b101);  // CS high
  }
  void end() { rtc_.gpio_write(0b001); }
  void send_bit(int bit) {
    uint8_t sio = static_cast<uint8_t>((bit & 1) << 1);
    rtc_.gpio_write(0b100 | sio);
    rtc_.gpio_write(0b101 | sio);
  }
  int recv_bit() {
    rtc_.gpio_write(0b100);
    rtc_.gpio_write(0b101);
    return rtc_.gpio_drive(1);
  }
  // Command byte, most significant bit first on the wire.
  void send_command(uint8_t cmd) {
    for (int i = 7; i >= 0; --i) send_bit((cmd >> i) & 1);
  }
  void send_byte(uint8_t v, bool lsb_first) {
    for (int i = 0; i < 8; ++i) send_bit((v >> (lsb_first ? i : 7 - i)) & 1);
  }
  uint8_t recv_byte(bool lsb_first) {
    uint8_t v = 0;
    for (int i = 0; i < 8; ++i) v = static_cast<uint8_t>(v | (recv_bit() << (lsb_first ? i : 7 - i)));
    return v;
  }

  // Register transfers with commands of the 0x6x form (data least
  // significant bit first).
  std::vector<uint8_t> read_reg(int reg, size_t n) {
    begin();
    // The register number goes in from bit 1 up and the read flag in bit 0: register 2 gives 0x60
    // | 4 | 1 = 0x65.
    send_command(static_cast<uint8_t>(0x60 | (reg << 1) | 1));
    std::vector<uint8_t> out;
    for (size_t i = 0; i < n; ++i) out.push_back(recv_byte(true));
    end();
    return out;
  }
  void write_reg(int reg, const std::vector<uint8_t>& bytes) {
    begin();
    send_command(static_cast<uint8_t>(0x60 | (reg << 1)));
    for (uint8_t b : bytes) send_byte(b, true);
    end();
  }

 private:
  GbaRtc& rtc_;
};

class RtcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_mono_ns = 5000ull * 1000000000ull;
    set_host_time(2026, 12, 17, 4, 15, 4, 5);
  }
  // A clock configured for a ROM that carries it, on the fake host clock.
  void make(GbaRtc& rtc) {
    // The fake clock goes in before configure(), which could otherwise take its time from the real
    // one.
    rtc.set_host_clock(&fake_local_time, &fake_monotonic_ns);
    rtc.configure(kRomWithClock.data(), kRomWithClock.size());
    ASSERT_TRUE(rtc.enabled);
  }
  // These are built before the test body, and the GbaRtc constructor already reads the epoch. A
  // test that needs the variable sets its own ScopedEnv, which puts it back to unset at the end of
  // its scope.
  ScopedEnv no_epoch_{"KILN_RTC_EPOCH", nullptr};
  ScopedEnv no_off_{"KILN_RTC_OFF", nullptr};
};

using Bytes = std::vector<uint8_t>;

TEST_F(RtcTest, ReadsHostTimeIn12And24HourMode) {
  GbaRtc rtc;
  make(rtc);
  RtcWire w(rtc);
  // Bytes are BCD, year first. Hour 15 in 12-hour mode is 3 with the afternoon flag 0x80, so 0x83;
  // status 0x40 switches to 24 hours and the same hour reads 0x15.
  EXPECT_EQ(w.read_reg(2, 7), (Bytes{0x26, 0x12, 0x17, 0x04, 0x83, 0x04, 0x05}));
  EXPECT_EQ(w.read_reg(3, 3), (Bytes{0x83, 0x04, 0x05}));
  w.write_reg(1, {0x40});
  EXPECT_EQ(w.read_reg(1, 1), (Bytes{0x40}));
  EXPECT_EQ(w.read_reg(2, 7), (Bytes{0x26, 0x12, 0x17, 0x04, 0x15, 0x04, 0x05}));
}

TEST_F(RtcTest, HourByteIn12HourMode) {
  // Midnight and noon both show as 12 and differ by the flag: 0x12 and 0x92. Hour 23 is 11 in the
  // afternoon, 0x11 | 0x80 = 0x91.
  const struct {
    int hour;
    uint8_t byte;
  } cases[] = {{0, 0x12}, {1, 0x01}, {11, 0x11}, {12, 0x92}, {13, 0x81}, {23, 0x91}};
  for (const auto& c : cases) {
    set_host_time(2026, 12, 17, 4, c.hour, 0, 0);
    GbaRtc rtc;
    make(rtc);
    RtcWire w(rtc);
    EXPECT_EQ(w.read_reg(3, 3)[0], c.byte) << c.hour;
    // Writing the byte back in 12-hour mode gives the same hour.
    w.write_reg(3, {c.byte, 0x30, 0x00});
    EXPECT_EQ(rtc.now().hour, c.hour) << c.hour;
  }
}

TEST_F(RtcTest, CommandBitOrders) {
  // 0x65 (sent most significant bit first) and its reversal 0xA6 both read
  // register 2, with opposite data bit orders.
  GbaRtc rtc;
  make(rtc);
  RtcWire w(rtc);
  const Bytes want = {0x26, 0x12, 0x17, 0x04, 0x83, 0x04, 0x05};
  for (auto [cmd, lsb_first] : {std::pair<uint8_t, bool>{0x65, true}, {0xA6, false}}) {
    w.begin();
    w.send_command(cmd);
    EXPECT_EQ(rtc.reg, 2);
    EXPECT_EQ(rtc.state, 2);
    // 0x65 is 01100101 and 0xA6 is 10100110, the same bits backwards. The clock tells the two
    // apart by the command itself and remembers which it was, as the data bits then run the
    // opposite way to the command.
    EXPECT_EQ(rtc.msb_first_command, cmd == 0x65);
    Bytes got;
    for (int i = 0; i < 7; ++i) got.push_back(w.recv_byte(lsb_first));
    w.end();
    EXPECT_EQ(got, want) << std::hex << int(cmd);
  }
}

TEST_F(RtcTest, WriteTimeKeepsDateAndRollsOver) {
  GbaRtc rtc;
  make(rtc);
  RtcWire w(rtc);
  w.write_reg(1, {0x40});
  // Register 3 holds only hour, minute and second, so the date stays. In 24-hour mode 0x23 is hour
  // 23; one second later the day and weekday move on.
  w.write_reg(3, {0x23, 0x59, 0x59});
  EXPECT_EQ(w.read_reg(2, 7), (Bytes{0x26, 0x12, 0x17, 0x04, 0x23, 0x59, 0x59}));
  advance_seconds(1);
  EXPECT_EQ(w.read_reg(2, 7), (Bytes{0x26, 0x12, 0x18, 0x05, 0x00, 0x00, 0x00}));
}

TEST_F(RtcTest, DateTimeRollovers) {
  // Date and time written through register 2, read back one second later.
  const struct {
    Bytes set;
    Bytes after;
  } cases[] = {
      {{0x26, 0x03, 0x10, 0, 0x10, 0x20, 0x59}, {0x26, 0x03, 0x10, 2, 0x10, 0x21, 0x00}},  // minute
      {{0x26, 0x03, 0x10, 0, 0x10, 0x59, 0x59}, {0x26, 0x03, 0x10, 2, 0x11, 0x00, 0x00}},  // hour
      {{0x26, 0x03, 0x10, 0, 0x23, 0x59, 0x59}, {0x26, 0x03, 0x11, 3, 0x00, 0x00, 0x00}},  // day
      {{0x26, 0x04, 0x30, 0, 0x23, 0x59, 0x59}, {0x26, 0x05, 0x01, 5, 0x00, 0x00, 0x00}},  // month
      {{0x26, 0x12, 0x31, 0, 0x23, 0x59, 0x59}, {0x27, 0x01, 0x01, 5, 0x00, 0x00, 0x00}},  // year
      {{0x24, 0x02, 0x28, 0, 0x23, 0x59, 0x59}, {0x24, 0x02, 0x29, 4, 0x00, 0x00, 0x00}},  // leap day
      {{0x24, 0x02, 0x29, 0, 0x23, 0x59, 0x59}, {0x24, 0x03, 0x01, 5, 0x00, 0x00, 0x00}},
      {{0x25, 0x02, 0x28, 0, 0x23, 0x59, 0x59}, {0x25, 0x03, 0x01, 6, 0x00, 0x00, 0x00}},  // no leap day
      {{0x00, 0x02, 0x28, 0, 0x23, 0x59, 0x59}, {0x00, 0x02, 0x29, 2, 0x00, 0x00, 0x00}},  // 2000 is leap
      {{0x99, 0x12, 0x31, 0, 0x23, 0x59, 0x59}, {0x00, 0x01, 0x01, 5, 0x00, 0x00, 0x00}},  // into 2100
  };
  for (const auto& c : cases) {
    GbaRtc rtc;
    make(rtc);
    RtcWire w(rtc);
    w.write_reg(1, {0x40});
    w.write_reg(2, c.set);
    advance_seconds(1);
    EXPECT_EQ(w.read_reg(2, 7), c.after) << std::hex << int(c.set[0]) << "-" << int(c.set[1]) << "-" << int(c.set[2]);
  }
}

TEST_F(RtcTest, OutOfRangeWritesAreClamped) {
  GbaRtc rtc;
  make(rtc);
  RtcWire w(rtc);
  w.write_reg(1, {0x40});
  // Each field goes to its nearest limit: month 13 to 12, day 0 to 1, hour 29 to 23, minute 75 and
  // second 99 to 59.
  w.write_reg(2, {0x26, 0x13, 0x00, 0x00, 0x29, 0x75, 0x99});
  GbaRtc::Civil c = rtc.now();
  EXPECT_EQ(c.year, 2026);
  EXPECT_EQ(c.month, 12);
  EXPECT_EQ(c.day, 1);
  EXPECT_EQ(c.hour, 23);
  EXPECT_EQ(c.minute, 59);
  EXPECT_EQ(c.second, 59);
  w.write_reg(2, {0x26, 0x00, 0x45, 0x00, 0x00, 0x00, 0x00});
  EXPECT_EQ(rtc.now().month, 1);
  EXPECT_EQ(rtc.now().day, 31);
}

TEST_F(RtcTest, ResetRegisterClearsStatusAndOffset) {
  GbaRtc rtc;
  make(rtc);
  RtcWire w(rtc);
  w.write_reg(1, {0x40});
  w.write_reg(2, {0x01, 0x06, 0x01, 0x00, 0x10, 0x00, 0x00});
  EXPECT_EQ(rtc.now().year, 2001);
  w.begin();
  // The command alone does the reset, with no data bytes. Once the offset is 0 the clock shows the
  // host's 2026 again.
  w.send_command(0x60);  // register 0, write
  w.end();
  EXPECT_EQ(rtc.status, 0);
  EXPECT_EQ(rtc.offset_seconds, 0);
  EXPECT_EQ(rtc.now().year, 2026);
}

TEST_F(RtcTest, SnapshotKeepsGuestSetTime) {
  GbaRtc rtc;
  make(rtc);
  RtcWire w(rtc);
  w.write_reg(1, {0x40});
  w.write_reg(2, {0x01, 0x06, 0x01, 0x00, 0x10, 0x20, 0x30});
  gbakiln::debug::SnapshotWriter sw;
  rtc.serialize(sw);
  ASSERT_EQ(sw.size(), GbaRtc::kSnapshotBytes);

  advance_seconds(100);  // the load happens later on the host
  GbaRtc loaded;
  loaded.set_host_clock(&fake_local_time, &fake_monotonic_ns);
  gbakiln::debug::SnapshotReader r(sw.data());
  ASSERT_TRUE(loaded.deserialize(r));
  EXPECT_TRUE(loaded.enabled);
  EXPECT_TRUE(loaded.seeded);
  EXPECT_EQ(loaded.status, 0x40);
  // The guest time is restored as it was when saved and not as an offset to the host, so the 100
  // seconds between save and load don't count. Time then runs on: two seconds later the second
  // reads 0x32.
  EXPECT_EQ(loaded.offset_seconds, 0);
  RtcWire w2(loaded);
  EXPECT_EQ(w2.read_reg(2, 7), (Bytes{0x01, 0x06, 0x01, 0x05, 0x10, 0x20, 0x30}));
  advance_seconds(2);
  EXPECT_EQ(w2.read_reg(3, 3), (Bytes{0x10, 0x20, 0x32}));
}

TEST_F(RtcTest, SnapshotRoundTripMidTransfer) {
  GbaRtc rtc;
  make(rtc);
  RtcWire w(rtc);
  w.begin();
  w.send_command(0x65);
  // One byte and two bits are taken, so the snapshot falls in the middle of byte 1.
  w.recv_byte(true);
  w.recv_bit();
  w.recv_bit();
  gbakiln::debug::SnapshotWriter sw;
  rtc.serialize(sw);
  GbaRtc loaded;
  loaded.set_host_clock(&fake_local_time, &fake_monotonic_ns);
  gbakiln::debug::SnapshotReader r(sw.data());
  ASSERT_TRUE(loaded.deserialize(r));
  gbakiln::debug::SnapshotWriter again;
  loaded.serialize(again);
  EXPECT_EQ(again.data(), sw.data());
  // Both continue the transfer identically.
  RtcWire w2(loaded);
  // No begin() for the loaded clock, since lowering CS would end the transfer it took over. Seven
  // bytes less 10 bits leaves 46, so 30 more stay inside the data.
  for (int i = 0; i < 30; ++i) EXPECT_EQ(w2.recv_bit(), w.recv_bit()) << i;
}

TEST_F(RtcTest, SnapshotRejectsBadStateAndKeepsClock) {
  GbaRtc src;
  make(src);
  gbakiln::debug::SnapshotWriter sw;
  src.serialize(sw);
  const std::vector<uint8_t> good = sw.data();
  // Byte index and length take eight bytes each, from 7 and from 15, low byte first. A 1 at offset
  // 14 therefore means 2^56, which a check of the low bytes alone would accept.
  const struct {
    size_t at;
    uint8_t value;
  } cases[] = {
      {3, 2},      // output level
      {4, 4},      // state
      {6, 8},      // bit index
      {7, 8},      // byte index beyond the data block
      {15, 8},     // length beyond the data block
      {30, 8},     // register
      {14, 1},     // byte index high byte
      {22, 0x80},  // length high byte
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> bad = good;
    bad[c.at] = c.value;
    GbaRtc dst;
    make(dst);
    // Set apart from the source clock, so that a load which stores some fields before it fails
    // would show in the comparison.
    dst.status = 0x40;
    dst.byte_index = 1;
    dst.length = 3;
    gbakiln::debug::SnapshotWriter before;
    dst.serialize(before);
    gbakiln::debug::SnapshotReader r(bad);
    EXPECT_FALSE(dst.deserialize(r)) << c.at;
    gbakiln::debug::SnapshotWriter after;
    dst.serialize(after);
    EXPECT_EQ(after.data(), before.data()) << c.at;
  }
  for (size_t len = 0; len < good.size(); ++len) {
    std::vector<uint8_t> cut(good.begin(), good.begin() + len);
    GbaRtc dst;
    make(dst);
    dst.status = 0x40;
    gbakiln::debug::SnapshotReader r(cut);
    EXPECT_FALSE(dst.deserialize(r)) << len;
    EXPECT_EQ(dst.status, 0x40);
  }
}

TEST_F(RtcTest, EpochFromEnvironmentStandsStill) {
  // Set before the clock is made, because the constructor reads it. Zero is 1 January 1970, a
  // Thursday, and host time no longer moves the clock.
  ScopedEnv epoch("KILN_RTC_EPOCH", "0");
  GbaRtc rtc;
  make(rtc);
  EXPECT_TRUE(rtc.epoch_override);
  RtcWire w(rtc);
  w.write_reg(1, {0x40});
  EXPECT_EQ(w.read_reg(2, 7), (Bytes{0x70, 0x01, 0x01, 0x04, 0x00, 0x00, 0x00}));
  advance_seconds(3600);
  EXPECT_EQ(w.read_reg(2, 7), (Bytes{0x70, 0x01, 0x01, 0x04, 0x00, 0x00, 0x00}));
}

TEST_F(RtcTest, TraceLines) {
  // An empty value is enough to turn tracing on.
  ScopedEnv trace("KILN_TRACE_RTC", "");
  GbaRtc rtc;
  make(rtc);
  ASSERT_TRUE(rtc.trace);
  RtcWire w(rtc);
  testing::internal::CaptureStderr();
  w.read_reg(2, 7);
  w.write_reg(1, {0x40});
  w.write_reg(2, {0x01, 0x06, 0x01, 0x00, 0x10, 0x20, 0x30});
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("rtc: cmd reg=2 read len=7 msb\n"), std::string::npos) << err;
  EXPECT_NE(err.find("rtc: cmd reg=1 write len=1 msb\n"), std::string::npos) << err;
  EXPECT_NE(err.find("rtc: clock set to 2001-06-01 10:20:30 (offset "), std::string::npos) << err;
}

TEST_F(RtcTest, EpochParsing) {
  // A number at the start counts and the rest is ignored. Without digits, or when the number
  // doesn't fit 64 bits, the override stays off and the seconds stay 0.
  const struct {
    const char* value;
    bool set;
    int64_t seconds;
  } cases[] = {{"0", true, 0},     {"86400xyz", true, 86400},
               {"-60", true, -60}, {"+5", true, 5},
               {"abc", false, 0},  {"", false, 0},
               {"-", false, 0},    {"99999999999999999999", false, 0}};
  for (const auto& c : cases) {
    ScopedEnv epoch("KILN_RTC_EPOCH", c.value);
    GbaRtc rtc;
    EXPECT_EQ(rtc.epoch_override, c.set) << c.value;
    EXPECT_EQ(rtc.epoch_seconds, c.seconds) << c.value;
  }
}

TEST_F(RtcTest, ConfigureNeedsTheIdString) {
  GbaRtc rtc;
  rtc.set_host_clock(&fake_local_time, &fake_monotonic_ns);
  std::vector<uint8_t> rom(0x400, 0);
  rtc.configure(rom.data(), rom.size());
  EXPECT_FALSE(rtc.enabled);
  EXPECT_FALSE(rtc.seeded);
  std::vector<uint8_t> tail(16, 0);
  std::memcpy(&tail[8], "SIIRTC_V", 8);  // ends exactly at the image end
  rtc.configure(tail.data(), tail.size());
  EXPECT_TRUE(rtc.enabled);
  // One byte less cuts off the V. The earlier success doesn't stick: each configure() decides
  // anew.
  rtc.configure(tail.data(), 15);
  EXPECT_FALSE(rtc.enabled);
  rtc.configure(nullptr, 100);
  EXPECT_FALSE(rtc.enabled);
  {
    ScopedEnv off("KILN_RTC_OFF", "0");
    rtc.configure(kRomWithClock.data(), kRomWithClock.size());
    EXPECT_FALSE(rtc.enabled);
  }
}

// The id string is found at any byte offset of an image of any length, the
// same answer the plain byte-by-byte search gives: at the start, at the end,
// across each block boundary, twice, and never for a near miss.
TEST_F(RtcTest, ConfigureFindsTheIdStringAnywhere) {
  auto enabled_for = [](const std::vector<uint8_t>& image, size_t size) {
    GbaRtc rtc;
    rtc.set_host_clock(&fake_local_time, &fake_monotonic_ns);
    rtc.configure(image.data(), size);
    return rtc.enabled;
  };
  auto plain_search = [](const std::vector<uint8_t>& image, size_t size) {
    for (size_t i = 0; i + 8 <= size; ++i)
      if (std::memcmp(image.data() + i, "SIIRTC_V", 8) == 0) return true;
    return false;
  };
  auto image_with = [](size_t size, std::initializer_list<std::pair<size_t, const char*>> parts) {
    std::vector<uint8_t> image(size, 0xFF);
    // Parts are copied in order without their terminator, so a later one may overwrite an earlier
    // one; at 32 and 35 this gives SIISIIRTC_V. The caller keeps them inside the image.
    for (const auto& [at, text] : parts) std::memcpy(&image[at], text, std::strlen(text));
    return image;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> image;
    bool found;
  };
  std::vector<Case> cases = {
      {"absent", image_with(200, {}), false},
      {"at the start", image_with(200, {{0, "SIIRTC_V"}}), true},
      {"at the end", image_with(200, {{192, "SIIRTC_V"}}), true},
      {"cut off by the end", image_with(200, {{193, "SIIRTC_"}}), false},
      {"twice", image_with(200, {{5, "SIIRTC_V"}, {150, "SIIRTC_V"}}), true},
      {"first and last byte only", image_with(200, {{40, "SIIRTCxV"}, {64, "S______V"}}), false},
      {"after a near miss in the same block", image_with(200, {{32, "SIIRTCxV"}, {35, "SIIRTC_V"}}), true},
      {"overlapping a near miss", image_with(200, {{60, "SSIIRTC_VV"}}), true},
      {"only in a short image", image_with(15, {{7, "SIIRTC_V"}}), true},
      {"the shortest image", image_with(8, {{0, "SIIRTC_V"}}), true},
      {"near the end of a large image", image_with(4 << 20, {{(4 << 20) - 9, "SIIRTC_V"}}), true},
      {"absent from a large image", image_with(4 << 20, {{(4 << 20) - 7, "SIIRTC_"}}), false},
  };
  // Every offset across the first blocks and both ends of a 100-byte image.
  for (size_t at = 0; at + 8 <= 100; ++at) cases.push_back({"every offset", image_with(100, {{at, "SIIRTC_V"}}), true});
  // Images made of the id's own letters, so that partial matches are
  // everywhere; every other one has the id planted at a random offset.
  uint32_t seed = 12345;
  for (int n = 0; n < 200; ++n) {
    std::vector<uint8_t> image(static_cast<size_t>(8 + n * 7));
    for (uint8_t& b : image) {
      seed = seed * 1103515245u + 12345u;
      b = static_cast<uint8_t>("SIIRTC_VS"[(seed >> 16) % 9]);
    }
    // The remainder is at most size - 8, so the id fits; for an image of eight bytes it is 0.
    if (n % 2 == 0) std::memcpy(&image[(seed >> 8) % (image.size() - 7)], "SIIRTC_V", 8);
    // The plain search sets the expected answer, since an image without a planted id could hold
    // one by chance.
    cases.push_back({"letters of the id", image, plain_search(image, image.size())});
  }
  size_t with_id = 0;
  for (const Case& c : cases) {
    ASSERT_EQ(plain_search(c.image, c.image.size()), c.found) << c.what;
    EXPECT_EQ(enabled_for(c.image, c.image.size()), c.found) << c.what << " size " << c.image.size();
    with_id += c.found ? 1 : 0;
  }
  EXPECT_GT(with_id, 100u);  // the random images include both answers
  // Four hand-written cases lack the id, so at least seven of the random images must lack it too.
  EXPECT_LT(with_id, cases.size() - 10);
}

TEST_F(RtcTest, CivilConversions) {
  GbaRtc rtc;
  // Days count from 1 January 1970, a Thursday (4), and go negative before it. 28 February 2100 is
  // followed by 1 March, as 2100 is no leap year, while 1600 is one.
  const struct {
    int32_t y;
    uint8_t m, d;
    int64_t days;
    uint8_t weekday;
  } cases[] = {
      {1970, 1, 1, 0, 4},     {1969, 12, 31, -1, 3},   {2000, 3, 1, 11017, 3},    {2100, 2, 28, 47540, 0},
      {2100, 3, 1, 47541, 1}, {1900, 3, 1, -25508, 4}, {1600, 2, 29, -135081, 2}, {2026, 12, 17, 20804, 4},
  };
  for (const auto& c : cases) {
    GbaRtc::Civil civ;
    civ.year = c.y;
    civ.month = c.m;
    civ.day = c.d;
    civ.hour = 13;
    civ.minute = 14;
    civ.second = 15;
    int64_t s = rtc.linear_seconds(civ);
    EXPECT_EQ(s, c.days * 86400 + 13 * 3600 + 14 * 60 + 15) << c.y;
    GbaRtc::Civil back = rtc.civil_from_seconds(s);
    EXPECT_EQ(back.year, c.y);
    EXPECT_EQ(back.month, c.m);
    EXPECT_EQ(back.day, c.d);
    EXPECT_EQ(back.weekday, c.weekday);
    EXPECT_EQ(back.hour, 13);
    EXPECT_EQ(back.second, 15);
  }
  // One second before the epoch is 23:59:59 of the previous day.
  GbaRtc::Civil m1 = rtc.civil_from_seconds(-1);
  EXPECT_EQ(m1.year, 1969);
  EXPECT_EQ(m1.hour, 23);
  EXPECT_EQ(m1.second, 59);
  // Any 64-bit count converts to an in-range date (a snapshot may hold one).
  for (int64_t s : {INT64_MIN, INT64_MIN + 1, INT64_MAX, int64_t(-86401)}) {
    GbaRtc::Civil c = rtc.civil_from_seconds(s);
    EXPECT_TRUE(c.month >= 1 && c.month <= 12 && c.day >= 1 && c.day <= 31) << s;
    EXPECT_TRUE(c.hour <= 23 && c.minute <= 59 && c.second <= 59 && c.weekday <= 6) << s;
  }
  // A day beyond the month's end rolls into the next month.
  GbaRtc::Civil feb30{2026, 2, 30, 0, 0, 0, 0};
  // linear_seconds() takes the day as a plain count and doesn't clamp it as register writes do.
  // February 2026 has 28 days, so the 30th is 2 March.
  GbaRtc::Civil mar2 = rtc.civil_from_seconds(rtc.linear_seconds(feb30));
  EXPECT_EQ(mar2.month, 3);
  EXPECT_EQ(mar2.day, 2);
}

TEST_F(RtcTest, EmulatedTimeBase) {
  GbaRtc rtc;
  make(rtc);
  rtc.set_emulated_clock(86400, 0);
  EXPECT_EQ(rtc.current_seconds(), 86400);
  // 1 << 24 ticks make one second, the rate of the console's processor clock.
  rtc.advance_emulated_clock(1u << 24);
  EXPECT_EQ(rtc.current_seconds(), 86401);
  advance_seconds(50);  // the host clock no longer matters
  EXPECT_EQ(rtc.current_seconds(), 86401);
}

TEST_F(RtcTest, ThroughTheGpioPort) {
  GbaRtc rtc;
  make(rtc);
  gba::GpioPort port;
  port.attach(&rtc);
  ASSERT_TRUE(port.active());
  port.write(0xC8, 1);
  auto put = [&](uint8_t pins) { port.write(0xC4, pins); };
  port.write(0xC6, 0x7);  // all three pins outputs
  put(0b001);
  put(0b101);
  const uint8_t cmd = 0x67;  // register 3, read
  for (int i = 7; i >= 0; --i) {
    uint8_t sio = static_cast<uint8_t>(((cmd >> i) & 1) << 1);
    put(0b100 | sio);
    put(0b101 | sio);
  }
  // Only the SIO direction changes; CS and SCK stay outputs, so the transfer goes on. The port
  // passes a device level through on input pins only, so without this the bits would not show the
  // clock's data.
  port.write(0xC6, 0x5);  // SIO becomes an input
  uint8_t hour = 0;
  for (int i = 0; i < 8; ++i) {
    put(0b100);
    put(0b101);
    // The write before it latched SIO into bit 1 of the data register, and the bits come lowest
    // first: 0x83 is hour 15 in 12-hour mode.
    hour = static_cast<uint8_t>(hour | (((port.read(0xC4) >> 1) & 1) << i));
  }
  EXPECT_EQ(hour, 0x83);
}

}  // namespace
