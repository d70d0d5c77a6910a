// What a start-up with the launcher spends reading the player's settings
// files, by the size of config.ini: the pre-boot's Launcher and Solar
// sections and remembered images, the launcher's model and binding hub
// (keybinds.ini and the KeyMap hotkeys) and the game window's readers of the
// same files (keys, hotkeys, assist keys, touch pad). The file is real
// settings followed by controller profile sections up to the size; 5 MB is
// over the text cap, which every reader refuses before reading a byte. A
// reader linear in the file's size shows the same bytes per second at every
// size.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "host/input_config.h"
#include "host/touch_pad.h"
#include "launcher/binds.h"
#include "launcher/keybinds.h"
#include "launcher/model.h"
#include "platform/file_read.h"
#include "session/launcher_settings.h"

namespace {

namespace fs = std::filesystem;

std::string config_text(size_t size) {
  std::string text =
      "[Launcher]\nscale = 3\nfullscreen = 0\nvolume = 80\nscreen = backlit\n\n[Solar]\nzip = 12345\ncountry = us\n"
      "source = live\n\n[KeyMap]\nTurbo = Tab\nPause = Shift+P\n\n[Touch]\npad_visible = 1\n";
  for (unsigned i = 0; text.size() < size; ++i) {
    char section[256];
    std::snprintf(section, sizeof section,
                  "\n[Controller.03000000%08x]\nName = Controller %u\nDeadzone = 10\nControls = a, b, x, y, L1, R1\n",
                  i, i);
    text += section;
  }
  text.resize(size);
  return text;
}

void write(const std::string& path, const std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

// Standard output sent nowhere while it lives: the keybinds reader tells it
// of every load, which would bury the figures.
struct QuietStdout {
  QuietStdout() : saved(::dup(1)) {
    std::fflush(stdout);
    const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd >= 0) {
      ::dup2(null_fd, 1);
      ::close(null_fd);
    }
  }
  ~QuietStdout() {
    std::fflush(stdout);
    if (saved >= 0) {
      ::dup2(saved, 1);
      ::close(saved);
    }
  }
  int saved;
};

// A folder of its own with the settings files; the working folder while the
// benchmark runs, as the program's folder is for the program.
struct Folder {
  explicit Folder(size_t config_size) {
    dir = fs::temp_directory_path() / ("gk_settings_read_bench_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    back = fs::current_path();
    fs::current_path(dir);
    write("config.ini", config_text(config_size));
    write("rom.cfg", "/games/thornwick.gba\n");
    write("bios.cfg", "/games/bios.bin\n");
    kilnui_keybinds_forget();
    QuietStdout quiet;
    kilnui_keybinds_init(nullptr);  // writes keybinds.ini with the defaults
  }
  ~Folder() {
    fs::current_path(back);
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  fs::path dir, back;
};

void read_startup_settings(LauncherModel* model, const LauncherProfile& profile) {
  // The pre-boot.
  gbakiln_seam::SeamConfig config;
  gbakiln_seam::seam_config_load("config.ini", &config);
  gbakiln_seam::SeamSolar solar;
  gbakiln_seam::seam_solar_load("config.ini", &solar);
  benchmark::DoNotOptimize(gbakiln_seam::read_single_line("rom.cfg"));
  benchmark::DoNotOptimize(gbakiln_seam::read_single_line("bios.cfg"));
  // The launcher.
  LauncherSettings settings;
  std::memset(&settings, 0, sizeof settings);
  launcher_settings_load(&settings, &profile);
  launcher_model_init(model, &settings, &profile, nullptr);
  launcher_binds_load(model, profile.config_path, nullptr);
  // The game window.
  gbakiln::InputBindings bindings{};
  gbakiln::load_input_config(bindings, ".", false, 2);
  gbakiln::TouchPadState touch;
  touch.config_dir = ".";
  gbakiln::read_touch_config(touch);
  benchmark::DoNotOptimize(model->hotkey_labels[0][0]);
}

void BM_StartupSettingsRead(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  Folder folder(size);
  LauncherProfile profile;
  std::memset(&profile, 0, sizeof profile);
  profile.title = "bench";
  profile.system_name = "GAME BOY ADVANCE";
  profile.console_tag = "gba";
  profile.config_path = "config.ini";
  auto model = std::make_unique<LauncherModel>();
  {
    QuietStdout quiet;
    for (auto _ : state) read_startup_settings(model.get(), profile);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
  state.SetLabel(size > platform::kMaxTextFileBytes ? "over the cap: refused" : "read");
}
BENCHMARK(BM_StartupSettingsRead)
    ->Arg(64 << 10)
    ->Arg(1 << 20)
    ->Arg(static_cast<int64_t>(platform::kMaxTextFileBytes))
    ->Arg(5000000)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
