// The decoders against the GNU disassembler: every Thumb halfword and a
// large ARM corpus covering every class, compared by instruction class,
// condition, registers, immediates and addressing flags.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "src/armv4t/decoder.h"
#include "src/armv4t/disasm.h"

using namespace armv4t;

namespace {

// Each test packs its opcodes into one byte vector, has objdump disassemble it in a single run,
// and looks up the resulting lines by address. The decoder reads the same opcode at the same
// address, and compare() parses objdump's text back into registers, immediates and flags to hold
// against the decoded record. Mismatches gather in a Failures object, so one run reports many of
// them. The address is the link between the two sides: this base must equal the --adjust-vma value
// in disassemble(), or lookups and branch targets stop agreeing.
constexpr u32 kBase = 0x08000000;
const char* kObjdump = "arm-none-eabi-objdump";

struct Line {
  std::string mnemonic;
  std::string operands;  // comment removed
  // Set from objdump's own "<UNDEFINED>" marker, not from our decoder.
  bool undefined = false;
};

// The shell prints "yes" only if the lookup succeeds. With no tool on the path there is no output,
// so fgets returns null and the result is false.
bool objdump_available() {
  FILE* p = popen("command -v arm-none-eabi-objdump >/dev/null 2>&1 && echo yes", "r");
  if (!p) return false;
  char buf[8] = {};
  const bool ok = std::fgets(buf, sizeof buf, p) != nullptr && buf[0] == 'y';
  pclose(p);
  return ok;
}

// Disassembles `bytes` loaded at kBase; lines by address.
std::map<u32, Line> disassemble(const std::vector<u8>& bytes, bool thumb) {
  std::map<u32, Line> out;
  // mkstemp writes the unique name over the X's in place, so this must be a writable array and not
  // a pointer to a literal.
  char path[] = "/tmp/armv4t_corpus_XXXXXX";
  const int fd = mkstemp(path);
  // An empty map reads to the callers as missing output: the ARM test stops on its size check and
  // the Thumb test records each address as having no line.
  if (fd < 0) return out;
  size_t done = 0;
  while (done < bytes.size()) {
    // write() may accept fewer bytes than asked, so the loop goes on from where the last call
    // ended.
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
  // The corpus is a bare image without sections or symbols, so -D and -b binary make objdump treat
  // all of it as code.
  std::string cmd = std::string(kObjdump) + " -D -b binary -m armv4t --adjust-vma=0x8000000 ";
  // A raw image carries no marks that tell ARM from Thumb, so the state has to be forced.
  if (thumb) cmd += "-M force-thumb ";
  cmd += path;
  cmd += " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (p) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) {
      std::string s(buf);
      if (!s.empty() && s.back() == '\n') s.pop_back();
      // An instruction line looks like "8000000:", a tab, the hex field, a tab and the text.
      // Headings and blank lines lack the colon and tab together and are skipped.
      const size_t colon = s.find(":\t");
      if (colon == std::string::npos) continue;
      char* end = nullptr;
      const unsigned long addr = std::strtoul(s.c_str(), &end, 16);
      // No hex digits were read, so the text before the colon is not an address.
      if (end == s.c_str()) continue;
      std::string rest = s.substr(colon + 2);
      const size_t tab = rest.find('\t');  // after the hex field
      rest = tab == std::string::npos ? std::string() : rest.substr(tab + 1);
      Line line;
      // Looked for before the comment is cut off below, so the marker is found even when it stands
      // inside the comment.
      line.undefined = rest.find("<UNDEFINED>") != std::string::npos;
      const size_t at = rest.find('@');
      if (at != std::string::npos) rest = rest.substr(0, at);
      // The first blank ends the mnemonic. An instruction without operands has none, and then the
      // whole text is the mnemonic.
      const size_t sp = rest.find_first_of("\t ");
      line.mnemonic = rest.substr(0, sp);
      if (sp != std::string::npos) line.operands = rest.substr(sp + 1);
      out[static_cast<u32>(addr)] = line;
    }
    pclose(p);
  }
  std::remove(path);
  return out;
}

// ---- objdump syntax

struct Parsed {
  std::string base;
  bool s = false;
  // 14 is "al", the condition meant when the mnemonic names none.
  int cond = 14;
  std::string suffix;
};

// The index in the table is the condition's encoding, so the order matters. "hs" and "lo" are
// second names for "cs" (2) and "cc" (3); -1 means that the text is no condition.
int cond_code(const std::string& c) {
  static const char* names[] = {"eq", "ne", "cs", "cc", "mi", "pl", "vs", "vc",
                                "hi", "ls", "ge", "lt", "gt", "le", "al"};
  for (int i = 0; i < 15; ++i)
    if (c == names[i]) return i;
  if (c == "hs") return 2;
  if (c == "lo") return 3;
  return -1;
}

