// Fast form of a straight-line stretch: the members' statements over locals,
// the entry check, the exits.
#include "src/armv4t/emit_fast.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "base/appendf.h"
#include "base/memory_map.h"
#include "src/armv4t/decoder.h"

namespace armv4t {

namespace {

using gbakiln::appendf;

std::string hex(u32 v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08Xu", v);
  return buf;
}

u32 width_of(const Instr& in) { return in.thumb ? 2u : 4u; }

unsigned list_count(u16 list) {
  unsigned n = 0;
  for (unsigned i = 0; i < 16; ++i) n += (list >> i) & 1u;
  return n;
}

// The most one access of the width can cost anywhere in the map.
u32 worst_access(u32 width) {
  u32 worst = 0;
  for (u32 top = 0; top < 16; ++top)
    for (int seq = 0; seq < 2; ++seq) worst = std::max(worst, gk_map_access_cycles(top << 24, width, seq));
  return worst;
}

// The register-shift forms of the operand: ROR by 0 is RRX, which reads C.
bool op2_reads_carry_value(const Op2& o) {
  return o.is_reg && !o.shift_by_reg && imm_shift_form(o.shift, o.shift_amount) == ShiftForm::Rrx;
}

// Flags an executed member writes, as NZCV bits 3..0.
unsigned flags_written(const Instr& in) {
  if (is_data_processing(in.op) && in.set_flags) return is_arith(in.op) ? 0xFu : 0xEu;
  if (is_word_multiply(in.op) && in.set_flags) return 0xCu;
  return 0;
}

// Whether a member may read any flag (conservatively: all of them).
bool reads_flags(const Instr& in) {
  if (in.cond != Cond::al && in.cond != Cond::nv) return true;
  if (is_data_processing(in.op)) {
    if (in.op == IrOp::ADC || in.op == IrOp::SBC || in.op == IrOp::RSC) return true;
    if (op2_reads_carry_value(in.op2)) return true;
    if (in.set_flags && !is_arith(in.op) && (in.op2.is_reg || in.op2.imm_carry == 2)) return true;
  }
  if (is_single_transfer(in.op) && in.mem_reg_offset &&
      imm_shift_form(in.mem_shift, in.mem_shift_amount) == ShiftForm::Rrx)
    return true;
  return false;
}

// Whether a member may leave the stretch before it runs.
bool may_leave(const Instr& in) { return is_single_transfer(in.op) || is_block_transfer(in.op); }

// Text of one stretch being built.
class StretchWriter {
 public:
  StretchWriter(const std::vector<Instr>& body, const CodegenCtx& ctx, u32 tail_from)
      : body_(body), ctx_(ctx), tail_from_(tail_from) {
    start_ = body.front().addr;
    char buf[16];
    std::snprintf(buf, sizeof buf, "FX_%08X", start_);
    fx_ = buf;
  }

  FastStretchText build() {
    mark_flag_needs();
    head_dead_ = flags_dead_at_start();
    for (size_t i = 0; i + 1 < body_.size(); ++i) path_ = path_ || body_[i].op == IrOp::B;
    std::string stmts;
    bool ends_in_branch = false;
    for (size_t i = 0; i < body_.size(); ++i) {
      const Instr& in = body_[i];
      if (in.op == IrOp::B && i + 1 < body_.size()) {
        stmts += inner_branch(in, body_[i + 1].addr);
        stmts += segment_check(body_[i + 1].addr);
      } else if (in.op == IrOp::B) {
        ends_in_branch = true;
        stmts += branch(in);
      } else {
        // A compare right before a conditional branch gives the branch its
        // condition from the operands; the status word is still built for
        // the exits.
        const Instr* b = i + 1 < body_.size() && body_[i + 1].op == IrOp::B ? &body_[i + 1] : nullptr;
        stmts += member(in, need_[i], b && b->cond != Cond::al && b->cond != Cond::nv ? b : nullptr);
      }
      if (in.op == IrOp::B) fused_ = false;
    }
    const Instr& last = body_.back();
    const u32 next = last.addr + width_of(last);
    // A stretch that ends in an unconditional branch has no way past it.
    const bool falls_out = !(ends_in_branch && last.cond == Cond::al);
    // A path that comes back to its start by its last instruction goes round
    // again as a loop's branch back does.
    if (falls_out && next == start_ && loop_back(stmts, "        ")) pending_.clear();
    if (falls_out && !pending_.empty()) stmts += "        " + pending_ + "\n";

    // The bytes the break check covers, and whether the path runs through
    // code of other functions.
    u32 lo = start_, hi = next;
    bool foreign = false;
    for (const Instr& in : body_) {
      lo = std::min(lo, in.addr);
      hi = std::max(hi, in.addr + width_of(in));
      foreign = foreign || !own(in.addr);
    }

    seg_bounds_.push_back(bound_ - seg_from_);
    // A path checks the budget again after each branch inside it: on entry
    // and at each turn, only its first segment need fit.
    const uint64_t entry_bound = path_ ? seg_bounds_.front() : bound_;

    FastStretchText out;
    out.bound = bound_;
    appendf(out.text, "    /* fast stretch 0x%08X-0x%08X: at most %llu cycles */\n", start_, hi - 1,
            static_cast<unsigned long long>(bound_));
    out.text += "#ifndef GBAKILN_NO_INLINE_RUNTIME\n";
    appendf(out.text, "    if (%srt_fast_block_ok(%lluu, 0x%08Xu, %uu)) {\n", foreign ? "rt_fast_path_ok() && " : "",
            static_cast<unsigned long long>(entry_bound), lo, hi - lo);
    std::string decl;
    for (unsigned r = 0; r < 15; ++r)
      if ((used_ >> r) & 1u) appendf(decl, "%s_r%u = g_cpu.R[%u]", decl.empty() ? "        uint32_t " : ", ", r, r);
    if (!decl.empty()) out.text += decl + ";\n";
    if (accesses_) out.text += "        const RtStretchView _sv = rt_stretch_view();\n";
    // The flags apart from the rest of the status word, which no member
    // changes: a flag result then does not depend on the word before it.
    if (flags_dirty_) out.text += "        const uint32_t _fh = g_cpu.cpsr & 0x0FFFFFFFu;\n";
    out.text += "        uint32_t _fl = g_cpu.cpsr & 0xF0000000u;\n";
    out.text += "        uint32_t _cy = 0u;\n";
    if (uses_cond_) out.text += "        int _k = 0;\n";
    if (defers_) out.text += "        uint32_t _ka = 0u, _kb = 0u;\n";
    if (!exits_.empty()) appendf(out.text, "        uint32_t _xp = 0x%08Xu;\n", next);
    if (loops_) out.text += "    FL_" + fx_.substr(3) + ":;\n";
    out.text += stmts;
    if (falls_out || !exits_.empty()) {
      if (!exits_.empty()) out.text += "    " + fx_ + ":\n";
      out.text += "        " + flush() + "\n";
      if (exits_.empty()) {
        appendf(out.text, "        g_cpu.R[15] = 0x%08Xu;\n", next);
        out.text += "        rt_stretch_tick(_cy);\n";
        out.text += "        " + go_to(next, false) + "\n";
      } else {
        out.text += "        g_cpu.R[15] = _xp;\n";
        out.text += "        rt_stretch_tick(_cy);\n";
        out.text += "        switch (_xp) {\n";
        for (u32 a : exits_) out.text += "        case " + hex(a) + ": " + go_to(a, true) + "\n";
        out.text += "        default: " + go_to(next, false) + "\n";
        out.text += "        }\n";
      }
    }
    out.text += "    }\n";
    out.text += "#endif\n";
    out.slow_labels = labels_;
    fill_segments(out.text);
    return out;
  }

