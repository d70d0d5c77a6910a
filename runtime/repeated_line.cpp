/*
 * Limits repeated diagnostics by counting each line's occurrences and keeping the newest text of
 * those held back. A line links itself into a global list on its first print after a flush; a
 * flush or reset walks that list, unlinks each entry and zeroes its count. One mutex guards the
 * list and its entries' fields.
 */
#include "runtime/repeated_line.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "runtime/reset_groups.h"

namespace gbakiln {

namespace {

// The lines printed since the last flush; the guest thread prints, the
// session's thread may flush.
std::mutex g_lines_mutex;
RepeatedLine* g_lines = nullptr;

}  // namespace

bool RepeatedLine::print(const char* fmt, ...) {
  char text[kTextSize];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  {
    std::lock_guard<std::mutex> lock(g_lines_mutex);
    if (!listed_) {
      listed_ = true;
      next_ = g_lines;
      g_lines = this;
    }
    // Calls 1 to 8 print; the ninth makes the count 9, so its text is only stored.
    if (++count_ > kShownRepeats) {
      std::memcpy(last_, text, sizeof last_);
      return false;
    }
  }
  std::fputs(text, stderr);
  return true;
}

void RepeatedLine::take_all(bool report) {
  std::lock_guard<std::mutex> lock(g_lines_mutex);
  for (RepeatedLine* line = g_lines; line != nullptr;) {
    RepeatedLine* next = line->next_;
    if (report && line->count_ > kShownRepeats) {
      // Cutting at the line end keeps the count on the same line; 12 calls report 12 in all, 4 not
      // shown.
      const size_t len = std::strcspn(line->last_, "\n");
      std::fprintf(stderr, "%.*s [repeated: %llu times in all, the last %llu not shown]\n", static_cast<int>(len),
                   line->last_, static_cast<unsigned long long>(line->count_),
                   static_cast<unsigned long long>(line->count_ - kShownRepeats));
    }
    line->count_ = 0;
    line->listed_ = false;
    line->next_ = nullptr;
    line = next;
  }
  g_lines = nullptr;
  if (report) std::fflush(stderr);
}

void flush_repeated_lines() { RepeatedLine::take_all(true); }

// Every count from zero, without printing.
void reset_repeated_lines_state() { RepeatedLine::take_all(false); }

}  // namespace gbakiln
