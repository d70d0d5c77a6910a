// Emoji runs to sprite characters and back, the sprite registry and its
// limits, the input field callback and the country flag.
#include <gtest/gtest.h>
#include <imgui.h>

#include <cstring>
#include <string>

#include "launcher/emoji.h"
#include "launcher/screens/emoji_display.h"
#include "screens_harness.h"

namespace {

const std::string kFace = "\xF0\x9F\x98\x80";           // U+1F600
const std::string kHeart = "\xE2\x9D\xA4\xEF\xB8\x8F";  // U+2764 U+FE0F

std::string cp(uint32_t c) {
  std::string s;
  if (c < 0x10000) {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (c >> 18));
    s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
  return s;
}

std::string sprite(int i) { return cp(kEmojiFirstCodepoint + static_cast<uint32_t>(i)); }

std::string show(const std::string& text, size_t size = 1024) {
  std::vector<char> out(size, 'X');
  char* end = emoji_display(text.c_str(), out.data(), size);
  std::string s(out.data());
  EXPECT_EQ(end, out.data() + s.size());
  return s;
}

std::string back(const std::string& text) {
  char out[kEmojiRestoreSize];
  emoji_restore(text.c_str(), out);
  return out;
}

// Each test starts with an empty registry at 16 px.
class EmojiDisplay : public ::testing::Test {
 protected:
  void SetUp() override { reset(16); }
  void TearDown() override { reset(0); }
  static void reset(int px) {
    g_emoji_sprites.clear();
    g_emoji_lookup.clear();
    g_emoji_px = px;
    g_emoji_sprite_bytes = 0;
    g_emoji_atlas_dirty = false;
  }
};

TEST_F(EmojiDisplay, RoundTrip) {
  const std::string text = "hi " + kFace;
  const std::string shown = show(text);
  EXPECT_EQ(shown, "hi " + sprite(0));
  EXPECT_EQ(sprite(0), "\xEE\x80\x80");  // U+E000
  ASSERT_EQ(g_emoji_sprites.size(), 1u);
  const EmojiSprite& s = g_emoji_sprites[0];
  EXPECT_EQ(s.text, kFace);
  EXPECT_EQ(s.codepoint, 0xE000u);
  EXPECT_TRUE(s.ready);
  EXPECT_EQ(s.height, 16);
  EXPECT_EQ(s.pixels.size(), static_cast<size_t>(s.width) * s.height * 4);
  EXPECT_EQ(s.glyph, -1);
  EXPECT_EQ(g_emoji_sprite_bytes, s.pixels.size());
  EXPECT_TRUE(g_emoji_atlas_dirty);
  EXPECT_EQ(back(shown), text);

  // The same emoji in another text is the same sprite; a second one is the
  // next character.
  EXPECT_EQ(show(kFace + " and " + kHeart + kFace), sprite(0) + " and " + sprite(1) + sprite(0));
  EXPECT_EQ(g_emoji_sprites.size(), 2u);
  EXPECT_EQ(back(sprite(1) + sprite(0) + sprite(7)), kHeart + kFace + sprite(7));  // 7 is no sprite
  // A stray lead byte before a sprite takes only itself.
  EXPECT_EQ(back("\xF0" + sprite(0) + "\xE2" + sprite(1)), "\xF0" + kFace + "\xE2" + kHeart);
}

TEST_F(EmojiDisplay, OffOrEmpty) {
  reset(0);
  for (const std::string& t : {std::string("hi ") + kFace, kHeart, std::string("plain"), std::string()})
    EXPECT_EQ(show(t), t);
  EXPECT_TRUE(g_emoji_sprites.empty());
  char out[4] = "abc";
  EXPECT_EQ(emoji_display(nullptr, out, sizeof out), out);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(emoji_display("x", out, 0), out);  // no room: nothing written
  EXPECT_STREQ(out, "");
  EXPECT_EQ(back(""), "");
}

TEST_F(EmojiDisplay, FailedRenderRegistersAndKeepsText) {
  const std::string unassigned = "\xF0\x9F\xAB\xBF";  // U+1FAFF: in the emoji range, no glyph
  EXPECT_EQ(show("a" + unassigned), "a" + unassigned);
  ASSERT_EQ(g_emoji_sprites.size(), 1u);
  EXPECT_FALSE(g_emoji_sprites[0].ready);
  EXPECT_FALSE(g_emoji_atlas_dirty);
  EXPECT_EQ(show(unassigned), unassigned);
  EXPECT_EQ(g_emoji_sprites.size(), 1u);   // not tried again
  EXPECT_EQ(back(sprite(0)), unassigned);  // its character still maps back
}

// Cuts: the sprite character needs its 3 bytes and the NUL; plain text is
// cut at a character boundary, never inside one.
TEST_F(EmojiDisplay, SmallBuffers) {
  struct Case {
    const char* name;
    std::string text;
    size_t size;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"sprite needs four bytes", kFace, 3, ""},
      {"sprite fits four bytes", kFace, 4, sprite(0)},
      {"sprite after text", "ab" + kFace, 5, "ab"},
      {"two-byte letter not cut", "h\xC3\xA9llo", 3, "h"},
      {"three-byte letter not cut", "ab\xE2\x82\xAC", 4, "ab"},
      {"four-byte letter not cut", "a\xF0\x90\x8D\x88", 4, "a"},
      {"exact fit", "h\xC3\xA9", 4, "h\xC3\xA9"},
      {"size one", "abc", 1, ""},
      {"stops when one byte is left", kFace + "abc", 4, sprite(0)},
  };
  for (const Case& c : cases) EXPECT_EQ(show(c.text, c.size), c.want) << c.name;
  reset(0);
  EXPECT_EQ(show(kFace, 4), "") << "a plain run is not cut either";
  EXPECT_EQ(show(kFace, 5), kFace);
}

