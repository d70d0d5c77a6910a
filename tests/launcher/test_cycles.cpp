// Every settings row: one table per family of cycles, setters and labels,
// with stray and negative stored values.
#include <gtest/gtest.h>

#include <functional>

#include "support.h"

namespace {

// A model over a profile that offers every optional row.
struct Fixture {
  lt::Model m;
  LauncherProfile p = lt::zero_profile();
  // The tweak runs after the flags are raised and before init, so a test can add to the profile or
  // withdraw a row and the model is initialised with the result.
  explicit Fixture(std::function<void(LauncherProfile&)> tweak = nullptr) {
    p.sharp_filter_offered = p.affine_filter_offered = p.frame_blend_offered = p.run_ahead_offered = 1;
    p.widescreen_offered = p.adaptive_view_offered = p.rewind_offered = p.vsync_offered = 1;
    p.scanlines_offered = p.fmv_filter_offered = p.shaders_offered = p.renderer_offered = 1;
    if (tweak) tweak(p);
    launcher_model_init(m.m, nullptr, &p, nullptr);
  }
  LauncherSettings& s() { return m->settings; }
};

// One step of a cycle. The starting value may be one the cycle itself never produces, as a damaged
// settings file could hold.
struct CycleRow {
  int from;
  int to;
};

// Each row gets a fresh model, and the starting value is written straight into the field. Going
// through a setter would clamp it, and the stray values would never reach the cycle.
void run_cycle(const char* what, int LauncherSettings::*field, void (*step)(LauncherModel*),
               std::initializer_list<CycleRow> rows) {
  for (const CycleRow& r : rows) {
    SCOPED_TRACE(std::string(what) + " from " + std::to_string(r.from));
    Fixture f;
    f.s().*field = r.from;
    step(f.m.m);
    EXPECT_EQ(f.s().*field, r.to);
  }
}

TEST(Cycles, FixedOrders) {
  // Scale runs from 1 to 6 and wraps. Anything outside that range restarts at 1, whether too low
  // or too high.
  run_cycle("scale", &LauncherSettings::window_scale, launcher_model_cycle_scale,
            {{1, 2}, {5, 6}, {6, 1}, {0, 1}, {-4, 1}, {99, 1}});
  // The order is not ascending: 48000 is followed by 32040 and then 32000. An unknown rate such as
  // 22050 goes to 32000.
  run_cycle("freq", &LauncherSettings::audio_rate, launcher_model_cycle_freq,
            {{32000, 44100}, {44100, 48000}, {48000, 32040}, {32040, 32000}, {22050, 32000}, {-1, 32000}});
  // An unknown width is treated as 960, the first size, so the step from 1000 gives 1280 and not
  // 960.
  run_cycle("window size", &LauncherSettings::window_width, launcher_model_cycle_window_size,
            {{960, 1280}, {1920, 960}, {1000, 1280}, {-960, 1280}});
  // The two sides differ: values below 1 count as 1 and step to 2, while values above 4 wrap to 1.
  run_cycle("supersampling", &LauncherSettings::supersampling, launcher_model_cycle_supersampling,
            {{1, 2}, {3, 4}, {4, 1}, {0, 2}, {-2, 2}, {5, 1}});
  // Stray values turn anti-aliasing off rather than joining the cycle at its first active level.
  run_cycle("anti-aliasing", &LauncherSettings::anti_aliasing, launcher_model_cycle_aa,
            {{0, 2}, {2, 4}, {8, 0}, {3, 0}, {-2, 0}});
  // Runs from 1 to 4. The values 0, -1 and 9 land on 1, the first filter, and do not step past it.
  run_cycle("fmv filter", &LauncherSettings::fmv_filter, launcher_model_cycle_fmv_filter,
            {{1, 2}, {4, 1}, {0, 1}, {-1, 1}, {9, 1}});
  // A rate that is not in the list counts as 0, the display refresh, so 100 and -90 both step to
  // 90.
  run_cycle("interp fps", &LauncherSettings::interp_fps, launcher_model_cycle_interp_fps,
            {{0, 90}, {165, 240}, {240, 0}, {100, 90}, {-90, 90}});
  // Unknown depths count as 50, the default, and so step to 100.
  run_cycle("rewind depth", &LauncherSettings::rewind_depth, launcher_model_cycle_rewind_depth,
            {{50, 100}, {200, 50}, {75, 100}, {-50, 100}});
  // Unknown intervals count as 15, which is not the first entry but the default, so 7 steps to 30.
  run_cycle("rewind interval", &LauncherSettings::rewind_interval, launcher_model_cycle_rewind_interval,
            {{1, 4}, {15, 30}, {30, 1}, {7, 30}, {-1, 30}});
  // Runs from 1 to 3. Strays on either side count as 1 and step to 2.
  run_cycle("vsync", &LauncherSettings::vsync, launcher_model_cycle_vsync, {{1, 2}, {3, 1}, {0, 2}, {-5, 2}, {4, 2}});
  // Here strays are clamped before the step: -1 counts as 0 and goes to 1, while 7 counts as 2 and
  // wraps to 0.
  run_cycle("fullscreen", &LauncherSettings::fullscreen, [](LauncherModel* m) { launcher_model_cycle_fullscreen(m); },
            {{0, 1}, {1, 2}, {2, 0}, {-1, 1}, {7, 0}});
  // The cycle function returns a value, and the lambda drops it to fit the step type. A negative
  // kind counts as 0.
  run_cycle("screen kind (built-in list of 4)", &LauncherSettings::screen_kind,
            [](LauncherModel* m) { launcher_model_cycle_screen_kind(m); }, {{0, 1}, {-3, 1}});
}

TEST(Cycles, ScreenKindsWrapOverTheConsoleList) {
  LauncherProfile p = lt::zero_profile();
  // The system name selects the list of kinds, and this one has five entries.
  p.system_name = "GAME BOY ADVANCE";
  lt::Model m;
  launcher_model_init(m.m, nullptr, &p, nullptr);
  const char* expect[] = {"Raw", "Unlit", "Frontlit", "Backlit", "Classic", "Raw"};
  for (int i = 0; i < 5; ++i) {
    EXPECT_STREQ(launcher_model_screen_kind_label(m.m), expect[i]);
    // The return value reports the wrap: 0 for the first four steps and 1 for the fifth, which
    // goes from Classic back to Raw.
    EXPECT_EQ(launcher_model_cycle_screen_kind(m.m), i == 4 ? 1 : 0);
  }
  EXPECT_STREQ(launcher_model_screen_kind_label(m.m), "Raw");
  // The label clamps a stray kind to the nearest end of the list, so 40 reads as the last entry
  // and -2 as the first.
  m->settings.screen_kind = 40;
  EXPECT_STREQ(launcher_model_screen_kind_label(m.m), "Classic");
  m->settings.screen_kind = -2;
  EXPECT_STREQ(launcher_model_screen_kind_label(m.m), "Raw");
}

TEST(Cycles, Setters) {
  // Each row names a setter, the field it writes, the argument and the value expected afterwards.
  // Most setters clamp, but the vsync setter ignores a value out of range, so those rows expect
  // the starting value. The volume rows pass a change and not a level.
  struct Row {
    const char* what;
    void (*set)(LauncherModel*, int);
    int LauncherSettings::*field;
    int arg, expect;
  } rows[] = {
      {"scale high", launcher_model_set_scale, &LauncherSettings::window_scale, 9, 6},
      {"scale negative", launcher_model_set_scale, &LauncherSettings::window_scale, -3, 1},
      {"run ahead", launcher_model_set_run_ahead, &LauncherSettings::run_ahead, 7, 4},
      {"run ahead negative", launcher_model_set_run_ahead, &LauncherSettings::run_ahead, -1, 0},
      {"fullscreen", launcher_model_set_fullscreen, &LauncherSettings::fullscreen, 5, 2},
      {"fullscreen negative", launcher_model_set_fullscreen, &LauncherSettings::fullscreen, -1, 0},
      {"scanline strength", launcher_model_set_scanline_strength_pct, &LauncherSettings::scanline_strength, 300, 100},
      {"scanline strength low", launcher_model_set_scanline_strength_pct, &LauncherSettings::scanline_strength, -9, 1},
      {"vsync in range", launcher_model_set_vsync, &LauncherSettings::vsync, 3, 3},
      {"vsync out of range ignored", launcher_model_set_vsync, &LauncherSettings::vsync, 4, 1},
      {"vsync negative ignored", launcher_model_set_vsync, &LauncherSettings::vsync, -1, 1},
      {"volume up", launcher_model_volume_delta, &LauncherSettings::volume, 500, 100},
      {"volume down", launcher_model_volume_delta, &LauncherSettings::volume, -500, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    Fixture f;
    // Known starting values for the rows that depend on them: an ignored vsync argument leaves 1,
    // and 50 + 500 and 50 - 500 are clamped to 100 and 0.
    f.s().vsync = 1;
    f.s().volume = 50;
    r.set(f.m.m, r.arg);
    EXPECT_EQ(f.s().*r.field, r.expect);
  }
  // Null models are ignored by the null-safe setters.
  launcher_model_set_scale(nullptr, 2);
  // There is nothing to assert for these calls. The test passes if they return without touching
  // the null model.
  launcher_model_set_fullscreen(nullptr, 2);
  launcher_model_restore_defaults(nullptr);
}

TEST(Cycles, OfferedRowsIgnoreUnofferedModels) {
  // The zeroed profile offers none of the optional rows, so every call below must leave its
  // setting alone.
  LauncherProfile p = lt::zero_profile();
  lt::Model m;
  launcher_model_init(m.m, nullptr, &p, nullptr);
  launcher_model_toggle_widescreen(m.m);
  launcher_model_toggle_affine_filter(m.m);
  launcher_model_cycle_rewind_depth(m.m);
  launcher_model_set_run_ahead(m.m, 3);
  launcher_model_set_shader_path(m.m, "/s.glslp");
  launcher_model_toggle_scanlines(m.m);
  EXPECT_EQ(m->settings.widescreen, 0);
  EXPECT_EQ(m->settings.affine_filter, 0);
  // Init has already put the default 50 here. A cycle that ignored the missing offer would have
  // moved it to 100.
  EXPECT_EQ(m->settings.rewind_depth, 50);
  EXPECT_EQ(m->settings.run_ahead, 0);
  EXPECT_EQ(m->settings.shader_path[0], '\0');
  EXPECT_EQ(m->settings.scanlines_on, 0);
}

TEST(Cycles, ScalingFilter) {
  Fixture f;
  // The first label comes again at the end to show the wrap. Each label is read before the step,
  // so the loop leaves the model one step further on, at Linear.
  const char* order[] = {"Nearest", "Linear", "Sharp fractional", "Nearest"};
  for (const char* label : order) {
    EXPECT_STREQ(launcher_model_scaling_filter_label(f.m.m), label);
    launcher_model_cycle_scaling_filter(f.m.m);
  }
  // Both fields are set by hand because the loop above has left the filter at another stage.
  f.s().linear_filter = 0;
  f.s().sharp_filter = 1;
  launcher_model_toggle_filter(f.m.m);  // linear on clears sharp
  EXPECT_EQ(f.s().linear_filter, 1);
  EXPECT_EQ(f.s().sharp_filter, 0);
  // Without a model the label falls back to the first filter.
  EXPECT_STREQ(launcher_model_scaling_filter_label(nullptr), "Nearest");
}

TEST(Cycles, ViewModes) {
  // Each sequence starts at the initial mode and ends when its first label returns. In the mask, 2
  // stands for 16:9 and 4 for 21:9, so 6 offers both. A mask supplies the wide modes even when the
  // widescreen flag is off, and it changes the native label to 4:3. Labels from the host replace
  // these names, and Adaptive still comes last where it is offered.
  struct Row {
    const char* what;
    int mask;
    bool labels;
    bool widescreen;
    bool adaptive;
    std::vector<std::string> sequence;
  } rows[] = {
      {"native, 16:9 fixed, adaptive", 0, false, true, true, {"Native", "16:9 fixed", "Adaptive", "Native"}},
      {"native and 16:9 only", 0, false, true, false, {"Native", "16:9 fixed", "Native"}},
      {"native and adaptive", 0, false, false, true, {"Native", "Adaptive", "Native"}},
      {"mask 16:9 and 21:9",
       6,
       false,
       false,
       true,
       {"4:3 (Native)", "16:9 (Widescreen)", "21:9 (Ultrawide)", "Adaptive", "4:3 (Native)"}},
      {"mask 21:9 only", 4, false, false, false, {"4:3 (Native)", "21:9 (Ultrawide)", "4:3 (Native)"}},
      {"host labels", 0, true, false, true, {"240", "320", "400", "Adaptive", "240"}},
  };
  // Static, so the array stays valid for as long as a model may use the pointer placed in its
  // profile.
  static const char* const kLabels[] = {"240", "320", "400"};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    LauncherProfile p = lt::zero_profile();
    p.aspect_mask = r.mask;
    p.widescreen_offered = r.widescreen;
    p.adaptive_view_offered = r.adaptive;
    if (r.labels) {
      p.view_mode_labels = kLabels;
      p.view_mode_count = 3;
    }
    lt::Model m;
    launcher_model_init(m.m, nullptr, &p, nullptr);
    // The label is checked before the step, so entry i is the mode reached after i steps.
    for (size_t i = 0; i < r.sequence.size(); ++i) {
      EXPECT_EQ(launcher_model_view_mode_label(m.m), r.sequence[i]) << "step " << i;
      launcher_model_cycle_view_mode(m.m);
    }
  }
  EXPECT_STREQ(launcher_model_view_mode_label(nullptr), "Native");
}

TEST(Cycles, AspectCycleAndLabels) {
  // An aspect value is the number of its bit in the mask: mask 4 is bit 2, so the cycle goes from
  // 0 to 2 and skips 1. With mask 0 the only aspect is 0, and the cycle stays there.
  struct Row {
    int mask;
    std::vector<int> sequence;
  } rows[] = {{4, {0, 2, 0}}, {2, {0, 1, 0}}, {6, {0, 1, 2, 0}}, {0, {0, 0}}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.mask);
    LauncherProfile p = lt::zero_profile();
    p.aspect_mask = r.mask;
    lt::Model m;
    launcher_model_init(m.m, nullptr, &p, nullptr);
    for (int expect : r.sequence) {
      EXPECT_EQ(m->settings.aspect, expect);
      launcher_model_cycle_aspect(m.m);
    }
  }
  LauncherProfile p = lt::zero_profile();
  lt::Model m;
  launcher_model_init(m.m, nullptr, &p, nullptr);
  // Stray aspects are clamped for the label: -5 reads as aspect 0 and 9 as aspect 2.
  struct Label {
    int aspect;
    const char* text;
  } labels[] = {{-5, "4:3 (Native)"}, {1, "16:9 (Widescreen)"}, {9, "21:9 (Ultrawide)"}};
  for (const Label& l : labels) {
    m->settings.aspect = l.aspect;
    EXPECT_STREQ(launcher_model_aspect_label(m.m), l.text);
  }
  // Aspect 0 is offered even though this profile's mask is empty, while a negative aspect is not.
  EXPECT_EQ(launcher_model_aspect_offered(m.m, 0), 1);
  EXPECT_EQ(launcher_model_aspect_offered(m.m, -1), 0);
}