 private:
  // Which members' flag results a later member, a possible exit or the end
  // reads.
  void mark_flag_needs() {
    need_.assign(body_.size(), false);
    unsigned live = 0xFu;
    for (size_t k = body_.size(); k-- > 0;) {
      const Instr& in = body_[k];
      const unsigned w = flags_written(in);
      need_[k] = (w & live) != 0;
      if (in.cond == Cond::al) live &= ~w;
      if (reads_flags(in) || may_leave(in) || inner_branch_at(k)) live = 0xFu;
    }
  }

  // Whether body_[k] is a branch inside a path, which the budget check after
  // it may leave at.
  bool inner_branch_at(size_t k) const { return body_[k].op == IrOp::B && k + 1 < body_.size(); }

  // Whether the instruction at a belongs to the function being emitted.
  bool own(u32 a) const { return ctx_.start <= a && a < ctx_.end; }

  // Whether the flags on entry are overwritten before anything reads them
  // or the stretch could leave: then a turn need not build the status word
  // its last compare left pending, only an exit.
  bool flags_dead_at_start() const {
    for (size_t k = 0; k < body_.size(); ++k) {
      const Instr& in = body_[k];
      if (reads_flags(in) || may_leave(in) || inner_branch_at(k)) return false;
      if (in.cond == Cond::al && flags_written(in) == 0xFu) return true;
    }
    return false;
  }

  // loop_again, with the pending flags built first where the next turn may
  // read them. Whether it built them.
  bool loop_back(std::string& s, const std::string& ind) {
    const bool built = !pending_.empty() && !head_dead_;
    if (built) s += ind + pending_ + "\n";
    s += ind + loop_again();
    return built;
  }

  // Round the loop again in the locals while the budget left after the
  // cycles not yet charged still covers a whole turn (a path: its first
  // segment).
  std::string loop_again() {
    loops_ = true;
    return std::string("if (g_event_budget - (int64_t)_cy > ") + (path_ ? segment_marker(0) : kBoundMarker) +
           ") goto FL_" + fx_.substr(3) + ";\n";
  }

  static std::string segment_marker(size_t k) { return "/*seg" + std::to_string(k) + "*/"; }

  // Inside a path, after a branch: the segment up to the next such check
  // goes on only while the budget covers it; otherwise everything is
  // written back and the per-instruction form goes on at a, so that it
  // meets the next device event.
  std::string segment_check(u32 a) {
    seg_bounds_.push_back(bound_ - seg_from_);
    seg_from_ = bound_;
    std::string s = "        if (g_event_budget - (int64_t)_cy <= " + segment_marker(seg_bounds_.size()) + ") {\n";
    s += "            " + pending_stmt() + kFlushMarker + "\n";
    s += "            g_cpu.R[15] = " + hex(a) + ";\n";
    s += "            rt_stretch_tick(_cy);\n";
    s += "            " + go_to(a, false) + "\n";
    s += "        }\n";
    return s;
  }

