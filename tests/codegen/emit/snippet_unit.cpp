/*
 * Generates C source that wraps each snippet's translated body in a function. Both forms go
 * through unit(), which declares the functions, emits their bodies from one shared ROM image and,
 * for the static form, adds the dispatch and function tables. The static form gives the emitter
 * function names and resume addresses; the overlay form gives it an empty name map and a set of
 * entry keys. Every loop uses the same step, so declarations, bodies and tables cover the same
 * snippets.
 */
#include "snippet_unit.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "snippets.h"
#include "codegen/emit_body.h"

namespace snippets {

std::string function_name(size_t index) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "snip_%04zu", index);
  return buf;
}

namespace {

// Every instruction after the first becomes a resume point: an ARM snippet of three instructions
// at A gets A + 4 and A + 8.
gbakiln::Function function_of(size_t i, bool with_resume) {
  const Snippet& s = all()[i];
  gbakiln::Function f;
  f.start = address_of(i);
  f.end = end_of(s, i);
  f.walk_end = f.end;
  f.mode = s.thumb ? gbakiln::kModeThumb : gbakiln::kModeArm;
  f.name = function_name(i);
  if (with_resume)
    for (uint32_t pc = f.start + width_of(s); pc < f.end; pc += width_of(s)) f.resume_pcs.push_back(pc);
  return f;
}

std::string unit(bool static_form, size_t step) {
  // A step of zero would keep the loops below from advancing.
  if (step == 0) step = 1;
  const auto& t = all();
  const auto rom = rom_image();
  std::string out = "#include \"runtime/static_unit.h\"\n\nvoid gk_snippet_stop(void);\n";
  std::unordered_map<uint64_t, std::string> names;
  std::unordered_set<uint64_t> mod_keys;
  for (size_t i = 0; i < t.size(); i += step) {
    out += "void " + function_name(i) + "(void);\n";
    const uint64_t key = gbakiln::mode_key(address_of(i), t[i].thumb ? gbakiln::kModeThumb : gbakiln::kModeArm);
    if (static_form)
      names[key] = function_name(i);
    else
      mod_keys.insert(key);
  }
  for (size_t i = 0; i < t.size(); i += step) {
    const gbakiln::Function f = function_of(i, static_form);
    out += "\n/* " + t[i].name + " */\nvoid " + function_name(i) + "(void) {\n";
    out += gbakiln::emit_function_body_str(f, rom.data(), rom.size(), kSnippetBase, names, nullptr,
                                           static_form ? nullptr : &mod_keys);
    out += "}\n";
  }
  if (!static_form) return out;

  // Rows: (pc, thumb, resume, function).
  std::set<std::tuple<uint32_t, int, int, std::string>> rows;
  std::set<std::pair<uint32_t, int>> taken;
  for (size_t i = 0; i < t.size(); i += step) {
    const gbakiln::Function f = function_of(i, true);
    const int th = t[i].thumb ? 1 : 0;
    rows.insert({f.start, th, 0, function_name(i)});
    taken.insert({f.start, th});
    for (uint32_t pc : f.resume_pcs) {
      rows.insert({pc, th, 1, function_name(i)});
      taken.insert({pc, th});
    }
  }
  // An address already taken by an entry or resume row keeps that row; a stop row only fills a
  // free one.
  auto stop = [&](uint32_t pc, int th) {
    if (taken.insert({pc, th}).second) rows.insert({pc, th, 0, "gk_snippet_stop"});
  };
  for (size_t i = 0; i < t.size(); i += step) {
    const int th = t[i].thumb ? 1 : 0;
    stop(end_of(t[i], i), th);
    for (uint32_t x : direct_exits(t[i], i)) stop(x, th);
  }
  // Snippets can leave to the stop address or 4 bytes to either side of it, and bx can arrive
  // there in the other state, so both states get rows.
  for (int th = 0; th < 2; ++th)
    for (uint32_t pc : {kSentinel - 4, kSentinel, kSentinel + 4}) stop(pc, th);

  out += "\nconst DispatchEntry kDispatchTable[] = {\n";
  char buf[160];
  for (const auto& [pc, th, res, fn] : rows) {
    std::snprintf(buf, sizeof buf, "  {0x%08Xu, %d, %d, 0, %s},\n", pc, th, res, fn.c_str());
    out += buf;
  }
  std::snprintf(buf, sizeof buf, "};\nconst uint32_t kDispatchTableLen = %zuu;\n", rows.size());
  out += buf;
  out += "\nvoid (*const gk_snippet_fns[])(void) = {\n";
  // With a step above 1, entry k belongs to snippet k * step.
  for (size_t i = 0; i < t.size(); i += step) out += "  " + function_name(i) + ",\n";
  out += "};\n";
  return out;
}

}  // namespace

std::string static_unit_source(size_t step) { return unit(true, step); }
std::string overlay_unit_source(size_t step) { return unit(false, step); }

}  // namespace snippets
