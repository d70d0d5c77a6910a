#pragma once

// The I/O register block at 0x04000000: interrupts, keypad, serial port,
// timers and DMA, with the sound registers forwarded to the sound unit and the
// display status read live from the picture unit.

#include <cstdint>

#include "base/memory_map.h"
#include "gba/cpu_time.h"

namespace armv4t {
class Bus;
}
namespace gbakiln::debug {
class SnapshotWriter;
class SnapshotReader;
}  // namespace gbakiln::debug

namespace gba {

class GbaPpu;
class GbaAudio;
class GbaIo;

// Interrupt request bits of IE and IF.
enum IrqBit : uint16_t {
  kIrqVBlank = 1u << 0,
  kIrqHBlank = 1u << 1,
  kIrqVCount = 1u << 2,
  kIrqTimer0 = 1u << 3,
  kIrqSerial = 1u << 7,
  kIrqDma0 = 1u << 8,
  kIrqKeypad = 1u << 12,
};

// A link-cable device. None is implemented in this system; the port behaves
// as one with nothing connected.
class GbaSerialDevice {
 public:
  virtual ~GbaSerialDevice() = 0;
  virtual uint16_t read16(uint32_t offset) = 0;
  virtual void write16(uint32_t offset, uint16_t value, uint16_t mask) = 0;
  virtual void tick(uint32_t cycles) = 0;
  virtual uint32_t cycles_until_next_event() = 0;
  virtual void connection_changed() {}
  virtual void reset() = 0;

  // Raises the serial interrupt on the owner, when there is one.
  void request_irq();

  GbaIo* io = nullptr;
};

// One captured I/O write.
struct MmioCapEntry {
  uint64_t cycle;
  uint32_t addr;
  uint32_t value;
  uint32_t size;
  uint32_t pc;
};

constexpr uint64_t kMmioCapEntries = 262144;

bool gba_mmio_cap_enabled();
uint64_t gba_mmio_cap_total();
uint64_t gba_mmio_cap_oldest();
uint64_t gba_mmio_cap_query(uint64_t start, uint64_t max, MmioCapEntry* out, uint64_t& first);

class GbaIo {
 public:
  static constexpr uint32_t kSize = 0x400;
  static constexpr uint64_t kSnapshotBytes = 1169;
  static constexpr uint32_t kSioCycles[4] = {512, 64, 2048, 256};
  static constexpr uint32_t kPrescale[4] = {1, 64, 256, 1024};

  GbaIo();
  ~GbaIo();
  GbaIo(const GbaIo&) = delete;
  GbaIo& operator=(const GbaIo&) = delete;

  uint8_t read8(uint32_t offset);
  uint16_t read16(uint32_t offset);
  uint32_t read32(uint32_t offset);
  void write8(uint32_t offset, uint8_t value);
  void write16(uint32_t offset, uint16_t value);
  void write32(uint32_t offset, uint32_t value);

  // Interrupts.
  void request_irq(uint16_t mask);
  // In line: the scheduler and the attention word read them at every step.
  bool irq_pending() const { return (ie() & if_reg()) != 0 && ime(); }
  uint16_t ie() const { return reg16(GK_IO_IE); }
  uint16_t if_reg() const { return reg16(GK_IO_IF); }
  bool ime() const { return (regs[GK_IO_IME] & 1) != 0; }
  uint16_t dispstat() const;

  // Keypad (keys are 10 active-low bits).
  void set_keyinput(uint16_t keys);
  void set_synthesized_keyinput(uint16_t keys);
  void check_key_irq();

  // Serial port.
  void tick_sio(uint32_t cycles);
  uint32_t cycles_until_next_sio_event() const;
  void set_serial_device(GbaSerialDevice* device);

  // Timers.
  void tick_timers(uint32_t cycles);
  uint32_t cycles_until_next_timer_event() const;
  bool any_timer_running() const { return ((timer_ctl[0] | timer_ctl[1] | timer_ctl[2] | timer_ctl[3]) & 0x80) != 0; }

  // DMA.
  void run_immediate_dma(int channel);
  void run_timed_dma(int mode);  // 1 VBlank, 2 HBlank
  void run_sound_fifo_dma(int channel);
  // A sound DMA channel (1 or 2) is on and writes elsewhere than the two
  // FIFOs: a timer's overflow may then change any register, DISPSTAT too.
  bool sound_dma_writes_outside_fifos() const {
    // DMA1's and DMA2's enable bits first: most of the time neither runs.
    if (((regs[0xC7] | regs[0xD3]) & 0x80) == 0) return false;
    return sound_dma_outside_fifos();
  }
  uint32_t sound_fifo_dma_destination(int channel) const;
  bool sound_dma_outside_fifos() const;
  uint32_t dma_transfer_cost(uint32_t src, uint32_t dst, bool word32, uint32_t count) const;

  void warn_unhandled(uint32_t offset, uint32_t value, bool is_write, uint32_t width);

  void serialize(gbakiln::debug::SnapshotWriter& w) const;
  // Reads an "IO_0" payload. Returns false, leaving the block as it was, when
  // the payload is short.
  bool deserialize(gbakiln::debug::SnapshotReader& r);

  uint64_t cosim_hash() const;
  int cosim_dump(char* buf, int size) const;

  GbaSerialDevice* serial_device = nullptr;
  GbaPpu* ppu = nullptr;
  armv4t::Bus* bus = nullptr;
  GbaAudio* audio = nullptr;
  // Cycle count and current PC for the capture ring and the warnings.
  const CpuTime* cpu = nullptr;
  uint8_t regs[kSize] = {};
  uint8_t halted = 0;
  uint16_t host_keys = 0x3FF;
  uint16_t synth_keys = 0x3FF;
  uint64_t io_unhandled = 0;
  uint64_t dma_transfers[4] = {};
  uint64_t dma_units[4] = {};
  uint16_t timer_rld[4] = {};
  uint16_t timer_cnt[4] = {};
  uint16_t timer_ctl[4] = {};
  uint32_t timer_acc[4] = {};
  uint32_t dma_src[4] = {};
  uint32_t dma_dst[4] = {};
  uint8_t sio_busy = 0;
  uint32_t sio_countdown = 0;
  uint32_t dma_pending_cycles = 0;
  // Bumped by every register write that may move an event (of the timers,
  // the serial port, the sound unit or the picture unit's interrupts) and by
  // a link device attached or taken away: anything but the devices' own
  // steps that may move a next event (see gba::Machine::timing_changes).
  uint64_t timing_changes = 0;

 private:
  uint16_t reg16(uint32_t offset) const { return static_cast<uint16_t>(regs[offset] | (regs[offset + 1] << 8)); }
  void set_reg16(uint32_t offset, uint16_t value);
  uint8_t display_flags() const;
  void note_affine(uint32_t offset);
  void write_sio_cnt(uint16_t value);
  void write_timer16(uint32_t offset, uint16_t value);
  void write_dma_cnt_h(int channel, uint16_t value);
  void timer_sound_step(int timer);
  uint8_t dma_running_ = 0;  // channels whose immediate transfer is in progress
  void transfer(int channel, uint32_t src, uint32_t dst, uint32_t count, bool word32, int src_ctl, int dst_ctl,
                int watch_mode, uint32_t* final_src, uint32_t* final_dst);
};

}  // namespace gba