// Reads what follows the base name and succeeds only if nothing is left over. That strictness is
// what lets parse_mnemonic() reject a wrong base.
bool parse_rest(std::string rest, bool allow_s, bool allow_suffix, Parsed& p) {
  auto take_cond = [&] {
    if (rest.size() >= 2) {
      const int c = cond_code(rest.substr(0, 2));
      if (c >= 0) {
        p.cond = c;
        rest = rest.substr(2);
        return true;
      }
    }
    return false;
  };
  auto take_s = [&] {
    // An "s" counts as the flag mark only at the end or before a condition, so "seq" gives S and
    // eq.
    if (allow_s && !rest.empty() && rest[0] == 's' && (rest.size() == 1 || cond_code(rest.substr(1, 2)) >= 0)) {
      p.s = true;
      rest = rest.substr(1);
    }
  };
  take_s();
  const bool had_cond = take_cond();
  // The flag mark may stand on either side of the condition: "addseq" takes it in the first call,
  // "addeqs" in this one.
  take_s();
  if (allow_suffix) {
    static const char* sfx[] = {"ia", "ib", "da", "db", "fd", "fa", "ed", "ea", "t"};
    for (const char* x : sfx) {
      const std::string xs(x);
      // A suffix must end the text or leave exactly two letters for a condition. "iaeq" after
      // "ldm" passes as "ia" and leaves "eq" for the step below.
      if (rest.compare(0, xs.size(), xs) == 0 && (rest.size() == xs.size() || rest.size() == xs.size() + 2)) {
        p.suffix = xs;
        rest = rest.substr(xs.size());
        break;
      }
    }
    // A condition after the suffix is accepted only if none came before it; a second one stays in
    // the text and fails the parse.
    if (!had_cond) take_cond();
  }
  return rest.empty();
}

// Tries every base that the mnemonic begins with. For "blt", base "b" leaves "lt", which is a
// condition, while base "bl" leaves "t", which it does not allow, so the result is b with
// condition 11.
bool parse_mnemonic(std::string m, Parsed& out) {
  // "<und>" marks an UNPREDICTABLE form; the instruction is still named.
  const size_t und = m.find("<und>");
  if (und != std::string::npos) m.erase(und, 5);
  // Drops a width mark such as ".n", which has no counterpart in the decoded record.
  const size_t dot = m.find('.');
  if (dot != std::string::npos) m = m.substr(0, dot);
  static const struct {
    const char* base;
    bool s, suffix;
  } bases[] = {
      {"and", 1, 0},   {"eor", 1, 0},  {"sub", 1, 0},  {"rsb", 1, 0},   {"add", 1, 0},   {"adc", 1, 0},
      {"sbc", 1, 0},   {"rsc", 1, 0},  {"tst", 0, 0},  {"teq", 0, 0},   {"cmp", 0, 0},   {"cmn", 0, 0},
      {"orr", 1, 0},   {"mov", 1, 0},  {"bic", 1, 0},  {"mvn", 1, 0},   {"lsl", 1, 0},   {"lsr", 1, 0},
      {"asr", 1, 0},   {"ror", 1, 0},  {"rrx", 1, 0},  {"neg", 1, 0},   {"nop", 0, 0},   {"ldr", 0, 1},
      {"str", 0, 1},   {"ldrb", 0, 1}, {"strb", 0, 1}, {"ldrh", 0, 1},  {"strh", 0, 1},  {"ldrsb", 0, 1},
      {"ldrsh", 0, 1}, {"ldm", 0, 1},  {"stm", 0, 1},  {"push", 0, 0},  {"pop", 0, 0},   {"swp", 0, 0},
      {"swpb", 0, 0},  {"mul", 1, 0},  {"mla", 1, 0},  {"umull", 1, 0}, {"umlal", 1, 0}, {"smull", 1, 0},
      {"smlal", 1, 0}, {"svc", 0, 0},  {"mrs", 0, 0},  {"msr", 0, 0},   {"bx", 0, 0},    {"bxns", 0, 0},
      {"b", 0, 0},     {"bl", 0, 0},
  };
  bool found = false;
  for (const auto& b : bases) {
    const std::string base(b.base);
    if (m.compare(0, base.size(), base) != 0) continue;
    Parsed p;
    p.base = base;
    if (!parse_rest(m.substr(base.size()), b.s, b.suffix, p)) continue;
    // If several bases parse in full, the longest one wins, whatever the order of the table.
    if (!found || p.base.size() > out.base.size()) out = p;
    found = true;
  }
  return found;
}

// Facts taken from the operand text without knowing the instruction: registers and immediates are
// in written order, and the flags only say that a character occurs somewhere. compare() decides
// what they mean.
struct Operands {
  std::vector<int> regs;
  std::vector<long long> imms;
  std::string shift;  // shift word found in the operands
  bool bang = false, caret = false, minus = false, post = false;
  std::string text;
};

