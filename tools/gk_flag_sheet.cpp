// Writes the launcher's flag atlas: gk_flag_sheet OUT.png [CELL_W CELL_H].
// Every region code's flag is drawn by the colour emoji renderer into a
// 26 x 26 grid of cells (48 x 36 pixels unless given).
#include <stb_image_write.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "launcher/emoji_flag_sheet.h"
#include "platform/file_write.h"

// Builds the sheet as RGBA pixels in memory, encodes it into a second buffer, then writes that
// buffer out in one atomic step, so a failed encode never touches OUT.png. Exits with 2 for a
// wrong argument count and 1 for a later failure.
int main(int argc, char** argv) {
  if (argc != 2 && argc != 4) {
    std::fprintf(stderr, "usage: %s OUT.png [CELL_W CELL_H]\n", argv[0]);
    return 2;
  }
  // The default cells give a sheet of 48 * 26 = 1248 by 36 * 26 = 936 pixels.
  const int cell_w = argc == 4 ? std::atoi(argv[2]) : 48, cell_h = argc == 4 ? std::atoi(argv[3]) : 36;
  std::vector<uint8_t> rgba;
  int drawn = 0;
  if (!emoji_flag_sheet_build(cell_w, cell_h, &rgba, &drawn)) {
    std::fprintf(stderr, "gk_flag_sheet: no colour emoji font (fonts-noto-color-emoji) or bad cell size %dx%d\n",
                 cell_w, cell_h);
    return 1;
  }
  const std::string out = argv[1];
  std::error_code ec;
  // A bare file name has an empty parent, so nothing is created; an error in ec goes unreported
  // here and shows up as a failed write below.
  if (auto dir = std::filesystem::path(out).parent_path(); !dir.empty()) std::filesystem::create_directories(dir, ec);
  std::vector<uint8_t> png;
  // Captures nothing so that it converts to stb's plain function pointer; the vector arrives
  // through the context pointer, and appending keeps the output whole if stb delivers it in
  // pieces.
  auto append = [](void* to, void* data, int size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    static_cast<std::vector<uint8_t>*>(to)->insert(static_cast<std::vector<uint8_t>*>(to)->end(), bytes, bytes + size);
  };
  std::string why;
  // The last argument is the row stride in bytes, 1248 * 4 = 4992 by default. If encoding fails,
  // the write is skipped and why stays empty.
  if (!stbi_write_png_to_func(append, &png, cell_w * 26, cell_h * 26, 4, rgba.data(), cell_w * 26 * 4) ||
      !platform::atomic_write_file(out, png.data(), png.size(), &why)) {
    std::fprintf(stderr, "gk_flag_sheet: cannot write %s %s\n", out.c_str(), why.c_str());
    return 1;
  }
  std::printf("gk_flag_sheet: %d flags in %s\n", drawn, out.c_str());
  return 0;
}
