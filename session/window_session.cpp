/*
 * Drives a game in a window from opening to closing. The loop runs the guest slice by slice; a new
 * picture frame is presented unless fast-forward skips it, then its sound is taken, the host
 * served and the time paced. With the present hook installed, the runtime asks for the same work
 * from inside guest code, and the shared number of the last handled frame keeps the two routes
 * from doing a frame twice. An optional service thread reaches the machine through a gate, which
 * the game thread opens where it waits. open must succeed before run.
 */
#include "session/window_session.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "debug/tcp_debug_server.h"
#include "gba/bus.h"
#include "gba/mod_audio.h"
#include "gba/ppu.h"
#include "host/frame_pacer.h"
#include "host/host_window.h"
#include "base/switches.h"
#include "platform/platform.h"
#include "runtime/guest_fault.h"
#include "runtime/idle.h"
#include "runtime/runtime_arm.h"
#include "runtime/selfheal.h"
#include "session/frame_dump.h"
#include "session/observe_gate.h"
#include "session/run_args.h"
#include "session/run_options.h"
#include "session/session_diagnostics.h"
#include "session/view_layout.h"

namespace fs = std::filesystem;

namespace gbakiln {

namespace {

constexpr const char* kPrefix = "[gbakiln:runtime] ";
// Indexed by the override step, 0 to 8. Whoever changes the length must change the limits in
// host_service, which clamps to 8 and prints the level out of 9.
constexpr uint32_t kSolarSteps[9] = {0, 8, 16, 24, 31, 63, 95, 127, 159};
constexpr size_t kAudioBlock = 2048;

// The solar sensor's brightness: the host override step, else the game's
// provider, else dark. Process-wide because the sensor takes a plain
// function; reset by every windowed run.
int g_solar_override = -1;
uint8_t (*g_solar_provider)() = nullptr;

uint8_t solar_host_brightness() {
  if (g_solar_override >= 0) return static_cast<uint8_t>(kSolarSteps[g_solar_override] & 0xFF);
  return g_solar_provider ? g_solar_provider() : 0;
}

uint64_t steady_ns() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

}  // namespace

// env is declared first because the references after it are bound from the moved-in record. Its
// session, bus, ppu, args and options pointers must therefore be set, and what they point to must
// outlive the run.
struct WindowedRun::Impl {
  WindowedEnv env;
  GameSession& s;
  gba::GbaBus& bus;
  gba::GbaPpu& ppu;
  Args& args;
  const RunOptions& options;

  HostWindow window;
  std::optional<FramePacer> pacer;
  std::vector<uint8_t> frame;
  std::vector<int16_t> audio;

  // Host service state.
  bool script_fast = false;
  uint64_t pump_count = 0;
  size_t next_script_event = 0;
  struct RewindPoint {
    uint64_t frame = 0;
    std::vector<uint8_t> state;
  };
  std::deque<RewindPoint> rewind_history;
  uint64_t rewind_capacity = 0;
  uint64_t capture_interval = 1;
  uint64_t next_rewind_capture = 0;
  bool suspend_written_on_terminate = false;
  bool record_written = false;
  uint16_t record_last = 1023;

  // Frame loop state.
  int32_t service_countdown = 0;
  uint64_t last_flush_frame = 0;
  // No real frame has this number, so the first frame seen counts as new, even frame 0.
  uint64_t last_trace_frame = UINT64_MAX;
  uint64_t last_widescreen_frame = UINT64_MAX;
  std::string capture_path;  // GBAKILN_WINDOW_CAPTURE: PNG of the last shown window picture
  bool dump_on = false;
  std::string dump_dir;
  uint64_t dump_start = 0;
  int32_t dump_limit = 200;
  int32_t dumped = 0;
  bool last_slice = false;              // the slice under way is the slice limit's last
  uint64_t run_end_frame = UINT64_MAX;  // where the frame limit falls, as the runtime was told

  // With the observe service on, the game thread holds the machine while it
  // drives it and lets go while it waits (pacer, pause, background).
  ObserveGate gate;
  std::unique_ptr<debug::TcpDebugServer> server;
  std::thread server_thread;
  // What the status reply shows, published by the game thread after each slice.
  std::atomic<uint32_t> status_pc{0};
  std::atomic<uint64_t> status_frame{0};
  std::atomic<uint64_t> status_vblanks{0};

  // The parameter is called e so that env in the list below means the member, already filled, and
  // not the emptied argument.
  explicit Impl(WindowedEnv e)
      : env(std::move(e)),
        s(*env.session),
        bus(*env.bus),
        ppu(*env.ppu),
        args(*env.args),
        options(*env.options),
        audio(kAudioBlock) {}

