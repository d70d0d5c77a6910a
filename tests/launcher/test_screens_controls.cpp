// The controller screens without a window: pad-code labels, the player
// cards and source items, the controller page per console, the bindings
// table and Auto Map, the hotkeys and input cards and the assist tools view.
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>

#include "launcher/binds.h"
#include "launcher/capture_events.h"
#include "launcher/mod_filters.h"
#include "launcher/pad_profiles.h"
#include "launcher/screens/screens_controls.h"
#include "screens_harness.h"
#include "support.h"

namespace {

// Codes for two actions in arrays of eight, the remaining places being 0. The pages show keys 30
// and 31 as "1" and "2", and pad codes 109 and 111 as the two triggers. assist_rows copies as many
// bytes as the settings arrays hold, so these arrays must not be shorter.
const int32_t kAssistKeys[8] = {30, 31, 0, 0, 0, 0, 0, 0};
const int32_t kAssistPads[8] = {109, 111, 0, 0, 0, 0, 0, 0};
const char* const kAssistNames[2] = {"Rewind", "Fast-forward"};

// Tests draw either a whole launcher frame through page() or a single function through draw(), and
// then read the item log. Profile and settings are changed first, init() builds the model from
// them, and from then on the tests change the model itself.
class Controls : public ::testing::Test {
 protected:
  // Sets the profile up as a host of the console would, then the model and
  // its bindings as the run window does.
  void init(const char* system_name, int players = 1) {
    p.title = "Thornwick: Emberfall";
    p.system_name = system_name;
    p.player_count = players;
    ASSERT_EQ(launcher_model_init(m.m, &s, &p, nullptr), 1);
    // The bindings are loaded once the model exists, as they are stored for its players and give
    // the labels that the tables show.
    launcher_binds_load(m.m, nullptr, nullptr);
  }
  // Has to be called before init(), because it changes just the profile and the settings that the
  // model is built from. The defaults are given twice: in the profile as what a reset returns to,
  // and in the settings as what is bound now.
  void assist_rows() {
    p.assist_offered = 1;
    p.assist_action_names = kAssistNames;
    p.assist_action_count = 2;
    p.assist_default_keys = kAssistKeys;
    p.assist_default_pads = kAssistPads;
    p.ff_min = 2;
    p.ff_max = 10;
    std::memcpy(s.assist_keys, kAssistKeys, sizeof s.assist_keys);
    std::memcpy(s.assist_pads, kAssistPads, sizeof s.assist_pads);
  }
  // Bindings, the gamepad list and the Auto Map position are globals that outlive the fixture.
  // Left alone, a later test could start with this one's controllers or in the middle of a mapping
  // sequence.
  void TearDown() override {
    kilnui_keybinds_forget();
    g_pad_count = 0;
    ctl::s_automap_i = ctl::s_automap_player = -1;
  }
  // One frame drawing only f inside a plain window.
  void draw(const std::function<void()>& f, float w = 1280, float hgt = 800) {
    // The log is emptied before each frame, so lookups see the latest frame alone. Every
    // LoggedItem pointer taken earlier is invalid after another draw. Position and size are set
    // again each frame to keep the coordinates fixed.
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(w, hgt);
    io.DeltaTime = 1.0f / 60.0f;
    screens_item_log().clear();
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(w, hgt));
    ImGui::Begin("t", nullptr, ImGuiWindowFlags_NoTitleBar);
    f();
    ImGui::End();
    ImGui::Render();
  }
  // Frames until the height-fitting sections have their heights (a fresh
  // section takes one line on its first frame, and shrinking takes two).
  void settle(const std::function<void()>& f, float w = 1280, float hgt = 800) {
    for (int i = 0; i < 3; ++i) draw(f, w, hgt);
  }
  // Clicks the centre of the item with the label, drawn by f, once the
  // height-fitting sections have settled.
  void click(const std::function<void()>& f, const std::string& label, int mouse_button = 0) {
    // The position is worked out from the settled layout before anything else is drawn. One frame
    // then lets the item become hovered, one sees the button down and one sees it released. A
    // label that was not drawn ends this helper, but the calling test goes on.
    settle(f);
    const LoggedItem* it = h.find(label);
    ASSERT_NE(it, nullptr) << label;
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2((it->min.x + it->max.x) / 2, (it->min.y + it->max.y) / 2);
    draw(f);
    io.MouseDown[mouse_button] = true;
    draw(f);
    io.MouseDown[mouse_button] = false;
    draw(f);
    // The pointer is parked outside the window, so the frames that follow show no hover effects
    // and no tooltip.
    io.MousePos = ImVec2(-1, -1);
    draw(f);
  }
  // page() obeys the model's view number and draws everything around the page too. view() draws
  // the controller page whatever that number is, so tests using it need not set it.
  void page() { h.frame(m.m); }
  std::function<void()> view() {
    return [this] { draw_controller_config_view(m.m, &h.theme()); };
  }
  int count(const std::string& label) const {
    int n = 0;
    for (const LoggedItem& it : screens_item_log()) n += it.label == label;
    return n;
  }
  // Gives the labels strictly between the first from and the next to after it. Without from the
  // result is empty, and without to it runs to the end of the log, which a caller can use on
  // purpose by naming a label that is not drawn.
  std::vector<std::string> between(const std::string& from, const std::string& to) const {
    const std::vector<std::string> all = h.labels();
    auto a = std::find(all.begin(), all.end(), from);
    auto b = a == all.end() ? all.end() : std::find(a + 1, all.end(), to);
    if (a == all.end()) return {};
    return std::vector<std::string>(a + 1, b);
  }
  // The items of the bindings table after its title, taken stride at a time
  // (a cell logs its name, then one item per slot): the cells' names and
  // where they sit.
  std::vector<const LoggedItem*> cells(const std::string& title, int stride) const {
    // Items outside the bindings section are skipped, and the buttons below the table end the
    // search. The title switches collecting on after the push, so the title itself is left out.
    std::vector<const LoggedItem*> in;
    bool on = false;
    for (const LoggedItem& it : screens_item_log()) {
      if (it.window.find("cfg_binds") == std::string::npos) continue;
      if (it.label == "Auto Map All" || it.label == "Cancel Auto Map" || it.label == "Map All Bindings") break;
      if (on) in.push_back(&it);
      if (it.label == title) on = true;
    }
    std::vector<const LoggedItem*> out;
    // With stride 2 the items 0, 2, 4 are names, each followed by its one slot; with stride 3 two
    // slots follow. The pointers lead into the log itself, so a caller reaches the slots as [1]
    // and [2] behind a name, until the next draw.
    for (size_t i = 0; i < in.size(); i += static_cast<size_t>(stride)) out.push_back(in[i]);
    return out;
  }
  static std::vector<std::string> names_of(const std::vector<const LoggedItem*>& v) {
    std::vector<std::string> out;
    for (const LoggedItem* it : v) out.push_back(it->label);
    return out;
  }
  // Counts the distinct left edges. The comparison is exact, which works because cells of one
  // column start at the same x.
  static size_t columns_of(const std::vector<const LoggedItem*>& v) {
    std::set<float> xs;
    for (const LoggedItem* it : v) xs.insert(it->min.x);
    return xs.size();
  }
  // Unlike click(), this neither settles the layout nor looks anything up. The point must come
  // from a frame with the same layout, and is passed by value, so it survives the frames drawn
  // here.
  void click_at(const std::function<void()>& f, ImVec2 at) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = at;
    draw(f);
    io.MouseDown[0] = true;
    draw(f);
    io.MouseDown[0] = false;
    draw(f);
    io.MousePos = ImVec2(-1, -1);
    draw(f);
  }
  // Puts a controller in place i of the global list. Clearing it first removes motion values of an
  // earlier test. The count grows to i + 1 at least and does not shrink, so places are to be
  // filled from 0 upwards.
  static void pad(int i, int id, const char* name, const char* guid) {
    LauncherGamepadInfo& g = g_pads[i];
    std::memset(&g, 0, sizeof g);
    g.instance_id = id;
    std::snprintf(g.name, sizeof g.name, "%s", name);
    std::snprintf(g.guid, sizeof g.guid, "%s", guid);
    g_pad_count = std::max(g_pad_count, i + 1);
  }

  // dir comes first because cwd is built from it. Files that the bindings write under a relative
  // name, such as keybinds.ini, end up in this temporary directory.
  lt::TempDir dir;
  lt::CwdGuard cwd{dir.str()};
  LauncherProfile p = lt::zero_profile();
  LauncherSettings s = lt::zero_settings();
  lt::Model m;
  lt::Harness h;
};

