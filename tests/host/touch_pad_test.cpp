/*
 * Checks the on-screen pad from geometry to pixels: compute_pad_layout places the controls,
 * pad_buttons_at turns a position into a key mask, pad_handle_finger tracks fingers, and the
 * drawing functions show the result. A finger that goes down on the pad or its toggle stays with
 * it, and other touches are passed to the TouchHub for the game. Sizes are given in millimetres
 * and scaled by px_per_mm, so most expected values are a length times that factor. Visibility and
 * toggle position are kept in the [Touch] section of config.ini, whose other sections must survive
 * each save.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/host_overlay.h"
#include "host/touch_hub.h"
#include "host/touch_pad.h"

namespace gbakiln {
namespace {

namespace fs = std::filesystem;

// The insets keep their defaults; a test that needs them sets them afterwards.
PadGeometry geometry(int dw, int dh, int gx, int gy, int gw, int gh, float ppm) {
  PadGeometry g;
  g.drawable_w = dw;
  g.drawable_h = dh;
  g.game_x = gx;
  g.game_y = gy;
  g.game_w = gw;
  g.game_h = gh;
  g.px_per_mm = ppm;
  return g;
}

// The expected values spell out the layout rules. In landscape A and B lie 1.15 button radii to
// either side of their cluster's centre. With radius 26 and margin 16 that centre is 960 - 16 - 26
// - 29.9 = 888.1, and A is 29.9 further right. In a gutter the cluster takes the gutter's middle:
// 240 px to the right of x 1680 give 1800. In portrait A touches the margin, and B is 2.3 radii,
// or 239.2 px, to its left.
TEST(TouchPadLayout, LandscapeAndPortrait) {
  const TouchPadState s;
  const struct {
    const char* name;
    PadGeometry g;
    float dpad_x, dpad_y, dpad_r, a_x, b_x, l_y, select_x;
  } cases[] = {
      // Picture over the whole window: controls at the margins (m 4, M 16,
      // Rd 46, Rb 26).
      {"landscape without gutters", geometry(960, 640, 0, 0, 960, 640, 4), 62, 554, 46, 888.1f + 29.9f, 888.1f - 29.9f,
       16, 480 - 44 - 12},
      // Gutters of 240 px: both clusters centred in them.
      {"landscape with gutters", geometry(1920, 1080, 240, 60, 1440, 960, 4), 120, 994, 46, 1800 + 29.9f, 1800 - 29.9f,
       16, 960 - 44 - 12},
      // Below 1 px/mm the millimetre is held at 1 px.
      {"landscape below 1 px/mm", geometry(240, 160, 0, 0, 240, 160, 0.5f), 15.5f, 138.5f, 11.5f,
       240 - 4 - 13.975f + 7.475f, 240 - 4 - 13.975f - 7.475f, 4, 120 - 11 - 3},
      // 1080 x 2340 at 16 px/mm, 96.25 mm below the picture: full size, the
      // region starts right under the picture (T 800).
      {"portrait with room below", geometry(1080, 2340, 0, 80, 1080, 720, 16), 64 + 184,
       (800 + 120 + (2340 - 48 - 72)) / 2.0f, 184, 1080 - 64 - 104, 1080 - 64 - 104 - 239.2f, 800, 540 - 176 - 48},
      // Only 30 mm below: b stays 1 (from the width) and the region starts
      // 50 mm above the bottom, over the picture.
      {"portrait with little room", geometry(1080, 2340, 0, 1380, 1080, 480, 16), 64 + 184,
       (1540 + 120 + (2340 - 48 - 72)) / 2.0f, 184, 1080 - 64 - 104, 1080 - 64 - 104 - 239.2f, 1540, 540 - 176 - 48},
  };
  for (const auto& c : cases) {
    const PadLayout l = compute_pad_layout(c.g, s);
    EXPECT_NEAR(l.dpad_x, c.dpad_x, 0.01) << c.name;
    EXPECT_NEAR(l.dpad_y, c.dpad_y, 0.01) << c.name;
    EXPECT_NEAR(l.dpad_radius, c.dpad_r, 0.01) << c.name;
    EXPECT_NEAR(l.a_x, c.a_x, 0.01) << c.name;
    EXPECT_NEAR(l.b_x, c.b_x, 0.01) << c.name;
    EXPECT_NEAR(l.l.y, c.l_y, 0.01) << c.name;
    EXPECT_NEAR(l.select.x, c.select_x, 0.01) << c.name;
  }
}

// b is the smallest of 1, the width in mm over 63.95, and, where the room below the picture
// counts, that room over 50 mm; it does not go below 0.65. A width of 900 px is 56.25 mm and gives
// 0.88, while 400 px would give 0.39 and is raised to 0.65.
TEST(TouchPadLayout, PortraitScaleFromWidthAndRoom) {
  const TouchPadState s;
  const struct {
    PadGeometry g;
    float b;
  } cases[] = {
      {geometry(900, 2000, 0, 0, 900, 600, 16), 900 / 16.0f / 63.95f},  // narrow: from the width
      {geometry(400, 2000, 0, 0, 400, 266, 16), 0.65f},                 // very narrow: at least 0.65
      {geometry(1080, 2340, 0, 0, 1080, 1840, 16), 1.0f},               // 31.25 mm below: not looked at
      {geometry(1080, 2340, 0, 0, 1080, 1700, 16), 40 / 50.0f},         // 40 mm below: from the room
  };
  for (const auto& c : cases) {
    const PadLayout l = compute_pad_layout(c.g, s);
    // The D-pad's radius is 11.5 mm times b, so it shows the scale without the layout having to
    // expose it.
    EXPECT_NEAR(l.dpad_radius, 11.5f * c.b * 16, 0.01) << c.g.drawable_w << "x" << c.g.drawable_h;
  }
}

TEST(TouchPadLayout, ToggleButtonPlaceAndInsets) {
  TouchPadState s;
  PadGeometry g = geometry(960, 640, 0, 0, 960, 640, 10);
  g.inset_left = 20;
  g.inset_top = 10;
  g.inset_right = 30;
  g.inset_bottom = 40;
  // The safe area runs from (20, 10) to (930, 600). At 10 px/mm the 3 mm gap is 30 px and the
  // shoulders' 4 mm margin is 40 px.
  PadLayout l = compute_pad_layout(g, s);
  // Default: 3 mm in from the safe area's bottom right corner; 80 x 57.6.
  EXPECT_FLOAT_EQ(l.toggle.w, 80);
  EXPECT_FLOAT_EQ(l.toggle.h, 57.6f);
  EXPECT_FLOAT_EQ(l.toggle.x, 930 - 30 - 80);
  EXPECT_FLOAT_EQ(l.toggle.y, 600 - 30 - 57.6f);
  EXPECT_FLOAT_EQ(l.l.x, 20 + 40);  // shoulders inside the insets
  EXPECT_FLOAT_EQ(l.r.y, 10 + 40);
  // A stored position is the toggle's centre as a fraction of the safe area. (0, 1) would centre
  // it on the bottom left corner with half of it outside, so it is pushed in until it fits.
  s.custom_toggle = true;
  s.toggle_x = 0;
  s.toggle_y = 1;  // centre held inside the safe area
  l = compute_pad_layout(g, s);
  EXPECT_FLOAT_EQ(l.toggle.x, 20);
  EXPECT_FLOAT_EQ(l.toggle.y, 600 - 57.6f);
  s.toggle_x = 0.5f;
  s.toggle_y = 0.5f;
  // The safe area is 910 x 590, so one half in each direction puts the centre at 20 + 455 = 475
  // and 10 + 295 = 305.
  l = compute_pad_layout(g, s);
  EXPECT_FLOAT_EQ(l.toggle.x + l.toggle.w / 2, 20 + 910 * 0.5f);
  EXPECT_FLOAT_EQ(l.toggle.y + l.toggle.h / 2, 10 + 590 * 0.5f);
}

TEST(TouchPadHitTest, Controls) {
  const TouchPadState s;
  const PadGeometry g = geometry(960, 640, 0, 0, 960, 640, 4);
  const PadLayout l = compute_pad_layout(g, s);
  // The dead zone is 0.18 of the radius, here 8.28 px, and its edge still counts as dead.
  const float cx = l.dpad_x, cy = l.dpad_y, Rd = l.dpad_radius, d = 0.18f * Rd;
  // The D-pad gives one direction at a time, that of the larger offset, and an exact diagonal goes
  // to up or down. It answers in a square that ends between 1.34 and 1.36 radii from the centre,
  // so a thumb may overshoot the arms. A grows to 1.3 times its radius, and Select and Start by 2
  // mm on each side.
  const struct {
    const char* name;
    float x, y;
    uint16_t mask;
  } cases[] = {
      {"centre", cx, cy, 0},
      {"dead zone edge", cx + d, cy, 0},
      {"just past the dead zone", cx + d + 0.01f, cy, kPadRight},
      {"left", cx - Rd, cy + 1, kPadLeft},
      {"up", cx, cy - Rd, kPadUp},
      {"down", cx + 1, cy + Rd, kPadDown},
      {"45 degrees down-right is down", cx + 20, cy + 20, kPadDown},
      {"45 degrees up-right is up", cx + 20, cy - 20, kPadUp},
      {"near the corner of the square", cx - 1.34f * Rd, cy - 1.34f * Rd, kPadUp},
      {"inside the square past the arms", cx + 1.3f * Rd, cy + 0.1f * Rd, kPadRight},
      {"outside the square", cx + 1.36f * Rd, cy, 0},
      {"A centre", l.a_x, l.a_y, kPadA},
      {"A edge of its grown circle", l.a_x + 1.3f * l.a_radius - 0.01f, l.a_y, kPadA},
      {"past A", l.a_x + 1.3f * l.a_radius + 0.5f, l.a_y, 0},
      {"B centre", l.b_x, l.b_y, kPadB},
      {"Select grown by 2 mm", l.select.x - 8, l.select.y, kPadSelect},
      {"past Select", l.select.x - 8.01f, l.select.y, 0},
      {"Start", l.start.x + l.start.w + 8, l.start.y + l.start.h + 8, kPadStart},
      {"L", l.l.x + 1, l.l.y + 1, kPadL},
      {"R", l.r.x + l.r.w, l.r.y, kPadR},
      {"empty middle", 480, 300, 0},
  };
  // The last argument is px/mm and must match the layout's: it turns the 2 mm of growth into 8 px.
  for (const auto& c : cases) EXPECT_EQ(pad_buttons_at(l, c.x, c.y, 4), c.mask) << c.name;
}

// A pad in a 960 x 640 window at 4 px/mm over the whole picture.
struct PadFixture : ::testing::Test {
  TouchPadState s;
  PadGeometry g = geometry(960, 640, 0, 0, 960, 640, 4);
  TouchHub hub;
  fs::path dir;

  void SetUp() override {
    s.enabled = true;
    s.visible = true;
    // The process id and the test's name keep test programs that run at the same time out of each
    // other's folders.
    dir = fs::temp_directory_path() / ("touch_pad_test_" + std::to_string(::getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that was broken off may have left this folder behind, and an old config.ini would
    // change what the tests read.
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  // Takes window pixels and passes fractions of the drawable, as PadFinger expects, so g has to be
  // set before the call. The time is 1000 for every call: a down and up made through here last 0
  // ms and can be a tap but not a long press.
  void finger(PadFingerPhase phase, int64_t id, float x, float y) {
    PadFinger f;
    f.phase = phase;
    f.finger = id;
    f.x = x / static_cast<float>(g.drawable_w);
    f.y = y / static_cast<float>(g.drawable_h);
    pad_handle_finger(s, g, f, hub, 1000);
  }
  // Computed anew from the present g and s. A layout kept in a variable goes stale when a test
  // moves the toggle or changes the geometry.
  PadLayout layout() const { return compute_pad_layout(g, s); }
  std::string config() const {
    // Read as binary so that carriage returns can be compared. A missing file gives an empty
    // string.
    std::ifstream in(dir / "config.ini", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
};

// A finger that started on the pad is tested again on every move, so it can slide from A to B,
// across empty space and on to the D-pad without lifting. Each finger holds its own mask, and the
// held buttons are all masks combined.
TEST_F(PadFixture, SlidingFromAToBWithoutLifting) {
  const PadLayout l = layout();
  finger(PadFingerPhase::down, 1, l.a_x, l.a_y);
  EXPECT_EQ(pad_held_buttons(s), kPadA);
  finger(PadFingerPhase::motion, 1, l.b_x, l.b_y);
  EXPECT_EQ(pad_held_buttons(s), kPadB);
  finger(PadFingerPhase::motion, 1, 480, 300);  // off every control
  EXPECT_EQ(pad_held_buttons(s), 0);
  finger(PadFingerPhase::motion, 1, l.dpad_x, l.dpad_y - l.dpad_radius);
  EXPECT_EQ(pad_held_buttons(s), kPadUp);
  finger(PadFingerPhase::down, 2, l.start.x + 2, l.start.y + 2);
  EXPECT_EQ(pad_held_buttons(s), kPadUp | kPadStart);
  finger(PadFingerPhase::up, 1, l.dpad_x, l.dpad_y - l.dpad_radius);
  EXPECT_EQ(pad_held_buttons(s), kPadStart);
  EXPECT_TRUE(hub.drain(1, 0).events.empty());  // pad touches never reach the hub
  // Finger 2 is still on Start, but a disabled pad reports nothing held.
  s.enabled = false;
  EXPECT_EQ(pad_held_buttons(s), 0);
}

TEST_F(PadFixture, OtherTouchesGoToTheHub) {
  // The picture starts at x 120 with scale 3, so drawable (420, 240) is view ((420 - 120) / 3, 240
  // / 3) = (100, 80).
  g = geometry(960, 640, 120, 0, 720, 480, 4);  // view 240x160 scaled 3
  // Finger ids have 64 bits and the hub's pointers 32. The low half is kept: 0x123456789 becomes
  // 0x23456789.
  finger(PadFingerPhase::down, 0x1'2345'6789LL, 420, 240);
  finger(PadFingerPhase::motion, 0x1'2345'6789LL, 426, 240);
  finger(PadFingerPhase::up, 0x1'2345'6789LL, 426, 240);
  // A finger whose down was not seen has no slot, so its motion is dropped and the count below
  // stays at three.
  finger(PadFingerPhase::motion, 77, 1, 1);  // untracked finger
  const TouchFrame f = hub.drain(1, 0);
  ASSERT_EQ(f.events.size(), 3u);
  EXPECT_EQ(f.events[0].pointer, 0x2345'6789);
  EXPECT_FLOAT_EQ(f.events[0].vx, 100);
  EXPECT_FLOAT_EQ(f.events[0].vy, 80);
  EXPECT_TRUE(f.events[0].in_view);
  EXPECT_EQ(f.events[0].source, TouchSource::finger);
  EXPECT_EQ(f.events[1].phase, TouchPhase::move);
  EXPECT_EQ(f.events[2].phase, TouchPhase::up);
  ASSERT_EQ(f.gestures.size(), 1u);
  EXPECT_EQ(f.gestures[0].kind, GestureKind::tap);
  // With the pad hidden a touch on A is the game's.
  s.visible = false;
  const PadLayout l = layout();
  // Whether the pad takes a touch is decided when the finger goes down, and a hidden pad takes
  // none.
  finger(PadFingerPhase::down, 5, l.a_x, l.a_y);
  EXPECT_EQ(pad_held_buttons(s), 0);
  EXPECT_EQ(hub.drain(2, 0).events.size(), 1u);
}

// Ten fingers are tracked. The eleventh gets no slot, so neither its down nor its later up reaches
// the hub, which would otherwise see an up without a down.
TEST_F(PadFixture, EleventhFingerIsIgnored) {
  s.visible = false;
  for (int i = 0; i < 11; ++i) finger(PadFingerPhase::down, i, 100.0f + i, 100);
  EXPECT_EQ(hub.drain(1, 0).events.size(), 10u);
  finger(PadFingerPhase::up, 10, 0, 0);
  EXPECT_TRUE(hub.drain(2, 0).events.empty());
}

TEST_F(PadFixture, ToggleTapFlipsAndDragMoves) {
  // The toggle exists only while the game has a touch policy, and the folder is needed for the pad
  // to save.
  s.game_policy = true;
  s.config_dir = dir.string();
  const PadRect t = layout().toggle;
  const float cx = t.x + t.w / 2, cy = t.y + t.h / 2;
  // A tap that moves less than 2.5 mm.
  finger(PadFingerPhase::down, 1, cx, cy);
  // 9 px at 4 px/mm is 2.25 mm, just under the limit, so the release still counts as a tap.
  finger(PadFingerPhase::motion, 1, cx + 9, cy);
  finger(PadFingerPhase::up, 1, cx + 9, cy);
  EXPECT_FALSE(s.visible);
  EXPECT_TRUE(s.visibility_saved);
  // The toggle has not been moved yet, so no position is written and the default corner stays in
  // force.
  EXPECT_EQ(config(), "[Touch]\npad_visible = 0\n");
  EXPECT_TRUE(hub.drain(1, 0).events.empty());
  // A drag moves it and does not flip the visibility.
  finger(PadFingerPhase::down, 2, cx, cy);
  // 200 px is 50 mm, far past the tap limit, so this finger now moves the toggle.
  finger(PadFingerPhase::motion, 2, cx - 200, cy - 100);
  EXPECT_EQ(config(), "[Touch]\npad_visible = 0\n");  // saved on release
  finger(PadFingerPhase::up, 2, cx - 200, cy - 100);
  EXPECT_FALSE(s.visible);
  EXPECT_TRUE(s.custom_toggle);
  const PadRect moved = layout().toggle;
  EXPECT_NEAR(moved.x + moved.w / 2, cx - 200, 0.01);
  EXPECT_NEAR(moved.y + moved.h / 2, cy - 100, 0.01);
  char expect[128];
  // There are no insets here, so the safe area is the whole window and the saved fractions are the
  // centre over 960 and 640.
  std::snprintf(expect, sizeof expect, "[Touch]\npad_visible = 0\ntoggle_x = %g\ntoggle_y = %g\n", (cx - 200) / 960,
                (cy - 100) / 640);
  EXPECT_EQ(config(), expect);
  // Without the game's touch policy there is no toggle: the touch is the game's.
  s.game_policy = false;
  finger(PadFingerPhase::down, 3, moved.x + 1, moved.y + 1);
  EXPECT_EQ(hub.drain(2, 0).events.size(), 1u);
}

TEST_F(PadFixture, HidingReleasesHeldButtonsAtOnce) {
  s.config_dir = dir.string();
  const PadLayout l = layout();
  finger(PadFingerPhase::down, 1, l.start.x + 1, l.start.y + 1);
  EXPECT_EQ(pad_held_buttons(s), kPadStart);
  // Clears the masks of fingers that are already down. Without that, Start would stay pressed
  // until the finger moved or lifted.
  pad_set_visible(s, false);
  EXPECT_EQ(pad_held_buttons(s), 0);
  EXPECT_EQ(config(), "[Touch]\npad_visible = 0\n");
  // The finger stays on the pad: moving runs the hit test again.
  finger(PadFingerPhase::motion, 1, l.start.x + 2, l.start.y + 1);
  // Held although the pad is hidden: visibility matters when a finger goes down, and this one
  // already belongs to the pad.
  EXPECT_EQ(pad_held_buttons(s), kPadStart);
  // A disabled pad is never shown.
  s.enabled = false;
  pad_set_visible(s, true);
  EXPECT_FALSE(s.visible);
}

// The old [Touch] section is taken out wherever it stands, whatever its letter case and however
// many copies there are, and a new one is written at the end. Other sections keep their bytes.
// Blank lines at the end of the old text are replaced by a single one, so repeated saves do not
// make the file grow.
TEST(TouchConfigText, RewritesTheSectionLast) {
  TouchPadState s;
  // pad_visible is written only once a choice was saved; without this flag the section would leave
  // it out.
  s.visibility_saved = true;
  s.visible = true;
  const struct {
    const char* name;
    std::string old_text;
    std::string expect;
  } cases[] = {
      {"no file", "", "[Touch]\npad_visible = 1\n"},
      {"Launcher, Touch, KeyMap", "[Launcher]\na = 1\n[Touch]\npad_visible = 0\n[KeyMap]\nPause = P\n",
       "[Launcher]\na = 1\n[KeyMap]\nPause = P\n\n[Touch]\npad_visible = 1\n"},
      {"any letter case, and no duplicate",
       "; top\n[touch]\ntoggle_x = 0.1\n[Launcher]\nb = 2\n  [TOUCH] \npad_visible = 0\n[Touch]\nx = 1\n",
       "; top\n[Launcher]\nb = 2\n\n[Touch]\npad_visible = 1\n"},
      {"carriage returns and odd spacing kept byte for byte",
       "[KeyMap]\r\nPause =  Shift+P \r\n\t[Solar]\r\nlevel=3\r\n\r\n\n\n",
       "[KeyMap]\r\nPause =  Shift+P \r\n\t[Solar]\r\nlevel=3\r\n\n[Touch]\npad_visible = 1\n"},
      {"a last line without a line feed", "[Launcher]\nc = 3", "[Launcher]\nc = 3\n\n[Touch]\npad_visible = 1\n"},
      {"lines before the first section", "# comment\nstray = 1\n[Touch]\n",
       "# comment\nstray = 1\n\n[Touch]\npad_visible = 1\n"},
      {"a section named like Touch is not Touch", "[TouchPad]\nq = 1\n",
       "[TouchPad]\nq = 1\n\n[Touch]\npad_visible = 1\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(touch_config_text(c.old_text, s), c.expect) << c.name;

  // The opposite case: a moved toggle but no saved visibility gives the two positions alone, with
  // six significant digits.
  TouchPadState t;
  t.custom_toggle = true;
  t.toggle_x = 0.5f;
  t.toggle_y = 0.123456789f;
  EXPECT_EQ(touch_config_text("", t), "[Touch]\ntoggle_x = 0.5\ntoggle_y = 0.123457\n");
}

TEST_F(PadFixture, ConfigFileReadAndSaved) {
  s.config_dir = dir.string();
  {
    std::ofstream out(dir / "config.ini", std::ios::binary);
    // Everything the reader has to cope with at once: a section name in lower case, a comment
    // after a value, a position beyond 1 and one that is not a number. The first position is held
    // at 1 and the second becomes 0.
    out << "[Launcher]\r\nskip_launcher = 1\r\n[touch]\npad_visible = 0 # hidden\ntoggle_x = 7\ntoggle_y = nan\n"
           "[KeyMap]\nPause = Shift+P\n";
  }
  read_touch_config(s);
  EXPECT_FALSE(s.visible);
  EXPECT_TRUE(s.visibility_saved);
  EXPECT_TRUE(s.custom_toggle);
  EXPECT_EQ(s.toggle_x, 1.0f);
  EXPECT_EQ(s.toggle_y, 0.0f);
  s.visible = true;
  ASSERT_TRUE(save_touch_config(s));
  // The section moves behind [KeyMap], the carriage returns of [Launcher] remain, and the
  // corrected positions replace the bad ones.
  EXPECT_EQ(config(),
            "[Launcher]\r\nskip_launcher = 1\r\n[KeyMap]\nPause = Shift+P\n\n[Touch]\npad_visible = 1\ntoggle_x = "
            "1\ntoggle_y = 0\n");
  // The temporary file must be gone after a successful save.
  EXPECT_FALSE(fs::exists(dir / "config.ini.tmp"));

  // The pad disabled: pad_visible 1 still leaves it hidden, and saved.
  TouchPadState off;
  // A default state is not enabled, unlike the fixture's s, and it reads the pad_visible = 1 just
  // saved.
  off.config_dir = dir.string();
  read_touch_config(off);
  EXPECT_FALSE(off.visible);
  EXPECT_TRUE(off.visibility_saved);

  // No folder: nothing is written. A config.ini that is a folder is left.
  TouchPadState none;
  EXPECT_FALSE(save_touch_config(none));
  fs::remove(dir / "config.ini");
  fs::create_directory(dir / "config.ini");
  EXPECT_FALSE(save_touch_config(s));
  EXPECT_TRUE(fs::is_directory(dir / "config.ini"));
}

// Records what the pad draws.
class RecordingOverlay final : public OverlayBase {
 public:
  // Corner radius, text and alignment are dropped, and a circle stores its radius as both w and h.
  // Shapes keep the order of the calls, which the tests use to pick one by index.
  struct Shape {
    char kind;  // r fill_rect, s stroke_rect, c fill_circle, o stroke_circle, t text
    float x, y, w, h, width;
    OverlayColor color;
  };
  explicit RecordingOverlay(const OverlayFrame& f) : OverlayBase(f) {}
  void fill_rect(float x, float y, float w, float h, float, OverlayColor c, OverlaySpace) override {
    shapes.push_back({'r', x, y, w, h, 0, c});
  }
  void stroke_rect(float x, float y, float w, float h, float, float width, OverlayColor c, OverlaySpace) override {
    shapes.push_back({'s', x, y, w, h, width, c});
  }
  void fill_circle(float x, float y, float r, OverlayColor c, OverlaySpace) override {
    shapes.push_back({'c', x, y, r, r, 0, c});
  }
  void stroke_circle(float x, float y, float r, float width, OverlayColor c, OverlaySpace) override {
    shapes.push_back({'o', x, y, r, r, width, c});
  }
  // Says that text can be drawn, so labels arrive as text() calls and can be counted.
  bool text_supported() const override { return true; }
  void text(float x, float y, float, OverlayColor c, const char*, OverlayAlign, OverlaySpace) override {
    shapes.push_back({'t', x, y, 0, 0, 0, c});
  }
  size_t count(char kind, OverlayColor c) const {
    size_t n = 0;
    for (const Shape& s : shapes) n += s.kind == kind && s.color == c;
    return n;
  }
  std::vector<Shape> shapes;

 protected:
  // The overridden shape calls above do not pass through these two, so there is nothing for them
  // to do.
  void draw_triangles(const SDL_Vertex*, int, const int*, int) override {}
  void draw_rect(float, float, float, float, OverlayColor) override {}
};

// Red is the lowest byte and alpha the highest: (255, 214, 74, 230) is 0xE64AD6FF. The parameters
// are unsigned so that an alpha of 128 or more can be shifted into the top bit.
constexpr OverlayColor rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a) { return r | g << 8 | b << 16 | a << 24; }
constexpr OverlayColor kPressed = rgba(255, 214, 74, 230);

TEST_F(PadFixture, DrawingShowsPressedControls) {
  const PadLayout l = layout();
  finger(PadFingerPhase::down, 1, l.dpad_x, l.dpad_y - l.dpad_radius);  // Up
  finger(PadFingerPhase::down, 2, l.dpad_x - l.dpad_radius, l.dpad_y);  // Left
  finger(PadFingerPhase::down, 3, l.a_x, l.a_y);
  // An empty frame is enough, since nothing is really drawn.
  RecordingOverlay o{OverlayFrame{}};
  draw_touch_pad(o, s, l, 4);
  // Up and Left arm parts, A and nothing else in the pressed colour.
  EXPECT_EQ(o.count('r', kPressed), 2u);
  EXPECT_EQ(o.count('c', kPressed), 1u);
  // The index follows the order in which draw_touch_pad draws, so a change of that order moves it.
  // The Up part reaches from the tip of the arm to the edge of the centre square, hence the radius
  // less half an arm's width.
  const RecordingOverlay::Shape& up = o.shapes[2];
  EXPECT_EQ(up.color, kPressed);
  EXPECT_FLOAT_EQ(up.y, l.dpad_y - l.dpad_radius);
  EXPECT_FLOAT_EQ(up.h, l.dpad_radius - l.dpad_arm / 2);
  EXPECT_EQ(o.count('t', rgba(255, 255, 255, 235)), 4u);  // labels where text is drawn
  for (const auto& shape : o.shapes) {
    if (shape.kind == 's' || shape.kind == 'o') {
      EXPECT_FLOAT_EQ(shape.width, 2.0f);
    }
  }

  // Line width: 2 at 3.78 px/mm, 7.2 at 16.
  RecordingOverlay wide{OverlayFrame{}};
  // Only the px/mm argument changes while the layout stays. Line width grows with it but not below
  // 2 px, which both 3.78 and the 4 above give.
  draw_touch_pad(wide, s, l, 16);
  EXPECT_FLOAT_EQ(wide.shapes[4].width, 7.2f);
  RecordingOverlay thin{OverlayFrame{}};
  draw_touch_pad(thin, s, l, 3.78f);
  EXPECT_FLOAT_EQ(thin.shapes[4].width, 2.0f);
}

TEST_F(PadFixture, ToggleDrawing) {
  // The toggle's body is the first shape drawn, and its colour tells the three states apart: pad
  // hidden, pad shown, and finger on the toggle.
  const OverlayColor hidden = rgba(20, 26, 38, 110), shown = rgba(255, 214, 74, 120), drag = rgba(80, 210, 255, 170);
  RecordingOverlay none{OverlayFrame{}};
  draw_touch_toggle(none, s, layout());
  EXPECT_TRUE(none.shapes.empty());  // no game touch policy: no toggle

  s.game_policy = true;
  s.visible = false;
  RecordingOverlay o{OverlayFrame{}};
  draw_touch_pad(o, s, layout(), 4);
  EXPECT_TRUE(o.shapes.empty());  // the hidden pad draws nothing
  draw_touch_toggle(o, s, layout());
  ASSERT_FALSE(o.shapes.empty());
  EXPECT_EQ(o.shapes[0].color, hidden);
  s.visible = true;
  RecordingOverlay o2{OverlayFrame{}};
  draw_touch_toggle(o2, s, layout());
  EXPECT_EQ(o2.shapes[0].color, shown);
  const PadRect t = layout().toggle;
  // The colour changes as soon as the finger is down, before any motion decides between tap and
  // drag.
  finger(PadFingerPhase::down, 1, t.x + 2, t.y + 2);
  RecordingOverlay o3{OverlayFrame{}};
  draw_touch_toggle(o3, s, layout());
  EXPECT_EQ(o3.shapes[0].color, drag);
  EXPECT_EQ(o3.shapes.size(), 6u);  // body, border, the plus's two bars, two discs
}

}  // namespace
}  // namespace gbakiln
