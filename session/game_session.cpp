/*
 * Carries one emulated game session from argument hand-over to exit code. Session::run sets the
 * machine up, then takes one of three paths (TCP debugging, window or windowless), and a path that
 * ran ends in shut_down, which flushes the battery save, writes the requested reports and stops
 * the overlay loader before the runtime. Both frame-loop paths call prepare_run_aids before they
 * record the starting frame, because it may load a state or resume a suspended one. The loops
 * reach back into the session through callbacks that capture it, so the Session must outlive them.
 * Small guard types pair process-wide set-up with its undoing.
 */
#include "session/game_session.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "base/switches.h"
#include "gba/bus.h"
#include "gba/machine.h"
#include "gba/ppu.h"
#include "platform/file_read.h"
#include "platform/null_device.h"
#include "runtime/guest_fault.h"
#include "runtime/runtime_arm.h"
#include "runtime/widescreen_probe.h"
#include "runtime/widescreen_sidecar.h"
#include "runtime/selfheal.h"
#include "session/frame_dump.h"
#include "session/frame_loop.h"
#include "session/session.h"
#include "session/session_diagnostics.h"
#include "session/tcp_mode.h"

namespace sw = gbakiln::switches;

namespace fs = std::filesystem;

namespace gbakiln {

// Clears events first, then appends as it reads, so after a failure the vector still holds the
// events accepted before the bad line. Equal frame numbers are allowed and a later one wins on
// replay; a trace with just comments and blank lines succeeds with no events.
bool parse_key_trace(std::istream& in, std::vector<ReplayEvent>& events, std::string* bad_line) {
  events.clear();
  std::string line;
  while (std::getline(in, line)) {
    // getline leaves the carriage return of a CRLF file in place; without this the tail character
    // below would match it and each event line would be refused.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    unsigned long long frame = 0;
    unsigned int keys = 0;
    char tail = 0;
    // The trailing %c detects leftovers: "12,0x3FF" converts two fields and gives frame 12 with
    // keys 1023, while "12,0x3FFz" converts three and is refused. Trailing blanks count as
    // leftovers too.
    const int n = std::sscanf(line.c_str(), "%llu,0x%x%c", &frame, &keys, &tail);
    // The limit of 1024 keeps the value within the ten key bits, so 0x3FF passes and 0x400 does
    // not. The first-character test is needed because sscanf itself would skip leading blanks and
    // accept a sign, turning "-1" into a huge frame number.
    const bool ok =
        n == 2 && keys < 1024 && (events.empty() || frame >= events.back().frame) && line[0] >= '0' && line[0] <= '9';
    if (!ok) {
      if (bad_line) *bad_line = line;
      return false;
    }
    events.push_back(ReplayEvent{frame, static_cast<uint16_t>(keys)});
  }
  return true;
}

// Keeps ASCII letters and digits by explicit ranges, independent of the locale, because the result
// becomes part of file names: "A-B1" gives "AB1", so a path separator in the code cannot reach the
// name.
std::string exit_dump_id(const std::string& game_code) {
  std::string id;
  for (char c : game_code)
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) id += c;
  return id.empty() ? "unknown" : id;
}

// Progress text for stdout, silenced by args.quiet. Errors in this code go straight to stderr
// instead, so they still show in a quiet run.
void status(const Args& args, const char* fmt, ...) {
  if (args.quiet) return;
  va_list ap;
  va_start(ap, fmt);
  std::vprintf(fmt, ap);
  va_end(ap);
}

namespace {

size_t count_nonzero(const uint8_t* p, size_t n) {
  return static_cast<size_t>(std::count_if(p, p + n, [](uint8_t b) { return b != 0; }));
}

// Closes the stream before testing it, so an error while flushing the last buffered bytes counts
// as a failure. A failed open also ends up false, since the stream stays in its failed state
// through the write.
bool write_raw(const std::string& path, const uint8_t* p, size_t n) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(p), static_cast<std::streamsize>(n));
  out.close();
  return static_cast<bool>(out);
}