// ---------------------------------------------------------------------------
// Pad-code labels and text cutting.

TEST(PadLabels, CodesOfEveryKind) {
  // Codes from 1 are buttons counted from 0, so 5 is button 4, select. From 100 on there are two
  // codes per axis, minus then plus: 109 is 100 + 2 * 4 + 1, axis 4 in the plus direction. From
  // 1000 on the rest is a bit mask: 1005 has bits 0 and 2 set, which are a and x. An empty mask is
  // unbound.
  const struct {
    int code;
    const char* text;
  } cases[] = {
      {0, "(unbound)"},
      {-4, "(unbound)"},
      {1, "a"},
      {5, "select"},
      {8, "l3"},
      {9, "r3"},
      {10, "l1"},
      {11, "r1"},
      {12, "dpup"},
      {99, "button"},
      {100, "leftx-"},
      {101, "leftx+"},
      {109, "lefttrigger+"},
      {111, "righttrigger+"},
      {140, "axis-"},
      {1000, "(unbound)"},
      {1005, "a + x"},
      {1000 + (1 << 4), "select"},
  };
  for (const auto& c : cases) {
    char out[96];
    settings_pad_label(c.code, out, sizeof out);
    EXPECT_STREQ(out, c.text) << c.code;
  }
  // A chord of every button stays within 95 characters; a small buffer cuts.
  char big[200];
  // The mask sets 27 bits, more than any label has room for. The 200 byte buffer shows that the 95
  // characters are the label's own limit, not the caller's.
  settings_pad_label(1000 + 0x7FFFFFF, big, sizeof big);
  EXPECT_LE(std::strlen(big), 95u);
  EXPECT_EQ(std::string(big).rfind("a + b + x + y", 0), 0u);
  // Four bytes hold "a +" and the terminator, so "a + x" is cut after the plus sign.
  char small[4];
  settings_pad_label(1005, small, sizeof small);
  EXPECT_STREQ(small, "a +");
  EXPECT_STREQ(settings_pad_button_label(-1), "button");
}

TEST(TextCuts, Utf8BoundariesAreKept) {
  // Six bytes leave five for text. Each case below puts the limit at a different place in a
  // multi-byte character, and a character that does not fit whole is left out.
  char out[6];
  // "Ä" is two bytes: five bytes of room keep "abÄ" (4) and drop the third
  // character's first byte.
  ctl::copy_utf8(out, sizeof out, "ab\xC3\x84\xC3\x84");
  EXPECT_STREQ(out, "ab\xC3\x84");
  ctl::copy_utf8(out, sizeof out, "\xE2\x80\x94\xE2\x80\x94");  // two em dashes
  EXPECT_STREQ(out, "\xE2\x80\x94");
  ctl::format(out, sizeof out, "%s", "abc\xE2\x80\x94");
  EXPECT_STREQ(out, "abc");
  // Two letters, one two-byte character and one more letter make exactly five bytes, so nothing is
  // cut. The case before it needs six and loses the whole dash.
  ctl::format(out, sizeof out, "%s", "ab\xC3\x84x");
  EXPECT_STREQ(out, "ab\xC3\x84x");
  ctl::copy_utf8(out, 4, "\xF0\x9F\x98\x80z");  // an emoji does not fit in three bytes
  EXPECT_STREQ(out, "");
  ctl::copy_utf8(out, sizeof out, "\xF0\x9F\x98\x80z");
  EXPECT_STREQ(out, "\xF0\x9F\x98\x80z");
  // A controller's name is kept whole characters too.
  lt::Model m;
  std::string name;
  // Forty characters of two bytes make 80 bytes, too long for the name field. The 62 bytes that
  // remain are 31 whole characters; an odd length would mean that one had been split.
  for (int i = 0; i < 40; ++i) name += "\xC3\x84";
  launcher_model_set_source(m.m, 0, 2, 1, name.c_str(), "guid");
  EXPECT_EQ(std::strlen(m->pad_names[0]), 62u);
}

// ---------------------------------------------------------------------------
// The controller page for this game.

TEST_F(Controls, GbaPageShowsTenKeyboardRowsAndTheShortcutRows) {
  // The shortcut rows exist because of this call. The next but one test leaves it out and expects
  // no shortcut section.
  assist_rows();
  init("GAME BOY ADVANCE");
  m->view = 2;
  page();
  EXPECT_TRUE(h.has("CONTROLLER - PLAYER 1"));
  EXPECT_TRUE(h.has("Input source"));
  EXPECT_TRUE(h.has("Deadzone"));
  EXPECT_TRUE(h.has("KEYBOARD BINDINGS - PLAYER 1"));
  // The log alternates between a button's name and its key, so 20 labels stand for the ten
  // buttons. The comparison covers the order of the rows and the default keys together.
  const std::vector<std::string> rows = between("KEYBOARD BINDINGS - PLAYER 1", "Auto Map All");
  const std::vector<std::string> expect = {"Up",    "Up", "Down",  "Down",   "Left",   "Left",       "Right",
                                           "Right", "A",  "X",     "B",      "Z",      "L",          "C",
                                           "R",     "V",  "Start", "Return", "Select", "Right Shift"};
  EXPECT_EQ(rows, expect);
  EXPECT_TRUE(h.has("Reset to Defaults"));
  // No profile buttons, mouse, motion or zapper sections on this profile.
  EXPECT_FALSE(h.has("Save Profile"));
  EXPECT_FALSE(h.has("MOUSE"));
  EXPECT_FALSE(h.has("MOTION"));
  EXPECT_FALSE(h.has("ZAPPER (LIGHT GUN)"));
  // The host's shortcut rows with their default codes.
  const std::vector<std::string> sc = between("(global; requires Assist Tools)", "ZZZ");
  // The end label asked for above is not on the page, so the list runs on to the last item. Its
  // length is checked before the first six entries are taken.
  ASSERT_GE(sc.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(sc.begin(), sc.begin() + 6),
            (std::vector<std::string>{"Rewind", "1", "lefttrigger+", "Fast-forward", "2", "righttrigger+"}));
  EXPECT_TRUE(h.has("ASSIST SHORTCUTS"));
}

