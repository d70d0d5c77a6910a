// Function finder: seeds and declarations, image readers, code tests,
// pointer-table harvest, the walk of one function, jump-table expansion and
// the discovery run.
#include "codegen/function_finder.h"

#include <cstdio>
#include <cstdlib>

#include "base/switches.h"
#include "src/armv4t/decoder.h"
#include "src/armv4t/instr.h"

namespace sw = gbakiln::switches;

namespace gbakiln {

using armv4t::Instr;
using armv4t::IrOp;

namespace {

Instr decode_word(uint32_t word, uint32_t addr) { return armv4t::ArmDecoder().decode(word, addr); }
Instr decode_half(uint16_t half, uint32_t addr) { return armv4t::ThumbDecoder().decode(half, addr); }

}  // namespace

bool jump_table_detection_enabled() {
  static const bool enabled = !sw::is_set(sw::GBAKILN_NO_JT);
  return enabled;
}

bool jt_report_enabled() {
  static const bool enabled = sw::is_set(sw::GBAKILN_JT_REPORT);
  return enabled;
}

// ---------------------------------------------------------------------------
// Construction and declarations

FunctionFinder::FunctionFinder(const uint8_t* image_bytes, uint64_t size, uint32_t base_addr)
    : image(image_bytes), image_size(size), base(base_addr) {}

FunctionFinder::~FunctionFinder() = default;

// Resume seeds are also recorded by address and instruction set together, so an ARM resume entry
// does not mark a Thumb entry at the same address.
void FunctionFinder::add_seed(const FunctionSeed& seed) {
  seeds.push_back(seed);
  if (seed.resume) resume_keys.insert(mode_key(seed.addr, seed.mode));
}

void FunctionFinder::add_data_range(uint32_t start, uint32_t end, const std::string& name) {
  data_ranges.push_back(DataRange{start, end, name});
}

void FunctionFinder::add_code_copy(uint32_t dest, uint32_t source, uint32_t length, const std::string& name) {
  code_copies.push_back(CodeCopy{dest, source, length, name});
}

// Excluding the same address twice keeps one entry in the set, and the later reason replaces the
// earlier one.
void FunctionFinder::add_exclude(uint32_t addr, const std::string& reason) {
  excluded.insert(addr);
  exclude_reasons[addr] = reason;
}

// ---------------------------------------------------------------------------
// Image readers

bool FunctionFinder::map_addr_to_source(uint32_t addr, uint32_t* out) const {
  // An address outside every copy maps to itself. Inside one, it is shifted to the copied bytes:
  // with dest 0x03000000 and source 0x08001000, 0x03000010 becomes 0x08001010. Where copies
  // overlap, the one declared first wins.
  uint32_t a = addr;
  for (const CodeCopy& c : code_copies) {
    // Subtracting before comparing keeps a copy that reaches the top of the address space from
    // wrapping, which dest + length in 32 bits could do.
    if (c.dest <= addr && uint32_t(addr - c.dest) < c.length) {
      a = c.source + (addr - c.dest);
      break;
    }
  }
  // On failure *out is left untouched. A null out makes this a pure test, which is how
  // try_jump_table uses it.
  if (!in_image(a)) return false;
  if (out) *out = a;
  return true;
}

// Only the first byte is mapped; the other n - 1 are taken to follow it directly in the image.
bool FunctionFinder::can_read_at(uint32_t addr, uint32_t n) const {
  uint32_t m = 0;
  if (!map_addr_to_source(addr, &m)) return false;
  // The end is computed in 32 bits, as the mapping is; an n that wraps is
  // refused rather than read.
  uint32_t off = m - base;
  uint32_t end = off + n;
  if (end < off) return false;
  return uint64_t(end) <= image_size;
}

bool FunctionFinder::addr_in_data_range(uint32_t addr) const { return find_data_range(addr) != nullptr; }

const DataRange* FunctionFinder::find_data_range(uint32_t addr) const {
  for (const DataRange& r : data_ranges)
    if (r.start <= addr && addr < r.end) return &r;
  return nullptr;
}

// Little-endian, built byte by byte, so addr needs no alignment. An unreadable address gives 0,
// the same as a stored zero, so callers that must tell the two apart ask can_read_at first.
uint32_t FunctionFinder::read_u32(uint32_t addr) const {
  uint32_t m = 0;
  if (!can_read_at(addr, 4)) return 0;  // never read outside the image
  map_addr_to_source(addr, &m);
  const uint8_t* p = image + (m - base);
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t FunctionFinder::read_u16(uint32_t addr) const {
  uint32_t m = 0;
  if (!can_read_at(addr, 2)) return 0;
  map_addr_to_source(addr, &m);
  const uint8_t* p = image + (m - base);
  return uint16_t(p[0] | p[1] << 8);
}

uint32_t FunctionFinder::read_u32_public(uint32_t addr) const { return can_read_at(addr, 4) ? read_u32(addr) : 0; }

// During a probe only the flag is raised and nothing is added to collisions. Otherwise the data
// range holding addr is copied into the record, and its range fields stay 0 when there is none.
void FunctionFinder::record_collision(uint32_t addr, uint32_t other, const std::string& name, const std::string& kind) {
  if (probing) {
    probe_collided = true;
    return;
  }
  Collision c;
  c.addr = addr;
  c.other = other;
  c.name = name;
  c.kind = kind;
  if (const DataRange* r = find_data_range(addr)) {
    c.range_start = r->start;
    c.range_end = r->end;
    c.range_name = r->name;
  }
  collisions.push_back(std::move(c));
}

// False means only that the bytes cannot be read. An undefined encoding still returns true with
// the instruction's undefined flag set, so callers have to test that themselves.
bool FunctionFinder::decode_at(uint32_t addr, CpuMode mode, Instr* out) const {
  if (is_thumb(mode)) {
    if (!can_read_at(addr, 2)) return false;
    *out = decode_half(read_u16(addr), addr);
  } else {
    if (!can_read_at(addr, 4)) return false;
    *out = decode_word(read_u32(addr), addr);
  }
  return true;
}

// ---------------------------------------------------------------------------
// Code tests

bool FunctionFinder::looks_like_code(uint32_t addr, CpuMode mode, bool strict) const {
  const uint32_t width = is_thumb(mode) ? 2 : 4;
  if (is_thumb(mode) ? (addr & 1u) : (addr & 3u)) return false;
  if (addr_in_data_range(addr)) return false;
  if (!can_read_at(addr, width)) return false;
  // Strict asks for six defined instructions in a row, because a single data word often decodes as
  // something valid.
  const int want = strict ? 6 : 1;
  for (int i = 0; i < want; ++i) {
    uint32_t a = addr + uint32_t(i) * width;
    Instr in;
    // Running out of readable bytes after at least one good instruction still counts as code, so a
    // short function at the very end of the image is accepted.
    if (!decode_at(a, mode, &in)) return i > 0;
    if (in.undefined) return false;
  }
  return true;
}

// Looks for a store-multiple that pushes lr on the r13 stack, in the first or the second word, so
// one setup instruction may come before the push.
bool FunctionFinder::is_arm_func_prologue(uint32_t addr) const {
  for (uint32_t k = 0; k < 2; ++k) {
    Instr in;
    if (!decode_at(addr + 4 * k, kModeArm, &in)) return false;
    if (in.op == IrOp::STM && !in.block_load && in.block_writeback && in.block_rn == 13 && in.block_pre &&
        !in.block_up && (in.block_list & (1u << 14)))
      return true;
  }
  return false;
}

bool FunctionFinder::is_thumb_func_prologue(uint32_t addr) const {
  if (!can_read_at(addr, 2)) return false;
  // 0xB5 is the high byte of a Thumb PUSH that includes lr; a push of low registers alone has 0xB4
  // and does not match.
  return (read_u16(addr) >> 8) == 0xB5;
}

// Works in three steps: collect the leading run of words that point into the configured code span,
// let the targets vote on how the instruction set is encoded, then queue the targets that pass as
// probe seeds. With the span left at its default of 0 to 0 it does nothing.
void FunctionFinder::harvest_aot_pointer_table(uint32_t table) {
  if (aot_code_lo >= aot_code_hi) return;
  if (table & 3u) return;
  if (!in_image(table)) return;
  // Marked before the scan, so a table that turns out to be unusable is not scanned again either.
  if (!harvested_tables.insert(table).second) return;

  struct Entry {
    uint32_t w, a;
  };
  std::vector<Entry> entries;
  entries.reserve(32);
  for (uint32_t i = 0; i < 1024; ++i) {
    uint32_t e = table + 4 * i;
    if (e < table || !can_read_at(e, 4)) break;
    uint32_t w = read_u32(e);
    // Bit 0 clear with bit 1 set is neither a Thumb pointer nor a word-aligned ARM address, so a
    // word such as 0x08000102 ends the table.
    if ((w & 1u) == 0 && (w & 2u)) break;
    uint32_t a = w & ~1u;
    if (a < aot_code_lo || a >= aot_code_hi) break;
    entries.push_back({w, a});
  }
  if (entries.size() < 2) return;

  std::unordered_set<uint32_t> all, thumb_bit, thumb_pro, arm_pro;
  for (const Entry& e : entries) {
    all.insert(e.a);
    if ((e.w & 1u) && looks_like_code(e.a, kModeThumb, true)) thumb_bit.insert(e.a);
    bool tp = can_read_at(e.a, 2) && (read_u16(e.a) >> 8) == 0xB5 && looks_like_code(e.a, kModeThumb, true);
    if (tp)
      thumb_pro.insert(e.a);
    else if (is_arm_func_prologue(e.a) && looks_like_code(e.a, kModeArm, true))
      arm_pro.insert(e.a);
  }
  // The vote counts distinct addresses, so repeated entries carry no extra weight. A reading needs
  // at least two supporters and half of all targets: with six targets three are enough, two are
  // not. The bit 0 reading is tried first, and the two uniform readings each require that no
  // target has the other set's prologue.
  enum { kByBit, kAllThumb, kAllArm, kNone } how = kNone;
  if (thumb_bit.size() > 1 && 2 * thumb_bit.size() >= all.size())
    how = kByBit;
  else if (thumb_pro.size() >= 2 && 2 * thumb_pro.size() >= all.size() && arm_pro.empty())
    how = kAllThumb;
  else if (thumb_pro.empty() && arm_pro.size() > 1 && 2 * arm_pro.size() >= all.size())
    how = kAllArm;
  if (how == kNone) return;

  bool any = false;
  for (const Entry& e : entries) {
    CpuMode m = how == kByBit ? ((e.w & 1u) ? kModeThumb : kModeArm) : how == kAllThumb ? kModeThumb : kModeArm;
    if (!looks_like_code(e.a, m, true)) continue;
    // ARM targets need a prologue even in an accepted table, while Thumb targets may lack one; the
    // statistics below keep the two kinds apart.
    if (!is_thumb(m) && !is_arm_func_prologue(e.a)) continue;
    if (!harvested_keys.insert(mode_key(e.a, m)).second) continue;
    FunctionSeed s;
    s.addr = e.a;
    s.mode = m;
    s.probe = true;
    pending_table_seeds.push_back(s);
    any = true;
    bool pro = is_thumb(m) ? is_thumb_func_prologue(e.a) : is_arm_func_prologue(e.a);
    ++stats[pro ? kStatTableSeedsWithPrologue : kStatTableSeedsWithoutPrologue];
  }
  if (any) ++stats[kStatTablesHarvested];
}

// ---------------------------------------------------------------------------
// Code copies

std::vector<FunctionSeed> FunctionFinder::collect_code_copy_seeds() const {
  std::vector<FunctionSeed> out;
  // Starts with the declared seeds and grows with each find, so overlapping copies or repeated
  // hits yield one seed per address and instruction set.
  std::unordered_set<uint64_t> known;
  for (const FunctionSeed& s : seeds) known.insert(mode_key(s.addr, s.mode));
  for (const CodeCopy& c : code_copies) {
    // A copy is scanned only for the instruction sets that some declared seed inside it already
    // uses; a copy without seeds yields nothing.
    bool has_arm = false, has_thumb = false;
    const uint64_t end = uint64_t(c.dest) + c.length;
    for (const FunctionSeed& s : seeds) {
      if (s.addr >= c.dest && uint64_t(s.addr) < end) (is_thumb(s.mode) ? has_thumb : has_arm) = true;
    }
    if (has_arm) {
      // Rounds up to the first aligned word, so dest 0x03000002 starts at 0x03000004. The 64-bit
      // arithmetic keeps the end from wrapping.
      for (uint64_t j = (uint64_t(c.dest) + 3) & ~uint64_t(3); j + 4 <= end; j += 4) {
        uint32_t ja = uint32_t(j);
        if (!can_read_at(ja, 4)) break;
        Instr in = decode_word(read_u32(ja), ja);
        if (!(in.op == IrOp::STM && in.block_rn == 13 && in.block_pre && !in.block_up && in.block_writeback &&
              !in.block_load && in.block_list != 0))
          continue;
        uint32_t entry = ja;
        // 0xE1A0C00D is mov ip, sp, which belongs to the prologue when it stands just before the
        // push, so the entry moves back one word.
        if (j >= uint64_t(c.dest) + 4 && can_read_at(ja - 4, 4) && read_u32(ja - 4) == 0xE1A0C00Du) entry = ja - 4;
        if (!looks_like_code(entry, kModeArm, true)) continue;
        if (!known.insert(mode_key(entry, kModeArm)).second) continue;
        FunctionSeed s;
        s.addr = entry;
        s.mode = kModeArm;
        s.source = entry + c.source - c.dest;
        s.probe = true;
        out.push_back(s);
      }
    }
    if (has_thumb) {
      for (uint64_t i = (uint64_t(c.dest) + 1) & ~uint64_t(1); i + 2 <= end; i += 2) {
        uint32_t ia = uint32_t(i);
        if (!can_read_at(ia, 2)) break;
        uint16_t h = read_u16(ia);
        // The mask lets PUSH through with or without lr. The low nine bits are the lr flag and the
        // register list; all zero would push nothing and is skipped.
        if ((h & 0xFE00u) != 0xB400u || (h & 0x01FFu) == 0) continue;
        if (!looks_like_code(ia, kModeThumb, true)) continue;
        if (!known.insert(mode_key(ia, kModeThumb)).second) continue;
        FunctionSeed s;
        s.addr = ia;
        s.mode = kModeThumb;
        s.source = ia + c.source - c.dest;
        s.probe = true;
        out.push_back(s);
      }
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// Jump tables

void FunctionFinder::try_jump_table(uint32_t tbase, uint32_t entry_size, uint32_t site, bool via_bx, uint32_t bound) {
  if (entry_size != 4) return;
  // The base is remembered before any check, so a table refused once is not examined again from
  // another jump site.
  if (!jump_table_bases.insert(tbase).second) return;
  const CpuMode fmode = walk_mode_;
  // Here bound is the number of entries and 0 means unknown. Without it the table's end has to be
  // inferred from the entries, so each target must show six defined instructions instead of one.
  const uint32_t limit = bound ? bound : 1024;
  const int checks = bound ? 1 : 6;
  struct Kept {
    uint32_t a;
    CpuMode m;
  };
  std::vector<Kept> kept;
  bool overlap = false;
  for (uint32_t i = 0;; ++i) {
    uint32_t e = tbase + 4 * i;
    if (i > 0 && e < tbase) break;  // wrapped past the address space
    if (!can_read_at(e, 4)) break;
    // Meeting declared data at the first entry marks an overlap; meeting it later simply ends the
    // table.
    if (addr_in_data_range(e)) {
      if (i == 0) overlap = true;
      break;
    }
    uint32_t v = read_u32(e);
    uint32_t a;
    CpuMode m;
    if (via_bx) {
      // BX takes the instruction set from bit 0 of each entry; the other form stays in the mode of
      // the function being walked.
      a = v & ~1u;
      if (a == 0) break;
      m = (v & 1u) ? kModeThumb : kModeArm;
      if (!is_thumb(m) && (v & 2u)) break;
    } else {
      m = fmode;
      a = is_thumb(m) ? (v & ~1u) : (v & ~3u);
      if (a == 0) break;
    }
    if (!in_image(a) || addr_in_data_range(a) || !map_addr_to_source(a, nullptr)) break;
    const uint32_t width = is_thumb(m) ? 2 : 4;
    bool good = true;
    for (int k = 0; k < checks; ++k) {
      Instr in;
      if (!decode_at(a + uint32_t(k) * width, m, &in)) {
        good = k > 0;
        break;
      }
      if (in.undefined) {
        good = false;
        break;
      }
    }
    if (!good) break;
    kept.push_back({a, m});
    if (kept.size() == limit) break;
  }
  // A bounded table must be complete, so five good entries out of six are refused. An unbounded
  // one is accepted as its leading good run, from two entries up.
  const bool emit = bound ? kept.size() == bound : kept.size() >= 2;
  if (jt_report_enabled()) {
    std::fprintf(stderr, "[jt] base=0x%08X site=0x%08X %-6s bound=%-4s want=%u got=%zu -> %s\n", tbase, site,
                 via_bx ? "BX" : "MOVpc", bound ? "yes" : "no", bound, kept.size(),
                 emit      ? "EMIT"
                 : overlap ? "overlap"
                           : "reject");
  }
  if (!emit) {
    if (overlap)
      ++stats[kStatJumpTablesOverlap];
    else if (bound)
      ++stats[kStatJumpTablesRefused];
    else
      ++stats[kStatJumpTablesUnbounded];
    return;
  }
  // Declaring the table as data makes looks_like_code refuse addresses in it and stops later table
  // scans that run into it. Three entries at 0x08001000 cover up to 0x0800100C, exclusive.
  data_ranges.push_back(DataRange{tbase, uint32_t(tbase + 4 * kept.size()), "auto jump_table"});
  for (size_t i = 0; i < kept.size(); ++i) {
    FunctionSeed s;
    s.addr = kept[i].a;
    s.mode = kept[i].m;
    char buf[48];
    std::snprintf(buf, sizeof buf, "autojt_%08X_%02u", tbase, unsigned(i));
    s.name = buf;
    // These are ordinary seeds, not probes. Equal targets are queued once per entry, each named by
    // its index.
    pending_call_seeds.push_back(std::move(s));
    ++stats[kStatJumpTableEntries];
  }
  jump_tables.push_back(JumpTable{tbase, 4, uint32_t(kept.size()), site, fmode, uint8_t(via_bx), uint8_t(bound != 0)});
  ++stats[kStatJumpTablesEmitted];
}

}  // namespace gbakiln