  bool observing() const { return server != nullptr; }

  // Lets go of the machine for the scope, when the game thread holds it.
  using Unlocked = ObserveGate::Unlocked;

  void publish_status() {
    if (!observing()) return;
    status_pc.store(g_cpu.R[15], std::memory_order_relaxed);
    status_frame.store(ppu.frame, std::memory_order_relaxed);
    status_vblanks.store(g_runtime_vblank_starts, std::memory_order_relaxed);
  }

  void reset_pacer() {
    if (pacer) pacer->reset();
  }

  bool load_state_file(const std::string& path, std::string& error) {
    return session_load_state(env.snap, path.c_str(), error);
  }

  // The error code overload keeps a marker that is missing or cannot be removed from throwing.
  void clear_suspend_marker() const {
    std::error_code ec;
    fs::remove(suspend_pending_path(args.rom_path), ec);
  }

  bool assist_allowed() const { return !options.assist_gate || window.assist_tools_enabled(); }

  // The latched frame is copied unless the view layout just changed the
  // picture size: then it is of the old size and the picture is rendered.
  void take_picture(bool resized) {
    const size_t bytes = static_cast<size_t>(ppu.view_width()) * ppu.view_height() * 3;
    // The buffer grows but is not cut down here: a 240x160 view needs 240 * 160 * 3 = 115200
    // bytes, and a smaller view afterwards uses the front of the larger buffer.
    if (frame.size() < bytes) frame.assign(bytes, 0);
    if (!resized && ppu.latched && ppu.latched_framebuffer)
      std::memcpy(frame.data(), ppu.latched_framebuffer.get(), bytes);
    else
      ppu.render(frame.data(), bus.io.read16(0), bus.io.regs, bus.vram, bus.oam, bus.palette);
  }

  bool view_layout() { return lay_out_view(ViewLayoutEnv{&s, &window, &ppu, &bus.io, &args, &options, &frame}); }

  // The window comes first, and a failure there returns before anything else is set up. The layout
  // pass comes after the margins and full screen are set, because it goes by the window's size.
  bool open() {
    const int w = static_cast<int>(ppu.view_width()), h = static_cast<int>(ppu.view_height());
    const char* title = options.title && *options.title ? options.title : "gbakiln";
    if (!window.open(args.scale, w, h, title, args.screen.empty() ? nullptr : args.screen.c_str(), args.linear_filter,
                     args.sharp_filter, s.resize_driven, options.window_resizable))
      return false;
    fs::path dir = fs::path(env.program).parent_path();
    const std::string folder = env.program.empty() || dir.empty() ? std::string(".") : dir.string();
    window.load_input_config(folder.c_str(), options.assist_default != 0, options.ff_multiplier_default);
    window.configure_touch(options.touch_provider != nullptr, options.touch_claims, options.touch_pad_mode,
                           args.touch_emulation);
    window.set_touch_config_dir(folder.c_str());
    window.set_host_overlay(options.overlay_draw);
    window.set_view_margins(ppu.margin_left, ppu.margin_right, ppu.margin_top, ppu.margin_bottom);
    s.host_window = &window;
    if (args.tcp_observe_port >= 1) start_observe();
    if (args.fullscreen != 0) window.set_fullscreen(args.fullscreen);
    window.set_volume(args.volume);
    window.set_fps_readout(options.fps_readout);
    view_layout();
    // A fallback for when the layout pass left the buffer empty, so that a pause before the first
    // picture has a black frame to show.
    if (frame.empty()) frame.assign(static_cast<size_t>(w) * h * 3, 0);
    pacer.reset();
    pacer.emplace(FramePacer::kGbaHz);

    capture_interval = options.rewind_interval ? options.rewind_interval : 1;
    // Rounds up the points needed for the time asked for and adds one, as n gaps need n + 1
    // points. With an interval of 10 and 5 seconds this is (10 + 300 - 1) / 10 + 1 = 31 points,
    // 300 frames from first to last. Zero seconds gives capacity 0, which turns capturing off.
    rewind_capacity =
        options.rewind_seconds ? (capture_interval + options.rewind_seconds * 60ull - 1) / capture_interval + 1 : 0;
    next_rewind_capture = ppu.frame;
    s.fast_forward_multiplier = std::clamp(window.fast_forward_multiplier(), 2, 10);

    // These two are process-wide, so a step left over from an earlier run is dropped before the
    // sensor is pointed at the host.
    g_solar_override = -1;
    g_solar_provider = options.solar_provider;
    if (bus.solar.enabled) bus.solar.brightness_source = solar_host_brightness;

    namespace sw = switches;
    if (const auto& c = sw::value(sw::GBAKILN_WINDOW_CAPTURE); c && !c->empty()) {
      capture_path = *c;
      // close() writes the capture from this readback, so it has to be on before the first picture
      // is presented.
      window.set_present_readback(true);
    }
    if (const auto& d = sw::value(sw::GBAKILN_FRAMEDUMP_DIR)) {
      dump_on = true;
      dump_dir = *d;
      if (const auto v = sw::number(sw::GBAKILN_FRAMEDUMP_START)) dump_start = static_cast<uint64_t>(*v);
      if (const auto v = sw::number(sw::GBAKILN_FRAMEDUMP_COUNT)) dump_limit = static_cast<int32_t>(*v);
    }
    return true;
  }