TEST_F(Controls, GbaShortcutButtonsCaptureOnThePage) {
  assist_rows();
  init("GAME BOY ADVANCE");
  // The profile does not offer the separate assist table, yet the buttons on this page must still
  // start a capture.
  ASSERT_FALSE(m->assist_bindings_offered);
  // "2" is the key shown for Fast-forward, the second action, so the capture must name index 1.
  click(view(), "2");
  EXPECT_TRUE(m->capture_active);
  EXPECT_TRUE(m->assist_capture_active);
  EXPECT_FALSE(m->capture_pad);
  EXPECT_EQ(m->capture_button, 1);
  draw(view());
  EXPECT_TRUE(h.has("[ key... ]"));
  EXPECT_TRUE(h.has("Listening... (Esc cancels, Backspace unbinds)"));
  // Stands in for the frame loop: the key is stored while the capture is still running, and the
  // capture is ended afterwards. In the other order there would be no capture to receive the key.
  launcher_model_set_captured_key(m.m, 20);
  launcher_model_cancel_capture(m.m);
  EXPECT_EQ(m->settings.assist_keys[1], 20);
  // The same rows have a controller column. Its capture differs by the capture_pad flag, and the
  // index is again that of the action, here 0 for Rewind.
  click(view(), "lefttrigger+");
  EXPECT_TRUE(m->capture_pad);
  EXPECT_EQ(m->capture_button, 0);
  draw(view());
  EXPECT_TRUE(h.has("[ button... ]"));
}

TEST_F(Controls, GbaPageWithoutAssistOrWithMotion) {
  // Motion is offered while assist is not, so this page has the one section and lacks the other.
  // With no controller the readout stays at zero instead of disappearing.
  p.motion_offered = 1;
  init("GAME BOY ADVANCE");
  m->view = 2;
  page();
  EXPECT_FALSE(h.has("ASSIST SHORTCUTS"));
  EXPECT_FALSE(h.has("HOST SHORTCUTS"));
  EXPECT_TRUE(h.has("MOTION"));
  EXPECT_TRUE(h.has("No gyro controller detected"));
  EXPECT_TRUE(h.has("Output +0 / 1536   Sensor +0.00 rad/s"));

  // A gamepad player 1 whose controller reports a sample.
  pad(0, 7, "Motion Pad", "guid-motion");
  // The source carries the same instance id, 7, as the entry in the gamepad list, and that ties
  // the player to the sample set below.
  launcher_model_set_source(m.m, 0, 2, 7, "Motion Pad", "guid-motion");
  g_pads[0].gyro_valid = 1;
  // The output has the opposite sign and 128 steps per rad/s, so -2 gives +256.
  g_pads[0].gyro = -2.0f;
  page();
  EXPECT_TRUE(h.has("Output +256 / 1536   Sensor -2.00 rad/s"));
  // At 128 steps this would be 12800, so the output is held at its limit of 1536, while the sensor
  // text still shows the raw value.
  g_pads[0].gyro = -100.0f;
  page();
  EXPECT_TRUE(h.has("Output +1536 / 1536   Sensor -100.00 rad/s"));
  g_pads[0].gyro_valid = 0;
  page();
  EXPECT_TRUE(h.has("Selected controller has no gyro sensor"));
}

TEST_F(Controls, GbaKeyButtonCapturesAndResetGoesThroughTheHub) {
  init("GAME BOY ADVANCE");
  m->config_player = 3;  // the page of a one-player profile is player 1's
  // X is the key of the A button, the fifth row, so the capture names button 4. The page also puts
  // config_player back to 0 while drawing.
  click(view(), "X");
  EXPECT_TRUE(m->capture_active);
  EXPECT_EQ(m->capture_button, 4);
  EXPECT_EQ(m->config_player, 0);
  draw(view());
  EXPECT_TRUE(h.has("[ press a key... ]"));
  launcher_model_cancel_capture(m.m);
  // Players count from 1 in the binding calls and from 0 in the model. Key 20 is shown as Q, a
  // label that no default row has, so the check for "Q" cannot match by accident.
  launcher_binds_set_button(m.m, 1, 4, 20);
  draw(view());
  EXPECT_TRUE(h.has("Q"));
  click(view(), "Reset to Defaults");
  // The hub numbers the buttons in its own order: A is button 0 there but row 4 on the page. 27 is
  // the code of the X key, the default.
  EXPECT_EQ(kilnui_keybinds_get_button(1, 0), 27);
  draw(view());
  EXPECT_FALSE(h.has("Q"));
  // The reset is also written to disk. The file is found in the temporary directory because that
  // is the working directory of the test.
  EXPECT_NE(lt::read_text(dir.path() / "keybinds.ini").find("\na       = X\n"), std::string::npos);
}

TEST_F(Controls, DeadzoneSliderRangeFollowsTheStoredValue) {
  init("GAME BOY ADVANCE");
  // The slider ends at 50, unless the stored value is already above that, when it ends at 100. The
  // pairs 50 and 51 show the exact limit. This keeps a larger stored value within reach of the
  // slider.
  const struct { int stored, after_click_right; } cases[] = {{60, 100}, {40, 50}, {50, 50}, {51, 100}};
  for (const auto& c : cases) {
    m->settings.deadzone_pct[0] = c.stored;
    draw(view());
    const LoggedItem* it = h.find("##dz");
    ASSERT_NE(it, nullptr);
    ImGuiIO& io = ImGui::GetIO();
    // One pixel inside the right edge is close enough to the end to give the slider's maximum,
    // which makes the range visible from outside.
    io.MousePos = ImVec2(it->max.x - 1, (it->min.y + it->max.y) / 2);
    draw(view());
    io.MouseDown[0] = true;
    // The button is held for two frames, so the slider has become active and has taken the
    // pointer's position before the release.
    draw(view());
    draw(view());
    io.MouseDown[0] = false;
    draw(view());
    io.MousePos = ImVec2(-1, -1);
    EXPECT_EQ(m->settings.deadzone_pct[0], c.after_click_right) << c.stored;
  }
}

// ---------------------------------------------------------------------------
// The bindings table on the other consoles.

