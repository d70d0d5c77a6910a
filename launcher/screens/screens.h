// The launcher screens' own interface: the pick requests, the built-in file
// browser, the panel registry and the drawing entry points, shared by the
// screens' units and their tests.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <imgui.h>

#include "launcher/binds.h"
#include "launcher/model.h"
#include "launcher/screens/widgets.h"
#include "launcher/screens/window.h"

// ---------------------------------------------------------------------------
// Panels.

struct LauncherPanel {
  const char* id;
  int page;  // 0 dashboard, 1 settings, 2 controller page
  int size;  // 0 main, 1 card, 2 wide
  int (*available)(const LauncherModel*);
  void (*draw)(LauncherModel*, const LauncherTheme*);
};

extern "C" {
const char* launcher_backend_name(void);
const LauncherPanel* launcher_panels_all(void);
const LauncherPanel* launcher_panel_find(const char* id);
int launcher_panel_available(const LauncherPanel* panel, const LauncherModel* model);
}

const LauncherPanel* find_composed(const char* const* list, const char* name, const LauncherModel* model);

// ---------------------------------------------------------------------------
// Picks.

struct PickRequest {
  int mode = 0;  // 0 open, 1 save, 2 folder
  std::string title;
  std::vector<std::string> filters;
  std::string filter_label;
  std::string start_path;
  bool embedded = false;
  std::function<void(const char*)> callback;
};

void ui_pick(LauncherModel* model, PickRequest request);
void ui_pick_file(LauncherModel* model, const char* title, std::vector<std::string> filters, const char* label,
                  std::function<void(const char*)> callback);
void ui_pick_folder(LauncherModel* model, const char* title, std::function<void(const char*)> callback);

PickRequest rom_pick_request(LauncherModel* model, const char* title, const char* const* patterns, int count,
                             const char* label, bool embedded);
void request_rom_picker(LauncherModel* model, const char* title, const char* const* patterns, int count,
                        const char* label, bool embedded);
void request_bios_picker(LauncherModel* model, const char* title, bool embedded);
void request_disc_slot_picker(LauncherModel* model, int slot, const char* title, const char* const* patterns, int count,
                              const char* label, bool embedded);

// The built-in browser.
struct BuiltinPicker {
  bool open = false;
  bool embedded = false;
  bool focus_name = false;
  int mode = 0;
  char title[96] = "Select file";
  char folder[1024] = {};
  char name[1024] = {};
  char error[256] = {};
  bool overwrite_confirmed = false;
  std::vector<std::string> filters;
  std::string filter_label;
  std::function<void(const char*)> callback;
};

struct PickerEntry {
  std::filesystem::path path;
  bool is_folder = false;
};

extern BuiltinPicker g_picker;
extern bool g_native_picker_failed;

void open_builtin_picker(LauncherModel* model, PickRequest&& request);
void draw_builtin_rom_picker_contents(LauncherModel* model, const LauncherTheme& theme, bool in_popup);
bool builtin_picker_matches(const std::filesystem::path& p);
void builtin_picker_finish(const char* path);
// The listing of one folder as the browser shows it (folders first, then
// files by lower-cased name); false when the folder cannot be opened.
bool builtin_picker_list(const std::string& folder, int mode, std::vector<PickerEntry>* out);

// ---------------------------------------------------------------------------
// Drawing.

void draw_ui(LauncherModel* model, const LauncherTheme* theme, float width);
void draw_dashboard(LauncherModel* model, const LauncherTheme* theme, float width);
void draw_settings(LauncherModel* model, const LauncherTheme* theme);
void draw_footer(LauncherModel* model, const LauncherTheme* theme);
void draw_game_panel(LauncherModel* model, const LauncherTheme& theme, bool fill);
void draw_save_row(LauncherModel* model, const LauncherTheme& theme);
void apply_scale(const LauncherTheme* theme, float ui_scale, const char* font_path);