// Returns -1 for any other word, so shift names and status register names do not end up in the
// register list.
int reg_code(const std::string& t) {
  if (t.size() >= 2 && t[0] == 'r' && std::all_of(t.begin() + 1, t.end(), ::isdigit)) return std::atoi(t.c_str() + 1);
  static const struct {
    const char* n;
    int r;
  } names[] = {{"sb", 9}, {"sl", 10}, {"fp", 11}, {"ip", 12}, {"sp", 13}, {"lr", 14}, {"pc", 15}};
  for (const auto& n : names)
    if (t == n.n) return n.r;
  return -1;
}

Operands parse_operands(const std::string& s) {
  Operands o;
  o.text = s;
  o.bang = s.find('!') != std::string::npos;
  o.caret = s.find('^') != std::string::npos;
  o.minus = s.find('-') != std::string::npos;
  // Something after the closing bracket means post-indexing, as in "[r1], #4"; "[r1, #4]" does not
  // match.
  o.post = s.find("],") != std::string::npos;
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] == '#') {
      // Base 0 accepts decimal, 0x and a leading minus, so "#-4" is stored as -4.
      o.imms.push_back(std::strtoll(s.c_str() + i + 1, nullptr, 0));
      ++i;
      while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '-')) ++i;
      // A non-canonical rotated immediate is written "#imm8, rotation".
      if (s.compare(i, 2, ", ") == 0 && i + 2 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 2]))) {
        // "#255, 8" thus gives two entries, 255 and 8, which compare() later folds into one value.
        o.imms.push_back(std::strtoll(s.c_str() + i + 2, nullptr, 0));
        i += 2;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
      }
      continue;
    }
    if (std::isalpha(static_cast<unsigned char>(s[i]))) {
      size_t j = i;
      while (j < s.size() && std::isalnum(static_cast<unsigned char>(s[j]))) ++j;
      // The whole word is taken before the lookup, so a letter inside a longer word cannot pass
      // for a register.
      const std::string tok = s.substr(i, j - i);
      const int r = reg_code(tok);
      if (r >= 0) o.regs.push_back(r);
      if (tok == "lsl" || tok == "lsr" || tok == "asr" || tok == "ror" || tok == "rrx") o.shift = tok;
      i = j;
      continue;
    }
    ++i;
  }
  return o;
}

// The order must follow the numeric values of the shift types, since the type is used as the
// index.
const char* shift_word(u32 t) {
  static const char* n[] = {"lsl", "lsr", "asr", "ror", "rrx"};
  return t < 5 ? n[t] : "?";
}

// Expected shift word and immediate of a register shifted by an immediate.
void expect_imm_shift(u32 type, u32 amount, std::string& word, std::vector<long long>& imms) {
  // A left shift by 0 is a plain register, and objdump writes no shift for it.
  if (type == LSL && amount == 0) return;
  word = shift_word(type);
  // RRX moves by one bit and is written without an amount.
  if (type == RRX) return;
  // For the other types an amount of 0 is how the encoding expresses 32, and objdump prints it as
  // "#32". An amount already stored as 32 passes through unchanged.
  imms.push_back(amount == 0 ? 32 : amount);
}

// Each number is followed by a space, which is why the messages that use this go on with "vs "
// directly.
std::string join(const std::vector<int>& v) {
  std::string s;
  for (int x : v) s += std::to_string(x) + " ";
  return s;
}

// Ascending order, the same as in objdump's register lists, so the vectors can be compared
// directly.
std::vector<int> list_regs(u16 list) {
  std::vector<int> v;
  for (int r = 0; r < 16; ++r)
    if (list & (1u << r)) v.push_back(r);
  return v;
}

