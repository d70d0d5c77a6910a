// Finding, reading and checking the user-supplied BIOS and cartridge images,
// with a one-line remembered-path file and a file picker as last resort.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "session/image_digest.h"

namespace platform {
class FilePicker;
}

namespace gbakiln {

struct AssetSpec {
  const char* kind = "";
  // Pairs of NUL-terminated texts (label, pattern list) ended by an empty
  // text; null means all files.
  const char* dialog_filter = nullptr;
  const char* dialog_title = "";
  const char* cache_file = "";
  uint64_t expected_size = 0;
  const char* expected_sha1 = nullptr;
  uint32_t expected_crc32 = 0;
  bool reject_mismatch = false;
  bool remember_path = false;
};

struct AssetResult {
  bool ok = false;
  std::string path;
  std::vector<uint8_t> bytes;
  FileStamp stamp;  // the file's, taken before `bytes` were read
  std::string sha1_hex;
  uint32_t crc32 = 0;  // computed when an expected CRC-32 is checked or a mismatch reported
  std::string warning;
  std::string error;
};

// Given path, then the remembered path, then the picker until a file is
// accepted or the picker is cancelled. With a null picker the desktop one
// is used.
AssetResult resolve_asset(const std::string& explicit_path, const AssetSpec& spec, const std::string& program_path,
                          platform::FilePicker* picker = nullptr);

// Checks one path without picker, message or remembered-path file.
AssetResult validate_asset_path(const std::string& path, const AssetSpec& spec);

// Reads a whole file. On failure: empty result and, when given, *error set.
// max_size bounds what is read into memory (larger files fail).
std::vector<uint8_t> read_file(const std::string& path, std::string* error, uint64_t max_size = UINT64_MAX);

// First line of a remembered-path file without trailing CR/LF; "" when
// there is none.
std::string read_remembered_path(const std::string& cache_path);

// Writes a remembered-path file (path and one newline) through a temporary
// file; the old file stays on failure. Failures are silent. A value holding
// a line break is not written (it would not read back as one line), and a
// file that already holds exactly that line is not rewritten.
void write_remembered_path(const std::string& cache_path, const std::string& value);

}  // namespace gbakiln
