// A device cartridge of our own, translated with the BIOS stand-in, booted
// through the BIOS and run on the whole machine: it must report the pass
// word, and what it left in the devices must be what it wrote.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "machine_harness.h"

namespace {

constexpr uint32_t kReport = 0x03007C00;

class DeviceCartridge : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string err;
    ASSERT_TRUE(m.load_rom_file(KILN_IMAGE, &err)) << err;
    ASSERT_TRUE(m.load_bios_file(GK_BIOS_STANDIN, &err)) << err;
    exit_loop = e2e::nm_symbol(KILN_SYMS, "_exit_loop");
    ASSERT_NE(exit_loop, 0u);
    ASSERT_GT(kBiosDispatchTableLen, 0u) << "the BIOS was not translated into this program";
  }
  // Boots through the BIOS reset vector and runs to the cartridge's final loop.
  void run(uint64_t max_slices = 100000) {
    m.publish();
    m.boot_reset();
    g_runtime_break_pc = exit_loop;
    const auto stop = m.run_until_pc(exit_loop, max_slices);
    g_runtime_break_pc = 0;
    ASSERT_TRUE(stop.reached) << "stopped at 0x" << std::hex << g_cpu.R[15];
    EXPECT_EQ(m.result_word(), e2e::kPassWord) << "failed check " << m.result_word();
  }
  uint32_t report(uint32_t i) { return m.bus->read32(kReport + 4 * i); }

  e2e::Machine m;
  uint32_t exit_loop = 0;
};

#if defined(E2E_CASE_SRAM)
TEST_F(DeviceCartridge, SramBytesLandInTheChip) {
  m.bus->save.configure_sram(32768);
  run();
  const std::vector<uint8_t> bytes = m.bus->save.sram_bytes();
  ASSERT_EQ(bytes.size(), 32768u);
  size_t wrong = 0;
  for (uint32_t i = 0; i < bytes.size(); ++i)
    if (bytes[i] != static_cast<uint8_t>(i * 7u + (i >> 8) + 0x35u)) ++wrong;
  EXPECT_EQ(wrong, 0u);
  EXPECT_TRUE(m.bus->save.dirty);
}
#endif

#if defined(E2E_CASE_EEPROM6) || defined(E2E_CASE_EEPROM14)
TEST_F(DeviceCartridge, EepromBlocksThroughDma) {
#if defined(E2E_CASE_EEPROM6)
  const uint32_t size = 512, last_block = 63;
#else
  const uint32_t size = 8192, last_block = 1023;
#endif
  m.bus->save.configure_eeprom(size);
  run();
  const std::vector<uint8_t> bytes = m.bus->save.eeprom_bytes();
  ASSERT_EQ(bytes.size(), size);
  const uint8_t first[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  const uint8_t second[8] = {0xC0, 0xFF, 0xEE, 0x00, 0x5A, 0xA5, 0x3C, 0x96};
  for (uint32_t i = 0; i < size; ++i) {
    uint8_t want = 0xFF;
    if (i / 8 == 2) want = first[i % 8];
    if (i / 8 == last_block) want = second[i % 8];
    ASSERT_EQ(bytes[i], want) << "byte " << i;
  }
}
#endif

#if defined(E2E_CASE_FLASH64) || defined(E2E_CASE_FLASH128)
TEST_F(DeviceCartridge, FlashCommandScripts) {
#if defined(E2E_CASE_FLASH64)
  const uint32_t size = 65536;
#else
  const uint32_t size = 131072;
#endif
  m.bus->save.configure_flash(size);
  run();
  EXPECT_EQ(report(0), m.bus->save.flash_manufacturer);
  EXPECT_EQ(report(1), m.bus->save.flash_device);
  const std::vector<uint8_t> bytes = m.bus->save.flash_bytes();
  ASSERT_EQ(bytes.size(), size);
  // After the chip erase only the final programmed bytes remain.
  for (uint32_t i = 0; i < size; ++i) {
    uint8_t want = 0xFF;
    if (i == 0x0300) want = 0xC0;
    if (size == 131072 && i == 0x10200) want = 0xC1;
    ASSERT_EQ(bytes[i], want) << "byte " << i;
  }
}
#endif

#if defined(E2E_CASE_TIMERS)
TEST_F(DeviceCartridge, CascadedTimerInterruptsThroughTheBiosTrampoline) {
  run();
  EXPECT_GE(g_runtime_irq_entries, 8u);
  // Interrupt periods seen by the guest: 4 overflows of 256 cycles.
  for (uint32_t i = 1; i < 8; ++i) {
    const uint32_t period = report(i) - report(i - 1);
    EXPECT_NEAR(static_cast<double>(period), 1024.0, 48.0) << "interrupt " << i;
  }
}
#endif

#if defined(E2E_CASE_VIDEO)
TEST_F(DeviceCartridge, LineAndFrameTimingSeenByTheGuest) {
  run();
  for (uint32_t i = 0; i < 8; ++i)
    EXPECT_NEAR(static_cast<double>(report(i)), 1232.0, 40.0) << "line " << i;
  for (uint32_t i = 8; i < 10; ++i)
    EXPECT_NEAR(static_cast<double>(report(i)), 280896.0, 64.0) << "frame " << i - 8;
}
#endif

#if defined(E2E_CASE_SWI)
TEST_F(DeviceCartridge, SoftwareInterruptsServedByTheTranslatedBios) {
  run();
  EXPECT_GT(m.halted_slices, 0u) << "VBlankIntrWait never halted the CPU";
  EXPECT_GE(g_runtime_irq_entries, 3u);
  for (uint32_t i = 0; i < 2; ++i)
    EXPECT_NEAR(static_cast<double>(report(i)), 280896.0, 256.0) << "frame " << i;
}
#endif

}  // namespace
