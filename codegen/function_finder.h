// The function finder: discovers guest functions in one code image from
// seeds, following calls, branches, jump tables and code pointers.
//
// Use: construct over the image, add seeds and declarations, set the
// options, call run() once, read functions (and collisions, stats).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "codegen/function.h"

namespace armv4t {
struct Instr;
}

namespace gbakiln {

struct DataRange {
  uint32_t start = 0;
  uint32_t end = 0;  // exclusive
  std::string name;
};

struct CodeCopy {
  uint32_t dest = 0;    // run-time address of the copy
  uint32_t source = 0;  // image address of the copied bytes
  uint32_t length = 0;  // bytes
  std::string name;
};

struct Collision {
  uint32_t addr = 0;
  uint32_t other = 0;  // entry of the function being walked, 0 for a seed
  std::string name;
  std::string kind;  // "seed" or "branch"
  uint32_t range_start = 0;
  uint32_t range_end = 0;
  std::string range_name;
};

struct JumpTable {
  uint32_t base = 0;
  uint32_t entry_size = 4;
  uint32_t count = 0;
  uint32_t site = 0;
  uint8_t mode = 0;
  uint8_t via_bx = 0;
  uint8_t bounded = 0;
};

// Indices of FunctionFinder::stats.
enum FinderStat : int {
  kStatFunctionsTotal = 0,
  kStatFunctionsArm,
  kStatFunctionsThumb,
  kStatIndirectBranches,
  kStatTargetsRecorded,
  kStatUndefinedStops,
  kStatJumpTablesEmitted,
  kStatJumpTableEntries,
  kStatJumpTableCandidates,
  kStatJumpTablesUnbounded,
  kStatJumpTablesRefused,
  kStatJumpTablesOverlap,
  kStatCallerSeeds,
  kStatDiscoveredOnly,
  kStatSeededAndDiscovered,
  kStatSeededOnly,
  kStatExcludedRemoved,
  kStatLiteralLoadsChecked,
  kStatLiteralSeeds,
  kStatTableSeedsWithPrologue,
  kStatTablesHarvested,
  kStatTableSeedsWithoutPrologue,
  kStatCopySeeds,
  kStatResumePoints,
  kStatFunctionsWithResume,
  kStatNeverStops,    // walks ended at an ARM instruction with the never condition
  kStatPaddingStops,  // walks ended at a run of 0x00 or 0xFF bytes
  kStatCount
};

// GBAKILN_NO_JT set to anything (even empty) switches jump-table
// recognition off; GBAKILN_JT_REPORT set to anything prints one line per
// examined table. Both are read once per process.
bool jump_table_detection_enabled();
bool jt_report_enabled();

// Where a walk met the plain end of code rather than an instruction that
// ends a function: padding, an undefined encoding, the never condition.
struct CodeEnd {
  uint32_t pc = 0;  // first address not walked
  CpuMode mode = kModeArm;
  uint32_t function = 0;  // entry of the walk that stopped there
  std::string why;        // "padding of 0xFF", "padding of 0x00", "undefined encoding", "never condition"
  uint64_t bytes = 0;     // padding: the length of the run from pc
};

// A run of this many 0x00 or 0xFF bytes is padding, never code.
inline constexpr uint32_t kPaddingRunBytes = 32;

class FunctionFinder {
 public:
  struct SeedBound {
    uint8_t reg = 0xFF;  // 16 or more: none
    uint32_t bound = 0;  // inclusive upper bound
  };

  FunctionFinder(const uint8_t* image, uint64_t image_size, uint32_t base);
  ~FunctionFinder();
  FunctionFinder(const FunctionFinder&) = delete;
  FunctionFinder& operator=(const FunctionFinder&) = delete;

  void add_seed(const FunctionSeed& seed);
  void add_data_range(uint32_t start, uint32_t end, const std::string& name);
  void add_code_copy(uint32_t dest, uint32_t source, uint32_t length, const std::string& name);
  void add_exclude(uint32_t addr, const std::string& reason);

