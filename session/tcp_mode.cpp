/*
 * Runs the guest on a worker thread while the debugging service answers its clients on the calling
 * thread, and supplies that service's state, fingerprint and extension commands. File and
 * in-memory snapshots share one context builder, so both carry the same counters and checks. A
 * file the service writes is first judged by its path, then built in memory and written last.
 * run_tcp_mode wires these parts into the server: state saves and loads park the worker before
 * they touch the machine, and the function returns only once the worker has stopped.
 */
#include "session/tcp_mode.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "debug/mod_state.h"
#include "debug/snapshot.h"
#include "debug/tcp_debug_server.h"
#include "debug/tcp_debug_server_output.h"
#include "debug/tcp_debug_server_worker.h"
#include "gba/bus.h"
#include "gba/mod_audio.h"
#include "gba/ppu.h"
#include "host/touch_hub.h"
#include "runtime/guest_fault.h"
#include "runtime/runtime_arm.h"
#include "runtime/selfheal.h"
#include "session/frame_loop.h"
#include "session/run_options.h"

namespace gbakiln {

namespace {

// The context only borrows: rom_sha1 points into snap's string and meta points at the live session
// counters. snap must outlive it, which holds here because each caller passes the context as a
// temporary within one call.
debug::SnapshotContext snapshot_context(const SessionSnapshot& snap) {
  debug::SnapshotContext ctx;
  ctx.machine = snap.machine;
  ctx.rom_sha1 = snap.rom_sha1.c_str();
  ctx.meta[0] = &snap.session->steps;
  ctx.meta[1] = &snap.session->halted_cycles;
  ctx.meta[2] = &snap.session->last_slice_frame;
  ctx.mods = &debug::global_mod_state_registry();
  return ctx;
}

// Appends by count, not up to a terminator, so a reply may arrive in several pieces and hold zero
// bytes.
void append_reply(void* context, const void* bytes, uint64_t count) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(bytes), static_cast<size_t>(count));
}

debug::ServiceOutput state_output(const std::vector<std::string>& protected_paths) {
  return debug::ServiceOutput{"GBAS", protected_paths};
}

bool append_bytes(void* context, const void* data, uint64_t count) {
  const auto* p = static_cast<const uint8_t*>(data);
  static_cast<std::vector<uint8_t>*>(context)->insert(static_cast<std::vector<uint8_t>*>(context)->end(), p, p + count);
  return true;
}

}  // namespace

// The returned function keeps its own copy of the game's hook, so it does not need options
// afterwards. With null options, or no hook in them, only the touch commands are answered.
std::function<bool(const std::string&, std::string&)> session_extension_hook(const RunOptions* options) {
  auto hook = options ? options->debug_command_hook : nullptr;
  return [hook](const std::string& line, std::string& reply) {
    if (touch_tcp_command(line, reply)) return true;
    if (!hook) return false;
    std::string buffer;
    // A zero result means the game did not take the line: whatever it appended to buffer is
    // dropped and not passed on as a reply.
    if (hook(line.c_str(), append_reply, &buffer) == 0) return false;
    reply = std::move(buffer);
    return true;
  };
}

std::string state_save_refusal(const std::string& path, const std::vector<std::string>& protected_paths) {
  return debug::service_output_refusal(path, state_output(protected_paths), "snapshot");
}

// The path is judged before the machine is serialized, and the whole image exists in memory before
// the file is written, so a failed snapshot leaves an earlier state file as it was.
bool service_save_state(const SessionSnapshot& snap, const std::string& path,
                        const std::vector<std::string>& protected_paths, std::string& err) {
  std::string refusal = state_save_refusal(path, protected_paths);
  if (!refusal.empty()) {
    err = std::move(refusal);
    return false;
  }
  std::vector<uint8_t> image;
  if (!session_save_state_bytes(snap, image, err)) return false;
  return debug::write_service_output(path, image, state_output(protected_paths), "snapshot", err);
}

uint32_t service_save_fingerprints(const std::string& path, const std::vector<std::string>& protected_paths,
                                   std::string& err) {
  const debug::ServiceOutput kind{"GFP1", protected_paths};
  err = debug::service_output_refusal(path, kind, "tcp_debug_server");
  if (!err.empty()) return 0;
  std::vector<uint8_t> bytes;
  // The records go to memory first because an empty ring must leave no file behind. count is a
  // number of records, not of bytes, and reaches the caller only when the write succeeds.
  const uint32_t count = runtime_fp_write(append_bytes, &bytes);
  if (count == 0) {
    // Nothing recorded: no file is written, and the answer says so.
    err = "tcp_debug_server: no file written to " + path +
          ": the fingerprint ring is empty (GBAKILN_INSN_TRACE=1 records it)";
    return 0;
  }
  return debug::write_service_output(path, bytes, kind, "tcp_debug_server", err) ? count : 0;
}

bool session_save_state(const SessionSnapshot& snap, const char* path, std::string& err) {
  return debug::save_state(path, snapshot_context(snap), &err);
}

bool session_load_state(const SessionSnapshot& snap, const char* path, std::string& err) {
  if (!debug::load_state(path, snapshot_context(snap), &err)) return false;
  // A new machine state: a dead end met by the previous one no longer holds.
  clear_guest_fault();
  snap.session->state_loaded = true;
  gba_mod_audio_on_savestate_load();
  // Slice bookkeeping restarts from the loaded machine's frame: a state taken at frame 500 and
  // loaded at frame 9000 sets last_slice_frame to 500, whatever the snapshot's own counter entry
  // held.
  snap.session->last_slice_frame = snap.ppu->frame;
  g_runtime_cycles = 0;
  runtime_fp_reset();
  // Changes once the machine has been replaced. make_frame_start_info passes the value on, so a
  // frame-start hook can compare it with the last one it saw and drop what it remembers of the old
  // machine.
  ++g_runtime_state_epoch;
  return true;
}