  // The callbacks hold this object and its options by address, so stop_observe must join the
  // thread before the object goes away.
  void start_observe() {
    server = std::make_unique<debug::TcpDebugServer>();
    debug::TcpDebugServer::Context ctx;
    ctx.cpu = &g_cpu;
    ctx.bus = &bus;
    ctx.ppu = &ppu;
    ctx.savestate_save = [this](const char* path, std::string& err) { return queue_state(true, path, err); };
    ctx.savestate_load = [this](const char* path, std::string& err) { return queue_state(false, path, err); };
    ctx.trace_copy = [](RuntimeTraceEntry* out, uint32_t capacity) { return runtime_trace_copy_recent(out, capacity); };
    ctx.misses_query = [] { return self_heal_misses_json(); };
    ctx.run_status = [this] {
      char buf[192];
      std::snprintf(buf, sizeof buf,
                    "{\"ok\":true,\"run\":\"windowed\",\"parked\":false,\"pc\":\"0x%08X\",\"frame\":%llu,"
                    "\"vblank_starts\":%llu}",
                    status_pc.load(std::memory_order_relaxed),
                    static_cast<unsigned long long>(status_frame.load(std::memory_order_relaxed)),
                    static_cast<unsigned long long>(status_vblanks.load(std::memory_order_relaxed)));
      return std::string(buf);
    };
    ctx.extension = session_extension_hook(&options);
    // Every request is answered while the game thread stands still, so reads
    // of guest memory never see a half-run slice or a half-loaded state.
    ctx.hold_guest = [this](const std::function<void()>& body, std::string& err) {
      return gate.hold_for_service(body, err);
    };
    // Taken before the thread starts, so that no request can get hold of the machine ahead of the
    // game thread.
    gate.game_take();
    const int port = args.tcp_observe_port;
    // The context is copied into the thread, since the local one ends with this method; the server
    // is passed as a plain pointer and stays owned by the member until after the join.
    server_thread = std::thread([srv = server.get(), ctx, port] { srv->run(port, ctx); });
    std::fprintf(stderr,
                 "%swindowed observe TCP on 127.0.0.1:%d (reads, touch_*, game commands, queued savestates; no "
                 "step)\n",
                 kPrefix, port);
    std::fflush(stderr);
  }

  // Service thread: hands a save or load to the game thread and waits for it.
  bool queue_state(bool save, const char* path, std::string& err) {
    const std::string p = path ? path : "";
    if (save) {
      // A protected path is refused here, on the service thread, without waiting for a turn of the
      // game thread. Loads have no such check.
      const std::string refusal = state_save_refusal(p, env.protected_paths);
      if (!refusal.empty()) {
        err = refusal;
        return false;
      }
    }
    return gate.queue(save, p, err);
  }

  // Does nothing without a server, so a second close is harmless. The gate is shut down first and
  // the machine let go during the join: a service thread still waiting for either could not end,
  // and the join would hang. The game thread gives the machine up for good last.
  void stop_observe() {
    if (!server) return;
    gate.shut_down();
    {
      Unlocked free_machine(gate);
      server->stop();
      if (server_thread.joinable()) server_thread.join();
    }
    server.reset();
    gate.game_give_up();
  }

  // Runs on the game thread from host_service, between guest slices or in the present hook, where
  // a state can be taken or replaced as a whole. The result goes back through the gate to the
  // waiting queue_state.
  void serve_observe_request() {
    gate.serve([this](bool save, const std::string& path, std::string& error) {
      bool ok = false;
      if (save) {
        ok = service_save_state(env.snap, path, env.protected_paths, error);
      } else {
        ok = load_state_file(path, error);
        if (ok) {
          // One less than the loaded frame marks that frame as not yet handled: after loading
          // frame 500 this is 499, and the loop's comparison finds a new frame.
          s.last_frame_handled = ppu.frame - 1;
          reset_pacer();
        }
      }
      std::printf("observer_savestate_%s path=\"%s\" ok=%d\n", save ? "saved" : "loaded", path.c_str(), ok ? 1 : 0);
      std::fflush(stdout);
      return ok;
    });
  }

