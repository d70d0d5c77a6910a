// The launcher's frame loop: the Dear ImGui context for one launcher run,
// its images and fonts, event routing, controller polling, one frame drawn
// by the screen dispatcher and presented, until the model carries an action
// or the window closes.
#include <SDL.h>
#include <SDL_opengl.h>
#include <imgui.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <vector>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "base/switches.h"
#include "launcher/binds.h"
#include "launcher/capture_events.h"
#include "launcher/emoji.h"
#include "launcher/screens/emoji_display.h"
#include "launcher/screens/imgui_compat.h"
#include "launcher/model.h"
#include "launcher/moderation.h"
#include "launcher/pad_profiles.h"
#include "launcher/screens/screens.h"
#include "launcher/screens/screens_mods.h"
#include "launcher/util.h"
#include "platform/file_read.h"

namespace sw = gbakiln::switches;

LauncherGamepadInfo g_pads[8];
int g_pad_count = 0;
LauncherTexture g_pad, g_pad_analog, g_pad_digital;
bool g_pad_start_pressed = false;

namespace {

// What the frame loop keeps across its runs.
struct FrameLoopState {
  // Set by the first controller button, after which a controller may steer
  // the screens.
  bool pad_nav_armed = false;
  // Set while a capture runs and kept until every controller is at rest, so
  // that the button which completed a capture is not also read as
  // navigation (the UI library reads the buttons' held state, not their
  // events).
  bool pad_nav_held = false;
  // The emoji backend is logged once, at the first font build.
  bool emoji_logged = false;
};
FrameLoopState s_frame_loop;

constexpr const char* kWhitelist[] = {"windows", "cocoa", "x11", "DIVE", "VMAN"};

// True while a binding capture of any kind waits for its input.
bool capturing(const LauncherModel* m) {
  return m->capture_active || m->hotkey_capture_active || m->camera_capture_active;
}

bool sdl_has_global_mouse() { return launcher_video_driver_has_global_mouse(SDL_GetCurrentVideoDriver()); }

bool pads_at_rest() {
  for (int i = 0; i < g_pad_count; ++i)
    if (!launcher_input_gamepad_at_rest(g_pads[i].instance_id)) return false;
  return true;
}

// On a window whose pixels are not logical pixels, the pointer the backend
// read is fed again from the desktop's, in logical pixels.
void refeed_global_mouse(const LauncherPlatform* platform, ImGuiIO& io) {
  const float ratio = platform->window_scale > 0 ? platform->window_scale : 1.0f;
  if (!platform->window || ratio == 1.0f || platform->logical_w <= 0 || platform->logical_h <= 0) return;
  if (SDL_GetWindowFlags(platform->window) & SDL_WINDOW_MINIMIZED) return;
  if (!sdl_has_global_mouse() || SDL_GetKeyboardFocus() != platform->window) return;
  int gx = 0, gy = 0, wx = 0, wy = 0;
  SDL_GetGlobalMouseState(&gx, &gy);
  SDL_GetWindowPosition(platform->window, &wx, &wy);
  io.MousePos = ImVec2(static_cast<float>(gx - wx) / ratio, static_cast<float>(gy - wy) / ratio);
}

constexpr const char* kCartFiles[] = {"cart_empty.tga", "cart_red.tga", "cart_blue.tga", "cart_yellow.tga",
                                      "cart_green.tga"};
const ImWchar kRanges[] = {0x0020, 0x00FF, 0x2010, 0x2027, 0};
const ImWchar kSymbolRanges[] = {0x2000, 0x206F, 0x2190, 0x21FF, 0x2300, 0x23FF, 0x2460, 0x24FF, 0x25A0,
                                 0x25FF, 0x2600, 0x26FF, 0x2700, 0x27BF, 0x2B00, 0x2BFF, 0};

bool readable(const std::string& p) { return launcher_util::readable_file(p.c_str()); }

void load(LauncherTexture* t, const std::string& rel) { launcher_texture_load(t, asset(rel.c_str()).c_str()); }

// A pad picture with a 32-bit TGA header carries its own alpha; anything
// else is keyed on its first pixel.
void load_pad(LauncherTexture* t, const std::string& rel) {
  const std::string path = asset(rel.c_str());
  unsigned char header[18] = {};
  bool plain = false;
  std::string image;
  if (launcher_util::read_file(path.c_str(), image, platform::kMaxImageBytes) == launcher_util::FileRead::Read &&
      image.size() >= sizeof header) {
    std::memcpy(header, image.data(), sizeof header);
    plain = header[16] == 32;
  }
  if (plain) {
    launcher_texture_load(t, path.c_str());
  } else {
    launcher_texture_load_colorkey(t, path.c_str(), 24);
  }
}

void load_images(const LauncherModel* m) {
  load(&g_boxart, (m->box_art_path && *m->box_art_path) ? m->box_art_path : "assets/img/boxart.tga");
  const SystemProfile* sp = m->system;
  load_pad(&g_pad, std::string("assets/img/") + ((sp && sp->pad_image) ? sp->pad_image : "pad.tga"));
  if (sp && sp->pad_image_analog) load(&g_pad_analog, std::string("assets/img/") + sp->pad_image_analog);
  if (sp && sp->pad_image_digital) load(&g_pad_digital, std::string("assets/img/") + sp->pad_image_digital);
  const char* brand = (sp && sp->brand_image) ? sp->brand_image : "brand_mark.tga";
  if (*brand) load(&g_brand, std::string("assets/img/") + brand);
  if (sp && sp->wordmark_image && *sp->wordmark_image)
    load(&g_wordmark, std::string("assets/img/") + sp->wordmark_image);
  if (launcher_model_pak_ports(m) > 0) {
    for (int i = 0; i < 5; ++i) load(&g_cart[i], std::string("assets/img/") + kCartFiles[i]);
    load(&g_tpak, "assets/img/tpak_empty.tga");
  }
  load(&g_verdict_ok, "assets/img/verdict_ok.tga");
  load(&g_verdict_warn, "assets/img/verdict_warn.tga");
  load(&g_verdict_bad, "assets/img/verdict_bad.tga");
  load(&g_verdict_none, "assets/img/verdict_none.tga");
  load(&g_memcard, "assets/img/memcard.tga");
  // A program copied without its assets folder is told once, by the folder;
  // its fonts, pictures and flag sheet are then all missing.
  const std::string folder = asset("assets");
  std::error_code ec;
  const bool have_assets = std::filesystem::is_directory(folder, ec);
  if (!have_assets)
    std::fprintf(stderr,
                 "[kui] no assets folder at %s: the launcher draws in its built-in font, without its pictures and "
                 "flag sheet\n",
                 folder.c_str());
  if (!kiln_emoji_flags_load(asset("assets/img/flags.png").c_str()) && have_assets)
    std::fprintf(stderr, "[kui] no flag sheet at assets/img/flags.png; flags fall back to the emoji provider\n");
}

void free_images() {
  LauncherTexture* all[] = {&g_boxart,     &g_pad,          &g_pad_analog,  &g_pad_digital,  &g_brand,
                            &g_verdict_ok, &g_verdict_warn, &g_verdict_bad, &g_verdict_none, &g_memcard,
                            &g_wordmark,   &g_cart[0],      &g_cart[1],     &g_cart[2],      &g_cart[3],
                            &g_cart[4],    &g_tpak};
  for (LauncherTexture* t : all) launcher_texture_free(t);
}

struct Fonts {
  std::string primary, japanese, symbols, emoji;
};

}  // namespace

