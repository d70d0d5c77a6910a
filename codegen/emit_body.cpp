// Body emitter: one discovered guest function becomes the text of its C
// function (resume switch, hooks, one block per instruction, fall-through).
#include "codegen/emit_body.h"

#include <cstdio>
#include <optional>
#include <string>

#include "base/appendf.h"
#include "base/memory_map.h"
#include "src/armv4t/decoder.h"
#include "src/armv4t/disasm.h"
#include "src/armv4t/emit.h"
#include "src/armv4t/emit_fast.h"

namespace gbakiln {

namespace {

using armv4t::Instr;
using armv4t::IrOp;

// Reads and decodes guest instructions of one function from the image.
struct CodeReader {
  const uint8_t* code;
  uint64_t size;
  uint32_t base;
  bool thumb;

  // Decodes the instruction whose bytes lie at image offset `off`, decoded
  // as address `addr`; nothing when the bytes are not wholly inside.
  std::optional<Instr> at(int64_t off, uint32_t addr) const {
    const uint64_t width = thumb ? 2 : 4;
    if (off < 0 || code == nullptr) return std::nullopt;
    const uint64_t uoff = static_cast<uint64_t>(off);
    if (uoff > size || size - uoff < width) return std::nullopt;
    const uint8_t* p = code + uoff;
    if (thumb) {
      const uint16_t h = static_cast<uint16_t>(p[0] | (p[1] << 8));
      return armv4t::ThumbDecoder::decode(h, addr);
    }
    const uint32_t w = uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
    return armv4t::ArmDecoder::decode(w, addr);
  }
};

struct PrePass {
  std::unordered_set<uint32_t> labels;
  std::unordered_set<uint32_t> idle;
  std::unordered_set<uint32_t> return_bx;
};

// Comments must not be closed early by the instruction text.
std::string comment_safe(std::string s) {
  for (size_t p = s.find("*/"); p != std::string::npos; p = s.find("*/", p)) s[p + 1] = ' ';
  return s;
}

// The fast forms of one function, by the address of their first
// instruction, and the per-instruction labels they jump to.
struct FastForms {
  std::unordered_map<uint32_t, std::string> text;
  std::unordered_set<uint32_t> labels;
};

// The instructions a stretch's path may run through: the function's own,
// and, for a function of the cartridge whose bytes lie where it runs, the
// rest of the cartridge's code.
struct PathSource {
  const std::vector<Instr>& instrs;  // the function's, from its start
  const CodeReader& reader;
  uint32_t width;
  uint32_t tail_from;  // the first own address not decoded
  bool others;         // whether other functions' code may be read

  static bool in_cartridge(uint32_t a) {
    const uint32_t top = a >> 24;
    return top >= GK_MAP_TOP_ROM_FIRST && top < GK_MAP_TOP_EEPROM;
  }

