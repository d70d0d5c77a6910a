// A session driver links the window stack itself: its table is handed to the
// session before main, so no window module file is looked for.
#include "session/window_module.h"

namespace {

const bool kHandedOver = [] {
  gbakiln::use_linked_window_module(gbakiln::window_stack_table());
  return true;
}();

}  // namespace
