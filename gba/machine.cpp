#include "gba/machine.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "base/snapshot_stream.h"
#include "base/switches.h"

namespace gba {

Machine::Machine() : quiet_horizon(!gbakiln::switches::exact_mode()) {
  bus.io.bus = &bus;
  bus.io.ppu = &ppu;
}

Machine::~Machine() = default;

void Machine::install_bios(const GbaBios& image) {
  if (&image != &bios) bios = image;
  bus.bios = &bios;
}

void Machine::insert_cartridge(const uint8_t* data, uint64_t size) {
  bus.rom_data = data;
  bus.rom_size = size;
}

Device* Machine::section(const char* tag) const {
  for (Device* d : sections_) {
    if (std::strcmp(d->snapshot_tag(), tag) == 0) return d;
  }
  return nullptr;
}

// ---------------------------------------------------------------- adapters

void Machine::BusSection::serialize(gbakiln::debug::SnapshotWriter& w) const { bus_.serialize(w); }
bool Machine::BusSection::deserialize(gbakiln::debug::SnapshotReader& r) { return bus_.deserialize(r); }

uint32_t Machine::IoDevice::cycles_until_next_event() const {
  const uint32_t timers = io_.cycles_until_next_timer_event();
  const uint32_t sio = io_.cycles_until_next_sio_event();
  return timers < sio ? timers : sio;
}
void Machine::IoDevice::tick(uint32_t cycles) {
  io_.tick_timers(cycles);
  io_.tick_sio(cycles);
}
void Machine::IoDevice::serialize(gbakiln::debug::SnapshotWriter& w) const { io_.serialize(w); }
bool Machine::IoDevice::deserialize(gbakiln::debug::SnapshotReader& r) {
  ++io_.timing_changes;
  return io_.deserialize(r);
}

uint32_t Machine::AudioDevice::cycles_until_next_event() const { return audio_.cycles_until_next_event(); }
void Machine::AudioDevice::tick(uint32_t cycles) { audio_.defer(cycles); }
void Machine::AudioDevice::serialize(gbakiln::debug::SnapshotWriter& w) const {
  audio_.settle();
  audio_.serialize(w);
}
bool Machine::AudioDevice::deserialize(gbakiln::debug::SnapshotReader& r) {
  ++audio_.timing_changes;
  return audio_.deserialize(r);
}

void Machine::SaveSection::serialize(gbakiln::debug::SnapshotWriter& w) const { save_.serialize(w); }
bool Machine::SaveSection::deserialize(gbakiln::debug::SnapshotReader& r) {
  refusal_ = save_.chip_mismatch(r);
  return refusal_.empty() && save_.deserialize(r);
}

// The picture unit's next event that does more than move its own counters:
// one that renders a line, runs DMA, latches the frame, starts one or
// requests an interrupt. Those are the HBlanks of the visible lines and the
// starts of VBlank and of a frame, while DISPSTAT enables neither the HBlank
// nor the VCOUNT-match interrupt and nothing can change it within a step (a
// sound DMA that writes elsewhere than the FIFOs, started by a timer);
// otherwise every event. A step across the others leaves the unit where two
// steps would.
uint32_t Machine::picture_next_seen_event() const {
  const uint32_t next = ppu.cycles_until_next_event();
  if ((bus.io.dispstat() & 0x30) != 0 || next < GbaPpu::kCyclesPerDot || bus.io.sound_dma_writes_outside_fifos())
    return next;
  constexpr uint32_t kVisibleLines = 160;
  constexpr uint32_t kHBlankToLineEnd = (GbaPpu::kDotsPerLine - GbaPpu::kHBlankDot) * GbaPpu::kCyclesPerDot;
  constexpr uint32_t kLineStartToHBlank = GbaPpu::kHBlankDot * GbaPpu::kCyclesPerDot;
  const uint32_t line = ppu.line;
  // Lines from the one after `line` to the frame's end.
  const uint32_t lines_to_frame_end = GbaPpu::kLinesPerFrame - 1 - line;
  if (ppu.dot < GbaPpu::kHBlankDot) {
    // Next: this line's HBlank, seen on a visible line.
    if (line < kVisibleLines) return next;
    return next + kHBlankToLineEnd + lines_to_frame_end * GbaPpu::kCyclesPerLine;
  }
  // Next: this line's end, seen when VBlank or a frame starts there.
  if (line + 1 == kVisibleLines || line + 1 == GbaPpu::kLinesPerFrame) return next;
  if (line + 1 < kVisibleLines) return next + kLineStartToHBlank;
  return next + lines_to_frame_end * GbaPpu::kCyclesPerLine;
}

uint32_t Machine::next_seen_event() const {
  const uint32_t sound = audio_device_.cycles_until_next_event();
  const uint32_t io = io_device_.cycles_until_next_event();
  const uint32_t picture = picture_next_seen_event();
  const uint32_t h = std::min({sound, io, picture});
  return h == 0 ? 1 : h;
}

// While the CPU is halted and only an event can wake it (halt_quiet),
// nothing polls the picture unit's registers: its horizon is its next event
// that something sees.
uint32_t Machine::VideoDevice::cycles_until_next_event() const {
  return m_.picture_quiet() ? m_.picture_next_seen_event() : m_.ppu.cycles_until_next_event();
}

// One picture-unit step. At HBlank of a visible line the line is rendered
// and HBlank DMA runs; at VBlank the frame is latched and VBlank DMA runs;
// the host hears of VBlank and a new frame; then the step's interrupts are
// requested as DISPSTAT enables them.
void Machine::VideoDevice::tick(uint32_t cycles) {
  GbaPpu& ppu = m_.ppu;
  GbaBus& bus = m_.bus;
  GbaIo& io = bus.io;
  MachineHost* host = m_.host_;
  const uint32_t ev = ppu.tick(cycles, static_cast<uint16_t>(io.dispstat() >> 8));
  const uint16_t stat = io.dispstat();
  const bool vblank = (ev & kPpuEventVBlank) != 0;
  const bool hblank = (ev & kPpuEventHBlank) != 0;
  // A step over the quiet events of the VBlank lines passes their HBlanks:
  // a line is rendered only when the step ends in its HBlank.
  if (hblank && ppu.line <= 159 && ppu.dot >= GbaPpu::kHBlankDot) {
    if (host != nullptr && host->timing_scanlines()) {
      const auto t0 = std::chrono::steady_clock::now();
      ppu.render_scanline(ppu.line, io.read16(0), io.regs, bus.vram, bus.oam, bus.palette, &bus.video_generations);
      const auto t1 = std::chrono::steady_clock::now();
      host->scanline_rendered(
          static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count()));
    } else {
      ppu.render_scanline(ppu.line, io.read16(0), io.regs, bus.vram, bus.oam, bus.palette, &bus.video_generations);
    }
    io.run_timed_dma(2);
  }
  if (vblank) {
    ppu.mark_framebuffer_latched();
    io.run_timed_dma(1);
    if (host != nullptr) host->vblank_started();
  }
  if ((ev & kPpuEventNewFrame) && host != nullptr) host->frame_started();
  if (vblank && (stat & 0x08)) io.request_irq(kIrqVBlank);
  if (hblank && (stat & 0x10)) io.request_irq(kIrqHBlank);
  if ((ev & kPpuEventLineMatch) && (stat & 0x20)) io.request_irq(kIrqVCount);
}

void Machine::VideoDevice::serialize(gbakiln::debug::SnapshotWriter& w) const { m_.ppu.serialize(w); }
// A payload shorter than the whole record is refused before anything
// changes (the picture unit reads a short one as zeros).
bool Machine::VideoDevice::deserialize(gbakiln::debug::SnapshotReader& r) {
  ++m_.bus.io.timing_changes;  // the picture unit's timing has no counter of its own
  return r.remaining() >= GbaPpu::kSnapshotBytes && m_.ppu.deserialize(r);
}

}  // namespace gba
