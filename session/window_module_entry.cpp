// The window stack's side of the window module's table.
#include "host/host_input.h"
#include "host/host_window.h"
#include "launcher/launcher.h"
#include "session/window_module.h"
#include "session/window_session.h"

namespace gbakiln {

namespace {

// Moves the contents out of *env; the record itself stays the caller's to free.
WindowedRun* windowed_create(WindowedEnv* env) { return new WindowedRun(std::move(*env)); }
void windowed_destroy(WindowedRun* run) { delete run; }
bool windowed_open(WindowedRun* run) { return run->open(); }
void windowed_run(WindowedRun* run) { run->run(); }
void windowed_close(WindowedRun* run) { run->close(); }
bool windowed_suspend_written_on_terminate(const WindowedRun* run) { return run->suspend_written_on_terminate(); }
// Points into the run, so it is valid until windowed_destroy.
WindowedEnv* windowed_env(WindowedRun* run) { return &run->env(); }
bool windowed_touch_pad_visible(const WindowedRun* run) {
  // The cast is needed because window() is not a const method; the run is not changed here.
  return const_cast<WindowedRun*>(run)->window().touch_pad_visible();
}

// Filled by position, so the order must follow the fields of GkWindowModule. The first three
// values are what window_module_mismatch compares on the program's side.
const GkWindowModule kTable = {
    GK_WINDOW_MODULE_VERSION,
    sizeof(GkWindowModule),
    kWindowedEnvLayout,
    &kiln_launcher_run_window,
    kHotkeyNames,
    kHotkeyDefaults,
    kHotkeyCount,
    &windowed_create,
    &windowed_destroy,
    &windowed_open,
    &windowed_run,
    &windowed_close,
    &windowed_suspend_written_on_terminate,
    &windowed_env,
    &windowed_touch_pad_visible,
};

}  // namespace

const GkWindowModule* window_stack_table() { return &kTable; }

}  // namespace gbakiln
