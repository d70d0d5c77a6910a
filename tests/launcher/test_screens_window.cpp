// The launcher screens in their real window under a virtual X server:
// every page drawn and photographed, the road to Play through the built-in
// browser, and the refusals on the way.
#include <SDL.h>
#include <gtest/gtest.h>
#include <stb_image.h>

#include <cmath>
#include <cstring>
#include <cstdlib>

#include "fake_mods.h"
#include "launcher/screens/screens.h"
#include "keep_sdl.h"
#include "support.h"

namespace fs = std::filesystem;

namespace {

std::string g_bios_sha1;

// The host's BIOS check: the file must be the expected image.
int verify_bios(const char* path, KilnLauncherCBiosVerify* out) {
  if (!path || !*path) {
    std::snprintf(out->message, sizeof out->message, "Retail BIOS required.");
    return 1;
  }
  uint8_t* data = nullptr;
  uint64_t size = 0;
  if (!lm_read_whole_file(path, &data, &size)) return 1;
  std::vector<uint8_t> v(data, data + size);
  std::free(data);
  out->ok = lt::sha1_hex(v) == g_bios_sha1;
  std::snprintf(out->message, sizeof out->message, "%s", out->ok ? "BIOS verified" : "Not the expected BIOS");
  return 1;
}

class ScreensWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    rom_data = lt::image(64 * 1024, 11);
    lt::write_bytes(dir.path() / "thornwick.gba", rom_data);
    lt::write_bytes(dir.path() / "other.gba", lt::image(64 * 1024, 12));
    const auto bios = lt::image(16384, 13);
    lt::write_bytes(dir.path() / "gba_bios.bin", bios);
    g_bios_sha1 = lt::sha1_hex(bios);
    sha1 = lt::sha1_hex(rom_data);
    list[0] = sha1.c_str();
    p.title = "Thornwick: Emberfall";
    p.system_name = "GAME BOY ADVANCE";
    p.console_tag = "gba";
    p.expected_sha1 = list;
    p.expected_sha1_count = 1;
    p.system_panel_offered = 1;
    p.screen_kind_offered = 1;
    p.bios_verify = verify_bios;
    p.credits_text = "Thornwick: Emberfall, played natively.";
    save = dir.str("thornwick.sav");
    p.save_path = save.c_str();
    s.window_scale = 3;
    s.volume = 80;
    s.audio_rate = 48000;
    const char* keep = std::getenv("GK_SCREEN_SHOTS");
    shots = keep && *keep ? std::string(keep) : dir.str();
  }
  int run(const std::string& script, const char* start_rom) {
    lt::EnvGuard sc("HWY_SCRIPT", script);
    screens_item_log_enable(true);
    const int r = kiln_launcher_run_window("Thornwick: Emberfall - Launcher", &s, &p, ".", start_rom, out, sizeof out);
    log = screens_item_log();
    screens_item_log_enable(false);
    return r;
  }
  // Runs the launcher through a script and reports where the item with the
  // label sat on its last frame ("x,y" for a click command).
  std::string locate(const std::string& script, const std::string& label, const char* start_rom = nullptr) {
    const LauncherSettings keep = s;
    run(script + ";wait:2", start_rom);
    s = keep;
    for (const LoggedItem& it : log) {
      if (it.label != label) continue;
      char at[64];
      std::snprintf(at, sizeof at, "%d,%d", static_cast<int>((it.min.x + it.max.x) / 2),
                    static_cast<int>((it.min.y + it.max.y) / 2));
      return at;
    }
    ADD_FAILURE() << "no item " << label;
    return "0,0";
  }
  bool logged(const std::string& label) const {
    for (const LoggedItem& it : log)
      if (it.label == label) return true;
    return false;
  }
  const LoggedItem* item(const std::string& label) const {
    for (const LoggedItem& it : log)
      if (it.label == label) return &it;
    return nullptr;
  }

  lt::TempDir dir;
  lt::CwdGuard cwd{dir.str()};
  lt::EnvGuard hidden{"HWY_TEST_HIDDEN", std::string("1")};
  // No desktop picker: the built-in browser takes every pick, and starts
  // in HOME.
  lt::EnvGuard path{"PATH", std::string("/nonexistent")};
  lt::EnvGuard home{"HOME", dir.str()};
  std::vector<uint8_t> rom_data;
  std::string sha1, save, shots;
  const char* list[1];
  LauncherProfile p = lt::zero_profile();
  LauncherSettings s = lt::zero_settings();
  char out[1024] = "stale";
  std::vector<LoggedItem> log;
};