  // The segments' markers replaced by their bounds.
  void fill_segments(std::string& text) const {
    for (size_t k = 0; k < seg_bounds_.size(); ++k) {
      const std::string m = segment_marker(k), v = std::to_string(seg_bounds_[k]);
      for (size_t p = text.find(m); p != std::string::npos; p = text.find(m, p + v.size()))
        text.replace(p, m.size(), v);
    }
  }

  std::string reg(unsigned n, const Instr& in) {
    if (n == 15) return hex(pc_operand(in));
    used_ |= 1u << n;
    return "_r" + std::to_string(n);
  }
  std::string set_reg(unsigned n) {
    used_ |= 1u << n;
    written_ |= 1u << n;
    return "_r" + std::to_string(n);
  }
  static std::string carry_flag() { return "((_fl >> 29) & 1u)"; }

  std::string flush() const {
    std::string s;
    for (unsigned r = 0; r < 15; ++r)
      if ((written_ >> r) & 1u) appendf(s, "g_cpu.R[%u] = _r%u; ", r, r);
    if (flags_dirty_) s += "g_cpu.cpsr = _fh | _fl;";
    if (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }

  // The generated function that starts at a in this mode, if any.
  const std::string* entry_name(u32 a) const {
    if (!ctx_.entry_names) return nullptr;
    auto it = ctx_.entry_names->find(uint64_t(a) * 2u + (ctx_.thumb ? 1u : 0u));
    return it != ctx_.entry_names->end() ? &it->second : nullptr;
  }

  // Where the stretch goes on at address a: the per-instruction form of a
  // (its own first instruction through "S_"), or the function's tail.
  std::string go_to(u32 a, bool slow_form) {
    if (a < ctx_.start || a > ctx_.end) return enter_other(a);
    if (a >= tail_from_) {
      // Into the function that starts there directly, as a branch to it
      // does; through the dispatcher otherwise.
      char buf[80];
      if (const std::string* name = entry_name(ctx_.end)) {
        std::snprintf(buf, sizeof buf, "g_cpu.R[15] = 0x%08Xu; ", ctx_.end);
        return buf + ("GBAKILN_TAIL_CALL(" + *name + ");");
      }
      std::snprintf(buf, sizeof buf, "g_cpu.R[15] = 0x%08Xu; runtime_dispatch(0x%08Xu); return;", ctx_.end, ctx_.end);
      return buf;
    }
    char buf[24];
    if (slow_form && a == start_) {
      std::snprintf(buf, sizeof buf, "goto S_%08X;", a);
      return buf;
    }
    if (std::find(labels_.begin(), labels_.end(), a) == labels_.end()) labels_.push_back(a);
    std::snprintf(buf, sizeof buf, "goto L_%08X;", a);
    return buf;
  }

  // Into the code of another function at a, R15 holding a: by name when a
  // function starts there, through the dispatcher otherwise.
  std::string enter_other(u32 a) const {
    if (const std::string* name = entry_name(a)) return "GBAKILN_TAIL_CALL(" + *name + ");";
    return "GBAKILN_TAIL_DISPATCH(" + hex(a) + ");";
  }

  // Where a branch of another function's code, taken, goes on from the
  // stretch: this function's own instructions by their labels.
  std::string taken_from_other(u32 target) {
    if (ctx_.start <= target && target < tail_from_) return go_to(target, false);
    return enter_other(target);
  }

  // A direct branch inside a path, which goes on at follow: the side not
  // followed leaves the stretch as the branch's own form would.
  std::string inner_branch(const Instr& in, u32 follow) {
    const u32 next = in.addr + width_of(in);
    std::string s;
    if (in.cond == Cond::al || in.target == next) {
      bound_ += 3;
      if (in.cond == Cond::al)
        s += "        _cy += 3u;\n";
      else
        s += "        _cy += " + cond_test(in) + " ? 3u : 1u;\n";
      return s;
    }
    if (follow != in.target) return branch(in);
    bound_ += 3;
    s += "        if (!" + cond_test(in) + ") {\n";
    s += "            _cy += 1u;\n";
    s += "            " + pending_stmt() + kFlushMarker + "\n";
    s += "            g_cpu.R[15] = " + hex(next) + ";\n";
    s += "            rt_stretch_tick(_cy);\n";
    s += "            " + go_to(next, false) + "\n";
    s += "        }\n        _cy += 3u;\n";
    return s;
  }

  // The statement that leaves before the instruction at pc.
  std::string leave(const Instr& in) {
    if (std::find(exits_.begin(), exits_.end(), in.addr) == exits_.end()) exits_.push_back(in.addr);
    return "{ " + pending_stmt() + "_xp = " + hex(in.addr) + "; goto " + fx_ + "; }";
  }

  static bool conditional_member(const Instr& in) { return in.cond != Cond::al; }

  // The test of a branch's condition: the one the member before it left in
  // _k, or the status word's.
  std::string cond_test(const Instr& in) {
    if (fused_) {
      fused_ = false;
      return "_k";
    }
    char buf[40];
    std::snprintf(buf, sizeof buf, "rt_cond_holds(0x%xu, _fl)", static_cast<unsigned>(in.cond));
    return buf;
  }

  // The condition c of the flags the member just set, from its operands
  // (_n, _o) and result (_d), where that is short; nothing otherwise (the
  // branch then tests the status word).
  static std::string fused_expr(const Instr& in, Cond c) {
    if (!in.set_flags) return "";
    const bool sub = in.op == IrOp::SUB || in.op == IrOp::CMP || in.op == IrOp::RSB;
    const bool add = in.op == IrOp::ADD || in.op == IrOp::CMN;
    const bool nz_only = !is_arith(in.op) || is_word_multiply(in.op);
    const std::string a = in.op == IrOp::RSB ? "_o" : "_n", b = in.op == IrOp::RSB ? "_n" : "_o";
    std::string e;
    switch (c) {
      case Cond::eq: e = sub ? a + " == " + b : "_d == 0u"; break;
      case Cond::ne: e = sub ? a + " != " + b : "_d != 0u"; break;
      case Cond::mi: e = "(int32_t)_d < 0"; break;
      case Cond::pl: e = "(int32_t)_d >= 0"; break;
      case Cond::cs: e = sub ? a + " >= " + b : add ? "_d < _n" : ""; break;
      case Cond::cc: e = sub ? a + " < " + b : add ? "_d >= _n" : ""; break;
      case Cond::hi: e = sub ? a + " > " + b : ""; break;
      case Cond::ls: e = sub ? a + " <= " + b : ""; break;
      case Cond::ge: e = sub ? "(int32_t)" + a + " >= (int32_t)" + b : ""; break;
      case Cond::lt: e = sub ? "(int32_t)" + a + " < (int32_t)" + b : ""; break;
      case Cond::gt: e = sub ? "(int32_t)" + a + " > (int32_t)" + b : ""; break;
      case Cond::le: e = sub ? "(int32_t)" + a + " <= (int32_t)" + b : ""; break;
      default: break;
    }
    if (e.empty() || (!sub && !add && !nz_only)) return "";
    if (!sub && !add && c != Cond::eq && c != Cond::ne && c != Cond::mi && c != Cond::pl) return "";
    return e;
  }

  std::string fused_condition(const Instr& in, Cond c, const char* ind) {
    const std::string e = fused_expr(in, c);
    if (e.empty()) return "";
    fused_ = true;
    uses_cond_ = true;
    return std::string(ind) + "_k = " + e + ";\n";
  }

  // Whether the member's flags can wait for an exit: a compare or an
  // addition or subtraction that sets all four, right before the branch that
  // takes its condition from the operands. Until the next member that
  // touches the flags, the exits build the status word from _ka and _kb
  // (pending_) and the path itself never does.
  static bool deferrable(const Instr& in, const Instr* branch_after) {
    if (!branch_after || in.cond != Cond::al || !in.set_flags || !is_data_processing(in.op)) return false;
    switch (in.op) {
      case IrOp::SUB:
      case IrOp::CMP:
      case IrOp::RSB:
      case IrOp::ADD:
      case IrOp::CMN: return !fused_expr(in, branch_after->cond).empty();
      default: return false;
    }
  }

  // The pending flags built before a member that reads or changes only some
  // of them; dropped before one that sets all four without reading them.
  std::string settle_flags(const Instr& in) {
    if (pending_.empty() || in.cond == Cond::nv) return "";
    if (in.cond == Cond::al && flags_written(in) == 0xFu && !reads_flags(in)) {
      pending_.clear();
      return "";
    }
    if (!reads_flags(in) && flags_written(in) == 0) return "";
    std::string s = "        " + pending_ + "\n";
    pending_.clear();
    return s;
  }

  // pending_ as a statement before an exit ("" when the status word is
  // current).
  std::string pending_stmt() const { return pending_.empty() ? "" : pending_ + " "; }

  // One member: its condition around its statements; a failed condition
  // costs one cycle.
  std::string member(const Instr& in, bool flags_needed, const Instr* branch_after) {
    std::string out;
    if (in.cond == Cond::nv) {
      bound_ += 1;
      return "        _cy += 1u;\n";
    }
    const bool conditional = in.cond != Cond::al;
    const char* ind = "        ";
    out += settle_flags(in);
    std::string body;
    if (is_data_processing(in.op)) {
      body = data_processing(in, ind, flags_needed, deferrable(in, branch_after));
      if (branch_after && !conditional_member(in)) body += fused_condition(in, branch_after->cond, ind);
    } else if (is_single_transfer(in.op)) {
      body = single_transfer(in, ind);
    } else if (is_block_transfer(in.op)) {
      body = block_transfer(in, ind);
    } else if (is_word_multiply(in.op)) {
      body = multiply(in, ind, flags_needed);
      if (branch_after && !conditional_member(in)) body += fused_condition(in, branch_after->cond, ind);
    } else {  // the first half of a Thumb BL
      body = std::string(ind) + set_reg(14) + " = " + hex(in.target) + ";\n";
      body += std::string(ind) + "_cy += 1u;\n";
      bound_ += 1;
    }
    if (conditional) {
      appendf(out, "    if (rt_cond_holds(0x%xu, _fl)) {\n", static_cast<unsigned>(in.cond));
      out += body;
      out += "    } else _cy += 1u;\n";
    } else {
      out += "    {\n" + body + "    }\n";
    }
    return out;
  }

  std::string op2_value(const Instr& in, const char* ind, bool want_carry, std::string* carry) {
    const Op2& o = in.op2;
    std::string s;
    if (!o.is_reg) {
      s += std::string(ind) + "uint32_t _o = " + hex(o.imm) + ";\n";
      if (want_carry) *carry = o.imm_carry == 2 ? carry_flag() : ((o.imm_carry & 1) ? "1u" : "0u");
      return s;
    }
    const std::string rm = o.rm == 15 ? hex(op2_rm_pc_value(in)) : reg(o.rm, in);
    if (o.shift_by_reg) {
      const std::string cnt = o.shift_amount == 15 ? hex(pc_operand_late(in.addr, in.thumb)) : reg(o.shift_amount, in);
      s += std::string(ind) + "uint32_t _c = " + carry_flag() + ";\n";
      appendf(s, "%suint32_t _o = rt_shift_by_reg(%uu, %s, %s, &_c);\n", ind, static_cast<unsigned>(o.shift),
              rm.c_str(), cnt.c_str());
      *carry = "_c";
      return s;
    }
    const int n = o.shift_amount;
    std::string v, c;
    const std::string ns = std::to_string(n), n32 = std::to_string(32 - n), n1 = std::to_string(n - 1);
    switch (imm_shift_form(o.shift, o.shift_amount)) {
      case ShiftForm::Keep:
        v = rm;
        c = carry_flag();
        break;
      case ShiftForm::Lsl:
        v = "(" + rm + " << " + ns + ")";
        c = "((" + rm + " >> " + n32 + ") & 1u)";
        break;
      case ShiftForm::Zero:
        v = "0u";
        c = "(" + rm + " >> 31)";
        break;
      case ShiftForm::Lsr:
        v = "(" + rm + " >> " + ns + ")";
        c = "((" + rm + " >> " + n1 + ") & 1u)";
        break;
      case ShiftForm::SignFill:
        v = "((" + rm + " & 0x80000000u) ? 0xFFFFFFFFu : 0u)";
        c = "(" + rm + " >> 31)";
        break;
      case ShiftForm::Asr:
        v = "(uint32_t)((int32_t)" + rm + " >> " + ns + ")";
        c = "((" + rm + " >> " + n1 + ") & 1u)";
        break;
      case ShiftForm::Ror:
        v = "((" + rm + " >> " + ns + ") | (" + rm + " << " + n32 + "))";
        c = "((" + rm + " >> " + n1 + ") & 1u)";
        break;
      default:  // RRX
        v = "((" + rm + " >> 1) | (" + carry_flag() + " << 31))";
        c = "(" + rm + " & 1u)";
        break;
    }
    s += std::string(ind) + "uint32_t _o = " + v + ";\n";
    if (want_carry) *carry = c;
    return s;
  }

  std::string data_processing(const Instr& in, const char* ind, bool flags_needed, bool defer) {
    const bool logic_flags = in.set_flags && flags_needed && !is_arith(in.op);
    std::string carry;
    std::string s = op2_value(in, ind, logic_flags, &carry);
    if (dp_reads_rn(in.op)) {
      const std::string n = in.rn == 15 ? hex(dp_rn_pc_value(in)) : reg(in.rn, in);
      s += std::string(ind) + "uint32_t _n = " + n + ";\n";
    }
    const std::string c = carry_flag();
    std::string res;
    switch (in.op) {
      case IrOp::AND:
      case IrOp::TST: res = "_n & _o"; break;
      case IrOp::EOR:
      case IrOp::TEQ: res = "_n ^ _o"; break;
      case IrOp::SUB:
      case IrOp::CMP: res = "_n - _o"; break;
      case IrOp::RSB: res = "_o - _n"; break;
      case IrOp::ADD:
      case IrOp::CMN: res = "_n + _o"; break;
      case IrOp::ADC: res = "_n + _o + " + c; break;
      case IrOp::SBC: res = "_n - _o - (1u - " + c + ")"; break;
      case IrOp::RSC: res = "_o - _n - (1u - " + c + ")"; break;
      case IrOp::ORR: res = "_n | _o"; break;
      case IrOp::MOV: res = "_o"; break;
      case IrOp::BIC: res = "_n & ~_o"; break;
      default: res = "~_o"; break;  // MVN
    }
    s += std::string(ind) + "uint32_t _d = " + res + ";\n";
    if (in.set_flags && flags_needed) {
      flags_dirty_ = true;
      std::string f;
      switch (in.op) {
        case IrOp::SUB:
        case IrOp::CMP: f = "rt_flags_sub(_fl, _n, _o, _d)"; break;
        case IrOp::RSB: f = "rt_flags_sub(_fl, _o, _n, _d)"; break;
        case IrOp::ADD:
        case IrOp::CMN: f = "rt_flags_add(_fl, _n, _o, _d)"; break;
        case IrOp::ADC: f = "rt_flags_adc(_fl, _n, _o, " + c + ", _d)"; break;
        case IrOp::SBC: f = "rt_flags_sbc(_fl, _n, _o, " + c + ", _d)"; break;
        case IrOp::RSC: f = "rt_flags_sbc(_fl, _o, _n, " + c + ", _d)"; break;
        default: f = "rt_flags_logic(_fl, _d, " + carry + ")"; break;
      }
      if (defer) {
        const bool rsb = in.op == IrOp::RSB;
        s += std::string(ind) + (rsb ? "_ka = _o; _kb = _n;\n" : "_ka = _n; _kb = _o;\n");
        const bool add = in.op == IrOp::ADD || in.op == IrOp::CMN;
        pending_ =
            add ? "_fl = rt_flags_add(_fl, _ka, _kb, _ka + _kb);" : "_fl = rt_flags_sub(_fl, _ka, _kb, _ka - _kb);";
        defers_ = true;
      } else {
        s += std::string(ind) + "_fl = " + f + ";\n";
      }
    }
    if (!is_test(in.op)) s += std::string(ind) + set_reg(in.rd) + " = _d;\n";
    const u32 base = emitted_base_cycles(in);
    bound_ += base;
    appendf(s, "%s_cy += %uu;\n", ind, base);
    return s;
  }

  // A read served in place leaves who read for the bus: the load's own
  // address and state, as R15 and the T bit show them to its
  // per-instruction form (R15 itself still holds what was written before
  // the stretch).
  static std::string note_read(const Instr& in) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "rt_note_read_at(0x%08Xu, %du);", in.addr, in.thumb ? 1 : 0);
    return buf;
  }

