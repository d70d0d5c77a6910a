// Emoji runs to sprite characters and back, the sprite registry, the input
// field callback and the country flag.
#include "launcher/screens/emoji_display.h"

#include <imgui_internal.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdint>
#include <cstring>

#include "launcher/emoji.h"
#include "launcher/screens/widgets.h"

std::vector<EmojiSprite> g_emoji_sprites;
std::unordered_map<std::string, int> g_emoji_lookup;
int g_emoji_px = 0;
uint64_t g_emoji_sprite_bytes = 0;
bool g_emoji_atlas_dirty = false;

namespace {

// What the display keeps beside the sprite registry: the UI frame last
// seen and the sprites it registered, and the UI library's own clipboard
// functions with the text last pasted through them.
struct DisplayState {
  int frame_seen = -1;
  int frame_new = 0;
  const char* (*clip_get)(void*) = nullptr;
  void (*clip_set)(void*, const char*) = nullptr;
  std::string clip_in;
};
DisplayState s_display;

// Whether this UI frame may still register a sprite. Outside a Dear ImGui
// frame (no context) only the total limits apply.
bool frame_allows_new() {
  if (!ImGui::GetCurrentContext()) return true;
  const int frame = ImGui::GetFrameCount();
  if (frame != s_display.frame_seen) {
    s_display.frame_seen = frame;
    s_display.frame_new = 0;
  }
  return s_display.frame_new < kEmojiNewPerFrame;
}

bool is_cont(unsigned char b) { return (b & 0xC0) == 0x80; }

// Length of the sequence a lead byte announces (1 for anything else).
int lead_length(unsigned char b) {
  if ((b & 0xE0) == 0xC0) return 2;
  if ((b & 0xF0) == 0xE0) return 3;
  if ((b & 0xF8) == 0xF0) return 4;
  return 1;
}

// The longest prefix of s[0..n) of at most max bytes that does not end
// inside a multi-byte character.
size_t utf8_cut(const char* s, size_t n, size_t max) {
  if (n <= max) return n;
  const auto* u = reinterpret_cast<const unsigned char*>(s);
  for (size_t back = 1; back <= 3 && back <= max; ++back) {
    const unsigned char b = u[max - back];
    if (is_cont(b)) continue;
    return static_cast<size_t>(lead_length(b)) > back ? max - back : max;
  }
  return max;
}

int encode(uint32_t cp, char* out) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

// Renders a sprite at g_emoji_px; true when it is ready.
bool render_sprite(EmojiSprite* s) {
  EmojiBitmap b{};
  if (!kiln_emoji_render(s->text.data(), static_cast<int>(s->text.size()), g_emoji_px, &b)) return false;
  const size_t bytes = static_cast<size_t>(b.width) * b.height * 4;
  s->width = b.width;
  s->height = b.height;
  s->pixels.assign(b.pixels, b.pixels + bytes);
  kiln_emoji_free(&b);
  s->ready = true;
  g_emoji_sprite_bytes += bytes;
  return true;
}

// The sprite of a run, registering (and rendering) it when the limits
// allow; null when it has none.
const EmojiSprite* sprite_for(const char* run, int len) {
  std::string key(run, static_cast<size_t>(len));
  auto it = g_emoji_lookup.find(key);
  if (it != g_emoji_lookup.end()) return &g_emoji_sprites[static_cast<size_t>(it->second)];
  if (g_emoji_sprites.size() >= static_cast<size_t>(kEmojiMaxSprites) || g_emoji_sprite_bytes > kEmojiByteBudget ||
      !frame_allows_new())
    return nullptr;
  ++s_display.frame_new;
  EmojiSprite s;
  s.text = std::move(key);
  s.codepoint = kEmojiFirstCodepoint + static_cast<uint32_t>(g_emoji_sprites.size());
  if (render_sprite(&s)) g_emoji_atlas_dirty = true;
  g_emoji_lookup.emplace(s.text, static_cast<int>(g_emoji_sprites.size()));
  g_emoji_sprites.push_back(std::move(s));
  return &g_emoji_sprites.back();
}

// The display conversion; *whole tells whether all of text fitted.
char* display(const char* text, char* out, size_t size, bool* whole) {
  *whole = true;
  if (!out || size == 0) return out;
  out[0] = '\0';
  if (!text || !*text) return out;
  const size_t n = strnlen(text, INT_MAX);
  const int len = static_cast<int>(n);
  const size_t room = size - 1;  // bytes before the NUL
  size_t o = 0;
  int at = 0;
  while (at < len) {
    int start = 0, run = 0;
    const bool found = kiln_emoji_scan(text, len, at, &start, &run) == 1;
    const size_t plain = static_cast<size_t>((found ? start : len) - at);
    const size_t take = utf8_cut(text + at, plain, room - o);
    std::memcpy(out + o, text + at, take);
    o += take;
    if (take < plain) {
      *whole = false;
      break;
    }
    if (!found) break;
    char cp[4];
    const char* piece = text + start;
    size_t piece_len = static_cast<size_t>(run);
    if (g_emoji_px > 0) {
      const EmojiSprite* s = sprite_for(text + start, run);
      if (s && s->ready) {
        piece_len = static_cast<size_t>(encode(s->codepoint, cp));
        piece = cp;
      }
    }
    // A sprite character or a run is never cut; when it does not fit the
    // conversion stops before it.
    if (piece_len > room - o) {
      *whole = false;
      break;
    }
    std::memcpy(out + o, piece, piece_len);
    o += piece_len;
    at = start + run;
    if (at < len && room - o < 1) {
      *whole = false;
      break;
    }
  }
  out[o] = '\0';
  return out + o;
}

// The restore conversion of text into out, at most limit bytes; false when
// not all of text fitted (out then ends before the first piece that did
// not).
bool restore_into(const char* text, std::string* out, size_t limit) {
  out->clear();
  if (!text) return true;
  const size_t n = std::strlen(text);
  const auto* u = reinterpret_cast<const unsigned char*>(text);
  for (size_t i = 0; i < n;) {
    // A lead byte takes its sequence only when the continuation bytes are
    // there: a stray lead byte must not swallow the sprite after it.
    size_t unit = static_cast<size_t>(lead_length(u[i]));
    if (unit > n - i) unit = 1;
    for (size_t k = 1; k < unit; ++k)
      if (!is_cont(u[i + k])) unit = 1;
    const char* piece = text + i;
    size_t piece_len = unit;
    if (unit == 3) {
      const uint32_t cp = (uint32_t(u[i] & 0x0F) << 12) | (uint32_t(u[i + 1] & 0x3F) << 6) | (u[i + 2] & 0x3F);
      if (cp >= kEmojiFirstCodepoint && cp - kEmojiFirstCodepoint < g_emoji_sprites.size()) {
        const std::string& t = g_emoji_sprites[cp - kEmojiFirstCodepoint].text;
        piece = t.data();
        piece_len = t.size();
      }
    }
    if (out->size() + piece_len > limit) return false;
    out->append(piece, piece_len);
    i += unit;
  }
  return true;
}

void restore(const char* text, char* out, bool* whole) {
  *whole = true;
  if (!out) return;
  std::string r;
  *whole = restore_into(text, &r, kEmojiRestoreSize - 1);
  std::memcpy(out, r.c_str(), r.size() + 1);
}

// The clipboard as the UI library sees it: text pasted in shows its emoji
// as sprites, text copied out carries the emoji themselves.

const char* clipboard_get(void* user) {
  const char* t = s_display.clip_get ? s_display.clip_get(user) : nullptr;
  if (!t) return nullptr;
  // The conversion never makes a text longer: a sprite character is 3
  // bytes and the shortest emoji run is too.
  s_display.clip_in.assign(std::strlen(t) + 1, '\0');
  emoji_display(t, s_display.clip_in.data(), s_display.clip_in.size());
  s_display.clip_in.resize(std::strlen(s_display.clip_in.c_str()));
  return s_display.clip_in.c_str();
}

void clipboard_set(void* user, const char* text) {
  if (!s_display.clip_set) return;
  std::string r;
  restore_into(text, &r, SIZE_MAX);
  s_display.clip_set(user, r.c_str());
}

int letter_upper(char c) {
  if (c >= 'a' && c <= 'z') return c - 'a' + 'A';
  if (c >= 'A' && c <= 'Z') return c;
  return 0;
}

}  // namespace

