// The launcher library's C interface: the fixed-layout records a host shares
// with the launcher and the functions it calls to show one launcher run.
//
// LauncherProfile and LauncherSettings are filled by position by hosts built
// apart from the library, so their layouts are fixed byte for byte (checked
// by the static_asserts in launcher_layout.cpp).
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct KilnLauncherCNetplayCallbacks;
struct LauncherSettings;

// What a host's BIOS check answers. The launcher zero-fills it before each
// call.
typedef struct KilnLauncherCBiosVerify {
  int32_t ok;           // the BIOS is acceptable
  int32_t notice;       // show the message highlighted
  char message[160];    // text for the user
  int32_t needs_regen;  // valid, but not part of the current build
} KilnLauncherCBiosVerify;

// Identity of a disc image as a host's identify callback reports it.
typedef struct LauncherDiscId {
  char serial[16];
  char region[8];
  uint8_t identified;
  int32_t disc_verdict;  // 0 not identified, 3 rejected, else accepted
  int32_t disc_detail;
  int32_t netplay_ok;
  char title[65];
  char note[160];
  int32_t panel_verdict;
} LauncherDiscId;

// A transfer-pak cartridge as a host's inspect callback reports it.
typedef struct LauncherTpakInfo {
  int32_t reserved;
  char title[96];
  char save_text[32];
  char id_text[16];
  int32_t cart_kind;  // 1..4 pick a cartridge picture
} LauncherTpakInfo;

// A memory card as a host's inspect callback reports it (24 bytes).
typedef struct LauncherMemcardInfo {
  int32_t formatted;
  int32_t reserved;
  uint8_t block_used[15];
  uint8_t reserved2;
} LauncherMemcardInfo;

// One disc slot of a multi-disc game (24 bytes).
typedef struct LauncherDiscSlot {
  int32_t number;
  const char* label;
  const char* default_path;
} LauncherDiscSlot;

typedef void (*LauncherProgressFn)(void* context, float fraction, const char* text);
typedef int (*LauncherPrepareFn)(const char* in, char* out, size_t out_size, char* message, size_t message_size);
typedef int (*LauncherJobFn)(const char* in, char* out, size_t out_size, char* message, size_t message_size,
                             LauncherProgressFn progress, void* context);

// What a host with a toolchain step says about its portable build tools.
// The launcher offers a download only when the host names the exact release
// it fetches and that archive's SHA-256 (64 hex digits), which the host's
// ensure-toolchain callback checks before it installs anything.
typedef struct LauncherToolchainInfo {
  const char* installed_version;  // null or empty: none installed
  const char* latest_version;
  int32_t update_available;
  int32_t reserved;
  const char* pinned_version;  // the release a download fetches
  const char* pinned_sha256;   // its archive's SHA-256
} LauncherToolchainInfo;

// What the game itself reads from its settings file, for a host whose game
// does not follow the launcher's own keys.
typedef struct LauncherConfigKeys {
  // Pairs of a KeyMap key and the game's default key text for it (empty:
  // unbound), ended by a null key. Hotkeys left out keep the launcher's
  // defaults.
  const char* const* hotkey_defaults;
  // The section and key of the flag that skips the launcher on boot.
  const char* skip_section;
  const char* skip_key;
} LauncherConfigKeys;