// Fills out with the view at three bytes per pixel, so a 240 by 160 view takes 115200 bytes. The
// latched picture is preferred as it is a finished frame; otherwise one is rendered from the
// present video memory and registers, with offset 0 being the display control register.
void take_picture(gba::GbaBus& bus, gba::GbaPpu& ppu, std::vector<uint8_t>& out) {
  const size_t bytes = static_cast<size_t>(ppu.view_width()) * ppu.view_height() * 3;
  out.assign(bytes, 0);
  if (ppu.latched && ppu.latched_framebuffer) {
    std::memcpy(out.data(), ppu.latched_framebuffer.get(), bytes);
  } else {
    ppu.render(out.data(), bus.io.read16(0), bus.io.regs, bus.vram, bus.oam, bus.palette);
  }
}

}  // namespace

// Both hooks are process-wide pointers, so they are reset here to keep a later run in the same
// process from calling into this session's hooks.
ClearDispatchHooks::~ClearDispatchHooks() {
  g_runtime_ram_dispatch_hook = nullptr;
  g_runtime_force_interp_hook = nullptr;
}

// Clears the global pointer only if this object published one, so an unused guard does not wipe a
// machine that someone else made active.
ActiveMachine::~ActiveMachine() {
  if (!published_) return;
  set_active_machine(nullptr);
}

void ActiveMachine::publish(gba::Machine* machine) {
  set_active_machine(machine);
  published_ = true;
}

void RuntimeGuard::start(gba::GbaBus* bus) {
  runtime_init(bus);
  started_ = true;
}

// Can be called repeatedly: shut_down stops the runtime explicitly, and a later stop finds
// started_ false and does nothing. The flag drops before the shutdown call, so a nested stop
// returns as well.
void RuntimeGuard::stop() {
  if (!started_) return;
  started_ = false;
  runtime_shutdown();
}

void OverlayLoaderGuard::start(const std::string& cache_base, const std::string& rom_sha1, const gba::GbaBios* bios) {
  overlay_loader_init(cache_base, rom_sha1, bios);
  started_ = true;
}

// Same one-shot rule as RuntimeGuard::stop. shut_down calls this before stopping the runtime, and
// that order must be kept.
void OverlayLoaderGuard::stop() {
  if (!started_) return;
  started_ = false;
  overlay_loader_shutdown();
}

MemoryTrace::~MemoryTrace() {
  if (file) std::fclose(file);
}

// Keeps a region whole when any part of it overlaps the inclusive range lo..hi; run filters single
// addresses later. The end is computed in 64 bits so that a region reaching the top of the 32-bit
// address space does not wrap to zero. The live pointer is borrowed and must stay valid as long as
// run is called.
void MemoryTrace::add(uint32_t base, const uint8_t* live, uint64_t size) {
  if (hi >= base && static_cast<uint64_t>(lo) < static_cast<uint64_t>(base) + size)
    regions.push_back(Region{base, live, size, std::vector<uint8_t>(size, 0)});
}

// Compares each live byte with its shadow copy and logs the differences, so it sees the net change
// between two passes: a byte that changes and changes back in between leaves no line. The cost
// grows with the full region sizes, not with lo..hi.
void MemoryTrace::run() {
  if (!file) return;
  for (Region& r : regions) {
    for (uint64_t i = 0; i < r.size; ++i) {
      const uint8_t now = r.live[i];
      if (now == r.shadow[i]) continue;
      const uint64_t addr = r.base + i;
      // Until armed is set, differences only go into the shadow. The shadows start as zeros, so
      // without this the first pass would report every nonzero byte in range as a change.
      if (armed && addr >= lo && addr <= hi)
        std::fprintf(file, "%s%llu,\"adr\":\"0x%08x\",\"old\":\"0x%02x\",\"val\":\"0x%02x\"}\n", kMemoryTraceLineStart,
                     static_cast<unsigned long long>(pass), static_cast<unsigned>(addr), r.shadow[i], now);
      // Updated for addresses outside lo..hi too, otherwise they would differ again on each later
      // pass.
      r.shadow[i] = now;
    }
  }
  // The first pass is counted although it logs nothing, so the numbers in the file follow the
  // calls of run. The flush afterwards gets the finished pass out of the buffer before the guest
  // continues.
  armed = true;
  ++pass;
  std::fflush(file);
}