bool launcher_video_driver_has_global_mouse(const char* driver) {
  if (!driver) return false;
  for (const char* w : kWhitelist)
    if (std::strncmp(driver, w, std::strlen(w)) == 0) return true;
  return false;
}

// Rebuilds the font atlas and the style for a UI scale. The fonts are
// rasterised at the scale's density and drawn at their logical size.
void apply_scale(const LauncherTheme* th, float ui_scale, const char* font_path) {
  ImGuiIO& io = ImGui::GetIO();
  const float density = ui_scale > 0 ? ui_scale : 1.0f;
  io.Fonts->Clear();
  ImFontConfig cfg;
  cfg.OversampleH = cfg.OversampleV = 2;
  cfg.SizePixels = th->font_size * density;
  ImFont* font = nullptr;
  if (font_path && *font_path && readable(font_path))
    font = io.Fonts->AddFontFromFileTTF(font_path, th->font_size * density, &cfg, kRanges);
  if (!font) font = io.Fonts->AddFontDefault(&cfg);
  const std::string base = asset("assets/fonts/");
  const std::string jp = base + "NotoSansJP-Subset.ttf", sym = base + "NotoSansSymbols2-Regular.ttf";
  if (readable(jp)) {
    ImFontConfig merge = cfg;
    merge.MergeMode = true;
    io.Fonts->AddFontFromFileTTF(jp.c_str(), th->font_size * density, &merge, io.Fonts->GetGlyphRangesJapanese());
  }
  if (readable(sym)) {
    ImFontConfig merge = cfg;
    merge.MergeMode = true;
    merge.PixelSnapH = true;
    io.Fonts->AddFontFromFileTTF(sym.c_str(), th->font_size * density, &merge, kSymbolRanges);
  }
  // Emoji sprites: rendered at the atlas font's pixel size (again only when
  // that changed) and placed in the atlas as coloured glyphs of the primary
  // font.
  const float font_px = th->font_size * density;
  emoji_sprites_render_at(static_cast<int>(std::lround(font_px)));
  emoji_sprites_reserve(io.Fonts, font, font_px);
  io.Fonts->Build();
  emoji_sprites_upload(io.Fonts, font);
  if (!s_frame_loop.emoji_logged) {
    s_frame_loop.emoji_logged = true;
    std::fprintf(stderr, "[kui] color emoji backend: %s; flags: %s\n", kiln_emoji_backend_name(),
                 kiln_emoji_flags_available() ? "bundled sheet" : "provider");
  }
  io.FontGlobalScale = 1.0f / density;
  ImGui_ImplOpenGL3_DestroyFontsTexture();
  ImGui_ImplOpenGL3_CreateFontsTexture();

  ImGuiStyle style;
  ImGui::StyleColorsDark(&style);
  style.WindowPadding = ImVec2(th->window_padding, th->window_padding);
  style.FramePadding = style.ItemSpacing = ImVec2(th->gap_m, th->gap_s);
  style.WindowRounding = style.ChildRounding = th->window_rounding;
  style.FrameRounding = style.GrabRounding = th->frame_rounding;
  style.ChildBorderSize = style.FrameBorderSize = 1.0f;
  ImVec4* c = style.Colors;
  c[ImGuiCol_Text] = col(th->text);
  c[ImGuiCol_TextDisabled] = col(th->text_muted);
  c[ImGuiCol_WindowBg] = col(th->window_bg);
  c[ImGuiCol_ChildBg] = c[ImGuiCol_PopupBg] = c[ImGuiCol_ScrollbarBg] = col(th->panel_bg);
  c[ImGuiCol_Border] = c[ImGuiCol_ScrollbarGrab] = c[ImGuiCol_Separator] = col(th->border);
  c[ImGuiCol_FrameBg] = c[ImGuiCol_Button] = col(th->frame_bg);
  c[ImGuiCol_FrameBgHovered] = c[ImGuiCol_FrameBgActive] = c[ImGuiCol_ScrollbarGrabHovered] =
      c[ImGuiCol_ButtonHovered] = c[ImGuiCol_Header] = c[ImGuiCol_HeaderHovered] = col(th->frame_hover);
  c[ImGuiCol_CheckMark] = c[ImGuiCol_ButtonActive] = c[ImGuiCol_HeaderActive] = col(th->accent);
  c[kui_compat::NavCursorColor] = col(th->nav_cursor);
  ImGui::GetStyle() = style;
}

