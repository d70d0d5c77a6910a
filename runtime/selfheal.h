// Self-heal: what happens at a guest address that has no generated function.
// The miss records and the interpreter bridge, forced interpretation with the
// CPU state conversion, the run-time overlay pipeline (emit, compile, load,
// dispatch) and the reports written at exit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/runtime_arm.h"
#include "src/armv4t/interpreter.h"

namespace gba {
class GbaBios;
}

namespace gbakiln {

// ---- miss records and the interpreter bridge -------------------------------

void self_heal_reset();
void self_heal_set_program_identity(const char* title, const char* code, const char* sha1);
bool self_heal_any_misses();
uint32_t self_heal_distinct_misses();
uint64_t self_heal_interpreted_insns();

// Deepest call nesting seen inside the most recent bridge run (diagnostic).
extern uint32_t g_bridge_max_call_depth;

// The bridge with its full result: 1 control handed on, 0 only when an
// explicit max_insns ran out. max_insns 0 means 200,000,000 (after which
// the run stops).
int bridge_interpret(uint32_t pc, uint32_t thumb, uint32_t stop_pc, uint64_t max_insns);

// One report row.
struct SelfHealMiss {
  uint32_t pc = 0;
  uint8_t thumb = 0;
  uint64_t bridged = 0;
};

struct SelfHealCluster {
  uint64_t first = 0;
  uint64_t end = 0;
  bool jump_table_candidate = false;
};

// A copy of the miss records in ascending address order (safe from any
// thread: the records are guarded by a mutex).
std::vector<SelfHealMiss> self_heal_miss_rows();

std::vector<SelfHealCluster> self_heal_cluster_misses(const std::vector<SelfHealMiss>& rows, uint32_t max_gap,
                                                      uint64_t min_run);
// Prints the summary on standard output and writes the proposal to path
// (null: no file). Returns false when the proposal could not be written.
bool self_heal_write_report(const char* path);
// The first bytes of the proposal file and of the coverage JSON.
extern const char kSelfHealReportHeader[];
extern const char kSelfHealCoverageStart[];
// The folder beside the program with the bundled overlay compiler and the
// headers overlays are compiled against.
extern const char kOverlayToolchainDir[];
std::string self_heal_misses_json();
bool self_heal_write_coverage_json(const char* path);

// ---- CPU state conversion --------------------------------------------------

void load_arm_cpu_into_interp(const ArmCpuState& cpu, armv4t::CPUState& s);
void store_interp_into_arm_cpu(const armv4t::CPUState& s, ArmCpuState& cpu);

// Forgets the decoded instructions the bridge and the forced step keep by
// address (entries follow changed code by themselves; this is for a reset).
void interp_decode_cache_clear();

// ---- the overlay seam ------------------------------------------------------

// Dispatch and the miss handler reach the run-time overlays through this
// table. The overlay loader (the self-heal library) installs it for as long
// as it runs; without it no overlay exists: overlay_try_dispatch answers 0
// and a compile request false.
struct OverlayService {
  int (*try_dispatch)(uint32_t pc, int thumb);
  bool (*request_compile)(uint32_t pc, bool thumb);
};
void set_overlay_service(const OverlayService* service);
// Asks the installed overlay service to compile the function at pc; true
// when an overlay for it is installed.
bool overlay_service_request_compile(uint32_t pc, bool thumb);

// The charge and the yield poll as run-time overlays call them (through
// their callbacks table, without the in-line forms): the in-line answers
// first, runtime_tick and runtime_should_yield when those cannot decide.
void overlay_charge(uint32_t cycles);
int overlay_should_yield();

// ---- run-time overlays (the self-heal library) -------------------------------

enum class HealBackend : uint32_t { Gcc = 0, Tcc = 1 };
const char* heal_backend_name(HealBackend b);

struct OverlayWorkItem {
  uint32_t pc = 0;
  bool thumb = false;
  const uint8_t* code = nullptr;
  uint64_t size = 0;
  uint32_t base = 0;
  std::vector<uint8_t> ram;
};

struct OverlayCompiled {
  uint32_t pc = 0;
  bool thumb = false;
  uint32_t crc = 0;
  uint32_t end = 0;
  void* module = nullptr;
  void (*fn)(void) = nullptr;
};

// Key of a guest function: ((pc & ~1) << 1) | thumb.
inline uint64_t overlay_key(uint32_t pc, bool thumb) {
  return (static_cast<uint64_t>(pc & ~1u) << 1) | (thumb ? 1u : 0u);
}

// The file stem "%08X_%08X_%c" of a function's cache files.
std::string overlay_stem(uint32_t pc, uint32_t crc, bool thumb);

void overlay_loader_init(const std::string& cache_base, const std::string& rom_sha1, const gba::GbaBios* bios);
void overlay_loader_shutdown();
bool overlay_enabled();
bool overlay_was_enabled();
uint64_t overlay_game_thread_compile_ns();
bool overlay_bundled_tcc_available();
// The cache directory every compile of this session writes to ("" when off).
std::string overlay_active_cache_dir();

bool overlay_request_compile(uint32_t pc, bool thumb);
void overlay_drain_ready();
bool overlay_query(uint32_t pc, bool thumb, uint64_t* calls);
void overlay_counters(uint64_t* healed, uint64_t* native_calls, uint64_t* in_flight, uint64_t* failed);

// One compile (allow_compile) or cached load. callbacks points at the
// runtime's table (a GbaOverlayCallbacks).
bool overlay_compile_one(const OverlayWorkItem& item, const std::string& cache_dir, const void* callbacks,
                         bool allow_compile, HealBackend backend, OverlayCompiled* out, std::string* error);
// The runtime's callbacks table (filled by overlay_loader_init).
const void* overlay_callbacks();

}  // namespace gbakiln
