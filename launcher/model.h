// The launcher's state for one launcher run and the C functions that change
// it. The screens read the model's fields directly and change them only
// through these functions (the action code and their own dialog flags
// excepted).
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "launcher/launcher.h"
#include "launcher/mod_filters.h"
#include "launcher/netplay.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---------------------------------------------------------------------------
// Built-in console descriptions.

typedef struct SystemPadButton {
  const char* name;
  int32_t index;
} SystemPadButton;

typedef struct SystemPadMode {
  int32_t mode;
  const char* name;
  int32_t button_count;
} SystemPadMode;

typedef struct SystemProfile {
  const char* tag;
  const char* name;
  const char* media_noun;
  const SystemPadButton* pad_buttons;
  int32_t pad_button_count;
  const char* pad_image;
  const char* pad_image_analog;
  const char* pad_image_digital;
  int32_t key_slots;
  const SystemPadMode* pad_modes;
  int32_t pad_mode_count;
  int32_t has_pak_ports;
  int32_t save_kind;  // 0 no save panel, 1 with a host save path, 2 always
  int32_t ws_cells_offered;
  int32_t disc_media;
  uint32_t hotkey_mask;
  const char* const* dashboard_panels;  // null-terminated
  const char* const* settings_panels;
  const char* const* controller_panels;
  const char* const* screen_kinds;
  int32_t screen_kind_count;
  const char* const* file_patterns;
  int32_t file_pattern_count;
  const char* file_filter_text;
  const char* renderer_labels[2];
  int32_t language_row;
  const char* brand_image;
  const char* wordmark_image;
  int32_t has_pad_bindings;
  const int32_t* bind_order;
  int32_t bind_order_columns;
  int32_t bind_order_rows;
  // The game asks its audio device for one rate of its own: no sample-rate
  // choice is offered.
  int32_t audio_rate_fixed;
} SystemProfile;

// The eleven built-in profiles, and lookup by tag (null when unknown).
extern const SystemProfile* const kSystemProfiles[11];
const SystemProfile* launcher_system_profile_by_tag(const char* tag);

// ---------------------------------------------------------------------------
// The model record.

enum { kLauncherBindButtons = 24, kLauncherLabelSize = 32 };