// Compares one decoded record with objdump's line; returns "" when they
// agree.
std::string compare(const Instr& in, const Line& line) {
  if (line.undefined) return "objdump: undefined";
  Parsed p;
  if (!parse_mnemonic(line.mnemonic, p)) return "unknown mnemonic";
  const Operands o = parse_operands(line.operands);
  const std::string ours = ir_op_name(in.op);
  std::string base = p.base;
  // Shifts and nop are printed under their own names but are MOV with a shifted register operand.
  // p.base keeps the printed name for the checks below.
  if (base == "lsl" || base == "lsr" || base == "asr" || base == "ror" || base == "rrx" || base == "nop") base = "mov";
  if (base == "neg") base = "rsb";
  if (base == "svc") base = "swi";
  // BX with bits 2-0 set reads as the ARMv8-M BXNS; ARMv4T ignores them.
  if (base == "bxns") base = "bx";
  // A push or pop of one ARM register can be encoded as a single transfer or as a block transfer.
  // The decoded operation picks the class here, and the branches below check that its addressing
  // really is that of a push or pop.
  if (base == "push") base = in.op == IrOp::STR ? "str" : "stm";
  if (base == "pop") base = in.op == IrOp::LDR ? "ldr" : "ldm";
  if (base != ours) return "class " + base + " vs " + ours;
  if (p.cond != static_cast<int>(in.cond)) return "condition";

  std::vector<int> regs;
  std::vector<long long> imms;
  std::string shift;
  // The ranges tested below (1 to 16, 23 to 30, 37 to 40) rest on the order of the enumerators in
  // IrOp. Inserting or moving one there needs the same change here.
  const u32 op = static_cast<u32>(in.op);
  const u32 h = in.raw;
  if (op >= 1 && op <= 16) {
    if (p.base == "nop") {
      // The nop is a move of a register to itself with no shift: r8 in Thumb state, r0 in ARM
      // state. No operands are printed, so the record is checked directly.
      return (in.rd == in.op2.rm && in.op2.is_reg && in.op2.shift == LSL && !in.op2.shift_by_reg &&
              in.op2.shift_amount == 0 && in.rd == (in.thumb ? 8 : 0))
                 ? ""
                 : "nop";
    }
    // These four set the flags without an "s" in the mnemonic, so the text says nothing to compare
    // set_flags with.
    const bool test = in.op == IrOp::TST || in.op == IrOp::TEQ || in.op == IrOp::CMP || in.op == IrOp::CMN;
    if (!test && p.s != in.set_flags) return "S flag";
    const Op2& o2 = in.op2;
    if (!in.thumb) {
      if (in.op == IrOp::MOV || in.op == IrOp::MVN)
        regs = {in.rd};
      else if (test)
        regs = {in.rn};
      else
        regs = {in.rd, in.rn};
      if (o2.is_reg) {
        regs.push_back(o2.rm);
        if (o2.shift_by_reg) {
          // With a shift by register, shift_amount holds the number of the register, not a count.
          regs.push_back(o2.shift_amount);
          shift = shift_word(o2.shift);
        } else {
          expect_imm_shift(o2.shift, o2.shift_amount, shift, imms);
        }
      } else {
        imms.push_back(o2.imm);
      }
    } else if (o2.is_reg && o2.shift_by_reg) {  // ALU shift by register
      // Thumb operands are printed in a shape that depends on the format, so the branches from
      // here on go by the top bits of the halfword. The destination is also the value shifted and
      // is written once.
      regs = {in.rd, o2.shift_amount};
      shift = shift_word(o2.shift);
    } else if ((h >> 13) == 0 && in.op == IrOp::MOV) {  // shift by immediate
      regs = {in.rd, o2.rm};
      expect_imm_shift(o2.shift, o2.shift_amount, shift, imms);
    } else if ((h >> 13) == 0) {  // add/subtract
      regs = {in.rd, in.rn};
      if (o2.is_reg)
        regs.push_back(o2.rm);
      else
        imms.push_back(o2.imm);
    } else if ((h >> 13) == 1) {  // immediate
      regs = {in.rd};
      imms.push_back(o2.imm);
    } else if ((h >> 10) == 0x10) {  // ALU
      // A Thumb negate is RSB from zero. It is printed as "neg" with two registers, so the zero is
      // left out of the expected immediates.
      if (in.op == IrOp::RSB)
        regs = {in.rd, in.rn};
      else
        regs = {test ? in.rn : in.rd, o2.rm};
    } else if ((h >> 10) == 0x11) {  // high registers
      regs = {in.rd, o2.rm};
    } else if ((h >> 12) == 0xA) {  // load address
      regs = {in.rd, in.rn};
      imms.push_back(o2.imm);
    } else {  // adjust SP
      // SP is both source and destination here but is printed once.
      regs = {13};
      imms.push_back(o2.imm);
    }
    // When the shift is the instruction itself, its name is in the mnemonic and not in the
    // operands. 0x0088 is "lsls r0, r1, #2": o.shift is empty, the expected word is "lsl", and
    // p.base matches it.
    if (o.shift != shift && !(p.base == shift)) return "shift " + o.shift + " vs " + shift;
  } else if (op >= 23 && op <= 30) {
    if (p.base == "push" || p.base == "pop") {
      // A single-register pop is a load from SP that then adds 4; a push first subtracts 4 and
      // writes SP back. SP itself is not printed, so these fields are checked here and only the
      // register is compared.
      const bool ok = p.base == "pop"
                          ? (in.mem_rn == 13 && !in.mem_pre && in.mem_up && in.mem_imm == 4)
                          : (in.mem_rn == 13 && in.mem_pre && !in.mem_up && in.mem_writeback && in.mem_imm == 4);
      if (!ok || o.regs != std::vector<int>{in.rd}) return "push/pop alias";
      return "";
    }
    regs = {in.rd, in.mem_rn};
    if (in.mem_reg_offset) {
      regs.push_back(in.mem_rm);
      expect_imm_shift(in.mem_shift, in.mem_shift_amount, shift, imms);
    } else if (in.mem_imm) {
      imms.push_back(in.mem_imm);
    }
    if (o.shift != shift) return "offset shift";
    // With no offset there is nothing whose sign could matter, so the direction is compared only
    // when an offset exists.
    if ((in.mem_reg_offset || in.mem_imm) && o.minus != !in.mem_up) return "offset sign";
    // objdump leaves the mark off a PC-relative form.
    if (in.mem_rn != 15 && o.bang != (in.mem_pre && in.mem_writeback)) return "write-back mark";
    if (o.post != !in.mem_pre) return "indexing";
    // Offsets are compared as magnitudes, since the sign was checked above. Zeros are dropped
    // because a zero offset adds nothing to the expected list, whether or not objdump prints it.
    std::vector<long long> got;
    for (long long v : o.imms)
      if (v) got.push_back(v < 0 ? -v : v);
    if (o.regs != regs) return "registers " + join(o.regs) + "vs " + join(regs);
    if (got != imms) return "immediates";
    return "";
  } else if (in.op == IrOp::LDM || in.op == IrOp::STM) {
    const std::vector<int> list = list_regs(in.block_list);
    if (p.base == "push" || p.base == "pop") {
      if (in.block_rn != 13 || !in.block_writeback) return "push/pop base";
      // Push must be decrement before and pop increment after; any other mode would not be a stack
      // alias.
      if (p.base == "pop" ? (in.block_pre || !in.block_up) : (!in.block_pre || in.block_up)) return "push/pop mode";
      regs = list;
    } else {
      regs = {in.block_rn};
      regs.insert(regs.end(), list.begin(), list.end());
      bool pre = false, up = true;
      const std::string& x = p.suffix;
      const bool load = in.op == IrOp::LDM;
      // The stack names depend on the direction: "ed" is increment before for a load but decrement
      // after for a store. With no suffix, "ia", "fd" on a load or "ea" on a store, the defaults
      // of increment after stand.
      if (x == "ib" || x == (load ? "ed" : "fa")) pre = true;
      if (x == "da" || x == (load ? "fa" : "ed")) up = false;
      if (x == "db" || x == (load ? "ea" : "fd")) pre = true, up = false;
      if (pre != in.block_pre || up != in.block_up) return "addressing mode " + x;
      bool wb = in.block_writeback;
      // When a Thumb load also loads its base register, objdump leaves out the "!", so the mark is
      // not expected, whatever the record says.
      if (in.thumb && load && (in.block_list & (1u << in.block_rn))) wb = false;
      if (o.bang != wb) return "write-back mark";
    }
    if (o.caret != in.block_user) return "user-bank mark";
  } else if (in.op == IrOp::SWP || in.op == IrOp::SWPB) {
    regs = {in.rd, in.rm, in.rn};
  } else if (in.op == IrOp::MUL || in.op == IrOp::MLA) {
    if (p.s != in.set_flags) return "S flag";
    // The Thumb multiply is printed with two registers, as the destination is also a factor.
    if (in.thumb)
      regs = {in.rd, in.rs};
    else if (in.op == IrOp::MUL)
      regs = {in.rd, in.rm, in.rs};
    else
      regs = {in.rd, in.rm, in.rs, in.rn};
  } else if (op >= 37 && op <= 40) {
    if (p.s != in.set_flags) return "S flag";
    // The register for the low half of the result is written first, and the record keeps it in rn,
    // with the high half in rd.
    regs = {in.rn, in.rd, in.rm, in.rs};
  } else if (in.op == IrOp::B || in.op == IrOp::BL) {
    // Parsing stops at the first character that is not part of the number, so a symbol printed
    // after the address does no harm.
    return std::strtoull(line.operands.c_str(), nullptr, 0) == in.target ? "" : "target";
  } else if (in.op == IrOp::BX) {
    regs = {in.rm};
  } else if (in.op == IrOp::SWI) {
    return std::strtoull(line.operands.c_str(), nullptr, 0) == in.aux_imm ? "" : "comment field";
  } else if (in.op == IrOp::MRS || in.op == IrOp::MSR) {
    const bool spsr = line.operands.find("SPSR") != std::string::npos;
    if (spsr != in.psr_spsr) return "status register";
    if (in.op == IrOp::MRS) {
      regs = {in.rd};
    } else {
      // "PSR_" fits both CPSR_ and SPSR_; the field letters run from there to the comma.
      const size_t us = line.operands.find("PSR_");
      const size_t comma = line.operands.find(',');
      if (us == std::string::npos || comma == std::string::npos) return "field mask syntax";
      const std::string letters = line.operands.substr(us + 4, comma - us - 4);
      u32 mask = 0;
      // "fc" gives 8 + 1 = 9. An unknown letter sets bit 4, outside the four field bits, so the
      // mask cannot match by accident.
      for (char c : letters) mask |= c == 'c' ? 1 : c == 'x' ? 2 : c == 's' ? 4 : c == 'f' ? 8 : 16;
      if (mask != in.psr_mask) return "field mask";
      if (in.op2.is_reg) {
        regs = {in.op2.rm};
      } else {
        imms.push_back(in.op2.imm);
      }
    }
  } else {
    // An operation without a branch above counts as a failure and not as a match. The Thumb BL
    // halves are checked in their own loops in the test.
    return "no comparison for " + ours;
  }
  if (o.regs != regs) return "registers " + join(o.regs) + "vs " + join(regs);
  std::vector<long long> got = o.imms;
  if (got.size() == 2) {  // "#imm8, rotation"
    // Rotates right as the encoding does: 255 with rotation 8 becomes 0xFF000000. A rotation of 0
    // is kept apart because shifting a 32-bit value by 32 is undefined in C++.
    const u32 v = static_cast<u32>(got[0]), r = static_cast<u32>(got[1]) & 31;
    got = {static_cast<long long>(r ? (v >> r) | (v << (32 - r)) : v)};
  }
  // objdump may print a constant as negative; cutting it to 32 bits makes -16777216 equal to
  // 0xFF000000.
  for (auto& v : got) v = static_cast<u32>(v);
  if (got != imms) return "immediates";
  return "";
}

