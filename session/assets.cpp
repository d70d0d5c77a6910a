/*
 * Finds a user-supplied image, reads it and accepts or refuses it against the size and hashes in
 * an AssetSpec. resolve_asset tries its candidate paths in order and validate_asset_path takes a
 * single one, and both end in load_and_validate, which fills the AssetResult. A result is usable
 * when ok is set; otherwise error says why. A hash mismatch is fatal only under reject_mismatch,
 * and otherwise gives ok together with a warning. The remembered-path file sits in the program's
 * folder and is written only after an image was accepted.
 */
#include "session/assets.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "session/image_digest.h"
#include "platform/file_picker.h"
#include "platform/file_read.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace gbakiln {

namespace {

// Folds only the ASCII letters, so the locale plays no part. Strings of different length never
// match, which keeps a truncated hash from passing.
bool same_hex_ignoring_case(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lo = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lo(a[i]) != lo(b[i])) return false;
  }
  return true;
}

// The error_code overload keeps exists() from throwing; a path that cannot be examined counts as
// absent.
bool entry_exists(const std::string& path) {
  std::error_code ec;
  return !path.empty() && fs::exists(fs::path(path), ec);
}

std::string hex8(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08X", v);
  return buf;
}

AssetResult load_and_validate(const std::string& path, const AssetSpec& spec) {
  AssetResult r;
  r.path = path;
  const std::string kind = spec.kind ? spec.kind : "";

  // The size is known before anything is read: a file of the wrong size is
  // refused without pulling it into memory.
  if (spec.expected_size != 0) {
    struct stat st {};
    // An empty file is let through to the read, so it is reported as a failed read and not as a
    // size mismatch. When stat itself fails, the read below supplies the error.
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<uint64_t>(st.st_size) != spec.expected_size && st.st_size != 0) {
      r.error = kind + " size mismatch: got " + std::to_string(static_cast<uint64_t>(st.st_size)) +
                " bytes, expected " + std::to_string(spec.expected_size) + " bytes.";
      return r;
    }
  }

  std::string err;
  // Without a fixed size an image is still no larger than the cartridge
  // address space: a huge (or sparse) file is refused before it is read.
  const uint64_t max_size = spec.expected_size != 0 ? spec.expected_size : platform::kMaxImageBytes;
  // Bytes an earlier reader kept for this unchanged file are taken instead.
  if (!take_image_bytes(path, max_size, r.bytes, &r.stamp)) {
    // The stamp is taken before the read: one taken afterwards could describe a newer file than
    // the bytes came from.
    r.stamp = file_stamp(path);
    r.bytes = read_file(path, &err, max_size);
  }
  const FileStamp stamp = r.stamp;
  // Only read_file writes err, so it is still empty when the bytes came from take_image_bytes.
  if (!err.empty()) {
    r.error = err;
    r.bytes.clear();
    return r;
  }
  // Without this, empty bytes would be accepted under a spec that sets neither size nor hashes.
  if (r.bytes.empty()) {
    r.error = "read failed: " + path;
    return r;
  }
  // Checks the bytes actually held, since the file can change between the stat above and the read,
  // or the stat can fail.
  if (spec.expected_size != 0 && r.bytes.size() != spec.expected_size) {
    r.error = kind + " size mismatch: got " + std::to_string(r.bytes.size()) + " bytes, expected " +
              std::to_string(spec.expected_size) + " bytes.";
    return r;
  }
  r.sha1_hex = image_sha1_hex(path, stamp, r.bytes);

  const std::string want_sha1 = spec.expected_sha1 ? spec.expected_sha1 : "";
  // A null or empty expected hash means no check, so a spec without any hash accepts every
  // non-empty image of fitting size and just records its SHA-1.
  const bool sha1_ok = want_sha1.empty() || same_hex_ignoring_case(want_sha1, r.sha1_hex);
  // The CRC-32 costs a pass over the image: taken only to be checked or
  // reported.
  if (spec.expected_crc32 != 0 || !sha1_ok) r.crc32 = image_crc32(path, stamp, r.bytes);
  const bool crc_ok = spec.expected_crc32 == 0 || spec.expected_crc32 == r.crc32;
  if (sha1_ok && crc_ok) {
    r.ok = true;
    return r;
  }
  std::string report = kind + " hash mismatch:\n";
  report += "  SHA-1 got " + r.sha1_hex;
  if (!want_sha1.empty()) report += "\n        expected " + want_sha1;
  report += "\n  CRC32 got " + hex8(r.crc32);
  if (spec.expected_crc32 != 0) report += "\n        expected " + hex8(spec.expected_crc32);
  if (spec.reject_mismatch) {
    r.error = report;
    return r;
  }
  // From here ok and warning are both set. resolve_asset shows the warning only for a picked file;
  // for the other paths the caller has to look at it.
  report += "\n\nThis is not the recompiled-against image. Behavior is undefined; proceeding anyway.";
  r.warning = report;
  r.ok = true;
  return r;
}

}  // namespace

