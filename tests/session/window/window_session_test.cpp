// The windowed game session as processes on a virtual X server: the picture
// in its rectangle, the tune on the sound device, keys held on the X
// keyboard, state slots, the assist script and fast-forward, suspend and
// resume, the observe service, record and replay, and a start without a
// display.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/layout.h"
#include "host/touch_pad.h"
#include "platform/process.h"
#include "platform/socket.h"
#include "session/window_session.h"
#include "tests/session/crafted_states.h"
#include "tests/session/png_read.h"
#include "window_support.h"

namespace fs = std::filesystem;

namespace {

using namespace session_test;

constexpr double kPi = 3.14159265358979323846;

long long summary(const std::string& log, const std::string& key) {
  const std::string needle = " " + key + "=";
  const size_t at = log.find(needle);
  if (at == std::string::npos) return -1;
  return std::strtoll(log.c_str() + at + needle.size(), nullptr, 10);
}

const char* const kClearedEnv[] = {
    "GBAKILN_ASSIST_SCRIPT",     "GBAKILN_INPUT_RECORD",    "GBAKILN_INPUT_REPLAY",        "GBAKILN_WINDOW_CAPTURE",
    "SDL_DISKAUDIOFILE",         "WINDOW_TEST_EVENTS",      "WINDOW_TEST_RESUME",          "GBAKILN_DEBUG_DUMPS",
    "GBAKILN_ENABLE_TEST_INPUT", "GBAKILN_PRESENT_CADENCE", "GBAKILN_PRESENT_CADENCE_DUMP"};

class WindowedSession : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::path(WINDOW_TMP) / info->name();
    old_cwd_ = enter_fresh_folder(dir_, kClearedEnv);
    // The state files lie beside the cartridge image: give each test its own.
    rom_ = dir_ / "demo.gba";
    fs::copy_file(WINDOW_ROM, rom_);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("KILN_RTC_EPOCH", "1700000000", 1);
    platform::ignore_sigpipe();
  }
  void TearDown() override {
    fs::current_path(old_cwd_);
    for (const char* v : kClearedEnv) unsetenv(v);
  }

  std::vector<std::string> argv(const char* program, std::vector<std::string> extra) const {
    std::vector<std::string> a = {
        program, "--rom", rom_.string(), "--bios", WINDOW_BIOS, "--save", (dir_ / "demo.sav").string()};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }
  std::string next_log() { return (dir_ / ("run" + std::to_string(++runs_) + ".log")).string(); }

  struct Run {
    int exit_code = -1;
    std::string log;
  };
  Run run(const char* program, std::vector<std::string> extra, uint64_t timeout_ms = 120000) {
    const std::string log = next_log();
    const platform::ProcessResult r = platform::run_process(argv(program, std::move(extra)), log, timeout_ms);
    EXPECT_TRUE(r.started) << r.error;
    EXPECT_FALSE(r.timed_out) << program << " did not end within " << timeout_ms << " ms";
    return Run{r.exit_code, slurp(log)};
  }

  fs::path dir_, rom_, old_cwd_;
  int runs_ = 0;
};