struct Failures {
  size_t count = 0;
  std::string first;
  void add(const Instr& in, const Line& l, const std::string& why) {
    // All failures are counted, but only the first 40 are described, which keeps the report
    // readable if a whole class goes wrong.
    if (count++ < 40) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%08x ", in.raw);
      first +=
          std::string(buf) + why + " | objdump: " + l.mnemonic + " " + l.operands + " | ours: " + format_ir(in) + "\n";
    }
  }
};

// Bytes go out lowest first on any host, the order in which objdump reads the image. put16 does
// the same.
void put32(std::vector<u8>& b, u32 w) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<u8>(w >> (8 * i)));
}
void put16(std::vector<u8>& b, u16 h) {
  b.push_back(static_cast<u8>(h));
  b.push_back(static_cast<u8>(h >> 8));
}

}  // namespace

// Encoding spaces the decoder treats as undefined while later architectures
// (which objdump knows) give them a meaning; the disassembler is not
// consulted there.
//   ARM coprocessor space: the handheld has no coprocessor.
//   ARM bits 27-25 = 011 with bit 4 set: media instructions of ARMv6.
//   ARM multiply space beyond MUL/MULL/SWP: exclusive loads and stores.
//   ARM halfword stores with SH = 2 or 3: doubleword transfers of ARMv5TE.
//   Thumb 0xE800-0xEFFF: the first half of a 32-bit Thumb-2 instruction.
//   Thumb 0xB100-0xBFFF outside PUSH/POP/ADD SP: CBZ, extends, REV, CPS,
//   BKPT and IT of later architectures.
// And two Thumb encodings with a different reading here:
//   0x4780-0x47FF: BX; bit 7 (BLX on ARMv5) is ignored.
//   0xDE00-0xDEFF: a branch with condition "always" (UDF on later cores).
TEST(DecoderVsObjdump, ArmCorpus) {
  ASSERT_TRUE(objdump_available()) << "arm-none-eabi-objdump not found; install binutils-arm-none-eabi";
  // The fixed seed gives the same corpus on every run of a build, so a failing word can be found
  // again.
  std::mt19937 rng(20261219);
  // The full width is handled apart because 1u << 32 is undefined.
  auto r = [&](u32 bits) { return static_cast<u32>(rng()) & ((bits >= 32) ? 0xFFFFFFFFu : ((1u << bits) - 1)); };
  std::vector<u32> words;
  std::vector<u32> undefined_words;
  const int per_class = 20000;
  for (int i = 0; i < per_class; ++i) {
    // Yields 0 to 14; condition 15 is left out of the corpus.
    const u32 cond = r(4) % 15;
    const u32 c = cond << 28;
    u32 opc = r(4), s = r(1);
    // TST, TEQ, CMP and CMN without the S bit are other instructions, such as the status register
    // moves, so the bit is forced.
    if (opc >= 8 && opc <= 11) s = 1;
    // MOV and MVN have no first operand and the four tests no destination; those fields are kept
    // at zero.
    const u32 rn = (opc == 13 || opc == 15) ? 0 : r(4) << 16;
    const u32 rd = (opc >= 8 && opc <= 11) ? 0 : r(4) << 12;
    words.push_back(c | 1u << 25 | opc << 21 | s << 20 | rn | rd | r(12));                     // dp immediate
    words.push_back(c | opc << 21 | s << 20 | rn | rd | r(5) << 7 | r(2) << 5 | r(4));         // dp imm shift
    words.push_back(c | opc << 21 | s << 20 | rn | rd | r(4) << 8 | r(2) << 5 | 0x10 | r(4));  // dp reg shift
    const u32 a = r(1);
    // Bit 21 selects MLA. MUL has no addend, so its register field stays zero.
    words.push_back(c | a << 21 | r(1) << 20 | r(4) << 16 | (a ? r(4) << 12 : 0) | r(4) << 8 | 0x90 | r(4));
    words.push_back(c | 0x00800090 | r(3) << 20 | r(8) << 12 | r(4) << 8 | r(4));  // long multiply
    words.push_back(c | 0x01000090 | r(1) << 22 | r(8) << 12 | r(4));              // swap
    {
      const u32 pre = r(1), l = r(1), imm = r(1);
      // Write-back is drawn only for pre-indexed forms, as post-indexing leaves the bit clear
      // here.
      const u32 w = pre ? r(1) : 0;
      // Stores get only SH = 1, the halfword; loads get 1 to 3, which adds the signed byte and
      // signed halfword.
      const u32 sh = l ? 1 + r(2) % 3 : 1;
      // An immediate offset is split into two nibbles around the fixed 0x90 bits; a register
      // offset leaves the upper nibble zero.
      const u32 off = imm ? (r(4) << 8 | r(4)) : r(4);
      words.push_back(c | 0x90 | pre << 24 | r(1) << 23 | imm << 22 | w << 21 | l << 20 | r(8) << 12 | sh << 5 | off);
    }
    {
      const u32 reg = r(1);
      // Bit 4 stays clear in the register form, since setting it would leave the single transfer
      // space.
      const u32 off = reg ? (r(5) << 7 | r(2) << 5 | r(4)) : r(12);
      words.push_back(c | 0x04000000 | reg << 25 | r(5) << 20 | r(8) << 12 | off);  // single transfer
    }
    // About one word in eight gets an empty register list on purpose, which 16 random bits would
    // hardly ever produce.
    words.push_back(c | 0x08000000 | r(5) << 20 | r(4) << 16 | (r(3) == 0 ? 0 : r(16)));  // block
    words.push_back(c | 0x0A000000 | r(25));                                              // b, bl
    words.push_back(c | 0x012FFF10 | r(4));                                               // bx
    words.push_back(c | 0x0F000000 | r(24));                                              // swi
    switch (r(2)) {
      case 0: words.push_back(c | 0x010F0000 | r(1) << 22 | r(4) << 12); break;
      case 1: words.push_back(c | 0x0120F000 | r(1) << 22 | r(4) << 16 | r(4)); break;
      default: words.push_back(c | 0x0320F000 | r(1) << 22 | r(4) << 16 | r(12)); break;
    }
    if (i % 4 == 0) {
      u32 cop;
      // Draws again while bits 27-24 are all ones, because that pattern is SWI and not coprocessor
      // space.
      do cop = c | 0x0C000000 | r(26);
      while (((cop >> 24) & 0xF) == 0xF);
      undefined_words.push_back(cop);
      undefined_words.push_back(c | 0x06000010 | (r(25) & ~0x10u & 0x01FFFFEFu));
      undefined_words.push_back(c | 0x90 | (r(1) << 24 | r(4) << 20 | r(8) << 12) | (2 + r(1)) << 5 | r(4) | r(4) << 8 |
                                (1u << 22));
      // The random bits above may have set the load bit, which would make this a valid signed
      // load.
      undefined_words.back() &= ~(1u << 20);  // a store
      // bits 27-23 = 00011, or 00010 with bits 21-20 not 00.
      const u32 mid = r(1) ? (3u << 23 | r(3) << 20) : (2u << 23 | r(1) << 22 | (1 + r(2) % 3) << 20);
      undefined_words.push_back(c | mid | r(4) << 16 | r(4) << 12 | r(4) << 8 | 0x90 | r(4));
    }
  }
  // These words are checked against our decoder alone and do not go into the bytes given to
  // objdump.
  for (u32 w : undefined_words) {
    SCOPED_TRACE(testing::Message() << std::hex << w);
    ASSERT_TRUE(ArmDecoder::decode(w, kBase).undefined) << format_ir(ArmDecoder::decode(w, kBase));
  }

  std::vector<u8> bytes;
  for (u32 w : words) put32(bytes, w);
  const auto lines = disassemble(bytes, false);
  // Each word must have its own line; a disassembly that was cut short stops the test here and
  // does not flood the report.
  ASSERT_EQ(lines.size(), words.size()) << "objdump output incomplete";
  Failures f;
  for (size_t i = 0; i < words.size(); ++i) {
    const u32 addr = kBase + static_cast<u32>(4 * i);
    const Instr in = ArmDecoder::decode(words[i], addr);
    const auto it = lines.find(addr);
    if (it == lines.end()) {
      f.add(in, Line{}, "no objdump line");
      continue;
    }
    // The corpus is built from defined encodings, so an undefined result is a failure whatever
    // objdump says.
    if (in.undefined) {
      f.add(in, it->second, "decoded as undefined");
      continue;
    }
    const std::string why = compare(in, it->second);
    if (!why.empty()) f.add(in, it->second, why);
  }
  EXPECT_EQ(f.count, 0u) << f.first;
  RecordProperty("arm_words", static_cast<int>(words.size()));
}

