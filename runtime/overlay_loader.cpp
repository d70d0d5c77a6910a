// The run-time overlay loader: set-up and shutdown, the warm load of modules
// earlier sessions left in the cache, the compile queue with its worker
// thread, and dispatch into installed overlays.
#include <atomic>
#include <cstddef>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/switches.h"
#include "gba/bios.h"
#include "gba/bus.h"
#include "platform/process.h"
#include "runtime/overlay_internal.h"
#include "codegen/overlay_source.h"
#include "runtime/runtime_arm.h"
#include "runtime/runtime_inline.h"
#include "runtime/selfheal.h"
#include "runtime/selfheal_internal.h"
#define GBAKILN_OVERLAY_TABLE_ONLY
#include "runtime/overlay_runtime_arm.h"
#include "runtime/reset_groups.h"

namespace sw = gbakiln::switches;

namespace fs = std::filesystem;

// 51 × 8 = 408 holds only with 8-byte pointers; the first slot is the 4-byte abi word plus its
// 4-byte pad. A slot added or removed on one side stops the build here.
static_assert(sizeof(GbaOverlayCallbacks) == 408, "the callbacks table has 51 slots of 8 bytes");
static_assert(GBAKILN_OVERLAY_ABI == gbakiln::kOverlayAbi, "the header and the emitter name the same interface");
// Overlays read the runtime's in-line view through the table as their own
// structure type.
static_assert(sizeof(GbaOverlayFastView) == sizeof(RuntimeFastView), "in-line view size");
// The size check alone cannot see two pointer fields swapped, so the offsets are compared one by
// one.
static_assert(offsetof(GbaOverlayFastView, attention) == offsetof(RuntimeFastView, attention), "attention");
static_assert(offsetof(GbaOverlayFastView, ewram) == offsetof(RuntimeFastView, ewram), "ewram");
static_assert(offsetof(GbaOverlayFastView, iwram) == offsetof(RuntimeFastView, iwram), "iwram");
static_assert(offsetof(GbaOverlayFastView, rom_data) == offsetof(RuntimeFastView, rom_data), "rom_data");
static_assert(offsetof(GbaOverlayFastView, rom_mapped_size) == offsetof(RuntimeFastView, rom_mapped_size),
              "rom_mapped_size");
static_assert(offsetof(GbaOverlayFastView, rom_remapped) == offsetof(RuntimeFastView, rom_remapped), "rom_remapped");
static_assert(sizeof(bool) == 1, "rom_remapped is read as one byte");

