// Colour emoji on a desktop without a colour emoji font (run with a font
// configuration that lists no fonts): the renderer is off for the whole run,
// emoji stay text, and flags still come from the flag atlas.
#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <string>
#include <vector>

#include "launcher/emoji.h"
#include "launcher/screens/emoji_display.h"
#include "launcher/emoji_flag_sheet.h"
#include "screens_harness.h"
#include "support.h"

namespace {

const std::string kFace = "\xF0\x9F\x98\x80";
const std::string kJp = "\xF0\x9F\x87\xAF\xF0\x9F\x87\xB5";
const std::string kUs = "\xF0\x9F\x87\xBA\xF0\x9F\x87\xB8";

TEST(NoEmojiFont, RendererStaysOffAndFlagsComeFromTheAtlas) {
  EXPECT_STREQ(kiln_emoji_backend_name(), "none");
  EXPECT_EQ(kiln_emoji_backend_available(), 0);
  EXPECT_STREQ(kiln_emoji_freetype_name(), "none");
  EmojiBitmap b{};
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(kiln_emoji_render(kFace.data(), 4, 16, &b), 0) << attempt;
    EXPECT_EQ(b.pixels, nullptr);
  }
  EXPECT_STREQ(kiln_emoji_backend_name(), "none");
  std::vector<uint8_t> sheet;
  EXPECT_FALSE(emoji_flag_sheet_build(40, 30, &sheet, nullptr));

  // A sheet holding only JP: that flag renders, US does not.
  lt::TempDir dir;
  std::vector<unsigned char> px(static_cast<size_t>(260) * 260 * 4, 0);
  for (int y = 9 * 10; y < 10 * 10; ++y)
    for (int x = 15 * 10; x < 16 * 10; ++x) {
      unsigned char* p = &px[(static_cast<size_t>(y) * 260 + x) * 4];
      p[0] = 220;
      p[3] = 255;
    }
  const std::string path = dir.str("flags.png");
  ASSERT_TRUE(stbi_write_png(path.c_str(), 260, 260, 4, px.data(), 260 * 4));
  ASSERT_EQ(kiln_emoji_flags_load(path.c_str()), 1);
  ASSERT_EQ(kiln_emoji_render(kJp.data(), 8, 20, &b), 1);
  EXPECT_EQ(b.width, 20);
  EXPECT_EQ(b.pixels[0], 220);
  kiln_emoji_free(&b);
  EXPECT_EQ(kiln_emoji_render(kUs.data(), 8, 20, &b), 0);

  // The display: a face stays text (registered once, not ready); the flag
  // becomes a sprite.
  g_emoji_px = 16;
  char out[64];
  emoji_display(("hi " + kFace + kJp).c_str(), out, sizeof out);
  ASSERT_EQ(g_emoji_sprites.size(), 2u);
  EXPECT_FALSE(g_emoji_sprites[0].ready);
  EXPECT_TRUE(g_emoji_sprites[1].ready);
  EXPECT_EQ(std::string(out), "hi " + kFace + "\xEE\x80\x81");

  // Country flags: the atlas's JP is drawn, US falls back to its letters.
  lt::Harness h;
  auto draw = [&](const char* code) {
    screens_item_log().clear();
    ImGui::GetIO().DisplaySize = ImVec2(800, 600);
    ImGui::NewFrame();
    ImGui::Begin("flags");
    np_draw_country_flag(&h.theme(), code);
    ImGui::End();
    ImGui::Render();
    std::vector<std::string> labels;
    for (const LoggedItem& it : screens_item_log()) labels.push_back(it.label);
    return labels;
  };
  EXPECT_EQ(draw("jp"), std::vector<std::string>{"\xEE\x80\x81"});
  EXPECT_EQ(draw("us"), std::vector<std::string>{"[US]"});
  EXPECT_TRUE(draw("1a").empty());
  g_emoji_px = 0;
}

}  // namespace
