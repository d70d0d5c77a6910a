// CRC-32 (ISO-HDLC / IEEE 802.3): reflected polynomial 0xEDB88320, initial
// value and final XOR 0xFFFFFFFF.
#pragma once

#include <cstdint>

namespace gba {

uint32_t crc32(const void* data, uint64_t size);

}  // namespace gba