// *error is left alone on success, so a caller that tests it, as load_and_validate does, must pass
// in an empty string.
std::vector<uint8_t> read_file(const std::string& path, std::string* error, uint64_t max_size) {
  std::vector<uint8_t> out;
  platform::ReadError why;
  if (platform::read_regular_file(path, max_size, out, &why)) return out;
  if (error) {
    switch (why.kind) {
      case platform::ReadFailure::TooLarge: *error = "file too large: " + why.message; break;
      case platform::ReadFailure::Read: *error = "short read: " + why.message; break;
      default: *error = "open failed: " + why.message; break;
    }
  }
  return out;
}

std::string read_remembered_path(const std::string& cache_path) {
  std::string text;
  if (!platform::read_regular_file(cache_path, platform::kMaxTextFileBytes, text)) return {};
  // Without a newline find gives npos and the whole text is the line. For a file ending in CR LF
  // the cut leaves the CR, which the loop below drops.
  std::string line = text.substr(0, text.find('\n'));
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  return line;
}
void write_remembered_path(const std::string& cache_path, const std::string& value) {
  // The file holds one line: a path with a line break in it would be read
  // back cut short at the next start.
  if (value.find_first_of("\r\n") != std::string::npos) return;
  std::string text = value + "\n";
  // A file that already holds the line is left as it is: rewriting it on
  // every start costs a flush to the disk and changes nothing.
  std::string current;
  if (platform::read_regular_file(cache_path, platform::kMaxTextFileBytes, current) && current == text) return;
  platform::atomic_write_file(cache_path, text.data(), text.size(), nullptr);
}

AssetResult validate_asset_path(const std::string& path, const AssetSpec& spec) {
  const std::string kind = spec.kind ? spec.kind : "";
  if (path.empty()) {
    AssetResult r;
    r.error = kind + ": no file selected.";
    return r;
  }
  std::error_code ec;
  if (!fs::is_regular_file(fs::path(path), ec)) {
    AssetResult r;
    r.path = path;
    r.error = kind + ": file is missing or is not a regular file.";
    return r;
  }
  return load_and_validate(path, spec);
}

// An explicit or remembered path that fails its checks is passed over without a message, and its
// error is lost; only files chosen in the picker have their errors shown.
AssetResult resolve_asset(const std::string& explicit_path, const AssetSpec& spec, const std::string& program_path,
                          platform::FilePicker* picker) {
  const std::string kind = spec.kind ? spec.kind : "";
  fs::path folder = ".";
  // A bare program name has no parent path, so the folder stays "." and the remembered-path file
  // lands in the working directory.
  if (!program_path.empty() && fs::path(program_path).has_parent_path()) {
    std::error_code ec;
    fs::path abs = fs::absolute(fs::path(program_path), ec);
    folder = (ec ? fs::path(program_path) : abs).parent_path();
  }
  const std::string cache = (folder / (spec.cache_file ? spec.cache_file : "")).string();

  if (entry_exists(explicit_path)) {
    AssetResult r = load_and_validate(explicit_path, spec);
    if (r.ok) {
      // Written only after acceptance, so a bad explicit path cannot displace a remembered one
      // that works.
      if (spec.remember_path) write_remembered_path(cache, explicit_path);
      return r;
    }
  }
  if (spec.remember_path) {
    std::string remembered = read_remembered_path(cache);
    if (entry_exists(remembered)) {
      AssetResult r = load_and_validate(remembered, spec);
      if (r.ok) return r;
    }
  }

  platform::FilePicker& ui = picker ? *picker : platform::desktop_file_picker();
  // The literal's own terminating NUL supplies the empty text that ends the list.
  static const char kAllFiles[] = "All Files\0*.*\0";
  const char* filter = spec.dialog_filter ? spec.dialog_filter : kAllFiles;
  for (;;) {
    std::optional<std::string> chosen = ui.pick_file(spec.dialog_title ? spec.dialog_title : "", filter);
    // Cancelling is the only way out besides an accepted file, so a scripted picker must at some
    // point return nothing, an empty path or a good file.
    if (!chosen || chosen->empty()) {
      AssetResult r;
      r.error = kind + ": no file selected (dialog cancelled).";
      return r;
    }
    AssetResult r = load_and_validate(*chosen, spec);
    if (r.ok) {
      if (!r.warning.empty()) ui.show_message(kind, r.warning, false);
      if (spec.remember_path) write_remembered_path(cache, *chosen);
      return r;
    }
    ui.show_message(kind, r.error + "\n\nPlease pick a different file.", true);
  }
}

}  // namespace gbakiln