  // The save is flushed first, so that it is on disk even if the state fails. The marker is
  // written last and after a successful state save, so it is not left pointing at a state that was
  // never written. A marker that fails is reported but does not turn the state save into a
  // failure.
  void suspend(bool terminating) {
    const uint64_t f = ppu.frame;
    const bool flushed = env.flush_save ? env.flush_save() : true;
    write_session_diagnostics(options, terminating ? "terminating" : "background", f);
    std::string error;
    const std::string state = suspend_state_path(args.rom_path);
    const bool saved = session_save_state(env.snap, state.c_str(), error);
    if (saved) {
      const std::string marker = std::to_string(f) + "\n";
      std::string why;
      if (!platform::atomic_write_file(suspend_pending_path(args.rom_path), marker.data(), marker.size(), &why))
        std::fprintf(stderr, "%ssuspend marker not written: %s\n", kPrefix, why.c_str());
    }
    // Recorded for termination alone; going to the background leaves the value as it was.
    if (terminating) suspend_written_on_terminate = saved;
    std::fprintf(stderr, "%s%s: save=%s suspend_state=%s%s%s\n", kPrefix,
                 terminating ? "terminating" : "entering background", flushed ? "flushed" : "FAILED",
                 saved ? state.c_str() : "FAILED ", saved ? "" : error.c_str(), "");
    std::fflush(stderr);
  }