typedef struct LauncherModel {
  // Game identity.
  const char* title;
  const char* region;
  const char* system_name;
  const char* rom_sidecar_name;

  // Host capability flags and values.
  uint8_t widescreen_offered;
  uint8_t msu1_offered;
  const char* msu1_help_text;
  const char* msu1_patch_path;
  uint8_t save_path_given;
  const char* save_path;
  uint8_t solar_offered;
  uint8_t resume_mode;
  uint8_t launcher_hotkey_offered;
  uint8_t integer_scale_offered;
  uint8_t hdpack_offered;
  const char* password_text_path;
  const char* password_caption;
  const char* password_save_path;
  const char* password_label;
  int32_t password_save_size;
  int32_t password_offset;
  char password_text[128];
  uint8_t zapper_offered;
  // The game's own settings keys (hotkey defaults, the skip flag); null: the
  // launcher's.
  const LauncherConfigKeys* config_keys;

  // Memory cards.
  uint16_t memcard_blocks[2];
  uint8_t memcard_formatted[2];
  uint8_t memcard_inspected[2];
  uint8_t memcard_fresh[2];

  // Host callbacks.
  int (*identify_disc)(const char* path, LauncherDiscId* out);
  int (*convert_sbi)(const char*, const char*, char*, size_t, char*, size_t);
  int (*memcard_inspect)(const char* card_path, LauncherMemcardInfo* out);
  int (*bios_verify)(const char* path, KilnLauncherCBiosVerify* out);
  void (*media_selected)(void* user_data, const char* rom_path, const char* bios_path);
  void (*discs_selected)(void* user_data, const char* const paths[], int count, const char* bios_path);
  void* user_data;

  // Setup jobs (copied only when offered).
  LauncherPrepareFn prepare;
  LauncherJobFn prepare_progress;
  LauncherJobFn rebuild;
  LauncherJobFn rebuild_with_bios;
  int32_t build_required;
  int32_t toolchain_step;
  int (*toolchain_check)(void* model);
  const char* prepare_button_label;

  // Relaunch.
  uint8_t relaunch_state;
  char relaunch_exe[512];

  // Box art and transfer paks.
  const char* box_art_path;
  int32_t pak_port_limit;
  int (*tpak_inspect)(const char* cartridge, const char* save, LauncherTpakInfo* out);
  LauncherTpakInfo tpak_info[4];
  uint8_t tpak_inspected[4];

  // Audio devices and renderers.
  const char* const* audio_devices;
  int32_t audio_device_count;
  const char* const* renderer_labels;
  int32_t renderer_count;
  const char* const* renderer_ids;
  const char* renderer_note;

  // Single rows.
  uint8_t bindings_hidden;
  uint8_t mouse_offered;
  uint8_t motion_offered;
  uint8_t sharp_filter_offered;
  uint8_t affine_filter_offered;
  uint8_t frame_blend_offered;
  uint8_t run_ahead_offered;
  uint8_t shaders_offered;

  // Netplay and mods.
  uint8_t netplay_enabled;
  const char* const* netplay_modes;
  int32_t netplay_mode_count;
  uint8_t setup_jobs_offered;
  const struct KilnLauncherCNetplayCallbacks* netplay;
  const KilnLauncherCModCallbacks* mods;
  char mod_error[256];
  int32_t mod_feature_selected;
  int32_t mod_package_selected;
  uint8_t mods_tab;  // 0 features, 1 installed packages
  char mod_search[96];

  // ROM patching.
  uint8_t rom_patch_offered;
  const char* patch_note;
  const char* patch_cache_dir;
  const char* expected_patched_sha1;
  uint8_t patch_state;
  char patch_status[256];
  char patched_rom_path[512];
  char patched_sha1_hex[41];

  // View and layout choices.
  const char* const* view_mode_labels;
  int32_t view_mode_count;
  uint8_t view_mode_flag;
  const char* aspect_row_label;
  const char* aspect_row_tooltip;
  uint8_t adaptive_view_offered;
  const char* const* display_layout_labels;
  int32_t display_layout_count;

  // Assist tools.
  uint8_t assist_offered;
  const char* assist_text;
  uint8_t stylus_offered;
  uint8_t assist_bindings_offered;
  const char* const* assist_action_names;
  int32_t assist_action_count;
  const char* credits_text;
  int32_t ff_min;
  int32_t ff_max;
  int32_t assist_default_keys[8];
  int32_t assist_default_pads[8];

  // Players and expected digests.
  int32_t player_count;
  uint32_t expected_crc32;
  uint8_t has_expected_crc32;
  const uint8_t (*expected_sha256)[32];
  uint64_t expected_sha256_count;
  const char* const* expected_sha1;
  uint64_t expected_sha1_count;
  uint8_t has_msu1_patch;

  // Controller and row flags.
  uint8_t pad_modes_offered;
  uint8_t analog_offered;
  int32_t default_pad_mode;
  uint8_t controller_panel_hidden;
  int32_t aspect_mask;
  uint8_t window_size_offered;
  uint8_t renderer_offered;
  uint8_t supersampling_offered;
  uint8_t aa_offered;
  uint8_t texture_filter_offered;
  uint8_t fmv_filter_offered;
  uint8_t screen_kind_offered;
  uint8_t scanlines_offered;
  uint8_t frame_interp_offered;
  uint8_t spu_hq_offered;
  uint8_t rewind_offered;
  uint8_t vsync_offered;
  uint8_t skip_fmv_offered;
  uint8_t perspective_offered;
  uint8_t integer_scale_row;
  uint8_t system_panel_offered;
  uint8_t deadzone_steps;
  uint8_t identity_panel_offered;

  // Identity text, media noun, languages, system profile.
  const char* identity_note;
  const char* media_noun;
  const char* const* language_labels;
  int32_t language_count;
  const SystemProfile* system;

  // ROM selection and identity.
  uint8_t rom_selected;
  char rom_path[512];
  char rom_display_name[128];
  char rom_size_text[48];
  char rom_sha1_hex[41];
  uint8_t rom_crc32_ok;
  uint8_t rom_sha256_ok;
  uint8_t rom_sha1_ok;
  uint8_t msu1_offer;
  uint8_t msu1_done;
  LauncherDiscId disc_id;

  // Disc slots.
  const LauncherDiscSlot* discs;
  int32_t disc_count;
  int32_t disc_selected;
  int32_t disc_number;
  char disc_paths[8][512];
  char disc_labels[8][32];

  // Settings, defaults.
  LauncherSettings settings;
  LauncherSettings defaults;
  uint8_t has_defaults;
  uint8_t snes_settings;

  // Navigation and result.
  int32_t view;    // 0 dashboard .. 9 sign-in
  int32_t action;  // 0 none, 1 play, 2 closed, 3 relaunch
  int32_t config_player;

  // Setup wizard and BIOS.
  uint8_t wizard_open;
  int32_t wizard_step;
  uint8_t setup_always;
  // The chosen BIOS lives in settings.bios_path (a full path; empty: none).
  uint8_t bios_ok;
  uint8_t bios_notice;
  uint8_t bios_needs_regen;
  char bios_message[256];
  uint8_t bios_confirm_open;
  char bios_pending_path[512];
  uint8_t bios_previous_saved;
  char bios_previous_path[512];
  uint8_t bios_reopen_wizard;
  uint8_t bios_play_prompt;
  uint8_t pgo_confirm_open;
  uint8_t fmv_timing_confirm_open;
  uint8_t toolchain_auto_download;
  uint8_t toolchain_ready;
  uint8_t toolchain_update_available;
  uint8_t toolchain_update_skipped;
  char toolchain_zip_path[512];
  uint8_t build_done;
  uint8_t job_running;
  float job_progress;
  char job_title[128];
  char job_message[256];
  char setup_error[256];
  LauncherJobFn pgo_optimize;
  LauncherJobFn fmv_timing;

  // Setup worker (setup_worker.cpp): the host's job texts and switches, the
  // sweep of an indeterminate bar and the number of the job this model runs.
  float job_pulse;
  uint32_t job_generation;
  int (*toolchain_ensure)(int mode, const char* archive, char* message, size_t message_size,
                          LauncherProgressFn progress, void* context);
  const LauncherToolchainInfo* toolchain_info;
  uint8_t build_after_prepare;
  uint8_t relaunch_after_build;
  uint8_t prepare_from_selection;
  const char* prepare_step_label;
  const char* prepare_step_description;
  const char* prepare_running_text;
  const char* prepare_done_text;
  const char* rebuild_running_text;
  const char* rebuild_done_text;
  const char* pgo_running_text;
  const char* pgo_done_text;
  const char* fmv_timing_running_text;
  const char* fmv_timing_done_text;

  // Netplay state (the pages, the room and their dialogs). Texts are cut to
  // their size.
  uint8_t np_listing;  // a connection and listing was requested this visit
  int32_t np_kind;     // 1 LAN / Direct IP, 2 online lobby server, 0 none
  char np_status[160];
  int32_t np_selected_lobby;  // -1 none
  uint8_t np_lan_room;        // the room was entered without the lobby server
  char np_lan_address[96];
  int32_t np_room_seats;
  char np_lobby_server_url[256];
  char np_host_ip[64];
  char np_preferred_ip[64];
  char np_host_port[16];
  HostAddress np_host_addresses[8];
  int32_t np_host_address_count;
  char np_name_edit[64];
  char np_name_error[128];
  uint8_t np_name_open;
  uint8_t np_name_prompted;
  char lobby_name[96];
  char np_lobby_name_error[128];
  uint8_t np_host_open;
  int32_t np_input_delay;
  int32_t np_input_prediction;
  uint8_t np_manual_delay;
  uint8_t np_manual_prediction;
  uint8_t np_rollback;
  int32_t netplay_seats;
  uint8_t np_lan_only;
  char np_host_password[64];
  // The room and its chat.
  uint8_t np_lobby_settings_open;
  char np_public_ip[64];
  uint8_t np_public_ip_fetched;
  char np_lobby_chat[256];
  uint32_t np_lobby_chat_seen;
  uint8_t np_lobby_chat_refocus;
  // The server chat of the netplay page.
  char np_server_chat[256];
  uint32_t np_server_chat_seen;
  uint8_t np_server_chat_refocus;
  // Dialog flags and fields.
  uint8_t np_network_settings_open;
  uint8_t np_join_lobby_open;
  uint8_t np_join_direct_open;
  uint8_t np_automatch_open;
  uint8_t np_match_found_shown;
  uint8_t np_moderation_open;
  uint8_t np_report_open;
  char np_join_password[64];
  char np_direct_host[64];
  char np_direct_port[16];
  char np_report_message_id[40];
  char np_report_player[64];
  int32_t np_report_reason;
  char np_report_note[512];
  char np_report_error[160];

  // Restore defaults, capture state and binding labels.
  uint8_t restore_confirm_open;
  uint8_t zapper_mouse;
  uint8_t zapper_crosshair;
  int32_t bind_button_count;
  char bind_key_labels[kLauncherBindButtons][kLauncherLabelSize];
  char bind_key2_labels[kLauncherBindButtons][kLauncherLabelSize];
  char bind_pad_labels[kLauncherBindButtons][kLauncherLabelSize];
  char bind_pad2_labels[kLauncherBindButtons][kLauncherLabelSize];
  char pad_names[8][64];
  char extra_bind_labels[9][2][kLauncherLabelSize];

  // Labels of the binding hub, by player (0-7) and page button.
  char key_labels[8][kLauncherBindButtons][kLauncherLabelSize];
  char alt_key_labels[8][kLauncherBindButtons][kLauncherLabelSize];
  char pad_labels[8][kLauncherBindButtons][kLauncherLabelSize];
  char camera_labels[12][kLauncherLabelSize];
  char hotkey_labels[18][kLauncherLabelSize];

  // Controller choice and capture state. The settings record keeps each
  // player's controller instance id; pad_instance_ref holds id + 1, 0 for none.
  int32_t pad_instance_ref[8];
  uint8_t skip_confirm_open;
  // The confirmation before Clear removes the battery save is showing.
  uint8_t clear_save_confirm_open;
  uint8_t capture_active;
  int32_t capture_button;
  int32_t capture_slot;
  uint8_t capture_pad;
  uint8_t map_all_active;
  uint8_t map_all_wait_rest;
  int32_t map_all_step;
  uint8_t capture_accepts_mouse;
  uint8_t camera_capture_active;
  int32_t camera_capture_index;
  uint8_t assist_capture_active;
  uint8_t hotkey_capture_active;
  int32_t hotkey_capture_index;
  // Set when Escape ended a button capture; the bindings table's Auto Map
  // stops on it (the capture takes the key before the screens see it).
  uint8_t capture_escaped;
} LauncherModel;