TEST_F(ScreensWindow, SmokeFramesEndAsQuit) {
  lt::EnvGuard smoke("HWY_SMOKE_FRAMES", std::string("3"));
  lt::EnvGuard none("HWY_SCRIPT", std::nullopt);
  lt::EnvGuard hide("HWY_TEST_HIDDEN", std::nullopt);
  EXPECT_EQ(kiln_launcher_run_window("smoke", &s, &p, ".", nullptr, out, sizeof out), 1);
  EXPECT_STREQ(out, "stale");
}

TEST_F(ScreensWindow, EveryPageIsDrawnAndPhotographed) {
  const struct Page {
    const char* view;
    const char* shot;
    std::vector<std::string> present, absent;
  } pages[] = {
      {"dashboard",
       "launcher_dashboard.png",
       {"Thornwick: Emberfall", "GAME BOY ADVANCE", "Settings", "Credits", "Skip launcher on boot", "No ROM loaded",
        "Browse For ROM", "PLAY"},
       {"< Back"}},
      {"settings",
       "launcher_settings.png",
       {"< Back", "DISPLAY", "AUDIO", "SYSTEM", "Screen model", "80%"},
       {"Settings"}},
      {"controller",
       "launcher_controller.png",
       {"< Back", "KEYBOARD BINDINGS - PLAYER 1", "Right Shift", "Reset to Defaults"},
       {"Settings"}},
      {"credits", "launcher_credits.png", {"< Back", "CREDITS", "Thornwick: Emberfall, played natively."}, {}},
  };
  for (const Page& pg : pages) {
    const std::string shot = shots + "/" + pg.shot;
    fs::remove(shot);
    EXPECT_EQ(run(std::string("size:1280x800;view:") + pg.view + ";wait:3;shot:" + shot, nullptr), 1) << pg.view;
    for (const std::string& l : pg.present) EXPECT_TRUE(logged(l)) << pg.view << ": " << l;
    for (const std::string& l : pg.absent) EXPECT_FALSE(logged(l)) << pg.view << ": " << l;
    int w = 0, h = 0, n = 0;
    unsigned char* px = stbi_load(shot.c_str(), &w, &h, &n, 3);
    ASSERT_NE(px, nullptr) << shot;
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 800);
    stbi_image_free(px);
    if (std::string(pg.view) == "dashboard") {
      // The game panel's column is 400 pixels wide at this width; Play is
      // disabled without images.
      bool left = false;
      for (const LoggedItem& it : log) left |= it.window.find("/dash_l_") != std::string::npos;
      EXPECT_TRUE(left);
      const LoggedItem* play = item("PLAY");
      ASSERT_NE(play, nullptr);
      EXPECT_FALSE(play->enabled);
    }
  }
}

