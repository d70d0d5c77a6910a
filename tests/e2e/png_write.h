// Writes an RGB888 picture as a PNG file (for looking at test pictures).
#pragma once

#include <cstdint>
#include <string>

namespace e2e {

bool write_png(const std::string& path, const uint8_t* rgb, uint32_t width, uint32_t height);

}  // namespace e2e
