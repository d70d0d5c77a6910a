// A PNG the session tests read back (frame dumps, window captures) as RGB
// rows; the decoder is compiled once, in tests/session/stb_impl.cpp.
#pragma once

#include <stb/stb_image.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace session_test {

struct Image {
  int w = 0, h = 0;
  std::vector<uint8_t> rgb;
  bool ok() const { return w > 0; }
  const uint8_t* at(int x, int y) const { return rgb.data() + (static_cast<size_t>(y) * w + x) * 3; }
  bool is(int x, int y, int r, int g, int b) const {
    const uint8_t* p = at(x, y);
    return p[0] == r && p[1] == g && p[2] == b;
  }
};

// The picture of a PNG file; an empty image (not ok) when it cannot be read.
inline Image read_png(const std::filesystem::path& p) {
  Image img;
  int n = 0;
  if (unsigned char* d = stbi_load(p.c_str(), &img.w, &img.h, &n, 3)) {
    img.rgb.assign(d, d + static_cast<size_t>(img.w) * img.h * 3);
    stbi_image_free(d);
  } else {
    img.w = img.h = 0;
  }
  return img;
}

}  // namespace session_test