// ---------------------------------------------------------------------------
// Model life (launcher_model.cpp).

int launcher_model_init(LauncherModel* model, const LauncherSettings* settings, const LauncherProfile* profile,
                        const char* start_rom);
void launcher_model_commit(LauncherModel* model, LauncherSettings* out);

// ---------------------------------------------------------------------------
// Settings cycles and labels (settings_cycles.cpp).

void launcher_model_set_view(LauncherModel* m, int v);
void launcher_model_open_config(LauncherModel* m, int player);
int launcher_model_can_restore_defaults(const LauncherModel* m);
void launcher_model_request_restore_defaults(LauncherModel* m);
void launcher_model_restore_defaults(LauncherModel* m);
void launcher_model_cancel_restore_defaults(LauncherModel* m);
void launcher_model_cycle_scale(LauncherModel* m);
void launcher_model_set_scale(LauncherModel* m, int s);
const char* launcher_model_scale_label(const LauncherModel* m);
void launcher_model_toggle_filter(LauncherModel* m);
void launcher_model_cycle_scaling_filter(LauncherModel* m);
const char* launcher_model_scaling_filter_label(const LauncherModel* m);
void launcher_model_toggle_affine_filter(LauncherModel* m);
void launcher_model_toggle_frame_blend(LauncherModel* m);
void launcher_model_set_run_ahead(LauncherModel* m, int n);
void launcher_model_toggle_widescreen(LauncherModel* m);
void launcher_model_toggle_adaptive_view(LauncherModel* m);
void launcher_model_cycle_view_mode(LauncherModel* m);
const char* launcher_model_view_mode_label(const LauncherModel* m);
void launcher_model_cycle_display_layout(LauncherModel* m);
const char* launcher_model_display_layout_label(const LauncherModel* m);
int launcher_model_ws_cells_delta(LauncherModel* m, int d);
const char* launcher_model_ws_cells_label(const LauncherModel* m);
int launcher_model_aspect_offered(const LauncherModel* m, int k);
void launcher_model_cycle_aspect(LauncherModel* m);
const char* launcher_model_aspect_label(const LauncherModel* m);
void launcher_model_cycle_freq(LauncherModel* m);
const char* launcher_model_freq_label(const LauncherModel* m);
void launcher_model_volume_delta(LauncherModel* m, int d);
void launcher_model_cycle_window_size(LauncherModel* m);
const char* launcher_model_window_size_label(const LauncherModel* m);
void launcher_model_apply_renderer_settings(LauncherModel* m);
void launcher_model_toggle_renderer(LauncherModel* m);
int launcher_model_renderer_count(const LauncherModel* m);
int launcher_model_renderer_offered(const LauncherModel* m);
const char* launcher_model_renderer_id(const LauncherModel* m);
void launcher_model_set_renderer_id(LauncherModel* m, const char* text);
const char* launcher_model_renderer_note(const LauncherModel* m);
const char* launcher_model_renderer_label_at(const LauncherModel* m, int i);
void launcher_model_set_renderer(LauncherModel* m, int i);
void launcher_model_set_vsync(LauncherModel* m, int v);
const char* launcher_model_renderer_label(const LauncherModel* m);
void launcher_model_cycle_supersampling(LauncherModel* m);
const char* launcher_model_supersampling_label(const LauncherModel* m);
void launcher_model_cycle_aa(LauncherModel* m);
const char* launcher_model_aa_label(const LauncherModel* m);
void launcher_model_toggle_texture_filter(LauncherModel* m);
const char* launcher_model_texture_filter_label(const LauncherModel* m);
void launcher_model_cycle_fmv_filter(LauncherModel* m);
const char* launcher_model_fmv_filter_label(const LauncherModel* m);
void launcher_model_set_shader_path(LauncherModel* m, const char* path);
void launcher_model_clear_shader_path(LauncherModel* m);
int launcher_model_toggle_geometry_correction(LauncherModel* m);
void launcher_model_toggle_perspective_texturing(LauncherModel* m);
int launcher_model_geometry_correction_inert(const LauncherModel* m);
int launcher_model_cycle_screen_kind(LauncherModel* m);
const char* launcher_model_screen_kind_label(const LauncherModel* m);
void launcher_model_toggle_scanlines(LauncherModel* m);
void launcher_model_set_scanline_strength_pct(LauncherModel* m, int p);
int launcher_model_scanline_strength_pct(const LauncherModel* m);
int launcher_model_toggle_frame_interp(LauncherModel* m);
void launcher_model_cycle_interp_fps(LauncherModel* m);
const char* launcher_model_interp_fps_label(const LauncherModel* m);
void launcher_model_toggle_spu_hq(LauncherModel* m);
void launcher_model_toggle_rewind_enabled(LauncherModel* m);
void launcher_model_cycle_rewind_depth(LauncherModel* m);
const char* launcher_model_rewind_depth_label(const LauncherModel* m);
void launcher_model_cycle_rewind_interval(LauncherModel* m);
const char* launcher_model_rewind_interval_label(const LauncherModel* m);
void launcher_model_cycle_vsync(LauncherModel* m);
const char* launcher_model_vsync_label(const LauncherModel* m);
void launcher_model_toggle_vsync(LauncherModel* m);
int launcher_model_toggle_skip_fmv(LauncherModel* m);
int launcher_model_toggle_turbo_loads(LauncherModel* m);
int launcher_model_cycle_fullscreen(LauncherModel* m);
const char* launcher_model_fullscreen_label(const LauncherModel* m);
void launcher_model_set_fullscreen(LauncherModel* m, int f);
int launcher_model_toggle_fullscreen(LauncherModel* m);
void launcher_model_cycle_language(LauncherModel* m);
const char* launcher_model_language_label(const LauncherModel* m);
int launcher_model_cycle_deadzone_pct(LauncherModel* m);
const char* launcher_model_deadzone_pct_label(const LauncherModel* m);
const char* launcher_model_player_src_label(const LauncherModel* m, int p);
const char* launcher_button_name(int i);
const char* launcher_hotkey_name(int i);
const char* launcher_view_name(int i);