Session::Session(int argc, char** argv, const RunOptions& options) : argc_(argc), argv_(argv), options_(options) {}

Session::~Session() = default;

int Session::run() {
  // A run starts from the runtime state of a fresh process, also when an
  // earlier run in this process left some behind.
  runtime_reset_process_state();
  // set_up returning false is not always an error: when netplay_result_ holds a value, that
  // becomes the exit code, and 1 is used otherwise.
  if (!set_up()) return netplay_result_.value_or(1);

  // The headless debugging mode, in place of the window and the frame loop.
  // A start state given with it is loaded first: the boot left the intro
  // alone for it.
  if (args_.tcp_port >= 1) {
    if (!load_start_state()) return 1;
    const bool served = run_tcp();
    return shut_down(served && !guest_faulted(), Ending::kTcp);
  }

  if (const auto path = sw::value(sw::GBAKILN_FRAME_PHASE); path && !path->empty()) phase_.arm(*path);
  // A loop that could not start returns 1 without going through shut_down, so the final frame,
  // summary and exit dumps belong to loops that actually ran.
  if (!(args_.window ? run_windowed() : run_windowless())) return 1;
  // A dead end of the guest was reported where it happened; the run failed.
  return shut_down(!guest_faulted(), Ending::kFrameLoop);
}

// Hands the debugging mode its callbacks and returns its verdict. The lambdas capture this, which
// holds because run_tcp_mode is called while the session is alive. The memory trace is connected
// only when its file is open.
bool Session::run_tcp() {
  TcpModeEnv tcp;
  tcp.snap = snap_;
  tcp.options = &options_;
  tcp.port = args_.tcp_port;
  if (trace_.file) tcp.trace_memory = [this] { trace_.run(); };
  tcp.save_dirty = [this] { return bus_->save.dirty; };
  tcp.flush_save = [this] { return flush_battery_save(); };
  tcp.protected_paths = {args_.rom_path, args_.bios_path, args_.save_path};
  state_.start_frame = ppu_->frame;
  state_.last_frame_handled = ppu_->frame;
  return run_tcp_mode(tcp);
}

