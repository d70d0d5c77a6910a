#include "session/startup.h"

#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <filesystem>
#include <system_error>

#include "base/switches.h"
#include "platform/file_picker.h"
#include "platform/null_device.h"
#include "platform/platform.h"
#include "session/identity.h"
#include "session/output_guard.h"
#include "session/run_args.h"

namespace sw = gbakiln::switches;

namespace fs = std::filesystem;

namespace gbakiln {

const char kProgramName[] = "ThornwickEmberfallKiln";

namespace {

void set_if_absent(const char* name, const char* value) { ::setenv(name, value, 0); }

// The program's own files, for the report clean-up at exit.
std::vector<GuardedFile>& program_files_at_exit() {
  // Never destroyed: the clean-up runs from atexit, after static objects
  // made later are gone.
  static auto* files = new std::vector<GuardedFile>;
  return *files;
}

// Removes a report file by name. Disabled values and anything that is not a
// plain file (or a link) are left alone: the null device is never removed.
void remove_report(const std::string& path) {
  if (path.empty() || platform::is_disabled_path(path)) return;
  std::error_code ec;
  fs::file_status st = fs::symlink_status(path, ec);
  if (ec) return;
  if (st.type() != fs::file_type::regular && st.type() != fs::file_type::symlink) return;
  fs::remove(path, ec);
}

bool takes_value(const std::string& arg) {
  for (std::string_view f : kCliValueFlags) {
    if (f == arg) return true;
  }
  return false;
}

bool is_path_option(const std::string& arg) {
  for (const char* o :
       {"--config", "--bios", "--rom", "--save", "--save-path", "--load-state", "--dump-bmp", "--dump-png"}) {
    if (arg == o) return true;
  }
  return false;
}

std::string absolute_in(const std::string& start_dir, const std::string& value) {
  if (value.empty()) return value;
  const fs::path p = fs::u8path(value);
  if (p.is_absolute()) return value;
  return (fs::u8path(start_dir) / p).lexically_normal().string();
}

}  // namespace

void absolutize_path_options(std::vector<std::string>& args, const std::string& start_dir) {
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (takes_value(a)) {
      if (i + 1 >= args.size()) break;
      ++i;
      if (is_path_option(a)) args[i] = absolute_in(start_dir, args[i]);
    } else if (!a.empty() && a[0] != '-') {
      args[i] = absolute_in(start_dir, a);  // a bare argument names the TOML file
    }
  }
}

void absolutize_path_switches(const std::string& start_dir) {
  bool changed = false;
  for (sw::Id id : {sw::GBAKILN_INPUT_RECORD, sw::GBAKILN_INPUT_REPLAY}) {
    const auto& v = sw::value(id);
    if (!v || v->empty() || platform::is_disabled_path(*v)) continue;
    const std::string abs = absolute_in(start_dir, *v);
    if (abs == *v) continue;
    ::setenv(sw::info(id).name, abs.c_str(), 1);
    changed = true;
  }
  if (changed) sw::reload();
}

std::string option_missing_its_value(const std::vector<std::string>& args) {
  for (size_t i = 1; i < args.size(); ++i) {
    if (!takes_value(args[i])) continue;
    if (i + 1 >= args.size()) return args[i];
    ++i;
  }
  return {};
}