// ---------------------------------------------------------------------------
// ROM selection and identity, file helpers (rom_identity.cpp).

int launcher_model_set_rom(LauncherModel* m, const char* path);
const char* launcher_model_rom_path(const LauncherModel* m);
const char* launcher_model_effective_rom_path(const LauncherModel* m);
int launcher_model_rom_verified(const LauncherModel* m);
int lm_try_cached_rom_name(const char* cache_name, char* out);
void lm_persist_cart_rom(LauncherModel* m);
void lm_persist_setup_sidecars(LauncherModel* m);
int lps_streq_ci(const char* a, const char* b);
int lm_same_cache_name(const char* a, const char* b);
int lm_cache_candidate_path(const char* dir, const char* name, char* out, size_t size);
int lm_write_sidecar_in_dir(const char* dir, const char* name, const char* value);
int lm_read_whole_file(const char* path, uint8_t** out_data, uint64_t* out_size);
int lm_path_stem(const char* path, char* out);
// 1 when path ends in ".sbi" in any case.
int lm_is_sbi_path(const char* path);
int lm_copy_file(const char* src, const char* dst);
int launcher_model_discs_ready_count(const LauncherModel* m);

// The largest image the launcher reads whole for its digests.
enum { kLauncherMaxImageBytes = 64 * 1024 * 1024 };