TEST_F(Controls, OrderListsLayTheTableOutColumnByColumn) {
  init("SUPER NINTENDO", 2);
  draw(view());
  // Row-major cells of three columns of four rows.
  const auto snes = cells("INPUT BINDINGS - PLAYER 1", 2);
  // The log runs row by row while the order list runs column by column. Read downwards, the first
  // column is Up, Down, Left, Right, the second A, B, X, Y and the third L, R, Start, Select.
  EXPECT_EQ(names_of(snes),
            (std::vector<std::string>{"Up", "A", "L", "Down", "B", "R", "Left", "X", "Start", "Right", "Y", "Select"}));
  EXPECT_EQ(columns_of(snes), 3u);
  // N64: three columns of six rows.
  m->system = launcher_system_profile_by_tag("n64");
  draw(view());
  const auto n64 = cells("INPUT BINDINGS - PLAYER 1", 2);
  ASSERT_EQ(n64.size(), 18u);
  const std::vector<std::string> n64_names = names_of(n64);
  EXPECT_EQ(std::vector<std::string>(n64_names.begin(), n64_names.begin() + 6),
            (std::vector<std::string>{"D-Pad Up", "Z", "C-Up", "D-Pad Down", "Start", "C-Down"}));
  EXPECT_EQ(n64_names.back(), "R");
  EXPECT_EQ(columns_of(n64), 3u);
}

TEST_F(Controls, ColumnsFollowTheWidthWithoutAnOrderList) {
  init("GAME BOY ADVANCE");
  // The layout fields are changed further down, so the test works on a copy and leaves the shared
  // profile as it is for others.
  SystemProfile custom = *m->system;
  m->system = &custom;
  const auto columns = [&](float w) {
    draw(view(), w, 800);
    return columns_of(cells("KEYBOARD BINDINGS - PLAYER 1", 2));
  };
  // One slot: column width 70 + 176 (the names are narrower than 50 pixels).
  EXPECT_EQ(columns(200), 1u);
  // With columns 246 wide, 560 pixels hold two. A width of 200 holds none in full but still gives
  // one, and 4000 would hold sixteen and is limited to four.
  EXPECT_EQ(columns(560), 2u);
  EXPECT_EQ(columns(4000), 4u);
  // An order list that does not cover the buttons is ignored.
  static const int32_t wrong[6] = {5, 4, 3, 2, 1, 0};
  // The list has 3 * 2 = 6 entries for ten buttons. Following it would hide four of them, so the
  // table falls back to the layout by width, which starts with Up and not with entry 5.
  custom.bind_order = wrong;
  custom.bind_order_columns = 3;
  custom.bind_order_rows = 2;
  EXPECT_EQ(columns(4000), 4u);
  EXPECT_EQ(names_of(cells("KEYBOARD BINDINGS - PLAYER 1", 2)).front(), "Up");
}

TEST_F(Controls, TwoSlotTableOfTheGameBoy) {
  init("GAME BOY");
  // The positions are used for a click later on, so the sections must have reached their final
  // height first.
  settle(view());
  const auto c = cells("KEYBOARD BINDINGS - PLAYER 1", 3);
  ASSERT_EQ(c.size(), 8u);
  EXPECT_EQ(names_of(c).front(), "Up");
  // The two slot buttons of Up follow its name, 118 wide, 6 apart.
  const LoggedItem* first = c[0] + 1;
  const LoggedItem* second = c[0] + 2;
  EXPECT_FLOAT_EQ(first->max.x - first->min.x, 118);
  EXPECT_FLOAT_EQ(second->min.x - first->max.x, 6);
  // The point is computed from the logged items before click_at draws its first frame and empties
  // the log.
  click_at(view(), ImVec2((second->min.x + second->max.x) / 2, (second->min.y + second->max.y) / 2));
  EXPECT_TRUE(m->capture_active);
  EXPECT_EQ(m->capture_slot, 1);
  EXPECT_EQ(m->capture_button, 0);
  draw(view());
  // The cell's name is item 0, so item 2 is the second slot. The prompt stands in the slot that
  // was clicked, not in the first one.
  EXPECT_EQ(cells("KEYBOARD BINDINGS - PLAYER 1", 3)[0][2].label, "[ press a key... ]");
}

TEST_F(Controls, AutoMapStepsOneButtonPerFrameAndEscapeStopsIt) {
  init("GAME BOY ADVANCE");
  // The click itself opens the capture for the first button. The counter shown is the button's
  // index plus one, out of the ten buttons of this console.
  click(view(), "Auto Map All");
  EXPECT_TRUE(m->capture_active);
  EXPECT_EQ(m->capture_button, 0);
  draw(view());
  EXPECT_TRUE(h.has("Auto Map 1/10 - press Up"));
  EXPECT_TRUE(h.has("Cancel Auto Map"));
  // The frame loop binds the key and ends the capture; the next frame starts
  // the next button.
  launcher_binds_set_button(m.m, 1, 0, 12);
  // The sequence notices that its capture has ended and moves on in the next frame. Ending a
  // capture this way means "go on", whereas Escape, further down, ends both the capture and the
  // sequence.
  launcher_model_cancel_capture(m.m);
  draw(view());
  EXPECT_EQ(m->capture_button, 1);
  draw(view());
  EXPECT_TRUE(h.has("Auto Map 2/10 - press Down"));
  EXPECT_TRUE(controls_automap_running());
  // Escape reaches the capture first; the sequence stops with it and keeps
  // what was bound.
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.keysym.scancode = SDL_SCANCODE_ESCAPE;
  EXPECT_TRUE(launcher_capture_route_event(m.m, &e));
  draw(view());
  EXPECT_FALSE(m->capture_active);
  EXPECT_FALSE(controls_automap_running());
  EXPECT_TRUE(h.has("Auto Map All"));
  // Up is row 0 of the page but button 8 in the hub. The key bound before Escape was pressed is
  // still there.
  EXPECT_EQ(kilnui_keybinds_get_button(1, 8), 12);
  // Running to the end.
  click(view(), "Auto Map All");
  // No key is bound here, as each capture is just ended. The sequence still advances one button
  // per frame, and after the tenth it stops by itself instead of starting over.
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(m->capture_active) << i;
    EXPECT_EQ(m->capture_button, i);
    launcher_model_cancel_capture(m.m);
    draw(view());
  }
  EXPECT_FALSE(controls_automap_running());
  EXPECT_FALSE(m->capture_active);
}