char* emoji_display(const char* text, char* out, size_t size) {
  bool whole = true;
  return display(text, out, size, &whole);
}

void emoji_text_input(char* text, size_t size) {
  if (!text || size == 0) return;
  const size_t n = strnlen(text, size);
  if (n == size) return;  // not terminated: left to the UI library as it is
  std::string in(text, n);
  emoji_display(in.c_str(), text, size);
}

void emoji_clipboard_install(ImGuiIO* io) {
  if (!io || io->GetClipboardTextFn == clipboard_get) return;
  s_display.clip_get = io->GetClipboardTextFn;
  s_display.clip_set = io->SetClipboardTextFn;
  io->GetClipboardTextFn = clipboard_get;
  io->SetClipboardTextFn = clipboard_set;
}

void emoji_restore(const char* text, char* out) {
  bool whole = true;
  restore(text, out, &whole);
}

int emoji_input_callback(ImGuiInputTextCallbackData* data) {
  if (!data || data->EventFlag != ImGuiInputTextFlags_CallbackEdit || !data->Buf) return 0;
  // A text that does not fit the conversion buffers whole is left alone:
  // replacing it would cut it.
  char restored[kEmojiRestoreSize], converted[kEmojiRestoreSize];
  bool whole = true, shown = true;
  restore(data->Buf, restored, &whole);
  display(restored, converted, sizeof converted, &shown);
  if (!whole || !shown || std::strcmp(converted, data->Buf) == 0) return 0;
  const int converted_len = static_cast<int>(std::strlen(converted));
  if (converted_len >= data->BufSize) return 0;
  // The cursor stays after the same character: its new place is the length
  // of the converted text before it.
  const int cursor = std::min({data->BufTextLen, std::max(data->CursorPos, 0), 1023});
  char prefix[kEmojiRestoreSize];
  std::memcpy(prefix, data->Buf, static_cast<size_t>(cursor));
  prefix[cursor] = '\0';
  char prefix_restored[kEmojiRestoreSize], prefix_converted[kEmojiRestoreSize];
  restore(prefix, prefix_restored, &whole);
  display(prefix_restored, prefix_converted, sizeof prefix_converted, &shown);
  const int pos = std::min(static_cast<int>(std::strlen(prefix_converted)), converted_len);
  data->DeleteChars(0, data->BufTextLen);
  data->InsertChars(0, converted);
  data->CursorPos = data->SelectionStart = data->SelectionEnd = pos;
  return 0;
}

