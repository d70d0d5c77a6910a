// The view that follows the window and the netplay hand-off, as processes
// over the demo game with run options of the tests' own: the window resized
// under a virtual X server and the view, the margins, the picture and the
// layout line following it; and the session handed to a netplay runner with
// the record it needs, or refused with the reason.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/sha1.h"
#include "platform/process.h"
#include "tests/session/png_read.h"
#include "tests/session/program_child.h"

namespace fs = std::filesystem;

namespace {

using session_test::Image;
using session_test::read_png;
using session_test::slurp;

std::string file_sha1(const fs::path& p) {
  const std::string bytes = slurp(p);
  return gba::sha1(bytes.data(), bytes.size()).hex();
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

const char* const kClearedEnv[] = {"VIEW_TEST_PLAN",         "VIEW_TEST_POLICY",       "VIEW_TEST_NETPLAY",
                                   "VIEW_TEST_RETAIL",       "VIEW_TEST_NO_ROM_SHA1",  "GBAKILN_SAVE_TYPE",
                                   "GBAKILN_WINDOW_CAPTURE", "SDL_RENDER_DRIVER",      "GBAKILN_SAFE_INSETS",
                                   "GBAKILN_FRAMEDUMP_DIR",  "GBAKILN_FRAMEDUMP_COUNT"};

constexpr const char* kLayoutLine = "[gbakiln:runtime] resize-driven view: ";

class ViewSession : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::path(VIEW_TMP) / info->name();
    old_cwd_ = session_test::enter_fresh_folder(dir_, kClearedEnv);
    rom_ = dir_ / "demo.gba";
    fs::copy_file(VIEW_ROM, rom_);
    setenv("GBAKILN_PRESENT_IN_PLACE", "0", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    // 96 dots per inch whatever the display says, for the density view.
    setenv("GBAKILN_TOUCH_DPI", "96", 1);
  }
  void TearDown() override {
    fs::current_path(old_cwd_);
    for (const char* v : kClearedEnv) unsetenv(v);
  }

  struct Run {
    int exit_code = -1;
    std::string log;
  };
  // The driver with the images and the arguments given.
  Run run(std::vector<std::string> extra) {
    std::vector<std::string> a = {VIEW_DRIVER, "--rom", rom_.string(), "--bios", VIEW_BIOS};
    a.insert(a.end(), extra.begin(), extra.end());
    const std::string log = (dir_ / ("run" + std::to_string(++runs_) + ".log")).string();
    const platform::ProcessResult r = platform::run_process(a, log, 120000);
    EXPECT_TRUE(r.started) << r.error;
    EXPECT_FALSE(r.timed_out);
    return Run{r.exit_code, slurp(log)};
  }
  // A windowed run whose view follows the window, resized by the plan;
  // the last window picture in window.png and the final frame in frame.png.
  Run run_window(const char* plan, std::vector<std::string> extra = {}) {
    setenv("VIEW_TEST_PLAN", plan, 1);
    setenv("GBAKILN_WINDOW_CAPTURE", (dir_ / "window.png").c_str(), 1);
    // The software renderer reads back exactly what it drew.
    setenv("SDL_RENDER_DRIVER", "software", 1);
    std::vector<std::string> a = {"--window",   "--resize-view",
                                  "--scale",    "3",
                                  "--save",     (dir_ / "demo.sav").string(),
                                  "--dump-png", (dir_ / "frame.png").string()};
    a.insert(a.end(), extra.begin(), extra.end());
    return run(a);
  }

  fs::path dir_, rom_, old_cwd_;
  int runs_ = 0;
};

// The layout lines in order, each preceded (since the one before) by the
// game's frame-start hook seeing the new view.
void expect_layouts(const std::string& log, const std::vector<std::pair<std::string, std::string>>& want) {
  size_t from = 0;
  for (const auto& [line, view] : want) {
    const size_t at = log.find(kLayoutLine + line + "\n", from);
    ASSERT_NE(at, std::string::npos) << "no layout " << line << "\n" << log;
    const size_t told = log.find("frame_start frame=", from);
    const size_t told_view = log.find(" " + view + "\n", told == std::string::npos ? from : told);
    EXPECT_LT(told_view, at) << "the game was not told " << view << " before " << line;
    from = at + 1;
  }
  EXPECT_EQ(count(log, kLayoutLine), want.size()) << log;
}

TEST_F(ViewSession, ViewFollowsTheWindowShape) {
  // Every presented frame dumped from the session's frame buffer.
  setenv("GBAKILN_FRAMEDUMP_DIR", (dir_ / "frames").c_str(), 1);
  setenv("GBAKILN_FRAMEDUMP_COUNT", "1000", 1);
  fs::create_directories(dir_ / "frames");
  const Run r = run_window("20:1000x480;60:600x600;100:1280x480;140:quit");
  ASSERT_EQ(r.exit_code, 0) << r.log;
  // The window opens at 720x480, the native shape: nothing to change then.
  expect_layouts(
      r.log,
      {{"drawable=1000x480 logical=333x160 margins=46/47", "view=333x160 margins=46/47/0/0 published=333:46/47/47/1"},
       {"drawable=600x600 logical=240x240 margins=0/0", "view=240x240 margins=0/0/40/40 published=240:0/0/0/1"},
       {"drawable=1280x480 logical=400x160 margins=80/80", "view=400x160 margins=80/80/0/0 published=400:80/80/80/1"}});
  // The frame buffer holds each whole picture.
  const struct {
    const char* file;
    int w, h;
  } dumps[] = {
      {"f_000010.png", 240, 160}, {"f_000030.png", 333, 160}, {"f_000070.png", 240, 240}, {"f_000110.png", 400, 160}};
  for (const auto& d : dumps) {
    const Image img = read_png(dir_ / "frames" / d.file);
    EXPECT_EQ(img.w, d.w) << d.file;
    EXPECT_EQ(img.h, d.h) << d.file;
  }
  // The game hears of the margins once.
  EXPECT_EQ(count(r.log, "margins_callback"), 1u) << r.log;
  EXPECT_NE(r.log.find("margins_callback left=46 right=47\n"), std::string::npos) << r.log;

  // The last picture: the 400x160 view, three times its size in the
  // 1280x480 window, with bars of 40 pixels left and right.
  const Image frame = read_png(dir_ / "frame.png");
  const Image win = read_png(dir_ / "window.png");
  ASSERT_EQ(frame.w, 400);
  ASSERT_EQ(frame.h, 160);
  ASSERT_EQ(win.w, 1280);
  ASSERT_EQ(win.h, 480);
  for (int y = 0; y < 480; y += 40) {
    EXPECT_TRUE(win.is(10, y, 7, 11, 20)) << y;
    EXPECT_TRUE(win.is(1270, y, 7, 11, 20)) << y;
  }
  size_t same = 0, total = 0;
  for (int y = 0; y < 160; y += 3)
    for (int x = 0; x < 400; x += 3) {
      const uint8_t* f = frame.at(x, y);
      ++total;
      if (win.is(40 + 3 * x + 1, 3 * y + 1, f[0], f[1], f[2])) ++same;
    }
  EXPECT_GE(same * 100, total * 99) << same << " of " << total;
}

TEST_F(ViewSession, WithoutAWindowTheViewStaysFixed) {
  const Run r = run({"--resize-view", "--frames", "1", "--dump-png", (dir_ / "frame.png").string()});
  ASSERT_EQ(r.exit_code, 0) << r.log;
  EXPECT_NE(r.log.find("[gbakiln:runtime] resize-driven request: capability=yes window=no max=400 enabled=no\n"
                       "[gbakiln:runtime] resize-driven view requires a host window; rendering the configured fixed "
                       "view\n"),
            std::string::npos)
      << r.log;
  const Image frame = read_png(dir_ / "frame.png");
  EXPECT_EQ(frame.w, 240);
  EXPECT_EQ(frame.h, 160);
}

TEST_F(ViewSession, DensityViewGrowsOnBothAxes) {
  // 720x480 at 96 dpi: a scale of 1.8 window pixels per view pixel.
  const Run r = run_window("20:480x480;60:quit", {"--view-density"});
  ASSERT_EQ(r.exit_code, 0) << r.log;
  expect_layouts(r.log, {{"drawable=720x480 logical=400x267 margins=80/80",
                          "view=400x267 margins=80/80/53/54 published=400:80/80/80/1"},
                         {"drawable=480x480 logical=320x320 margins=40/40",
                          "view=320x320 margins=40/40/80/80 published=320:40/40/40/1"}});
  const Image frame = read_png(dir_ / "frame.png");
  EXPECT_EQ(frame.w, 320);
  EXPECT_EQ(frame.h, 320);
}

TEST_F(ViewSession, NativePolicyKeepsTheView) {
  setenv("VIEW_TEST_POLICY", "fixed", 1);
  const Run r = run_window("20:1000x480;60:quit");
  ASSERT_EQ(r.exit_code, 0) << r.log;
  EXPECT_EQ(count(r.log, kLayoutLine), 0u) << r.log;
  EXPECT_EQ(count(r.log, "margins_callback"), 0u) << r.log;
  const Image frame = read_png(dir_ / "frame.png");
  EXPECT_EQ(frame.w, 240);
  EXPECT_EQ(frame.h, 160);
  const Image win = read_png(dir_ / "window.png");
  EXPECT_EQ(win.w, 1000);
  EXPECT_EQ(win.h, 480);
}

TEST_F(ViewSession, PortraitPictureAnchoredAtTheTop) {
  // 480x800: a 240x320 view (black rows above and below the native
  // picture) drawn 480x640, centred at y 80, or at the top when anchored.
  const struct {
    const char* policy;
    int picture_y;
  } cases[] = {{nullptr, 80}, {"top", 0}};
  for (const auto& c : cases) {
    if (c.policy)
      setenv("VIEW_TEST_POLICY", c.policy, 1);
    else
      unsetenv("VIEW_TEST_POLICY");
    const Run r = run_window("20:480x800;60:quit");
    ASSERT_EQ(r.exit_code, 0) << r.log;
    EXPECT_NE(r.log.find("drawable=480x800 logical=240x320 margins=0/0"), std::string::npos) << r.log;
    const Image win = read_png(dir_ / "window.png");
    ASSERT_EQ(win.w, 480);
    ASSERT_EQ(win.h, 800);
    // Rows of the picture's black margin, else the window's bars.
    for (const int y : {0, 79, 80, 639, 640, 719, 720, 799}) {
      const bool picture = y >= c.picture_y && y < c.picture_y + 640;
      EXPECT_TRUE(picture ? win.is(240, y, 0, 0, 0) : win.is(240, y, 7, 11, 20))
          << "row " << y << " picture at " << c.picture_y;
    }
  }
}

TEST_F(ViewSession, NetplayHandOff) {
  // The runner gets the verified images and the run's settings; nothing of
  // the session itself runs.
  setenv("VIEW_TEST_NETPLAY", "boot", 1);
  setenv("VIEW_TEST_RETAIL", "1", 1);
  const std::string rom_sha1 = file_sha1(rom_);
  const std::string same =
      " rom_bytes=" + std::to_string(fs::file_size(rom_)) + " rom_sha1=" + rom_sha1 + " title=Thornwick: Emberfall ";
  const std::string images = " exe_dir=" + fs::path(VIEW_DRIVER).parent_path().string() + " rom_path=" + rom_.string() +
                             " bios_path=" + VIEW_BIOS + " ";
  const struct {
    const char* name;
    const char* save_type;
    std::vector<std::string> args;
    std::string settings, save, tail;
  } cases[] = {
      {"settings given",
       "flash1m",
       {"--frames", "5", "--scale", "2", "--volume", "40", "--screen", "classic", "--linear-filter", "1",
        "--affine-filter", "1", "--save", (dir_ / "given.sav").string()},
       "screen=classic save=Flash 128KB (1 Mbit)/131072/environment",
       " save_path=" + (dir_ / "given.sav").string(),
       "scale=2 fullscreen=0 volume=40 frames=5 linear=1 sharp=0 fps=0 affine=1"},
      {"defaults",
       nullptr,
       {},
       "screen= save=",
       " save_path=" + (dir_ / "demo.sav").string(),
       "scale=3 fullscreen=0 volume=100 frames=0 linear=0 sharp=0 fps=0 affine=0"},
  };
  for (const auto& c : cases) {
    if (c.save_type)
      setenv("GBAKILN_SAVE_TYPE", c.save_type, 1);
    else
      unsetenv("GBAKILN_SAVE_TYPE");
    const Run r = run(c.args);
    EXPECT_EQ(r.exit_code, 42) << c.name << "\n" << r.log;
    const size_t at = r.log.find("netplay_boot ");
    ASSERT_NE(at, std::string::npos) << c.name << "\n" << r.log;
    const std::string line = r.log.substr(at, r.log.find('\n', at) - at);
    EXPECT_EQ(line.rfind("netplay_boot runner=1 bios_sha1=" + file_sha1(VIEW_BIOS) + same + c.settings, 0), 0u)
        << c.name << "\n"
        << line;
    EXPECT_NE(line.find(c.save + images + c.tail), std::string::npos) << c.name << "\n" << line;
    EXPECT_EQ(r.log.find("bios_loaded"), std::string::npos) << c.name << "\n" << r.log;
    EXPECT_FALSE(fs::exists(dir_ / "demo.sav")) << c.name;
  }
}

TEST_F(ViewSession, NetplayRefused) {
  const struct {
    const char* name;
    const char* mode;
    bool retail, no_rom_sha1;
    const char* save_type;
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {"frame limit 0",
       "boot",
       true,
       false,
       nullptr,
       {"--frames", "0"},
       "exception invalid_argument: invalid netplay frame limit"},
      {"negative frame limit",
       "boot",
       true,
       false,
       nullptr,
       {"--frames", "-3"},
       "exception invalid_argument: invalid netplay frame limit"},
      {"no boot function",
       "noboot",
       true,
       false,
       nullptr,
       {},
       "exception runtime_error: netplay requires this build's original ROM and retail BIOS"},
      {"not the retail BIOS",
       "boot",
       false,
       false,
       nullptr,
       {},
       "exception runtime_error: netplay requires this build's original ROM and retail BIOS"},
      {"no ROM digest in the game's options",
       "boot",
       true,
       true,
       nullptr,
       {},
       "exception runtime_error: netplay requires this build's original ROM and retail BIOS"},
      {"save type refused",
       "boot",
       true,
       false,
       "tape",
       {},
       "exception runtime_error: unknown GBAKILN_SAVE_TYPE=\"tape\" (expected sram|eeprom|flash512|flash1m)"},
  };
  for (const auto& c : cases) {
    setenv("VIEW_TEST_NETPLAY", c.mode, 1);
    if (c.retail)
      setenv("VIEW_TEST_RETAIL", "1", 1);
    else
      unsetenv("VIEW_TEST_RETAIL");
    if (c.no_rom_sha1)
      setenv("VIEW_TEST_NO_ROM_SHA1", "1", 1);
    else
      unsetenv("VIEW_TEST_NO_ROM_SHA1");
    if (c.save_type)
      setenv("GBAKILN_SAVE_TYPE", c.save_type, 1);
    else
      unsetenv("GBAKILN_SAVE_TYPE");
    std::vector<std::string> args = c.args;
    // Without the game's digest the arguments give the one to check against.
    if (c.no_rom_sha1) args = {"--rom-sha1", file_sha1(rom_)};
    const Run r = run(args);
    EXPECT_EQ(r.exit_code, 1) << c.name << "\n" << r.log;
    EXPECT_NE(r.log.find(std::string(c.error) + "\n"), std::string::npos) << c.name << "\n" << r.log;
    EXPECT_EQ(r.log.find("netplay_boot"), std::string::npos) << c.name;
    EXPECT_EQ(r.log.find("bios_loaded"), std::string::npos) << c.name;
  }
}

}  // namespace
