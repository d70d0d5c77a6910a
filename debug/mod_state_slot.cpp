/*
 * Stores one payload per key as a small checked file and reads it back. A write builds the whole
 * image in memory, puts it in a temporary file, moves the current file to the backup name and then
 * moves the new one into place. A read tries the main file and then the backup, accepting only an
 * image whose sizes, checksum and identity all agree. Both directions fold the key and check the
 * folder in the same way, so they arrive at the same file names.
 */
#include "debug/mod_state_slot.h"

#include <cctype>
#include <cstring>
#include <fstream>
#include <system_error>

#include "base/crc32.h"
#include "platform/file_read.h"
#include "platform/platform.h"

namespace gbakiln::debug {

namespace fs = std::filesystem;

namespace {

constexpr char kSlotMagic[8] = {'G', 'B', 'A', 'M', 'O', 'D', 'S', '1'};
constexpr uint32_t kSlotVersion = 1;
// The largest image a write can produce: 24 + 256 + 16777216 = 16777496 bytes. It caps how much a
// read takes into memory.
constexpr uint64_t kMaxFileBytes = kModSlotHeaderBytes + kModSlotMaxIdentity + kModSlotMaxPayload;

// The distinction steers the fallback: kMissing and kCorrupt let the reader try the backup, while
// kIdentityMismatch ends the lookup.
enum SidecarResult { kValid = 0, kMissing = 1, kCorrupt = 2, kIdentityMismatch = 3 };

void set_err(std::string* err, const char* msg) {
  if (err) *err = msg;
}

bool ascii_upper(unsigned char c) { return c >= 'A' && c <= 'Z'; }
bool ascii_lower(unsigned char c) { return c >= 'a' && c <= 'z'; }
bool ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Lowest byte first whatever the host's byte order, so 0x01020304 is stored as 04 03 02 01;
// get_u32 is the inverse.
void put_u32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t get_u32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// A drive letter and colon not followed by a separator names a path relative
// to that drive's current folder; such a folder is refused.
bool is_drive_relative_path(const fs::path& p) {
  const std::string s = p.string();
  if (s.size() < 2) return false;
  const unsigned char c = static_cast<unsigned char>(s[0]);
  if (!(ascii_upper(c) || ascii_lower(c)) || s[1] != ':') return false;
  // "C:" and "C:saves" are drive-relative; "C:/saves" is not.
  return s.size() == 2 || (s[2] != '/' && s[2] != '\\');
}

// Takes the image by value because it zeroes the checksum field at bytes 20 to 23, and the caller
// still needs its own bytes. The image must hold at least the 24-byte header.
uint32_t image_crc(std::vector<uint8_t> image) {
  std::memset(image.data() + 20, 0, 4);
  return gba::crc32(image.data(), image.size());
}

// Assigns *out only when it returns kValid, so a rejected main file leaves nothing behind for the
// backup attempt.
int read_sidecar_file(const fs::path& file, const std::string& identity, std::vector<uint8_t>* out) {
  std::error_code ec;
  const fs::file_status st = fs::status(file, ec);
  if (ec || st.type() == fs::file_type::not_found) return kMissing;
  std::vector<uint8_t> image;
  if (!platform::read_regular_file(file.string(), kMaxFileBytes, image)) return kCorrupt;
  if (image.size() < kModSlotHeaderBytes) return kCorrupt;

  const uint8_t* h = image.data();
  const uint32_t version = get_u32(h + 8);
  const uint32_t id_len = get_u32(h + 12);
  const uint32_t pay_len = get_u32(h + 16);
  const uint32_t crc = get_u32(h + 20);
  if (std::memcmp(h, kSlotMagic, 8) != 0 || version != kSlotVersion || id_len > kModSlotMaxIdentity ||
      pay_len > kModSlotMaxPayload)
    return kCorrupt;
  // The sum is made in 64 bits and must match exactly: a 5-byte identity and a 100-byte payload
  // need a file of 129 bytes. The pointer arithmetic below relies on this.
  if (image.size() != kModSlotHeaderBytes + uint64_t{id_len} + pay_len) return kCorrupt;
  if (image_crc(image) != crc) return kCorrupt;
  // Comes after the checksum, so a damaged identity text counts as corruption and still allows the
  // backup. Lengths are compared first, which keeps memcmp inside both texts.
  if (id_len != identity.size() || std::memcmp(h + kModSlotHeaderBytes, identity.data(), id_len) != 0)
    return kIdentityMismatch;
  const uint8_t* payload = h + kModSlotHeaderBytes + id_len;
  out->assign(payload, payload + pay_len);
  return kValid;
}

}  // namespace

bool canonical_mod_slot_key(const std::string& key, std::string* out, std::string* err) {
  if (out == nullptr || key.empty() || key.size() > kModSlotMaxKey) {
    set_err(err, "mod state: invalid slot key");
    return false;
  }
  std::string k;
  k.reserve(key.size());
  for (char ch : key) {
    unsigned char c = static_cast<unsigned char>(ch);
    // Folding precedes the character test, so "Save_1" becomes "save_1" and keys that differ only
    // in case share one slot. Dots and separators are refused, which keeps the file name inside
    // the folder and its extension unambiguous.
    if (ascii_upper(c)) c = static_cast<unsigned char>(c - 'A' + 'a');
    if (!ascii_lower(c) && !ascii_digit(c) && c != '-' && c != '_') {
      set_err(err, "mod state: slot key contains unsafe characters");
      return false;
    }
    k.push_back(static_cast<char>(c));
  }
  // k has at least one character here, because an empty key was refused at the top.
  const unsigned char first = static_cast<unsigned char>(k[0]);
  if (!ascii_lower(first) && !ascii_digit(first)) {
    set_err(err, "mod state: slot key must start alphanumeric");
    return false;
  }
  *out = std::move(k);
  return true;
}

bool write_mod_state_slot(const fs::path& dir, const std::string& key, const std::string& identity,
                          const std::vector<uint8_t>& payload, std::string* err) {
  std::string stem;
  if (!canonical_mod_slot_key(key, &stem, err)) return false;
  if (is_drive_relative_path(dir)) {
    set_err(err, "mod state: drive-relative sidecar directory rejected");
    return false;
  }
  if (identity.size() > kModSlotMaxIdentity || payload.size() > kModSlotMaxPayload) {
    set_err(err, "mod state: sidecar identity or payload too large");
    return false;
  }
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    set_err(err, "mod state: cannot create sidecar directory");
    return false;
  }
  const fs::path main_path = dir / (stem + ".mods");
  const fs::path tmp_path = dir / (stem + ".tmp");
  const fs::path bak_path = dir / (stem + ".bak");