void apply_environment_defaults() {
  set_if_absent("GBAKILN_SELFHEAL_RECOMPILE", "0");
  set_if_absent("GBAKILN_MISS_FRAG", platform::kDisabledPath);
  set_if_absent("GBAKILN_COVERAGE_JSON", platform::kDisabledPath);
  set_if_absent("GBAKILN_SESSION_DIAGNOSTICS", "0");
  set_if_absent("GBAKILN_PRESENT_IN_PLACE", "0");
  set_if_absent("GBAKILN_HANG_WATCHDOG", "0");
  sw::reload();

  auto gate_open = [](sw::Id gate) {
    const auto& v = sw::value(gate);
    return v && *v == "1";
  };
  if (!gate_open(sw::GBAKILN_ENABLE_TEST_INPUT)) ::unsetenv("GBAKILN_INPUT_REPLAY");
  if (!gate_open(sw::GBAKILN_DEBUG_DUMPS)) {
    for (const char* name :
         {"GBAKILN_INPUT_RECORD", "GBAKILN_DUMP_STATE", "GBAKILN_AUDIO_WAV", "GBAKILN_FP_SAVE", "GBAKILN_IRQ_LOG",
          "GBAKILN_SWI_LOG", "GBAKILN_WRAM_TRACE", "GBAKILN_IWRAM_DUMP", "GBAKILN_FRAME_PHASE"}) {
      ::unsetenv(name);
    }
  }
  // From here on the program reads its switches from the registry only.
  sw::reload();
}

bool is_bare_launch(const std::vector<std::string>& args) {
  return args.size() == 1 || (args.size() == 2 && args[1] == "--launcher");
}

bool wants_help(const std::vector<std::string>& args) {
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--help" || args[i] == "-h") return true;
  }
  return false;
}

const char* usage_text() {
  return "Usage: ThornwickEmberfallKiln [options] [game.toml]\n"
         "\n"
         "Images and files:\n"
         "  --rom PATH              cartridge image\n"
         "  --bios PATH             console BIOS image (16 KiB)\n"
         "  --config FILE           per-game TOML file (default game.toml)\n"
         "  --save PATH, --save-path PATH   battery save file\n"
         "  --load-state PATH       save state loaded before the first frame\n"
         "  --bios-sha1 HEX, --rom-sha1 HEX, --rom-crc32 HEX   expected digests\n"
         "Window and picture:\n"
         "  --window, --no-window   open the game window or run without it\n"
         "  --scale N               window scale\n"
         "  --fullscreen, --fullscreen=N   full-screen mode 0..2\n"
         "  --screen NAME           screen colour model\n"
         "  --view-width N          picture width (>= 240)\n"
         "  --widescreen N          picture width 240 + 2N\n"
         "  --resize-view, --view-density, --touch-emulation\n"
         "  --linear-filter 0|1, --sharp-filter 0|1, --affine-filter 0|1\n"
         "  --volume N              audio volume 0..100\n"
         "  --gyro-sensitivity X    0.25..4.00\n"
         "BIOS:\n"
         "  --bios-hle, --no-bios-hle, --bios-hle-keep-intro\n"
         "  --bios-skip-intro, --no-bios-skip-intro\n"
         "Runs and debugging:\n"
         "  --steps N, --frames N   run limits\n"
         "  --tcp PORT              headless debugging service\n"
         "  --tcp-observe PORT      debugging service beside the window\n"
         "  --dump-bmp PATH, --dump-png PATH   final frame dumps\n"
         "  --quiet                 no status lines\n"
         "  --launcher, --no-launcher\n"
         "  -h, --help              this text\n";
}

std::string choose_save_path(const std::vector<std::string>& args, const std::string& exe_dir, bool* explicit_save) {
  if (explicit_save) *explicit_save = false;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--save" || args[i] == "--save-path") {
      if (i + 1 < args.size()) {
        if (explicit_save) *explicit_save = true;
        return args[i + 1];
      }
      break;
    }
  }
  const fs::path E(exe_dir.empty() ? "." : exe_dir);
  const fs::path candidates[] = {
      E / "Thornwick - Emberfall(US)(Velloran)(64Mb).sav",
      E / "Thornwick - Emberfall (USA).sav",
      E / "twk.sav",
      E / "saves" / "twk.sav",
      E / "saves" / "Thornwick - Emberfall(US)(Velloran)(64Mb).sav",
  };
  for (const fs::path& c : candidates) {
    if (fs::exists(c)) return c.string();  // throws on errors other than "not found"
  }
  std::error_code ec;
  fs::create_directories(E / "saves", ec);
  return candidates[3].string();
}