// ---------------------------------------------------------------------------
// The Super Nintendo host's settings file (snes_settings.cpp). Every call does
// nothing for other systems.

int launcher_settings_supported(const LauncherProfile* profile);
void launcher_settings_load(LauncherSettings* settings, const LauncherProfile* profile);
// Writes the keys whose values differ between current and before.
void launcher_settings_save(const LauncherSettings* current, const LauncherSettings* before,
                            const LauncherProfile* profile);
// The loader's reading of the file's text.
void lm_settings_apply_ini(LauncherSettings* settings, const LauncherProfile* profile, const char* text, size_t size);

// ---------------------------------------------------------------------------
// ROM patching (rom_patch.cpp). The appliers return a new heap image (free()
// it) and never change their inputs; on failure nothing is returned.

// 0 unrecognised, 1 IPS, 2 IPS32, 3 BPS.
int ips_detect_format(const void* patch, size_t size);
bool rom_patch_apply(const void* source, size_t source_size, const void* patch, size_t patch_size, uint8_t** out,
                     size_t* out_size);
bool ips_apply(const void* source, size_t source_size, const void* patch, size_t patch_size, uint8_t** out,
               size_t* out_size);
bool bps_apply(const void* source, size_t source_size, const void* patch, size_t patch_size, uint8_t** out,
               size_t* out_size);