TEST_F(EmojiDisplay, RestoreStopsAt1023Bytes) {
  show(kFace);
  std::string many;
  for (int i = 0; i < 300; ++i) many += sprite(0);  // 900 bytes shown, 1,200 restored
  const std::string r = back(many);
  EXPECT_EQ(r.size(), 255u * 4);  // whole emoji only
  std::string plain(1500, 'a');
  EXPECT_EQ(back(plain).size(), 1023u);
}

TEST_F(EmojiDisplay, AtMost1024Sprites) {
  g_emoji_px = 4;  // small pictures: the count limit, not the bytes, ends it
  int registered = 0;
  for (uint32_t c = 0x1F300; c <= 0x1FAFF && registered < 1100; ++c) {
    const std::string e = cp(c);
    int start = 0, len = 0;
    if (!kiln_emoji_scan(e.data(), 4, 0, &start, &len)) continue;
    show(e);
    ++registered;
  }
  EXPECT_GT(registered, 1024);
  EXPECT_EQ(g_emoji_sprites.size(), 1024u);
  EXPECT_EQ(g_emoji_sprites.back().codepoint, 0xE3FFu);
  EXPECT_EQ(g_emoji_lookup.size(), 1024u);
  // A new emoji now stays text; known ones still convert.
  const std::string late = cp(0x1FAF0);
  EXPECT_EQ(show(late), late);
  EXPECT_EQ(show(cp(0x1F300)), sprite(0));
}

TEST_F(EmojiDisplay, ByteBudget) {
  g_emoji_sprite_bytes = kEmojiByteBudget;
  EXPECT_EQ(show(kFace), sprite(0));  // at the budget: still one more
  EXPECT_GT(g_emoji_sprite_bytes, kEmojiByteBudget);
  EXPECT_EQ(show(kHeart), kHeart);  // past it: none
  EXPECT_EQ(g_emoji_sprites.size(), 1u);
}

// In a UI frame only a few new sprites are made; the rest follow on later
// frames, so a flood of new emoji in chat costs each frame little.
TEST_F(EmojiDisplay, NewSpritesPerFrame) {
  lt::Harness h;
  std::string text;
  for (int i = 0; i < 20; ++i) text += cp(0x1F400 + static_cast<uint32_t>(i));
  size_t last = 0;
  for (int frame = 0; frame < 3; ++frame) {
    ImGui::GetIO().DisplaySize = ImVec2(800, 600);
    ImGui::NewFrame();
    const std::string shown = show(text);
    ImGui::Render();
    EXPECT_EQ(g_emoji_sprites.size(), std::min<size_t>(20, last + kEmojiNewPerFrame)) << "frame " << frame;
    last = g_emoji_sprites.size();
    size_t sprites = 0;
    for (char c : shown) sprites += c == '\xEE';  // the lead byte of U+E000..U+EFFF
    EXPECT_EQ(sprites, last) << "frame " << frame;
  }
  EXPECT_EQ(last, 20u);
}

// The edit callback as an input field calls it: text and cursor as the
// field holds them after a paste.
struct Edit {
  std::vector<char> buf;
  ImGuiInputTextCallbackData data{};
  Edit(const std::string& text, int cursor, int capacity = 256) : buf(static_cast<size_t>(capacity), '\0') {
    std::memcpy(buf.data(), text.data(), text.size());
    data.EventFlag = ImGuiInputTextFlags_CallbackEdit;
    data.Buf = buf.data();
    data.BufSize = capacity;
    data.BufTextLen = static_cast<int>(text.size());
    data.CursorPos = data.SelectionStart = data.SelectionEnd = cursor;
  }
  std::string text() const { return buf.data(); }
};

