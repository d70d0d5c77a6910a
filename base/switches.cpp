/*
 * Keeps the process's environment switches as strings in one array, indexed by Id in step with a
 * constant table that describes them. The first question about any switch reads the whole
 * environment, and the is_ functions and number interpret the stored string anew on each call.
 * exact_mode alone keeps its answer, so a reload does not change it. The same table prints the
 * user reference.
 */
#include "base/switches.h"

#include <array>
#include <cerrno>
#include <cstdlib>

namespace gbakiln::switches {
namespace {

// Each row's name is turned into a string here and into an enumerator in the header, so the two
// cannot drift apart.
constexpr Info kTable[] = {
#define GK_SWITCH_INFO(name, kind, unset, meaning) {#name, Kind::kind, unset, meaning},
    GK_SWITCH_TABLE(GK_SWITCH_INFO)
#undef GK_SWITCH_INFO
};
// Every look-up uses an Id as a row number, which holds only while both expansions have the same
// length.
static_assert(std::size(kTable) == kCount);

using Values = std::array<std::optional<std::string>, kCount>;

void read_environment(Values& out) {
  for (size_t i = 0; i < kCount; ++i) {
    const char* v = std::getenv(kTable[i].name);
    // Values that did not change keep their storage.
    if (!v)
      out[i].reset();
    else if (!out[i] || *out[i] != v)
      out[i] = v;
  }
}

// Never destroyed: exit handlers and the sampler thread may still ask.
Values& values() {
  // The initialiser runs once even when several threads ask first at the same time.
  static Values* v = [] {
    auto* t = new Values();
    read_environment(*t);
    return t;
  }();
  return *v;
}

const char* kind_name(Kind k) {
  switch (k) {
    case Kind::Presence: return "set at all";
    case Kind::Flag: return "on/off";
    case Kind::UnlessZero: return "on unless \"0\"";
    case Kind::Number: return "number";
    case Kind::Decimal: return "decimal";
    case Kind::Text: return "text";
    case Kind::Path: return "path";
  }
  return "";
}

}  // namespace

std::span<const Info> table() { return kTable; }

// The index is not checked; kCount is a count and not a valid Id.
const Info& info(Id id) { return kTable[id]; }

// The reference stays valid for the whole process, but reload may change the string behind it.
const std::optional<std::string>& value(Id id) { return values()[id]; }

bool is_set(Id id) { return value(id).has_value(); }

bool is_on(Id id) {
  const auto& v = value(id);
  return v && !v->empty() && (*v)[0] != '0';
}

bool is_on_unless_zero(Id id) {
  const auto& v = value(id);
  return !(v && *v == "0");
}

std::optional<long long> number(Id id) {
  const auto& v = value(id);
  if (!v || v->empty()) return std::nullopt;
  // strtoll sets errno only on failure, so an old ERANGE would otherwise be taken for this call's.
  errno = 0;
  char* end = nullptr;
  // Base 0 detects the notation: "010" is 8 for Kind::Number and 10 for Kind::Decimal.
  const long long n = std::strtoll(v->c_str(), &end, kTable[id].kind == Kind::Decimal ? 10 : 0);
  // end still at the start means that no digit was found, which would otherwise look like a real
  // 0.
  if (end == v->c_str() || errno == ERANGE) return std::nullopt;
  return n;
}

bool exact_mode() {
  // Read through the cached table, so a default put into the environment counts only if reload
  // runs before this first call.
  static const bool on = is_on(GBAKILN_EXACT);
  return on;
}

void reload() { read_environment(values()); }

std::string reference_markdown() {
  std::string out =
      "# Environment switches\n"
      "\n"
      "Every environment variable the program reads. The table is printed from `base/switches.h` by\n"
      "`tools/switch_table`; change the header, then run `build/tools/switch_table > docs/switches.md`.\n"
      "\n"
      "How a value is read:\n"
      "\n"
      "- *on/off*: on when set, non-empty and not starting with \"0\".\n"
      "- *set at all*: on when set, whatever the value, even empty or \"0\".\n"
      "- *on unless \"0\"*: on unless the value is exactly \"0\", so on when unset.\n"
      "- *number*: decimal, hexadecimal after \"0x\", octal after a leading \"0\".\n"
      "- *decimal*: a decimal number.\n"
      "- *text*, *path*: as the meaning says; a path is a file or folder name.\n"
      "\n"
      "The program reads its environment once, at start, after setting the defaults marked \"set at\n"
      "start-up\"; a switch that says \"read once\" is taken by its user at the moment named and kept for\n"
      "the rest of the process.\n"
      "\n"
      "| switch | read as | when unset | meaning |\n"
      "|---|---|---|---|\n";
  for (const Info& s : kTable) {
    out += "| `";
    out += s.name;
    out += "` | ";
    out += kind_name(s.kind);
    out += " | ";
    out += s.when_unset;
    out += " | ";
    out += s.meaning;
    out += " |\n";
  }
  return out;
}

}  // namespace gbakiln::switches
