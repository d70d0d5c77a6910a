// The emoji scanner and the display conversion over arbitrary bytes. Runs
// lie inside the text and follow one another; the region-indicator test
// agrees with the scanner; the display conversion only ever writes within
// its buffer, cuts on character boundaries, and turns back into the text it
// came from. The sprite registry is filled up front (no rendering), so the
// conversion exercises its look-ups and the character mapping.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/emoji.h"
#include "launcher/screens/emoji_display.h"

namespace {

std::string utf8(uint32_t cp) {
  std::string s;
  s += static_cast<char>(0xF0 | (cp >> 18));
  s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  s += static_cast<char>(0x80 | (cp & 0x3F));
  return s;
}

// A full registry of ready sprites for the emoji U+1F300 onwards (and a few
// joined pairs), so the display never registers or renders.
void fill_registry() {
  if (!g_emoji_sprites.empty()) return;
  for (int i = 0; i < kEmojiMaxSprites; ++i) {
    EmojiSprite s;
    s.text = i < 1000 ? utf8(0x1F300 + static_cast<uint32_t>(i))
                      : utf8(0x1F468) + "\xE2\x80\x8D" + utf8(0x1F466 + static_cast<uint32_t>(i - 1000));
    s.codepoint = kEmojiFirstCodepoint + static_cast<uint32_t>(i);
    s.width = s.height = 1;
    s.pixels.assign(4, 255);
    s.ready = true;
    g_emoji_lookup.emplace(s.text, i);
    g_emoji_sprites.push_back(std::move(s));
  }
  g_emoji_px = 16;
}

bool cont(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fill_registry();
  const char* text = reinterpret_cast<const char*>(data);
  const int len = static_cast<int>(size);

  // Runs in order, each inside the text, none empty.
  int from = 0, start = 0, run = 0, previous_end = 0;
  while (kiln_emoji_scan(text, len, from, &start, &run)) {
    if (start < from || run <= 0 || start + run > len || start < previous_end) std::abort();
    char a = 0, b = 0;
    if (kiln_emoji_flags_code(text + start, run, &a, &b) && (a < 'A' || a > 'Z' || b < 'A' || b > 'Z')) std::abort();
    previous_end = from = start + run;
  }
  // A scan from any offset lands inside the text too.
  if (size > 0 && kiln_emoji_scan(text, len, data[0] % (len + 1), &start, &run) &&
      (start < data[0] % (len + 1) || start + run > len))
    std::abort();

  // The display conversion into a buffer sized by the first byte, with a
  // guard after it.
  std::string input(text, strnlen(text, size));
  const size_t out_size = size ? (data[0] % 64) + 1 : 1;
  std::vector<char> out(out_size + 8, '\x5A');
  char* end = emoji_display(input.c_str(), out.data(), out_size);
  if (end < out.data() || end >= out.data() + out_size || *end != '\0') std::abort();
  for (size_t i = out_size; i < out.size(); ++i)
    if (out[i] != '\x5A') std::abort();
  const size_t shown = static_cast<size_t>(end - out.data());
  // It is the start of the conversion with room enough, cut where a
  // character of that text begins.
  std::vector<char> all(input.size() + 1);
  emoji_display(input.c_str(), all.data(), all.size());
  const std::string full(all.data());
  if (shown > full.size() || full.compare(0, shown, out.data(), shown) != 0) std::abort();
  for (size_t back = 1; back <= 3 && back <= shown && shown < full.size(); ++back) {
    const auto b = static_cast<unsigned char>(full[shown - back]);
    if (cont(b)) continue;
    const size_t need = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 1;
    bool whole = shown - back + need <= full.size();
    for (size_t k = 1; k < need && whole; ++k) whole = cont(static_cast<unsigned char>(full[shown - back + k]));
    if (whole && need > back) std::abort();  // a whole character split
    break;
  }

  // Shown in full and restored, a text without private-use characters is
  // the text it came from.
  if (input.size() < 300 && input.find('\xEE') == std::string::npos) {
    char full[1024], restored[kEmojiRestoreSize];
    emoji_display(input.c_str(), full, sizeof full);
    emoji_restore(full, restored);
    if (input != restored) std::abort();
  }
  char restored[kEmojiRestoreSize];
  emoji_restore(input.c_str(), restored);
  if (std::strlen(restored) > kEmojiRestoreSize - 1) std::abort();
  return 0;
}