namespace gbakiln {

namespace {

// One installed overlay, keyed in g_healed by overlay_key(pc, thumb). The atomic counter makes the
// type non-copyable, so entries are created in place and filled field by field.
struct HealedOverlay {
  uint32_t pc = 0;
  bool thumb = false;
  void (*fn)() = nullptr;
  void* module = nullptr;
  uint32_t crc = 0;
  uint32_t end = 0;
  std::atomic<uint64_t> calls{0};
};

// A compile result on its way from the worker to the guest thread. When ok is false, only the key
// is used.
struct ReadyEntry {
  uint64_t key = 0;
  bool ok = false;
  OverlayCompiled compiled;
};

bool s_active = false;
// Set by the first successful init and not cleared by shutdown, so reports can tell "was on" from
// "is on".
bool s_ever_active = false;
HealBackend s_backend = HealBackend::Gcc;
std::string s_cache_base;
// Set by init before the worker starts and left alone while it runs, which is why the worker reads
// it without a lock.
std::string s_active_cache_dir;
std::vector<uint8_t> s_bios_bytes;
// Its address is handed to every overlay that is loaded, so it has static storage and is refilled
// in place.
GbaOverlayCallbacks g_callbacks{};

// Written only by the guest thread (and the session thread around the
// worker's life), which also dispatches without a lock. The reports may be
// asked for from the debugging service's thread: they read under
// s_healed_mtx, which every writer takes, and the call counters are atomic.
std::mutex s_healed_mtx;
std::unordered_map<uint64_t, HealedOverlay> g_healed;
// A key requested for background compilation sits here until overlay_drain_ready takes its result.
// Together with s_failed it stops the same PC being queued again.
std::unordered_set<uint64_t> s_inflight;
std::unordered_set<uint64_t> s_failed;
std::atomic<uint64_t> s_native_calls_total{0};

// Takes s_healed_mtx itself, and that mutex is not recursive: a caller must not already hold it.
void mark_failed(uint64_t key) {
  std::lock_guard<std::mutex> lk(s_healed_mtx);
  s_failed.insert(key);
}

std::deque<OverlayWorkItem> s_work;
std::mutex s_work_mtx;
std::condition_variable s_work_cv;
std::atomic<bool> s_stop{false};
std::thread s_worker;
std::deque<ReadyEntry> s_ready;
std::mutex s_ready_mtx;
// Number of entries in s_ready, changed under s_ready_mtx but read without it, so a drain with
// nothing to do costs one atomic load.
std::atomic<int32_t> s_ready_pending{0};

const char* mode_name(bool thumb) { return thumb ? "thumb" : "arm"; }

// With interface 6 and the gcc backend this gives <cache base>/gcc/linux-x64/abi6-ram3. Having the
// interface number in the path keeps modules built for another table layout out of the warm load.
std::string cache_dir_for(HealBackend b) {
  return (fs::path(s_cache_base) / heal_backend_name(b) / "linux-x64" / ("abi" + std::to_string(kOverlayAbi) + "-ram3"))
      .string();
}

bool gcc_toolchain_available() {
  // The answer is kept for the life of the process, so PATH is searched once and a later change to
  // it goes unnoticed.
  static int s_probe = 0;  // 0 not probed, 1 found, 2 not found
  if (s_probe == 0) {
    const auto& path = sw::value(sw::PATH);
    bool found = false;
    if (path && !path->empty()) {
      for (const char* name : {"g++", "gcc", "cc", "clang"}) {
        if (!platform::find_on_path(name, *path).empty()) {
          found = true;
          break;
        }
      }
    }
    s_probe = found ? 1 : 2;
  }
  return s_probe == 1;
}

bool is_sha1_text(const std::string& s) {
  // 40 hexadecimal digits are the 20 bytes of a SHA-1. Either letter case passes, and the text is
  // used as given.
  if (s.size() != 40) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

// Adds or replaces the overlay of a key and restarts its call count at 0. It locks s_healed_mtx
// itself, so call it unlocked, and only from the thread that dispatches, because try_dispatch
// reads the map without a lock.
void install_healed(uint64_t key, const OverlayCompiled& c) {
  std::lock_guard<std::mutex> lk(s_healed_mtx);
  HealedOverlay& h = g_healed[key];
  h.pc = c.pc;
  h.thumb = c.thumb;
  h.fn = c.fn;
  h.module = c.module;
  h.crc = c.crc;
  h.end = c.end;
  h.calls.store(0, std::memory_order_relaxed);
}

void fill_callbacks() {
  GbaOverlayCallbacks& t = g_callbacks;
  // Clears the table first, so a slot without an assignment below would be null rather than left
  // over from an earlier start.
  t = GbaOverlayCallbacks{};
  t.abi = kOverlayAbi;
  t.abi_pad = 0;
  // Data slots hold addresses, not values: an overlay sees the current CPU record, cycle count and
  // break PC each time it reads through them.
  t.cpu = &g_cpu;
  t.insn_trace = &g_runtime_insn_trace;
  t.cycles = &g_runtime_cycles;
  t.break_pc = &g_runtime_break_pc;
  t.bus_read_u32 = bus_read_u32;
  t.bus_read_u16 = bus_read_u16;
  t.bus_read_u8 = bus_read_u8;
  t.bus_write_u32 = bus_write_u32;
  t.bus_write_u16 = bus_write_u16;
  t.bus_write_u8 = bus_write_u8;
  t.arm_cond_passes = arm_cond_passes;
  t.arm_shift_lsl = arm_shift_lsl;
  t.arm_shift_lsr = arm_shift_lsr;
  t.arm_shift_asr = arm_shift_asr;
  t.arm_shift_ror = arm_shift_ror;
  t.arm_set_nz = arm_set_nz;
  t.arm_set_nzc_logic = arm_set_nzc_logic;
  t.arm_set_nzcv_add = arm_set_nzcv_add;
  t.arm_set_nzcv_adc = arm_set_nzcv_adc;
  t.arm_set_nzcv_sub = arm_set_nzcv_sub;
  t.arm_set_nzcv_sbc = arm_set_nzcv_sbc;
  t.runtime_dispatch = runtime_dispatch;
  t.runtime_dispatch_with_exchange = runtime_dispatch_with_exchange;
  t.runtime_call_push_return = runtime_call_push_return;
  t.runtime_call_should_return = runtime_call_should_return;
  t.runtime_call_cancel_return = runtime_call_cancel_return;
  // This slot and the next take functions whose names differ from the slot's; the slot name is
  // what the overlay's source calls.
  t.runtime_tick = overlay_charge;
  t.should_yield = overlay_should_yield;
  t.runtime_mem_cycles = runtime_mem_cycles;
  t.runtime_mul_cycles = runtime_mul_cycles;
  t.runtime_swi = runtime_swi;
  t.runtime_irq = runtime_irq;
  t.runtime_mrs_cpsr = runtime_mrs_cpsr;
  t.runtime_mrs_spsr = runtime_mrs_spsr;
  t.runtime_msr_cpsr = runtime_msr_cpsr;
  t.runtime_msr_spsr = runtime_msr_spsr;
  t.runtime_read_user_reg = runtime_read_user_reg;
  t.runtime_write_user_reg = runtime_write_user_reg;
  t.runtime_exception_return = runtime_exception_return;
  t.runtime_restore_cpsr_from_spsr = runtime_restore_cpsr_from_spsr;
  t.runtime_insn_fp = runtime_insn_fp;
  t.runtime_trace_event = runtime_trace_event;
  t.runtime_unimplemented_op = runtime_unimplemented_op;
  t.entry_hook = &g_runtime_fn_entry_hook;
  t.runtime_idle_backedge = runtime_idle_backedge;
  t.gba_mod_function_entry = gba_mod_function_entry;
  t.trace_enabled = &g_runtime_trace_enabled;
  // This cast relies on the size and offset assertions at the top of the file.
  t.fast = reinterpret_cast<const GbaOverlayFastView*>(&g_runtime_fast);
  t.event_budget = &g_event_budget;
  t.idle_disturb_epoch = &g_idle_disturb_epoch;
}

// Code image of a cartridge or BIOS request; false when there is none.
bool image_for(OverlayWorkItem& item) {
  // Addresses up to 0x3FFF are the 16 KiB BIOS. Above that only the cartridge window from
  // 0x08000000 qualifies: with a ROM of 0x400000 bytes, 0x083FFFFE is accepted (offset 0x3FFFFE)
  // and 0x08400000 is not. Work RAM gives false, and overlay_request_compile handles it
  // separately.
  const uint32_t pc = item.pc;
  if (pc > 0x3FFFu) {
    gba::GbaBus* bus = active_bus();
    if (bus != nullptr && bus->rom_data != nullptr && bus->rom_size != 0 && pc >= 0x08000000u &&
        static_cast<uint64_t>(pc - 0x08000000u) < bus->rom_size) {
      // The item borrows the bus's ROM pointer without copying, so the cartridge data must outlive
      // any queued work.
      item.code = bus->rom_data;
      item.size = bus->rom_size;
      item.base = 0x08000000u;
      return true;
    }
    return false;
  }
  if (!s_bios_bytes.empty()) {
    // Also borrowed: s_bios_bytes must not be resized while the worker may hold an item.
    item.code = s_bios_bytes.data();
    item.size = s_bios_bytes.size();
    item.base = 0;
    return true;
  }
  return false;
}

// Returns the number of overlays installed from one backend's folder. A missing or unreadable
// folder counts as 0, since a first run has no cache yet.
unsigned warm_load_cache_dir(const std::string& dir, HealBackend backend, std::unordered_set<uint64_t>& seen) {
  std::error_code ec;
  if (!fs::exists(dir, ec)) return 0;
  fs::directory_iterator it(dir, ec);
  if (ec) return 0;
  unsigned count = 0;
  for (const fs::directory_entry& e : it) {
    std::error_code fec;
    if (!e.is_regular_file(fec)) continue;
    const std::string name = e.path().filename().string();
    // "%08X_%08X_%c" + ".so"
    if (name.size() != 22 || name.compare(19, 3, ".so") != 0 || name[8] != '_' || name[17] != '_' ||
        (name[18] != 'a' && name[18] != 't'))
      continue;
    // In a name such as 08000100_1A2B3C4D_t.so (8+1+8+1+1+3 = 22 characters) the first field gives
    // PC 0x08000100 and the letter gives Thumb. The middle field is not read here.
    const uint32_t pc = static_cast<uint32_t>(std::strtoul(name.substr(0, 8).c_str(), nullptr, 16));
    const bool thumb = name[18] == 't';
    const uint64_t key = overlay_key(pc, thumb);
    // The set is shared by both folder scans of one start, so a PC and mode present in both is not
    // loaded twice.
    if (!seen.insert(key).second) continue;
    OverlayWorkItem item;
    item.pc = pc;
    item.thumb = thumb;
    // RAM addresses end here as well: image_for has no image for them, so RAM overlays are not
    // warm loaded.
    if (!image_for(item)) continue;
    OverlayCompiled compiled;
    std::string error;
    if (overlay_compile_one(item, dir, &g_callbacks, false, backend, &compiled, &error)) {
      install_healed(key, compiled);
      ++count;
    }
  }
  return count;
}

// Takes one item at a time and compiles it with no lock held, so requests can be queued meanwhile.
// Results go to s_ready instead of g_healed, because the guest thread reads that map unlocked and
// must be the one to change it.
void worker_main() {
  while (true) {
    OverlayWorkItem item;
    {
      std::unique_lock<std::mutex> lk(s_work_mtx);
      s_work_cv.wait(lk, [] { return s_stop.load() || !s_work.empty(); });
      // Stop alone does not end the loop: items still queued are compiled first, so shutdown waits
      // for them.
      if (s_stop.load() && s_work.empty()) return;
      item = std::move(s_work.front());
      s_work.pop_front();
    }
    const uint64_t key = overlay_key(item.pc, item.thumb);
    OverlayCompiled compiled;
    std::string error;
    const bool ok = overlay_compile_one(item, s_active_cache_dir, &g_callbacks, true, s_backend, &compiled, &error);
    if (ok) {
      if (sw::is_on(sw::GBAKILN_SELFHEAL_VERBOSE)) {
        std::fprintf(stderr,
                     "self_heal: HEALED 0x%08X (%s) -> native via %s (crc=%08X, [0x%08X,0x%08X)); the interpreter "
                     "bridge stops for this PC.\n",
                     item.pc, mode_name(item.thumb), heal_backend_name(s_backend), compiled.crc, item.pc, compiled.end);
      }
    } else {
      std::fprintf(stderr,
                   "self_heal: compile FAILED for 0x%08X (%s): %s - staying on the interpreter bridge this session.\n",
                   item.pc, mode_name(item.thumb), error.c_str());
    }
    std::lock_guard<std::mutex> lk(s_ready_mtx);
    s_ready.push_back(ReadyEntry{key, ok, compiled});
    // Counted under the same lock as the push, so the swap and reset to 0 in overlay_drain_ready
    // cannot lose an entry.
    s_ready_pending.fetch_add(1);
  }
}

// Runs the installed overlay of (pc, thumb); 0 when there is none.
int try_dispatch(uint32_t pc, int thumb) {
  if (!s_active) return 0;
  // No lock is needed, because the dispatching thread is also the one that writes the map.
  auto it = g_healed.find(overlay_key(pc, thumb != 0));
  if (it == g_healed.end() || it->second.fn == nullptr) return 0;
  it->second.calls.fetch_add(1, std::memory_order_relaxed);
  s_native_calls_total.fetch_add(1, std::memory_order_relaxed);
  // The iterator must not be used after this call: the overlay can re-enter the runtime, and an
  // install made there may rehash the map. The counters are therefore raised beforehand.
  it->second.fn();
  return 1;
}

const OverlayService kService = {&try_dispatch, &overlay_request_compile};

}  // namespace

const char* heal_backend_name(HealBackend b) { return b == HealBackend::Tcc ? "tcc" : "gcc"; }

bool overlay_bundled_tcc_available() { return !overlay_bundled_tcc_path().empty(); }

const void* overlay_callbacks() { return &g_callbacks; }

std::string overlay_active_cache_dir() { return s_active_cache_dir; }

// The overlays of an earlier run (installed, failed, queued and counted)
// belong to its cartridge: a new start forgets them. Only while no worker
// runs.
void reset_overlay_loader_state() {
  // A running worker may still be using the queues, so nothing is cleared until shutdown has
  // joined it.
  if (s_worker.joinable()) return;
  {
    std::lock_guard<std::mutex> lk(s_healed_mtx);
    g_healed.clear();
    s_inflight.clear();
    s_failed.clear();
    s_native_calls_total.store(0);
  }
  {
    std::lock_guard<std::mutex> lk(s_work_mtx);
    s_work.clear();
  }
  std::lock_guard<std::mutex> lk(s_ready_mtx);
  s_ready.clear();
  s_ready_pending.store(0);
}

void overlay_loader_init(const std::string& cache_base, const std::string& rom_sha1, const gba::GbaBios* bios) {
  // Comes before the switches are read, so a start that ends up disabled also forgets the previous
  // cartridge's overlays.
  reset_overlay_loader_state();
  if (sw::is_on(sw::GBAKILN_STRICT_STATIC)) {
    s_active = false;
    std::printf("strict_static=ENABLED self_heal_recompile=DISABLED cache_load=DISABLED interpreter_bridge=ABORT\n");
    return;
  }
  const auto& recompile = sw::value(sw::GBAKILN_SELFHEAL_RECOMPILE);
  const char* reason = nullptr;
  // Recompilation is opt-in: unset or empty means off, while any value other than 0, false or off,
  // such as "1", lets the start continue.
  if (!recompile || recompile->empty()) {
    reason = "build default";
  } else if (*recompile == "0" || *recompile == "false" || *recompile == "off") {
    reason = "GBAKILN_SELFHEAL_RECOMPILE=0";
  } else if (!is_sha1_text(rom_sha1)) {
    // The digest becomes a folder name: only a real digest may do that.
    reason = "ROM SHA-1 text is not 40 hexadecimal digits";
  }
  if (reason != nullptr) {
    s_active = false;
    std::printf("self_heal_recompile=DISABLED (%s - pure Stage-1 interpreter bridge this session)\n", reason);
    return;
  }
  std::string base;
  // The switch wins over the caller's folder, and kiln_cache, relative to the working directory,
  // is the last resort.
  if (const auto& c = sw::value(sw::GBAKILN_HEAL_CACHE); c && !c->empty()) {
    base = *c;
  } else if (!cache_base.empty()) {
    base = cache_base;
  } else {
    base = "kiln_cache";
  }
  s_cache_base = (fs::path(base) / rom_sha1).string();

  const auto& be = sw::value(sw::GBAKILN_HEAL_BACKEND);
  // An explicit gcc or tcc is taken without looking for the compiler. Any other value, or none,
  // selects automatically: the bundled tcc first, then a compiler on PATH, then tcc again as the
  // fallback.
  if (be && *be == "gcc") {
    s_backend = HealBackend::Gcc;
  } else if (be && (*be == "tcc" || *be == "auto-no-gcc")) {
    s_backend = HealBackend::Tcc;
  } else if (overlay_bundled_tcc_available()) {
    s_backend = HealBackend::Tcc;
  } else if (gcc_toolchain_available()) {
    s_backend = HealBackend::Gcc;
  } else {
    s_backend = HealBackend::Tcc;
  }
  s_active_cache_dir = cache_dir_for(s_backend);
  std::error_code ec;
  fs::create_directories(s_active_cache_dir, ec);

  s_bios_bytes.clear();
  if (bios != nullptr && bios->loaded) {
    // 16384 bytes cover exactly the PCs 0 to 0x3FFF that image_for sends to the BIOS. The copy
    // must be ready before the warm load, which looks up BIOS code through it.
    s_bios_bytes.resize(16384);
    for (uint32_t i = 0; i < 16384; ++i) s_bios_bytes[i] = bios->read8(i);
  }
  // Must precede the warm load, since loading a module passes it this table.
  fill_callbacks();
  s_active = true;
  set_overlay_service(&kService);
  s_ever_active = true;

  std::unordered_set<uint64_t> seen;
  // Both folders are scanned whichever backend was chosen, so modules from a session with the
  // other compiler are still used. The gcc folder goes first and so has priority for a PC found in
  // both.
  unsigned warm = warm_load_cache_dir(cache_dir_for(HealBackend::Gcc), HealBackend::Gcc, seen);
  warm += warm_load_cache_dir(cache_dir_for(HealBackend::Tcc), HealBackend::Tcc, seen);

  // After an earlier shutdown the flag is still true, and a new worker would exit at once on its
  // empty queue.
  s_stop.store(false);
  // Assigning to a std::thread that is still joinable terminates the program, so
  // overlay_loader_shutdown must come between two successful starts.
  s_worker = std::thread(worker_main);
  std::printf("self_heal_recompile=ENABLED backend=%s cache=\"%s\" warm_loaded=%d\n", heal_backend_name(s_backend),
              s_active_cache_dir.c_str(), static_cast<int>(warm));
  std::fflush(stdout);
}

void overlay_loader_shutdown() {
  if (s_worker.joinable()) {
    {
      // The flag changes under the mutex of the condition variable. Otherwise the worker could
      // test it, miss the notification before going to sleep, and leave join waiting forever.
      std::lock_guard<std::mutex> lk(s_work_mtx);
      s_stop.store(true);
    }
    s_work_cv.notify_all();
    s_worker.join();
  }
  // With the worker gone, its last results are moved into g_healed or s_failed. Neither is cleared
  // here, so overlay_query and overlay_counters still answer after shutdown.
  overlay_drain_ready();
  s_active = false;
  set_overlay_service(nullptr);
}

bool overlay_enabled() { return s_active; }
bool overlay_was_enabled() { return s_ever_active; }
uint64_t overlay_game_thread_compile_ns() { return 0; }

// True means an overlay is installed and can be dispatched now. False covers everything else:
// disabled, queued, already in flight or failed. Call it on the dispatching thread, as it reads
// the maps without a lock.
bool overlay_request_compile(uint32_t pc, bool thumb) {
  if (!s_active) return false;
  // Drops the Thumb bit of a branch target, so 0x08000101 and 0x08000100 share one key; the mode
  // comes from the thumb argument.
  pc &= ~1u;
  const uint64_t key = overlay_key(pc, thumb);
  if (g_healed.count(key)) return true;
  if (s_inflight.count(key) || s_failed.count(key)) return false;
  OverlayWorkItem item;
  item.pc = pc;
  item.thumb = thumb;
  if (!image_for(item)) {
    gba::GbaBus* bus = active_bus();
    if (!sw::is_on(sw::GBAKILN_RAM_OVERLAY_HEAL) || bus == nullptr) {
      // A failed key is refused from then on until the next start resets the loader, which avoids
      // repeating a hopeless attempt at every visit.
      mark_failed(key);
      return false;
    }
    if (pc >= 0x02000000u && pc <= 0x0203FFFFu) {
      // RAM code is copied into the item, so the compile works on a fixed image. Only the base
      // ranges are accepted: a mirror such as 0x02040000 fails the tests and is marked failed.
      item.ram.assign(bus->ewram, bus->ewram + sizeof bus->ewram);
      item.base = 0x02000000u;
    } else if (pc >= 0x03000000u && pc <= 0x03007FFFu) {
      item.ram.assign(bus->iwram, bus->iwram + sizeof bus->iwram);
      item.base = 0x03000000u;
    } else {
      mark_failed(key);
      return false;
    }
  }
  // RAM requests are compiled here on the calling thread whatever the switch says, blocking it
  // until the compiler finishes. Such keys never enter s_inflight.
  if (sw::is_on(sw::GBAKILN_SYNC_OVERLAY_HEAL) || !item.ram.empty()) {
    OverlayCompiled compiled;
    std::string error;
    if (overlay_compile_one(item, s_active_cache_dir, &g_callbacks, true, s_backend, &compiled, &error)) {
      install_healed(key, compiled);
      if (sw::is_on(sw::GBAKILN_SELFHEAL_VERBOSE)) {
        std::fprintf(stderr,
                     "self_heal: HEALED %s0x%08X (%s) -> native via %s (crc=%08X, [0x%08X,0x%08X)); dispatching "
                     "immediately.\n",
                     item.ram.empty() ? "" : "RAM ", pc, mode_name(thumb), heal_backend_name(s_backend), compiled.crc,
                     pc, compiled.end);
      }
      return true;
    }
    mark_failed(key);
    std::fprintf(stderr,
                 "self_heal: sync compile FAILED for 0x%08X (%s): %s - staying on the interpreter bridge this "
                 "session.\n",
                 pc, mode_name(thumb), error.c_str());
    return false;
  }
  {
    std::lock_guard<std::mutex> lk(s_healed_mtx);
    s_inflight.insert(key);
  }
  {
    std::lock_guard<std::mutex> lk(s_work_mtx);
    // The push shares the mutex with the worker's wait test, so a new item cannot slip between
    // that test and the sleep.
    s_work.push_back(std::move(item));
  }
  s_work_cv.notify_one();
  return false;
}

void overlay_drain_ready() {
  // A result posted just after this check is not lost; the next drain picks it up.
  if (s_ready_pending.load() == 0) return;
  std::deque<ReadyEntry> ready;
  {
    std::lock_guard<std::mutex> lk(s_ready_mtx);
    // Swapping empties the shared queue in one step, so the worker is not held up while the
    // results are installed.
    ready.swap(s_ready);
    s_ready_pending.store(0, std::memory_order_release);
  }
  for (const ReadyEntry& e : ready) {
    {
      // The lock sits in its own scope because install_healed and mark_failed take the same mutex;
      // holding it across them would deadlock.
      std::lock_guard<std::mutex> lk(s_healed_mtx);
      s_inflight.erase(e.key);
    }
    if (e.ok) {
      install_healed(e.key, e.compiled);
    } else {
      mark_failed(e.key);
    }
  }
}

// Can be called from another thread. calls may be null, and it is left untouched when no overlay
// is installed.
bool overlay_query(uint32_t pc, bool thumb, uint64_t* calls) {
  std::lock_guard<std::mutex> lk(s_healed_mtx);
  auto it = g_healed.find(overlay_key(pc, thumb));
  if (it == g_healed.end()) return false;
  if (calls != nullptr) *calls = it->second.calls.load(std::memory_order_relaxed);
  return true;
}

// Each pointer may be null to skip that figure. The three container sizes are read under one lock
// and so belong to the same moment; results not yet drained still count as in flight.
void overlay_counters(uint64_t* healed, uint64_t* native_calls, uint64_t* in_flight, uint64_t* failed) {
  std::lock_guard<std::mutex> lk(s_healed_mtx);
  if (healed) *healed = g_healed.size();
  if (native_calls) *native_calls = s_native_calls_total.load(std::memory_order_relaxed);
  if (in_flight) *in_flight = s_inflight.size();
  if (failed) *failed = s_failed.size();
}

}  // namespace gbakiln