// The host's description of its game; read-only to the launcher. The host
// zero-fills all 928 bytes and sets the fields it uses.
typedef struct LauncherProfile {
  const char* title;                     // 0
  const char* region;                    // 8
  uint32_t expected_crc32;               // 16
  int32_t has_expected_crc32;            // 20
  const uint8_t (*expected_sha256)[32];  // 24
  uint64_t expected_sha256_count;        // 32
  const char* const* expected_sha1;      // 40
  uint64_t expected_sha1_count;          // 48
  int32_t widescreen_offered;            // 56
  int32_t player_count;                  // 60
  int32_t has_msu1_patch;                // 64
  int32_t reserved_68;
  const char* msu1_help_text;   // 72
  const char* msu1_patch_path;  // 80
  const char* save_path;        // 88
  const char* system_name;      // 96
  const char* console_tag;      // 104
  const char* config_path;      // 112
  const char* keybinds_path;    // 120
  int32_t pad_modes_offered;    // 128
  int32_t analog_offered;       // 132
  int32_t default_pad_mode;     // 136
  int32_t controller_panel_hidden;
  int32_t aspect_mask;  // 144
  int32_t window_size_offered;
  int32_t renderer_offered;
  int32_t supersampling_offered;
  int32_t aa_offered;  // 160
  int32_t texture_filter_offered;
  int32_t screen_kind_offered;  // 168
  int32_t frame_interp_offered;
  int32_t spu_hq_offered;  // 176
  int32_t skip_fmv_offered;
  const struct LauncherConfigKeys* config_keys;  // 184
  int32_t system_panel_offered;                  // 192
  int32_t deadzone_steps;                        // 196
  const char* media_noun;                        // 200
  const char* const* language_names;
  int32_t language_count;  // 216
  int32_t reserved_220;
  int (*identify_disc)(const char* path, LauncherDiscId* out);              // 224
  int (*memcard_inspect)(const char* card_path, LauncherMemcardInfo* out);  // 232
  const char* box_art_path;                                                 // 240
  const char* const* view_mode_labels;                                      // 248
  int32_t view_mode_count;                                                  // 256
  int32_t view_mode_flag;                                                   // 260
  const char* const* audio_devices;                                         // 264
  int32_t audio_device_count;                                               // 272
  int32_t reserved_276;
  const char* const* renderer_labels;  // 280
  int32_t renderer_count;              // 288
  int32_t reserved_292;
  const char* const* renderer_ids;  // 296
  const char* renderer_note;        // 304
  int32_t pak_port_limit;           // 312
  int32_t reserved_316;
  int (*tpak_inspect)(const char* cartridge, const char* save, LauncherTpakInfo* out);  // 320
  int32_t bindings_hidden;                                                              // 328
  int32_t mouse_offered;
  int32_t integer_scale_offered;
  int32_t hdpack_offered;
  const char* password_text_path;  // 344
  const char* password_caption;
  const char* password_save_path;
  const char* password_label;
  int32_t password_save_size;  // 376
  int32_t password_offset;
  int32_t zapper_offered;  // 384
  int32_t solar_offered;
  int32_t adaptive_view_offered;  // 392
  int32_t netplay_offered;
  const struct KilnLauncherCNetplayCallbacks* netplay;  // 400
  int32_t netplay_reopen_room;                          // 408
  int32_t reserved_412;
  const char* netplay_room_address;  // 416
  int32_t setup_always;              // 424
  int32_t reserved_428;
  int (*bios_verify)(const char* path, KilnLauncherCBiosVerify* out);                    // 432
  LauncherPrepareFn prepare;                                                             // 440
  const char* prepare_button_label;                                                      // 448
  const char* prepare_step_description;                                                  // 456
  const char* rom_sidecar_name;                                                          // 464
  void (*media_selected)(void* user_data, const char* rom_path, const char* bios_path);  // 472
  void* user_data;                                                                       // 480
  uint8_t reserved_488[8];
  int32_t motion_offered;  // 496
  int32_t sharp_filter_offered;
  int32_t affine_filter_offered;
  int32_t reserved_508;
  const char* const* display_layout_labels;  // 512
  int32_t display_layout_count;              // 520
  int32_t prepare_from_selection;            // 524
  const char* prepare_step_label;            // 528
  const char* prepare_running_text;
  const char* prepare_done_text;
  LauncherJobFn prepare_progress;  // 552
  LauncherJobFn rebuild;           // 560
  int32_t build_after_prepare;     // 568
  int32_t relaunch_after_build;
  const char* rebuild_running_text;  // 576
  const char* rebuild_done_text;
  LauncherJobFn pgo_optimize;  // 592
  const char* pgo_running_text;
  const char* pgo_done_text;
  LauncherJobFn fmv_timing;  // 616
  const char* fmv_timing_running_text;
  const char* fmv_timing_done_text;
  int32_t build_required;  // 640
  int32_t toolchain_step;
  int (*toolchain_check)(void* model);  // 648
  int (*toolchain_ensure)(int mode, const char* archive, char* message, size_t message_size,
                          LauncherProgressFn progress, void* context);  // 656
  int32_t perspective_offered;                                          // 664
  int32_t rewind_offered;
  int32_t vsync_offered;
  int32_t setup_jobs_offered;  // 676
  LauncherJobFn rebuild_with_bios;
  const LauncherToolchainInfo* toolchain_info;  // 688
  const char* aspect_row_label;                 // 696
  const char* aspect_row_tooltip;
  const struct LauncherSettings* defaults;  // 712
  int32_t assist_offered;                   // 720
  int32_t reserved_724;
  const char* assist_text;  // 728
  const char* credits_text;
  int32_t assist_bindings_offered;  // 744
  int32_t reserved_748;
  const char* const* assist_action_names;  // 752
  int32_t assist_action_count;             // 760
  int32_t identity_panel_offered;
  const char* identity_note;  // 768
  int32_t shaders_offered;    // 776
  int32_t fmv_filter_offered;
  const int32_t* assist_default_keys;  // 784
  const int32_t* assist_default_pads;
  int32_t ff_min;  // 800
  int32_t ff_max;
  int32_t rom_patch_offered;  // 808
  int32_t reserved_812;
  const char* patch_note;  // 816
  const char* patch_cache_dir;
  const char* expected_patched_sha1;
  const LauncherDiscSlot* disc_slots;  // 840
  int32_t disc_slot_count;
  int32_t reserved_852;
  const char* icon_path;                                                                                 // 856
  void (*discs_selected)(void* user_data, const char* const paths[], int count, const char* bios_path);  // 864
  int32_t stylus_offered;                                                                                // 872
  int32_t reserved_876;
  int (*convert_sbi)(const char* disc_path, const char* sbi_path, char* out_path, size_t out_size, char* message,
                     size_t message_size);  // 880
  int32_t frame_blend_offered;              // 888
  int32_t run_ahead_offered;
  int32_t snes_display_aspect;  // 896
  int32_t resume_mode;
  int32_t launcher_hotkey_offered;  // 904
  int32_t scanlines_offered;
  const char* const* netplay_modes;  // 912
  int32_t netplay_mode_count;
  int32_t reserved_924;
} LauncherProfile;