TEST_F(Controls, PlayStationKeyboardAndGamepadTables) {
  init("PLAYSTATION", 2);
  // Labels of our own in place of the binding file's.
  std::memset(m->key_labels[0], 0, sizeof m->key_labels[0]);
  std::memset(m->alt_key_labels[0], 0, sizeof m->alt_key_labels[0]);
  // W becomes the primary key of Up and the alternate key of Left, the simplest case of a key
  // bound twice. The alternate of Up gets the unbound text, which the table must shorten to a
  // dash.
  std::snprintf(m->key_labels[0][0], kLauncherLabelSize, "W");
  std::snprintf(m->alt_key_labels[0][2], kLauncherLabelSize, "W");
  std::snprintf(m->alt_key_labels[0][0], kLauncherLabelSize, "(unbound)");
  settle(view());
  EXPECT_TRUE(h.has("KEYBOARD BINDINGS - PLAYER 1"));
  const std::string hint = "  (click to rebind, right-click to clear; yellow = bound more than once)";
  EXPECT_TRUE(h.has(hint));
  EXPECT_TRUE(h.has("Save Profile"));
  // Rows read column by column: Up, Cross, L1 on the first row; each cell
  // has its Primary and Alternate buttons.
  const auto kb = cells(hint, 3);
  // The hint is the last item before the cells and so serves as the title. Each cell has a name
  // and two slots, hence a stride of 3.
  ASSERT_EQ(kb.size(), 24u);
  const std::vector<std::string> names = names_of(kb);
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 4),
            (std::vector<std::string>{"Up", "Cross", "L1", "Down"}));
  EXPECT_EQ(kb[0][1].label, "W");
  EXPECT_EQ(kb[0][2].label, "-");          // an unbound alternate
  EXPECT_EQ(kb[1][1].label, "(unbound)");  // an empty primary
  EXPECT_FLOAT_EQ(kb[0][1].max.x - kb[0][1].min.x, 112);
  EXPECT_EQ(ctl::psx_label_occurrences(m.m, 0, "W"), 2);
  // The list names the other places that hold the same label and leaves out the slot that was
  // asked about. Up's primary therefore reports Left, and Left's alternate reports Up.
  EXPECT_EQ(ctl::psx_also_bound(m.m, 0, 0, 0, "W"), "Left");
  EXPECT_EQ(ctl::psx_also_bound(m.m, 0, 2, 1, "W"), "Up");
  std::snprintf(m->key_labels[0][2], kLauncherLabelSize, "W");  // Left's other slot
  // The other slot of the same button counts as well, so Left is reported for a slot of Left
  // itself.
  EXPECT_EQ(ctl::psx_also_bound(m.m, 0, 2, 1, "W"), "Up, Left");
  // Clicking a slot starts its capture and ends a running Map All.
  m->map_all_active = 1;
  click_at(view(), ImVec2((kb[0][2].min.x + kb[0][2].max.x) / 2, (kb[0][2].min.y + kb[0][2].max.y) / 2));
  EXPECT_TRUE(m->capture_active);
  EXPECT_EQ(m->capture_slot, 1);
  EXPECT_FALSE(m->map_all_active);
  draw(view());
  EXPECT_TRUE(h.has("Map an alternate key / mouse button to Up (Esc cancels, Backspace unbinds)"));
  launcher_model_cancel_capture(m.m);

  launcher_model_set_source(m.m, 0, 2, 3, "Pad", "guid-a");
  // The controller's labels belong to the new source, so they have to be read again before the
  // gamepad table is drawn. That table has one slot per button, hence the stride of 2 below.
  launcher_binds_refresh(m.m);
  settle(view());
  EXPECT_TRUE(h.has("GAMEPAD BINDINGS - PLAYER 1"));
  const auto pads = cells("GAMEPAD BINDINGS - PLAYER 1", 2);
  ASSERT_EQ(pads.size(), 24u);
  EXPECT_EQ(pads[0][1].label, m->pad_labels[0][0][0] ? m->pad_labels[0][0] : "(unbound)");
  EXPECT_FLOAT_EQ(pads[0][1].max.x - pads[0][1].min.x, 140);
  click(view(), "Map All Bindings");
  EXPECT_TRUE(m->map_all_active);
  EXPECT_TRUE(m->capture_pad);
  draw(view());
  EXPECT_TRUE(h.has("Map an input to Up (Esc cancels, Backspace unbinds) \xE2\x80\x94 Map All"));
  EXPECT_TRUE(h.has("[ press a button... ]"));
  // While this flag is set the page asks for the button to be released. A button still held would
  // otherwise count as the answer for the next row.
  m->map_all_wait_rest = 1;
  draw(view());
  EXPECT_TRUE(h.has("[ release button... ]"));
  EXPECT_TRUE(h.has("Release Button (Esc cancels, Backspace unbinds) \xE2\x80\x94 Map All"));
}

TEST_F(Controls, ProfileButtonsNeedAControllerPlayer) {
  const struct {
    const char* system;
    std::vector<std::string> buttons;
  } cases[] = {
      {"SUPER NINTENDO", {"Save Profile", "Rename", "Delete Profile"}},
      {"NINTENDO 64", {"Save Profile", "Rename Gamepad", "Delete Gamepad"}},
      {"PLAYSTATION", {"Rename Gamepad", "Delete Gamepad"}},
  };
  for (const auto& c : cases) {
    // Each console gets its own model and settings, so a source chosen in one case cannot enable
    // the buttons of the next.
    lt::Model fresh;
    LauncherProfile prof = p;
    prof.system_name = c.system;
    prof.player_count = 2;
    LauncherSettings set = lt::zero_settings();
    ASSERT_EQ(launcher_model_init(fresh.m, &set, &prof, nullptr), 1);
    const auto f = [&] { draw_controller_config_view(fresh.m, &h.theme()); };
    // The keyboard player comes first, then a controller player on the same model. The buttons are
    // drawn both times and differ only in being enabled, so the layout does not move when the
    // source changes.
    for (const bool pad_player : {false, true}) {
      if (pad_player)
        launcher_model_set_source(fresh.m, 0, 2, 4, "Pad", "guid-x");
      else
        launcher_model_set_source(fresh.m, 0, 1, 0, nullptr, nullptr);
      draw(f);
      for (const std::string& b : c.buttons) {
        // The same label may occur elsewhere on the page, so only items of the source section are
        // accepted.
        const LoggedItem* it = nullptr;
        for (const LoggedItem& i : screens_item_log())
          if (i.label == b && i.window.find("cfg_src") != std::string::npos) it = &i;
        ASSERT_NE(it, nullptr) << c.system << " " << b;
        EXPECT_EQ(it->enabled, pad_player) << c.system << " " << b;
      }
    }
    // The delete button is 130 wide at the content's right edge.
    const LoggedItem* del = h.find(c.buttons.back());
    ASSERT_NE(del, nullptr);
    EXPECT_FLOAT_EQ(del->max.x - del->min.x, 130);
  }
}

TEST_F(Controls, SnesProfileSaveRenameAndDelete) {
  init("SUPER NINTENDO", 2);
  launcher_model_set_source(m.m, 0, 2, 4, "Pad", "03000000aa0000001100000000000000");
  click(view(), "Save Profile");
  // The profile functions count players from 1, while the source above was set for player index 0.
  EXPECT_EQ(launcher_binds_snes_profile_exists(m.m, 1), 1);
  click(view(), "Rename");
  draw(view());
  EXPECT_TRUE(h.has("Display name for this controller:"));
  ASSERT_NE(h.find("OK"), nullptr);
  EXPECT_TRUE(h.find("OK")->enabled);  // the buffer starts with the pad's name
  // Cancel must close the dialog without touching the profile, as the next step still needs it.
  click(view(), "Cancel");
  draw(view());
  EXPECT_FALSE(h.has("Display name for this controller:"));
  // There is no question before deleting: the profile is gone after the one click.
  click(view(), "Delete Profile");
  EXPECT_EQ(launcher_binds_snes_profile_exists(m.m, 1), 0);
}