namespace {

// What one run of the frame loop carries from one frame to the next.
struct LoopRun {
  std::string font;
  bool nav_always = false;
  long long limit = 0;
  long long frames = 0;
  float built_scale = 0.0f;
  bool first_swap = true;
  std::vector<SDL_Event> deferred;
  ImVec2 event_mouse{-FLT_MAX, -FLT_MAX};
  int idle_frames = 0;
};

// The Dear ImGui context over the platform's window, the images, the fonts'
// file, the automation script and the moderation list.
void start_backend(LauncherPlatform* platform, LauncherModel* model, const LauncherTheme* theme, LoopRun& loop) {
  launcher_boot_timing_mark("kui:backend_run:begin");
  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  s_frame_loop.pad_nav_armed = false;
  s_frame_loop.pad_nav_held = false;
  ImGuiIO& io = ImGui::GetIO();
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  io.IniFilename = nullptr;
  loop.nav_always = sw::is_on(sw::HWY_NAV_ALWAYS);
  g_th = theme;
  ImGui_ImplSDL2_InitForOpenGL(platform->window, platform->gl_context);
  emoji_clipboard_install(&io);
  ImGui_ImplOpenGL3_Init("#version 330");
  launcher_boot_timing_mark("kui:imgui_gl_ready");
  load_images(model);
  launcher_boot_timing_mark("kui:textures_loaded");
  loop.font = asset("assets/fonts/LatoLatin-Regular.ttf");
  launcher_debug_init();
  kiln_moderation_load(asset("").c_str());
  if (auto n = sw::number(sw::HWY_SMOKE_FRAMES)) loop.limit = *n;
}

// Mouse positions come in window pixels; the screens lay out in logical ones.
void scale_mouse_event(const LauncherPlatform* platform, SDL_Event& e) {
  const float ratio = platform->window_scale > 0 ? platform->window_scale : 1.0f;
  if (ratio == 1.0f) return;
  if (e.type == SDL_MOUSEMOTION) {
    e.motion.x = static_cast<Sint32>(e.motion.x / ratio);
    e.motion.y = static_cast<Sint32>(e.motion.y / ratio);
    e.motion.xrel = static_cast<Sint32>(e.motion.xrel / ratio);
    e.motion.yrel = static_cast<Sint32>(e.motion.yrel / ratio);
  } else if (e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEBUTTONUP) {
    e.button.x = static_cast<Sint32>(e.button.x / ratio);
    e.button.y = static_cast<Sint32>(e.button.y / ratio);
  }
}

// One event of the frame: a close, a binding capture's, or the screens'.
void take_event(LauncherPlatform* platform, LauncherModel* model, LoopRun& loop, SDL_Event& e) {
  scale_mouse_event(platform, e);
  if (e.type == SDL_QUIT || e.type == 0x7FFFFFF0 ||
      (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE))
    platform->closed = 1;
  // A running binding capture takes its events before the screens.
  if (!platform->closed && launcher_capture_route_event(model, &e)) return;
  if (e.type == SDL_CONTROLLERBUTTONDOWN || e.type == SDL_JOYBUTTONDOWN) s_frame_loop.pad_nav_armed = true;
  if (e.type == SDL_CONTROLLERBUTTONDOWN && e.cbutton.button == SDL_CONTROLLER_BUTTON_START) g_pad_start_pressed = true;
  if (e.type == SDL_MOUSEMOTION) {
    loop.event_mouse = ImVec2(static_cast<float>(e.motion.x), static_cast<float>(e.motion.y));
  } else if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_LEAVE) {
    loop.event_mouse = ImVec2(-FLT_MAX, -FLT_MAX);
  }
  if (e.type == SDL_TEXTINPUT) emoji_text_input(e.text.text, sizeof e.text.text);
  ImGui_ImplSDL2_ProcessEvent(&e);
}