// The controller screens in their window: this game's page with the
// assist shortcut rows and its assist tools view, then another console's
// player cards, hotkeys card and controller page, each photographed.
TEST_F(ScreensWindow, ControllerScreensOfThisGameAndOfAnotherConsole) {
  static const char* const names[2] = {"Rewind", "Fast-forward"};
  static const int32_t keys[8] = {30, 31}, pads[8] = {109, 111};
  p.assist_offered = 1;
  p.assist_action_names = names;
  p.assist_action_count = 2;
  p.assist_default_keys = keys;
  p.assist_default_pads = pads;
  p.assist_text = "Rewind returns to a recent point kept in memory.";
  p.ff_min = 2;
  p.ff_max = 10;
  std::memcpy(s.assist_keys, keys, sizeof keys);
  std::memcpy(s.assist_pads, pads, sizeof pads);
  s.ff_multiplier = 4;
  const struct Page {
    const char* system;
    const char* view;
    const char* shot;
    std::vector<std::string> present;
  } pages[] = {
      {"GAME BOY ADVANCE",
       "controller",
       "launcher_controls_gba.png",
       {"CONTROLLER - PLAYER 1", "KEYBOARD BINDINGS - PLAYER 1", "Up", "Select", "Right Shift", "ASSIST SHORTCUTS",
        "Rewind", "Fast-forward", "1", "2", "lefttrigger+", "righttrigger+"}},
      {"GAME BOY ADVANCE",
       "assist_tools",
       "launcher_assist_gba.png",
       {"ASSIST TOOLS / CHEATS", "Enable Assist Tools / Cheats", "FAST-FORWARD SPEED"}},
      {"SUPER NINTENDO", "dashboard", "launcher_players_snes.png", {"PLAYER 1", "PLAYER 2", "Configure"}},
      {"SUPER NINTENDO",
       "settings",
       "launcher_hotkeys_snes.png",
       {"HOTKEYS", "Fullscreen", "Pause", "Fast-forward", "Volume down"}},
      {"SUPER NINTENDO",
       "controller",
       "launcher_controls_snes.png",
       {"CONTROLLER - PLAYER 1", "Input source", "Save Profile", "Delete Profile", "Deadzone",
        "INPUT BINDINGS - PLAYER 1", "Auto Map All", "Reset to Defaults", "Select"}},
      {"NINTENDO 64",
       "controller",
       "launcher_controls_n64.png",
       {"CONTROLLER - PLAYER 1", "Rename Gamepad", "Delete Gamepad", "INPUT BINDINGS - PLAYER 1", "D-Pad Up", "C-Up",
        "Stick Right"}},
      {"PLAYSTATION",
       "controller",
       "launcher_controls_psx.png",
       {"CONTROLLER - PLAYER 1", "Rename Gamepad", "KEYBOARD BINDINGS - PLAYER 1", "Cross", "R-Stick Right",
        "Map All Bindings", "Save Profile"}},
  };
  for (const Page& pg : pages) {
    p.system_name = pg.system;
    const bool gba = std::strcmp(pg.system, "GAME BOY ADVANCE") == 0;
    p.console_tag = nullptr;  // the console comes from the system name
    p.player_count = gba ? 1 : 2;
    const std::string shot = shots + "/" + pg.shot;
    fs::remove(shot);
    EXPECT_EQ(run(std::string("size:1280x800;view:") + pg.view + ";wait:3;shot:" + shot, nullptr), 1) << pg.shot;
    for (const std::string& l : pg.present) EXPECT_TRUE(logged(l)) << pg.shot << ": " << l;
    int w = 0, h = 0, n = 0;
    unsigned char* px = stbi_load(shot.c_str(), &w, &h, &n, 3);
    ASSERT_NE(px, nullptr) << shot;
    EXPECT_EQ(w, 1280);
    stbi_image_free(px);
  }
}

// A virtual controller driven by the script: the keys F13 to F20 that the
// script presses stand for a controller's buttons going down and up.
class ScriptedPad {
 public:
  ScriptedPad() {
    // The test's window is hidden and never has the focus.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    EXPECT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    index_ = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                       SDL_CONTROLLER_BUTTON_MAX, 0);
    EXPECT_GE(index_, 0) << SDL_GetError();
    joystick_ = SDL_JoystickOpen(index_);
    EXPECT_NE(joystick_, nullptr) << SDL_GetError();
    SDL_AddEventWatch(watch, joystick_);
  }
  ~ScriptedPad() {
    SDL_DelEventWatch(watch, joystick_);
    if (joystick_) SDL_JoystickClose(joystick_);
    if (index_ >= 0) SDL_JoystickDetachVirtual(index_);
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
  }
  // The script commands that press and release a button.
  static std::string press(SDL_GameControllerButton b) { return std::string("key:") + key_name(b, true); }
  static std::string release(SDL_GameControllerButton b) { return std::string("key:") + key_name(b, false); }

