// Start and end of the model's life for one launcher run.
#include <cstdio>
#include <cstring>

#include "launcher/model.h"
#include "launcher/util.h"

using launcher_util::clamp;
using launcher_util::copy_text;
using launcher_util::empty;

namespace {

// Builds the launcher's working model for one run out of the host's profile, its stored settings
// and a start ROM path, and hands the settings back when the run ends. launcher_model_init clears
// the model, copies the profile's offers, then copies the settings and brings them into what those
// offers allow, and last picks the system, opens the media and decides on the first view. The
// order matters, because later steps read the counts, offer flags and system pointer that earlier
// steps left in the model. Profile texts and tables are kept as pointers, so the host must keep
// them alive while the model is in use, while the settings are copied by value.
uint8_t flag(int32_t v) { return v != 0 ? 1 : 0; }

// A linear search for settings that take only certain values. The caller picks the fallback, so a
// stored value between two choices is replaced, not rounded.
bool in_set(int v, std::initializer_list<int> set) {
  for (int x : set) {
    if (x == v) return true;
  }
  return false;
}

// One row ties a profile's system name to the tag of its system profile and to the largest local
// player count that system allows.
struct SystemMatch {
  const char* name;
  const char* tag;
  int cap;  // 0: players fixed at 1
};

// Searched from the top, and the first row that matches decides. Two names may share a tag, as
// SEGA GENESIS and GENESIS do, so another spelling needs only another row. A name found in no row
// is judged by the profile's offers in choose_system.
constexpr SystemMatch kSystemMatches[] = {
    {"PLAYSTATION", "psx", 8},
    {"SUPER NINTENDO", "snes", 2},
    {"NINTENDO 64", "n64", 4},
    {"SEGA GENESIS", "genesis", 4},
    {"GENESIS", "genesis", 4},
    {"GAME BOY ADVANCE", "gba", 0},
    {"NINTENDO ENTERTAINMENT SYSTEM", "nes", 4},
    {"NINTENDO", "nes", 4},
    {"GAME BOY COLOR", "gbc", 0},
    {"GAME BOY", "gb", 0},
    {"NINTENDO DS", "nds", 0},
    {"MASTER SYSTEM", "smsgg", 2},
    {"VIRTUAL BOY", "vb", 2},
};

// The game: its names, its save and the offers the dashboard shows.
void copy_identity(LauncherModel* m, const LauncherProfile* p) {
  // Title and region get texts here even when the host leaves them null. The other texts in this
  // function are copied as they are and may stay null, so their readers must test them.
  m->title = empty(p->title) ? "Unknown Game" : p->title;
  m->region = p->region ? p->region : "";
  m->system_name = p->system_name;
  m->rom_sidecar_name = p->rom_sidecar_name;

  // Offers go through flag() because a plain narrowing to uint8_t keeps only the low byte: a host
  // value of 256 would turn into 0, while flag() gives 1.
  m->widescreen_offered = flag(p->widescreen_offered);
  m->has_msu1_patch = flag(p->has_msu1_patch);
  m->msu1_offered = flag(p->has_msu1_patch);
  m->msu1_help_text = p->msu1_help_text;
  m->msu1_patch_path = p->msu1_patch_path;
  m->save_path_given = flag(!empty(p->save_path));
  m->save_path = p->save_path;
  m->solar_offered = flag(p->solar_offered);
  m->resume_mode = flag(p->resume_mode);
  m->launcher_hotkey_offered = flag(p->launcher_hotkey_offered);
  m->integer_scale_offered = flag(p->integer_scale_offered);
  m->hdpack_offered = flag(p->hdpack_offered);
  m->password_text_path = p->password_text_path;
  m->password_caption = p->password_caption;
  m->password_save_path = p->password_save_path;
  m->password_label = p->password_label;
  m->password_save_size = p->password_save_size;
  m->password_offset = p->password_offset;
  m->zapper_offered = flag(p->zapper_offered);
  m->config_keys = p->config_keys;
}

// The host's services and, when it offers them, its setup jobs.
void copy_host_services(LauncherModel* m, const LauncherProfile* p) {
  m->identify_disc = p->identify_disc;
  m->convert_sbi = p->convert_sbi;
  m->memcard_inspect = p->memcard_inspect;
  m->bios_verify = p->bios_verify;
  m->media_selected = p->media_selected;
  m->discs_selected = p->discs_selected;
  m->user_data = p->user_data;

  m->setup_jobs_offered = flag(p->setup_jobs_offered);
  // Without the offer these fields keep the zeros from launcher_model_init, so job callbacks are
  // null and toolchain_step is 0 even if the profile sets them.
  if (m->setup_jobs_offered) {
    m->prepare = p->prepare;
    m->prepare_progress = p->prepare_progress;
    m->rebuild = p->rebuild;
    m->rebuild_with_bios = p->rebuild_with_bios;
    m->build_required = p->build_required;
    m->toolchain_step = p->toolchain_step;
    m->toolchain_check = p->toolchain_check;
    m->prepare_button_label = p->prepare_button_label;
    m->prepare_step_label = p->prepare_step_label;
    m->prepare_step_description = p->prepare_step_description;
    m->prepare_from_selection = flag(p->prepare_from_selection);
    m->prepare_running_text = p->prepare_running_text;
    m->prepare_done_text = p->prepare_done_text;
    m->rebuild_running_text = p->rebuild_running_text;
    m->rebuild_done_text = p->rebuild_done_text;
    m->build_after_prepare = flag(p->build_after_prepare);
    m->relaunch_after_build = flag(p->relaunch_after_build);
    m->toolchain_ensure = p->toolchain_ensure;
    m->toolchain_info = p->toolchain_info;
    if (m->toolchain_info) m->toolchain_update_available = flag(m->toolchain_info->update_available);
  }
  // These two jobs and setup_always sit outside the setup offer, so they reach the model even when
  // setup_jobs_offered is 0.
  m->pgo_optimize = p->pgo_optimize;
  m->fmv_timing = p->fmv_timing;
  m->pgo_running_text = p->pgo_running_text;
  m->pgo_done_text = p->pgo_done_text;
  m->fmv_timing_running_text = p->fmv_timing_running_text;
  m->fmv_timing_done_text = p->fmv_timing_done_text;
  m->setup_always = flag(p->setup_always);
}

// Media, audio and video choices, online play and patching.
void copy_media_and_video(LauncherModel* m, const LauncherProfile* p) {
  m->box_art_path = p->box_art_path;
  // The upper limit matches the four entries of tpak_rom, tpak_save and tpak_state in the
  // settings.
  m->pak_port_limit = clamp(p->pak_port_limit, 0, 4);
  m->tpak_inspect = p->tpak_inspect;

  m->audio_devices = p->audio_devices;
  m->audio_device_count = p->audio_device_count;
  m->renderer_labels = p->renderer_labels;
  m->renderer_count = p->renderer_count;
  m->renderer_ids = p->renderer_ids;
  m->renderer_note = p->renderer_note;

  m->bindings_hidden = flag(p->bindings_hidden);
  m->mouse_offered = flag(p->mouse_offered);
  m->motion_offered = flag(p->motion_offered);
  m->sharp_filter_offered = flag(p->sharp_filter_offered);
  m->affine_filter_offered = flag(p->affine_filter_offered);
  m->frame_blend_offered = flag(p->frame_blend_offered);
  m->run_ahead_offered = flag(p->run_ahead_offered);
  m->shaders_offered = flag(p->shaders_offered);

  // Online play needs both the offer and the callback table. The table pointer is copied either
  // way, so netplay_enabled is the field to test, not the pointer.
  m->netplay_enabled = flag(p->netplay_offered && p->netplay);
  m->netplay = p->netplay;
  m->netplay_modes = p->netplay_modes;
  // The count is 0 unless online play is on and the names exist, which makes take_settings reset
  // the stored mode to 0. A profile count of 20 becomes 16.
  m->netplay_mode_count = (m->netplay_enabled && p->netplay_modes) ? clamp(p->netplay_mode_count, 0, 16) : 0;

  m->rom_patch_offered = flag(p->rom_patch_offered);
  m->patch_note = p->patch_note;
  m->patch_cache_dir = p->patch_cache_dir;
  m->expected_patched_sha1 = p->expected_patched_sha1;
}

// View modes, layouts, assists, fast-forward and the expected digests.
void copy_views_and_assists(LauncherModel* m, const LauncherProfile* p) {
  m->view_mode_labels = p->view_mode_labels;
  // A null label table or a negative count gives 0, so a positive count guarantees that the labels
  // are there. fix_aspect relies on this when it treats the aspect setting as an index into them.
  m->view_mode_count = p->view_mode_labels ? (p->view_mode_count > 0 ? p->view_mode_count : 0) : 0;
  m->view_mode_flag = flag(p->view_mode_flag);
  m->aspect_row_label = p->aspect_row_label;
  m->aspect_row_tooltip = p->aspect_row_tooltip;
  m->adaptive_view_offered = flag(p->adaptive_view_offered);
  m->display_layout_labels = p->display_layout_labels;
  m->display_layout_count = p->display_layout_labels ? (p->display_layout_count > 0 ? p->display_layout_count : 0) : 0;

  m->assist_offered = flag(p->assist_offered);
  m->assist_text = p->assist_text;
  m->stylus_offered = flag(p->stylus_offered);
  m->assist_bindings_offered = flag(p->assist_bindings_offered);
  m->assist_action_names = p->assist_action_names;
  // The settings hold eight assist keys and eight assist pads, and settle_assist_defaults indexes
  // them up to this count, so it must not pass 8.
  m->assist_action_count = clamp(p->assist_action_count, 0, 8);
  m->credits_text = p->credits_text;
  // An unset or negative minimum becomes 2, and the maximum is raised to at least the minimum, so
  // the later clamp has a valid range. With 0 and 0 the range is 2 to 2, and with 4 and 3 it is 4
  // to 4.
  m->ff_min = p->ff_min < 1 ? 2 : p->ff_min;
  m->ff_max = p->ff_max < m->ff_min ? m->ff_min : p->ff_max;

  // Zero means the host gave no count and becomes 2, while other values are held to 1 to 8, so -3
  // becomes 1. choose_system may lower the result to the system's cap.
  m->player_count = p->player_count == 0 ? 2 : clamp(p->player_count, 1, 8);
  m->expected_crc32 = p->expected_crc32;
  m->has_expected_crc32 = flag(p->has_expected_crc32);
  m->expected_sha256 = p->expected_sha256;
  // A digest count without its table is dropped, so loops over the count never touch a null
  // pointer.
  m->expected_sha256_count = p->expected_sha256 ? p->expected_sha256_count : 0;
  m->expected_sha1 = p->expected_sha1;
  m->expected_sha1_count = p->expected_sha1 ? p->expected_sha1_count : 0;
}

// The system's controller and display offers.
void copy_system_offers(LauncherModel* m, const LauncherProfile* p) {
  m->pad_modes_offered = flag(p->pad_modes_offered);
  m->analog_offered = flag(p->analog_offered);
  m->default_pad_mode = clamp(p->default_pad_mode, 0, 2);
  m->controller_panel_hidden = flag(p->controller_panel_hidden);
  m->aspect_mask = p->aspect_mask;
  m->window_size_offered = flag(p->window_size_offered);
  m->renderer_offered = flag(p->renderer_offered);
  m->supersampling_offered = flag(p->supersampling_offered);
  m->aa_offered = flag(p->aa_offered);
  m->texture_filter_offered = flag(p->texture_filter_offered);
  m->fmv_filter_offered = flag(p->fmv_filter_offered);
  m->screen_kind_offered = flag(p->screen_kind_offered);
  m->scanlines_offered = flag(p->scanlines_offered);
  m->frame_interp_offered = flag(p->frame_interp_offered);
  m->spu_hq_offered = flag(p->spu_hq_offered);
  m->rewind_offered = flag(p->rewind_offered);
  m->vsync_offered = flag(p->vsync_offered);
  m->skip_fmv_offered = flag(p->skip_fmv_offered);
  m->perspective_offered = flag(p->perspective_offered);
  m->integer_scale_row = flag(p->integer_scale_offered);
  m->system_panel_offered = flag(p->system_panel_offered);
  m->deadzone_steps = flag(p->deadzone_steps);
  m->identity_panel_offered = flag(p->identity_panel_offered);

  m->identity_note = p->identity_note;
  m->media_noun = empty(p->media_noun) ? "ROM" : p->media_noun;
  m->language_labels = p->language_names;
  m->language_count = p->language_names ? (p->language_count > 0 ? p->language_count : 0) : 0;
}

// Disc slots: the leading descriptors that name a path.
void copy_disc_slots(LauncherModel* m, const LauncherProfile* p) {
  m->discs = nullptr;
  m->disc_count = 0;
  // Only an unbroken run of slots from the first one counts, up to eight. With paths in slots 0, 1
  // and 3 the count is 2, and with none in slot 0 there are no discs at all.
  if (p->disc_slots && p->disc_slot_count > 0 && !empty(p->disc_slots[0].default_path)) {
    m->discs = p->disc_slots;
    int n = 0;
    while (n < p->disc_slot_count && n < 8 && !empty(p->disc_slots[n].default_path)) ++n;
    m->disc_count = n;
  }
}

// No helper reads a model field that another helper sets, so their order is free. Keep it that
// way, or give a new dependency a fixed place here.
void copy_profile(LauncherModel* m, const LauncherProfile* p) {
  copy_identity(m, p);
  copy_host_services(m, p);
  copy_media_and_video(m, p);
  copy_views_and_assists(m, p);
  copy_system_offers(m, p);
  copy_disc_slots(m, p);
}

// Finds the system profile and settles the final player count and netplay seats. It lowers the
// count that take_profile stored, so it must run after it. Later steps read m->system without a
// null test, so the tags used here must be ones the lookup knows.
const SystemProfile* choose_system(LauncherModel* m, const LauncherProfile* p) {
  if (!p) {
    m->player_count = 2;
    m->netplay_seats = 2;
    return launcher_system_profile_by_tag("snes");
  }
  for (const SystemMatch& s : kSystemMatches) {
    if (!lps_streq_ci(p->system_name ? p->system_name : "", s.name)) continue;
    // A system with one local player still gets two netplay seats, since the second player sits at
    // another machine.
    if (s.cap == 0) {
      m->player_count = 1;
      m->netplay_seats = 2;
    } else {
      // The smaller of the profile's count and the cap wins, and seats never drop below two. Eight
      // players on a cap of 4 give 4 players and 4 seats, while one player gives 1 and 2.
      const int count = m->player_count > 0 ? m->player_count : 1;
      m->player_count = count < s.cap ? count : s.cap;
      m->netplay_seats = m->player_count > 2 ? m->player_count : 2;
    }
    return launcher_system_profile_by_tag(s.tag);
  }
  // For an unlisted name, any one of these offers selects the psx profile with up to 8 players.
  // With none of them it is snes with up to 2.
  const bool psx = p->pad_modes_offered || p->window_size_offered || p->renderer_offered || p->system_panel_offered ||
                   p->supersampling_offered;
  const int cap = psx ? 8 : 2;
  const int count = m->player_count > 0 ? m->player_count : 1;
  m->player_count = count < cap ? count : cap;
  m->netplay_seats = m->player_count > 2 ? m->player_count : 2;
  return launcher_system_profile_by_tag(psx ? "psx" : "snes");
}

// Gives the aspect setting one of two meanings. With view modes it is an index into their labels,
// otherwise with a nonzero mask it is 0, 1 or 2. With neither, the stored value is left alone.
void fix_aspect(LauncherModel* m) {
  LauncherSettings& s = m->settings;
  if (m->view_mode_count > 0) {
    s.aspect = clamp(s.aspect, 0, m->view_mode_count - 1);
  } else if (m->aspect_mask != 0) {
    if (s.aspect < 1) {
      s.aspect = 0;
    } else {
      // Values above 2 are tried as 2. A stored 5 becomes 2 if that is offered, else 1 if that is
      // offered, else 0, which needs no offer.
      const int v = s.aspect > 2 ? 2 : s.aspect;
      if (launcher_model_aspect_offered(m, v)) {
        s.aspect = v;
      } else {
        s.aspect = (launcher_model_aspect_offered(m, 1) && s.aspect != 1) ? 1 : 0;
      }
    }
  }
}

// Fills the binding labels with starting texts. It does not read the stored player_bindings, and
// it accepts a missing system by assuming 12 buttons.
void prepare_binding_labels(LauncherModel* m) {
  static const char* const kDefaultKeys[12] = {"Up", "Down", "Left", "Right", "X",     "Z",
                                               "S",  "A",    "D",    "C",     "Enter", "RShift"};
  int count = m->system ? m->system->pad_button_count : 12;
  // The label arrays hold kLauncherBindButtons rows, so a longer button list is cut to fit. A
  // negative count skips the loop and is stored as 0.
  if (count > kLauncherBindButtons) count = kLauncherBindButtons;
  m->bind_button_count = count > 0 ? count : 0;
  for (int i = 0; i < count; ++i) {
    // The default key names go by position, so they follow the order of the system's buttons.
    // Buttons from the thirteenth on have no default.
    copy_text(m->bind_key_labels[i], kLauncherLabelSize, i < 12 ? kDefaultKeys[i] : "(unbound)");
    copy_text(m->bind_key2_labels[i], kLauncherLabelSize, "(unbound)");
    copy_text(m->bind_pad_labels[i], kLauncherLabelSize, "(unbound)");
    copy_text(m->bind_pad2_labels[i], kLauncherLabelSize, "(unbound)");
  }
  std::memset(m->extra_bind_labels, 0, sizeof m->extra_bind_labels);
}

// The profile's offers, or the defaults of a run without one.
void take_profile(LauncherModel* m, const LauncherProfile* profile) {
  if (profile) {
    copy_profile(m, profile);
  } else {
    // Only fields whose zero value would not do are set here. The rest stay zero from the memset,
    // which leaves the offers off.
    m->player_count = 2;
    m->title = "Unknown Game";
    m->region = "";
    m->media_noun = "ROM";
    m->ff_min = 2;
    m->ff_max = 2;
  }
  // Zero would mean the first disc, so "no disc" needs its own value. take_settings replaces it
  // when the profile lists discs.
  m->disc_selected = -1;
}

// The stored settings, their choices brought into what the profile offers.
void take_settings(LauncherModel* m, const LauncherSettings* settings) {
  LauncherSettings& s = m->settings;
  // The whole record is copied, so the host must pass a complete LauncherSettings. With a null
  // pointer the settings stay all zero, and the checks below turn those zeros into usable values.
  if (settings) std::memcpy(&s, settings, sizeof s);
  if (s.netplay_mode < 0 || s.netplay_mode >= m->netplay_mode_count) s.netplay_mode = 0;
  // The setting counts discs from 1 and the model from 0. With three discs, a stored 2 selects
  // index 1, an unset 0 selects index 0 and a 9 selects index 2.
  if (m->disc_count > 0) m->disc_selected = clamp(s.disc_number - 1, 0, m->disc_count - 1);
  if (!in_set(s.rewind_depth, {50, 100, 150, 200})) s.rewind_depth = 50;
  if (!in_set(s.rewind_interval, {1, 4, 8, 12, 15})) s.rewind_interval = 15;
  // Uses the range copied from the profile, so take_profile must have run. With a range of 2 to 8,
  // a stored 0 or 1 becomes 2 and a 12 becomes 8.
  s.ff_multiplier = s.ff_multiplier < 1 ? m->ff_min : clamp(s.ff_multiplier, m->ff_min, m->ff_max);
  // Launch data from an earlier run must not pass for this run's.
  std::memset(s.netplay_launch, 0, sizeof s.netplay_launch);
}

// The patch stays on only with a path and the offer; what the patched image
// was is found again in this run.
void settle_patch_settings(LauncherModel* m) {
  LauncherSettings& s = m->settings;
  if (m->rom_patch_offered) {
    s.rom_patch_enabled = (s.rom_patch_enabled && s.rom_patch_path[0]) ? 1 : 0;
  } else {
    // Without the offer the path is cleared too, and launcher_model_commit later copies that empty
    // path back to the host.
    s.rom_patch_enabled = 0;
    s.rom_patch_path[0] = '\0';
  }
  s.patch_source_rom[0] = '\0';
  std::memset(s.patched_sha1, 0, sizeof s.patched_sha1);
  std::memset(s.patched_crc32, 0, sizeof s.patched_crc32);
  m->patch_state = 0;
}

// The assist bindings' defaults: the profile's, filling unbound actions, or
// else the stored bindings themselves.
void settle_assist_defaults(LauncherModel* m, const LauncherProfile* profile) {
  LauncherSettings& s = m->settings;
  // Both tables are needed, or neither is used. The copies take the full size of the model's
  // arrays, so each table must be that long even when assist_action_count is smaller.
  if (profile && profile->assist_default_keys && profile->assist_default_pads) {
    std::memcpy(m->assist_default_keys, profile->assist_default_keys, sizeof m->assist_default_keys);
    std::memcpy(m->assist_default_pads, profile->assist_default_pads, sizeof m->assist_default_pads);
    for (int i = 0; i < m->assist_action_count; ++i) {
      // Zero counts as unbound, so an action stored as 0 takes its default again at each start.
      // Entries past the action count are not filled.
      if (s.assist_keys[i] == 0) s.assist_keys[i] = m->assist_default_keys[i];
      if (s.assist_pads[i] == 0) s.assist_pads[i] = m->assist_default_pads[i];
    }
  } else {
    // Taken before the user can change anything, so the model remembers the bindings the run
    // started with.
    std::memcpy(m->assist_default_keys, s.assist_keys, sizeof m->assist_default_keys);
    std::memcpy(m->assist_default_pads, s.assist_pads, sizeof m->assist_default_pads);
  }
}

// Settings are checked only where the filter is offered. Otherwise the stored value stays
// untouched and goes back to the host as it came.
void settle_filters(LauncherModel* m) {
  LauncherSettings& s = m->settings;
  if (m->sharp_filter_offered) {
    s.linear_filter = s.linear_filter ? 1 : 0;
    // Linear and sharp filtering exclude each other, and linear wins: with both stored as on,
    // sharp is turned off.
    s.sharp_filter = (s.sharp_filter && !s.linear_filter) ? 1 : 0;
  }
  if (m->frame_blend_offered) s.frame_blend = s.frame_blend ? 1 : 0;
  if (m->run_ahead_offered) s.run_ahead = clamp(s.run_ahead, 0, 4);
}

// Each player's pad mode, one the chosen system knows.
void settle_pad_modes(LauncherModel* m) {
  if (!m->pad_modes_offered) return;
  LauncherSettings& s = m->settings;
  const SystemProfile* sys = m->system;
  for (int i = 0; i < 8; ++i) {
    if (m->analog_offered) {
      // When the system lists its pad modes, an unlisted stored mode falls back to the first
      // entry, and a listed one is kept.
      if (sys->pad_mode_count > 0) {
        bool known = false;
        for (int k = 0; k < sys->pad_mode_count; ++k) known = known || sys->pad_modes[k].mode == s.pad_mode[i];
        if (!known) s.pad_mode[i] = sys->pad_modes[0].mode;
      } else {
        // Without a list, an unset mode becomes 1, and then a player on the keyboard (source 1)
        // gets mode 2 whatever was stored.
        if (s.pad_mode[i] == 0) s.pad_mode[i] = 1;
        if (s.player_source[i] == 1) s.pad_mode[i] = 2;
      }
    } else {
      // With no analog offer there is nothing to choose, so all eight players get the profile's
      // default mode, replacing what was stored.
      s.pad_mode[i] = m->default_pad_mode;
    }
  }
}

// Reads the system's screen kinds and the profile's counts, so it runs after choose_system. Most
// rows are corrected only when offered, which keeps stored values for rows the user cannot see.
void settle_video_settings(LauncherModel* m) {
  LauncherSettings& s = m->settings;
  fix_aspect(m);
  s.display_layout = m->display_layout_count > 0 ? clamp(s.display_layout, 0, m->display_layout_count - 1) : 0;

  if (m->window_size_offered && !in_set(s.window_width, {960, 1280, 1600, 1920})) s.window_width = 960;
  if (m->supersampling_offered) s.supersampling = clamp(s.supersampling, 1, 4);
  if (m->screen_kind_offered) {
    // A system that lists no screen kinds is taken to have four, so the setting then runs from 0
    // to 3.
    const int kinds = m->system->screen_kind_count > 0 ? m->system->screen_kind_count : 4;
    s.screen_kind = clamp(s.screen_kind, 0, kinds - 1);
  }
  if (m->texture_filter_offered) s.texture_filter = s.texture_filter ? 1 : 0;
  if (m->fmv_filter_offered && (s.fmv_filter < 1 || s.fmv_filter > 4)) s.fmv_filter = 4;
  if (m->frame_interp_offered && !in_set(s.interp_fps, {0, 90, 120, 144, 165, 240})) s.interp_fps = 0;
  if (m->vsync_offered && (s.vsync < 1 || s.vsync > 3)) s.vsync = 1;

  launcher_model_apply_renderer_settings(m);
  if (m->language_count > 0) s.language = clamp(s.language, 0, m->language_count - 1);
}

// Dead zone, mouse and motion settings in their ranges; a mouse never set
// up gets its first defaults.
void settle_pointer_settings(LauncherModel* m) {
  LauncherSettings& s = m->settings;
  if (m->deadzone_steps) {
    // Integer division rounds down to a multiple of 5 before the limit applies: 23 becomes 20, and
    // 63 becomes 60 and then 50. The first player's value is also given to the second, and the
    // other six keep theirs.
    const int dz = clamp(s.deadzone_pct[0] / 5 * 5, 0, 50);
    s.deadzone_pct[0] = s.deadzone_pct[1] = dz;
  }
  if (m->mouse_offered) {
    // Zeroed settings land here, because a usable sensitivity is above zero. This branch also
    // moves the first player to the keyboard, and it does not run again once a positive
    // sensitivity is stored.
    if (s.mouse_sensitivity <= 0.0f) {
      s.player_source[0] = 1;
      s.mouse_enabled = 1;
      s.mouse_sensitivity = 0.06f;
      s.mouse_invert_x = 0;
      s.mouse_invert_y = 1;
      s.mouse_binds[0] = 0;
      s.mouse_binds[1] = 2;
      s.mouse_binds[2] = -1;
    } else {
      s.mouse_sensitivity =
          s.mouse_sensitivity < 0.01f ? 0.01f : (s.mouse_sensitivity > 0.5f ? 0.5f : s.mouse_sensitivity);
    }
  }
  if (m->motion_offered) {
    // Zero or less means never set and gives 1.0, not the lower limit. Other values are held to
    // 0.25 to 4.0, so 0.1 becomes 0.25.
    if (s.gyro_sensitivity <= 0.0f) {
      s.gyro_sensitivity = 1.0f;
    } else if (s.gyro_sensitivity < 0.25f) {
      s.gyro_sensitivity = 0.25f;
    } else if (s.gyro_sensitivity > 4.0f) {
      s.gyro_sensitivity = 4.0f;
    }
  }
  // Zero means unset and becomes 8. Other values are held to 1 to 16, so 40 becomes 16 and -3
  // becomes 1.
  if (m->system->ws_cells_offered) s.ws_cells = s.ws_cells == 0 ? 8 : clamp(s.ws_cells, 1, 16);
}

// The start ROM: the host's path when it opens, else the remembered one.
void open_start_rom(LauncherModel* m, const char* start_rom) {
  const char* cache = empty(m->rom_sidecar_name) ? "rom.cfg" : m->rom_sidecar_name;
  char remembered[1024] = {};
  const char* rom = start_rom;
  if (!launcher_util::readable_file(start_rom)) {
    // Tries the host's own cache name first, then rom.cfg, then disc.cfg, and stops at the first
    // that yields a ROM. The name comparisons keep a file that was already tried from being tried
    // again. If all fail, the host's path is passed on even though it could not be opened.
    if (lm_try_cached_rom_name(cache, remembered) ||
        (!lm_same_cache_name(cache, "rom.cfg") && lm_try_cached_rom_name("rom.cfg", remembered)) ||
        (!lm_same_cache_name(cache, "disc.cfg") && lm_try_cached_rom_name("disc.cfg", remembered))) {
      rom = remembered;
    }
  }
  launcher_model_set_rom(m, rom);
  launcher_model_password_reload(m);
}

// The dashboard first, online play, the BIOS verdict, and the setup wizard
// when the run cannot start as it is.
void open_first_view(LauncherModel* m, const LauncherProfile* profile) {
  m->view = 0;
  m->action = 0;
  m->config_player = 0;
  m->wizard_open = 0;
  m->wizard_step = 0;
  np_model_init(m, profile ? profile->netplay_reopen_room : 0, profile ? profile->netplay_room_address : nullptr);

  // After this line a non-null toolchain_check means the host asked for the toolchain step, so
  // code that sees only the pointer can rely on it.
  if (!m->toolchain_step) m->toolchain_check = nullptr;
  launcher_model_refresh_bios_status(m);

  if (m->setup_jobs_offered) {
    // Any one reason opens the wizard: no ROM selected, a ROM whose size text is "--", an
    // unaccepted BIOS where the system panel is offered, or a host that always wants setup. The
    // ROM and the BIOS status must be settled before this test.
    m->wizard_open = !m->rom_selected || std::strcmp(m->rom_size_text, "--") == 0 ||
                     (m->system_panel_offered && !m->bios_ok) || m->setup_always;
    if (m->toolchain_step && m->toolchain_check) m->toolchain_ready = m->toolchain_check(m) ? 1 : 0;
  }
}

}  // namespace

