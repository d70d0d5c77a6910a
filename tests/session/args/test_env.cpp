// Environment layer of the run arguments.
#include <gtest/gtest.h>

#include <optional>

#include "session/run_args.h"
#include "test_support.h"

using gbakiln::Args;
using testsupport::EnvGuard;

// An unset variable leaves the switch as it was. A set one decides it in both directions, and the
// rows fit one rule: empty text or a leading 0 means off, anything else on. So "01" is off
// although its number is not zero.
TEST(EnvLayer, SwitchesOverrideBothWays) {
  struct Row {
    std::optional<std::string> value;
    bool start;
    bool want;
  };
  const Row rows[] = {
      {std::nullopt, true, true}, {std::nullopt, false, false}, {"1", false, true},  {"yes", false, true},
      {"", true, false},          {"0", true, false},           {"01", true, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.value.value_or("<unset>"));
    // All six variables get the row's value at once, and the guards live for one pass of the loop.
    EnvGuard g1("GBAKILN_BIOS_HLE", r.value), g2("GBAKILN_BIOS_HLE_KEEP_INTRO", r.value),
        g3("GBAKILN_BIOS_SKIP_INTRO", r.value), g4("GBAKILN_RESIZE_VIEW", r.value),
        g5("GBAKILN_TOUCH_EMULATION", r.value), g6("GBAKILN_VIEW_DENSITY", r.value);
    Args a;
    a.bios_hle = a.bios_hle_keep_intro = a.resize_view = a.touch_emulation = a.view_density = r.start;
    // This setting has three states, with -1 for not chosen, so it cannot take the row's starting
    // bool. An unset variable must leave the -1 in place.
    a.bios_skip_intro = -1;
    gbakiln::apply_bios_env(a);
    gbakiln::apply_view_env(a);
    EXPECT_EQ(a.bios_hle, r.want);
    EXPECT_EQ(a.bios_hle_keep_intro, r.want);
    EXPECT_EQ(a.resize_view, r.want);
    EXPECT_EQ(a.touch_emulation, r.want);
    EXPECT_EQ(a.view_density, r.want);
    EXPECT_EQ(a.bios_skip_intro, r.value ? (r.want ? 1 : 0) : -1);
  }
}

// Looser than the command line: "80x" is read as 80 and "2abc" as 2. Text without a number, or a
// number out of range, is ignored and the earlier value stays.
TEST(EnvLayer, ObservePortAndZoomRanges) {
  struct Row {
    const char* port;
    int want_port;
    const char* zoom;
    float want_zoom;
  };
  const Row rows[] = {
      {"1", 1, "0.25", 0.25f},   {"65535", 65535, "4", 4.0f}, {"0", 7, "0.2", 1.0f},
      {"65536", 7, "4.5", 1.0f}, {"80x", 80, "2abc", 2.0f},   {"abc", 7, "", 1.0f},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.port);
    EnvGuard p("GBAKILN_TCP_OBSERVE", std::string(r.port)), z("GBAKILN_VIEW_ZOOM", std::string(r.zoom));
    Args a;
    // Differs from every valid port in the rows, so a 7 afterwards means that the variable was
    // ignored.
    a.tcp_observe_port = 7;
    gbakiln::apply_view_env(a);
    EXPECT_EQ(a.tcp_observe_port, r.want_port);
    EXPECT_FLOAT_EQ(a.view_zoom, r.want_zoom);
  }
}

// A valid width wins over widescreen. Otherwise widescreen n gives 240 + 2 * n, so 8 gives 256.
// Only a bad width is reported; a bad widescreen value quietly leaves 240.
TEST(EnvLayer, RequestedViewWidth) {
  struct Row {
    std::optional<std::string> width;
    std::optional<std::string> wide;
    int want;
    bool warns;
  };
  const Row rows[] = {
      {std::nullopt, std::nullopt, 240, false},
      {"320", "100", 320, false},  // the width wins; widescreen unread
      {"239", "8", 256, true},     // invalid width reported, widescreen honoured
      {"abc", std::nullopt, 240, true},
      {std::nullopt, "0", 240, false},
      {std::nullopt, "-1", 240, false},
      {std::nullopt, "1073741704", 240, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.width.value_or("-") + "/" + r.wide.value_or("-"));
    EnvGuard w("GBAKILN_VIEW_WIDTH", r.width), s("GBAKILN_WIDESCREEN", r.wide);
    // Wraps just this call, so that the whole of stderr can be compared with one exact line.
    testing::internal::CaptureStderr();
    int got = gbakiln::env_requested_view_width(240, false);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(got, r.want);
    if (r.warns) {
      // Reading r.width is fine here, as the rows that warn all set it.
      EXPECT_EQ(err, "[gbakiln:runtime] ignoring invalid GBAKILN_VIEW_WIDTH='" + *r.width + "' (expected >= 240)\n");
    } else {
      EXPECT_EQ(err, "");
    }
    testing::internal::CaptureStderr();
    // The same environment with quiet on must print nothing, even for the rows that warned above.
    gbakiln::env_requested_view_width(240, true);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // quiet
  }
}