 private:
  struct Key {
    SDL_Scancode down, up;
    SDL_GameControllerButton button;
  };
  static constexpr Key kKeys[] = {{SDL_SCANCODE_F13, SDL_SCANCODE_F14, SDL_CONTROLLER_BUTTON_A},
                                  {SDL_SCANCODE_F15, SDL_SCANCODE_F16, SDL_CONTROLLER_BUTTON_B},
                                  {SDL_SCANCODE_F17, SDL_SCANCODE_F18, SDL_CONTROLLER_BUTTON_START},
                                  {SDL_SCANCODE_PAUSE, SDL_SCANCODE_SCROLLLOCK, SDL_CONTROLLER_BUTTON_DPAD_DOWN},
                                  {SDL_SCANCODE_HELP, SDL_SCANCODE_F21, SDL_CONTROLLER_BUTTON_DPAD_UP}};
  static const char* key_name(SDL_GameControllerButton b, bool down) {
    for (const Key& k : kKeys)
      if (k.button == b) return SDL_GetScancodeName(down ? k.down : k.up);
    return "";
  }
  static int watch(void* data, SDL_Event* e) {
    if (e->type != SDL_KEYDOWN) return 1;
    for (const Key& k : kKeys) {
      if (e->key.keysym.scancode == k.down) SDL_JoystickSetVirtualButton(static_cast<SDL_Joystick*>(data), k.button, 1);
      if (e->key.keysym.scancode == k.up) SDL_JoystickSetVirtualButton(static_cast<SDL_Joystick*>(data), k.button, 0);
    }
    return 1;
  }
  int index_ = -1;
  SDL_Joystick* joystick_ = nullptr;
};

// Builds a script from presses and releases of the scripted controller:
// 'a' 'b' 's' 'd' 'u' press A, B, Start, D-pad down and up, the capitals
// release them. A release follows its press on the next frame and is
// followed by three frames: the screens repeat a held D-pad after a time
// measured on the clock, and on a loaded machine three frames can outlast
// it, so a button is held for exactly one frame, whatever that frame takes.
std::string pad_steps(const char* steps) {
  std::string out;
  for (const char* c = steps; *c; ++c) {
    const bool down = *c >= 'a' && *c <= 'z';
    SDL_GameControllerButton b = SDL_CONTROLLER_BUTTON_INVALID;
    switch (*c | 0x20) {
      case 'a': b = SDL_CONTROLLER_BUTTON_A; break;
      case 'b': b = SDL_CONTROLLER_BUTTON_B; break;
      case 's': b = SDL_CONTROLLER_BUTTON_START; break;
      case 'd': b = SDL_CONTROLLER_BUTTON_DPAD_DOWN; break;
      case 'u': b = SDL_CONTROLLER_BUTTON_DPAD_UP; break;
    }
    out += (down ? ScriptedPad::press(b) : ScriptedPad::release(b)) + (down ? ";" : ";wait:3;");
  }
  return out;
}

// A controller player binds a button with the controller alone: the page
// is walked with the D-pad to the Up row, A starts its capture, and the A
// that completes the capture is not taken as a press of the focused row
// again, which would start the capture anew.
TEST_F(ScreensWindow, BindingWithTheControllerDoesNotRestartTheCapture) {
  ScriptedPad pad;
  p.system_name = "SUPER NINTENDO";
  p.player_count = 2;
  s.player_source[0] = 2;
  // Down to PLAY, up to the page, A into it, down into the bindings card,
  // A into it (the focus lands on the Up row), A on the row.
  const std::string walk = "size:1280x800;view:controller;wait:3;" + pad_steps("dDuUaAdDaAaA");
  EXPECT_EQ(run(walk, nullptr), 1);
  const LoggedItem* up = item("Up");
  ASSERT_NE(up, nullptr) << "the walk never reached the bindings card's Up row";
  const auto row_value = [&]() -> std::string {
    for (size_t i = 0; i + 1 < log.size(); ++i)
      if (log[i].label == "Up" && log[i].window.find("/binds") != std::string::npos) return log[i + 1].label;
    for (size_t i = 0; i + 1 < log.size(); ++i)
      if (log[i].label == "Up") return log[i + 1].label;
    return "";
  };
  ASSERT_EQ(row_value(), "[ press a button... ]") << "the capture was started from the controller";

  const std::string shot = shots + "/launcher_pad_bound.png";
  EXPECT_EQ(run(walk + pad_steps("aA") + "wait:3;shot:" + shot, nullptr), 1);
  EXPECT_EQ(row_value(), "A");
  EXPECT_FALSE(logged("[ press a button... ]"));
  EXPECT_FALSE(logged("Listening... (Esc cancels, Backspace unbinds)"));
}

