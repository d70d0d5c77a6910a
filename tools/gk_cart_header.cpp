// gk_cart_header: writes a valid cartridge header into a raw GBA image.
//
//   gk_cart_header IMAGE [--title T] [--game-code CCCC] [--maker MM]
//                        [--pad-to BYTES] [--entry OFFSET]
//
// Writes the entry branch at 0x00 (to OFFSET, default 0xC0), the title at
// 0xA0 (up to 12 printable characters, zero-filled), the game code at 0xAC,
// the maker code at 0xB0, the fixed byte 0x96 at 0xB2, main unit code 0 at
// 0xB3 and the complement checksum of 0xA0-0xBC at 0xBD. With --pad-to the
// image is filled with 0xFF up to that size. The file is replaced atomically;
// on any error nothing is written and the exit status is 1.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace {

constexpr size_t kHeaderSize = 0xC0;
constexpr uint64_t kMaxImage = 32u * 1024 * 1024;

int fail(const std::string& msg) {
  std::fprintf(stderr, "gk_cart_header: %s\n", msg.c_str());
  return 1;
}

std::optional<uint64_t> parse_number(const std::string& s) {
  if (s.empty() || s[0] == '-' || s[0] == '+') return std::nullopt;
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(s.c_str(), &end, 0);
  if (errno != 0 || end == s.c_str() || *end != '\0') return std::nullopt;
  return v;
}

bool all_of(const std::string& s, bool (*pred)(char)) {
  for (char c : s)
    if (!pred(c)) return false;
  return true;
}
bool is_code_char(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool is_printable(char c) { return c >= 0x20 && c <= 0x7E; }

void usage() {
  std::fprintf(stderr,
               "usage: gk_cart_header IMAGE [--title T] [--game-code CCCC] [--maker MM]\n"
               "                      [--pad-to BYTES] [--entry OFFSET]\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::string image_path;
  std::string title;
  std::string game_code = "0000";
  std::string maker = "00";
  std::optional<uint64_t> pad_to;
  uint64_t entry = kHeaderSize;

  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    if (a == "--title" || a == "--game-code" || a == "--maker" || a == "--pad-to" || a == "--entry") {
      auto v = value();
      if (!v) {
        usage();
        return fail("missing value after " + a);
      }
      if (a == "--title")
        title = *v;
      else if (a == "--game-code")
        game_code = *v;
      else if (a == "--maker")
        maker = *v;
      else {
        auto n = parse_number(*v);
        if (!n) return fail("bad number for " + a + ": \"" + *v + "\"");
        if (a == "--pad-to")
          pad_to = *n;
        else
          entry = *n;
      }
    } else if (!a.empty() && a[0] == '-') {
      usage();
      return fail("unknown option " + a);
    } else if (image_path.empty()) {
      image_path = a;
    } else {
      usage();
      return fail("more than one image given");
    }
  }
  if (image_path.empty()) {
    usage();
    return fail("no image given");
  }
  if (title.size() > 12) return fail("title longer than 12 characters: \"" + title + "\"");
  if (!all_of(title, is_printable)) return fail("title must be printable ASCII");
  if (game_code.size() != 4 || !all_of(game_code, is_code_char))
    return fail("game code must be 4 characters A-Z or 0-9: \"" + game_code + "\"");
  if (maker.size() != 2 || !all_of(maker, is_code_char))
    return fail("maker code must be 2 characters A-Z or 0-9: \"" + maker + "\"");
  if (pad_to && *pad_to > kMaxImage) return fail("pad size above 32 MiB");
  if (entry < kHeaderSize || (entry & 3) != 0 || entry >= kMaxImage)
    return fail("entry offset must be word-aligned, at least 0xC0 and inside the image");

  std::ifstream in(image_path, std::ios::binary);
  if (!in) return fail("cannot open \"" + image_path + "\": " + std::strerror(errno));
  std::vector<uint8_t> img((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail("cannot read \"" + image_path + "\"");
  in.close();

  if (img.size() < kHeaderSize) return fail("image \"" + image_path + "\" is smaller than the 0xC0-byte header");
  if (img.size() > kMaxImage) return fail("image larger than 32 MiB");
  if (entry >= img.size()) return fail("entry offset lies beyond the end of the image");
  if (pad_to) {
    if (*pad_to < img.size())
      return fail("image (" + std::to_string(img.size()) + " bytes) is larger than --pad-to " +
                  std::to_string(*pad_to));
    img.resize(*pad_to, 0xFF);
  }

  // B from 0x08000000 to 0x08000000 + entry: offset field = (entry - 8) / 4.
  uint32_t branch = 0xEA000000u | (static_cast<uint32_t>((entry - 8) >> 2) & 0x00FFFFFFu);
  for (int k = 0; k < 4; ++k) img[k] = static_cast<uint8_t>(branch >> (8 * k));
  std::memset(&img[0xA0], 0, 12);
  std::memcpy(&img[0xA0], title.data(), title.size());
  std::memcpy(&img[0xAC], game_code.data(), 4);
  std::memcpy(&img[0xB0], maker.data(), 2);
  img[0xB2] = 0x96;
  img[0xB3] = 0x00;
  unsigned sum = 0;
  for (size_t k = 0xA0; k <= 0xBC; ++k) sum += img[k];
  img[0xBD] = static_cast<uint8_t>(0u - sum - 0x19u);

  std::string err;
  if (!platform::atomic_write_file(image_path, img.data(), img.size(), &err))
    return fail("cannot write \"" + image_path + "\": " + err);
  return 0;
}