TEST_F(Controls, ControllerPakOnConsolesWithPakPorts) {
  // The host limits the ports that may hold a pak. The assertion after init() makes sure that at
  // least one is left, or the checks for player 1 would have nothing to show.
  p.pak_port_limit = 4;
  init("NINTENDO 64", 4);
  ASSERT_GT(launcher_model_pak_ports(m.m), 0);
  draw(view());
  EXPECT_TRUE(h.has("CONTROLLER PAK"));
  draw([&] { draw_player_panel(m.m, &h.theme(), 0, 320); });
  EXPECT_TRUE(h.has("None"));  // the pak kind chooser's current kind
  m->config_player = 3;
  draw(view());
  // The last player has the section only if the number of ports reaches that far. The expected
  // value is computed from the model, so the test holds for a console with fewer ports than
  // players.
  EXPECT_EQ(h.has("CONTROLLER PAK"), 3 < launcher_model_pak_ports(m.m));
  // The Game Boy Advance has no pak ports.
  lt::Model gba;
  LauncherProfile prof = p;
  prof.system_name = "GAME BOY ADVANCE";
  prof.pak_port_limit = 0;
  LauncherSettings set = lt::zero_settings();
  ASSERT_EQ(launcher_model_init(gba.m, &set, &prof, nullptr), 1);
  draw([&] { draw_controller_config_view(gba.m, &h.theme()); });
  EXPECT_FALSE(h.has("CONTROLLER PAK"));
}

// A host mod table with two camera features, the second one switched by
// g_camera_on.
int g_camera_on = 1;
int feature_count(void*) { return 2; }
// Both features have camera controls, but the first is switched off throughout. The page must look
// past it to find the second, which g_camera_on turns on and off.
int get_feature(void*, int i, KilnLauncherCModFeature* out) {
  std::snprintf(out->id, sizeof out->id, "feature%d", i);
  out->camera_controls = 1;
  out->enabled = i == 1 ? g_camera_on : 0;
  return 1;
}

TEST_F(Controls, CameraSectionOfAnEnabledModFeature) {
  init("NINTENDO ENTERTAINMENT SYSTEM", 2);
  KilnLauncherCModCallbacks mods;
  // Callbacks that the test does not supply are null, as with a host that lacks them.
  std::memset(&mods, 0, sizeof mods);
  mods.feature_count = feature_count;
  mods.get_feature = get_feature;
  m->mods = &mods;
  g_camera_on = 1;
  settle(view());
  EXPECT_TRUE(h.has("3D CAMERA"));
  EXPECT_TRUE(h.has("Toggle Voxel 3D"));
  EXPECT_EQ(count("-"), 8);
  EXPECT_TRUE(h.has("Right stick up"));
  // Two items lie between the names, the key and the controller input of "Look up". The key's
  // label is copied, since the log it comes from is emptied by the next frame.
  const std::vector<std::string> row = between("Look up", "Look down");
  ASSERT_EQ(row.size(), 2u);
  const std::string old_label = row[0];
  click(view(), "Look up");  // the name is no button
  EXPECT_FALSE(m->camera_capture_active);
  settle(view());
  const LoggedItem* key = nullptr;
  // The key button is the item right after the name. The loop stops one short of the end, so the
  // step to the next item stays inside the log.
  const auto& log = screens_item_log();
  for (size_t i = 0; i + 1 < log.size(); ++i)
    if (log[i].label == "Look up") key = &log[i + 1];
  ASSERT_NE(key, nullptr);
  click_at(view(), ImVec2((key->min.x + key->max.x) / 2, (key->min.y + key->max.y) / 2));
  EXPECT_TRUE(m->camera_capture_active);
  EXPECT_EQ(m->camera_capture_index, 0);
  draw(view());
  EXPECT_TRUE(h.has("[ press a key... ]"));
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.keysym.scancode = SDL_SCANCODE_KP_9;
  // The event goes through the capture routing as in the running launcher, and the return value
  // tells that it was used up there.
  EXPECT_TRUE(launcher_capture_route_event(m.m, &e));
  draw(view());
  EXPECT_EQ(between("Look up", "Look down").at(0), "Keypad 9");
  click(view(), "Reset Camera Bindings");
  EXPECT_EQ(between("Look up", "Look down").at(0), old_label);
  // Not for player 2, and not while the feature is off.
  m->config_player = 1;
  draw(view());
  EXPECT_FALSE(h.has("3D CAMERA"));
  m->config_player = 0;
  g_camera_on = 0;
  draw(view());
  EXPECT_FALSE(h.has("3D CAMERA"));
  // The table lives on this function's stack and the model outlives it, so the pointer is taken
  // back before the function ends.
  m->mods = nullptr;
}

TEST_F(Controls, MouseAndZapperSections) {
  p.mouse_offered = 1;
  p.zapper_offered = 1;
  init("NINTENDO ENTERTAINMENT SYSTEM", 2);
  m->settings.player_source[0] = 1;
  m->settings.mouse_binds[1] = 42;  // outside the eight buttons
  draw(view());
  EXPECT_TRUE(h.has("MOUSE"));
  EXPECT_TRUE(h.has("Left click"));
  EXPECT_TRUE(h.has("Middle click"));
  // Left click on the default button 0 (A), right click out of range: None.
  const std::vector<std::string> rows = between("Left click", "Middle click");
  EXPECT_EQ(rows, (std::vector<std::string>{"Up", "Right click", "None"}));
  EXPECT_TRUE(h.has("ZAPPER (LIGHT GUN)"));
  const bool before = m->zapper_crosshair;
  // The crosshair's starting value is not assumed; the test only asks that a click changes it.
  click(view(), "Show crosshair (hides the OS cursor)");
  EXPECT_NE(m->zapper_crosshair, before);
  click(view(), "Invert X");
  EXPECT_EQ(m->settings.mouse_invert_x, 1);
  // A controller player has no mouse section.
  launcher_model_set_source(m.m, 0, 0, 0, nullptr, nullptr);
  draw(view());
  EXPECT_FALSE(h.has("MOUSE"));
}

TEST_F(Controls, ShortcutChildOnThePlayStationHidesThePadColumn) {
  assist_rows();
  init("PLAYSTATION", 2);
  draw(view());
  // The controller column needs two things, and each has its own message: player 1 must use a
  // gamepad, and that gamepad must be connected. The steps below supply them one after the other.
  EXPECT_TRUE(h.has("Controller shortcuts hidden: set Player 1's input source to a gamepad."));
  EXPECT_FALSE(h.has("lefttrigger+"));
  launcher_model_set_source(m.m, 0, 2, 9, "Pad", "guid-p");
  draw(view());
  EXPECT_TRUE(h.has("Controller shortcuts hidden: Player 1's gamepad is not connected."));
  // Adding an entry with instance id 9, the one the source already names, makes the controller
  // count as connected.
  pad(0, 9, "Pad", "guid-p");
  // Code 1 is the single button a. Shown as a shortcut it gets "select +" in front, because Select
  // must be held with it.
  m->settings.assist_pads[0] = 1;
  draw(view());
  EXPECT_TRUE(h.has("select + a"));
  EXPECT_TRUE(
      h.has("Single-button shortcuts fire with Select held; capture two buttons together for a chord "
            "without Select."));
}