void np_draw_country_flag(const LauncherTheme* theme, const char* code) {
  if (!code || code[0] == '\0' || code[1] == '\0' || code[2] != '\0') return;
  const int a = letter_upper(code[0]), b = letter_upper(code[1]);
  if (!a || !b) return;
  const bool renderer_flags =
      kiln_emoji_backend_available() && std::strcmp(kiln_emoji_backend_name(), "directwrite") != 0;
  if (!renderer_flags && !kiln_emoji_flags_has(static_cast<char>(a), static_cast<char>(b))) {
    char label[8];
    std::snprintf(label, sizeof label, "[%c%c]", a, b);
    const LauncherTheme* th = theme ? theme : g_th;
    if (th) ImGui::PushStyleColor(ImGuiCol_Text, col(th->text_muted));
    ImGui::TextUnformatted(label);
    if (th) ImGui::PopStyleColor();
    screens_log_item(label);
    ImGui::SameLine(0.0f, 6.0f);
    return;
  }
  // The two regional indicators U+1F1E6 + letter.
  char flag[9];
  for (int i = 0; i < 2; ++i) encode(0x1F1E6 + static_cast<uint32_t>((i ? b : a) - 'A'), flag + i * 4);
  flag[8] = '\0';
  char shown[32];
  emoji_display(flag, shown, sizeof shown);
  ImGui::TextUnformatted(shown);
  screens_log_item(shown);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%c%c", a, b);
  ImGui::SameLine(0.0f, 6.0f);
}

void emoji_sprites_render_at(int px) {
  if (px == g_emoji_px) return;
  g_emoji_px = px;
  g_emoji_sprite_bytes = 0;
  for (EmojiSprite& s : g_emoji_sprites) {
    s.pixels.clear();
    s.pixels.shrink_to_fit();
    s.ready = false;
  }
  if (px <= 0) return;
  for (EmojiSprite& s : g_emoji_sprites) {
    if (g_emoji_sprite_bytes > kEmojiByteBudget) break;
    render_sprite(&s);
  }
}

void emoji_sprites_reserve(ImFontAtlas* atlas, ImFont* font, float font_px) {
  for (EmojiSprite& s : g_emoji_sprites) {
    s.glyph = -1;
    if (!atlas || !font || !s.ready || s.width <= 0 || s.height <= 0) continue;
    s.glyph = atlas->AddCustomRectFontGlyph(font, static_cast<ImWchar>(s.codepoint), s.width, s.height,
                                            static_cast<float>(s.width + 1),
                                            ImVec2(0.0f, (font_px - static_cast<float>(s.height)) / 2.0f));
  }
}

void emoji_sprites_upload(ImFontAtlas* atlas, ImFont* font) {
  g_emoji_atlas_dirty = false;
  if (!atlas) return;
  bool any = false;
  for (const EmojiSprite& s : g_emoji_sprites)
    if (s.glyph >= 0 && atlas->GetCustomRectByIndex(s.glyph)->IsPacked()) any = true;
  if (!any) return;
  unsigned char* tex = nullptr;
  int tw = 0, th = 0;
  atlas->GetTexDataAsRGBA32(&tex, &tw, &th);
  if (!tex) return;
  for (const EmojiSprite& s : g_emoji_sprites) {
    if (s.glyph < 0 || !s.ready) continue;
    const ImFontAtlasCustomRect* r = atlas->GetCustomRectByIndex(s.glyph);
    if (!r->IsPacked()) continue;
    const int rows = std::min<int>(s.height, r->Height), cols = std::min<int>(s.width, r->Width);
    for (int y = 0; y < rows; ++y) {
      if (r->Y + y >= th) break;
      const int n = std::min(cols, tw - r->X);
      if (n <= 0) break;
      std::memcpy(tex + (static_cast<size_t>(r->Y + y) * tw + r->X) * 4,
                  s.pixels.data() + static_cast<size_t>(y) * s.width * 4, static_cast<size_t>(n) * 4);
    }
    if (font) {
      if (const ImFontGlyph* g = font->FindGlyphNoFallback(static_cast<ImWchar>(s.codepoint)))
        const_cast<ImFontGlyph*>(g)->Colored = 1;
    }
  }
}