bool session_save_state_bytes(const SessionSnapshot& snap, std::vector<uint8_t>& out, std::string& err) {
  return debug::save_state_bytes(&out, snapshot_context(snap), &err);
}

bool session_load_state_bytes(const SessionSnapshot& snap, const std::vector<uint8_t>& bytes, std::string& err) {
  if (!debug::load_state_bytes(bytes.data(), bytes.size(), snapshot_context(snap), &err)) return false;
  gba_mod_audio_on_savestate_load();
  snap.session->last_slice_frame = snap.ppu->frame;
  g_runtime_cycles = 0;
  runtime_fp_reset();
  ++g_runtime_state_epoch;
  return true;
}

bool run_tcp_mode(TcpModeEnv& env) {
  GameSession& s = *env.snap.session;
  gba::GbaBus& bus = *env.snap.bus;
  gba::GbaPpu& ppu = *env.snap.ppu;

  debug::GuestWorker::Hooks hooks;
  uint64_t last_flush_frame = ppu.frame;
  // Both early returns leave the machine untouched; after a fault, a state load through
  // savestate_load clears it and slices run again. The lambda refers to locals of this function,
  // so the worker must stop before they go out of scope.
  hooks.slice = [&] {
    if (guest_faulted()) return;      // stopped until a state is loaded
    if (run_end_requested()) return;  // the service has ended
    // A step ends with the slice that sees a VBlank, also when an interrupt
    // handler does not come back for it.
    set_run_end(UINT64_MAX, true);
    guest_slice(s, bus, ppu);
    // With the last flush at frame 1000, frame 1059 is too early and frame 1060 flushes if the
    // save is dirty. The subtraction is unsigned: if a loaded state puts the frame below 1000, the
    // difference wraps to a huge value and the flush counts as due, which also resets the base.
    if (env.save_dirty && env.flush_save && ppu.frame - last_flush_frame >= 60 && env.save_dirty()) {
      env.flush_save();
      last_flush_frame = ppu.frame;
    }
  };
  hooks.vblank_starts = [] { return g_runtime_vblank_starts; };
  hooks.at_vblank = env.trace_memory;
  debug::GuestWorker worker(std::move(hooks));
  worker.start();

  // Counters the service reports that this session never advances.
  static uint64_t swi_entries = 0;
  static uint64_t vblank_irqs_raised = 0;

  debug::TcpDebugServer::Context ctx;
  ctx.cpu = &g_cpu;
  ctx.bus = &bus;
  ctx.ppu = &ppu;
  worker.wire(ctx);
  const SessionSnapshot snap = env.snap;
  const std::vector<std::string> guarded = env.protected_paths;
  // The path is checked before parking, so a refused save does not interrupt the guest. A null
  // path becomes an empty string, because std::string cannot be built from null.
  ctx.savestate_save = [&worker, snap, guarded](const char* path, std::string& err) {
    const std::string p = path ? path : "";
    err = state_save_refusal(p, guarded);
    if (!err.empty()) return false;
    return worker.park(err) && service_save_state(snap, p, guarded, err);
  };
  // A failed park ends the command before the load; otherwise the machine would be overwritten
  // while a slice is still using it.
  ctx.savestate_load = [&worker, snap](const char* path, std::string& err) {
    return worker.park(err) && session_load_state(snap, path, err);
  };
  ctx.fp_save = [guarded](const char* path, std::string& err) {
    return service_save_fingerprints(path ? path : "", guarded, err);
  };
  ctx.trace_copy = [](RuntimeTraceEntry* out, uint32_t capacity) { return runtime_trace_copy_recent(out, capacity); };
  ctx.irq_entries = &g_runtime_irq_entries;
  ctx.swi_entries = &swi_entries;
  ctx.halt_steps = &s.halted_slices;
  ctx.vblank_irqs_raised = &vblank_irqs_raised;
  ctx.steps = &s.steps;
  ctx.cycles_elapsed = &g_runtime_cycles;
  ctx.last_step_cycles = &s.slice_cycles;
  ctx.sync_frames = &s.last_slice_frame;
  ctx.misses_query = [] { return self_heal_misses_json(); };
  ctx.run_status = [&worker, &ppu] {
    return worker.status_json(g_cpu.R[15], g_cpu.cpsr, ppu.frame, g_runtime_vblank_starts);
  };
  ctx.extension = session_extension_hook(env.options);

  debug::TcpDebugServer server;
  const bool served = server.run(env.port, ctx);
  // A guest that never ends its slice (an interrupt handler that never
  // returns) is stopped where it stands.
  request_run_end();
  std::string err;
  const bool stopped = worker.shutdown(&err);
  if (!stopped) {
    // The guest is still running on its thread and owns the machine: nothing
    // may be flushed or torn down under it, so the process ends here.
    std::fprintf(stderr, "[gbakiln:runtime] %s\n", err.c_str());
    // _Exit runs no destructors or exit handlers and need not flush stdio, so buffered output
    // would be lost without these calls.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(1);
  }
  return served;
}

}  // namespace gbakiln