  bool map_addr_to_source(uint32_t addr, uint32_t* out) const;
  bool can_read_at(uint32_t addr, uint32_t n) const;
  bool addr_in_data_range(uint32_t addr) const;
  const DataRange* find_data_range(uint32_t addr) const;
  uint32_t read_u32(uint32_t addr) const;
  uint16_t read_u16(uint32_t addr) const;
  uint32_t read_u32_public(uint32_t addr) const;
  void record_collision(uint32_t addr, uint32_t other, const std::string& name, const std::string& kind);
  std::vector<FunctionSeed> collect_code_copy_seeds() const;

  void run(uint64_t limit);
  void discover_one(uint32_t entry, CpuMode mode, const std::string& name, uint32_t source, bool probe);

  bool looks_like_code(uint32_t addr, CpuMode mode, bool strict) const;
  bool is_arm_func_prologue(uint32_t addr) const;
  bool is_thumb_func_prologue(uint32_t addr) const;
  void harvest_aot_pointer_table(uint32_t table);
  void try_jump_table(uint32_t base, uint32_t entry_size, uint32_t site, bool via_bx, uint32_t bound);

  // Members (public: the embedding program reads the results and may set
  // the four options between construction and run).
  const uint8_t* image;
  uint64_t image_size;
  uint32_t base;
  std::vector<FunctionSeed> seeds;
  std::vector<Function> functions;
  std::unordered_map<uint64_t, uint64_t> index_by_key;
  std::unordered_set<uint64_t> resume_keys;
  std::vector<JumpTable> jump_tables;
  std::unordered_set<uint32_t> jump_table_bases;
  std::unordered_map<uint32_t, SeedBound> seed_bounds;
  std::array<uint64_t, kStatCount> stats{};
  std::vector<DataRange> data_ranges;
  std::vector<CodeCopy> code_copies;
  std::vector<Collision> collisions;
  std::vector<CodeEnd> code_ends;  // in walk order
  std::unordered_set<uint32_t> excluded;
  std::unordered_map<uint32_t, std::string> exclude_reasons;
  std::vector<FunctionSeed> pending_call_seeds;
  std::vector<FunctionSeed> pending_literal_seeds;
  std::vector<FunctionSeed> pending_table_seeds;
  std::unordered_set<uint32_t> harvested_tables;
  std::unordered_set<uint64_t> harvested_keys;
  bool follow_literal_pc = true;
  bool all_resume = false;
  uint32_t aot_code_lo = 0;
  uint32_t aot_code_hi = 0;
  bool probing = false;
  bool probe_collided = false;

 private:
  struct Walk;
  bool decode_at(uint32_t addr, CpuMode mode, armv4t::Instr* out) const;
  bool in_image(uint64_t a) const { return a >= base && a - base < image_size; }
  struct RegFacts;
  void note_target(Walk& w, uint32_t addr, CpuMode m);
  void walk_instructions(Walk& w);
  // The phases of walking one instruction, in the order the walk runs them.
  bool walk_position_ok(uint64_t p, uint32_t width) const;
  bool padding_ends_walk(const Walk& w, uint64_t p, uint32_t pc);
  bool decode_walk_instruction(const Walk& w, uint64_t p, uint32_t pc, armv4t::Instr* in);
  void note_direct_target(Walk& w, const armv4t::Instr& in);
  bool note_bl_pair(Walk& w, const armv4t::Instr& in, uint64_t p, uint32_t* target);
  void note_indirect_targets(Walk& w, const armv4t::Instr& in);
  void dispatch_table_load(Walk& w, const armv4t::Instr& in, bool bl_pair, uint32_t bl_pair_target);
  void recognise_table_load(Walk& w, const armv4t::Instr& in);
  void note_compare_bounds(Walk& w, const armv4t::Instr& in);
  void constant_facts(const Walk& w, const armv4t::Instr& in, RegFacts& f) const;
  void index_facts(const Walk& w, const armv4t::Instr& in, RegFacts& f) const;
  bool update_register_facts(Walk& w, const armv4t::Instr& in, uint32_t* literal) const;
  void follow_literal(uint32_t v);
  // The steps after discovery, in the order run takes them.
  void drop_excluded();
  void sort_and_trim();
  void fold_resume_entries();
  void add_every_resume_point();
  void count_functions(const std::unordered_map<uint64_t, uint8_t>& origin);
  CpuMode walk_mode_ = kModeArm;  // mode of the function being walked
};

}  // namespace gbakiln