TEST_F(EmojiDisplay, InputCallback) {
  Edit paste("ab" + kHeart + "cd", 2 + static_cast<int>(kHeart.size()));
  EXPECT_EQ(emoji_input_callback(&paste.data), 0);
  EXPECT_EQ(paste.text(), "ab" + sprite(0) + "cd");
  EXPECT_EQ(paste.data.CursorPos, 5);  // right after the pasted emoji
  EXPECT_EQ(paste.data.SelectionStart, 5);
  EXPECT_EQ(paste.data.SelectionEnd, 5);
  EXPECT_EQ(paste.data.BufTextLen, static_cast<int>(paste.text().size()));

  // Typing after a sprite leaves the text alone.
  Edit typed("ab" + sprite(0) + "cdx", 8);
  emoji_input_callback(&typed.data);
  EXPECT_EQ(typed.text(), "ab" + sprite(0) + "cdx");
  EXPECT_EQ(typed.data.CursorPos, 8);

  // A converted text that would not fit the field changes nothing: here a
  // sprite whose picture is gone turns back into its 4-byte run.
  show(kFace);
  g_emoji_sprites.back().ready = false;
  const std::string tight = sprite(1) + "ab";
  Edit full(tight, 5, 6);
  emoji_input_callback(&full.data);
  EXPECT_EQ(full.text(), tight);
  Edit roomy(tight, 5, 7);
  emoji_input_callback(&roomy.data);
  EXPECT_EQ(roomy.text(), kFace + "ab");
  EXPECT_EQ(roomy.data.CursorPos, 6);

  // Other events are ignored.
  Edit other("ab" + kHeart, 2);
  other.data.EventFlag = ImGuiInputTextFlags_CallbackAlways;
  emoji_input_callback(&other.data);
  EXPECT_EQ(other.text(), "ab" + kHeart);
  EXPECT_EQ(emoji_input_callback(nullptr), 0);
}

// A field longer than the conversion buffers is never cut by the callback.
TEST_F(EmojiDisplay, InputCallbackLeavesLongTextWhole) {
  const std::string text = std::string(1100, 'a') + kHeart;
  Edit e(text, static_cast<int>(text.size()), 2048);
  emoji_input_callback(&e.data);
  EXPECT_EQ(e.text(), text);
}

// The font rebuild's part: a new size renders every sprite again within the
// byte budget; ready sprites become coloured glyphs of the font with their
// pixels in the atlas.
TEST_F(EmojiDisplay, FontAtlasGlyphs) {
  show(kFace + kHeart + "\xF0\x9F\xAB\xBF");  // the last has no picture
  ASSERT_EQ(g_emoji_sprites.size(), 3u);
  emoji_sprites_render_at(16);  // same size: nothing happens
  EXPECT_EQ(g_emoji_sprites[0].height, 16);
  emoji_sprites_render_at(26);
  EXPECT_EQ(g_emoji_px, 26);
  EXPECT_TRUE(g_emoji_sprites[0].ready);
  EXPECT_EQ(g_emoji_sprites[0].height, 26);
  EXPECT_TRUE(g_emoji_sprites[1].ready);
  EXPECT_FALSE(g_emoji_sprites[2].ready);
  EXPECT_EQ(g_emoji_sprite_bytes, g_emoji_sprites[0].pixels.size() + g_emoji_sprites[1].pixels.size());

  ImFontAtlas atlas;
  ImFontConfig cfg;
  cfg.SizePixels = 26;
  ImFont* font = atlas.AddFontDefault(&cfg);
  emoji_sprites_reserve(&atlas, font, 26.0f);
  EXPECT_GE(g_emoji_sprites[0].glyph, 0);
  EXPECT_GE(g_emoji_sprites[1].glyph, 0);
  EXPECT_EQ(g_emoji_sprites[2].glyph, -1);
  ASSERT_TRUE(atlas.Build());
  g_emoji_atlas_dirty = true;
  emoji_sprites_upload(&atlas, font);
  EXPECT_FALSE(g_emoji_atlas_dirty);
  unsigned char* tex = nullptr;
  int tw = 0, th = 0;
  atlas.GetTexDataAsRGBA32(&tex, &tw, &th);
  for (int i = 0; i < 2; ++i) {
    const EmojiSprite& sp = g_emoji_sprites[static_cast<size_t>(i)];
    const ImFontGlyph* g = font->FindGlyphNoFallback(static_cast<ImWchar>(sp.codepoint));
    ASSERT_NE(g, nullptr) << i;
    EXPECT_TRUE(g->Colored);
    EXPECT_EQ(g->AdvanceX, static_cast<float>(sp.width + 1));
    EXPECT_EQ(g->Y0, 0.0f);  // as tall as the font: no offset
    const ImFontAtlasCustomRect* r = atlas.GetCustomRectByIndex(sp.glyph);
    for (int y = 0; y < sp.height; ++y)
      ASSERT_EQ(std::memcmp(tex + (static_cast<size_t>(r->Y + y) * tw + r->X) * 4,
                            &sp.pixels[static_cast<size_t>(y) * sp.width * 4], static_cast<size_t>(sp.width) * 4),
                0)
          << "sprite " << i << " row " << y;
  }

  // Turned off, no sprite has a picture.
  emoji_sprites_render_at(0);
  EXPECT_FALSE(g_emoji_sprites[0].ready);
  EXPECT_EQ(g_emoji_sprite_bytes, 0u);
}

