/*
 * Finds the table of window functions once per process and keeps the outcome, good or bad, in one
 * static record. A table linked into the program wins over the shared object; otherwise the file
 * is opened, its entry called and the table checked before anyone gets to see it.
 */
#include "session/window_module.h"

#include <mutex>

#include "platform/dynlib.h"
#include "platform/platform.h"
#include "session/window_session.h"

namespace gbakiln {

const char kWindowModuleFile[] = "gk_window.so";
const char kWindowModuleEntry[] = "gk_window_module_entry";

namespace {

struct Loaded {
  std::once_flag once;
  const GkWindowModule* linked = nullptr;
  const GkWindowModule* table = nullptr;
  std::string error;
};

Loaded& loaded() {
  static Loaded l;
  return l;
}

// Opens the file beside the program and takes its table. The library stays
// loaded for the rest of the process: the windows it made may outlive any
// one caller, and the process's exit unmaps it.
void load(Loaded& l) {
  if (l.linked) {
    l.table = l.linked;
    return;
  }
  const std::string path = platform::executable_dir() + "/" + kWindowModuleFile;
  std::string why;
  void* handle = platform::dynlib_open(path, &why);
  if (!handle) {
    l.error = "cannot load the window module " + path + ": " + why;
    return;
  }
  using Entry = const GkWindowModule* (*)();
  auto entry = reinterpret_cast<Entry>(platform::dynlib_symbol(handle, kWindowModuleEntry));
  if (!entry) {
    l.error = "the window module " + path + " has no " + kWindowModuleEntry;
    platform::dynlib_close(handle);
    return;
  }
  const GkWindowModule* table = entry();
  if (const char* wrong = window_module_mismatch(table)) {
    l.error = "the window module " + path + " does not fit this program: " + wrong;
    platform::dynlib_close(handle);
    return;
  }
  l.table = table;
}

}  // namespace

// The first difference found is the one named. The texts are literals of the program, so they stay
// valid after the module is closed.
const char* window_module_mismatch(const GkWindowModule* table) {
  if (!table) return "no table";
  if (table->version != GK_WINDOW_MODULE_VERSION) return "another version";
  if (table->size != sizeof(GkWindowModule)) return "a table of another size";
  if (table->env_layout != kWindowedEnvLayout) return "a windowed-run record of another layout";
  return nullptr;
}

// Must come before the first window_module call: the choice is made once, and a table set later is
// not looked at.
void use_linked_window_module(const GkWindowModule* table) { loaded().linked = table; }

const GkWindowModule* window_module(std::string* error) {
  Loaded& l = loaded();
  // A failure is kept as well: later calls do not try the file again and get the same error text.
  std::call_once(l.once, [&l] { load(l); });
  if (!l.table && error) *error = l.error;
  return l.table;
}

}  // namespace gbakiln
