/*
 * Saves test pictures as PNG; this define emits the stb function bodies, so just one linked source
 * may set it.
 */
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "scene.h"

namespace ppu_test {

bool write_png(const std::string& path, const uint8_t* rgb, uint32_t width, uint32_t height) {
  return stbi_write_png(path.c_str(), static_cast<int>(width), static_cast<int>(height), 3, rgb,
                        static_cast<int>(width * 3)) != 0;
}

}  // namespace ppu_test