  std::string single_transfer(const Instr& in, const char* ind) {
    std::string s;
    accesses_ = true;
    const std::string sign = in.mem_up ? " + " : " - ";
    const std::string b = in.mem_rn == 15 ? hex(mem_base_pc_value(in)) : reg(in.mem_rn, in);
    std::string off;
    if (!in.mem_reg_offset) {
      off = std::to_string(in.mem_imm) + "u";
    } else {
      const std::string m = reg(in.mem_rm, in);
      const int n = in.mem_shift_amount;
      const std::string ns = std::to_string(n), n32 = std::to_string(32 - n);
      switch (imm_shift_form(in.mem_shift, in.mem_shift_amount)) {
        case ShiftForm::Keep: off = m; break;
        case ShiftForm::Lsl: off = "(" + m + " << " + ns + ")"; break;
        case ShiftForm::Zero: off = "0u"; break;
        case ShiftForm::Lsr: off = "(" + m + " >> " + ns + ")"; break;
        case ShiftForm::SignFill: off = "((" + m + " & 0x80000000u) ? 0xFFFFFFFFu : 0u)"; break;
        case ShiftForm::Asr: off = "(uint32_t)((int32_t)" + m + " >> " + ns + ")"; break;
        case ShiftForm::Ror: off = "((" + m + " >> " + ns + ") | (" + m + " << " + n32 + "))"; break;
        default: off = "((" + m + " >> 1) | (" + carry_flag() + " << 31))"; break;  // RRX
      }
    }
    // The offset's registers do not change before the write-back below.
    s += std::string(ind) + "uint32_t _e = " + (in.mem_pre ? b + sign + off : b) + ";\n";
    const u32 w = single_transfer_width(in.op);
    const bool load = is_single_load(in.op);
    const u32 base = emitted_base_cycles(in);
    bound_ += base + worst_access(w);
    const std::string wb = in.mem_pre ? "_e" : "_e" + sign + off;
    const bool writeback = in.mem_writeback || !in.mem_pre;
    if (load) {
      switch (in.op) {
        case IrOp::LDR:
          s += std::string(ind) + "const RtStretchAccess _m = rt_stretch_read_at(_sv, _e & ~3u, 4);\n";
          break;
        case IrOp::LDRH:
          s += std::string(ind) + "const RtStretchAccess _m = rt_stretch_read_at(_sv, _e & ~1u, 2);\n";
          break;
        case IrOp::LDRSH:
          s += std::string(ind) + "const RtStretchAccess _m = rt_stretch_read_at(_sv, _e, (_e & 1u) ? 1u : 2u);\n";
          break;
        default: s += std::string(ind) + "const RtStretchAccess _m = rt_stretch_read_at(_sv, _e, 1);\n"; break;
      }
      s += std::string(ind) + "const uint8_t* _p = _m.p;\n";
      s += std::string(ind) + "if (_p == NULL) " + leave(in) + "\n";
      s += std::string(ind) + note_read(in) + "\n";
      appendf(s, "%s_cy += %uu + _m.cycles;\n", ind, base);
      std::string v;
      switch (in.op) {
        case IrOp::LDR:
          s += std::string(ind) +
               "uint32_t _w = rt_load_le(_p, 4); uint32_t _rot = (_e & 3u) * 8u; "
               "uint32_t _v = _rot ? ((_w >> _rot) | (_w << (32u - _rot))) : _w;\n";
          break;
        case IrOp::LDRB: s += std::string(ind) + "uint32_t _v = _p[0];\n"; break;
        case IrOp::LDRH:
          s += std::string(ind) +
               "uint32_t _h = rt_load_le(_p, 2); uint32_t _v = (_e & 1u) ? ((_h >> 8) | (_h << 24)) : _h;\n";
          break;
        case IrOp::LDRSB: s += std::string(ind) + "uint32_t _v = (uint32_t)(int32_t)(int8_t)_p[0];\n"; break;
        default:  // LDRSH
          s += std::string(ind) +
               "uint32_t _v = (_e & 1u) ? (uint32_t)(int32_t)(int8_t)_p[0] : "
               "(uint32_t)(int32_t)(int16_t)rt_load_le(_p, 2);\n";
          break;
      }
      if (writeback && in.mem_rn != in.rd) s += std::string(ind) + set_reg(in.mem_rn) + " = " + wb + ";\n";
      s += std::string(ind) + set_reg(in.rd) + " = _v;\n";
      return s;
    }
    const std::string value = in.rd == 15 ? hex(pc_store_value(in)) : reg(in.rd, in);
    switch (in.op) {
      case IrOp::STR:
        s += std::string(ind) + "const RtStretchAccess _m = rt_stretch_write_at(_sv, _e & ~3u, 4);\n";
        s += std::string(ind) + "uint8_t* _q = _m.p;\n";
        s += std::string(ind) + "if (_q == NULL) " + leave(in) + "\n";
        s += std::string(ind) + "rt_store_le(_q, 4, " + value + ");\n";
        break;
      case IrOp::STRB:
        s += std::string(ind) + "const RtStretchAccess _m = rt_stretch_write_at(_sv, _e, 1);\n";
        s += std::string(ind) + "uint8_t* _q = _m.p;\n";
        s += std::string(ind) + "if (_q == NULL) " + leave(in) + "\n";
        s += std::string(ind) + "_q[0] = (uint8_t)" + value + ";\n";
        break;
      default:  // STRH
        s += std::string(ind) + "const RtStretchAccess _m = rt_stretch_write_at(_sv, _e & ~1u, 2);\n";
        s += std::string(ind) + "uint8_t* _q = _m.p;\n";
        s += std::string(ind) + "if (_q == NULL) " + leave(in) + "\n";
        s += std::string(ind) + "rt_store_le(_q, 2, " + value + " & 0xFFFFu);\n";
        break;
    }
    s += std::string(ind) + "++g_idle_disturb_epoch;\n";
    appendf(s, "%s_cy += %uu + _m.cycles;\n", ind, base);
    if (writeback) s += std::string(ind) + set_reg(in.mem_rn) + " = " + wb + ";\n";
    return s;
  }

