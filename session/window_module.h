// The window module: the launcher screens, the game window and everything
// they need of SDL2, OpenGL, Dear ImGui and the font libraries, in a shared
// object beside the program ("gk_window.so"). A headless run never loads it,
// so it never maps those libraries.
//
// Between the program and the module there is one C entry function,
// gk_window_module_entry, returning a table of function pointers; its
// version is checked on load. The module resolves the session, runtime and
// machine it drives against the program's own exported symbols.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct LauncherSettings;
struct LauncherProfile;

namespace gbakiln {
class WindowedRun;
struct WindowedEnv;
}  // namespace gbakiln

extern "C" {

// Raised whenever an entry of the table, or a type an entry takes, changes.
// The layout of the one C++ record the table hands over, WindowedEnv, is
// checked on its own (env_layout), so a change there that is not raised here
// is refused all the same.
#define GK_WINDOW_MODULE_VERSION 2u

struct GkWindowModule {
  uint32_t version;     // GK_WINDOW_MODULE_VERSION of the module's build
  uint32_t size;        // sizeof(GkWindowModule) of the module's build
  uint32_t env_layout;  // gbakiln::kWindowedEnvLayout of the module's build

  // The launcher window (see kiln_launcher_run_window in launcher/launcher.h).
  int (*run_launcher)(const char* title, LauncherSettings* settings, const LauncherProfile* profile,
                      const char* base_dir, const char* rom, char* out, size_t out_size);
  // The game window's hotkeys: names and default keys, hotkey_count each.
  const char* const* hotkey_names;
  const char* const* hotkey_defaults;
  int hotkey_count;

  // The windowed game run (session/window_session.h). create takes *env
  // over; destroy closes what is still open.
  gbakiln::WindowedRun* (*windowed_create)(gbakiln::WindowedEnv* env);
  void (*windowed_destroy)(gbakiln::WindowedRun* run);
  bool (*windowed_open)(gbakiln::WindowedRun* run);
  void (*windowed_run)(gbakiln::WindowedRun* run);
  void (*windowed_close)(gbakiln::WindowedRun* run);
  bool (*windowed_suspend_written_on_terminate)(const gbakiln::WindowedRun* run);
  gbakiln::WindowedEnv* (*windowed_env)(gbakiln::WindowedRun* run);
  bool (*windowed_touch_pad_visible)(const gbakiln::WindowedRun* run);
};

// The module's one export.
const GkWindowModule* gk_window_module_entry(void);
}

namespace gbakiln {

// The module's file name, looked for in the program's own folder.
extern const char kWindowModuleFile[];
extern const char kWindowModuleEntry[];

// The window module, loaded on first use; null with *error saying why (the
// file missing or not loadable, with its path, or of another version).
const GkWindowModule* window_module(std::string* error);

// Checks a table handed over by a module: null when it fits this program,
// else what is wrong.
const char* window_module_mismatch(const GkWindowModule* table);

// A program that links the window stack itself (a test driver) hands its
// table over before the first use; no file is loaded then.
void use_linked_window_module(const GkWindowModule* table);

// The table of the window stack itself (gk_session_window): what the module
// exports, and what a program that links the stack hands over.
const GkWindowModule* window_stack_table();

}  // namespace gbakiln