  // One pass of everything the host may ask for. The order matters: the rewind point is taken
  // before new input can change the machine, queued requests are served next, keys are set before
  // they are recorded, and slot saves come before slot loads, so a pass with both keeps the old
  // state first. Rewinding comes last.
  void host_service() {
    if (!args.window) return;
    uint64_t f = ppu.frame;
    // Rewind capture.
    if (rewind_capacity != 0 && assist_allowed() && f >= next_rewind_capture) {
      RewindPoint point;
      point.frame = f;
      std::string error;
      if (session_save_state_bytes(env.snap, point.state, error)) {
        rewind_history.push_back(std::move(point));
        while (rewind_history.size() > rewind_capacity) rewind_history.pop_front();
      } else {
        std::fprintf(stderr, "%srewind capture failed: %s\n", kPrefix, error.c_str());
      }
      // Moved on after a failed capture too, so a failure is tried again one interval later and
      // not on every pass.
      next_rewind_capture = f + capture_interval;
    }
    HostInput in = window.pump();
    if (observing()) serve_observe_request();

    bool rewind_wanted = in.rewind;
    ++pump_count;
    // Runs all events that are due and stops at the first later one, so the script must be sorted
    // by pump. The counter is raised beforehand, so the first pass is pump 1. Fast-forward holds
    // until its off event, while a slot or rewind lasts for this pass; of two saves due together,
    // the later slot wins.
    while (next_script_event < env.script.size() && env.script[next_script_event].pump <= pump_count) {
      const AssistScriptEvent& e = env.script[next_script_event++];
      switch (e.kind) {
        case AssistScriptEvent::fast_on: script_fast = true; break;
        case AssistScriptEvent::fast_off: script_fast = false; break;
        case AssistScriptEvent::save: in.save_slot = e.slot; break;
        case AssistScriptEvent::load: in.load_slot = e.slot; break;
        default: rewind_wanted = true; break;
      }
      std::printf("assist_script_event pump=%llu action=%s\n", static_cast<unsigned long long>(e.pump),
                  e.action.c_str());
      std::fflush(stdout);
    }
    bool ff_wish = in.turbo || script_fast;
    // In a replay the keys come from apply_replay, and live input must not overwrite them.
    if (!s.replay_active) bus.io.set_keyinput(in.keys);
    if (bus.gyro.enabled) {
      // While dragging, the mouse replaces the gyro: 10 pixels give 250, and without a drag a rate
      // of 2.0 gives -256. Both are then scaled, and the clamp below keeps the offset within 1536
      // either way.
      const float tilt = in.mouse_drag ? static_cast<float>(in.mouse_dx) * 25.0f : in.gyro_rate * -128.0f;
      const int offset = static_cast<int>(tilt * args.gyro_sensitivity * env.gyro_multiplier);
      bus.gyro.set_sample_offset(std::clamp(offset, -1536, 1536));
    }
    // Read again, because a state loaded for the observe service may have changed the frame number
    // since the top of the pass.
    f = ppu.frame;
    if (s.record_active && env.record_file) {
      // KEYINPUT bits are 0 while a key is down, so the AND joins the presses of both sources:
      // 0x3FE and 0x3F7 give 0x3F6, two keys down. The mask keeps the ten key bits.
      const uint16_t mask = static_cast<uint16_t>(bus.io.host_keys & bus.io.synth_keys & 0x3FF);
      // Written on change, with the first line written in any case, so that the file states the
      // keys it starts from.
      if (!record_written || mask != record_last) {
        std::fprintf(env.record_file, "%llu,0x%04X\n", static_cast<unsigned long long>(f), mask);
        std::fflush(env.record_file);
        record_written = true;
        record_last = mask;
      }
    }
    if (in.quit) s.quit_requested = true;
    if (in.entered_background || in.terminating) {
      suspend(in.terminating);
      // Termination does not wait here, since the process is about to go. If both flags are set,
      // termination wins.
      if (in.entered_background && !in.terminating) {
        bool back = false;
        {
          // The wait can be long; with the machine let go, the observe service can still answer
          // during it.
          Unlocked free_machine(gate);
          back = window.wait_for_foreground();
        }
        if (back) {
          // The marker stands while the game is away. Back in the foreground the run goes on in
          // memory, so it is taken away; if the process ends in the background, it stays.
          clear_suspend_marker();
          reset_pacer();
        } else {
          s.quit_requested = true;
        }
      }
    }
    if (bus.solar.enabled) {
      if (in.solar_live) {
        g_solar_override = -1;
        std::printf("solar_override=off (%s)\n",
                    g_solar_provider ? "game provider resumes" : "no provider, sensor dark");
        std::fflush(stdout);
      } else if (in.solar_brighter != in.solar_dimmer) {
        if (in.solar_brighter)
          g_solar_override = g_solar_override < 0 ? 0 : std::min(g_solar_override + 1, 8);
        else
          g_solar_override = g_solar_override < 0 ? 8 : std::max(g_solar_override - 1, 0);
        std::printf("solar_level=%d/9 brightness=%u (override; SolarLive releases)\n", g_solar_override + 1,
                    kSolarSteps[g_solar_override]);
        std::fflush(stdout);
      }
    }
    s.fast_forward_multiplier = std::clamp(window.fast_forward_multiplier(), 2, 10);
    if (options.assist_gate) ff_wish = ff_wish && window.assist_tools_enabled();
    s.fast_forward = ff_wish;

    if (in.toggle_fullscreen) {
      // Goes to the full screen mode named in the arguments, or to mode 1 if they name none; from
      // any full screen mode it goes back to the window.
      int target = args.fullscreen != 0 ? args.fullscreen : 1;
      if (window.fullscreen() != 0) target = 0;
      window.set_fullscreen(target);
    }
    if (in.window_bigger) window.adjust_scale(+1);
    if (in.window_smaller) window.adjust_scale(-1);
    if (in.volume_up) window.set_volume(window.volume() + 10);
    if (in.volume_down) window.set_volume(window.volume() - 10);
    if (in.toggle_perf) window.set_fps_readout(!window.fps_readout());
    if (in.toggle_pause) {
      s.paused = !s.paused;
      // Starts the pacing afresh, so the time spent paused is not counted against the next frames.
      if (!s.paused) reset_pacer();
    }

    if (assist_allowed()) {
      if (in.save_slot > 0) {
        const std::string path = slot_state_path(args.rom_path, in.save_slot);
        std::string error;
        if (session_save_state(env.snap, path.c_str(), error)) {
          std::printf("savestate_saved slot=%d path=\"%s\"\n", in.save_slot, path.c_str());
          std::fflush(stdout);
        } else {
          std::fprintf(stderr, "%ssavestate save (slot %d) failed: %s\n", kPrefix, in.save_slot, error.c_str());
        }
      }
      if (in.load_slot > 0) {
        const std::string path = slot_state_path(args.rom_path, in.load_slot);
        std::string error;
        if (load_state_file(path, error)) {
          f = ppu.frame;
          std::printf("savestate_loaded slot=%d path=\"%s\" pc=0x%08x frame=%llu\n", in.load_slot, path.c_str(),
                      g_cpu.R[15], static_cast<unsigned long long>(f));
          std::fflush(stdout);
          s.last_frame_handled = f - 1;
          reset_pacer();
          // The points belong to the run before the load, and rewinding to them would leave the
          // loaded game. The next capture is set to the loaded frame, since an old mark of 5000
          // would stop captures for a long time after loading frame 1000.
          rewind_history.clear();
          next_rewind_capture = f;
        } else {
          std::fprintf(stderr, "%ssavestate load (slot %d) failed: %s\n", kPrefix, in.load_slot, error.c_str());
        }
      }
    }
    if (rewind_wanted && assist_allowed()) rewind();
  }

