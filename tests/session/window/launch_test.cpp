// The shipped program started bare in a folder of its own, as a player
// starts it: the launcher comes first, and what is chosen there reaches the
// game window. The clicks of a script land where the program draws its
// controls: a locating twin (the same start-up, profile and screens, with
// the launcher's item log printed) runs each prefix of the script first in a
// fresh folder of the same contents.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/sha1.h"
#include "platform/process.h"
#include "platform/socket.h"
#include "window_support.h"

namespace fs = std::filesystem;
using namespace session_test;

namespace {

constexpr char kProgramName[] = "ThornwickEmberfallKiln";
// The window module the program loads from its own folder.
constexpr char kWindowModuleFile[] = "gk_window.so";

struct Item {
  std::string label;
  int x = 0, y = 0;  // the centre
  bool enabled = false;
  int left = 0, top = 0, right = 0, bottom = 0;
};

// The launcher items a locating run printed (see locate_driver.cpp).
std::vector<Item> parse_items(const std::string& text) {
  std::vector<Item> out;
  for (size_t pos = 0; (pos = text.find("ITEM\t", pos)) != std::string::npos;) {
    const size_t end = text.find('\n', pos);
    const std::string line = text.substr(pos + 5, end - pos - 5);
    pos = end;
    const size_t a = line.find('\t');
    if (a == std::string::npos) continue;
    Item it;
    it.label = line.substr(0, a);
    int enabled = 0;
    if (std::sscanf(line.c_str() + a + 1, "%d\t%d\t%d\t%d\t%d\t%d\t%d", &it.x, &it.y, &enabled, &it.left, &it.top,
                    &it.right, &it.bottom) != 7)
      continue;
    it.enabled = enabled == 1;
    out.push_back(it);
  }
  return out;
}

// Sets an environment variable for the life of the guard.
class Env {
 public:
  Env(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = std::make_unique<std::string>(old);
    setenv(name, value.c_str(), 1);
  }
  ~Env() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::unique_ptr<std::string> old_;
};

class LaunchToGame : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::path(WINDOW_TMP) / (std::string("launch_") + info->name());
    std::error_code ec;
    fs::remove_all(dir_, ec);
    fs::create_directories(dir_);
    for (const char* v :
         {"GBAKILN_NO_LAUNCHER", "GBAKILN_ASSIST_SCRIPT", "GBAKILN_INPUT_RECORD", "GBAKILN_INPUT_REPLAY",
          "GBAKILN_WINDOW_CAPTURE", "SDL_DISKAUDIOFILE", "GBAKILN_DEBUG_DUMPS", "HWY_SCRIPT"})
      unsetenv(v);
    setenv("GBAKILN_MISS_FRAG", "/dev/null", 1);
    setenv("GBAKILN_COVERAGE_JSON", "/dev/null", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("KILN_RTC_EPOCH", "1700000000", 1);
    setenv("HWY_TEST_HIDDEN", "1", 1);
    platform::ignore_sigpipe();
  }

  // A folder as a player has it: the program with its window module beside
  // it (linked, not copied), the cartridge image and the BIOS, nothing else.
  // A program that links the window stack itself has no module.
  fs::path folder(const std::string& name, const char* program) {
    const fs::path f = dir_ / name;
    fs::create_directories(f);
    const fs::path module = fs::path(program).parent_path() / kWindowModuleFile;
    for (const auto& [from, to] :
         {std::pair{fs::path(program), f / kProgramName}, std::pair{module, f / kWindowModuleFile}}) {
      if (from == module && !fs::exists(module)) continue;
      std::error_code ec;
      fs::create_hard_link(from, to, ec);
      if (ec) fs::copy_file(from, to);
    }
    fs::copy_file(WINDOW_ROM, f / "thornwick.gba");
    fs::copy_file(WINDOW_BIOS, f / "gba_bios.bin");
    return f;
  }

  // Runs the program of a folder bare (no arguments) under a script. The
  // built-in browser takes every pick (no desktop picker on PATH) and starts
  // in HOME, the folder itself.
  platform::ProcessResult run_bare(const fs::path& f, const std::string& script, const std::string& log,
                                   uint64_t timeout_ms = 180000) {
    Env sc("HWY_SCRIPT", script);
    Env home("HOME", f.string());
    Env path("PATH", "/nonexistent");
    return platform::run_process({(f / kProgramName).string()}, log, timeout_ms);
  }

