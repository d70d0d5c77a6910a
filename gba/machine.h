// The handheld as one object: the memory map with every device it embeds
// (I/O block, sound unit, save chip, cartridge mapper, GPIO port with its
// clock and sensors), the picture unit and the BIOS image, wired together
// once by the constructor. The game session, the snapshot code, the
// debugging service and the tests build this and nothing smaller.
//
// The runtime publishes one machine at a time (gbakiln::set_active_machine)
// and steps its clocked devices; the snapshot code saves and loads its
// sections. Both go through gba::Device, so neither names a device.
#pragma once

#include <array>
#include <string>
#include <cstdint>

#include "gba/bios.h"
#include "gba/bus.h"
#include "gba/device.h"
#include "gba/ppu.h"

namespace gba {

// What the machine reports to the one that drives it while it steps.
class MachineHost {
 public:
  virtual ~MachineHost() = default;
  // A VBlank began: the frame is latched and VBlank DMA has run; its
  // interrupt is requested after this returns.
  virtual void vblank_started() = 0;
  // A new frame began (line 0); after vblank_started when both fall in one
  // step, before the step's interrupts are requested.
  virtual void frame_started() = 0;
  // Whether the host wants scanline rendering timed, and the time of one.
  virtual bool timing_scanlines() const { return false; }
  virtual void scanline_rendered(uint64_t ns) { (void)ns; }
};

class Machine {
 public:
  Machine();
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // Copies a BIOS image into the machine (unless it is the machine's own)
  // and lets the bus read it. Until then BIOS reads give the open-bus value.
  void install_bios(const GbaBios& image);
  // Lends the bus a cartridge image, which must outlive the machine.
  void insert_cartridge(const uint8_t* data, uint64_t size);

  // The clocked devices in the order one scheduler step advances them: the
  // sound unit, the timers and serial port, the picture unit with what the
  // handheld does at its HBlank and VBlank (line rendering, DMA, interrupt
  // requests).
  static constexpr size_t kClocked = 3;
  const std::array<Device*, kClocked>& clocked() const { return clocked_; }
  // Moves whenever a clocked device's next event may have moved other than
  // by the device's own steps: a register write that may move one, a state load, the sound
  // unit's shadow mixer switched, a link device attached. A driver that
  // keeps the devices' next event times asks them again when it moves.
  uint64_t timing_changes() const { return bus.io.timing_changes + bus.audio.timing_changes; }
  // A link device keeps its own time, which nothing here sees move: while
  // one is attached the devices' next event times must be asked every time.
  bool timing_kept_outside() const { return bus.io.serial_device != nullptr; }
  // The CPU is halted and no enabled interrupt is requested, so only a
  // device event can wake it. The picture unit's horizon then passes over
  // the events nobody sees: a driver that keeps the next event times asks
  // again when this changes.
  bool halt_quiet() const { return bus.io.halted != 0 && (bus.io.ie() & bus.io.if_reg()) == 0; }
  // Cycles to the picture unit's next event that does more than move its
  // own counters (line and dot), and to the nearest such event of any
  // clocked device (at least 1): all that a CPU waits for that polls
  // nothing the picture unit's other events change.
  uint32_t picture_next_seen_event() const;
  uint32_t next_seen_event() const;
  // Set by the driver while the CPU turns in a loop that sees nothing (no
  // guest code runs meanwhile): the picture unit's horizon is then its next
  // seen event, as in a quiet halt.
  void set_picture_unwatched(bool unwatched) { picture_unwatched_ = unwatched; }
  // Off under GBAKILN_EXACT: the picture unit's horizon is then always its
  // next event.
  bool quiet_horizon = true;
  bool picture_quiet() const { return quiet_horizon && (picture_unwatched_ || halt_quiet()); }
  // A halt ends as soon as an enabled interrupt is requested (IE & IF),
  // whatever IME and the CPU's I bit say. Ends it then; true when it did.
  bool end_halt_on_request() {
    if (bus.io.halted == 0 || (bus.io.ie() & bus.io.if_reg()) == 0) return false;
    bus.io.halted = 0;
    return true;
  }
  // The cycles DMA transfers have taken from the CPU since the last call.
  uint32_t take_dma_cycles() {
    const uint32_t cycles = bus.io.dma_pending_cycles;
    bus.io.dma_pending_cycles = 0;
    return cycles;
  }
  // The snapshot sections in file order: "BUS0", "IO_0", "AUD0", "SAV0",
  // "PPU0".
  static constexpr size_t kSections = 5;
  const std::array<Device*, kSections>& sections() const { return sections_; }
  // The section with this tag, or null.
  Device* section(const char* tag) const;