  // Goes back to the newest point that is at least 60 frames old. At frame 300 the target is 240,
  // and of points at 230, 240 and 250 the one at 240 is loaded. Below frame 60 the target is 0,
  // which just a point at frame 0 can meet. Without a fitting point nothing is changed.
  void rewind() {
    const uint64_t f = ppu.frame;
    const uint64_t target = f < 60 ? 0 : f - 60;
    auto it = rewind_history.rbegin();
    while (it != rewind_history.rend() && it->frame > target) ++it;
    if (it == rewind_history.rend()) {
      std::fprintf(stderr, "%srewind history is not ready yet\n", kPrefix);
      return;
    }
    std::string error;
    if (!session_load_state_bytes(env.snap, it->state, error)) {
      std::fprintf(stderr, "%srewind failed: %s\n", kPrefix, error.c_str());
      return;
    }
    // base() of a reverse iterator is the element after it, so the loaded point stays in the
    // history and the newer ones, now in the future, are dropped. With the point for this frame
    // still there, the next capture can wait a full interval.
    rewind_history.erase(it.base(), rewind_history.end());
    const uint64_t now = ppu.frame;
    s.last_frame_handled = now - 1;
    next_rewind_capture = now + capture_interval;
    reset_pacer();
    std::printf("rewind_loaded frame=%llu\n", static_cast<unsigned long long>(now));
    std::fflush(stdout);
  }

  void dump_frame(uint64_t f) {
    // A limit of zero or less returns here each time, so it writes nothing and does not end the
    // run.
    if (!dump_on || f < dump_start || dumped >= dump_limit) return;
    char name[64];
    std::snprintf(name, sizeof name, "/f_%06llu.png", static_cast<unsigned long long>(f));
    write_png(dump_dir + name, frame.data(), ppu.view_width(), ppu.view_height());
    const uint8_t* io = bus.io.regs;
    // Registers are stored low byte first: bytes 0x40, 0x01 read as 0x0140.
    auto r16 = [io](int off) { return static_cast<unsigned>(io[off] | io[off + 1] << 8); };
    std::fprintf(stderr,
                 "framedump f=%llu DISPCNT=%04X BG2CNT=%04X BLDCNT=%04X BLDALPHA=%04X BLDY=%04X WIN0=%04X WIN1=%04X "
                 "WINOUT=%04X PAL0=%04X\n",
                 static_cast<unsigned long long>(f), r16(0x00), r16(0x0C), r16(0x50), r16(0x52), r16(0x54), r16(0x40),
                 r16(0x42), r16(0x4A), static_cast<unsigned>(bus.palette[0] | bus.palette[1] << 8));
    // Ends the run once the last picture asked for is written.
    if (++dumped >= dump_limit) s.quit_requested = true;
  }