  std::string block_transfer(const Instr& in, const char* ind) {
    std::string s;
    accesses_ = true;
    const u16 list = in.block_list;
    const unsigned base = in.block_rn;
    const unsigned n = list_count(list);
    const bool load = in.block_load;
    s += std::string(ind) + "uint32_t _b = " + reg(base, in) + ";\n";
    std::string a;
    if (in.block_up)
      a = in.block_pre ? "_b + 4u" : "_b";
    else
      a = "_b - " + std::to_string(in.block_pre ? n * 4 : (n - 1) * 4) + "u";
    s += std::string(ind) + "uint32_t _a = (" + a + ") & ~3u;\n";
    if (load)
      appendf(s, "%sconst uint8_t* _p = rt_stretch_span_at(_sv, _a, %uu);\n", ind, n * 4);
    else
      appendf(s, "%suint8_t* _q = rt_stretch_span_at(_sv, _a, %uu);\n", ind, n * 4);
    s += std::string(ind) + "if (" + (load ? "_p" : "_q") + " == NULL) " + leave(in) + "\n";
    if (load) s += std::string(ind) + note_read(in) + "\n";
    const u32 cyc = emitted_base_cycles(in);
    bound_ += cyc + n * std::max(worst_access(4), 1u);
    if (n == 1)
      appendf(s, "%s_cy += %uu + rt_access_cycles(_a, 4u, 0);\n", ind, cyc);
    else
      appendf(s, "%s_cy += %uu + rt_access_cycles(_a, 4u, 0) + %uu * rt_access_cycles(_a, 4u, 1);\n", ind, cyc, n - 1);
    const std::string fb = "_b " + std::string(in.block_up ? "+ " : "- ") + std::to_string(n * 4) + "u";
    const bool has_base = (list >> base) & 1u;
    unsigned k = 0;
    std::string line = ind;
    for (unsigned i = 0; i < 16; ++i) {
      if (!((list >> i) & 1u)) continue;
      if (load) {
        appendf(line, "%s = rt_load_le(_p + %u, 4); ", set_reg(i).c_str(), k * 4);
      } else {
        const std::string v =
            (in.block_writeback && i == base && (list & ((1u << i) - 1u))) ? "(" + fb + ")" : reg(i, in);
        appendf(line, "rt_store_le(_q + %u, 4, %s); ", k * 4, v.c_str());
      }
      ++k;
    }
    line.pop_back();
    s += line + "\n";
    if (!load) appendf(s, "%sg_idle_disturb_epoch += %uu;\n", ind, n);
    if (in.block_writeback && !(load && has_base)) s += std::string(ind) + set_reg(base) + " = " + fb + ";\n";
    return s;
  }

