// Colour emoji on screen: a small screen of names, chat lines, flags and an
// input field drawn in the launcher's window under a virtual X server, with
// the font atlas rebuilt by the frame loop's own routine, read back and
// photographed. GK_SCREEN_SHOTS=<folder> keeps the picture.
#include <SDL.h>
#include <SDL_opengl.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <stb_image.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "launcher/emoji.h"
#include "launcher/screens/emoji_display.h"
#include "launcher/screens/screens.h"
#include "support.h"

namespace {

const char* const kFace = "\xF0\x9F\x98\x80";
const char* const kThumbTone = "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";
const char* const kFamily = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
const char* const kKeycap = "#\xEF\xB8\x8F\xE2\x83\xA3";
const char* const kHeart = "\xE2\x9D\xA4\xEF\xB8\x8F";
const char* const kParty = "\xF0\x9F\x8E\x89";

struct Picture {
  std::vector<unsigned char> rgb;
  int w = 0, h = 0;
  // Pixels whose colour is near (r, g, b) within tolerance, in a rectangle.
  int count_near(int r, int g, int b, int tol, int x0 = 0, int y0 = 0, int x1 = 1 << 20, int y1 = 1 << 20) const {
    int n = 0;
    for (int y = std::max(0, y0); y < std::min(h, y1); ++y)
      for (int x = std::max(0, x0); x < std::min(w, x1); ++x) {
        const unsigned char* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
        n += std::abs(p[0] - r) <= tol && std::abs(p[1] - g) <= tol && std::abs(p[2] - b) <= tol;
      }
    return n;
  }
};

TEST(EmojiWindow, SpritesAreDrawnInColour) {
  lt::TempDir dir;
  const char* keep = std::getenv("GK_SCREEN_SHOTS");
  const std::string shots = keep && *keep ? std::string(keep) : dir.str();
  // SDL stays up after the window closes, so the GL driver's own lasting
  // allocations are still named by the leak checker's suppressions.
  launcher_platform_set_quit_sdl(0);
  LauncherPlatform p{};
  ASSERT_EQ(launcher_platform_open(&p, "Emoji", 640, 300), 1);
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  ImGui_ImplSDL2_InitForOpenGL(p.window, p.gl_context);
  ImGui_ImplOpenGL3_Init("#version 330");
  emoji_clipboard_install(&io);
  LauncherTheme th{};
  launcher_theme_for_tag("gba", &th);
  g_th = &th;
  ASSERT_EQ(kiln_emoji_flags_load(asset("assets/img/flags.png").c_str()), 1);
  const std::string font = asset("assets/fonts/LatoLatin-Regular.ttf");

  const std::string name = std::string("Ada ") + kFace + " " + kThumbTone;
  const std::string chat = std::string("family ") + kFamily + "  keycap " + kKeycap + "  heart " + kHeart;
  static char input[256];
  const std::string shot = shots + "/emoji.png";
  float built_scale = 0.0f;
  ImVec2 face_min, face_max;
  for (int frame = 0; frame < 4; ++frame) {
    launcher_platform_refresh_metrics(&p);
    if (p.ui_scale != built_scale || g_emoji_atlas_dirty) {
      if (frame == 0) testing::internal::CaptureStderr();
      apply_scale(&th, p.ui_scale, font.c_str());
      // The first rebuild of the process names the renderer and the flags.
      if (frame == 0) {
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "[kui] color emoji backend: freetype; flags: bundled sheet\n");
      }
      built_scale = p.ui_scale;
    }
    // What the field holds once the party popper was typed (the frame loop
    // converts typed text before the UI library sees it).
    if (frame == 0) emoji_display((std::string("typed ") + kParty + " ok").c_str(), input, sizeof input);
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    io.DisplaySize = ImVec2(static_cast<float>(p.logical_w), static_cast<float>(p.logical_h));
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin("##emoji", nullptr, ImGuiWindowFlags_NoDecoration);
    char shown[256];
    emoji_display(name.c_str(), shown, sizeof shown);
    ImGui::TextUnformatted("Player:");
    ImGui::SameLine();
    ImGui::TextUnformatted(shown);
    face_min = ImGui::GetItemRectMin();
    face_max = ImGui::GetItemRectMax();
    emoji_display(chat.c_str(), shown, sizeof shown);
    ImGui::TextUnformatted(shown);
    ImGui::TextUnformatted("Flags:");
    ImGui::SameLine();
    for (const char* code : {"jp", "DE", "br", "se", "ca"}) np_draw_country_flag(&th, code);
    ImGui::NewLine();
    ImGui::SetNextItemWidth(360);
    ImGui::InputText("##chat_edit", input, sizeof input, ImGuiInputTextFlags_CallbackEdit, emoji_input_callback);
    ImGui::End();
    ImGui::Render();
    glViewport(0, 0, p.drawable_w, p.drawable_h);
    glClearColor(th.window_bg.r, th.window_bg.g, th.window_bg.b, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    if (frame == 3) {
      ASSERT_EQ(launcher_capture_png(shot.c_str(), p.drawable_w, p.drawable_h), 1);
    }
    launcher_platform_present(&p);
  }

  // Every sprite has its coloured glyph in the atlas.
  ASSERT_GE(g_emoji_sprites.size(), 11u);
  EXPECT_FALSE(g_emoji_atlas_dirty);
  EXPECT_EQ(g_emoji_px, static_cast<int>(th.font_size * built_scale + 0.5f));
  for (const EmojiSprite& s : g_emoji_sprites) {
    EXPECT_TRUE(s.ready) << s.text;
    EXPECT_GE(s.glyph, 0) << s.text;
    const ImFontGlyph* g = io.Fonts->Fonts[0]->FindGlyphNoFallback(static_cast<ImWchar>(s.codepoint));
    ASSERT_NE(g, nullptr) << s.text;
    EXPECT_TRUE(g->Colored) << s.text;
  }
  // The input field keeps its sprite: restored, it is the typed text.
  char restored[kEmojiRestoreSize];
  emoji_restore(input, restored);
  EXPECT_EQ(std::string(restored), std::string("typed ") + kParty + " ok");

  // The picture: the face's yellow beside the player's name, untinted by
  // the text colour, and the Japanese flag's red.
  Picture pic;
  int ch = 0;
  unsigned char* px = stbi_load(shot.c_str(), &pic.w, &pic.h, &ch, 3);
  ASSERT_NE(px, nullptr);
  pic.rgb.assign(px, px + static_cast<size_t>(pic.w) * pic.h * 3);
  stbi_image_free(px);
  const float s = static_cast<float>(pic.w) / static_cast<float>(p.logical_w);
  const int yellow =
      pic.count_near(250, 200, 60, 50, static_cast<int>(face_min.x * s), static_cast<int>(face_min.y * s),
                     static_cast<int>(face_max.x * s), static_cast<int>(face_max.y * s));
  EXPECT_GT(yellow, 20) << "no yellow face in the name row of " << shot;
  EXPECT_GT(pic.count_near(188, 0, 45, 40), 4) << "no red disc of the Japanese flag in " << shot;

  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplSDL2_Shutdown();
  ImGui::DestroyContext();
  g_th = nullptr;
  launcher_platform_close(&p);
}

}  // namespace
