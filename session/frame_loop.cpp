/*
 * Runs the guest without a window until a frame limit, a slice limit, a fault or a quit request
 * ends it. Each turn of run_windowless_loop runs one slice, settles the devices when something is
 * about to look at the machine, and then calls the optional hooks in FrameLoopEnv. The scripted
 * demo keys are a pure function of pattern, strategy and frame number, so the same frame always
 * gets the same keys. FramePhaseRing stands apart from the loop: it keeps the latest per-frame
 * phase timings and writes them out as CSV.
 */
#include "session/frame_loop.h"

#include <algorithm>
#include <cstdio>

#include "gba/bus.h"
#include "gba/ppu.h"
#include "runtime/guest_fault.h"
#include "runtime/idle.h"
#include "runtime/runtime_arm.h"
#include "runtime/selfheal.h"
#include "session/run_args.h"

namespace gbakiln {

namespace {

constexpr uint32_t kFrameCycles = 280896;  // 228 lines of 1,232 cycles

// Turns nanoseconds into whole microseconds, rounding down; an end before its start gives 0
// instead of a huge unsigned value.
uint32_t us_between(uint64_t from, uint64_t to) { return to > from ? static_cast<uint32_t>((to - from) / 1000) : 0; }

// Key bits (pressed = set before the active-low inversion).
constexpr uint16_t kA = 0x001, kB = 0x002, kSelect = 0x004, kStart = 0x008, kRight = 0x010, kLeft = 0x020, kUp = 0x040,
                   kDown = 0x080, kR = 0x100, kL = 0x200;
constexpr uint16_t kDirs[4] = {kRight, kDown, kLeft, kUp};
constexpr uint16_t kButtons[12] = {kStart, kA, kA, kDown, kA, kRight, kB, kA, kLeft, kA, kUp, kB};

bool in(uint64_t v, uint64_t lo, uint64_t hi) { return v >= lo && v <= hi; }

uint16_t boss_keys(const std::string& strategy, uint64_t f) {
  // Needs f of at least 14500, which demo_input_keys ensures; below that the subtraction would
  // wrap.
  const uint64_t t = f - 14500;
  const uint64_t r = t % 120;
  const uint16_t jump = in(r, 18, 49) ? kA : 0;
  auto jump_with_r = [](uint64_t rr) -> uint16_t {
    uint16_t m = in(rr, 18, 49) ? kA : 0;
    if (in(rr, 30, 37)) m |= kR;
    return m;
  };
  // After its opening this strategy goes by absolute frame numbers. From 20054 to 20699 it taps A
  // for 4 frames in 12: frame 20060 is 6 into a cycle and presses nothing, while 20066 starts the
  // next one and presses A.
  if (strategy == "golem_attempt") {
    if (t <= 5499) return jump_with_r(r);
    if (f < 20000) return 0;
    if (f <= 20053) return kRight;
    if (f <= 20699) return (f - 20054) % 12 < 4 ? kA : 0;
    if (f <= 24199) return jump_with_r((f - 20700) % 120);
    if (f <= 24319) return (f - 24200) % 12 < 4 ? kA : 0;
    const uint64_t y = f - 24320;
    uint16_t m = 0;
    if (y <= 69) m |= kRight;
    // Fire joins in after 50 frames, while right is still held until 69. At y = 60 the keys are
    // right and B: 60 % 12 is 0, and 60 lies outside the jump window of 18 to 49.
    if (y > 49 && y % 12 < 4) m |= kB;
    if (in(y % 120, 18, 49)) m |= kA;
    return m;
  }
  const uint16_t fire = t % 10 < 3 ? kB : 0;
  if (strategy == "stand_fire") return fire;
  if (strategy == "jump_fire") return fire | jump;
  if (strategy == "retreat_jump_fire") return (t < 180 ? kLeft : 0) | fire | jump;
  if (strategy == "jump_slash") return in(r, 18, 49) ? static_cast<uint16_t>(kA | (in(r, 30, 35) ? kB : 0)) : 0;
  if (strategy == "charge_jump") return r <= 71 ? static_cast<uint16_t>(kB | (in(r, 30, 65) ? kA : 0)) : 0;
  if (strategy == "saber_jump") return jump_with_r(r);
  if (strategy == "saber_charge_jump") return r <= 71 ? static_cast<uint16_t>(kR | (in(r, 30, 65) ? kA : 0)) : 0;
  // Any strategy name not matched above also ends up here: run right, firing and jumping.
  return kRight | fire | jump;
}

// Six frames pressed, six released, moving one table entry every 12 frames. Frame 40 has 40 / 6 =
// 6, which is even, and entry 40 / 12 = 3, so it presses down; frame 46 presses nothing.
uint16_t default_keys(uint64_t f) { return ((f / 6) & 1) ? 0 : kButtons[(f / 12) % 12]; }

// Holds each direction for 180 frames, a full round in 720, and taps A for the first 2 of every
// 60.
uint16_t walk_keys(uint64_t f) { return kDirs[(f / 180) % 4] | (f % 60 < 2 ? kA : 0); }

}  // namespace

// Every pattern except "walk" plays the default keys for the first 9000 frames, and an unknown
// name keeps them afterwards.
uint16_t demo_input_keys(const std::string& pattern, const std::string& strategy, uint64_t f) {
  (void)kSelect;
  uint16_t m = 0;
  if (pattern == "walk") {
    m = walk_keys(f);
  } else if (f < 9000) {
    m = default_keys(f);
  } else {
    const uint64_t u = f - 9000;
    if ((pattern == "campaign-clear" && f < 14500) || pattern == "campaign-safe") {
      m = kRight | (u % 10 < 3 ? kB : 0) | (in(u % 120, 18, 49) ? kA : 0);
    } else if (pattern == "campaign-clear") {
      m = boss_keys(strategy, f);
    } else if (pattern == "campaign-traverse") {
      const uint64_t r = u % 120;
      m = kRight | (u % 10 < 3 ? kB : 0);
      if (r <= 74) m |= kL | (in(r, 18, 49) ? kA : 0);
    } else if (pattern == "campaign-combat") {
      const uint64_t r = u % 180;
      m = kRight | (u % 12 < 3 ? kB : 0);
      if (r <= 49) m |= kL | (in(r, 30, 39) ? kA : 0);
    } else if (pattern == "campaign") {
      m = walk_keys(u);
    } else {
      m = default_keys(f);
    }
  }
  // The key register is active low over ten bits: no key gives 0x3FF, A alone gives 0x3FE.
  return static_cast<uint16_t>((m ^ 0x3FF) & 0x3FF);
}

void FramePhaseRing::arm(const std::string& csv_path) {
  records.assign(kCapacity, Record{});
  count = 0;
  // Zero marks that no frame has ended yet, so the first record reports 0 guest time instead of
  // the time since the clock's origin.
  last_end = 0;
  // Takes the counter's present value as the baseline, so compile time spent before arming is not
  // charged to the first frame.
  last_compile = overlay_game_thread_compile_ns();
  path = csv_path;
}

void FramePhaseRing::record(uint64_t frame, uint64_t guest_end, uint64_t render_end, uint64_t present_end,
                            uint64_t audio_end, uint64_t pump_end, uint64_t pacer_end, uint64_t compile_ns) {
  // Each phase is the gap between neighbouring time stamps, so they must be passed in the order of
  // the parameters. Guest time runs from the previous frame's pacer_end, and compile_ns is a
  // running total of which only the growth is stored.
  if (!armed()) return;
  Record& r = records[count % kCapacity];
  r.frame = frame;
  r.guest_us = last_end != 0 ? us_between(last_end, guest_end) : 0;
  r.render_us = us_between(guest_end, render_end);
  r.present_us = us_between(render_end, present_end);
  r.audio_us = us_between(present_end, audio_end);
  r.pump_us = us_between(audio_end, pump_end);
  r.pacer_us = us_between(pump_end, pacer_end);
  r.compile_us = compile_ns > last_compile ? static_cast<uint32_t>((compile_ns - last_compile) / 1000) : 0;
  last_end = pacer_end;
  last_compile = compile_ns;
  ++count;
}

bool FramePhaseRing::dump(uint64_t* written) const {
  if (!armed() || count == 0) return false;
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return false;
  std::fputs(kCsvHeader, f);
  // Written oldest first. Once the ring has wrapped, count - n is the oldest surviving record:
  // three records past capacity, output starts at index 3.
  const uint64_t n = std::min<uint64_t>(count, kCapacity);
  for (uint64_t i = 0; i < n; ++i) {
    const Record& r = records[(count - n + i) % kCapacity];
    std::fprintf(f, "%llu,%u,%u,%u,%u,%u,%u,%u\n", static_cast<unsigned long long>(r.frame), r.guest_us, r.render_us,
                 r.present_us, r.audio_us, r.pump_us, r.pacer_us, r.compile_us);
  }
  std::fclose(f);
  if (written) *written = n;
  return true;
}

namespace {

// guest_slice without its closing settle: the devices may still owe the few
// cycles a charge ran past the last event.
void run_slice(GameSession& s, gba::GbaBus& bus, gba::GbaPpu& ppu) {
  s.slice_cycles = 0;
  overlay_drain_ready();
  if (bus.io.halted != 0) {
    ++s.halted_slices;
    // A halted CPU has no code to dispatch, so time is advanced in one go, by a budget of one
    // frame. Only this branch adds to slice_cycles here.
    const uint32_t ran = idle_run_halted(bus, ppu, kFrameCycles);
    s.halted_cycles += ran;
    s.slice_cycles += ran;
  } else if (g_force_interp) {
    runtime_force_interp_step();
  } else {
    const uint32_t pc = g_cpu.R[15];
    const int thumb = (g_cpu.cpsr & CPSR_T_BIT) ? 1 : 0;
    // The hook may send a single address to the interpreter. It gets the address with bit 0
    // cleared and the instruction set as a separate flag.
    if (g_runtime_force_interp_hook && g_runtime_force_interp_hook(pc & ~1u, thumb))
      runtime_force_interp_step();
    else
      runtime_dispatch(pc);
  }
  ++s.steps;
  s.last_slice_frame = ppu.frame;
}

}  // namespace

// For callers that inspect the machine after every slice; the windowless loop uses run_slice and
// settles less often.
void guest_slice(GameSession& s, gba::GbaBus& bus, gba::GbaPpu& ppu) {
  run_slice(s, bus, ppu);
  runtime_settle_devices();
}

void run_windowless_loop(FrameLoopEnv& env) {
  GameSession& s = *env.session;
  gba::GbaBus& bus = *env.bus;
  gba::GbaPpu& ppu = *env.ppu;
  const Args& args = *env.args;
  // Must come before the loop: the limit is otherwise tested only after a slice has run, and the
  // skip allowance slice_limit - slices - 1 would wrap.
  if (env.has_slice_limit && env.slice_limit == 0) return;
  uint64_t slices = 0;
  uint64_t last_flush_frame = ppu.frame;
  // No frame has this number, so demo keys and tracing already act after the first slice, whereas
  // the widescreen hook waits for a frame change.
  uint64_t last_demo_frame = UINT64_MAX;
  uint64_t last_trace_frame = UINT64_MAX;
  uint64_t last_ws_frame = ppu.frame;
  uint64_t settled_frame = ppu.frame;
  // The runtime ends the run at the same limits when the guest does not
  // give the loop its turn (an interrupt handler that never returns).
  const uint64_t end_frame = args.frames >= 0 ? s.start_frame + static_cast<uint64_t>(args.frames) : UINT64_MAX;
  clear_run_end();
  while (!s.quit_requested) {
    // Turns an idle branch to itself skips count as turns of this loop, up
    // to the turn before the slice limit.
    idle_allow_turn_skips(env.has_slice_limit ? env.slice_limit - slices - 1 : UINT64_MAX);
    set_run_end(end_frame, env.has_slice_limit && slices + 1 >= env.slice_limit);
    run_slice(s, bus, ppu);
    // Leaves before the skipped turns are collected, so those of a faulting slice are not added to
    // the counts.
    if (guest_faulted()) break;  // a dead end of the guest ends the run
    const uint64_t skipped = idle_take_skipped_turns();
    s.steps += skipped;
    // The allowance leaves room for this turn itself. With a limit of 10 and 3 slices done, at
    // most 6 turns are skipped, giving 9, and the increment below reaches exactly 10, so the
    // equality test cannot be jumped over.
    slices += skipped;
    const uint64_t f = ppu.frame;
    // The devices take what the slice left owing before anything here looks
    // at the machine: on a new picture frame, while replaying and before a
    // save flush. Between two slices that only check the frame number, the
    // next slice's guest code sees the same either way (every I/O access and
    // every event steps the devices first).
    if (f != settled_frame || s.replay_active) {
      runtime_settle_devices();
      settled_frame = f;
    }
    // Replay takes precedence over demo input, and its hook runs after every slice, not once per
    // frame.
    if (s.replay_active) {
      if (env.apply_replay) env.apply_replay();
    } else if (env.demo_input && f != last_demo_frame) {
      last_demo_frame = f;
      bus.io.set_keyinput(demo_input_keys(env.demo_pattern, env.boss_strategy, f));
    }
    if (env.trace_memory && f != last_trace_frame) {
      last_trace_frame = f;
      env.trace_memory();
    }
    if (env.widescreen && f != last_ws_frame) {
      last_ws_frame = f;
      env.widescreen();
    }
    // last_flush_frame moves only when a flush falls due, so after 60 quiet frames the first dirty
    // save is flushed at once, while steady writing is limited to one flush per 60 frames.
    if (f - last_flush_frame >= 60 && env.save_dirty && env.save_dirty()) {
      runtime_settle_devices();
      if (env.flush_save) env.flush_save();
      last_flush_frame = f;
    }
    // The test follows the slice, so a frame count of 0 still runs one slice.
    if (args.frames >= 0 && f - s.start_frame >= static_cast<uint64_t>(args.frames)) break;
    ++slices;
    if (env.has_slice_limit && slices == env.slice_limit) break;
  }
  clear_run_end();
  // The loop can end with device cycles still owed; this brings the machine up to date for whoever
  // reads it next.
  runtime_settle_devices();
  // Withdraws the allowance, so that no turns are skipped on behalf of a loop that has ended.
  idle_allow_turn_skips(0);
}

}  // namespace gbakiln