// At 960 px a picture takes about 3.9 MB: three fit under the 8 MiB budget
// (the third passes it), the fourth stays without a picture.
TEST_F(EmojiDisplay, RerenderWithinTheBudget) {
  show(kFace + kHeart + "\xF0\x9F\x8E\x89\xF0\x9F\x91\x8D");
  ASSERT_EQ(g_emoji_sprites.size(), 4u);
  emoji_sprites_render_at(960);
  uint64_t bytes = 0;
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(g_emoji_sprites[static_cast<size_t>(i)].ready) << i;
    bytes += g_emoji_sprites[static_cast<size_t>(i)].pixels.size();
  }
  EXPECT_FALSE(g_emoji_sprites[3].ready);
  EXPECT_TRUE(g_emoji_sprites[3].pixels.empty());
  EXPECT_EQ(g_emoji_sprite_bytes, bytes);
  EXPECT_GT(bytes, kEmojiByteBudget);
  // Known runs still convert (the ready ones) or stay text; nothing new is
  // registered past the budget.
  EXPECT_EQ(show(kFace + "\xF0\x9F\x91\x8D"), sprite(0) + "\xF0\x9F\x91\x8D");
  EXPECT_EQ(show("\xF0\x9F\x90\xB1"), "\xF0\x9F\x90\xB1");
  EXPECT_EQ(g_emoji_sprites.size(), 4u);
}

std::string g_clip_out;
const char* fake_clip_get(void*) { return "x \xF0\x9F\x98\x80\xE2\x9D\xA4\xEF\xB8\x8F"; }
void fake_clip_set(void*, const char* text) { g_clip_out = text; }

// Dear ImGui's characters are 16 bits wide: typed text and the clipboard go
// through the conversion before it sees them, and copied text carries the
// emoji themselves.
TEST_F(EmojiDisplay, TypedTextAndClipboard) {
  char typed[32] = {};
  std::memcpy(typed, ("a" + kFace).data(), 5);
  emoji_text_input(typed, sizeof typed);
  EXPECT_EQ(std::string(typed), "a" + sprite(0));
  char unterminated[4] = {'\xF0', '\x9F', '\x98', '\x80'};
  emoji_text_input(unterminated, sizeof unterminated);
  EXPECT_EQ(std::string(unterminated, 4), kFace);

  lt::Harness h;
  ImGuiIO& io = ImGui::GetIO();
  io.GetClipboardTextFn = fake_clip_get;
  io.SetClipboardTextFn = fake_clip_set;
  emoji_clipboard_install(&io);
  emoji_clipboard_install(&io);  // once only: it does not wrap itself
  EXPECT_EQ(std::string(io.GetClipboardTextFn(nullptr)), "x " + sprite(0) + sprite(1));
  io.SetClipboardTextFn(nullptr, (sprite(1) + " and " + sprite(0)).c_str());
  EXPECT_EQ(g_clip_out, kHeart + " and " + kFace);
  // A long copy is not cut at the conversion buffers' size.
  std::string lots;
  for (int i = 0; i < 600; ++i) lots += sprite(0);
  io.SetClipboardTextFn(nullptr, lots.c_str());
  EXPECT_EQ(g_clip_out.size(), 600u * 4);
}

TEST_F(EmojiDisplay, CountryFlag) {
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
  // The renderer draws flags itself, so a code becomes its flag sprite.
  EXPECT_EQ(draw("jp"), std::vector<std::string>{sprite(0)});
  EXPECT_EQ(g_emoji_sprites[0].text, "\xF0\x9F\x87\xAF\xF0\x9F\x87\xB5");
  EXPECT_EQ(draw("JP"), std::vector<std::string>{sprite(0)});
  for (const char* bad : {"1a", "j", "jpn", "", "j!"}) EXPECT_TRUE(draw(bad).empty()) << bad;
  EXPECT_TRUE(draw(nullptr).empty());
  EXPECT_EQ(g_emoji_sprites.size(), 1u);
}

}  // namespace