// The controller's Start takes the focus to the footer, so a further A
// presses PLAY; A alone does not.
TEST_F(ScreensWindow, StartTakesTheFocusToTheFooter) {
  ScriptedPad pad;
  std::snprintf(s.bios_path, sizeof s.bios_path, "%s", dir.str("gba_bios.bin").c_str());
  const std::string rom = dir.str("thornwick.gba");
  const std::string start = "size:1280x800;view:dashboard;wait:3;";
  EXPECT_EQ(run(start + pad_steps("aA") + "wait:10", rom.c_str()), 1);
  EXPECT_STREQ(out, "stale");
  EXPECT_EQ(run(start + pad_steps("sSaA") + "wait:10", rom.c_str()), 0);
  EXPECT_EQ(std::string(out), rom);
}

// Closing the window over a running game resumes it: the frame loop ends
// with Play even when the host's mod step refuses, and keeps the reason.
TEST_F(ScreensWindow, ClosingOverARunningGameResumesItWhenTheModStepFails) {
  lt::EnvGuard smoke("HWY_SMOKE_FRAMES", std::string("2"));
  lt::EnvGuard none("HWY_SCRIPT", std::nullopt);
  lt::FakeMods mods;
  mods.fail_apply = true;
  p.resume_mode = 1;
  std::snprintf(s.bios_path, sizeof s.bios_path, "%s", dir.str("gba_bios.bin").c_str());
  const std::string rom = dir.str("thornwick.gba");
  struct Case {
    const char* host_error;
    const char* shown;
  } const cases[] = {{"", "The mod operation failed."}, {"Package checksum mismatch", "Package checksum mismatch"}};
  // The launcher over the game, closed after its smoke frames: the frame
  // loop's result, the model's action and the mod error it shows.
  struct Closed {
    int result = -1, action = -1;
    std::string mod_error;
  };
  auto close_launcher = [&](const char* title) {
    Closed out;
    LauncherPlatform platform;
    if (launcher_platform_open(&platform, title, 1280, 800) != 1) return out;
    lt::Model m;
    if (launcher_model_init(m.m, &s, &p, rom.c_str()) == 1) {
      m->mods = &mods.table;
      LauncherTheme theme{};
      launcher_theme_for_tag("gba", &theme);
      out.result = launcher_backend_run(&platform, m.m, &theme);
      out.action = m->action;
      out.mod_error = m->mod_error;
    }
    launcher_platform_close(&platform);
    return out;
  };
  for (const Case& c : cases) {
    mods.error = c.host_error;
    mods.calls.clear();
    const Closed r = close_launcher("resume");
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.action, 1);
    EXPECT_EQ(r.mod_error, c.shown);
    EXPECT_EQ(mods.calls, (std::vector<std::string>{"apply " + rom}));
  }
  // Outside resume mode closing is quitting, and no mod step runs.
  p.resume_mode = 0;
  mods.calls.clear();
  EXPECT_EQ(close_launcher("closed").result, 2);
  EXPECT_TRUE(mods.calls.empty());
}