  // Where the program draws its items once the script has run (each prefix
  // in a fresh folder, so that nothing an earlier run saved changes the
  // page).
  // With a folder to copy: the locating folder starts as that folder is
  // now (its settings, saves and other files; the remembered images are its
  // own copies).
  std::vector<Item> items_after(const std::string& script, const fs::path& like = {}) {
    const fs::path f = folder("locate" + std::to_string(++locates_), WINDOW_LOCATE);
    if (!like.empty()) mirror(like, f);
    const std::string log = (f / "locate.log").string();
    const platform::ProcessResult r = run_bare(f, script + ";wait:2", log);
    EXPECT_TRUE(r.started) << r.error;
    EXPECT_EQ(r.exit_code, 0) << slurp(log);
    return parse_items(slurp(log));
  }
  // The first item with this label; a label ending in "##" stands for every
  // label that starts with it (the browser's rows carry their path).
  static const Item* find(const std::vector<Item>& items, const std::string& label) {
    const bool prefix = label.size() >= 2 && label.compare(label.size() - 2, 2, "##") == 0;
    for (const Item& it : items)
      if (prefix ? it.label.rfind(label, 0) == 0 : it.label == label) return &it;
    return nullptr;
  }
  std::string click(const std::string& script, const std::string& label, int wait = 2, const fs::path& like = {}) {
    const std::vector<Item> items = items_after(script, like);
    const Item* it = find(items, label);
    if (!it) {
      ADD_FAILURE() << "no item \"" << label << "\" after " << script;
      return script;
    }
    return script + ";click:" + std::to_string(it->x) + "," + std::to_string(it->y) + ";wait:" + std::to_string(wait);
  }