// Creates and opens the window first, then prepares the run aids, then fills in the part of the
// environment that depends on them. The window must exist before prepare_run_aids, and each
// failure after creation has to release windowed_ before returning.
bool Session::run_windowed() {
  std::string module_error;
  const GkWindowModule* module = window_module(&module_error);
  if (!module) {
    std::fprintf(stderr, "%s--window requested but %s\n", kPrefix, module_error.c_str());
    return false;
  }
  gba::GbaBus& bus = *bus_;
  gba::GbaPpu& ppu = *ppu_;
  WindowedEnv env;
  env.session = &state_;
  env.bus = &bus;
  env.ppu = &ppu;
  env.args = &args_;
  env.options = &options_;
  env.snap = snap_;
  env.program = program_;
  env.phase = &phase_;
  env.present_in_place = present_in_place();
  // Infinity is greater than zero, so the finite test is needed as well; NaN, infinity, zero and
  // negative values all become 1.0.
  env.gyro_multiplier =
      std::isfinite(options_.gyro_multiplier) && options_.gyro_multiplier > 0.0f ? options_.gyro_multiplier : 1.0f;
  env.protected_paths = {args_.rom_path, args_.bios_path, args_.save_path};
  env.save_dirty = [&bus] { return bus.save.dirty; };
  env.flush_save = [this] { return flush_battery_save(); };
  windowed_ = std::unique_ptr<WindowedRun, WindowedRunEnd>(module->windowed_create(&env), WindowedRunEnd{module});
  if (!module->windowed_open(windowed_.get())) {
    windowed_.reset();
    return false;
  }
  // The touch side holds a bare pointer to the window run, so it is set back to null on the
  // failure path before windowed_ is reset, and again after the normal close.
  attach_touch_window(windowed_.get());
  if (!prepare_run_aids()) {
    attach_touch_window(nullptr);
    windowed_.reset();
    return false;
  }
  // These fields are known only after prepare_run_aids, so they are written into the module's own
  // environment and not into the local env used for creation. The record file stays owned by the
  // session; the assist script is moved out of it.
  WindowedEnv& w = *module->windowed_env(windowed_.get());
  w.has_slice_limit = loop_.has_slice_limit;
  w.slice_limit = loop_.slice_limit;
  w.record_file = record_file_.get();
  w.script = std::move(assist_script_);
  if (state_.replay_active) w.apply_replay = [this] { apply_replay(); };
  if (trace_.file) w.trace_memory = [this] { trace_.run(); };
  if (ws_sidecar_enabled()) w.widescreen = [this] { widescreen_frame(); };

  // A resumed picture is presented first.
  state_.start_frame = ppu.frame;
  // Resuming at frame 500 stores 499, so frame 500 still counts as unhandled; a fresh start stores
  // 500 and waits for the next one.
  state_.last_frame_handled = resumed_ ? ppu.frame - 1 : ppu.frame;
  if (sidecar_fills_margins()) ws_sidecar_active_fill();
  module->windowed_run(windowed_.get());
  end_frame_loop();
  // Asked before the close, while the run can still answer. shut_down uses the result to decide
  // whether the suspend marker survives.
  terminate_suspended_ = module->windowed_suspend_written_on_terminate(windowed_.get());
  module->windowed_close(windowed_.get());
  attach_touch_window(nullptr);
  return true;
}

bool Session::run_windowless() {
  if (!prepare_run_aids()) return false;
  gba::GbaBus& bus = *bus_;
  gba::GbaPpu& ppu = *ppu_;

  loop_.session = &state_;
  loop_.bus = &bus;
  loop_.ppu = &ppu;
  loop_.args = &args_;
  if (const auto demo = sw::value(sw::GBAKILN_DEMO_INPUT)) {
    loop_.demo_input = true;
    loop_.demo_pattern = *demo;
    if (const auto boss = sw::value(sw::GBAKILN_BOSS_STRATEGY)) loop_.boss_strategy = *boss;
  }
  // Installed without checking for a replay, unlike the windowed path; with no events loaded
  // apply_replay returns at once.
  loop_.apply_replay = [this] { apply_replay(); };
  if (trace_.file) loop_.trace_memory = [this] { trace_.run(); };
  if (ws_sidecar_enabled()) loop_.widescreen = [this] { widescreen_frame(); };
  loop_.save_dirty = [&bus] { return bus.save.dirty; };
  loop_.flush_save = [this] { return flush_battery_save(); };

  // Read after prepare_run_aids, so the frame limit counts from wherever a loaded or resumed state
  // left the picture counter.
  state_.start_frame = ppu.frame;
  state_.last_frame_handled = ppu.frame;
  // Needs a known frame limit and no scripted or replayed keys, since those must be applied
  // between frames and the guest here runs on without returning until the last one.
  if (args_.frames >= 0 && !loop_.demo_input && !state_.replay_active && present_in_place()) {
    std::fprintf(stderr,
                 "%sheadless present-in-place ON (unwind at final frame only; GBAKILN_PRESENT_IN_PLACE=0 to "
                 "disable)\n",
                 kPrefix);
    const uint64_t start = state_.start_frame;
    const uint64_t frames = static_cast<uint64_t>(args_.frames);
    gba::GbaPpu* p = &ppu;
    // True once the limit is reached: with start 100 and 5 frames, at frame 105. The captures are
    // copies, but the PPU is held by pointer, so end_frame_loop clears the hook while the machine
    // still exists.
    frame_present_hook_.install([p, start, frames] { return p->frame - start >= frames; });
  }
  // Applied once up front so that the first slice already runs with the recorded keys, as the loop
  // calls it only after a slice.
  if (state_.replay_active) apply_replay();
  if (sidecar_fills_margins()) ws_sidecar_active_fill();

  run_windowless_loop(loop_);
  end_frame_loop();
  return true;
}

