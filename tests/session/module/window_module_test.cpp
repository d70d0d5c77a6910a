#include <gtest/gtest.h>

#include "session/window_module.h"

namespace gbakiln {
namespace {

GkWindowModule fitting_table() {
  GkWindowModule t{};
  t.version = GK_WINDOW_MODULE_VERSION;
  t.size = sizeof(GkWindowModule);
  return t;
}

TEST(WindowModule, TableOfAnotherBuildIsRefused) {
  EXPECT_EQ(window_module_mismatch(nullptr), std::string("no table"));
  const GkWindowModule fits = fitting_table();
  EXPECT_EQ(window_module_mismatch(&fits), nullptr);

  struct Case {
    uint32_t version;
    uint32_t size;
    const char* why;
  } cases[] = {
      {GK_WINDOW_MODULE_VERSION + 1, sizeof(GkWindowModule), "another version"},
      {0, sizeof(GkWindowModule), "another version"},
      {GK_WINDOW_MODULE_VERSION, sizeof(GkWindowModule) - sizeof(void*), "a table of another size"},
      {GK_WINDOW_MODULE_VERSION, sizeof(GkWindowModule) + sizeof(void*), "a table of another size"},
  };
  for (const Case& c : cases) {
    GkWindowModule t = fitting_table();
    t.version = c.version;
    t.size = c.size;
    const char* why = window_module_mismatch(&t);
    ASSERT_NE(why, nullptr) << c.version << " " << c.size;
    EXPECT_EQ(std::string(why), c.why);
  }
}

// A linked table is taken as it is and no file is looked for: this test
// binary has no module beside it.
TEST(WindowModule, LinkedTableIsUsedWithoutLoading) {
  static const GkWindowModule linked = fitting_table();
  use_linked_window_module(&linked);
  std::string error = "untouched";
  EXPECT_EQ(window_module(&error), &linked);
  EXPECT_EQ(error, "untouched");
}

}  // namespace
}  // namespace gbakiln
