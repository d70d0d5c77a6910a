// Diagnostic lines that a run can print over and over: a guest that keeps
// doing the same wrong thing would otherwise fill the terminal. A line is
// printed the first kShownRepeats times; later ones are only counted, and
// when the run ends the newest of them is printed once more with the count.
//
//   RepeatedLine g_heavy_line;  // one per call site, static storage
//   g_heavy_line.print("[bridge-heavy] entry_pc=0x%08X ...\n", pc, ...);
//   ...
//   flush_repeated_lines();     // at the run's end
#pragma once

#include <cstdint>

namespace gbakiln {

class RepeatedLine {
 public:
  static constexpr uint64_t kShownRepeats = 8;
  static constexpr unsigned kTextSize = 320;

  constexpr RepeatedLine() = default;
  RepeatedLine(const RepeatedLine&) = delete;
  RepeatedLine& operator=(const RepeatedLine&) = delete;

  // One occurrence of the line (standard error; the text carries its own
  // line end). True when it was printed, for a report that follows it.
  bool print(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

 private:
  friend void flush_repeated_lines();
  friend void reset_repeated_lines_state();
  // Empties the list of lines printed since the last flush, printing the
  // count of every line that was cut when report is set.
  static void take_all(bool report);
  uint64_t count_ = 0;
  bool listed_ = false;
  RepeatedLine* next_ = nullptr;
  char last_[kTextSize] = {};
};

// Prints, for every line that was cut, its newest text once more with the
// number of times it came, and starts every line's count again.
void flush_repeated_lines();

}  // namespace gbakiln