// Checks the traces and scripts first and touches the machine last, so a bad trace stops the run
// before a start state is loaded. Returns false after printing the reason.
bool Session::prepare_run_aids() {
  // Key-input trace.
  state_.record_active = sw::is_on(sw::GBAKILN_INPUT_RECORD);
  state_.replay_active = sw::is_on(sw::GBAKILN_INPUT_REPLAY);
  if (state_.record_active && state_.replay_active) {
    std::fprintf(stderr, "%sGBAKILN_INPUT_RECORD and GBAKILN_INPUT_REPLAY are mutually exclusive\n", kPrefix);
    return false;
  }
  if (state_.record_active) {
    const std::string path = *sw::value(sw::GBAKILN_INPUT_RECORD);
    record_file_.reset(std::fopen(path.c_str(), "w"));
    if (!record_file_) {
      std::fprintf(stderr, "%scould not create input trace %s\n", kPrefix, path.c_str());
      return false;
    }
    // The header is flushed at once, so the file is recognisable even if the process ends before
    // any key is recorded.
    std::fputs(kKeyTraceHeader, record_file_.get());
    std::fflush(record_file_.get());
    status(args_, "input_record=ENABLED path=\"%s\"\n", path.c_str());
  }
  if (state_.replay_active) {
    const std::string path = *sw::value(sw::GBAKILN_INPUT_REPLAY);
    std::string text;
    platform::ReadError why;
    if (!platform::read_regular_file(path, platform::kMaxRecordFileBytes, text, &why)) {
      std::fprintf(stderr, "%scould not open input trace %s\n", kPrefix, why.message.c_str());
      return false;
    }
    std::istringstream in(text);
    std::string bad;
    if (!parse_key_trace(in, replay_events_, &bad)) {
      std::fprintf(stderr, "%sinvalid input trace line: %s\n", kPrefix, bad.c_str());
      return false;
    }
    // A file with nothing but comments parses without error, so it has to be refused separately.
    if (replay_events_.empty()) {
      std::fprintf(stderr, "%sinput trace has no events: %s\n", kPrefix, path.c_str());
      return false;
    }
    status(args_, "input_replay=ENABLED path=\"%s\" events=%zu\n", path.c_str(), replay_events_.size());
  } else {
    status(args_, "input_replay=DISABLED\n");
  }

  // The assist script acts through the host service, which needs a window.
  if (const auto& script = sw::value(sw::GBAKILN_ASSIST_SCRIPT); script && !script->empty()) {
    if (args_.window) {
      std::string bad;
      if (!parse_assist_script(*script, assist_script_, &bad)) {
        std::fprintf(stderr, "%sinvalid Assist script event: %s\n", kPrefix, bad.c_str());
        return false;
      }
      status(args_, "assist_script=ENABLED events=%zu\n", assist_script_.size());
    } else {
      std::fprintf(stderr, "%sGBAKILN_ASSIST_SCRIPT ignored: the assist script needs the game window\n", kPrefix);
    }
  }

  // A negative step count is clamped to 0 before the unsigned cast; -1 would otherwise become an
  // enormous limit. With has_steps false the 0 is just a filler.
  loop_.has_slice_limit = args_.has_steps;
  loop_.slice_limit = args_.has_steps ? static_cast<uint64_t>(std::max<int32_t>(args_.steps, 0)) : 0;
  if (!load_start_state()) return false;
  resume_from_suspend();
  return true;
}