// The host's persistent launcher settings, exactly 11,144 bytes. Texts are
// NUL-terminated; flags are 0 or 1.
typedef struct LauncherSettings {
  int32_t output_method;  // 0 SDL, 1 SDL-Software, 2 OpenGL
  int32_t window_scale;
  int32_t fullscreen;  // 0 off, 1 borderless, 2 exclusive
  int32_t ignore_aspect;
  int32_t linear_filter;  // 16
  int32_t widescreen;
  int32_t reserved_24;
  int32_t audio_enabled;  // 28
  int32_t audio_rate;
  int32_t volume;
  int32_t player_source[8];  // 40: 0 none, 1 keyboard, 2 gamepad
  int32_t deadzone_pct[8];   // 72
  int32_t skip_launcher;     // 104
  int32_t msu1_enabled;
  char msu1_dir[512];   // 112
  int32_t pad_mode[8];  // 624
  int32_t aspect;       // 656
  int32_t window_width;
  int32_t renderer;
  int32_t supersampling;
  int32_t anti_aliasing;  // 672
  int32_t texture_filter;
  int32_t screen_kind;  // 680
  int32_t frame_interp;
  int32_t interp_fps;
  int32_t spu_hq;
  int32_t skip_fmv;  // 696
  int32_t turbo_loads;
  int32_t language;
  char bios_path[512];         // 708
  char memcard_path[2][512];   // 1220
  int32_t memcard_enabled[2];  // 2244
  char audio_device[128];      // 2252
  char tpak_rom[4][512];       // 2380
  char tpak_save[4][512];      // 4428
  int32_t tpak_state[4];       // 6476: 1 on, -1 off, 0 on when a cartridge is set
  int32_t mouse_enabled;       // 6492
  float mouse_sensitivity;     // 6496
  int32_t mouse_invert_x;
  int32_t mouse_invert_y;
  int32_t mouse_binds[3];
  int32_t integer_scale;  // 6520
  int32_t hdpack_enabled;
  char hdpack_dir[512];  // 6528
  int32_t ws_cells;      // 7040
  int32_t adaptive_view;
  char player_name[64];         // 7048
  uint8_t netplay_launch[236];  // 7112
  char pad_guid[8][40];         // 7348
  float gyro_sensitivity;       // 7668
  int32_t sharp_filter;
  int32_t affine_filter;
  char solar_zip[16];     // 7680
  char solar_country[8];  // 7696
  int32_t solar_source;   // 7704: 0 live, 1 fixed
  int32_t solar_manual_step;
  int32_t solar_full_sun;  // 7712
  int32_t display_layout;
  int32_t geometry_correction;
  int32_t perspective_texturing;
  int32_t multitap_enabled;  // 7728
  int32_t multitap_analog;
  int32_t assist_tools_on;        // 7736
  uint8_t player_bindings[1536];  // 7740: key and pad codes per player and button
  int32_t ff_multiplier;          // 9276
  int32_t assist_keys[8];         // 9280
  int32_t assist_pads[8];         // 9312
  int32_t rewind_depth;           // 9344
  int32_t rewind_interval;
  char identity_value[64];  // 9352
  char shader_path[512];    // 9416
  int32_t fmv_filter;       // 9928
  int32_t vsync;
  int32_t rom_patch_enabled;   // 9936
  char rom_patch_path[512];    // 9940
  char patch_source_rom[512];  // 10452
  char patched_sha1[41];       // 10964
  char patched_crc32[9];       // 11005
  uint8_t reserved_11014[2];
  int32_t rewind_enabled;  // 11016
  int32_t disc_number;
  int32_t virtual_stylus;
  int32_t frame_blend;  // 11028
  int32_t run_ahead;
  char renderer_id[64];     // 11036
  int32_t pad_instance[8];  // 11100
  int32_t scanlines_on;     // 11132
  int32_t scanline_strength;
  int32_t netplay_mode;  // 11140
} LauncherSettings;

// Runs one launcher session on the calling thread. 0 Play, 1 quit, 2 not
// shown, 3 relaunch; on 0 and 3 out_path receives the ROM path to run.
int kiln_launcher_run_window(const char* title, LauncherSettings* settings, const LauncherProfile* profile,
                             const char* base_dir, const char* start_rom, char* out_path, size_t out_size);
void kiln_launcher_set_preserve_sdl(int preserve);
int kiln_launcher_relaunch_exe(char* buf, size_t size);

// Digests over an in-memory buffer.
uint32_t kilnui_crc32_compute(const void* data, size_t size);
void kilnui_sha256_compute(const void* data, size_t size, uint8_t out[32]);
void kilnui_sha1_compute(const void* data, size_t size, uint8_t out[20]);
void kilnui_sha1_hex(const uint8_t digest[20], char out[41]);

// Writes a blank 128 KiB memory card image; 0 on success, -1 otherwise.
int kilnui_memcard_format_file(const char* path);

#ifdef __cplusplus
}
#endif