// This game's settings page as its host fills the profile: no sample-rate
// row (the game's device rate is fixed), the hotkeys at the game's own
// defaults, the view-width list of its widescreen option marked
// experimental, and a refused BIOS Clear that says why beside the button.
TEST_F(ScreensWindow, SettingsPageOfThisGamePhotographed) {
  static const char* const hotkeys[] = {"Fullscreen", "Alt+Return", "Pause",      "Shift+P", "Turbo", "Tab",
                                        "VolumeUp",   "",           "VolumeDown", "",        nullptr};
  static const char* const widths[] = {"240 (native)", "296 (wide)", "352 (wider)"};
  const LauncherConfigKeys keys = {hotkeys, "Launcher", "skip_launcher"};
  p.config_keys = &keys;
  p.view_mode_labels = widths;
  p.view_mode_count = 3;
  p.view_mode_flag = 1;
  p.aspect_row_label = "View width";
  std::snprintf(s.bios_path, sizeof s.bios_path, "%s", dir.str("gba_bios.bin").c_str());
  const std::string settings = "size:1280x1000;view:settings;wait:3";
  const std::string clear = locate(settings, "Clear");
  const std::string shot = shots + "/launcher_settings_gba.png";
  fs::remove(shot);
  EXPECT_EQ(run(settings + ";click:" + clear + ";wait:3;shot:" + shot, nullptr), 1);
  EXPECT_FALSE(logged("Sample rate"));
  EXPECT_TRUE(logged("Volume"));
  EXPECT_TRUE(logged("View width"));
  EXPECT_TRUE(logged("240 (native)"));
  EXPECT_TRUE(logged("EXPERIMENTAL"));
  EXPECT_TRUE(logged("Retail BIOS required."));
  EXPECT_STREQ(s.bios_path, dir.str("gba_bios.bin").c_str());
  // The hotkeys card: Volume up and down are unbound, as the game has them.
  std::vector<std::string> card;
  for (const LoggedItem& it : log)
    if (it.window.find("/hotkeys") != std::string::npos) card.push_back(it.label);
  const auto value_of = [&](const std::string& name) {
    for (size_t i = 0; i + 1 < card.size(); ++i)
      if (card[i] == name) return card[i + 1];
    return std::string("(missing)");
  };
  EXPECT_EQ(value_of("Volume up"), "(unbound)");
  EXPECT_EQ(value_of("Volume down"), "(unbound)");
  EXPECT_EQ(value_of("Fullscreen"), "Alt+Return");
  int w = 0, h = 0, n = 0;
  unsigned char* px = stbi_load(shot.c_str(), &w, &h, &n, 3);
  ASSERT_NE(px, nullptr) << shot;
  EXPECT_EQ(w, 1280);
  stbi_image_free(px);
}

TEST_F(ScreensWindow, RoadToPlayThroughTheBuiltInBrowser) {
  // BIOS first, on the settings page.
  const std::string browse = locate("size:1280x800;view:settings;wait:2", "Browse");
  const std::string open_bios = "size:1280x800;view:settings;wait:2;click:" + browse + ";wait:3";
  const std::string bios_row = locate(open_bios, "gba_bios.bin##" + dir.str("gba_bios.bin"));
  const std::string use = locate(open_bios, "Use selected file");
  const std::string with_bios = open_bios + ";click:" + bios_row + ";wait:2;click:" + use + ";wait:3";
  run(with_bios + ";shot:" + shots + "/launcher_bios.png", nullptr);
  EXPECT_TRUE(logged(dir.str("gba_bios.bin"))) << "the BIOS path on the settings page";
  EXPECT_TRUE(logged("Clear"));
  s = lt::zero_settings();
  s.window_scale = 3;
  s.volume = 80;
  // Then the ROM, on the dashboard.
  const std::string rom_browse = locate(with_bios + ";view:dashboard;wait:2", "Browse For ROM");
  const std::string open_rom = with_bios + ";view:dashboard;wait:2;click:" + rom_browse + ";wait:3";
  const std::string rom_row = locate(open_rom, "thornwick.gba##" + dir.str("thornwick.gba"));
  const std::string chosen = open_rom + ";click:" + rom_row + ";wait:2;click:" + use + ";wait:3";
  const std::string play = locate(chosen, "PLAY");
  EXPECT_TRUE(logged("ROM verified"));
  EXPECT_TRUE(logged("thornwick.gba")) << "the File row";
  EXPECT_FALSE(logged("other.gba##" + dir.str("other.gba")));
  ASSERT_NE(item("PLAY"), nullptr);
  EXPECT_TRUE(item("PLAY")->enabled);
  s = lt::zero_settings();
  s.window_scale = 3;
  s.volume = 80;
  fs::remove(dir.path() / "rom.cfg");
  fs::remove(dir.path() / "bios.cfg");
  EXPECT_EQ(run(chosen + ";shot:" + shots + "/launcher_verified.png;click:" + play + ";wait:5", nullptr), 0);
  EXPECT_EQ(std::string(out), dir.str("thornwick.gba"));
  EXPECT_STREQ(s.bios_path, dir.str("gba_bios.bin").c_str());
  EXPECT_EQ(s.window_scale, 3);
  EXPECT_EQ(s.volume, 80);
  EXPECT_EQ(lt::read_text(dir.path() / "rom.cfg"), dir.str("thornwick.gba") + "\n");
  EXPECT_EQ(lt::read_text(dir.path() / "bios.cfg"), dir.str("gba_bios.bin") + "\n");
}