// The keys of the newest replay event at or before the current frame.
void Session::apply_replay() {
  if (replay_events_.empty()) return;
  const uint64_t f = ppu_->frame;
  // The search resumes at the last index and moves only forward, so the whole run walks the list
  // once. With events at frames 0, 10, 10 and 20 and the picture at 12, it stops on the second
  // event of frame 10.
  uint64_t k = replay_index_;
  while (k + 1 < replay_events_.size() && replay_events_[k + 1].frame <= f) ++k;
  replay_index_ = k;
  // This check matters before the first event is due: the index is then 0 although its frame lies
  // ahead, and the key register is left alone.
  if (replay_events_[k].frame <= f) bus_->io.set_keyinput(replay_events_[k].keys);
}

// Clears the hooks before anything else so that later work in the shutdown cannot trigger them,
// then writes the phase timings and the I/O capture if they were asked for.
void Session::end_frame_loop() {
  frame_present_hook_.clear();
  host_service_hook_.clear();
  uint64_t phase_written = 0;
  if (phase_.dump(&phase_written)) {
    std::fprintf(stderr, "[frame-phase] dumped %llu frames -> %s\n", static_cast<unsigned long long>(phase_written),
                 phase_.path.c_str());
    std::fflush(stderr);
  }
  if (const auto path = sw::value(sw::GBAKILN_MMIO_DUMP); path && !path->empty()) {
    if (FILE* f = std::fopen(path->c_str(), "w")) {
      std::fputs(kMmioCsvHeader, f);
      const uint64_t oldest = gba::gba_mmio_cap_oldest();
      const uint64_t total = gba::gba_mmio_cap_total();
      std::vector<gba::MmioCapEntry> batch(1024);
      // Reads the capture in batches of up to 1024: entries 5000 to 7000 take one batch of 1024
      // and one of 976. Continuing from first + n follows the position the query reports, and an
      // empty batch ends the loop instead of repeating forever.
      for (uint64_t start = oldest; start < total;) {
        uint64_t first = 0;
        const uint64_t n = gba::gba_mmio_cap_query(start, batch.size(), batch.data(), first);
        if (n == 0) break;
        for (uint64_t i = 0; i < n; ++i) {
          const gba::MmioCapEntry& e = batch[i];
          std::fprintf(f, "%llu,%llu,0x%08x,0x%08x,0x%x,%u\n", static_cast<unsigned long long>(first + i),
                       static_cast<unsigned long long>(e.cycle), e.pc, e.addr, e.value, static_cast<unsigned>(e.size));
        }
        start = first + n;
      }
      std::fclose(f);
      std::fprintf(stderr, "[mmio-dump] wrote %llu..%llu -> %s\n", static_cast<unsigned long long>(oldest),
                   static_cast<unsigned long long>(total), path->c_str());
    }
  }
}

// The battery save is flushed first, ahead of the optional output, and a failed flush lowers the
// exit code without skipping the remaining steps. The exit dumps read runtime logs, so they come
// before the runtime stops.
int Session::shut_down(bool ran_ok, Ending ending) {
  const bool flushed = flush_battery_save();
  // The suspend marker stays only for a start after a terminate report.
  if (ending == Ending::kFrameLoop && !terminate_suspended_) {
    std::error_code ec;
    fs::remove(suspend_pending_path(args_.rom_path), ec);
  }
  write_session_diagnostics(options_, "exit", ppu_->frame);
  // A dump that was asked for and not written fails the run; the rest of
  // the shutdown goes on all the same.
  bool dumped = true;
  if (ending == Ending::kFrameLoop) {
    dumped = write_final_frame();
    print_summary();
  }
  std::fflush(stdout);
  write_widescreen_reports();
  overlays_.stop();
  write_exit_dumps();
  runtime_.stop();
  return ran_ok && flushed && dumped ? 0 : 1;
}