extern "C" {

// Returns 0 only for a null model. Settings and profile may both be null, which gives a default
// run. Keep the order of the calls: offers before settings, and the system before the pad, video
// and pointer steps that read it.
int launcher_model_init(LauncherModel* m, const LauncherSettings* settings, const LauncherProfile* profile,
                        const char* start_rom) {
  if (!m) return 0;
  // Zero is the starting value the later steps count on, with null callbacks and offers off. The
  // model must therefore stay plain data, and anything an earlier run left in it is lost.
  std::memset(m, 0, sizeof *m);
  take_profile(m, profile);
  take_settings(m, settings);
  settle_patch_settings(m);
  settle_assist_defaults(m, profile);
  settle_filters(m);
  if (profile && profile->defaults) {
    // The host's defaults are a separate copy, taken as given. They do not go through the range
    // checks that m->settings gets.
    std::memcpy(&m->defaults, profile->defaults, sizeof m->defaults);
    m->has_defaults = 1;
  }
  m->settings.adaptive_view = m->adaptive_view_offered ? (m->settings.adaptive_view ? 1 : 0) : 0;
  for (int i = 0; i < 2; ++i) m->settings.memcard_enabled[i] = m->settings.memcard_enabled[i] >= 0 ? 1 : 0;

  m->system = choose_system(m, profile);
  settle_pad_modes(m);
  for (int port = 0; port < launcher_model_pak_ports(m); ++port) lm_inspect_tpak(m, port);
  settle_video_settings(m);
  settle_pointer_settings(m);

  open_start_rom(m, start_rom);
  for (int slot = 0; slot < 2; ++slot) lm_inspect_memcard(m, slot);
  open_first_view(m, profile);
  prepare_binding_labels(m);
  return 1;
}

// Copies back the whole record, including the corrections made at the start of the run. A null out
// skips only that copy, and the cartridge ROM step still runs.
void launcher_model_commit(LauncherModel* m, LauncherSettings* out) {
  if (!m) return;
  if (out) std::memcpy(out, &m->settings, sizeof *out);
  lm_persist_cart_rom(m);
}

}  // extern "C"
