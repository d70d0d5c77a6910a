/*
 * Checks the gate a window module's table has to pass and how a linked table is handed out.
 * window_module_mismatch gives null for a table that fits and a reason otherwise, so the first
 * test starts from a fitting table and spoils one field per case. The second test feeds
 * layout_fingerprint with sizes and offsets of records of equal size, and the last registers a
 * table before asking for it.
 */
#include <gtest/gtest.h>

#include <cstddef>

#include "session/layout_fingerprint.h"
#include "session/window_module.h"
#include "session/window_session.h"

namespace gbakiln {
namespace {

GkWindowModule fitting_table() {
  GkWindowModule t{};
  t.version = GK_WINDOW_MODULE_VERSION;
  t.size = sizeof(GkWindowModule);
  t.env_layout = kWindowedEnvLayout;
  return t;
}

TEST(WindowModule, TableOfAnotherBuildIsRefused) {
  EXPECT_EQ(window_module_mismatch(nullptr), std::string("no table"));
  const GkWindowModule fits = fitting_table();
  EXPECT_EQ(window_module_mismatch(&fits), nullptr);

  // Each row has one wrong field. The sizes miss by one pointer in both directions, so a larger
  // table is refused as well as a smaller one.
  struct Case {
    uint32_t version;
    uint32_t size;
    uint32_t env_layout;
    const char* why;
  } cases[] = {
      {GK_WINDOW_MODULE_VERSION + 1, sizeof(GkWindowModule), kWindowedEnvLayout, "another version"},
      {0, sizeof(GkWindowModule), kWindowedEnvLayout, "another version"},
      {GK_WINDOW_MODULE_VERSION, sizeof(GkWindowModule) - sizeof(void*), kWindowedEnvLayout, "a table of another size"},
      {GK_WINDOW_MODULE_VERSION, sizeof(GkWindowModule) + sizeof(void*), kWindowedEnvLayout, "a table of another size"},
      // A module built with another WindowedEnv under the same version.
      {GK_WINDOW_MODULE_VERSION, sizeof(GkWindowModule), kWindowedEnvLayout + 1,
       "a windowed-run record of another layout"},
      {GK_WINDOW_MODULE_VERSION, sizeof(GkWindowModule), 0, "a windowed-run record of another layout"},
  };
  for (const Case& c : cases) {
    GkWindowModule t = fitting_table();
    t.version = c.version;
    t.size = c.size;
    t.env_layout = c.env_layout;
    const char* why = window_module_mismatch(&t);
    // Stops here on null, since building a std::string from a null pointer is undefined.
    ASSERT_NE(why, nullptr) << c.version << " " << c.size << " " << c.env_layout;
    EXPECT_EQ(std::string(why), c.why);
  }
}

// Records of one size whose fields moved, grew into the padding or changed
// size each have their own fingerprint.
TEST(WindowModule, LayoutFingerprintTellsFieldMovesApart) {
  struct Base {
    int32_t a;
    char b[4];
    double c;
  };
  struct Swapped {
    char b[4];
    int32_t a;
    double c;
  };
  struct Wider {
    int64_t a;
    char b[4];
    float c;
  };
  const uint32_t base = layout_fingerprint({sizeof(Base), alignof(Base), offsetof(Base, a), sizeof(Base::a),
                                            offsetof(Base, b), sizeof(Base::b), offsetof(Base, c), sizeof(Base::c)});
  // Fields are listed as a, b, c, not in memory order. On a typical 64-bit ABI the offsets are 4,
  // 0, 8 against 0, 4, 8 in Base; listed by offset, both records would give the same numbers.
  const uint32_t swapped =
      layout_fingerprint({sizeof(Swapped), alignof(Swapped), offsetof(Swapped, a), sizeof(Swapped::a),
                          offsetof(Swapped, b), sizeof(Swapped::b), offsetof(Swapped, c), sizeof(Swapped::c)});
  const uint32_t wider =
      layout_fingerprint({sizeof(Wider), alignof(Wider), offsetof(Wider, a), sizeof(Wider::a), offsetof(Wider, b),
                          sizeof(Wider::b), offsetof(Wider, c), sizeof(Wider::c)});
  // With unequal sizes the first number alone could tell the records apart.
  static_assert(sizeof(Base) == sizeof(Swapped) && sizeof(Base) == sizeof(Wider));
  EXPECT_NE(base, swapped);
  EXPECT_NE(base, wider);
  EXPECT_NE(swapped, wider);
  EXPECT_EQ(base, layout_fingerprint({sizeof(Base), alignof(Base), offsetof(Base, a), sizeof(Base::a),
                                      offsetof(Base, b), sizeof(Base::b), offsetof(Base, c), sizeof(Base::c)}));
}

// A linked table is taken as it is and no file is looked for: this test
// binary has no module beside it.
TEST(WindowModule, LinkedTableIsUsedWithoutLoading) {
  // Static, so the registered address stays valid after the test returns.
  static const GkWindowModule linked = fitting_table();
  use_linked_window_module(&linked);
  // A marker text that shows success leaves the error string unwritten.
  std::string error = "untouched";
  EXPECT_EQ(window_module(&error), &linked);
  EXPECT_EQ(error, "untouched");
}

}  // namespace
}  // namespace gbakiln