// Both dumps take a single margin width, the larger side: margins of 24 and 40 pass 40. Each needs
// its feature active and a non-empty path.
void Session::write_widescreen_reports() {
  const int extra = static_cast<int>(std::max(ppu_->margin_left, ppu_->margin_right));
  const auto probe = sw::value(sw::GBAKILN_WS_PROBE_DUMP);
  if (ws_provenance_armed() && probe && !probe->empty()) ws_provenance_dump(probe->c_str(), extra);
  const auto sidecar = sw::value(sw::GBAKILN_WS_SC_DUMP);
  if (ws_sidecar_enabled() && sidecar && !sidecar->empty()) ws_sidecar_dump(sidecar->c_str(), extra);
}

bool Session::present_in_place() const {
  // On unless set to a value starting with '0'; never while the sidecar
  // calls the guest between frames.
  return !(sw::value(sw::GBAKILN_PRESENT_IN_PLACE) && !sw::is_on(sw::GBAKILN_PRESENT_IN_PLACE)) &&
         !ws_sidecar_enabled();
}

// 240 is the native screen width, so a view no wider than that has no margins to fill.
bool Session::sidecar_fills_margins() const {
  return ws_sidecar_enabled() && ws_sidecar_active_mode() && ppu_->view_width() > 240;
}

// Passive mode synchronises once per frame and active mode fills the margins; active mode at
// native width does neither.
void Session::widescreen_frame() {
  if (!ws_sidecar_enabled()) return;
  if (!ws_sidecar_active_mode())
    ws_sidecar_sync_frame();
  else if (sidecar_fills_margins())
    ws_sidecar_active_fill();
}

// Returns true when no picture was asked for, so it cannot fail the run then. Both formats are
// tried even if the first fails, and either failure gives false.
bool Session::write_final_frame() {
  if (args_.dump_bmp_path.empty() && args_.dump_png_path.empty()) return true;
  std::vector<uint8_t> picture;
  if (sidecar_fills_margins()) {
    // The margins the sidecar supplies come with a fresh fill and render.
    ws_sidecar_active_fill();
    picture.assign(ppu_->view_bytes(), 0);
    ppu_->render(picture.data(), bus_->io.read16(0), bus_->io.regs, bus_->vram, bus_->oam, bus_->palette);
  } else {
    take_picture(*bus_, *ppu_, picture);
  }
  const uint32_t w = ppu_->view_width(), h = ppu_->view_height();
  bool ok = true;
  if (!args_.dump_bmp_path.empty() && !write_bmp(args_.dump_bmp_path, picture.data(), w, h)) {
    std::fprintf(stderr, "%sfailed to write %s\n", kPrefix, args_.dump_bmp_path.c_str());
    ok = false;
  }
  if (!args_.dump_png_path.empty() && !write_png(args_.dump_png_path, picture.data(), w, h)) {
    std::fprintf(stderr, "%sfailed to write %s\n", kPrefix, args_.dump_png_path.c_str());
    ok = false;
  }
  return ok;
}

// R[15] is the ARM program counter. The nonzero counts are a quick sign of whether the guest has
// drawn: palette and OAM hold 1024 bytes each and VRAM 98304, which is 96 KiB.
void Session::print_summary() {
  const gba::GbaBus& bus = *bus_;
  std::printf(
      "\nfinal_pc=0x%08x unmapped=%zu io_unhandled=%zu steps=%llu cycles=%llu ppu_vcount=%u ppu_frames=%llu "
      "frames_presented=%d\n",
      g_cpu.R[15], static_cast<size_t>(bus.unmapped_count), static_cast<size_t>(bus.io.io_unhandled),
      static_cast<unsigned long long>(state_.steps), static_cast<unsigned long long>(state_.halted_cycles),
      static_cast<unsigned>(ppu_->vcount), static_cast<unsigned long long>(ppu_->frame), state_.frames_presented);
  std::printf("pal_nonzero=%zu/1024 vram_nonzero=%zu/98304 oam_nonzero=%zu/1024\n",
              count_nonzero(bus.palette, sizeof bus.palette), count_nonzero(bus.vram, sizeof bus.vram),
              count_nonzero(bus.oam, sizeof bus.oam));
  if (bus.matrix.enabled)
    std::printf("matrix_maps=%u matrix_highest_physical_end=0x%08x\n", bus.matrix.remap_count, bus.matrix.mapped_end);
}