TEST_F(ScreensWindow, RefusalsExplainThemselves) {
  std::snprintf(s.bios_path, sizeof s.bios_path, "%s", dir.str("gba_bios.bin").c_str());
  // A wrong ROM: not recognised, Play disabled with its tooltip.
  const std::string play = locate("size:1280x800;wait:2", "PLAY", dir.str("other.gba").c_str());
  EXPECT_TRUE(logged("ROM not recognized"));
  EXPECT_EQ(run("size:1280x800;wait:2;click:" + play + ";wait:3;shot:" + shots + "/launcher_wrong_rom.png",
                dir.str("other.gba").c_str()),
            1);
  EXPECT_TRUE(logged("tooltip:Select a valid ROM first"));
  // No BIOS: the requirement is shown and Play stays off.
  s.bios_path[0] = '\0';
  EXPECT_EQ(run("size:1280x800;wait:2;click:" + play + ";wait:3", dir.str("thornwick.gba").c_str()), 1);
  EXPECT_TRUE(logged("ROM verified"));
  EXPECT_TRUE(logged("tooltip:Select a valid BIOS first (or Use OpenBIOS when this build allows it)."));
  EXPECT_EQ(run("size:1280x800;view:settings;wait:2", dir.str("thornwick.gba").c_str()), 1);
  EXPECT_TRUE(logged("Retail GBA BIOS required"));
}

TEST_F(ScreensWindow, SaveRowImportAndClearKeepABackup) {
  std::snprintf(s.bios_path, sizeof s.bios_path, "%s", dir.str("gba_bios.bin").c_str());
  const auto old_save = lt::image(32768, 21), new_save = lt::image(32768, 22);
  lt::write_bytes(save, old_save);
  lt::write_bytes(dir.path() / "import.srm", new_save);
  const char* rom = nullptr;
  const std::string import = locate("size:1280x800;wait:2", "Import", rom);
  EXPECT_TRUE(logged("thornwick.sav"));
  const std::string open = "size:1280x800;wait:2;click:" + import + ";wait:3";
  const std::string row = locate(open, "import.srm##" + dir.str("import.srm"), rom);
  const std::string use = locate(open, "Use selected file", rom);
  run(open + ";click:" + row + ";wait:2;click:" + use + ";wait:3", rom);
  EXPECT_EQ(lt::read_text(save), std::string(new_save.begin(), new_save.end()));
  EXPECT_EQ(lt::read_text(save + ".bak"), std::string(old_save.begin(), old_save.end()));
  // Clear asks first; the save goes only once that is confirmed, and the
  // save from before the import stays as the older backup.
  const std::string clear = locate("size:1280x800;wait:2", "Clear", rom);
  const std::string asked = "size:1280x800;wait:2;click:" + clear + ";wait:3";
  const std::string confirm = locate(asked, "Clear Save", rom);
  EXPECT_TRUE(fs::exists(save));
  run(asked + ";click:" + confirm + ";wait:3;shot:" + shots + "/launcher_save_cleared.png", rom);
  EXPECT_TRUE(logged("no save yet"));
  EXPECT_EQ(lt::read_text(save + ".bak"), std::string(new_save.begin(), new_save.end()));
  EXPECT_EQ(lt::read_text(save + ".bak1"), std::string(old_save.begin(), old_save.end()));
}

}  // namespace
