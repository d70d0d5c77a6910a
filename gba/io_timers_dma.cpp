// Timers and DMA of the I/O block.

#include <cstdio>
#include <optional>

#include "base/switches.h"
#include "gba/audio.h"
#include "gba/io.h"
#include "src/armv4t/instr.h"

namespace sw = gbakiln::switches;

namespace gba {

namespace {

// A channel's block holds the source at +0, the destination at +4, the count at +8 and the control
// word at +10. Channel 3 starts at 0x0B0 + 3 * 12 = 0x0D4, with its control word at 0x0DE.
constexpr uint32_t kDmaBase = 0x0B0;
constexpr uint32_t kDmaStride = 12;
// Drops the top four address bits: 0x140000A0 becomes 0x040000A0, the form that the FIFO
// comparison in sound_dma_outside_fifos relies on.
constexpr uint32_t kAddrMask = 0x0FFFFFFFu;
// GbaIo::sound_dma_writes_outside_fifos reads the high bytes of their control words.
static_assert(kDmaBase + kDmaStride + 11 == 0xC7 && kDmaBase + 2 * kDmaStride + 11 == 0xD3);

enum WatchKind { kWatchNone = 0, kWatchImmediate = 1, kWatchTimed = 2 };

std::optional<uint32_t> read_watch() {
  auto v = sw::number(sw::GBAKILN_DMA_WATCH_ADDR);
  if (!v) return std::nullopt;
  return static_cast<uint32_t>(*v);
}

const std::optional<uint32_t>& watch_addr(int kind) {
  // Read once per kind, on its first use.
  if (kind == kWatchImmediate) {
    static const std::optional<uint32_t> immediate = read_watch();
    return immediate;
  }
  static const std::optional<uint32_t> timed = read_watch();
  return timed;
}

// Address step of one control field: 0 increment, 1 decrement, 2 fixed; the
// meaning of 3 depends on the transfer kind and is passed in.
inline int32_t step_for(int ctl, uint32_t size, bool three_increments) {
  switch (ctl) {
    case 0: return int32_t(size);
    case 1: return -int32_t(size);
    case 2: return 0;
    // Control 3 has no step of its own: transfer passes true for destinations, and for sources
    // only when the transfer is immediate.
    default: return three_increments ? int32_t(size) : 0;
  }
}

}  // namespace

// ---------------------------------------------------------------- timers

void GbaIo::write_timer16(uint32_t offset, uint16_t value) {
  // Each timer has four bytes, reload first and control second: offset 0x106 gives timer 1 and,
  // with bit 1 set, its control word.
  const int n = int((offset - 0x100) >> 2);
  if ((offset & 2) == 0) {
    // A running timer keeps its count here; the new reload reaches timer_cnt at the next overflow
    // or the next start.
    timer_rld[n] = value;
    set_reg16(offset, value);
    return;
  }
  const uint16_t old = timer_ctl[n];
  timer_ctl[n] = value;
  set_reg16(offset, value);
  // Only a stopped-to-running change loads the counter and clears the prescaler remainder.
  // Rewriting the control word of a running timer keeps both.
  if ((old & 0x80) == 0 && (value & 0x80) != 0) {
    timer_cnt[n] = timer_rld[n];
    timer_acc[n] = 0;
    set_reg16(0x100 + 4 * uint32_t(n), timer_rld[n]);
  }
}

// Called once per overflow, not once per tick_timers call, so a long step still gives the sound
// unit each overflow separately.
void GbaIo::timer_sound_step(int timer) {
  if (audio == nullptr) return;
  // Bit 10 picks the timer for FIFO A and bit 14 the one for FIFO B: with 0x0400, A follows timer
  // 1 and B timer 0.
  const uint16_t h = reg16(0x082);
  const bool a_follows = int((h >> 10) & 1) == timer;
  const bool b_follows = int((h >> 14) & 1) == timer;
  // Both needs are sampled before the overflow is delivered and the DMA runs after it, so this
  // overflow cannot see the words its own refill writes.
  const bool need_a = a_follows && audio->fifo_needs_dma(0);
  const bool need_b = b_follows && audio->fifo_needs_dma(1);
  audio->timer_overflow(timer);
  if (need_a) run_sound_fifo_dma(1);
  if (need_b) run_sound_fifo_dma(2);
}

// Timers advance in ascending order because a count-up timer consumes the overflows its
// predecessor produced in this same call. Behind a stopped predecessor it gets zero ticks and
// stands still.
void GbaIo::tick_timers(uint32_t cycles) {
  if (!any_timer_running()) return;
  uint64_t overflows[4] = {0, 0, 0, 0};
  for (int n = 0; n < 4; ++n) {
    const uint16_t ctl = timer_ctl[n];
    if ((ctl & 0x80) == 0) continue;
    uint64_t ticks;
    if (n > 0 && (ctl & 4)) {
      ticks = overflows[n - 1];
    } else {
      // The remainder carries over between calls, so splitting a step loses no cycles: 60 left
      // over plus 10 new at prescale 64 gives one tick and leaves 6.
      const uint64_t acc = uint64_t(timer_acc[n]) + cycles;
      const uint32_t p = kPrescale[ctl & 3];
      timer_acc[n] = uint32_t(acc % p);
      ticks = acc / p;
    }
    if (ticks == 0) continue;
    for (;;) {
      // Ticks left before the wrap, at least 1, so the loop ends. From 0xFFFE with reload 0xFFF0,
      // 20 ticks overflow after 2 and again after 16, and the last 2 leave 0xFFF2. Ticks equal to
      // the room also overflow, leaving the counter at the reload.
      const uint64_t room = 0x10000u - uint32_t(timer_cnt[n]);
      if (ticks < room) {
        timer_cnt[n] = uint16_t(timer_cnt[n] + ticks);
        break;
      }
      ticks -= room;
      timer_cnt[n] = timer_rld[n];
      ++overflows[n];
      if (ctl & 0x40) request_irq(uint16_t(kIrqTimer0 << n));
      if (n < 2) timer_sound_step(n);
      if (ticks == 0) break;
    }
    set_reg16(0x100 + 4 * uint32_t(n), timer_cnt[n]);
  }
}

// Gives the cycles to the nearest overflow of a timer that counts cycles. 0xFFFFFFFF means none is
// due, also when only count-up timers run.
uint32_t GbaIo::cycles_until_next_timer_event() const {
  if (!any_timer_running()) return 0xFFFFFFFFu;
  uint64_t best = 0xFFFFFFFFu;
  for (int n = 0; n < 4; ++n) {
    const uint16_t ctl = timer_ctl[n];
    if ((ctl & 0x80) == 0) continue;
    if (n > 0 && (ctl & 4)) continue;  // count-up: follows its predecessor
    // Counter 0xFFFE at prescale 64 needs 2 * 64 = 128 cycles; with 10 already accumulated, 118
    // remain.
    const uint64_t need = uint64_t(0x10000u - timer_cnt[n]) * kPrescale[ctl & 3];
    // A running timer switched to a smaller prescale can hold more cycles than it now needs; the
    // subtraction would wrap, so the event is put one cycle ahead.
    const uint64_t dist = timer_acc[n] >= need ? 1 : need - timer_acc[n];
    if (dist < best) best = dist;
  }
  return uint32_t(best);
}

// ---------------------------------------------------------------- DMA

void GbaIo::write_dma_cnt_h(int channel, uint16_t value) {
  const uint32_t base = kDmaBase + kDmaStride * uint32_t(channel);
  const uint16_t old = reg16(base + 10);
  set_reg16(base + 10, value);
  // Only the enable bit going from 0 to 1 latches the addresses. Later writes to an enabled
  // channel change its control word but not where a timed transfer continues.
  if ((value & 0x8000) == 0 || (old & 0x8000) != 0) return;
  const uint32_t sad = uint32_t(reg16(base)) | (uint32_t(reg16(base + 2)) << 16);
  const uint32_t dad = uint32_t(reg16(base + 4)) | (uint32_t(reg16(base + 6)) << 16);
  dma_src[channel] = sad & kAddrMask;
  dma_dst[channel] = dad & kAddrMask;
  // Timing 0 runs before this write returns, as with 0x8400. The others wait with their latched
  // addresses: 1 and 2 for run_timed_dma, 3 for run_sound_fifo_dma.
  if (((value >> 12) & 3) == 0) run_immediate_dma(channel);
}

uint32_t GbaIo::dma_transfer_cost(uint32_t src, uint32_t dst, bool word32, uint32_t count) const {
  if (bus == nullptr || count == 0) return 0;
  // With the base cost of one cycle per access this comes to 2n + 2.
  const uint8_t size = word32 ? 4 : 2;
  // The first unit is priced with the flag false and the other count - 1 with true, all at the
  // starting addresses. The 64-bit sum is capped on return instead of wrapping.
  uint64_t cost = uint64_t(bus->access_cycles(src, size, false)) + bus->access_cycles(dst, size, false) + 2;
  cost += uint64_t(count - 1) * (uint64_t(bus->access_cycles(src, size, true)) + bus->access_cycles(dst, size, true));
  return cost > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(cost);
}

// Copies unit by unit through the bus, so a write may reach I/O registers and change DMA state
// midway. The caller must have checked bus and decides what to do with the final addresses.
void GbaIo::transfer(int channel, uint32_t src, uint32_t dst, uint32_t count, bool word32, int src_ctl, int dst_ctl,
                     int watch_mode, uint32_t* final_src, uint32_t* final_dst) {
  const uint32_t size = word32 ? 4 : 2;
  // Both addresses are aligned down to the unit: 0x02000003 becomes 0x02000000 for words and
  // 0x02000002 for halfwords.
  src &= ~(size - 1);
  dst &= ~(size - 1);
  const bool timed = watch_mode > 0;
  const int32_t sstep = step_for(src_ctl, size, !timed);
  const int32_t dstep = step_for(dst_ctl, size, true);
  const std::optional<uint32_t>& watch = watch_addr(timed ? kWatchTimed : kWatchImmediate);
  const uint32_t start_dst = dst;
  // Kept for the log only, and read before the loop because the copy may overwrite the channel's
  // own control word.
  const uint16_t cnt_h = reg16(kDmaBase + kDmaStride * uint32_t(channel) + 10);
  for (uint32_t i = 0; i < count; ++i) {
    if (word32) {
      bus->write32(dst, bus->read32(src));
    } else {
      bus->write16(dst, bus->read16(src));
    }
    // The match is on the unit's aligned start, so a watched address inside a word but not at its
    // start is not reported. The value logged is read back from the destination after the write.
    if (watch && *watch == dst) {
      const uint32_t val = word32 ? bus->read32(dst) : bus->read16(dst);
      if (!timed) {
        std::fprintf(stderr,
                     "[dma-watch] ch=%d dad=0x%08X (hit 0x%08X) src=0x%08X val=0x%08X size=%u word=%u/%u "
                     "cnt_h=0x%04X\n",
                     channel, start_dst, dst, src, val, size, i, count, unsigned(cnt_h));
      } else {
        std::fprintf(stderr,
                     "[dma-watch:timed] mode=%d ch=%d dad=0x%08X src=0x%08X val=0x%08X size=%u word=%u/%u "
                     "cnt_h=0x%04X\n",
                     watch_mode, channel, dst, src, val, size, i, count, unsigned(cnt_h));
      }
    }
    src += uint32_t(sstep);
    dst += uint32_t(dstep);
  }
  *final_src = src;
  *final_dst = dst;
}

namespace {
// A zero count register means the largest transfer, 0x10000 units on channel 3 and 0x4000 on the
// others.
inline uint32_t unit_count(uint16_t cnt_l, int channel) {
  if (cnt_l != 0) return cnt_l;
  return channel == 3 ? 0x10000u : 0x4000u;
}
}  // namespace

void GbaIo::run_immediate_dma(int channel) {
  if (bus == nullptr || channel < 0 || channel > 3) return;
  // A transfer that re-enables its own channel must not restart it from
  // inside itself (the guest could otherwise recurse without end).
  const uint8_t bit = uint8_t(1u << channel);
  if (dma_running_ & bit) return;
  const uint32_t base = kDmaBase + kDmaStride * uint32_t(channel);
  // The immediate path works from the registers, not from dma_src and dma_dst, and discards the
  // final addresses.
  const uint32_t src = (uint32_t(reg16(base)) | (uint32_t(reg16(base + 2)) << 16)) & kAddrMask;
  const uint32_t dst = (uint32_t(reg16(base + 4)) | (uint32_t(reg16(base + 6)) << 16)) & kAddrMask;
  const uint16_t cnt_h = reg16(base + 10);
  const uint32_t n = unit_count(reg16(base + 8), channel);
  const bool word32 = (cnt_h & 0x400) != 0;
  ++dma_transfers[channel];
  dma_units[channel] += n;
  uint32_t fs = 0, fd = 0;
  dma_running_ |= bit;
  transfer(channel, src, dst, n, word32, (cnt_h >> 7) & 3, (cnt_h >> 5) & 3, 0, &fs, &fd);
  dma_running_ &= uint8_t(~bit);
  dma_pending_cycles += dma_transfer_cost(src, dst, word32, n);
  // The register is read again so that anything the transfer wrote to it survives, apart from the
  // enable bit. The interrupt below still goes by the control word from before the transfer.
  if ((cnt_h & 0x200) == 0) set_reg16(base + 10, uint16_t(reg16(base + 10) & ~0x8000));
  if (cnt_h & 0x4000) request_irq(uint16_t(kIrqDma0 << channel));
}

void GbaIo::run_timed_dma(int mode) {
  if (bus == nullptr || (mode != 1 && mode != 2)) return;
  // The enable bits of the four channels' control words first: most lines
  // start no transfer at all.
  if (((regs[kDmaBase + 11] | regs[kDmaBase + kDmaStride + 11] | regs[kDmaBase + 2 * kDmaStride + 11] |
        regs[kDmaBase + 3 * kDmaStride + 11]) &
       0x80) == 0)
    return;
  // Lower channels run first, and each control word is read at its turn, so a channel can see what
  // an earlier one's transfer wrote there.
  for (int channel = 0; channel < 4; ++channel) {
    const uint32_t base = kDmaBase + kDmaStride * uint32_t(channel);
    const uint16_t cnt_h = reg16(base + 10);
    if ((cnt_h & 0x8000) == 0 || ((cnt_h >> 12) & 3) != mode) continue;
    const uint32_t n = unit_count(reg16(base + 8), channel);
    const bool word32 = (cnt_h & 0x400) != 0;
    const uint32_t size = word32 ? 4 : 2;
    // Aligned here already, so that the cost is computed for the addresses the transfer really
    // uses.
    const uint32_t src = dma_src[channel] & ~(size - 1);
    const uint32_t dst = dma_dst[channel] & ~(size - 1);
    const int dst_ctl = (cnt_h >> 5) & 3;
    dma_pending_cycles += dma_transfer_cost(src, dst, word32, n);
    uint32_t fs = 0, fd = 0;
    transfer(channel, src, dst, n, word32, (cnt_h >> 7) & 3, dst_ctl, mode, &fs, &fd);
    ++dma_transfers[channel];
    dma_units[channel] += n;
    // The source runs on from one event to the next even under repeat, while destination control 3
    // goes back to the register's address: a table is read onward into the same place each time.
    dma_src[channel] = fs;
    if (cnt_h & 0x200) {
      const uint32_t dad = uint32_t(reg16(base + 4)) | (uint32_t(reg16(base + 6)) << 16);
      dma_dst[channel] = dst_ctl == 3 ? (dad & kAddrMask) : fd;
    } else {
      dma_dst[channel] = fd;
      set_reg16(base + 10, uint16_t(reg16(base + 10) & ~0x8000));
    }
    if (cnt_h & 0x4000) request_irq(uint16_t(kIrqDma0 << channel));
  }
}

namespace {

// Enabled, sound timing, 32-bit units: what a timer's overflow starts.
constexpr uint16_t kSoundDmaBits = 0xB400;

}  // namespace

// Shared by the transfer and the outside-FIFO test so that both agree on the target. A latched
// destination of zero falls back to the register pair.
uint32_t GbaIo::sound_fifo_dma_destination(int channel) const {
  const uint32_t base = kDmaBase + kDmaStride * uint32_t(channel);
  uint32_t dst = dma_dst[channel];
  if (dst == 0) dst = (uint32_t(reg16(base + 4)) | (uint32_t(reg16(base + 6)) << 16)) & kAddrMask;
  return dst & ~3u;
}

bool GbaIo::sound_dma_outside_fifos() const {
  for (int channel = 1; channel <= 2; ++channel) {
    // An enabled channel counts only with timing 3 and 32-bit units as well, the same condition
    // under which run_sound_fifo_dma transfers.
    if ((reg16(kDmaBase + kDmaStride * uint32_t(channel) + 10) & kSoundDmaBits) != kSoundDmaBits) continue;
    const uint32_t dst = sound_fifo_dma_destination(channel);
    if (dst != 0x040000A0u && dst != 0x040000A4u) return true;
  }
  return false;
}

// Sends four words to one fixed destination, whatever the count register and the destination
// control say. The enable bit is left set, so later overflows can start the channel again.
void GbaIo::run_sound_fifo_dma(int channel) {
  if (bus == nullptr || (channel != 1 && channel != 2)) return;
  const uint32_t base = kDmaBase + kDmaStride * uint32_t(channel);
  const uint16_t cnt_h = reg16(base + 10);
  if ((cnt_h & kSoundDmaBits) != kSoundDmaBits) return;
  uint32_t src = dma_src[channel];
  if (src == 0) src = (uint32_t(reg16(base)) | (uint32_t(reg16(base + 2)) << 16)) & kAddrMask;
  src &= ~3u;
  const uint32_t dst = sound_fifo_dma_destination(channel);
  ++dma_transfers[channel];
  dma_units[channel] += 4;
  dma_pending_cycles += dma_transfer_cost(src, dst, true, 4);
  const int src_ctl = (cnt_h >> 7) & 3;
  // Control 3 increments here, unlike in the timed path.
  const int32_t sstep = src_ctl == 2 ? 0 : (src_ctl == 1 ? -4 : 4);
  for (int i = 0; i < 4; ++i) {
    bus->write32(dst, bus->read32(src));
    src += uint32_t(sstep);
  }
  // The next refill continues here: after one from 0x02000000 with increment, the source is
  // 0x02000010.
  dma_src[channel] = src;
  dma_dst[channel] = dst;
  if (cnt_h & 0x4000) request_irq(uint16_t(kIrqDma0 << channel));
}

}  // namespace gba