// ---------------------------------------------------------------------------
// Player cards and source items.

TEST_F(Controls, SourceItemsPerProfile) {
  init("SUPER NINTENDO", 2);
  // Two identical controllers: one item, except on the NES.
  pad(0, 1, "Twin Pad", "guid-twin");
  pad(1, 2, "Twin Pad", "guid-twin");
  pad(2, 3, "Gamepad", "guid-other");
  // Draws only the list of sources, so the labels of the frame are exactly the entries. It has to
  // be called again after a change before find() can see the new state.
  const auto items = [&](int player) {
    draw([&] { draw_source_selectables(m.m, player); });
    return h.labels();
  };
  // The third controller's generic name "Gamepad" is shown as "Controller" here, while the NES
  // list further down keeps the name as reported.
  EXPECT_EQ(items(0), (std::vector<std::string>{"None", "Keyboard", "Twin Pad", "Controller"}));
  // A controller player 2 uses is listed disabled for player 1.
  launcher_model_set_source(m.m, 1, 2, 3, "Gamepad", "guid-other");
  items(0);
  ASSERT_NE(h.find("Controller"), nullptr);
  EXPECT_FALSE(h.find("Controller")->enabled);
  EXPECT_TRUE(h.find("Twin Pad")->enabled);
  click([&] { draw_source_selectables(m.m, 0); }, "Twin Pad");
  EXPECT_EQ(m->settings.player_source[0], 2);
  EXPECT_STREQ(m->settings.pad_guid[0], "guid-twin");
  // The entry stands for two identical controllers, and choosing it takes the first of them,
  // instance 1.
  EXPECT_EQ(m->settings.pad_instance[0], 1);
  click([&] { draw_source_selectables(m.m, 0); }, "Controller");
  EXPECT_STREQ(m->settings.pad_guid[0], "guid-twin");  // disabled: no change

  // On the NES each of the twins gets an entry of its own, so two players can use two controllers
  // of the same model.
  m->system = launcher_system_profile_by_tag("nes");
  EXPECT_EQ(items(0), (std::vector<std::string>{"None", "Keyboard", "Twin Pad", "Twin Pad", "Gamepad"}));
  g_pad_count = 0;
  // With no controllers a disabled line takes their place, so the list explains itself and the
  // line cannot be chosen as a source.
  EXPECT_EQ(items(0), (std::vector<std::string>{"None", "Keyboard", "(no gamepad connected)"}));
  EXPECT_FALSE(h.find("(no gamepad connected)")->enabled);
  click([&] { draw_source_selectables(m.m, 0); }, "None");
  EXPECT_EQ(m->settings.player_source[0], 0);
  EXPECT_STREQ(m->settings.pad_guid[0], "");
}

TEST_F(Controls, MouseProfileOffersKeyboardAndMouse) {
  p.mouse_offered = 1;
  init("NINTENDO ENTERTAINMENT SYSTEM", 2);
  draw([&] { draw_source_selectables(m.m, 0); });
  EXPECT_EQ(h.labels(), (std::vector<std::string>{"None", "Keyboard + Mouse", "Keyboard", "(no gamepad connected)"}));
  click([&] { draw_source_selectables(m.m, 0); }, "Keyboard");
  // Both keyboard entries store source 1. What sets them apart is mouse_enabled, which the plain
  // one switches off.
  EXPECT_EQ(m->settings.player_source[0], 1);
  EXPECT_EQ(m->settings.mouse_enabled, 0);
  // The mouse is offered to player 1 alone; player 2 has the usual list.
  draw([&] { draw_source_selectables(m.m, 1); });
  EXPECT_EQ(h.labels(), (std::vector<std::string>{"None", "Keyboard", "(no gamepad connected)"}));
}

TEST_F(Controls, PlayerCardsAndConfigure) {
  init("GAME BOY ADVANCE");
  m->view = 0;
  page();
  EXPECT_TRUE(h.has("PLAYER 1"));
  EXPECT_FALSE(h.has("PLAYER 2"));
  EXPECT_FALSE(h.has("Analog"));
  // The source decides the state text on the card: 0 reads "not assigned", and 1, the keyboard,
  // counts as connected.
  m->settings.player_source[0] = 0;
  page();
  EXPECT_TRUE(h.has("not assigned"));
  m->settings.player_source[0] = 1;
  page();
  EXPECT_TRUE(h.has("connected"));
  h.click(m.m, "Configure");
  EXPECT_EQ(m->view, 2);
  // Configure opens page 2 and also sets which player that page is about.
  EXPECT_EQ(m->config_player, 0);
}

TEST_F(Controls, CardGridAndPadTypes) {
  p.pad_modes_offered = 1;
  p.analog_offered = 1;
  init("PLAYSTATION", 8);
  m->settings.multitap_enabled = 1;
  // Counts the columns by the cards' left edges. The window is 4000 high, leaving room for eight
  // cards below each other, and the count is checked at every width, so that no card is lost when
  // the grid changes.
  const auto card_xs = [&](float w) {
    draw([&] { panel_controller_draw(m.m, &h.theme()); }, w, 4000);
    std::set<float> xs;
    int n = 0;
    for (const LoggedItem& it : screens_item_log())
      if (it.label.rfind("PLAYER ", 0) == 0) {
        xs.insert(it.min.x);
        ++n;
      }
    EXPECT_EQ(n, 8);
    return xs.size();
  };
  EXPECT_EQ(card_xs(300), 1u);
  EXPECT_GE(card_xs(1280), 3u);
  // There is room for more columns than cards, but the grid stops at one column per card.
  EXPECT_EQ(card_xs(10000), 8u);
  // The built-in pair: a keyboard player's Analog is disabled.
  m->settings.player_source[0] = 1;
  // Mode 2 belongs to the D-Pad button and 1 to Analog, as the clicks at the end show. The
  // keyboard has no sticks, so Analog opens up only once a controller is the source.
  m->settings.pad_mode[0] = 2;
  draw([&] { draw_player_panel(m.m, &h.theme(), 0, 320); });
  ASSERT_NE(h.find("Analog"), nullptr);
  EXPECT_FALSE(h.find("Analog")->enabled);
  EXPECT_TRUE(h.find("D-Pad")->enabled);
  EXPECT_FLOAT_EQ(h.find("Analog")->max.y - h.find("Analog")->min.y, 28);
  launcher_model_set_source(m.m, 0, 2, 1, "Pad", "g");
  click([&] { draw_player_panel(m.m, &h.theme(), 0, 320); }, "D-Pad");
  EXPECT_EQ(m->settings.pad_mode[0], 2);
  click([&] { draw_player_panel(m.m, &h.theme(), 0, 320); }, "Analog");
  EXPECT_EQ(m->settings.pad_mode[0], 1);
}

// ---------------------------------------------------------------------------
// Hotkeys and input cards.