TEST(Cycles, Labels) {
  // Each row prepares the settings and names the label function to read. Labels have to give
  // sensible text for stored values outside the cycle, by clamping or by showing the default: a
  // dead zone of 80 reads as 50%, 40 cells as 16, and a rewind interval of -8 as 15.
  struct Row {
    const char* what;
    void (*prepare)(LauncherSettings&);
    const char* (*label)(const LauncherModel*);
    const char* expect;
  } rows[] = {
      {"scale", [](LauncherSettings& s) { s.window_scale = 3; }, launcher_model_scale_label, "3x"},
      {"scale below 1", [](LauncherSettings& s) { s.window_scale = -2; }, launcher_model_scale_label, "1x"},
      {"freq", [](LauncherSettings& s) { s.audio_rate = 48000; }, launcher_model_freq_label, "48000 Hz"},
      {"window size 16:9",
       [](LauncherSettings& s) {
         // The height is worked out from width and aspect: 1280 * 9 / 16 is 720. The two escaped
         // bytes in the expected text are the UTF-8 form of the multiplication sign.
         s.window_width = 1280;
         s.aspect = 1;
       },
       launcher_model_window_size_label, "1280 \xC3\x97 720"},
      {"window size 21:9",
       [](LauncherSettings& s) {
         // 1280 * 9 / 21 is 548.57, and the label shows it rounded down to 548.
         s.window_width = 1280;
         s.aspect = 2;
       },
       launcher_model_window_size_label, "1280 \xC3\x97 548"},
      {"window size unset, negative aspect",
       [](LauncherSettings& s) {
         // A width of 0 counts as 960 and a negative aspect as 4:3, which gives 960 * 3 / 4 = 720.
         s.window_width = 0;
         s.aspect = -1;
       },
       launcher_model_window_size_label, "960 \xC3\x97 720"},
      {"supersampling 7", [](LauncherSettings& s) { s.supersampling = 7; }, launcher_model_supersampling_label, "4x"},
      {"supersampling -1", [](LauncherSettings& s) { s.supersampling = -1; }, launcher_model_supersampling_label, "1x"},
      {"aa 4", [](LauncherSettings& s) { s.anti_aliasing = 4; }, launcher_model_aa_label, "4x"},
      {"aa 3", [](LauncherSettings& s) { s.anti_aliasing = 3; }, launcher_model_aa_label, "On"},
      {"texture filter", [](LauncherSettings& s) { s.texture_filter = 1; }, launcher_model_texture_filter_label,
       "Bilinear"},
      {"fmv 3", [](LauncherSettings& s) { s.fmv_filter = 3; }, launcher_model_fmv_filter_label, "Sharp"},
      {"fmv -1", [](LauncherSettings& s) { s.fmv_filter = -1; }, launcher_model_fmv_filter_label, "Bicubic"},
      {"interp 0", [](LauncherSettings& s) { s.interp_fps = 0; }, launcher_model_interp_fps_label, "Display refresh"},
      {"interp 144", [](LauncherSettings& s) { s.interp_fps = 144; }, launcher_model_interp_fps_label, "144 fps"},
      {"rewind depth stray", [](LauncherSettings& s) { s.rewind_depth = 75; }, launcher_model_rewind_depth_label, "50"},
      {"rewind interval 30", [](LauncherSettings& s) { s.rewind_interval = 30; }, launcher_model_rewind_interval_label,
       "30"},
      {"rewind interval stray", [](LauncherSettings& s) { s.rewind_interval = -8; },
       launcher_model_rewind_interval_label, "15"},
      {"vsync 3", [](LauncherSettings& s) { s.vsync = 3; }, launcher_model_vsync_label, "Adaptive"},
      {"vsync stray", [](LauncherSettings& s) { s.vsync = -3; }, launcher_model_vsync_label, "On"},
      {"fullscreen 2", [](LauncherSettings& s) { s.fullscreen = 2; }, launcher_model_fullscreen_label, "Exclusive"},
      {"fullscreen -1", [](LauncherSettings& s) { s.fullscreen = -1; }, launcher_model_fullscreen_label, "Off"},
      {"fullscreen 9", [](LauncherSettings& s) { s.fullscreen = 9; }, launcher_model_fullscreen_label, "Exclusive"},
      {"deadzone", [](LauncherSettings& s) { s.deadzone_pct[0] = 80; }, launcher_model_deadzone_pct_label, "50%"},
      {"deadzone negative", [](LauncherSettings& s) { s.deadzone_pct[0] = -5; }, launcher_model_deadzone_pct_label,
       "0%"},
      {"ws cells unset", [](LauncherSettings& s) { s.ws_cells = 0; }, launcher_model_ws_cells_label, "8 cells"},
      {"ws cells high", [](LauncherSettings& s) { s.ws_cells = 40; }, launcher_model_ws_cells_label, "16 cells"},
      {"audio device default", [](LauncherSettings&) {}, launcher_model_audio_device_label, "(system default)"},
      {"layout without layouts", [](LauncherSettings&) {}, launcher_model_display_layout_label, "Default"},
      {"language without languages", [](LauncherSettings&) {}, launcher_model_language_label, ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    // A fresh model for each row, so a value prepared for one label cannot affect the next.
    Fixture f;
    r.prepare(f.s());
    EXPECT_STREQ(r.label(f.m.m), r.expect);
  }
}

TEST(Cycles, DeadzoneCycleWritesBothPlayers) {
  // The step is 5 and the top is 50. From 47 the sum 52 is held at 50, and only from 50 or above
  // does the cycle wrap to 0. A negative value counts as 0 and steps to 5.
  struct Row {
    int from, to;
  } rows[] = {{47, 50}, {50, 0}, {0, 5}, {-10, 5}, {99, 0}};
  for (const Row& r : rows) {
    Fixture f;
    // Only the first player's value is set here. The step starts from it and writes the result for
    // the second player as well.
    f.s().deadzone_pct[0] = r.from;
    EXPECT_EQ(launcher_model_cycle_deadzone_pct(f.m.m), r.to) << r.from;
    EXPECT_EQ(f.s().deadzone_pct[1], r.to);
  }
}

TEST(Cycles, Renderers) {
  static const char* const kIds[] = {"gl", "vk", "sw"};
  // The empty middle label is there to make the label function fall back to the identifier.
  static const char* const kLabels[] = {"OpenGL", "", "Software"};
  Fixture ids([](LauncherProfile& p) {
    p.renderer_ids = kIds;
    p.renderer_labels = kLabels;
    p.renderer_count = 3;
  });
  EXPECT_STREQ(launcher_model_renderer_id(ids.m.m), "gl");
  launcher_model_toggle_renderer(ids.m.m);
  EXPECT_STREQ(launcher_model_renderer_label(ids.m.m), "vk");  // empty label: the identifier
  // With a list from the host, an index outside it gives an empty string on either side.
  EXPECT_STREQ(launcher_model_renderer_label_at(ids.m.m, 3), "");
  EXPECT_STREQ(launcher_model_renderer_label_at(ids.m.m, -1), "");
  // Setting by index clamps, so 9 selects the last of the three renderers.
  launcher_model_set_renderer(ids.m.m, 9);
  EXPECT_STREQ(launcher_model_renderer_id(ids.m.m), "sw");
  // Going back to the first renderer matters for the next step, which must be seen to move the
  // selection to vk.
  launcher_model_set_renderer_id(ids.m.m, "gl");
  EXPECT_EQ(ids.s().renderer, 0);
  // Choosing a shader also changes two other settings: the output method becomes 2 and the
  // renderer moves to vk.
  launcher_model_set_shader_path(ids.m.m, "/p.glslp");
  EXPECT_EQ(ids.s().output_method, 2);
  EXPECT_STREQ(launcher_model_renderer_id(ids.m.m), "vk");

  static const char* const kOnlyLabels[] = {"Software", "OpenGL 3"};
  LauncherSettings stray = lt::zero_settings();
  // Outside the two offered entries, so init has to choose a renderer itself instead of keeping
  // the stored one.
  stray.renderer = 7;
  LauncherProfile p = lt::zero_profile();
  p.renderer_offered = 1;
  p.renderer_labels = kOnlyLabels;
  p.renderer_count = 2;
  lt::Model m;
  launcher_model_init(m.m, &stray, &p, nullptr);
  EXPECT_EQ(m->settings.renderer, 1);  // the first label naming OpenGL
  EXPECT_EQ(launcher_model_renderer_count(m.m), 2);

  // Without a list from the host there are two built-in names. Here an index past the end is
  // clamped to the last one, where a host's list gives an empty string.
  Fixture none;
  EXPECT_STREQ(launcher_model_renderer_label_at(none.m.m, 0), "Software");
  EXPECT_STREQ(launcher_model_renderer_label_at(none.m.m, 5), "OpenGL");
  EXPECT_STREQ(launcher_model_renderer_label_at(nullptr, 0), "");
  EXPECT_EQ(launcher_model_renderer_count(none.m.m), 2);
}

TEST(Cycles, PagesAndRestore) {
  Fixture f;
  launcher_model_set_view(f.m.m, 3);
  // Set by hand to see which page changes clear it. Refused pages and a change to the page already
  // shown keep it; leaving page 3 for page 0 clears it.
  f.m->np_listing = 1;
  launcher_model_set_view(f.m.m, 10);
  EXPECT_EQ(f.m->view, 3);
  launcher_model_set_view(f.m.m, -1);
  EXPECT_EQ(f.m->view, 3);
  launcher_model_set_view(f.m.m, 3);
  EXPECT_EQ(f.m->np_listing, 1);
  launcher_model_set_view(f.m.m, 0);
  EXPECT_EQ(f.m->np_listing, 0);
  // Opening the configuration selects page 2 and clamps the player to 0 through 7, so 12 becomes 7
  // and -2 becomes 0.
  launcher_model_open_config(f.m.m, 12);
  EXPECT_EQ(f.m->view, 2);
  EXPECT_EQ(f.m->config_player, 7);
  launcher_model_open_config(f.m.m, -2);
  EXPECT_EQ(f.m->config_player, 0);

  launcher_model_request_restore_defaults(f.m.m);
  EXPECT_EQ(f.m->restore_confirm_open, 0);  // no defaults from the host
  // The profile keeps only a pointer to these defaults, so they are declared before the fixture
  // that uses them and outlive it.
  LauncherSettings defaults = lt::zero_settings();
  defaults.window_scale = 5;
  defaults.rewind_interval = 30;
  defaults.run_ahead = 9;
  Fixture d([&](LauncherProfile& p) { p.defaults = &defaults; });
  launcher_model_request_restore_defaults(d.m.m);
  EXPECT_EQ(d.m->restore_confirm_open, 1);
  // Restored values are not a plain copy. The run-ahead of 9 is limited to 4, the unset rewind
  // depth becomes 50, and the rewind interval comes back as 15 although the defaults hold 30.
  launcher_model_restore_defaults(d.m.m);
  EXPECT_EQ(d.s().window_scale, 5);
  EXPECT_EQ(d.s().rewind_interval, 15);
  EXPECT_EQ(d.s().rewind_depth, 50);
  EXPECT_EQ(d.s().run_ahead, 4);
  EXPECT_EQ(d.m->restore_confirm_open, 0);
}

TEST(Cycles, NameTables) {
  // The rows probe both ends of each table. Button names end at 11 and hotkey names at 17, and an
  // index past the end or below zero gives a question mark instead of reading outside the table.
  struct Row {
    const char* (*fn)(int);
    int index;
    const char* expect;
  } rows[] = {
      {launcher_button_name, 0, "Up"},
      {launcher_button_name, 11, "Select"},
      {launcher_button_name, 12, "?"},
      {launcher_button_name, -1, "?"},
      {launcher_hotkey_name, 17, "Fast-forward toggle"},
      {launcher_hotkey_name, 18, "?"},
      {launcher_hotkey_name, -7, "?"},
      {launcher_hotkey_name, 3, "Pause (dimmed)"},
      {launcher_view_name, 5, "Assist Tools"},
      {launcher_view_name, 8, "?"},
      {launcher_view_name, -1, "?"},
  };
  for (const Row& r : rows) EXPECT_STREQ(r.fn(r.index), r.expect) << r.index;
}

TEST(Cycles, PlayerSourceLabels) {
  // Offering the mouse changes the keyboard label for the first player only; the second still
  // reads Keyboard.
  Fixture f([](LauncherProfile& p) { p.mouse_offered = 1; });
  // For a controller the label is its stored name. If that is just the generic Gamepad and an
  // identifier is known, the identifier is shown instead, and with neither stored the text is
  // Gamepad. A negative source reads as None.
  struct Row {
    int player, source;
    const char* pad_name;
    const char* guid;
    const char* expect;
  } rows[] = {{0, 1, "", "", "Keyboard + Mouse"},
              {1, 1, "", "", "Keyboard"},
              {1, -1, "", "", "None"},
              {2, 2, "Pad X", "", "Pad X"},
              {2, 2, "Gamepad", "0300ab", "0300ab"},
              {2, 2, "", "", "Gamepad"},
              {-4, 0, "", "", "None"},
              {40, 2, "", "", "Gamepad"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.expect);
    // Repeats the clamping expected of the label function, so the values are stored where it will
    // look: player -4 uses entry 0 and player 40 uses entry 7. The label call itself still gets
    // the raw number.
    const int p = r.player < 0 ? 0 : (r.player > 7 ? 7 : r.player);
    f.s().player_source[p] = r.source;
    // All rows share one model, so the empty strings are copied too; they erase what an earlier
    // row stored for the same player.
    std::strcpy(f.m->pad_names[p], r.pad_name);
    std::strcpy(f.s().pad_guid[p], r.guid);
    EXPECT_STREQ(launcher_model_player_src_label(f.m.m, r.player), r.expect);
  }
}

}  // namespace