TEST(DecoderVsObjdump, EveryThumbHalfword) {
  ASSERT_TRUE(objdump_available()) << "arm-none-eabi-objdump not found; install binutils-arm-none-eabi";
  std::vector<u8> bytes;
  std::vector<std::pair<u32, u16>> plain;      // (address, halfword)
  std::vector<std::pair<u32, u16>> bl_first;   // first half at address, 0xF800 after it
  std::vector<std::pair<u32, u16>> bl_second;  // 0xF000 at address, the half after it
  // Gives the address of the next halfword, so it has to be called before put16() appends it.
  auto here = [&] { return kBase + static_cast<u32>(bytes.size()); };
  for (u32 h = 0; h < 0xE800; ++h) {
    plain.push_back({here(), static_cast<u16>(h)});
    put16(bytes, static_cast<u16>(h));
  }
  for (u32 h = 0xF000; h < 0xF800; ++h) {
    bl_first.push_back({here(), static_cast<u16>(h)});
    put16(bytes, static_cast<u16>(h));
    // objdump needs both halves to name a BL. This second half has a zero offset, so the printed
    // target depends on the first half alone.
    put16(bytes, 0xF800);
  }
  for (u32 h = 0xF800; h <= 0xFFFF; ++h) {
    bl_second.push_back({here(), static_cast<u16>(h)});
    // The reverse: a first half with a zero offset leaves the target to the second half.
    put16(bytes, 0xF000);
    put16(bytes, static_cast<u16>(h));
  }
  // Kept out of the image because objdump would join each one with the halfword after it and the
  // following addresses would no longer line up.
  for (u32 h = 0xE800; h < 0xF000; ++h) ASSERT_TRUE(ThumbDecoder::decode(static_cast<u16>(h), kBase).undefined) << h;

  const auto lines = disassemble(bytes, true);
  Failures f;
  size_t compared = 0;
  for (const auto& [addr, h] : plain) {
    const Instr in = ThumbDecoder::decode(h, addr);
    const auto it = lines.find(addr);
    if (it == lines.end()) {
      f.add(in, Line{}, "no objdump line");
      continue;
    }
    // The mask keeps PUSH and POP out of this group: 0xB500 & 0x1600 is 0x1400, while 0xB600 gives
    // 0x1600 and counts as undefined here.
    const bool misc = h >= 0xB100 && h <= 0xBFFF && (h & 0x1600) != 0x1400;
    if (misc) {
      if (!in.undefined) f.add(in, it->second, "expected undefined");
      continue;
    }
    if (h >= 0x4780 && h <= 0x47FF) {
      // The register is bits 6-3, so 0x4790 must give r2.
      if (in.op != IrOp::BX || in.rm != ((h >> 3) & 15)) f.add(in, it->second, "expected bx");
      continue;
    }
    if (h >= 0xDE00 && h <= 0xDEFF) {
      if (in.op != IrOp::B || in.cond != Cond::al) f.add(in, it->second, "expected b with cond al");
      continue;
    }
    if (in.undefined) {
      // objdump may show an undefined halfword with its marker or as "udf"; either one agrees with
      // us.
      if (!it->second.undefined && it->second.mnemonic != "udf") f.add(in, it->second, "decoded as undefined");
      continue;
    }
    const std::string why = compare(in, it->second);
    if (!why.empty()) f.add(in, it->second, why);
    ++compared;
  }
  for (const auto& [addr, h] : bl_first) {
    const Instr in = ThumbDecoder::decode(h, addr);
    const auto it = lines.find(addr);
    if (it == lines.end() || it->second.mnemonic != "bl" || in.op != IrOp::BL_HI ||
        std::strtoull(it->second.operands.c_str(), nullptr, 0) != in.target)
      f.add(in, it == lines.end() ? Line{} : it->second, "bl first half");
  }
  for (const auto& [addr, h] : bl_second) {
    // The second half sits two bytes into the pair, but objdump lists the pair under the address
    // of the first half.
    const Instr in = ThumbDecoder::decode(h, addr + 2);
    const auto it = lines.find(addr);
    if (it == lines.end() || it->second.mnemonic != "bl" || in.op != IrOp::BL_LO ||
        std::strtoull(it->second.operands.c_str(), nullptr, 0) != addr + 4 + in.aux_imm)
      f.add(in, it == lines.end() ? Line{} : it->second, "bl second half");
  }
  EXPECT_EQ(f.count, 0u) << f.first;
  // Guards against a pass in which most of the 59392 plain halfwords were skipped and not
  // compared.
  EXPECT_GT(compared, 50000u);
}