void launcher_model_set_rom_patch(LauncherModel* m, const char* path);
void launcher_model_toggle_rom_patch(LauncherModel* m);
void launcher_model_clear_rom_patch(LauncherModel* m);
// 1 when launching may go on, 0 when it must stop (the reason is in
// patch_status).
int launcher_model_prepare_rom_patch(LauncherModel* m);
void launcher_model_apply_msu1_patch(LauncherModel* m);
void launcher_model_skip_msu1_patch(LauncherModel* m);

// ---------------------------------------------------------------------------
// Disc slots (disc_slots.cpp).

int launcher_model_disc_count(const LauncherModel* m);
int launcher_model_disc_selected(const LauncherModel* m);
int launcher_model_disc_number(const LauncherModel* m, int i);
const char* launcher_model_disc_label(LauncherModel* m, int i);
const char* launcher_model_disc_path(const LauncherModel* m, int i);
const char* launcher_model_disc_suggested_name(const LauncherModel* m, int i);
int launcher_model_disc_ready(const LauncherModel* m, int i);
void launcher_model_select_disc(LauncherModel* m, int i);
void launcher_model_set_disc_path(LauncherModel* m, int i, const char* path);
// Fills the slots that are not ready from the first ready one's name;
// returns the number of slots filled.
int launcher_model_autofill_sibling_discs(LauncherModel* m);

