// Process start-up helpers used by main(): environment defaults and gates,
// the bare-launch test, the default battery-save path and exit clean-up.
#pragma once

#include <string>
#include <vector>

#include "session/run_options.h"

namespace gbakiln {

// The program's fixed file name; replaces the launch path in argument 0.
extern const char kProgramName[];

// Sets the start-up defaults of absent variables and removes the test and
// debug switches whose gate is not exactly "1".
void apply_environment_defaults();

// No arguments, or exactly "--launcher".
bool is_bare_launch(const std::vector<std::string>& args);

// True when the argument list asks for the usage text.
bool wants_help(const std::vector<std::string>& args);
const char* usage_text();

// The battery-save path: the value after the first "--save"/"--save-path"
// (explicit), else the first existing default candidate in exe_dir, else
// exe_dir/saves/twk.sav with the folder created. Throws
// std::filesystem::filesystem_error when a candidate cannot be tested.
std::string choose_save_path(const std::vector<std::string>& args, const std::string& exe_dir, bool* explicit_save);

// Makes the path-valued options of the command line (ROM, BIOS, save,
// state, dumps, TOML file, a bare TOML argument) absolute against start_dir,
// the folder the program was started in, so that they keep naming what the
// user meant after the working directory changes. Element 0 is left alone;
// empty values stay empty.
void absolutize_path_options(std::vector<std::string>& args, const std::string& start_dir);

// The same for the key-input trace switches (GBAKILN_INPUT_RECORD and
// GBAKILN_INPUT_REPLAY), rewritten in the process environment.
void absolutize_path_switches(const std::string& start_dir);

// The option of the command line that takes a value but is its last
// element; "" when there is none. Values are skipped as the session's parser
// skips them.
std::string option_missing_its_value(const std::vector<std::string>& args);

// Removes the exit report files: those named by GBAKILN_MISS_FRAG and
// GBAKILN_COVERAGE_JSON and three fixed names in the working directory.
void cleanup_runtime_diagnostics();

using RunGameFn = int (*)(int argc, char** argv, const RunOptions& options);

// Changes this game's run options before the start-up uses them (a host of
// another build of the session, or a test, turns on what this game leaves
// off).
using RunOptionsAdjust = void (*)(RunOptions& options);

// The whole start-up chain (main's body) with the game session to run;
// returns the exit code.
int run_startup(int argc, char** argv, RunGameFn run_game, RunOptionsAdjust adjust = nullptr);

}  // namespace gbakiln

// What the launcher pre-boot answers: the game is to start; the user quit
// in the launcher (the start ends with exit code 0); or the launcher cannot
// be shown because its window module is missing or unusable (the reason is
// printed; the start ends with exit code 1).
enum PrebootResult : int { kPrebootStart = 0, kPrebootQuit = 1, kPrebootNoWindow = 2 };

// The launcher pre-boot; returns a PrebootResult.
int game_launcher_preboot(std::vector<std::string>& args, const gbakiln::RunOptions& options);
