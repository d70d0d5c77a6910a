// Reports of the dispatch misses: the summary on standard output, the
// proposal file for the next offline build and the coverage record.
#include <cstdio>
#include <string>
#include <vector>

#include "base/appendf.h"
#include "platform/null_device.h"
#include "platform/platform.h"
#include "runtime/runtime_arm.h"
#include "runtime/selfheal.h"

namespace gbakiln {

// Defined in selfheal_miss.cpp, which copies the three strings out under the miss mutex. It writes
// through each pointer without a null check, so callers pass three real strings.
void self_heal_identity(std::string* title, std::string* code, std::string* sha1);

namespace {

const char* mode_name(uint8_t thumb) { return thumb ? "thumb" : "arm"; }

// A JSON string value: quotes, backslashes and control characters escaped.
std::string json_text(const std::string& v) {
  std::string out;
  // The loop variable is unsigned so that bytes from 0x80 up pass through unchanged. As a signed
  // char they would be negative, fall below 0x20 and be escaped as control characters.
  for (unsigned char c : v) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// A TOML comment line must not be ended early by a line break in a value.
std::string comment_text(const std::string& v) {
  if (v.empty()) return "(unknown)";
  std::string out;
  // Each break character becomes one space, so a CR LF pair leaves two. Text after an unreplaced
  // break would be read as TOML.
  for (char c : v) out += (c == '\n' || c == '\r') ? ' ' : c;
  return out;
}

struct Counters {
  uint64_t healed = 0, native_calls = 0, inflight = 0, failed = 0;
};

Counters read_counters() {
  Counters c;
  overlay_counters(&c.healed, &c.native_calls, &c.inflight, &c.failed);
  return c;
}

// Counts flagged runs, not the misses in them: flagged runs of 3 and 5 misses give 2.
size_t candidate_regions(const std::vector<SelfHealCluster>& runs) {
  size_t n = 0;
  for (const SelfHealCluster& r : runs) n += r.jump_table_candidate ? 1 : 0;
  return n;
}

}  // namespace

// Splits the rows, in the order given, into runs of one mode whose neighbours lie at most max_gap
// bytes apart. The miss records come from a map keyed by address, so they arrive ascending. With
// max_gap 128 and min_run 3, Thumb misses at 0x08000100, 0x08000140, 0x080001C0 and 0x08000300
// have gaps of 64, 128 and 320: the first three form a flagged run {0, 3}, the last an unflagged
// run {3, 4}.
std::vector<SelfHealCluster> self_heal_cluster_misses(const std::vector<SelfHealMiss>& rows, uint32_t max_gap,
                                                      uint64_t min_run) {
  std::vector<SelfHealCluster> runs;
  size_t i = 0;
  while (i < rows.size()) {
    size_t j = i + 1;
    // The gap is measured from the previous row, not from the start of the run, so a run may span
    // far more than max_gap. The order test precedes the unsigned subtraction, which would wrap
    // for a descending pair.
    while (j < rows.size() && rows[j].thumb == rows[i].thumb && rows[j].pc >= rows[j - 1].pc &&
           rows[j].pc - rows[j - 1].pc <= max_gap)
      ++j;
    // The end index is exclusive. Short runs are kept too, merely unflagged, so the runs together
    // cover every row exactly once and callers can walk the rows through them.
    runs.push_back({i, j, (j - i) >= min_run});
    i = j;
  }
  return runs;
}

const char kSelfHealReportHeader[] = "# kiln_master_misses.toml.frag — AUTO-GENERATED proposal.\n";
// Stops just before the program value; the format string that follows supplies its opening quote.
const char kSelfHealCoverageStart[] = "{\"ok\":true,\"program\":";

// Returns false only when writing the proposal fails. Having nothing to propose, or nowhere to
// write it, counts as success.
bool self_heal_write_report(const char* path) {
  const Counters c = read_counters();
  // A copy taken under the miss lock. The runs below hold indices into it, so the same copy must
  // serve the whole report even if the guest records more misses meanwhile.
  const std::vector<SelfHealMiss> rows = self_heal_miss_rows();
  if (c.healed == 0 && rows.empty()) {
    std::printf("self_heal_coverage=FULLY_STATIC dispatch_misses=0 interpreted_insns=0 healed_native=0\n");
    return true;
  }
  // dispatch_misses counts distinct addresses: one address missed 500 times adds 1 here and shows
  // as x500 in its own row.
  std::printf(
      "self_heal_coverage=NOT_STATIC dispatch_misses=%zu interpreted_insns=%llu healed_native=%llu native_calls=%llu "
      "inflight=%llu failed=%llu\n",
      rows.size(), static_cast<unsigned long long>(self_heal_interpreted_insns()),
      static_cast<unsigned long long>(c.healed), static_cast<unsigned long long>(c.native_calls),
      static_cast<unsigned long long>(c.inflight), static_cast<unsigned long long>(c.failed));
  // The JSON report passes the same gap and run length; change both together or the two will flag
  // different regions.
  const std::vector<SelfHealCluster> runs = self_heal_cluster_misses(rows, 128, 3);
  const size_t regions = candidate_regions(runs);
  if (!rows.empty()) {
    std::printf(
        "  (the interpreter bridged %zu distinct PC(s) this session; see %s for [[extra_func]] / [[jump_table]] "
        "proposals — human-review + merge, never auto-merged)\n",
        rows.size(), path ? path : "(none)");
    if (regions > 0) {
      std::printf(
          "  %zu jump-table candidate region(s) flagged — prefer a sized [[jump_table]] over the per-PC "
          "[[extra_func]] runs.\n",
          regions);
    }
  }
  for (const SelfHealMiss& r : rows) {
    uint32_t off = 0;
    const char* sym = gba_symbol_lookup(r.pc, &off);
    std::printf(
        "    bridged 0x%08X (%s) x%llu%s%s%s\n", r.pc, mode_name(r.thumb), static_cast<unsigned long long>(r.bridged),
        overlay_query(r.pc, r.thumb != 0, nullptr) ? " [HEALED->native]" : "", sym ? " near " : "", sym ? sym : "");
  }
  std::fflush(stdout);
  // The console summary is already out at this point. Returning here leaves a proposal file from
  // an earlier session untouched.
  if (rows.empty() || path == nullptr || platform::is_disabled_path(path)) return true;

  std::string title, code, sha1;
  self_heal_identity(&title, &code, &sha1);
  std::string t;
  t += kSelfHealReportHeader;
  t += "# These guest PCs were reached by runtime_dispatch with no generated\n"
       "# function and were bridged through the interpreter this session.\n"
       "# A HUMAN reviews these and merges the genuine ones into the binary's\n"
       "# config; this file is NEVER auto-merged (PRINCIPLES.md \"Never\n"
       "# auto-write game.toml\").\n"
       "#\n"
       "# Proposal shapes:\n"
       "#   [[extra_func]]  — a standalone missed function entry.\n"
       "#   [[jump_table]]  — flagged in a comment when a tight run of\n"
       "#       consecutive same-mode misses looks like a computed-jump\n"
       "#       switch's case targets. Sizing the table covers the whole\n"
       "#       switch in ONE entry; prefer it over the per-case [[extra_func]].\n"
       "# BIOS PCs (< 0x4000) belong in bios/gba_bios.toml; cart PCs in the\n"
       "# game's game.toml.\n";
  appendf(t, "#\n# game:  %s\n# code:  %s\n# sha1:  %s\n\n", comment_text(title).c_str(), comment_text(code).c_str(),
          comment_text(sha1).c_str());
  for (const SelfHealCluster& run : runs) {
    const size_t len = static_cast<size_t>(run.end - run.first);
    // The caption only precedes the run; its per-address entries are still written below it, so no
    // missed address is lost if the guess is wrong.
    if (run.jump_table_candidate) {
      appendf(t,
              "# ── JUMP-TABLE CANDIDATE: %zu consecutive %s misses in [0x%08X, 0x%08X] ──\n# Likely the case "
              "targets of a computed-jump switch the finder\n# could not size. PREFER one sized [[jump_table]] "
              "over the %zu\n# [[extra_func]] below: find the abs32 table base (the\n# `ldr rT,[pc,#..]; add "
              "rT,index<<2; ldr/mov pc` dispatcher) and\n# add `[[jump_table]] addr=<base> stride=4 count=<CMP "
              "bound> format=\"abs32\" entries_mode=\"auto\"`.\n",
              len, mode_name(rows[run.first].thumb), rows[run.first].pc, rows[run.end - 1].pc, len);
    }
    // The recorded addresses have bit 0 clear, so the mode line alone tells Thumb from ARM.
    for (uint64_t k = run.first; k < run.end; ++k) {
      appendf(t,
              "[[extra_func]]\naddr = 0x%08X\nmode = \"%s\"\nnote = \"proposed from self-heal miss-log; bridged "
              "x%llu%s\"\n\n",
              rows[k].pc, mode_name(rows[k].thumb), static_cast<unsigned long long>(rows[k].bridged),
              run.jump_table_candidate ? "; part of a JUMP-TABLE CANDIDATE (prefer a sized [[jump_table]])" : "");
    }
  }
  std::string err;
  // The whole text is built in memory first and handed over in a single call.
  if (!platform::atomic_write_file(path, t.data(), t.size(), &err)) {
    std::fprintf(stderr, "self_heal: could not open %s for the miss proposal\n", path);
    if (!err.empty()) std::fprintf(stderr, "self_heal: %s\n", err.c_str());
    return false;
  }
  return true;
}

std::string self_heal_misses_json() {
  const Counters c = read_counters();
  const std::vector<SelfHealMiss> rows = self_heal_miss_rows();
  const std::vector<SelfHealCluster> runs = self_heal_cluster_misses(rows, 128, 3);
  // One flag per row, at the same index as the row. Runs {0, 3} flagged and {3, 4} unflagged give
  // true, true, true, false.
  std::vector<bool> cand(rows.size(), false);
  for (const SelfHealCluster& r : runs)
    for (uint64_t k = r.first; k < r.end; ++k) cand[k] = r.jump_table_candidate;
  std::string title, code, sha1;
  self_heal_identity(&title, &code, &sha1);
  std::string s = kSelfHealCoverageStart;
  appendf(s,
          "\"%s\",\"code\":\"%s\",\"sha1\":\"%s\",\"coverage\":\"%s\",\"enabled\":%s,"
          "\"distinct_misses\":%zu,\"interpreted_insns\":%llu,\"healed_native\":%llu,\"native_calls\":%llu,"
          "\"inflight\":%llu,\"failed\":%llu,\"jump_table_candidate_regions\":%zu,\"misses\":[",
          json_text(title).c_str(), json_text(code).c_str(), json_text(sha1).c_str(),
          (!rows.empty() || c.healed != 0) ? "NOT_STATIC" : "FULLY_STATIC", overlay_was_enabled() ? "true" : "false",
          rows.size(), static_cast<unsigned long long>(self_heal_interpreted_insns()),
          static_cast<unsigned long long>(c.healed), static_cast<unsigned long long>(c.native_calls),
          static_cast<unsigned long long>(c.inflight), static_cast<unsigned long long>(c.failed),
          candidate_regions(runs));
  for (size_t k = 0; k < rows.size(); ++k) {
    // Starts at zero for each row, so a count from the previous address cannot carry over.
    uint64_t calls = 0;
    const bool healed = overlay_query(rows[k].pc, rows[k].thumb != 0, &calls);
    appendf(s,
            "%s{\"pc\":\"0x%08X\",\"mode\":\"%s\",\"bridged\":%llu,\"healed\":%s,\"native_calls\":%llu,"
            "\"jump_table_candidate\":%s}",
            k == 0 ? "" : ",", rows[k].pc, mode_name(rows[k].thumb), static_cast<unsigned long long>(rows[k].bridged),
            healed ? "true" : "false", static_cast<unsigned long long>(calls), cand[k] ? "true" : "false");
  }
  s += "]}";
  return s;
}

// Unlike the proposal writer, a null path is a failure here, while a disabled path still succeeds.
bool self_heal_write_coverage_json(const char* path) {
  if (path == nullptr) return false;
  if (platform::is_disabled_path(path)) return true;  // switched off: nothing is written
  const std::string text = self_heal_misses_json() + "\n";
  std::string err;
  if (!platform::atomic_write_file(path, text.data(), text.size(), &err)) {
    std::fprintf(stderr, "self_heal: could not open %s for the coverage summary\n", path);
    if (!err.empty()) std::fprintf(stderr, "self_heal: %s\n", err.c_str());
    return false;
  }
  return true;
}

}  // namespace gbakiln