TEST_F(WindowedSession, PictureInItsRectangleWithBars) {
  // Full screen on the 1280x1024 display: the 3:2 picture gets bars above
  // and below. The software renderer reads back exactly what it drew (the
  // virtual server's GL read-back after a mode change is not reliable). A
  // window manager grants the full screen: without one the X server leaves
  // the window as it is, and so does the program.
  const WindowManager wm(dir_);
  ASSERT_TRUE(wm.ready()) << "openbox did not start (tools/setup.sh installs it)";
  setenv("GBAKILN_WINDOW_CAPTURE", (dir_ / "window.png").c_str(), 1);
  setenv("SDL_RENDER_DRIVER", "software", 1);
  const Run r = run(WINDOW_PROGRAM,
                    {"--window", "--fullscreen", "1", "--frames", "90", "--dump-png", (dir_ / "frame.png").string()});
  unsetenv("SDL_RENDER_DRIVER");
  ASSERT_EQ(r.exit_code, 0) << r.log;
  EXPECT_EQ(summary(r.log, "frames_presented"), 90) << r.log;
  const Image win = read_png(dir_ / "window.png");
  const Image frame = read_png(dir_ / "frame.png");
  ASSERT_TRUE(win.ok()) << r.log;
  ASSERT_EQ(frame.w, 240);
  ASSERT_EQ(frame.h, 160);
  EXPECT_EQ(win.w, 1280);
  EXPECT_EQ(win.h, 1024);
  gbakiln::LayoutInput in;
  in.drawable_w = win.w;
  in.drawable_h = win.h;
  const gbakiln::PresentLayout l = gbakiln::compute_layout(in);
  EXPECT_EQ(l.x, 0);
  EXPECT_EQ(l.y, 85);
  EXPECT_EQ(l.w, 1280);
  EXPECT_EQ(l.h, 853);
  // The picture's rows down the middle column.
  auto is_bar = [&](int x, int y) {
    const uint8_t* p = win.at(x, y);
    return p[0] == 7 && p[1] == 11 && p[2] == 20;
  };
  int top = 0, bottom = win.h - 1;
  while (top < win.h && is_bar(640, top)) ++top;
  while (bottom > top && is_bar(640, bottom)) --bottom;
  EXPECT_EQ(top, l.y);
  EXPECT_EQ(bottom + 1, l.y + l.h);
  for (int x : {0, 640, 1279})
    for (int y = 0; y < top; y += 7) EXPECT_TRUE(is_bar(x, y)) << x << "," << y;
  for (int x : {0, 640, 1279})
    for (int y = bottom + 1; y < win.h; y += 7) EXPECT_TRUE(is_bar(x, y)) << x << "," << y;
  // Inside, the window shows the last frame with every pixel enlarged:
  // sample the middle of each view pixel.
  const double sx = 1280.0 / 240, sy = (bottom + 1 - top) / 160.0;
  int mismatches = 0;
  for (int vy = 0; vy < 160; ++vy) {
    for (int vx = 0; vx < 240; ++vx) {
      const int x = static_cast<int>((vx + 0.5) * sx);
      const int y = top + static_cast<int>((vy + 0.5) * sy);
      if (std::memcmp(win.at(x, y), frame.at(vx, vy), 3) != 0) ++mismatches;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

double goertzel(const std::vector<int16_t>& s, size_t from, size_t n, double f, double rate) {
  const double c = 2 * std::cos(2 * kPi * f / rate);
  double s1 = 0, s2 = 0;
  for (size_t i = from; i < from + n && i < s.size(); ++i) {
    const double s0 = s[i] + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return s1 * s1 + s2 * s2 - c * s1 * s2;
}

TEST_F(WindowedSession, TuneReachesTheSoundDevice) {
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", (dir_ / "audio.raw").c_str(), 1);
  const auto started = std::chrono::steady_clock::now();
  const Run r = run(WINDOW_PROGRAM, {"--window", "--frames", "600"});
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  ASSERT_EQ(r.exit_code, 0) << r.log;
  const std::string raw = slurp(dir_ / "audio.raw");
  std::vector<int16_t> s(raw.size() / 2);
  std::memcpy(s.data(), raw.data(), s.size() * 2);
  // The device takes 65536 Hz mono in real time, as long as the run lasts
  // (ten seconds at full speed, longer on a loaded machine), most of it
  // sound.
  const double rate = 65536;
  EXPECT_GT(s.size() / rate, 3.0);
  EXPECT_LT(s.size() / rate, elapsed + 1.0);
  size_t nonzero = 0;
  for (int16_t v : s) nonzero += v != 0;
  EXPECT_GT(nonzero, s.size() / 2);
  // The tune starts with C5 on the first square channel (rate 1798:
  // 131072 / 250 = 524.3 Hz) over C3 in the bass; the first 8 frames hold it.
  size_t onset = 0;
  while (onset < s.size() && std::abs(s[onset]) < 200) ++onset;
  ASSERT_LT(onset + 8192, s.size());
  const double note = goertzel(s, onset, 8192, 524.3, rate);
  for (double other : {494.0, 555.0, 1048.6, 392.0, 262.0})
    EXPECT_GT(note, 4 * goertzel(s, onset, 8192, other, rate)) << other;
}

TEST_F(WindowedSession, HeldArrowKeyMovesThePlayerAndObserveReadsAndSaves) {
  const int port = free_port();
  ASSERT_GT(port, 0);
  const std::string log = next_log();
  Child child(argv(WINDOW_PROGRAM, {"--window", "--tcp-observe", std::to_string(port)}), log, 120000);
  std::unique_ptr<Client> client = connect_client(port, child);
  ASSERT_TRUE(client) << slurp(log);
  EXPECT_NE(client->cmd("run_status").find("\"run\":\"windowed\""), std::string::npos);
  // The player is OAM entry 0: x in the low 9 bits of attribute 1.
  auto player_x = [&] {
    const std::vector<int> b = hex_bytes(client->cmd("read_oam", "\"addr\":0,\"len\":4"));
    return b.size() == 4 ? (b[2] | (b[3] << 8)) & 0x1FF : -1;
  };
  ASSERT_TRUE(focus_program_window());
  const int before = player_x();
  ASSERT_GE(before, 0);
  xdotool("keydown Right");
  int moving = before;
  const bool moved = wait_for(child, std::chrono::seconds(60), [&] {
    moving = player_x();
    return moving > before + 10;
  });
  xdotool("keyup Right");
  EXPECT_TRUE(moved) << "waited 60 s for the player to move right while Right was held: x " << before << " -> "
                     << moving;
  // A save queued by the service is written by the game thread.
  const std::string saved = client->cmd("savestate_save", "\"path\":\"" + (dir_ / "observe.state").string() + "\"");
  EXPECT_NE(saved.find("\"ok\":true"), std::string::npos) << saved;
  EXPECT_TRUE(fs::exists(dir_ / "observe.state"));
  const std::string loaded = client->cmd("savestate_load", "\"path\":\"" + (dir_ / "observe.state").string() + "\"");
  EXPECT_NE(loaded.find("\"ok\":true"), std::string::npos) << loaded;
  const std::string missing = client->cmd("savestate_load", "\"path\":\"" + (dir_ / "none.state").string() + "\"");
  EXPECT_NE(missing.find("\"ok\":false"), std::string::npos) << missing;
  // The service's rules hold beside the window too: a save goes over an
  // earlier state only, never over another file or through a link.
  std::ofstream(dir_ / "notes.txt") << "keep\n";
  fs::create_symlink(dir_ / "observe.state", dir_ / "state_link");
  for (const char* name : {"notes.txt", "state_link"}) {
    const std::string r = client->cmd("savestate_save", "\"path\":\"" + (dir_ / name).string() + "\"");
    EXPECT_NE(r.find("\"ok\":false,\"error\":\"snapshot: refusing to write"), std::string::npos) << r;
  }
  EXPECT_EQ(slurp(dir_ / "notes.txt"), "keep\n");
  EXPECT_TRUE(fs::is_symlink(dir_ / "state_link"));
  const std::string again = client->cmd("savestate_save", "\"path\":\"" + (dir_ / "observe.state").string() + "\"");
  EXPECT_NE(again.find("\"ok\":true"), std::string::npos) << again;
  // Mentioning quit ends nothing; neither does an HTTP request carrying it.
  EXPECT_EQ(client->ask(R"({"cmd":"ping","note":"quit"})"), R"({"ok":true,"who":"gbakiln_native"})");
  client.reset();
  {
    std::unique_ptr<Client> web = connect_client(port, child);
    ASSERT_TRUE(web);
    EXPECT_EQ(web->ask("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 15\r\n\r\n{\"cmd\":\"quit\"}"),
              R"({"ok":false,"error":"not served: HTTP request"})");
    EXPECT_TRUE(web->at_eof());
  }
  client = connect_client(port, child);
  ASSERT_TRUE(client);
  EXPECT_NE(client->cmd("run_status").find("\"run\":\"windowed\""), std::string::npos);
  xdotool("key Escape");
  const platform::ProcessResult r = child.wait();
  const std::string text = slurp(log);
  EXPECT_EQ(r.exit_code, 0) << text;
  EXPECT_NE(text.find("windowed observe TCP on 127.0.0.1:" + std::to_string(port)), std::string::npos);
  EXPECT_NE(text.find("observer_savestate_saved path=\"" + (dir_ / "observe.state").string() + "\" ok=1"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("observer_savestate_loaded"), std::string::npos);
}

TEST_F(WindowedSession, FingersOnTheTouchPadMoveThePlayer) {
  // The driver runs from the test's folder, so config.ini beside it is
  // this test's: the pad shown.
  const fs::path driver = dir_ / "session_window_game";
  fs::copy_file(WINDOW_DRIVER, driver);
  fs::permissions(driver, fs::perms::owner_all, fs::perm_options::add);
  std::ofstream(dir_ / "config.ini") << "[KeyMap]\nPause = Shift+P\n\n[Touch]\npad_visible = 1\n";
  setenv("GBAKILN_TOUCH_CONTROLS", "1", 1);
  setenv("GBAKILN_TOUCH_DPI", "96", 1);
  // Where the D-pad's right arm is in a 720x480 window.
  gbakiln::PadGeometry g;
  g.drawable_w = 720;
  g.drawable_h = 480;
  g.game_w = 720;
  g.game_h = 480;
  g.px_per_mm = 96 / 25.4f;
  const gbakiln::PadLayout pad = gbakiln::compute_pad_layout(g, gbakiln::TouchPadState{});
  char events[256];
  const float rx = (pad.dpad_x + 0.8f * pad.dpad_radius) / 720, ry = pad.dpad_y / 480;
  // The finger goes down once the test has read where the player stands, and
  // up once the test saw it move.
  std::snprintf(events, sizeof events,
                "file=finger_down.go:finger=down,5,%.4f,%.4f;file=finger_up.go:finger=up,5,%.4f,%.4f;10:key=Escape", rx,
                ry, rx, ry);
  setenv("WINDOW_TEST_EVENTS", events, 1);

  const int port = free_port();
  ASSERT_GT(port, 0);
  const std::string log = next_log();
  Child child(argv(driver.c_str(), {"--window", "--scale", "3", "--tcp-observe", std::to_string(port)}), log, 120000);
  std::unique_ptr<Client> client = connect_client(port, child);
  unsetenv("GBAKILN_TOUCH_CONTROLS");
  unsetenv("GBAKILN_TOUCH_DPI");
  ASSERT_TRUE(client) << slurp(log);
  auto player_x = [&] {
    const std::vector<int> b = hex_bytes(client->cmd("read_oam", "\"addr\":0,\"len\":4"));
    return b.size() == 4 ? (b[2] | (b[3] << 8)) & 0x1FF : -1;
  };
  const int before = player_x();
  std::ofstream(dir_ / "finger_down.go").close();
  int moved = before;
  const bool went = wait_for(child, std::chrono::seconds(60), [&] {
    moved = player_x();
    return moved > before + 10;
  });
  EXPECT_GE(before, 0);
  EXPECT_TRUE(went) << "waited 60 s for the player to move right under the finger: x " << before << " -> " << moved;
  // The finger held Right on the pad; the hub saw nothing of it.
  EXPECT_NE(client->cmd("touch_status").find("\"events\":0,"), std::string::npos);
  std::ofstream(dir_ / "finger_up.go").close();
  const platform::ProcessResult r = child.wait();
  const std::string text = slurp(log);
  EXPECT_EQ(r.exit_code, 0) << text;
  // No touch policy for this game: the pad is shown from config.ini alone.
  EXPECT_NE(text.find("host_window: touch policy=none claims=0x0 pad=hidden(default)"), std::string::npos) << text;
  EXPECT_NE(text.find("host_window: pad insets=0,0,0,0"), std::string::npos);
  // Nothing rewrote the settings.
  EXPECT_EQ(slurp(dir_ / "config.ini"), "[KeyMap]\nPause = Shift+P\n\n[Touch]\npad_visible = 1\n");
}

TEST_F(WindowedSession, SlotKeysAndEscape) {
  setenv("WINDOW_TEST_EVENTS", "30:key=F3+shift;30:key=F3;30:key=Escape", 1);
  const Run r = run(WINDOW_DRIVER, {"--window"});
  ASSERT_EQ(r.exit_code, 0) << r.log;
  const std::string slot = (dir_ / "demo.state3").string();
  EXPECT_NE(r.log.find("savestate_saved slot=3 path=\"" + slot + "\""), std::string::npos) << r.log;
  EXPECT_NE(r.log.find("savestate_loaded slot=3 path=\"" + slot + "\""), std::string::npos) << r.log;
  EXPECT_LT(r.log.find("savestate_saved"), r.log.find("savestate_loaded"));
  EXPECT_TRUE(fs::exists(slot));
  // The battery save (the demo counts its boots in it) is written on the
  // way out: a second run counts one more.
  const std::string first = slurp(dir_ / "demo.sav");
  EXPECT_EQ(first.size(), 32768u);
  EXPECT_FALSE(fs::exists(dir_ / "demo.sav.tmp"));
  setenv("WINDOW_TEST_EVENTS", "30:key=Escape", 1);
  const Run again = run(WINDOW_DRIVER, {"--window"});
  ASSERT_EQ(again.exit_code, 0) << again.log;
  EXPECT_NE(slurp(dir_ / "demo.sav"), first);
}

// Shift+P holds the game; while it is held the window shows the standing
// picture again only when the window system asks for it.
TEST_F(WindowedSession, PauseShowsTheStandingPictureOnlyWhenAsked) {
  setenv("GBAKILN_PRESENT_CADENCE", "1", 1);
  setenv("GBAKILN_PRESENT_CADENCE_DUMP", (dir_ / "cadence.csv").c_str(), 1);
  // The expose once the pause was taken, the second Shift+P after the
  // present that answered it.
  setenv("WINDOW_TEST_EVENTS", "60:key=P+shift;0:expose;1:key=P+shift", 1);
  const Run r = run(WINDOW_DRIVER, {"--window", "--frames", "300"});
  ASSERT_EQ(r.exit_code, 0) << r.log;
  EXPECT_EQ(summary(r.log, "frames_presented"), 300) << r.log;

  // The presents: the 300 frames and one more for the expose.
  std::ifstream csv(dir_ / "cadence.csv");
  std::string line;
  std::getline(csv, line);
  size_t presents = 0;
  while (std::getline(csv, line)) ++presents;
  EXPECT_EQ(presents, 301u) << r.log;
  // While paused: no present until the expose was taken, then exactly one.
  const long long paused = driver_step_at(r.log, 1, "taken");
  const long long exposed = driver_step_at(r.log, 2, "taken");
  const long long resumed = driver_step_at(r.log, 3, "taken");
  ASSERT_GE(paused, 60) << r.log;
  EXPECT_EQ(exposed, paused) << "presents between the pause and the expose\n" << r.log;
  EXPECT_EQ(resumed, paused + 1) << "presents while paused\n" << r.log;
}

// Two presses of Shift+P that reach one pump (a stalled game thread) pause
// and resume: the second waits for the next pump.
TEST_F(WindowedSession, PauseAndResumeInOnePump) {
  setenv("WINDOW_TEST_EVENTS", "30:key=P+shift&key=P+shift", 1);
  const Run r = run(WINDOW_DRIVER, {"--window", "--frames", "120"}, 60000);
  ASSERT_EQ(r.exit_code, 0) << r.log;
  EXPECT_EQ(summary(r.log, "frames_presented"), 120) << r.log;
  EXPECT_GE(driver_step_at(r.log, 1, "taken"), 30) << r.log;
}

TEST_F(WindowedSession, AssistScriptSavesAndLoads) {
  setenv("GBAKILN_ASSIST_SCRIPT", "30:save3;60:load3", 1);
  const Run r = run(WINDOW_PROGRAM, {"--window", "--frames", "120"});
  ASSERT_EQ(r.exit_code, 0) << r.log;
  EXPECT_NE(r.log.find("assist_script_event pump=30 action=save3"), std::string::npos) << r.log;
  EXPECT_NE(r.log.find("assist_script_event pump=60 action=load3"), std::string::npos) << r.log;
  EXPECT_NE(r.log.find("savestate_saved slot=3"), std::string::npos) << r.log;
  EXPECT_NE(r.log.find("savestate_loaded slot=3"), std::string::npos) << r.log;
  EXPECT_TRUE(fs::exists(dir_ / "demo.state3"));
}

TEST_F(WindowedSession, BadAssistScriptsStopTheStart) {
  for (const char* script : {"2:save3;1:load3", "0:save1", "5:save11", "5:load0", "x:fast_on", "5:jump", "5;6:save1"}) {
    setenv("GBAKILN_ASSIST_SCRIPT", script, 1);
    const Run r = run(WINDOW_PROGRAM, {"--window", "--frames", "5"});
    EXPECT_EQ(r.exit_code, 1) << script;
    EXPECT_NE(r.log.find("invalid Assist script event: "), std::string::npos) << script << "\n" << r.log;
  }
}

TEST_F(WindowedSession, FastForwardPresentsEveryFourthFrameWithoutSound) {
  setenv("GBAKILN_ASSIST_SCRIPT", "1:fast_on", 1);
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", (dir_ / "audio.raw").c_str(), 1);
  const Run r = run(WINDOW_PROGRAM, {"--window", "--frames", "60"});
  ASSERT_EQ(r.exit_code, 0) << r.log;
  EXPECT_EQ(summary(r.log, "frames_presented"), 60);
  // Only frames whose number is a multiple of 4 were presented.
  const long long frames = summary(r.log, "ppu_frames");
  EXPECT_GE(frames, 4 * 60 - 4) << r.log;
  EXPECT_LE(frames, 4 * 60 + 4) << r.log;
  const std::string raw = slurp(dir_ / "audio.raw");
  EXPECT_FALSE(raw.empty());
  EXPECT_EQ(raw.find_first_not_of('\0'), std::string::npos);
}

// The crafted states (crafted_states.h) in the window: --frames ends each at
// its limit (or it stops through the stop path), and Escape ends the one
// whose interrupt handler never returns, which gives neither the loop nor a
// present its turn.
TEST_F(WindowedSession, CraftedStatesEndAtTheirFrameLimitAndOnEscape) {
  const int port = free_port();
  const std::string made = (dir_ / "made.state").string();
  {
    const std::string log = next_log();
    Child child(argv(WINDOW_PROGRAM, {"--tcp", std::to_string(port)}), log, 120000);
    std::unique_ptr<Client> client = connect_client(port, child);
    ASSERT_TRUE(client) << slurp(log);
    EXPECT_EQ(client->cmd("run_frames", "\"n\":120").rfind("{\"ok\":true", 0), 0u);
    EXPECT_EQ(client->cmd("savestate_save", "\"path\":\"" + made + "\""), "{\"ok\":true,\"saved\":\"" + made + "\"}");
    client->cmd("quit");
    EXPECT_EQ(child.wait().exit_code, 0) << slurp(log);
  }
  const std::string good = slurp(made);
  ASSERT_NE(state_cpu_block(good), 0u);
  constexpr size_t kMaxLog = 64u << 10;
  bool escaped = false;
  for (const CraftedState& c : crafted_states()) {
    SCOPED_TRACE(c.name);
    const std::string state = (dir_ / (std::to_string(&c - crafted_states().data()) + ".state")).string();
    std::ofstream(state, std::ios::binary) << craft_state(good, c);
    const Run r = run(WINDOW_PROGRAM, {"--window", "--frames", "60", "--load-state", state});
    EXPECT_LE(r.log.size(), kMaxLog) << r.log.substr(0, 2000);
    const bool stopped = r.log.find("guest stopped: ") != std::string::npos;
    EXPECT_EQ(r.exit_code, stopped ? 1 : 0) << r.log.substr(0, 4000);
    const size_t at = r.log.find("savestate_loaded ");
    ASSERT_NE(at, std::string::npos) << r.log.substr(0, 4000);
    const long long start = std::strtoll(r.log.c_str() + r.log.find("frame=", at) + 6, nullptr, 10);
    const long long frames = summary(r.log, "ppu_frames") - start;
    if (stopped) {
      EXPECT_LE(frames, 60) << r.log.substr(0, 4000);
      continue;
    }
    EXPECT_EQ(frames, 60) << r.log.substr(0, 4000);

    // No frame limit: Escape on the X keyboard once the window is there.
    escaped = true;
    const std::string log = next_log();
    Child child(argv(WINDOW_PROGRAM, {"--window", "--load-state", state}), log, 120000);
    EXPECT_EQ(xdotool("search --sync --onlyvisible --class ThornwickEmberfallKiln windowfocus --sync key Escape"), 0);
    const platform::ProcessResult q = child.wait();
    const std::string text = slurp(log);
    EXPECT_FALSE(q.timed_out) << "Escape did not end the run\n" << text.substr(0, 4000);
    EXPECT_EQ(q.exit_code, 0) << text.substr(0, 4000);
    EXPECT_LE(text.size(), kMaxLog);
    // The guest never left the handler: at most the last picture was shown.
    EXPECT_LE(summary(text, "frames_presented"), 1) << text.substr(0, 4000);
  }
  EXPECT_TRUE(escaped) << "no crafted state ran to its frame limit";
}

TEST_F(WindowedSession, BackgroundSuspendsAndTerminateResumes) {
  const fs::path state = dir_ / "demo.suspend.state", marker = dir_ / "demo.suspend.pending";
  // The foreground comes once the suspended session has written its marker.
  setenv("WINDOW_TEST_EVENTS", "30:background;file=demo.suspend.pending:foreground;30:key=Escape", 1);
  Run r = run(WINDOW_DRIVER, {"--window"});
  EXPECT_EQ(r.exit_code, 0) << r.log;
  const std::string& text = r.log;
  EXPECT_NE(text.find("entering background: save=flushed suspend_state=" + state.string()), std::string::npos) << text;
  EXPECT_NE(text.find("foreground \xE2\x80\x94 emulation resumed"), std::string::npos) << text;
  EXPECT_GE(driver_step_at(text, 2, "pushed"), 0) << "no foreground after the marker\n" << text;
  EXPECT_TRUE(fs::exists(state));
  EXPECT_FALSE(fs::exists(marker));

  // Terminated by the platform: the state and its marker stay for the next start.
  setenv("WINDOW_TEST_EVENTS", "30:terminating", 1);
  r = run(WINDOW_DRIVER, {"--window"});
  EXPECT_EQ(r.exit_code, 0) << r.log;
  EXPECT_NE(r.log.find("terminating: save=flushed"), std::string::npos) << r.log;
  ASSERT_TRUE(fs::exists(marker));
  const std::string frame_text = slurp(marker);
  const unsigned long long suspended_at = std::strtoull(frame_text.c_str(), nullptr, 10);
  EXPECT_GT(suspended_at, 0u);

  // Escape comes when the resumed run has played on from the loaded frame.
  setenv("WINDOW_TEST_RESUME", "1", 1);
  setenv("WINDOW_TEST_EVENTS", "60:key=Escape", 1);
  r = run(WINDOW_DRIVER, {"--window"});
  EXPECT_EQ(r.exit_code, 0) << r.log;
  EXPECT_NE(r.log.find("suspend_resumed path=\"" + state.string() + "\" frame=" + std::to_string(suspended_at)),
            std::string::npos)
      << r.log;
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_GT(summary(r.log, "ppu_frames"), static_cast<long long>(suspended_at));
}

TEST_F(WindowedSession, RecordedKeysReplayToTheSameFinalFrame) {
  // Record a windowed run with keys held on the X keyboard part of the way,
  // each until the recording shows it. Every run starts from a fresh battery
  // save (the demo counts its boots).
  setenv("GBAKILN_DEBUG_DUMPS", "1", 1);
  setenv("GBAKILN_INPUT_RECORD", (dir_ / "keys.txt").c_str(), 1);
  const std::string log = next_log();
  {
    Child child(argv(WINDOW_PROGRAM, {"--window", "--frames", "600", "--save", (dir_ / "record.sav").string(),
                                      "--dump-png", (dir_ / "recorded.png").string()}),
                log, 120000);
    ASSERT_TRUE(focus_program_window());
    // Each key is held until the recording shows it and then for sixty more
    // presented frames at least (the diagnostics line comes every sixty).
    auto diagnostics = [&] {
      const std::string text = slurp(log);
      size_t n = 0;
      for (size_t at = text.find("[dpx-diag] frame="); at != std::string::npos;
           at = text.find("[dpx-diag] frame=", at + 1))
        ++n;
      return n;
    };
    auto hold_until_recorded = [&](const char* key, const char* mask) {
      xdotool(std::string("keydown ") + key);
      const bool seen = wait_for(child, std::chrono::seconds(60),
                                 [&] { return slurp(dir_ / "keys.txt").find(mask) != std::string::npos; });
      const size_t lines = diagnostics();
      const bool held = wait_for(child, std::chrono::seconds(60), [&] { return diagnostics() >= lines + 2; });
      xdotool(std::string("keyup ") + key);
      EXPECT_TRUE(seen) << "waited 60 s for the recording to show " << key << " held (" << mask << ")";
      EXPECT_TRUE(held) << "waited 60 s for sixty presented frames with " << key << " held";
    };
    hold_until_recorded("Down", ",0x037F");
    hold_until_recorded("x", ",0x03FE");  // A
    ASSERT_EQ(child.wait().exit_code, 0) << slurp(log);
  }
  unsetenv("GBAKILN_INPUT_RECORD");
  const std::string trace = slurp(dir_ / "keys.txt");
  EXPECT_EQ(trace.rfind("# gbakiln-keyinput-v1\n# frame,keyinput_active_low\n", 0), 0u) << trace;
  EXPECT_NE(trace.find(",0x037F"), std::string::npos) << trace;  // Down held
  EXPECT_NE(trace.find(",0x03FE"), std::string::npos) << trace;  // A held
  EXPECT_FALSE(slurp(dir_ / "recorded.png").empty());
  // Replayed without a window.
  setenv("GBAKILN_ENABLE_TEST_INPUT", "1", 1);
  setenv("GBAKILN_INPUT_REPLAY", (dir_ / "keys.txt").c_str(), 1);
  const Run r = run(WINDOW_PROGRAM, {"--no-window", "--frames", "600", "--save", (dir_ / "replay.sav").string(),
                                     "--dump-png", (dir_ / "replayed.png").string()});
  ASSERT_EQ(r.exit_code, 0) << r.log;
  EXPECT_TRUE(slurp(dir_ / "recorded.png") == slurp(dir_ / "replayed.png"));
  // And without the keys the run ends elsewhere.
  unsetenv("GBAKILN_INPUT_REPLAY");
  const Run plain = run(WINDOW_PROGRAM, {"--no-window", "--frames", "600", "--save", (dir_ / "plain.sav").string(),
                                         "--dump-png", (dir_ / "plain.png").string()});
  ASSERT_EQ(plain.exit_code, 0);
  EXPECT_FALSE(slurp(dir_ / "recorded.png") == slurp(dir_ / "plain.png"));
}

TEST_F(WindowedSession, NoDisplayEndsWithAMessage) {
  const char* display = std::getenv("DISPLAY");
  const std::string saved = display ? display : "";
  unsetenv("DISPLAY");
  const Run r = run(WINDOW_PROGRAM, {"--window", "--frames", "5"});
  const Run headless = run(WINDOW_PROGRAM, {"--no-window", "--frames", "5"});
  if (!saved.empty()) setenv("DISPLAY", saved.c_str(), 1);
  EXPECT_EQ(r.exit_code, 1) << r.log;
  EXPECT_NE(r.log.find("host_window: no display to open the game window on"), std::string::npos) << r.log;
  EXPECT_EQ(headless.exit_code, 0) << headless.log;
  EXPECT_EQ(summary(headless.log, "ppu_frames"), 5);
}

TEST(AssistScript, Parse) {
  std::vector<gbakiln::AssistScriptEvent> events;
  std::string bad;
  ASSERT_TRUE(gbakiln::parse_assist_script("30:save3;60:load3;60:fast_on;90:rewind;120:fast_off;3:save10;", events,
                                           &bad) == false);
  EXPECT_EQ(bad, "3:save10");  // counts may not go down
  ASSERT_TRUE(gbakiln::parse_assist_script("3:save10;3:load 2;8:fast_on;", events, &bad)) << bad;
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].kind, gbakiln::AssistScriptEvent::save);
  EXPECT_EQ(events[0].slot, 10);
  EXPECT_EQ(events[1].kind, gbakiln::AssistScriptEvent::load);
  EXPECT_EQ(events[1].slot, 2);
  EXPECT_EQ(events[2].pump, 8u);
  EXPECT_EQ(gbakiln::slot_state_path("/games/tw.gba", 10), "/games/tw.state10");
  EXPECT_EQ(gbakiln::suspend_state_path("/games/tw.gba"), "/games/tw.suspend.state");
  EXPECT_EQ(gbakiln::suspend_pending_path("/games/tw"), "/games/tw.suspend.pending");
  for (const char* text : {"", "5", ":save1", "5:", "5:save", "5:save0", "5:save11", "5:save1x", "5:load-1",
                           "0:fast_on", "+5:fast_on", "5:fast_on;;6:fast_off", "5 :fast_on", "5:Fast_on"})
    EXPECT_FALSE(gbakiln::parse_assist_script(text, events, &bad)) << text;
}

}  // namespace