// The miss report, coverage, logs and memory images asked for.
void Session::write_exit_dumps() {
  const gba::GbaBus& bus = *bus_;
  const std::string id = exit_dump_id(header_.game_code);
  // A set switch gives the path; otherwise the name is built from the game code, as in
  // kiln_master_misses_AB1.toml.frag. The temporary string lives until the call returns, so
  // passing its c_str is valid, but the pointer must not be kept.
  const auto frag = sw::value(sw::GBAKILN_MISS_FRAG);
  self_heal_write_report(frag ? frag->c_str() : ("kiln_master_misses_" + id + ".toml.frag").c_str());
  const auto cov = sw::value(sw::GBAKILN_COVERAGE_JSON);
  self_heal_write_coverage_json(cov ? cov->c_str() : ("kiln_coverage_" + id + ".json").c_str());
  // A report switched off with the disabled-path value writes nothing.
  const auto asked = [](sw::Id var) {
    auto v = sw::value(var);
    if (v && platform::is_disabled_path(*v)) v.reset();
    return v;
  };
  if (const auto p = asked(sw::GBAKILN_FP_SAVE))
    std::printf("fp_ring_saved path=\"%s\" records=%u\n", p->c_str(), runtime_fp_save_file(p->c_str()));
  if (const auto p = asked(sw::GBAKILN_IRQ_LOG))
    std::printf("irq_log_saved path=\"%s\" records=%u\n", p->c_str(), runtime_irq_log_save_file(p->c_str()));
  if (const auto p = asked(sw::GBAKILN_SWI_LOG))
    std::printf("swi_log_saved path=\"%s\" records=%u\n", p->c_str(), runtime_swi_log_save_file(p->c_str()));
  if (const auto p = asked(sw::GBAKILN_IWRAM_DUMP)) {
    if (write_raw(*p, bus.iwram, sizeof bus.iwram))
      std::printf("iwram_dump_saved path=\"%s\" bytes=32768\n", p->c_str());
    else
      std::fprintf(stderr, "%scould not write IWRAM dump \"%s\"\n", kPrefix, p->c_str());
  }
  // line is used as a printf format with the path as its sole argument, so it must contain exactly
  // one %s. Its byte count is literal text and has to match size.
  struct Dump {
    sw::Id var;
    const uint8_t* data;
    size_t size;
    const char* line;
  };
  const Dump dumps[] = {
      {sw::GBAKILN_VRAM_DUMP, bus.vram, sizeof bus.vram, "vram_dump_saved path=\"%s\" bytes=98304\n"},
      {sw::GBAKILN_PAL_DUMP, bus.palette, sizeof bus.palette, "pal_dump_saved path=\"%s\" bytes=1024\n"},
      {sw::GBAKILN_EWRAM_DUMP, bus.ewram, sizeof bus.ewram, "ewram_dump_saved path=\"%s\" bytes=262144\n"},
  };
  for (const Dump& d : dumps)
    if (const auto p = asked(d.var))
      if (write_raw(*p, d.data, d.size)) std::printf(d.line, p->c_str());
  std::fflush(stdout);
}

// The session lives on the stack for this one call, so its members are destroyed after the exit
// code is settled, also when run returns early.
int run_game(int argc, char** argv, const RunOptions& options) {
  Session session(argc, argv, options);
  return session.run();
}

}  // namespace gbakiln