  // Receives the VBlank and frame notifications (null: nobody listens).
  void set_host(MachineHost* host) { host_ = host; }
  MachineHost* host() const { return host_; }

  GbaBios bios;
  GbaBus bus;
  GbaPpu ppu;

 private:
  // The adapters that give each device the shape of gba::Device.
  class BusSection final : public Device {
   public:
    explicit BusSection(GbaBus& bus) : bus_(bus) {}
    const char* snapshot_tag() const override { return "BUS0"; }
    void serialize(gbakiln::debug::SnapshotWriter& w) const override;
    bool deserialize(gbakiln::debug::SnapshotReader& r) override;

   private:
    GbaBus& bus_;
  };
  // The timers and the serial port; the section is the whole I/O block.
  class IoDevice final : public Device {
   public:
    explicit IoDevice(GbaIo& io) : io_(io) {}
    uint32_t cycles_until_next_event() const override;
    void tick(uint32_t cycles) override;
    const char* snapshot_tag() const override { return "IO_0"; }
    void serialize(gbakiln::debug::SnapshotWriter& w) const override;
    bool deserialize(gbakiln::debug::SnapshotReader& r) override;

   private:
    GbaIo& io_;
  };
  class AudioDevice final : public Device {
   public:
    explicit AudioDevice(GbaAudio& audio) : audio_(audio) {}
    uint32_t cycles_until_next_event() const override;
    void tick(uint32_t cycles) override;
    const char* snapshot_tag() const override { return "AUD0"; }
    void serialize(gbakiln::debug::SnapshotWriter& w) const override;
    bool deserialize(gbakiln::debug::SnapshotReader& r) override;

   private:
    GbaAudio& audio_;
  };
  class SaveSection final : public Device {
   public:
    explicit SaveSection(GbaSave& save) : save_(save) {}
    const char* snapshot_tag() const override { return "SAV0"; }
    void serialize(gbakiln::debug::SnapshotWriter& w) const override;
    bool deserialize(gbakiln::debug::SnapshotReader& r) override;
    // A state of another chip than the cartridge's is refused: only the
    // live chip can tell.
    bool decodes_apart() const override { return false; }
    const char* refusal() const override { return refusal_.empty() ? nullptr : refusal_.c_str(); }

   private:
    GbaSave& save_;
    std::string refusal_;
  };
  // The picture unit's timing and what the handheld does at its events.
  class VideoDevice final : public Device {
   public:
    explicit VideoDevice(Machine& m) : m_(m) {}
    uint32_t cycles_until_next_event() const override;
    void tick(uint32_t cycles) override;
    const char* snapshot_tag() const override { return "PPU0"; }
    void serialize(gbakiln::debug::SnapshotWriter& w) const override;
    bool deserialize(gbakiln::debug::SnapshotReader& r) override;
    // Its load resets the presentation's process-wide state.
    bool decodes_apart() const override { return false; }

   private:
    Machine& m_;
  };

  MachineHost* host_ = nullptr;
  bool picture_unwatched_ = false;
  BusSection bus_section_{bus};
  IoDevice io_device_{bus.io};
  AudioDevice audio_device_{bus.audio};
  SaveSection save_section_{bus.save};
  VideoDevice video_device_{*this};
  std::array<Device*, kClocked> clocked_{&audio_device_, &io_device_, &video_device_};
  std::array<Device*, kSections> sections_{&bus_section_, &io_device_, &audio_device_, &save_section_, &video_device_};
};

}  // namespace gba