  std::string multiply(const Instr& in, const char* ind, bool flags_needed) {
    std::string s;
    const bool mla = in.op == IrOp::MLA;
    const unsigned m = (!mla && in.thumb) ? in.rm : in.rs;
    const std::string prod = reg(in.rm, in) + " * " + reg(in.rs, in) + (mla ? " + " + reg(in.rn, in) : "");
    appendf(s, "%s_cy += %uu + runtime_mul_cycles(%s, 1u, %su);\n", ind, emitted_base_cycles(in), reg(m, in).c_str(),
            mla ? "1" : "0");
    bound_ += emitted_base_cycles(in) + (mla ? 1 : 0) + 4;
    s += std::string(ind) + "uint32_t _d = " + prod + ";\n";
    if (in.set_flags && flags_needed) {
      flags_dirty_ = true;
      s += std::string(ind) + "_fl = rt_flags_nz(_fl, _d);\n";
    }
    s += std::string(ind) + set_reg(in.rd) + " = _d;\n";
    return s;
  }

  // The direct branch that ends a stretch: taken, everything is written
  // back and it leaves as the per-instruction form does after its charge.
  std::string branch(const Instr& in) {
    std::string s;
    const bool conditional = in.cond != Cond::al;
    const char* ind = conditional ? "            " : "        ";
    bound_ += 3;
    const u32 pc = in.addr, target = in.target;
    // A branch of another function's code is never one of this function's
    // idle candidates.
    const bool idle = own(pc) && ctx_.idle_backedges && ctx_.idle_backedges->count(pc);
    const std::string idle_call = "runtime_idle_backedge(" + hex(target) + ");";
    const u32 limit = ctx_.end < pc ? ctx_.end : pc;
    char buf[24];
    if (conditional) s += "        if (" + cond_test(in) + ") {\n";
    s += std::string(ind) + "_cy += 3u;\n";
    const bool built = target == start_ && !idle && loop_back(s, ind);
    // The flush is written after every member, so its text is known only at
    // the end: a marker stands for it here.
    s += std::string(ind) + (built ? "" : pending_stmt()) + kFlushMarker + "\n";
    s += std::string(ind) + "g_cpu.R[15] = " + hex(target) + ";\n";
    s += std::string(ind) + "rt_stretch_tick(_cy);\n";
    if (!own(pc)) {
      s += std::string(ind) + taken_from_other(target) + "\n";
    } else if (ctx_.start <= target && target < limit) {
      if (idle) s += std::string(ind) + idle_call + "\n";
      std::snprintf(buf, sizeof buf, "goto L_%08X;", target);
      s += std::string(ind) + buf + "\n";
    } else if (target == ctx_.start) {
      if (idle) s += std::string(ind) + idle_call + "\n";
      s += std::string(ind) + "return;\n";
    } else {
      const std::string* name = entry_name(target);
      s += std::string(ind) +
           (name ? "GBAKILN_TAIL_CALL(" + *name + ");" : "GBAKILN_TAIL_DISPATCH(" + hex(target) + ");") + "\n";
    }
    if (conditional) s += "        }\n        _cy += 1u;\n";
    return s;
  }

