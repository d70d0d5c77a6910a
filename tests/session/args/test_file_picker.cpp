// The program runner behind the desktop file picker: arguments reach the
// program verbatim (no shell), output is captured, failures are reported.
#include <gtest/gtest.h>

#include "platform/file_picker.h"

TEST(RunProgram, ArgumentVectorIsNotInterpreted) {
  struct Row {
    std::vector<std::string> argv;
    int rc;
    const char* out;
  };
  const Row rows[] = {
      {{"printf", "%s|", "a;b", "$(echo x)", "`id`", "c d", "*"}, 0, "a;b|$(echo x)|`id`|c d|*|"},
      {{"printf", "%s", "--title=Select the game ROM (.gba)"}, 0, "--title=Select the game ROM (.gba)"},
      {{"false"}, 1, ""},
      {{"gk-no-such-program-here"}, -1, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.argv[0]);
    std::string out = "unchanged";
    int rc = platform::run_program_capture(r.argv, &out);
    EXPECT_EQ(rc, r.rc);
    if (rc >= 0) {
      EXPECT_EQ(out, r.out);
    }
  }
  EXPECT_EQ(platform::run_program_capture({}, nullptr), -1);
}