// The set-up screens (screens_setup.cpp): the wizard, the progress modal
// that replaces it while a setup job runs, and the disc verdict block.
void draw_setup_wizard_modal(LauncherModel* model, const LauncherTheme& theme);
void draw_setup_progress_modal(LauncherModel* model, const LauncherTheme& theme);
void draw_verdict_block(LauncherModel* model, const LauncherTheme& theme, float width);
// 1 PlayStation, 2 Game Boy Advance, 3 Super Nintendo, 0 any other console,
// from the system name.
int setup_console_kind(const char* system_name);
// The longest prefix of text that, followed by an ellipsis, wraps into
// max_height at wrap_width, cut on a UTF-8 character boundary; the whole text
// when it fits.
std::string setup_fit_message(const char* text, float wrap_width, float max_height);

// Panels of the settings page and the save panel (screens_settings.cpp).
void panel_video_draw(LauncherModel* model, const LauncherTheme* theme);
void panel_audio_draw(LauncherModel* model, const LauncherTheme* theme);
void panel_system_draw(LauncherModel* model, const LauncherTheme* theme);
void panel_solar_draw(LauncherModel* model, const LauncherTheme* theme);
void panel_save_draw(LauncherModel* model, const LauncherTheme* theme);

// Controller screens (screens_controls*.cpp): the player cards of the
// dashboard, the controller page, the hotkeys and input cards of the
// settings page and the assist tools view.
void panel_controller_draw(LauncherModel* model, const LauncherTheme* theme);
void draw_player_panel(LauncherModel* model, const LauncherTheme* theme, int player, float width);
// The items of a source combo, between BeginCombo and EndCombo.
void draw_source_selectables(LauncherModel* model, int player);
// The text of a controller code (button, axis direction or chord).
void settings_pad_label(int code, char* buffer, size_t size);
const char* settings_pad_button_label(int button);
void panel_controller_config_draw(LauncherModel* model, const LauncherTheme* theme);
void draw_controller_config_view(LauncherModel* model, const LauncherTheme* theme);
void panel_hotkeys_draw(LauncherModel* model, const LauncherTheme* theme);
void panel_input_draw(LauncherModel* model, const LauncherTheme* theme);
void draw_assist_tools(LauncherModel* model, const LauncherTheme* theme);
void draw_assist_pad_chord_hint(LauncherModel* model, const LauncherTheme* theme);
int assist_pad_column_available(const LauncherModel* model);
// True while the bindings table's Auto Map runs (gamepad navigation stays
// off meanwhile).
bool controls_automap_running();

// Controllers polled by the frame loop each frame, and the pad pictures.
extern LauncherGamepadInfo g_pads[8];
extern int g_pad_count;
extern LauncherTexture g_pad, g_pad_analog, g_pad_digital;
// A controller's Start button went down this frame (and no capture took it).
extern bool g_pad_start_pressed;
// True when SDL's video driver of this name reports the desktop's pointer
// position (SDL_GetGlobalMouseState).
bool launcher_video_driver_has_global_mouse(const char* driver);

// Memory cards and transfer paks (screens_media.cpp).
struct PakKind {
  int kind;
  const char* name;
  void (*body)(LauncherModel*, const LauncherTheme&, int port);
};
extern const PakKind kPakKinds[2];
void draw_memcard_slot(LauncherModel* model, const LauncherTheme& theme, int slot);
void panel_tpak_draw(LauncherModel* model, const LauncherTheme* theme);
void pak_body_transfer(LauncherModel* model, const LauncherTheme& theme, int port);
void pak_kind_picker(LauncherModel* model, int port, float width);
extern LauncherTexture g_memcard, g_tpak, g_cart[5];

// The mod lists of the mods page (screens_mods.cpp): the broken-package
// list and the features or packages screen; after_patch_box when the ROM
// patch box was drawn above them.
void draw_mod_lists(LauncherModel* model, const LauncherTheme* theme, bool after_patch_box);

// Layout state (read by tests).
extern bool g_settings_two_col;
extern bool g_game_fill_h;
extern bool g_save_fill_h;
extern LauncherTexture g_boxart, g_brand, g_wordmark, g_verdict_ok, g_verdict_warn, g_verdict_bad, g_verdict_none;