 public:
  static constexpr const char* kFlushMarker = "/*flush*/";
  static constexpr const char* kBoundMarker = "/*bound*/";

  std::string flush_text() const { return flush(); }

 private:
  const std::vector<Instr>& body_;
  const CodegenCtx& ctx_;
  const u32 tail_from_;
  u32 start_ = 0;
  std::string fx_;
  std::vector<bool> need_;
  std::vector<u32> exits_;
  std::vector<u32> labels_;
  uint32_t used_ = 0;
  uint32_t written_ = 0;
  bool flags_dirty_ = false;
  bool loops_ = false;
  bool accesses_ = false;
  bool uses_cond_ = false;  // some branch takes its condition from _k
  bool fused_ = false;      // _k holds the next branch's condition
  bool defers_ = false;     // some member leaves its flags pending
  bool head_dead_ = false;  // flags_dead_at_start()
  bool path_ = false;       // a branch inside: the budget is checked per segment
  std::vector<uint64_t> seg_bounds_;
  uint64_t seg_from_ = 0;  // bound_ where the current segment began
  // The statement that builds the status word from _ka and _kb while the
  // last flags are pending there, else empty.
  std::string pending_;
  uint64_t bound_ = 0;
};

}  // namespace

bool fast_stretch_member(const Instr& in, const CodegenCtx& ctx) {
  if (in.undefined) return false;
  if (in.cond == Cond::nv) return true;
  if (in.op == IrOp::B) return true;
  if (in.op == IrOp::BL_HI) return true;
  if (is_data_processing(in.op)) {
    if (in.rd == 15) return false;
    if (in.op2.is_reg && in.op2.shift_by_reg && in.op2.shift > ROR) return false;
    if (!in.op2.is_reg && ctx.alu_imm_overrides && ctx.alu_imm_overrides->count(in.addr)) return false;
    return true;
  }
  if (is_single_transfer(in.op)) {
    if (is_single_load(in.op) && in.rd == 15) return false;
    if ((in.mem_writeback || !in.mem_pre) && in.mem_rn == 15) return false;
    return true;
  }
  if (is_block_transfer(in.op)) {
    return !in.block_user && in.block_list != 0 && !((in.block_list >> 15) & 1u) && in.block_rn != 15;
  }
  if (is_word_multiply(in.op)) {
    return in.rd != 15 && in.rm != 15 && in.rs != 15 && (in.op == IrOp::MUL || in.rn != 15);
  }
  return false;
}

FastStretchText emit_fast_stretch(const std::vector<Instr>& body, const CodegenCtx& ctx, u32 tail_from) {
  if (body.empty()) return {};
  StretchWriter w(body, ctx, tail_from);
  FastStretchText out = w.build();
  const std::string flush = w.flush_text();
  const std::string marker = StretchWriter::kFlushMarker;
  for (size_t p = out.text.find(marker); p != std::string::npos; p = out.text.find(marker, p + flush.size()))
    out.text.replace(p, marker.size(), flush);
  const std::string bound = std::to_string(out.bound);
  const std::string bound_marker = StretchWriter::kBoundMarker;
  for (size_t p = out.text.find(bound_marker); p != std::string::npos; p = out.text.find(bound_marker, p))
    out.text.replace(p, bound_marker.size(), bound);
  return out;
}

}  // namespace armv4t
