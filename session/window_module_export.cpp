// The window module's one export (the shared object gk_window only).
#include "session/window_module.h"

extern "C" __attribute__((visibility("default"))) const GkWindowModule* gk_window_module_entry(void) {
  return gbakiln::window_stack_table();
}