// ---------------------------------------------------------------------------
// BIOS choice and setup wizard state (bios_setup.cpp).

void launcher_model_refresh_bios_status(LauncherModel* m);
void launcher_model_set_bios_path(LauncherModel* m, const char* path);
void launcher_model_request_bios_path(LauncherModel* m, const char* path);
void launcher_model_bios_confirm_accept(LauncherModel* m);
void launcher_model_bios_confirm_cancel(LauncherModel* m);
int launcher_model_bios_blocks_play(const LauncherModel* m);
void launcher_model_bios_play_prompt(LauncherModel* m);
void launcher_model_bios_play_cancel(LauncherModel* m);
void launcher_model_bios_play_use_openbios(LauncherModel* m);
void launcher_model_bios_play_generate(LauncherModel* m);
int launcher_model_setup_media_confirm_only(const LauncherModel* m);
int launcher_model_setup_needs_bios_regen(const LauncherModel* m);
int launcher_model_can_start_bios_regen(const LauncherModel* m);
const char* launcher_model_setup_bios_regen_blocker(const LauncherModel* m);
void launcher_model_setup_start_bios_regen(LauncherModel* m);
int launcher_model_can_finish_setup(const LauncherModel* m);
int launcher_model_can_launch(const LauncherModel* m);
int launcher_model_netplay_disc_ok(const LauncherModel* m);
void launcher_model_finish_setup(LauncherModel* m);
int launcher_model_can_advance_toolchain(const LauncherModel* m);
void launcher_model_skip_toolchain_update(LauncherModel* m);
void launcher_model_request_pgo_optimize(LauncherModel* m);
void launcher_model_pgo_confirm_cancel(LauncherModel* m);
void launcher_model_request_fmv_timing_optimize(LauncherModel* m);
void launcher_model_fmv_timing_confirm_cancel(LauncherModel* m);

// ---------------------------------------------------------------------------
// Peripherals (peripherals.cpp).

void launcher_model_set_memcard_path(LauncherModel* m, int slot, const char* path);
void launcher_model_toggle_memcard(LauncherModel* m, int slot);
void launcher_model_new_memcard(LauncherModel* m, int slot, const char* path);
int launcher_model_memcard_blocks_used(const LauncherModel* m, int slot);
void lm_inspect_memcard(LauncherModel* m, int slot);
int launcher_model_pak_ports(const LauncherModel* m);
void launcher_model_set_tpak_rom(LauncherModel* m, int port, const char* path);
void launcher_model_set_tpak_save(LauncherModel* m, int port, const char* path);
void launcher_model_clear_tpak(LauncherModel* m, int port);
int launcher_model_tpak_enabled(const LauncherModel* m, int port);
void launcher_model_toggle_tpak(LauncherModel* m, int port);
void lm_inspect_tpak(LauncherModel* m, int port);
int launcher_model_multitap_available(const LauncherModel* m);
int launcher_model_multitap_enabled(const LauncherModel* m);
void launcher_model_toggle_multitap(LauncherModel* m);
int launcher_model_multitap_analog_available(const LauncherModel* m);
int launcher_model_multitap_analog_enabled(const LauncherModel* m);
void launcher_model_toggle_multitap_analog(LauncherModel* m);
int launcher_model_visible_player_count(const LauncherModel* m);
int launcher_model_virtual_stylus_available(const LauncherModel* m);
int launcher_model_virtual_stylus_enabled(const LauncherModel* m);
void launcher_model_toggle_virtual_stylus(LauncherModel* m);
void launcher_model_toggle_zapper_mouse(LauncherModel* m);
void launcher_model_toggle_zapper_crosshair(LauncherModel* m);