TEST_F(Controls, HotkeysOfThisGame) {
  init("GAME BOY ADVANCE");
  const auto names = [&](float w) {
    draw([&] { panel_hotkeys_draw(m.m, &h.theme()); }, w);
    std::vector<std::string> out;
    std::set<float> xs;
    // Collects the names in drawing order and their left edges, so one call answers which hotkeys
    // are shown and in how many columns.
    for (const LoggedItem& it : screens_item_log())
      for (int i = 0; i < kLauncherHotkeys; ++i)
        if (it.label == launcher_hotkey_name(i)) {
          out.push_back(it.label);
          xs.insert(it.min.x);
        }
    return std::make_pair(out, xs.size());
  };
  const auto r = names(1280);
  EXPECT_EQ(r.first, (std::vector<std::string>{"Fullscreen", "Pause", "Fast-forward", "Window bigger", "Window smaller",
                                               "Volume up", "Volume down", "FPS readout"}));
  EXPECT_EQ(r.second, 3u);
  EXPECT_EQ(names(250).second, 1u);
  EXPECT_EQ(names(600).second, 2u);
  m->solar_offered = 1;
  // The solar feature adds three hotkeys to the eight of this console.
  EXPECT_EQ(names(1280).first.size(), 11u);

  // An empty label stands for a hotkey without a key and is shown as "(unbound)". Since the others
  // have keys, that text identifies the row to click.
  m->hotkey_labels[2][0] = '\0';
  draw([&] { panel_hotkeys_draw(m.m, &h.theme()); });
  EXPECT_TRUE(h.has("(unbound)"));
  click([&] { panel_hotkeys_draw(m.m, &h.theme()); }, "(unbound)");
  EXPECT_TRUE(m->hotkey_capture_active);
  EXPECT_EQ(m->hotkey_capture_index, 2);
  draw([&] { panel_hotkeys_draw(m.m, &h.theme()); });
  EXPECT_TRUE(h.has("[ press... ]"));
  click([&] { panel_hotkeys_draw(m.m, &h.theme()); }, "Volume up");
  // The index counts the full hotkey table, not the rows shown: Volume up is the sixth row here
  // but has index 7. The click also moves the capture away from hotkey 2, which was still
  // listening.
  EXPECT_EQ(m->hotkey_capture_index, 7);
}

TEST_F(Controls, InputCardSwitches) {
  init("PLAYSTATION", 4);
  draw([&] { panel_input_draw(m.m, &h.theme()); });
  EXPECT_TRUE(h.has("INPUT"));
  EXPECT_TRUE(h.has("Multitap"));
  EXPECT_TRUE(h.has("Multitap analog (hack)"));
  EXPECT_FALSE(h.has("Virtual Stylus"));
  click([&] { panel_input_draw(m.m, &h.theme()); }, "Multitap");
  EXPECT_EQ(launcher_model_multitap_enabled(m.m), 1);
  click([&] { panel_input_draw(m.m, &h.theme()); }, "Multitap");
  EXPECT_EQ(launcher_model_multitap_enabled(m.m), 0);
  // Not available: only the heading.
  m->player_count = 2;
  // Two players do not need a multitap, so both of its switches go and the heading is left alone.
  draw([&] { panel_input_draw(m.m, &h.theme()); });
  EXPECT_EQ(h.labels(), std::vector<std::string>{"INPUT"});
}

// ---------------------------------------------------------------------------
// Assist tools view.

TEST_F(Controls, AssistViewOfThisGame) {
  assist_rows();
  init("GAME BOY ADVANCE");
  m->view = 5;
  page();
  EXPECT_TRUE(h.has("ASSIST TOOLS / CHEATS"));
  EXPECT_TRUE(h.has("FAST-FORWARD SPEED"));
  EXPECT_TRUE(h.has("##assist_fast_forward_speed"));
  // The shortcuts are edited on the controller page for this host, so this page does not repeat
  // them.
  EXPECT_FALSE(h.has("ASSIST CONTROLS"));
  EXPECT_FALSE(h.has("Reset Assist Controls"));
  h.click(m.m, "Enable Assist Tools / Cheats");
  EXPECT_EQ(m->settings.assist_tools_on, 1);
  // The lowest speed is 2 as well, so the range holds a single value and there is nothing left to
  // choose.
  m->ff_max = 2;
  page();
  EXPECT_FALSE(h.has("FAST-FORWARD SPEED"));
  // A host without a text of its own gets the general sentence, and the page is not left without
  // an explanation.
  m->assist_text = nullptr;
  page();
  EXPECT_TRUE(
      h.has("This optional host mode enables game-specific convenience features. The game window should "
            "disclose when it is active."));
}

TEST_F(Controls, AssistShortcutTableOfASettingsHost) {
  assist_rows();
  p.assist_bindings_offered = 1;
  init("PLAYSTATION", 2);
  pad(0, 5, "Pad", "guid-q");
  launcher_model_set_source(m.m, 0, 2, 5, "Pad", "guid-q");
  // Both rows hold code 1005, a and x pressed together. A chord works without Select, so the hint
  // about Select is not needed while no row has a single button.
  m->settings.assist_pads[0] = 1005;  // a chord only
  m->settings.assist_pads[1] = 1005;
  const auto v = [&] { draw_assist_tools(m.m, &h.theme()); };
  draw(v);
  EXPECT_TRUE(h.has("ASSIST CONTROLS"));
  EXPECT_TRUE(h.has("Global controls; they only operate while Assist Tools is enabled."));
  EXPECT_EQ(count("a + x"), 2);
  EXPECT_FALSE(
      h.has("Single-button shortcuts fire with Select held; capture two buttons together for a chord "
            "without Select."));
  // Code 2 is the single button b. One such row is enough to bring the hint back, although the
  // other row is still a chord.
  m->settings.assist_pads[1] = 2;
  draw(v);
  EXPECT_TRUE(h.has("select + b"));
  EXPECT_TRUE(
      h.has("Single-button shortcuts fire with Select held; capture two buttons together for a chord "
            "without Select."));
  click(v, "select + b");
  EXPECT_TRUE(m->assist_capture_active);
  EXPECT_TRUE(m->capture_pad);
  draw(v);
  EXPECT_TRUE(h.has("[ press a button... ]"));
  EXPECT_TRUE(h.has("Listening... (Esc cancels, Backspace unbinds)"));
  launcher_model_cancel_capture(m.m);
  click(v, "Reset Assist Controls");
  // The reset takes the values from the profile's defaults, not from what the settings held
  // earlier: 111 for the second controller shortcut and 30 for the first key.
  EXPECT_EQ(m->settings.assist_pads[1], 111);
  EXPECT_EQ(m->settings.assist_keys[0], 30);
  // With no rows the hint draws nothing, even here.
  m->assist_action_count = 0;
  // A single button would normally call for the hint. The action count of 0 wins, because there is
  // no row that the stored code could belong to.
  m->settings.assist_pads[0] = 1;
  draw([&] { draw_assist_pad_chord_hint(m.m, &h.theme()); });
  EXPECT_TRUE(h.labels().empty());
}

}  // namespace