// The frame's events, waiting for the first of them.
void take_events(LauncherPlatform* platform, LauncherModel* model, LoopRun& loop) {
  // Dear ImGui 1.86 keeps only the current state of each key, so a key
  // pressed and released within one frame would never be seen pressed:
  // such a release waits for the next frame.
  std::vector<SDL_Event> held = std::move(loop.deferred);
  loop.deferred.clear();
  std::vector<SDL_Keycode> down_now;
  for (SDL_Event& h : held) ImGui_ImplSDL2_ProcessEvent(&h);
  // Input waits 16 ms a frame; once a few frames in a row brought nothing
  // (no input, no script, no job) the picture cannot change, and the wait
  // grows to 250 ms so a launcher left open does not burn a core redrawing
  // the same frame.
  int wait_ms = loop.idle_frames >= 3 && !launcher_debug_active() && !model->job_running ? 250 : 16;
  if (!held.empty()) wait_ms = 0;
  g_pad_start_pressed = false;
  SDL_Event e;
  const bool got = SDL_WaitEventTimeout(&e, wait_ms) != 0;
  loop.idle_frames = got ? 0 : loop.idle_frames + 1;
  if (!got) return;
  do {
    if (e.type == SDL_KEYDOWN) down_now.push_back(e.key.keysym.sym);
    if (e.type == SDL_KEYUP && std::find(down_now.begin(), down_now.end(), e.key.keysym.sym) != down_now.end()) {
      loop.deferred.push_back(e);
      continue;
    }
    take_event(platform, model, loop, e);
  } while (SDL_PollEvent(&e));
}

// The connected controllers, polled once a frame, and whether they steer
// the screens: not while a capture or Auto Map takes their buttons as
// bindings, and again once they are let go.
void poll_pads(LauncherModel* model, ImGuiIO& io) {
  g_pad_count = launcher_input_poll(g_pads, 8, model->motion_offered);
  launcher_binds_sync_psx_pad_sources(model, g_pads, g_pad_count);
  launcher_binds_hydrate_snes_pad_names(model, g_pads, g_pad_count);
  launcher_capture_poll(model, g_pads, g_pad_count);
  ImGui_ImplOpenGL3_NewFrame();
  if (s_frame_loop.pad_nav_held && !capturing(model) && pads_at_rest()) s_frame_loop.pad_nav_held = false;
  if (s_frame_loop.pad_nav_armed && !s_frame_loop.pad_nav_held && !capturing(model) && !controls_automap_running()) {
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableGamepad;
  } else {
    io.ConfigFlags &= ~ImGuiConfigFlags_NavEnableGamepad;
  }
}