  std::optional<Instr> at(const armv4t::CodegenCtx& ctx, uint32_t a) const {
    if (a <= GK_MAP_BIOS_LAST || (a - ctx.start) % width != 0) return std::nullopt;
    if (ctx.start <= a && a < ctx.end) {
      if (a >= tail_from) return std::nullopt;
      return instrs[(a - ctx.start) / width];
    }
    if (!others || !in_cartridge(a)) return std::nullopt;
    return reader.at(static_cast<int64_t>(a) - static_cast<int64_t>(reader.base), a);
  }
};

// The side of a member a path goes on at: for a branch its target when it
// always goes there, when that is the path's start or lies behind it (a
// loop's way back), else the next instruction.
uint32_t followed(const Instr& in, uint32_t start, uint32_t width) {
  const uint32_t next = in.addr + width;
  if (in.op != IrOp::B || in.cond == armv4t::Cond::nv) return next;
  if (in.cond == armv4t::Cond::al || in.target == start) return in.target;
  if (next == start) return next;
  return in.target < in.addr ? in.target : next;
}

// Whether a path may take the branch: not when its function's idle rule
// could see it (the rule must see every turn of such a loop).
bool may_take(const Instr& in, const armv4t::CodegenCtx& ctx, const PathSource& src) {
  if (ctx.start <= in.addr && in.addr < ctx.end) return !(ctx.idle_backedges && ctx.idle_backedges->count(in.addr));
  if (in.target >= in.addr) return true;
  for (uint32_t a = in.target; a < in.addr; a += src.width) {
    const std::optional<Instr> b = src.at(ctx, a);
    if (!b || !armv4t::idle_neutral(*b)) return true;
  }
  return false;
}

constexpr size_t kMaxPath = 32;

// A stretch that does not come back to its start by itself may still be one
// turn of a loop whose body goes on past it (a loop tested at its head, a
// body split by a forward branch, a body starting in another function): the
// path from its end on, through members only, each branch followed as above,
// that comes back to its start within kMaxPath instructions. Empty when there
// is none.
std::vector<Instr> loop_path(const std::vector<Instr>& run, const armv4t::CodegenCtx& ctx, const PathSource& src) {
  const uint32_t start = run.front().addr;
  const Instr& last = run.back();
  if (last.op == IrOp::B && last.target == start) return {};  // a loop already
  std::vector<Instr> path = run;
  std::unordered_set<uint32_t> seen;
  for (const Instr& in : run) seen.insert(in.addr);
  for (;;) {
    const Instr& in = path.back();
    const uint32_t a = followed(in, start, src.width);
    if (in.op == IrOp::B && a == in.target && !may_take(in, ctx, src)) return {};
    if (a == start) return path;
    if (path.size() >= kMaxPath || !seen.insert(a).second) return {};
    const std::optional<Instr> next = src.at(ctx, a);
    if (!next || !armv4t::fast_stretch_member(*next, ctx)) return {};
    path.push_back(*next);
  }
}

// Splits the instructions into straight-line stretches: one starts at the
// function's start, at every label and after every instruction that is no
// member (or a branch), and ends before the next start. A stretch that is
// one turn of a loop runs on along the loop's path (loop_path). A stretch of
// fewer than two instructions keeps only the per-instruction form.
FastForms plan_fast_forms(const std::vector<Instr>& instrs, const std::unordered_set<uint32_t>& labels,
                          const armv4t::CodegenCtx& ctx, const PathSource& src) {
  FastForms out;
  std::vector<Instr> run;
  auto close = [&] {
    if (!run.empty()) {
      const std::vector<Instr> path = loop_path(run, ctx, src);
      const std::vector<Instr>& body = path.empty() ? run : path;
      if (body.size() >= 2) {
        armv4t::FastStretchText t = armv4t::emit_fast_stretch(body, ctx, src.tail_from);
        out.labels.insert(t.slow_labels.begin(), t.slow_labels.end());
        out.text.emplace(run.front().addr, std::move(t.text));
      }
    }
    run.clear();
  };
  for (size_t i = 0; i < instrs.size(); ++i) {
    const Instr& in = instrs[i];
    if (in.addr <= GK_MAP_BIOS_LAST) continue;  // the BIOS latch follows every poll there
    if (labels.count(in.addr)) close();
    if (!armv4t::fast_stretch_member(in, ctx)) {
      close();
      continue;
    }
    run.push_back(in);
    if (in.op == IrOp::B) close();
  }
  close();
  return out;
}

}  // namespace

std::string emit_function_body_str(const Function& fn, const uint8_t* code, uint64_t code_size, uint32_t code_base,
                                   const std::unordered_map<uint64_t, std::string>& entry_names,
                                   const std::unordered_set<uint32_t>* alu_imm_overrides,
                                   const std::unordered_set<uint64_t>* mod_hook_keys) {
  return emit_function_body_str(fn, code, code_size, code_base, entry_names, alu_imm_overrides, mod_hook_keys,
                                BodyOptions{});
}

std::string emit_function_body_str(const Function& fn, const uint8_t* code, uint64_t code_size, uint32_t code_base,
                                   const std::unordered_map<uint64_t, std::string>& entry_names,
                                   const std::unordered_set<uint32_t>* alu_imm_overrides,
                                   const std::unordered_set<uint64_t>* mod_hook_keys, const BodyOptions& options) {
  const bool thumb = is_thumb(fn.mode);
  const uint32_t width = thumb ? 2u : 4u;
  const uint32_t source = fn.source ? fn.source : fn.start;
  const CodeReader reader{code, code_size, code_base, thumb};
  auto offset_of = [&](uint64_t pc) {
    return static_cast<int64_t>(pc - fn.start) + static_cast<int64_t>(source) - static_cast<int64_t>(code_base);
  };

  // Decode once; the pre-pass and the text use the same instructions.
  std::vector<Instr> instrs;
  for (uint64_t pc = fn.start; pc < fn.end; pc += width) {
    std::optional<Instr> in = reader.at(offset_of(pc), static_cast<uint32_t>(pc));
    if (!in) break;
    instrs.push_back(*in);
  }

  // Pre-pass: label targets, idle back-edges, returning BX instructions.
  PrePass pre;
  bool ret_flag[16] = {};
  ret_flag[14] = true;
  int64_t last_barrier = -1;
  std::optional<Instr> prev;
  if (fn.start >= width)
    prev = reader.at(static_cast<int64_t>(source) - width - static_cast<int64_t>(code_base), fn.start - width);
  for (const Instr& in : instrs) {
    const uint32_t pc = in.addr;
    if (in.op == IrOp::B) {
      const uint32_t t = in.target;
      const uint32_t limit = pc < fn.end ? pc : fn.end;
      if (fn.start <= t && t < limit) {
        pre.labels.insert(t);
        if (static_cast<int64_t>(t) > last_barrier) pre.idle.insert(pc);
      } else if (t == pc && pc == fn.start) {
        // A function that is one branch to itself is an idle loop too; each
        // turn of it goes out to the dispatcher instead of to a label.
        pre.idle.insert(pc);
      }
    } else if (in.op == IrOp::BX) {
      const unsigned m = in.rm & 15u;
      if (prev && prev->op == IrOp::LDM && prev->block_load && prev->block_rn == 13 && prev->block_writeback &&
          ((prev->block_list >> m) & 1u))
        pre.return_bx.insert(pc);
      if (ret_flag[m]) pre.return_bx.insert(pc);
    } else if (in.op == IrOp::MOV) {
      const auto& o = in.op2;
      const bool plain = o.is_reg && !o.shift_by_reg && o.shift == armv4t::LSL && o.shift_amount == 0;
      ret_flag[in.rd & 15] = plain && in.cond == armv4t::Cond::al ? ret_flag[o.rm & 15] : false;
    } else if (armv4t::is_dp_writing(in.op) || armv4t::is_single_load(in.op)) {
      ret_flag[in.rd & 15] = false;
    } else if (armv4t::is_test(in.op)) {
      // compares change nothing
    } else if (armv4t::is_word_multiply(in.op) || in.op == IrOp::MRS) {
      ret_flag[in.rd & 15] = false;
    } else if (armv4t::is_long_multiply(in.op)) {
      ret_flag[in.rd & 15] = false;
      ret_flag[in.rn & 15] = false;
    } else if (in.op == IrOp::BL || in.op == IrOp::BL_HI || in.op == IrOp::BL_LO) {
      ret_flag[14] = false;
    } else if (in.op == IrOp::LDM) {
      if (in.block_load)
        for (unsigned r = 0; r < 16; ++r)
          if ((in.block_list >> r) & 1u) ret_flag[r] = false;
    } else if (armv4t::is_swap(in.op)) {
      ret_flag[in.rd & 15] = false;
    }
    if (!armv4t::idle_neutral(in)) last_barrier = pc;
    prev = in;
  }

  std::string s;
  const std::unordered_set<uint32_t> resume(fn.resume_pcs.begin(), fn.resume_pcs.end());
  const bool has_resume = !fn.resume_pcs.empty();
  if (has_resume) {
    s += "    if (g_runtime_resume_pc) {\n";
    s += "        uint32_t _resume = g_runtime_resume_pc; g_runtime_resume_pc = 0u;\n";
    s += "        switch (_resume) {\n";
    for (uint32_t p : fn.resume_pcs) appendf(s, "        case 0x%08Xu: goto L_%08X;\n", p, p);
    s += "        default: break;\n";
    s += "        }\n    }\n";
  }
  if (mod_hook_keys && mod_hook_keys->count(mode_key(fn.start, fn.mode)))
    appendf(s, "    if (gba_mod_function_entry(0x%08Xu, %du, &g_cpu)) return;\n", fn.start, thumb ? 1 : 0);
  appendf(s, "    if (g_runtime_fn_entry_hook) g_runtime_fn_entry_hook(0x%08Xu);\n", fn.start);

  armv4t::CodegenCtx ctx;
  ctx.entry_names = &entry_names;
  ctx.start = fn.start;
  ctx.end = fn.end;
  ctx.thumb = thumb;
  ctx.idle_backedges = &pre.idle;
  ctx.alu_imm_overrides = alu_imm_overrides;
  FastForms fast;
  if (options.fast_stretches) {
    const uint32_t tail_from = instrs.empty() ? fn.end : instrs.back().addr + width;
    const bool others = PathSource::in_cartridge(fn.start) && source == fn.start;
    const PathSource src{instrs, reader, width, tail_from, others};
    fast = plan_fast_forms(instrs, pre.labels, ctx, src);
  }
  for (const Instr& in : instrs) {
    const uint32_t pc = in.addr;
    auto f = fast.text.find(pc);
    if (f != fast.text.end()) {
      // The fast form stands behind the instruction's own label; the
      // per-instruction form follows behind "S_".
      appendf(s, "L_%08X:\n", pc);
      s += f->second;
      appendf(s, "S_%08X:\n", pc);
    } else if (pre.labels.count(pc) || resume.count(pc) || fast.labels.count(pc)) {
      appendf(s, "L_%08X:\n", pc);
    }
    appendf(s, "    /* %08X  %s */\n", pc, comment_safe(armv4t::format_ir(in)).c_str());
    ctx.bx_returns = pre.return_bx.count(pc) != 0;
    bool unimplemented = false;
    const std::string text = armv4t::ArmCodegen::emit_instr(in, ctx, &unimplemented);
    if (has_resume) {
      s += "    {\n";
      s += text;
      s += "    }\n";
    } else {
      s += text;
    }
  }

  appendf(s,
          "    /* fall-through to 0x%08X */\n    g_cpu.R[15] = 0x%08Xu;\n    "
          "runtime_dispatch(0x%08Xu);\n    return;\n",
          fn.end, fn.end, fn.end);
  return s;
}

void emit_function_body(FILE* out, const Function& fn, const uint8_t* code, uint64_t code_size, uint32_t code_base,
                        const std::unordered_map<uint64_t, std::string>& entry_names,
                        const std::unordered_set<uint32_t>* alu_imm_overrides,
                        const std::unordered_set<uint64_t>* mod_hook_keys) {
  const std::string s =
      emit_function_body_str(fn, code, code_size, code_base, entry_names, alu_imm_overrides, mod_hook_keys);
  if (out && !s.empty()) std::fwrite(s.data(), 1, s.size(), out);
}

}  // namespace gbakiln
