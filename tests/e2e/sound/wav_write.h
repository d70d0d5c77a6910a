// A 16-bit mono PCM WAV file writer, for listening to and plotting the
// sample stream of a test run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace e2e_sound {

// The whole file image: RIFF header, "fmt " chunk (PCM, 1 channel, 16 bits)
// and "data" chunk. Empty when the samples do not fit a RIFF file.
std::vector<uint8_t> wav_bytes(const std::vector<int16_t>& samples, uint32_t sample_rate);

// Writes wav_bytes() to `path`; false when the file cannot be written.
bool write_wav(const std::string& path, const std::vector<int16_t>& samples, uint32_t sample_rate);

}  // namespace e2e_sound