// ---------------------------------------------------------------------------
// Save tools and media options (save_tools.cpp). The two save tools answer
// 1 when they acted, 0 when they had nothing to do or refused. Both first
// keep the save as the newest of its backups: "<save>.bak", the older ones
// moving on to "<save>.bak1" ... "<save>.bak9"; only a tenth older one is
// dropped.

int launcher_model_import_sram(LauncherModel* m, const char* path);
int launcher_model_clear_sram(LauncherModel* m);
// The Clear button asks first: the request opens the confirmation (when
// there is a save), confirming clears, cancelling closes it.
void launcher_model_request_clear_sram(LauncherModel* m);
int launcher_model_clear_sram_confirm(LauncherModel* m);
void launcher_model_clear_sram_cancel(LauncherModel* m);
void launcher_model_password_reload(LauncherModel* m);
void launcher_model_password_commit(LauncherModel* m, const char* text);
void launcher_model_toggle_msu1(LauncherModel* m);
void launcher_model_set_msu1_dir(LauncherModel* m, const char* path);
void launcher_model_set_solar_zip(LauncherModel* m, const char* text);
void launcher_model_set_solar_country(LauncherModel* m, const char* text);
void launcher_model_set_solar_source(LauncherModel* m, int source);
void launcher_model_set_solar_manual_step(LauncherModel* m, int step);
void launcher_model_set_solar_full_sun(LauncherModel* m, int level);
void launcher_model_toggle_integer_scale(LauncherModel* m);
void launcher_model_toggle_hdpack(LauncherModel* m);
void launcher_model_set_hdpack_dir(LauncherModel* m, const char* path);
void launcher_model_set_audio_device(LauncherModel* m, const char* name);
const char* launcher_model_audio_device_label(const LauncherModel* m);

// ---------------------------------------------------------------------------
// Desktop file pickers (desktop_pickers.cpp).

int launcher_native_file_picker_available(void);
int launcher_pick_rom(char* buf, size_t size);
int launcher_try_pick_folder(const char* title, char* buf, size_t size);
int launcher_pick_folder(const char* title, char* buf, size_t size);
int launcher_try_pick_file(const char* title, const char* const* patterns, int count, const char* description,
                           char* buf, size_t size);
int launcher_pick_file(const char* title, const char* const* patterns, int count, const char* description, char* buf,
                       size_t size);
int launcher_try_pick_save_file(const char* title, const char* const* patterns, int count, const char* description,
                                char* buf, size_t size);
int launcher_pick_save_file(const char* title, const char* const* patterns, int count, const char* description,
                            char* buf, size_t size);
int launcher_file_picker_selftest(void);
// 1 when the file name's extension is accepted by one of the patterns (or no
// filter is given).
int launcher_file_matches_patterns(const char* path, const char* const* patterns, int count);

// ---------------------------------------------------------------------------
// Controller polling (input.cpp).

typedef struct LauncherGamepadInfo {
  int instance_id;
  char name[64];
  char guid[40];
  int gyro_valid;
  float gyro;
} LauncherGamepadInfo;

int launcher_input_poll(LauncherGamepadInfo* out, int max, int gyro);
int launcher_input_gamepad_button_mask(int instance_id);
int launcher_input_gamepad_at_rest(int instance_id);
void launcher_input_shutdown(void);

#ifdef __cplusplus
}
#endif
