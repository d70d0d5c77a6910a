// The launcher library's entry as the start-up sees it.
#pragma once

#include <cstddef>

struct LauncherSettings;
struct LauncherProfile;

extern "C" {
// Runs one launcher session. 0 Play, 1 closed or quit, 2 not shown (no
// window could be opened), 3 relaunch. On 0 and 3 rom_out receives the ROM
// path to run.
int kiln_launcher_run_window(const char* title, LauncherSettings* settings, const LauncherProfile* profile,
                             const char* base_dir, const char* start_rom, char* rom_out, size_t rom_out_size);
}