// The display size in logical pixels (none while minimised) and the pointer.
void set_display(LauncherPlatform* platform, const LoopRun& loop, ImGuiIO& io) {
  if (platform->window && platform->logical_w > 0 && platform->logical_h > 0) {
    if (SDL_GetWindowFlags(platform->window) & SDL_WINDOW_MINIMIZED) {
      io.DisplaySize = ImVec2(0, 0);
    } else {
      io.DisplaySize = ImVec2(static_cast<float>(platform->logical_w), static_cast<float>(platform->logical_h));
      const float s = platform->ui_scale > 0 ? platform->ui_scale : 1.0f;
      io.DisplayFramebufferScale = ImVec2(s, s);
    }
  }
  refeed_global_mouse(platform, io);
  // The 1.86 backend reads the pointer only while the window has the
  // keyboard focus; without it (a hidden or unfocused window receiving
  // synthetic events) the last motion event gives the position.
  if (!ImGui::IsMousePosValid(&io.MousePos) && loop.event_mouse.x > -FLT_MAX) io.MousePos = loop.event_mouse;
}

// The screens drawn, the script's step, and the picture shown.
void draw_frame(LauncherPlatform* platform, LauncherModel* model, const LauncherTheme* theme, LoopRun& loop) {
  ImGui::NewFrame();
  if (loop.nav_always) GImGui->NavDisableHighlight = false;
  draw_ui(model, theme, static_cast<float>(platform->logical_w));
  ImGui::Render();
  glViewport(0, 0, platform->drawable_w, platform->drawable_h);
  glClearColor(theme->window_bg.r, theme->window_bg.g, theme->window_bg.b, theme->window_bg.a);
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  launcher_debug_step(platform, model);
  launcher_platform_present(platform);
  if (loop.first_swap) {
    launcher_boot_timing_mark("kui:first_swap");
    loop.first_swap = false;
  }
}

void run_frame(LauncherPlatform* platform, LauncherModel* model, const LauncherTheme* theme, LoopRun& loop) {
  ImGuiIO& io = ImGui::GetIO();
  if (capturing(model)) s_frame_loop.pad_nav_held = true;
  take_events(platform, model, loop);
  launcher_platform_refresh_metrics(platform);
  if (platform->ui_scale != loop.built_scale || g_emoji_atlas_dirty) {
    apply_scale(theme, platform->ui_scale, loop.font.c_str());
    if (loop.built_scale == 0.0f) launcher_boot_timing_mark("kui:fonts_built");
    loop.built_scale = platform->ui_scale;
  }
  poll_pads(model, io);
  ImGui_ImplSDL2_NewFrame();
  set_display(platform, loop, io);
  draw_frame(platform, model, theme, loop);
}

// The context and images let go, and the run's action settled.
void stop_backend(LauncherModel* model) {
  launcher_boot_timing_mark("kui:action_requested");
  launcher_input_shutdown();
  launcher_boot_timing_mark("kui:input_closed");
  free_images();
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplSDL2_Shutdown();
  ImGui::DestroyContext();
  g_th = nullptr;
  // A pick still open when the run ends belongs to this run's model, which
  // is about to go: it is dropped uncalled.
  g_picker = BuiltinPicker{};
  launcher_boot_timing_mark("kui:backend_closed");
  if (model->action == 0 && model->resume_mode) {
    // Closing over a running game resumes it, with the mods applied; a
    // refused mod step is reported in the status line and the game resumes.
    launcher_mods_apply(model);
    model->action = 1;
  }
  if (model->action == 0) model->action = 2;
  if (model->action == 1 || model->action == 3) launcher_binds_prepare_psx_launch(model, g_pads, g_pad_count);
}

}  // namespace

extern "C" int launcher_backend_run(LauncherPlatform* platform, LauncherModel* model, const LauncherTheme* theme) {
  if (!platform || !model || !theme) return model ? model->action : 0;
  LoopRun loop;
  start_backend(platform, model, theme, loop);
  while (model->action == 0 && !platform->closed) {
    if (loop.limit > 0 && ++loop.frames > loop.limit) {
      platform->closed = 1;
      break;
    }
    run_frame(platform, model, theme, loop);
  }
  stop_backend(model);
  return model->action;
}
