/*
 * Builds the whole sound file in memory, low byte first by shifts so that the host's byte order
 * has no effect, then writes it in one call.
 */
#include "wav_write.h"

#include <cstdio>

namespace e2e_sound {
namespace {

void put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}
void put_tag(std::vector<uint8_t>& out, const char* tag) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(tag[i]));
}

}  // namespace

std::vector<uint8_t> wav_bytes(const std::vector<int16_t>& samples, uint32_t sample_rate) {
  const uint64_t data_bytes = static_cast<uint64_t>(samples.size()) * 2;
  // The RIFF size field holds 36 header bytes plus the data and must fit 32 bits: six samples give
  // 48, in a 56-byte file.
  if (data_bytes > 0xFFFFFFFFull - 36) return {};
  std::vector<uint8_t> out;
  out.reserve(44 + data_bytes);
  put_tag(out, "RIFF");
  put32(out, static_cast<uint32_t>(36 + data_bytes));
  put_tag(out, "WAVE");
  put_tag(out, "fmt ");
  put32(out, 16);  // chunk size
  put16(out, 1);   // PCM
  put16(out, 1);   // mono
  put32(out, sample_rate);
  put32(out, sample_rate * 2);  // bytes per second
  put16(out, 2);                // block align
  put16(out, 16);               // bits per sample
  put_tag(out, "data");
  put32(out, static_cast<uint32_t>(data_bytes));
  for (int16_t s : samples) put16(out, static_cast<uint16_t>(s));
  return out;
}

bool write_wav(const std::string& path, const std::vector<int16_t>& samples, uint32_t sample_rate) {
  const std::vector<uint8_t> bytes = wav_bytes(samples, sample_rate);
  // Even no samples give a 44-byte header, so an empty image means only that the data was too
  // large.
  if (bytes.empty()) return false;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // Closing comes first so that the file is closed even after a short write; a failed final flush
  // also returns false.
  return std::fclose(f) == 0 && ok;
}

}  // namespace e2e_sound