  // One new picture frame F: present it (unless fast-forward skips it), play
  // its sound, serve the host and pace. in_hook: called by the runtime at a
  // VBlank inside generated code rather than by the loop.
  void handle_frame(uint64_t f, bool in_hook) {
    const uint64_t guest_end = steady_ns();
    // At a multiplier of 4, frames 4, 8 and 12 are shown and those between are skipped.
    const bool skip = s.fast_forward && f % static_cast<uint64_t>(s.fast_forward_multiplier) != 0;
    uint64_t render_end = guest_end, present_end = guest_end;
    if (!skip) {
      take_picture(view_layout());
      render_end = steady_ns();
      window.present(frame.data());
      present_end = steady_ns();
    }
    if (!in_hook) dump_frame(f);
    // Drained during fast-forward as well, where the samples are thrown away, so that they do not
    // pile up and play late once normal speed returns.
    const uint64_t n = bus.audio.drain_samples(audio.data(), kAudioBlock);
    if (n > 0 && !s.fast_forward) {
      // The GBA clock of 0x1000000 = 16777216 Hz over the cycles per sample: 512 cycles give 32768
      // Hz. The lower bound of 1 avoids a division by zero.
      window.set_audio_input_rate(static_cast<int>(0x1000000u / std::max(1u, bus.audio.cycles_per_sample)));
      gba_mod_audio_mix(audio.data(), static_cast<size_t>(n));
      window.push_audio_samples(audio.data(), static_cast<size_t>(n));
    }
    const uint64_t audio_end = steady_ns();
    host_service();
    // From the hook the guest goes straight on without passing the loop, so the replay's keys for
    // the new frame have to be applied here.
    if (in_hook && s.replay_active && env.apply_replay) env.apply_replay();
    const uint64_t pump_end = steady_ns();
    s.last_frame_handled = f;
    // Skipped frames neither count towards the frame limit nor wait. One wait for every four
    // frames at a multiplier of 4 is what makes the game run four times as fast.
    if (!skip) {
      ++s.frames_presented;
      if (args.frames >= 0 && s.frames_presented >= args.frames) s.quit_requested = true;
      if (pacer) {
        // Lets the observe service have the machine during the wait; it is taken back at the end
        // of this block, before the guest goes on.
        Unlocked free_machine(gate);
        pacer->wait_for_next_frame();
      }
      if (!in_hook && (s.frames_presented % 60 == 0 || s.quit_requested)) {
        uint64_t pushes = 0, pops = 0, cancels = 0;
        runtime_call_stack_get_fe24_stats(&pushes, &pops, &cancels);
        std::fprintf(stderr,
                     "[dpx-diag] frame=%llu call_depth=%u peak_depth=%u irq_entries=%llu irq_max_depth=%llu "
                     "fe24(push=%u pop=%u cancel=%u net_unpaired=%d)\n",
                     static_cast<unsigned long long>(s.frames_presented), runtime_call_stack_depth(),
                     runtime_call_stack_peak_depth(), static_cast<unsigned long long>(g_runtime_irq_entries),
                     static_cast<unsigned long long>(g_runtime_irq_max_depth), static_cast<unsigned>(pushes),
                     static_cast<unsigned>(pops), static_cast<unsigned>(cancels),
                     static_cast<int>(pushes - pops - cancels));
        std::fflush(stderr);
      }
    }
    if (env.phase && env.phase->armed())
      env.phase->record(f, guest_end, render_end, present_end, audio_end, pump_end, steady_ns(),
                        overlay_game_thread_compile_ns());
    // The guest goes on in place: what is left of the frame limit changed.
    if (in_hook) hand_run_end();
  }

  // The runtime ends the run at the loop's limits when the guest does not
  // give the loop or the present hook its turn (an interrupt handler that
  // never returns). The frame limit counts presented frames, the runtime
  // picture frames: it is given the picture frame at which the limit falls
  // when every frame from now on that fast-forward does not skip is
  // presented. The loop gets there together with its own count unless the
  // guest kept those frames from being presented; then the run ends there.
  void hand_run_end() {
    run_end_frame = UINT64_MAX;
    if (args.frames >= 0) {
      const uint64_t left = static_cast<uint64_t>(std::max(args.frames - s.frames_presented, 0));
      const uint64_t per = s.fast_forward ? static_cast<uint64_t>(std::max(s.fast_forward_multiplier, 1)) : 1;
      run_end_frame = ppu.frame + left * per;
    }
    set_run_end(run_end_frame, last_slice);
  }