void cleanup_runtime_diagnostics() {
  // A report named by its switch is removed only where the run may have
  // written it: never a file of the program's or one of another kind.
  for (const SwitchOutput& out : switch_outputs()) {
    if (out.id != sw::GBAKILN_MISS_FRAG && out.id != sw::GBAKILN_COVERAGE_JSON) continue;
    const auto path = switch_output_path(out);
    if (path && output_refusal(out.kind, *path, program_files_at_exit()).empty()) remove_report(*path);
  }
  remove_report("kiln_master_misses_BTWE.toml.frag");
  remove_report("kiln_coverage.json");
  remove_report("kiln_seed_proposals.toml");
}

int run_startup(int argc, char** argv, RunGameFn run_game, RunOptionsAdjust adjust) {
  // C.UTF-8 differs from the C locale every process starts in only in its
  // character types: setting that one category spares loading the others.
  if (!std::setlocale(LC_CTYPE, "C.UTF-8")) std::setlocale(LC_ALL, "");
  apply_environment_defaults();
  std::atexit(cleanup_runtime_diagnostics);

  static char safe_exe_name[sizeof kProgramName];
  std::snprintf(safe_exe_name, sizeof safe_exe_name, "%s", kProgramName);
  std::string save_path;
  RunOptions options;
  fill_game_run_options(options, nullptr);
  if (adjust) adjust(options);
  program_files_at_exit() = program_files(platform::executable_dir(), options, "");

  try {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) {
      if (!argv[i]) throw std::runtime_error("missing argument text");
      args.emplace_back(argv[i]);
    }
    const bool bare = is_bare_launch(args);

    // Paths typed on the command line mean the folder the program was
    // started in; the working directory becomes the program's folder below.
    std::error_code cwd_error;
    const fs::path start_dir = fs::current_path(cwd_error);
    if (!cwd_error) {
      absolutize_path_options(args, start_dir.string());
      absolutize_path_switches(start_dir.string());
    }

    const std::string exe_dir = platform::executable_dir();
    if (::chdir(exe_dir.c_str()) != 0) {
      // Relative names then resolve where the process was started.
    }
    if (argc > 0) argv[0] = safe_exe_name;
    if (!args.empty()) args[0] = safe_exe_name;

    // Help answers and ends here: it never reaches the identity check or
    // the game session.
    if (wants_help(args)) {
      std::fputs(usage_text(), stdout);
      return 0;
    }
    // Checked before anything is appended: an option left without its
    // value would otherwise take the first appended element as its value.
    if (const std::string open = option_missing_its_value(args); !open.empty()) {
      std::fprintf(stderr, "[gbakiln:runtime] missing value for %s\n", open.c_str());
      return 1;
    }

    save_path = choose_save_path(args, exe_dir, nullptr);
    options.save_path = save_path.c_str();

    if (const int preboot = game_launcher_preboot(args, options); preboot != kPrebootStart)
      return preboot == kPrebootQuit ? 0 : 1;
    if (game_validate_inputs(args, options) != 0) return 1;

    // The session plays the save chosen above (the run options carry it)
    // on every way of starting, so a bare start only adds the window.
    if (bare) args.push_back("--window");

    std::vector<char*> ptrs;
    ptrs.reserve(args.size());
    for (std::string& a : args) ptrs.push_back(a.data());
    int rc = run_game(static_cast<int>(ptrs.size()), ptrs.data(), options);
    if (rc != 0 && bare) {
      platform::desktop_file_picker().show_message(
          "Thornwick: Emberfall Kiln", "The game could not start. Check your ROM and GBA BIOS dumps.", true);
    }
    return rc;
  } catch (const fs::filesystem_error& e) {
    std::fprintf(stderr, "[FATAL] filesystem_error: %s (code=%d)\n", e.what(), e.code().value());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[FATAL] exception: %s\n", e.what());
    return 1;
  }
}

}  // namespace gbakiln