  std::vector<uint8_t> image(kModSlotHeaderBytes + identity.size() + payload.size());
  std::memcpy(image.data(), kSlotMagic, 8);
  put_u32(image.data() + 8, kSlotVersion);
  put_u32(image.data() + 12, static_cast<uint32_t>(identity.size()));
  put_u32(image.data() + 16, static_cast<uint32_t>(payload.size()));
  if (!identity.empty()) std::memcpy(image.data() + kModSlotHeaderBytes, identity.data(), identity.size());
  if (!payload.empty())
    std::memcpy(image.data() + kModSlotHeaderBytes + identity.size(), payload.data(), payload.size());
  // Must come last: it covers all other bytes, and its own field is still zero from the vector's
  // initialization, which is the state image_crc recreates when reading.
  put_u32(image.data() + 20, gba::crc32(image.data(), image.size()));

  std::string why;
  if (!platform::write_temp_file(tmp_path.string(), image.data(), image.size(), &why)) {
    // The choice of message depends on the opening words of the text write_temp_file gives, so the
    // two have to change together.
    set_err(err, why.rfind("cannot flush", 0) == 0 ? "mod state: temporary sidecar flush failed"
                                                   : "mod state: temporary sidecar write failed");
    return false;
  }
  // The current file is moved aside only once the new image is complete in the temporary file; a
  // failed write above leaves both main file and backup as they were.
  const fs::file_status st = fs::status(main_path, ec);
  if (!ec && st.type() != fs::file_type::not_found) {
    // The result of the removal is not examined, since there may be no backup yet; the rename
    // overwrites ec and decides.
    fs::remove(bak_path, ec);
    fs::rename(main_path, bak_path, ec);
    if (ec) {
      fs::remove(tmp_path, ec);
      set_err(err, "mod state: cannot make sidecar backup");
      return false;
    }
  }
  // If this fails after the rename above, the slot has no main file, and read_mod_state_slot finds
  // the previous state under the backup name.
  if (!platform::commit_temp_file(tmp_path.string(), main_path.string())) {
    set_err(err, "mod state: atomic sidecar replacement failed (backup retained)");
    return false;
  }
  return true;
}

bool read_mod_state_slot(const fs::path& dir, const std::string& key, const std::string& identity,
                         std::vector<uint8_t>* out, std::string* err) {
  if (out == nullptr) {
    set_err(err, "mod state: null payload output");
    return false;
  }
  std::string stem;
  if (!canonical_mod_slot_key(key, &stem, err)) return false;
  if (is_drive_relative_path(dir)) {
    set_err(err, "mod state: drive-relative sidecar directory rejected");
    return false;
  }
  const int main_result = read_sidecar_file(dir / (stem + ".mods"), identity, out);
  if (main_result == kValid) return true;
  // A mismatch means an intact file bound to another identity, so the search stops here instead of
  // handing out an older backup.
  if (main_result == kIdentityMismatch) {
    set_err(err, "mod state: sidecar identity mismatch");
    return false;
  }
  const int bak_result = read_sidecar_file(dir / (stem + ".bak"), identity, out);
  if (bak_result == kValid) return true;
  if (bak_result == kIdentityMismatch) {
    set_err(err, "mod state: backup identity mismatch");
    return false;
  }
  set_err(err, "mod state: no valid sidecar slot");
  return false;
}

}  // namespace gbakiln::debug