  void run() {
    // A quit from the window is met also while the guest keeps the loop
    // from its turn; the loop takes the event itself once it has it back.
    runtime_set_host_service_hook([this] {
      window.service_events();
      if (window.quit_waiting()) request_run_end();
    });
    if (env.present_in_place) {
      std::fprintf(stderr,
                   "%spresent-in-place ON (frame-boundary resume misses eliminated structurally; "
                   "GBAKILN_PRESENT_IN_PLACE=0 to disable)\n",
                   kPrefix);
      runtime_set_frame_present_hook([this] {
        const uint64_t f = ppu.frame;
        // The hook may come more than once in a frame. Handling it here also stores its number, so
        // the loop does not present the same frame again after the slice.
        if (f != s.last_frame_handled) handle_frame(f, true);
        return s.quit_requested;
      });
    }
    last_flush_frame = ppu.frame;
    if (s.replay_active && env.apply_replay) env.apply_replay();
    // Gives the first slice its input, and lets a quit that is already waiting end the run before
    // any guest code runs.
    host_service();
    // Leaves before the loop, where limit - slices - 1 would wrap around for a limit of 0.
    if (env.has_slice_limit && env.slice_limit == 0) return;
    uint64_t slices = 0;
    clear_run_end();
    while (!s.quit_requested) {
      if (s.paused) {
        // The picture stands still: it is shown again only when the window
        // lost it (exposed, resized, full screen switched, overlay changed).
        while (s.paused && !s.quit_requested) {
          host_service();
          if (window.redraw_pending()) window.present(frame.data());
          Unlocked free_machine(gate);
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (s.quit_requested) break;
      }
      // Turns an idle branch to itself skips count as turns of this loop, up
      // to the turn before the slice limit.
      idle_allow_turn_skips(env.has_slice_limit ? env.slice_limit - slices - 1 : UINT64_MAX);
      last_slice = env.has_slice_limit && slices + 1 >= env.slice_limit;
      hand_run_end();
      guest_slice(s, bus, ppu);
      if (guest_faulted()) break;  // a dead end of the guest ends the run
      const uint64_t skipped = idle_take_skipped_turns();
      s.steps += skipped;
      slices += skipped;
      // 512 is enough to bring the next service due from any count, and the cap keeps a huge
      // number of skips from overflowing the 32-bit counter.
      service_countdown += static_cast<int32_t>(std::min<uint64_t>(skipped, 512));
      publish_status();
      const uint64_t f = ppu.frame;
      if (s.replay_active && env.apply_replay) env.apply_replay();
      if (env.widescreen && f != last_widescreen_frame) {
        last_widescreen_frame = f;
        env.widescreen();
      }
      // A guest that produces no new frame still gets the host served after 512 turns, so the
      // window keeps responding.
      if (++service_countdown > 511) {
        host_service();
        service_countdown = 0;
      }
      if (f != s.last_frame_handled) {
        handle_frame(f, false);
        // handle_frame has already served the host, so the count starts over.
        service_countdown = 0;
      }
      if (f >= run_end_frame) s.quit_requested = true;  // the frame limit, presented or not
      if (env.trace_memory && f != last_trace_frame) {
        last_trace_frame = f;
        env.trace_memory();
      }
      // Saves at most once in 60 frames while the game keeps writing. The difference is unsigned:
      // after a rewind or load to before the last flush it wraps to a huge value, and a changed
      // save is flushed on that turn.
      if (f - last_flush_frame >= 60 && env.save_dirty && env.save_dirty()) {
        if (env.flush_save) env.flush_save();
        last_flush_frame = f;
      }
      if (run_end_requested() && !s.quit_requested) {
        // The runtime met a quit waiting in the window: the pump takes it
        // (a terminating system gets its suspend state), and the run ends.
        host_service();
        s.quit_requested = true;
      }
      ++slices;
      // Equality is enough, because the allowance for skipped turns stops one short of the limit.
      if (env.has_slice_limit && slices == env.slice_limit) break;
    }
    clear_run_end();
    idle_allow_turn_skips(0);
  }

  // Can be called again, and the destructor does so. The hooks go first because they hold this
  // object, and the service thread is joined before the window closes. The capture is read while
  // the window is still open, and its path is then cleared so that a second call does not write it
  // again.
  void close() {
    runtime_set_frame_present_hook({});
    runtime_set_host_service_hook({});
    stop_observe();
    // The sensor is handed back to the game's provider, but just when it still points at this
    // file's function; a source set by someone else is left alone.
    if (bus.solar.enabled && bus.solar.brightness_source == solar_host_brightness)
      bus.solar.brightness_source = options.solar_provider;
    if (!capture_path.empty()) {
      std::vector<uint8_t> rgb;
      int w = 0, h = 0;
      if (window.last_readback(rgb, w, h) &&
          write_png(capture_path, rgb.data(), static_cast<uint32_t>(w), static_cast<uint32_t>(h)))
        std::fprintf(stderr, "%swindow capture %dx%d -> %s\n", kPrefix, w, h, capture_path.c_str());
      capture_path.clear();
    }
    window.close();
    s.host_window = nullptr;
    pacer.reset();
  }
};

WindowedRun::WindowedRun(WindowedEnv env) : impl_(std::make_unique<Impl>(std::move(env))) {}
// Closes here, while all members are still alive, so an early return by the owner leaves no hook
// or thread behind.
WindowedRun::~WindowedRun() { impl_->close(); }
bool WindowedRun::open() { return impl_->open(); }
void WindowedRun::run() { impl_->run(); }
void WindowedRun::close() { impl_->close(); }
bool WindowedRun::suspend_written_on_terminate() const { return impl_->suspend_written_on_terminate; }
void WindowedRun::clear_suspend_marker() const { impl_->clear_suspend_marker(); }
HostWindow& WindowedRun::window() { return impl_->window; }
WindowedEnv& WindowedRun::env() { return impl_->env; }

}  // namespace gbakiln