  static void mirror(const fs::path& from, const fs::path& to) {
    for (const auto& e : fs::directory_iterator(from)) {
      const fs::path name = e.path().filename();
      const fs::path ext = name.extension();
      if (name == kProgramName || name == kWindowModuleFile || name == "thornwick.gba" || name == "gba_bios.bin" ||
          ext == ".log" || ext == ".png")
        continue;
      fs::copy(e.path(), to / name, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }
    if (fs::exists(from / "rom.cfg")) std::ofstream(to / "rom.cfg") << (to / "thornwick.gba").string() << "\n";
    if (fs::exists(from / "bios.cfg")) std::ofstream(to / "bios.cfg") << (to / "gba_bios.bin").string() << "\n";
  }

  fs::path dir_;
  int locates_ = 0;
};

std::vector<int16_t> samples(const fs::path& p) {
  const std::string raw = slurp(p);
  std::vector<int16_t> s(raw.size() / 2);
  // The sound file is read while the game still writes it, so it may be
  // empty yet, and an empty vector's data() may be null.
  if (!s.empty()) std::memcpy(s.data(), raw.data(), s.size() * 2);
  return s;
}

// Root mean square of two seconds of the tune from its start (the first
// sample at or above threshold). Silence the device played while the game
// fell behind (exact zeros) is not counted: on a loaded machine it would
// make a run sound quieter than it was.
// `heard`: how many samples it was taken over (two seconds' worth once the
// tune has played that long).
constexpr size_t kTuneSamples = 2 * 65536;
double tune_rms(const std::vector<int16_t>& s, int threshold, size_t* heard = nullptr) {
  size_t at = 0;
  while (at < s.size() && std::abs(s[at]) < threshold) ++at;
  double sum = 0;
  size_t n = 0;
  for (; at < s.size() && n < kTuneSamples; ++at) {
    if (s[at] == 0) continue;
    sum += static_cast<double>(s[at]) * s[at];
    ++n;
  }
  if (heard) *heard = n;
  return n ? std::sqrt(sum / static_cast<double>(n)) : 0;
}

// Waits until the log holds the text (or the child ended).
bool wait_for(const Child& child, const std::string& log, const std::string& text, int seconds) {
  for (int i = 0; i < seconds * 20; ++i) {
    if (slurp(log).find(text) != std::string::npos) return true;
    if (child.done()) return slurp(log).find(text) != std::string::npos;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST_F(LaunchToGame, ChoicesInTheLauncherReachTheGameWindow) {
  // Settings: scale 2x from the combo, volume down to 50% with ten clicks,
  // the BIOS through the built-in browser.
  std::string s = "size:1280x800;view:settings;wait:2";
  s = click(s, "3x");  // the window scale combo opens
  s = click(s, "2x");
  const std::vector<Item> page = items_after(s);
  const Item* minus = find(page, "-");
  ASSERT_NE(minus, nullptr);
  for (int i = 0; i < 10; ++i) s += ";click:" + std::to_string(minus->x) + "," + std::to_string(minus->y) + ";wait:1";
  s = click(s, "Browse", 3);
  s = click(s, "gba_bios.bin##");
  s = click(s, "Use selected file", 3);
  {
    const std::vector<Item> settings = items_after(s);
    EXPECT_NE(find(settings, "2x"), nullptr) << "the combo shows the chosen scale";
    EXPECT_NE(find(settings, "50%"), nullptr) << "the volume after ten steps down";
    EXPECT_NE(find(settings, "Clear"), nullptr) << "a BIOS is set";
  }
  // The dashboard: the ROM through the built-in browser.
  s += ";view:dashboard;wait:2";
  s = click(s, "Browse For ROM (built-in)", 3);
  s = click(s, "thornwick.gba##");
  s = click(s, "Use selected file", 3);
  {
    const std::vector<Item> dash = items_after(s);
    EXPECT_NE(find(dash, "ROM verified"), nullptr);
    const Item* play = find(dash, "PLAY");
    ASSERT_NE(play, nullptr);
    EXPECT_TRUE(play->enabled);
  }
  // The real program, bare, in its own folder: the launcher (photographed
  // before Play), then the game window, ended with Escape after a few
  // seconds of play.
  const fs::path f = folder("player", WINDOW_PROGRAM);
  s = click(s + ";shot:" + (f / "before_play.png").string(), "PLAY", 5);
  fs::remove(f / "before_play.png");  // the locating run's picture
  const std::string log = (f / "run.log").string();
  Env audio("SDL_AUDIODRIVER", "disk");
  Env audio_file("SDL_DISKAUDIOFILE", (f / "audio.raw").string());
  std::unique_ptr<Child> child;
  {
    Env sc("HWY_SCRIPT", s);
    Env home("HOME", f.string());
    Env path("PATH", "/nonexistent");
    child = std::make_unique<Child>(std::vector<std::string>{(f / kProgramName).string()}, log, 240000);
    // The environment is read when the child starts.
    ASSERT_TRUE(wait_for(*child, log, "[dbg] script:", 60)) << slurp(log);
  }
  ASSERT_TRUE(wait_for(*child, log, "host_window: presentation", 120)) << slurp(log);
  // Escape once the sound device has two seconds of the tune.
  size_t heard = 0;
  for (int i = 0; i < 2400 && !child->done(); ++i) {
    tune_rms(samples(f / "audio.raw"), 50, &heard);
    if (heard >= kTuneSamples) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(heard, kTuneSamples) << "waited 120 s for two seconds of the tune on the sound device";
  EXPECT_EQ(xdotool("search --sync --onlyvisible --class ThornwickEmberfallKiln windowfocus --sync key Escape"), 0);
  const platform::ProcessResult r = child->wait();
  const std::string text = slurp(log);
  ASSERT_EQ(r.exit_code, 0) << text;
  EXPECT_TRUE(fs::exists(f / "before_play.png"));
  EXPECT_NE(text.find(" window=480x320 "), std::string::npos) << "the game window at 2x\n" << text;
  EXPECT_EQ(slurp(f / "rom.cfg"), (f / "thornwick.gba").string() + "\n");
  EXPECT_EQ(slurp(f / "bios.cfg"), (f / "gba_bios.bin").string() + "\n");
  const std::string config = slurp(f / "config.ini");
  EXPECT_NE(config.find("scale = 2"), std::string::npos) << config;
  EXPECT_NE(config.find("volume = 50"), std::string::npos) << config;

  // The sound device got the tune at half the amplitude of a run at full
  // volume (the volume scales each sample; peaks are no measure, as the
  // resampler overshoots and a full-volume run clips).
  const std::vector<int16_t> played = samples(f / "audio.raw");
  Env full_file("SDL_DISKAUDIOFILE", (f / "full.raw").string());
  const platform::ProcessResult full = platform::run_process(
      {(f / kProgramName).string(), "--rom", (f / "thornwick.gba").string(), "--bios", (f / "gba_bios.bin").string(),
       "--save", (f / "full.sav").string(), "--window", "--frames", "300", "--volume", "100"},
      (f / "full.log").string(), 180000);
  ASSERT_EQ(full.exit_code, 0) << slurp(f / "full.log");
  const double half = tune_rms(played, 50), whole = tune_rms(samples(f / "full.raw"), 100);
  ASSERT_GT(whole, 1000);
  EXPECT_NEAR(half / whole, 0.5, 0.03) << half << " of " << whole;
}

TEST_F(LaunchToGame, TypedScaleBeatsTheStoredOneUnlessTheLauncherChangesIt) {
  // The locating runs have neither a stored nor a typed scale: the combo
  // shows 3x there, where the real run shows the typed 2x.
  std::string change = "size:1280x800;view:settings;wait:2";
  change = click(change, "3x");
  change = click(change, "4x");
  change += ";view:dashboard;wait:2";
  const std::string leave = "size:1280x800;view:dashboard;wait:2";
  struct Row {
    const char* what;
    std::string script;
    const char* window;
    const char* stored;
  } rows[] = {
      {"left alone", click(leave, "PLAY", 5), " window=480x320 ", "\nscale = 3\n"},
      {"changed to 4x", click(change, "PLAY", 5), " window=960x640 ", "\nscale = 4\n"},
  };
  int n = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const fs::path f = folder("typed" + std::to_string(++n), WINDOW_PROGRAM);
    std::ofstream(f / "rom.cfg") << (f / "thornwick.gba").string() << "\n";
    std::ofstream(f / "bios.cfg") << (f / "gba_bios.bin").string() << "\n";
    std::ofstream(f / "config.ini") << "[Launcher]\nscale = 3\n";
    const std::string log = (f / "run.log").string();
    std::unique_ptr<Child> child;
    {
      Env sc("HWY_SCRIPT", r.script);
      Env home("HOME", f.string());
      Env path("PATH", "/nonexistent");
      child =
          std::make_unique<Child>(std::vector<std::string>{(f / kProgramName).string(), "--scale", "2"}, log, 240000);
      ASSERT_TRUE(wait_for(*child, log, "[dbg] script:", 60)) << slurp(log);
    }
    ASSERT_TRUE(wait_for(*child, log, "host_window: presentation", 120)) << slurp(log);
    EXPECT_EQ(xdotool("search --sync --onlyvisible --class ThornwickEmberfallKiln windowfocus --sync key Escape"), 0);
    const platform::ProcessResult res = child->wait();
    const std::string text = slurp(log);
    ASSERT_EQ(res.exit_code, 0) << text;
    EXPECT_NE(text.find(r.window), std::string::npos) << text;
    const std::string config = slurp(f / "config.ini");
    EXPECT_NE(config.find(r.stored), std::string::npos) << config;
  }
}

TEST_F(LaunchToGame, SettingsChangedInTheLauncherAreKeptWhenItIsClosed) {
  std::string s = "size:1280x800;view:settings;wait:2";
  s = click(s, "3x");
  s = click(s, "4x");
  const fs::path f = folder("closed", WINDOW_PROGRAM);
  const std::string log = (f / "run.log").string();
  const platform::ProcessResult r = run_bare(f, s + ";quit", log);
  ASSERT_EQ(r.exit_code, 0) << slurp(log);
  EXPECT_EQ(slurp(log).find("host_window: presentation"), std::string::npos) << "no game after closing";
  const std::string config = slurp(f / "config.ini");
  EXPECT_NE(config.find("[Launcher]\nscale = 4\n"), std::string::npos) << config;
}

// The demo's battery save: "TWK1" and the boot count (little-endian) in
// 32 KiB; 0 for a file that is missing or not marked.
uint32_t boots(const fs::path& save) {
  const std::string b = slurp(save);
  if (b.size() != 32768 || b.compare(0, 4, "TWK1") != 0) return 0;
  uint32_t n = 0;
  for (int i = 0; i < 4; ++i) n |= static_cast<uint32_t>(static_cast<uint8_t>(b[4 + i])) << (8 * i);
  return n;
}
std::string save_with_boots(uint32_t n) {
  std::string b(32768, '\xFF');
  b.replace(0, 4, "TWK1");
  for (int i = 0; i < 4; ++i) b[4 + i] = static_cast<char>((n >> (8 * i)) & 0xFF);
  return b;
}
// Width and height of a PNG file (0x0 when it is none).
std::pair<int, int> png_size(const fs::path& p) {
  const std::string b = slurp(p);
  if (b.size() < 24 || b.compare(1, 3, "PNG") != 0) return {0, 0};
  auto be32 = [&](size_t at) {
    return static_cast<int>((static_cast<uint8_t>(b[at]) << 24) | (static_cast<uint8_t>(b[at + 1]) << 16) |
                            (static_cast<uint8_t>(b[at + 2]) << 8) | static_cast<uint8_t>(b[at + 3]));
  };
  return {be32(16), be32(20)};
}

// A player's first hour, started the ways a player starts the program: the
// scale chosen in a launcher that is then closed, PLAY on the next start,
// a start with typed options, a bare start again, and a save imported and
// cleared. One battery save throughout; every step photographed (the
// pictures stay in the test's folder).
TEST_F(LaunchToGame, FirstHourOfAPlayer) {
  const fs::path f = folder("first_hour", WINDOW_PROGRAM);
  const fs::path shots = dir_ / "first_hour_pictures";
  fs::create_directories(shots);
  const fs::path save = f / "saves" / "twk.sav";
  // As the run script seeds them on the first start.
  std::ofstream(f / "rom.cfg") << (f / "thornwick.gba").string() << "\n";
  std::ofstream(f / "bios.cfg") << (f / "gba_bios.bin").string() << "\n";
  auto scale_in_config = [&] {
    const std::string c = slurp(f / "config.ini");
    const size_t at = c.find("\nscale = ");
    return at == std::string::npos ? -1 : std::atoi(c.c_str() + at + 9);
  };
  // Plays in the window until Escape, once the game has written its boot
  // count `boot` into the battery save (flushed while it runs).
  auto play = [&](const std::vector<std::string>& args, const std::string& script, const std::string& step,
                  uint32_t boot) {
    const std::string log = (f / (step + ".log")).string();
    std::unique_ptr<Child> child;
    {
      // The environment is read when the child starts, at the latest by its
      // first picture.
      std::unique_ptr<Env> sc;
      if (!script.empty()) sc = std::make_unique<Env>("HWY_SCRIPT", script);
      Env home("HOME", f.string());
      Env path("PATH", "/nonexistent");
      Env capture("GBAKILN_WINDOW_CAPTURE", (shots / (step + ".png")).string());
      child = std::make_unique<Child>(args, log, 240000);
      EXPECT_TRUE(wait_for(*child, log, "host_window: presentation", 120)) << slurp(log);
    }
    bool counted = false;
    for (int i = 0; i < 2400 && !child->done() && !counted; ++i) {
      counted = boots(save) == boot;
      if (!counted) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(counted) << "waited 120 s for boot " << boot << " in " << save;
    EXPECT_EQ(xdotool("search --sync --onlyvisible --class ThornwickEmberfallKiln windowfocus --sync key Escape"), 0);
    const platform::ProcessResult r = child->wait();
    EXPECT_EQ(r.exit_code, 0) << slurp(log);
    return slurp(log);
  };
  const std::string program = (f / kProgramName).string();

  // 1. A bare start: the scale set to 4x, the launcher closed without PLAY.
  {
    std::string s = "size:1280x800;view:settings;wait:2";
    s = click(s, "3x", 2, f);
    s = click(s, "4x", 2, f);
    const std::string log = (f / "1_launcher.log").string();
    const platform::ProcessResult r = run_bare(f, s + ";shot:" + (shots / "1_settings.png").string() + ";quit", log);
    ASSERT_EQ(r.exit_code, 0) << slurp(log);
    EXPECT_EQ(slurp(log).find("host_window: presentation"), std::string::npos) << "no game after closing";
    EXPECT_EQ(scale_in_config(), 4) << slurp(f / "config.ini");
    EXPECT_FALSE(fs::exists(save)) << "nothing played yet";
  }
  // 2. A bare start again: the launcher shows the kept 4x; PLAY plays at 4x
  //    and the demo's first boot is saved at Escape.
  {
    EXPECT_NE(find(items_after("size:1280x800;view:settings;wait:2", f), "4x"), nullptr) << "the kept scale";
    const std::string s =
        click("size:1280x800;view:dashboard;wait:2;shot:" + (shots / "2_dashboard.png").string(), "PLAY", 5, f);
    const std::string text = play({program}, s, "2_game", 1);
    EXPECT_NE(text.find(" window=960x640 "), std::string::npos) << text;
    EXPECT_EQ(png_size(shots / "2_game.png"), std::make_pair(960, 640));
    EXPECT_EQ(boots(save), 1u);
    EXPECT_EQ(scale_in_config(), 4);
  }
  // 3. Typed options skip the launcher and win for this run only; the same
  //    save plays on.
  {
    const std::string text = play({program, "--no-launcher", "--scale", "2"}, "", "3_typed", 2);
    EXPECT_NE(text.find(" window=480x320 "), std::string::npos) << text;
    EXPECT_EQ(png_size(shots / "3_typed.png"), std::make_pair(480, 320));
    EXPECT_EQ(boots(save), 2u) << "the same save as the bare start's";
    EXPECT_EQ(scale_in_config(), 4) << "a typed value is not stored";
    EXPECT_FALSE(fs::exists(f / "thornwick.sav")) << "no second save beside the ROM";
  }
  // 4. Bare once more: the stored 4x again, and still the one save.
  {
    const std::string s = click("size:1280x800;view:dashboard;wait:2", "PLAY", 5, f);
    const std::string text = play({program}, s, "4_game", 3);
    EXPECT_NE(text.find(" window=960x640 "), std::string::npos) << text;
    EXPECT_EQ(boots(save), 3u);
  }
  // 5. A save imported over it, then cleared (Clear asks first): both saves
  //    the player had stay among the backups.
  {
    std::ofstream(f / "old.sav", std::ios::binary) << save_with_boots(100);
    // Tall enough for the save row under the game panel's picker notes.
    std::string s = "size:1280x1000;view:dashboard;wait:2";
    s = click(s, "Import", 3, f);
    s = click(s, "old.sav##", 2, f);
    s = click(s, "Use selected file", 3, f);
    s += ";shot:" + (shots / "5_imported.png").string();
    s = click(s, "Clear", 2, f);
    s += ";shot:" + (shots / "5_clear_asks.png").string();
    s = click(s, "Clear Save", 2, f);
    s += ";shot:" + (shots / "5_cleared.png").string() + ";quit";
    const std::string log = (f / "5_launcher.log").string();
    const platform::ProcessResult r = run_bare(f, s, log);
    ASSERT_EQ(r.exit_code, 0) << slurp(log);
    EXPECT_EQ(boots(save), 0u) << "the save is cleared";
    std::vector<uint32_t> kept;
    for (const auto& e : fs::directory_iterator(f / "saves")) {
      if (e.path().filename().string().rfind("twk.sav.bak", 0) == 0) kept.push_back(boots(e.path()));
    }
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, (std::vector<uint32_t>{3, 100})) << "the played save and the imported one";
    EXPECT_EQ(boots(f / "old.sav"), 100u) << "the imported file itself is left alone";
  }
}

// The first hour with a program copied elsewhere: without its window module
// a bare start says which file is missing and where it was looked for, in
// one line with nothing after it, and fails; without the assets folder the
// launcher still opens and names the folder once.
TEST_F(LaunchToGame, FirstHourCopiedProgramSaysWhatItLacks) {
  struct Row {
    const char* what;
    bool remembered;  // rom.cfg and bios.cfg as the run script seeds them
  } rows[] = {{"images remembered", true}, {"nothing remembered", false}};
  int n = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const fs::path f = folder("no_module" + std::to_string(++n), WINDOW_PROGRAM);
    fs::remove(f / kWindowModuleFile);
    if (r.remembered) {
      std::ofstream(f / "rom.cfg") << (f / "thornwick.gba").string() << "\n";
      std::ofstream(f / "bios.cfg") << (f / "gba_bios.bin").string() << "\n";
    }
    const std::string log = (f / "run.log").string();
    const platform::ProcessResult res = run_bare(f, "", log);
    const std::string text = slurp(log);
    EXPECT_EQ(res.exit_code, 1) << text;
    const std::string line = "[gbakiln:launcher] the window module " + (f / kWindowModuleFile).string() +
                             " is missing: copy gk_window.so beside the program to show the launcher or the game "
                             "window\n";
    EXPECT_EQ(text, line) << "one line, and nothing after it";
  }

  // With the module but without assets/: the launcher opens in its own font
  // and says so once; with the folder beside it, it says nothing of the kind.
  for (const bool assets : {false, true}) {
    SCOPED_TRACE(assets ? "with assets/" : "without assets/");
    const fs::path f = folder(assets ? "with_assets" : "no_assets", WINDOW_PROGRAM);
    if (assets) fs::copy(fs::path(WINDOW_PROGRAM).parent_path() / "assets", f / "assets", fs::copy_options::recursive);
    const std::string log = (f / "run.log").string();
    const platform::ProcessResult res = run_bare(f, "wait:2;quit", log);
    const std::string text = slurp(log);
    EXPECT_EQ(res.exit_code, 0) << text;
    const std::string named = "[kui] no assets folder at " + (f / "assets").string() + ":";
    size_t count = 0;
    for (size_t at = 0; (at = text.find("[kui] no assets folder", at)) != std::string::npos; ++at) ++count;
    EXPECT_EQ(count, assets ? 0u : 1u) << text;
    if (!assets) {
      EXPECT_NE(text.find(named), std::string::npos) << text;
    }
    EXPECT_EQ(text.find("no flag sheet"), std::string::npos) << text;
  }
}

// The skip-launcher question asks inside the launcher's window, at the size
// of a first start and narrower: its text wraps, its buttons show.
TEST_F(LaunchToGame, FirstHourSkipQuestionFitsTheWindow) {
  struct Row {
    const char* size;  // the script's size command; none for a first start
    int width;
  } rows[] = {{"", 1100}, {"size:820x700;", 820}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.width);
    const std::string s = click(std::string(r.size) + "view:dashboard;wait:2", "Skip launcher on boot");
    const std::vector<Item> items = items_after(s);
    const char* question = "The launcher will no longer appear";
    const auto asks = std::find_if(items.begin(), items.end(),
                                   [&](const Item& it) { return it.label.rfind(question, 0) == 0; });
    ASSERT_NE(asks, items.end()) << "the question is open";
    EXPECT_NE(asks->label.find("to bring it back."), std::string::npos) << asks->label;
    for (const char* label : {question, "Cancel", "Skip on Boot"}) {
      const Item* it = label == question ? &*asks : find(items, label);
      ASSERT_NE(it, nullptr) << label;
      EXPECT_GE(it->left, 0) << label;
      EXPECT_LE(it->right, r.width) << label << " ends at " << it->right;
      EXPECT_LT(it->left, it->right) << label;
    }
  }
}

// Presentation lines of a log, in order.
std::vector<std::string> presentation_lines(const std::string& text) {
  std::vector<std::string> out;
  for (size_t at = 0; (at = text.find("host_window: presentation ", at)) != std::string::npos;) {
    const size_t end = text.find('\n', at);
    out.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    at = end;
  }
  return out;
}
// The size of the program's window as the X server has it ("WxH").
std::string x_window_size() {
  FILE* p = popen(
      "timeout 20 xdotool search --sync --onlyvisible --class ThornwickEmberfallKiln getwindowgeometry 2>/dev/null",
      "r");
  if (!p) return "";
  std::string out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  const size_t at = out.find("Geometry: ");
  return at == std::string::npos ? out : out.substr(at + 10, out.find('\n', at) - at - 10);
}

// Full screen and back, on a display without a window manager (which grants
// no full screen: the window stays as it is) and with one. The picture is
// laid out in the size the X server reports for the window after each
// change; the screen is 1280x1024.
TEST_F(LaunchToGame, FirstHourFullScreenAndBack) {
  struct Row {
    const char* what;
    bool manager;
    const char* full_window;  // the window in full screen, as X has it
    const char* full_line;    // the presentation line's window and layout then
  } rows[] = {
      {"without a window manager", false, "960x640", " window=960x640 viewport=0,0 960x640 logical=240x160 layout=0,0 960x640"},
      {"with openbox", true, "1280x1024",
       " window=1280x1024 viewport=0,0 1280x1024 logical=240x160 layout=0,85 1280x853"},
  };
  const char* windowed_line = " window=960x640 viewport=0,0 960x640 logical=240x160 layout=0,0 960x640";
  int n = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const fs::path f = folder("full_screen" + std::to_string(++n), WINDOW_PROGRAM);
    std::unique_ptr<WindowManager> wm;
    if (r.manager) {
      wm = std::make_unique<WindowManager>(f);
      ASSERT_TRUE(wm->ready()) << "openbox did not start (tools/setup.sh installs it)";
    }
    const std::string log = (f / "run.log").string();
    Child child({(f / kProgramName).string(), "--rom", (f / "thornwick.gba").string(), "--bios",
                 (f / "gba_bios.bin").string(), "--save", (f / "thornwick.sav").string(), "--window", "--scale", "4"},
                log, 240000);
    ASSERT_TRUE(wait_for(child, log, "host_window: presentation", 120)) << slurp(log);
    ASSERT_TRUE(focus_program_window());
    EXPECT_EQ(x_window_size(), "960x640");
    // Each change logs the layout it leads to.
    const struct Step {
      const char* window;
      const char* line;
    } steps[] = {{r.full_window, r.full_line}, {"960x640", windowed_line}};
    // A window manager may answer after the first picture of the change:
    // the layout is awaited until it is the expected one (each change logs
    // at least one).
    for (const Step& step : steps) {
      const size_t lines = presentation_lines(slurp(log)).size() + 1;
      EXPECT_EQ(xdotool("key alt+Return"), 0);
      std::string last, size;
      for (int i = 0; i < 600 && !child.done(); ++i) {
        const std::vector<std::string> all = presentation_lines(slurp(log));
        last = all.size() >= lines ? all.back() : "";
        size = x_window_size();
        if (last.find(step.line) != std::string::npos && size == step.window) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      EXPECT_NE(last.find(step.line), std::string::npos) << "the layout after the change to " << step.window << ": "
                                                         << last << "\n" << slurp(log);
      EXPECT_EQ(size, step.window);
    }
    const std::string text = slurp(log);
    EXPECT_EQ(text.find("full screen refused") != std::string::npos, !r.manager) << text;
    EXPECT_EQ(xdotool("search --sync --onlyvisible --class ThornwickEmberfallKiln windowfocus --sync key Escape"), 0);
    const platform::ProcessResult res = child.wait();
    EXPECT_EQ(res.exit_code, 0) << slurp(log);
  }
}

TEST_F(LaunchToGame, KeysCapturedInTheLauncherDriveTheGame) {
  // Up = I and Fullscreen = F10, captured on the controller page.
  const fs::path f = folder("player", WINDOW_PROGRAM);
  const std::string log = (f / "launcher.log").string();
  const platform::ProcessResult r =
      run_bare(f, "view:controller;capbtn:0;key:i;wait:1;caphk:0;key:f10;wait:1;quit", log);
  ASSERT_EQ(r.exit_code, 0) << slurp(log);
  const std::string binds = slurp(f / "keybinds.ini");
  EXPECT_NE(binds.find("\nup      = I\n"), std::string::npos) << binds;
  const std::string config = slurp(f / "config.ini");
  const size_t keymap = config.find("[KeyMap]");
  ASSERT_NE(keymap, std::string::npos) << config;
  EXPECT_NE(config.find("Fullscreen = F10", keymap), std::string::npos) << config;

  // The game reads the same files: I moves the player up, the arrow key no
  // longer does, and F10 switches to full screen.
  const int port = free_port();
  ASSERT_GT(port, 0);
  const std::string game_log = (f / "game.log").string();
  const fs::path trace = f / "keys.txt";
  Env dumps("GBAKILN_DEBUG_DUMPS", "1");  // the gate of the key trace
  Env record("GBAKILN_INPUT_RECORD", trace.string());
  Child child(
      {(f / kProgramName).string(), "--rom", (f / "thornwick.gba").string(), "--bios", (f / "gba_bios.bin").string(),
       "--save", (f / "thornwick.sav").string(), "--window", "--tcp-observe", std::to_string(port)},
      game_log, 120000);
  std::unique_ptr<Client> client = connect_client(port, child);
  ASSERT_TRUE(client) << slurp(game_log);
  // The player is OAM entry 0: y in the low 8 bits of attribute 0.
  auto player_y = [&] {
    const std::vector<int> b = hex_bytes(client->cmd("read_oam", "\"addr\":0,\"len\":2"));
    return b.size() == 2 ? b[0] : -1;
  };
  ASSERT_TRUE(focus_program_window());
  // The player stands still once the game has drawn it.
  int before = -1;
  for (int i = 0, last = -2; i < 100; ++i, last = before) {
    before = player_y();
    if (before > 0 && before == last) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_GT(before, 0);
  // The key trace (active low) shows what the game read: with the arrow key
  // held, A (X) comes alone.
  auto recorded = [&](const char* mask) {
    return wait_for(child, std::chrono::seconds(60), [&] { return slurp(trace).find(mask) != std::string::npos; });
  };
  xdotool("keydown Up");
  xdotool("keydown x");
  EXPECT_TRUE(recorded(",0x03FE")) << "waited 60 s for A in the key trace\n" << slurp(trace);
  const std::string with_arrow = slurp(trace);
  xdotool("keyup x");
  xdotool("keyup Up");
  for (const char* up : {",0x03BF", ",0x03BE"})
    EXPECT_EQ(with_arrow.find(up), std::string::npos) << "the arrow key is no longer Up\n" << with_arrow;
  xdotool("keydown i");
  int after_i = before;
  const bool rose = wait_for(child, std::chrono::seconds(60), [&] {
    after_i = player_y();
    return after_i < before - 10;
  });
  xdotool("keyup i");
  EXPECT_TRUE(rose) << "waited 60 s for I to move the player up: y " << before << " -> " << after_i;
  EXPECT_NE(slurp(trace).find(",0x03BF"), std::string::npos) << "I is Up\n" << slurp(trace);
  xdotool("key F10");
  EXPECT_TRUE(wait_for(child, game_log, "display fullscreen", 20)) << slurp(game_log);
  xdotool("key Escape");
  const platform::ProcessResult g = child.wait();
  EXPECT_EQ(g.exit_code, 0) << slurp(game_log);
}

TEST_F(LaunchToGame, PatchedImageLaunchesWithTheHostsPatchOption) {
  // A host that offers ROM patches, with a patch remembered in the settings:
  // the patch turns the last padding byte of the image from 0xFF to 0.
  const fs::path f = folder("patched", WINDOW_LOCATE);
  std::string image = slurp(WINDOW_ROM);
  ASSERT_GT(image.size(), 16u);
  const uint32_t at = static_cast<uint32_t>(image.size() - 1);
  ASSERT_EQ(static_cast<uint8_t>(image[at]), 0xFF);
  const std::string patch = std::string("PATCH") + static_cast<char>(at >> 16) + static_cast<char>((at >> 8) & 0xFF) +
                            static_cast<char>(at & 0xFF) + std::string("\0\1", 2) + std::string(1, '\0') + "EOF";
  std::ofstream(f / "ember.ips", std::ios::binary) << patch;
  image[at] = '\0';
  const std::string patched_sha1 = gba::sha1(image.data(), image.size()).hex();
  std::ofstream(f / "config.ini") << "[Launcher]\nrom_patch_enabled = 1\nrom_patch_path = "
                                  << (f / "ember.ips").string() << "\n";
  std::ofstream(f / "rom.cfg") << (f / "thornwick.gba").string() << "\n";
  std::ofstream(f / "bios.cfg") << (f / "gba_bios.bin").string() << "\n";
  Env sha("LAUNCH_TWIN_PATCHED_SHA1", patched_sha1);

  // Where PLAY is on the same launcher, in a copy of the folder.
  const fs::path probe = folder("patched_probe", WINDOW_LOCATE);
  for (const char* name : {"ember.ips", "config.ini"}) fs::copy_file(f / name, probe / name);
  std::ofstream(probe / "rom.cfg") << (probe / "thornwick.gba").string() << "\n";
  std::ofstream(probe / "bios.cfg") << (probe / "gba_bios.bin").string() << "\n";
  const std::string probe_log = (probe / "probe.log").string();
  ASSERT_EQ(run_bare(probe, "size:1280x800;wait:3", probe_log).exit_code, 0) << slurp(probe_log);
  const std::vector<Item> items = parse_items(slurp(probe_log));
  const Item* play = find(items, "PLAY");
  ASSERT_NE(play, nullptr) << slurp(probe_log);
  EXPECT_TRUE(play->enabled) << slurp(probe_log);

  const std::string log = (f / "run.log").string();
  std::unique_ptr<Child> child;
  {
    Env sc("HWY_SCRIPT",
           "size:1280x800;wait:3;click:" + std::to_string(play->x) + "," + std::to_string(play->y) + ";wait:5");
    Env home("HOME", f.string());
    Env path("PATH", "/nonexistent");
    Env real("LAUNCH_TWIN_PLAY", "1");
    child = std::make_unique<Child>(std::vector<std::string>{(f / kProgramName).string()}, log, 240000);
    ASSERT_TRUE(wait_for(*child, log, "[dbg] script:", 60)) << slurp(log);
  }
  ASSERT_TRUE(wait_for(*child, log, "host_window: presentation", 120)) << slurp(log);
  EXPECT_EQ(xdotool("search --sync --onlyvisible --class ThornwickEmberfallKiln windowfocus --sync key Escape"), 0);
  const platform::ProcessResult r = child->wait();
  const std::string text = slurp(log);
  ASSERT_EQ(r.exit_code, 0) << text;
  // The game ran the patched copy from the cache.
  const fs::path cache = f / "mods" / "rom-patches";
  std::vector<fs::path> cached;
  for (const auto& e : fs::directory_iterator(cache))
    if (e.path().extension() != ".tmp") cached.push_back(e.path());
  ASSERT_EQ(cached.size(), 1u) << text;
  const std::string bytes = slurp(cached[0]);
  EXPECT_EQ(gba::sha1(bytes.data(), bytes.size()).hex(), patched_sha1);
  // The remembered image is still the source, for the launcher to patch
  // again next time.
  EXPECT_EQ(slurp(f / "rom.cfg"), (f / "thornwick.gba").string() + "\n");
}

}  // namespace
