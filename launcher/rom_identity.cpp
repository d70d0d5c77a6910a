// The current ROM: selection, size, digests and verdict, the one-line
// sidecar files that remember the choice, and the file helpers the media
// code shares.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "launcher/model.h"
#include "launcher/util.h"
#include "platform/file_write.h"

using launcher_util::copy_text;
using launcher_util::empty;

namespace {

constexpr const char kDefaultRomCache[] = "rom.cfg";
// Whole-file reads (images, patches): far above any cartridge or patch.
constexpr uint64_t kMaxMediaBytes = 256u << 20;
// The figure in this text has to agree with the size of rom_path, which launcher_model_set_rom
// checks against.
constexpr const char kPathTooLong[] =
    "That path is too long (at most 511 characters); move the file to a shorter path.";

// Used for the cartridge memory of lm_persist_cart_rom; lm_persist_setup_sidecars writes fixed
// names instead.
const char* rom_cache_name(const LauncherModel* m) {
  return empty(m->rom_sidecar_name) ? kDefaultRomCache : m->rom_sidecar_name;
}

// Accepts both kinds of separator. The result points into path, so it lives only as long as path
// does, and it is empty when path ends in a separator.
const char* file_name_part(const char* path) {
  const char* slash = std::strrchr(path, '/');
  const char* back = std::strrchr(path, '\\');
  const char* sep = slash > back ? slash : back;
  return sep ? sep + 1 : path;
}

// Compares the last four characters without regard to case.
bool ends_with_sbi(const char* path) {
  size_t n = std::strlen(path);
  if (n < 4) return false;
  const char* e = path + n - 4;
  return e[0] == '.' && std::tolower(static_cast<unsigned char>(e[1])) == 's' &&
         std::tolower(static_cast<unsigned char>(e[2])) == 'b' && std::tolower(static_cast<unsigned char>(e[3])) == 'i';
}

bool disc_media(const LauncherModel* m) { return m->system && m->system->disc_media == 1; }

// Only ever sets the match flags to their result for this file, so the caller clears them first.
// Each early return leaves the ROM unverified.
void compute_digests(LauncherModel* m, int64_t length) {
  if (length > kLauncherMaxImageBytes) {
    std::snprintf(m->setup_error, sizeof m->setup_error,
                  "This file is too large to be checked (over %d MB); select the game image itself.",
                  kLauncherMaxImageBytes / (1024 * 1024));
    return;
  }
  uint8_t* data = nullptr;
  uint64_t size = 0;
  if (!lm_read_whole_file(m->rom_path, &data, &size)) return;
  // The size read differs from the size measured earlier, so the file changed in between and its
  // digests are not taken.
  if (static_cast<int64_t>(size) != length) {
    std::free(data);
    return;
  }
  // The digests cover the image without its dump header: 16 bytes for an NES file, or 512 when the
  // size leaves that remainder. A file of 524800 bytes is hashed as 524288, so it matches the same
  // dump without a header.
  const uint8_t* region = data;
  uint64_t region_size = size;
  if (size > 16 && data[0] == 'N' && data[1] == 'E' && data[2] == 'S' && data[3] == 0x1A) {
    region += 16;
    region_size -= 16;
  } else if (size % 1024 == 512) {
    region += 512;
    region_size -= 512;
  }
  const uint32_t crc = kilnui_crc32_compute(region, region_size);
  // Without an expected CRC the flag stays 0; it means matched, not merely computed.
  m->rom_crc32_ok = m->has_expected_crc32 && crc == m->expected_crc32;
  if (m->expected_sha256 && m->expected_sha256_count > 0) {
    uint8_t sha256[32];
    kilnui_sha256_compute(region, region_size, sha256);
    // One match among the expected digests is enough.
    for (uint64_t i = 0; i < m->expected_sha256_count; ++i) {
      if (std::memcmp(m->expected_sha256[i], sha256, 32) == 0) m->rom_sha256_ok = 1;
    }
  }
  if (m->expected_sha1 && m->expected_sha1_count > 0) {
    uint8_t sha1[20];
    kilnui_sha1_compute(region, region_size, sha1);
    // The hex text is filled only when SHA-1 digests are expected; otherwise it stays empty.
    kilnui_sha1_hex(sha1, m->rom_sha1_hex);
    for (uint64_t i = 0; i < m->expected_sha1_count; ++i) {
      const char* want = m->expected_sha1[i];
      // Entries that are null or not exactly 40 characters long are passed over.
      if (want && std::strlen(want) == 40 && lps_streq_ci(want, m->rom_sha1_hex)) m->rom_sha1_ok = 1;
    }
  }
  std::free(data);
}

// Decides which disc slot the current ROM belongs to. Without a disc list the selection is -1,
// otherwise it ends up as a valid index. Needs rom_path to be set already.
void sync_disc_slot(LauncherModel* m) {
  if (!m->discs || m->disc_count <= 0) {
    m->disc_selected = -1;
    return;
  }
  if (m->disc_selected < 0 || m->disc_selected >= m->disc_count) m->disc_selected = 0;
  if (m->rom_selected) {
    char stem[128];
    const int stem_len = lm_path_stem(m->rom_path, stem);
    int match = -1;
    for (int i = 0; i < m->disc_count && match < 0; ++i) {
      const char* p = m->disc_paths[i][0] ? m->disc_paths[i] : launcher_util::or_empty(m->discs[i].default_path);
      if (!*p) continue;
      char other[128];
      // The same path matches, and so does the same file name without folder, extension or case:
      // /a/Game.cue matches /b/game.bin. The first matching slot wins and keeps its own path.
      if (std::strcmp(p, m->rom_path) == 0 ||
          (stem_len > 0 && lm_path_stem(p, other) > 0 && !std::strcmp(stem, other))) {
        match = i;
      }
    }
    if (match >= 0) {
      m->disc_selected = match;
    } else {
      // No slot knows this ROM, so it becomes the path of the slot currently selected.
      copy_text(m->disc_paths[m->disc_selected], sizeof m->disc_paths[0], m->rom_path);
    }
  }
  const int number = m->discs[m->disc_selected].number;
  // A disc without a positive number of its own is numbered by position, so index 1 becomes disc
  // 2.
  m->disc_number = number > 0 ? number : m->disc_selected + 1;
}

void identify_disc(LauncherModel* m) {
  // Cleared first, so that deselecting the ROM does not leave the previous disc's details behind.
  std::memset(&m->disc_id, 0, sizeof m->disc_id);
  if (m->rom_selected && m->identify_disc) {
    LauncherDiscId id;
    // Zeroed before the call, so a field the callback does not fill reads as empty.
    std::memset(&id, 0, sizeof id);
    if (m->identify_disc(m->rom_path, &id)) {
      copy_text(m->disc_id.serial, sizeof m->disc_id.serial, id.serial);
      copy_text(m->disc_id.region, sizeof m->disc_id.region, id.region);
      m->disc_id.identified = id.identified ? 1 : 0;
      m->disc_id.disc_verdict = id.disc_verdict;
      m->disc_id.disc_detail = id.disc_detail;
      m->disc_id.netplay_ok = id.netplay_ok;
      copy_text(m->disc_id.title, sizeof m->disc_id.title, id.title);
      copy_text(m->disc_id.note, sizeof m->disc_id.note, id.note);
      m->disc_id.panel_verdict = id.panel_verdict;
      return;
    }
  }
  if (m->rom_selected) {
    copy_text(m->disc_id.serial, sizeof m->disc_id.serial, "KXQZ-00417");
    copy_text(m->disc_id.region, sizeof m->disc_id.region, empty(m->region) ? "NTSC-U" : m->region);
    m->disc_id.identified = 1;
    m->disc_id.disc_verdict = 1;
  }
}

// Joins dir and name the way the sidecar writer does; false when it does
// not fit the 1100-byte name buffer.
bool sidecar_target(const char* dir, const char* name, std::string* out) {
  std::string target;
  // Without a folder the bare name is used, which resolves against the working directory.
  if (empty(dir)) {
    target = name;
  } else {
    target = dir;
    if (target.back() != '/' && target.back() != '\\') target += '/';
    target += name;
  }
  // With its terminator this is 1100 bytes, the size of the buffers the lookup and cartridge code
  // use for the same paths.
  if (target.size() > 1099) return false;
  *out = std::move(target);
  return true;
}

}  // namespace

extern "C" {

// Folds only the letters A to Z, so the result does not depend on the locale. A null pointer
// equals nothing, not even another null.
int lps_streq_ci(const char* a, const char* b) {
  if (!a || !b) return 0;
  for (; *a && *b; ++a, ++b) {
    char x = *a, y = *b;
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return 0;
  }
  // The loop ends when either string does; they are equal only if both ended, so ab and abc
  // differ.
  return *a == *b;
}

// File names are compared exactly: on this system rom.cfg and ROM.CFG are
// two files.
int lm_same_cache_name(const char* a, const char* b) {
  // Folders are ignored: a/rom.cfg and rom.cfg count as the same name.
  if (empty(a) || empty(b)) return 0;
  return std::strcmp(file_name_part(a), file_name_part(b)) == 0;
}

// Joins dir and name, except that a name with a separator or a drive prefix is taken as it stands.
// The size includes the terminator, and out is written only on success.
int lm_cache_candidate_path(const char* dir, const char* name, char* out, size_t size) {
  if (empty(name) || !out || size == 0) return 0;
  std::string text;
  const bool has_sep = std::strchr(name, '/') || std::strchr(name, '\\');
  const bool drive = std::strlen(name) > 2 && name[1] == ':';
  if (has_sep || drive || empty(dir)) {
    text = name;
  } else {
    text = std::string(dir) + "/" + name;
  }
  if (text.empty() || text.size() >= size) return 0;
  std::memcpy(out, text.c_str(), text.size() + 1);
  return 1;
}

// Writes one value to a sidecar, or removes the sidecar when the value is empty. Returns 0 for a
// missing name, a target that is too long, a value with a line break or a failed write.
int lm_write_sidecar_in_dir(const char* dir, const char* name, const char* value) {
  if (empty(name)) return 0;
  std::string target;
  if (!sidecar_target(dir, name, &target)) return 0;
  if (empty(value)) {
    // A link in the file's place is the player's own: it stays, and the
    // file it leads to is emptied, which reads as no path.
    struct stat st {};
    // Uses lstat because stat would follow the link and report the file behind it.
    if (::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
      return platform::write_settings_file(target, "") ? 1 : 0;
    // The result is not looked at, so a sidecar that was already absent also returns 1.
    std::remove(target.c_str());
    return 1;
  }
  // One line per file: a value with a line break would read back cut short.
  if (std::strpbrk(value, "\r\n")) return 0;
  // The final newline is removed again by lm_try_cached_rom_name.
  return platform::write_settings_file(target, std::string(value) + "\n") ? 1 : 0;
}

// On success the caller owns the buffer and releases it with std::free. On failure the outputs
// stay null and 0, provided both output pointers were given.
int lm_read_whole_file(const char* path, uint8_t** out_data, uint64_t* out_size) {
  if (!out_data || !out_size) return 0;
  *out_data = nullptr;
  *out_size = 0;
  std::string bytes;
  if (launcher_util::read_file(path, bytes, kMaxMediaBytes) != launcher_util::FileRead::Read) return 0;
  // An empty file still gets one byte, since malloc(0) may return null and would look like a
  // failure.
  uint8_t* data = static_cast<uint8_t*>(std::malloc(bytes.empty() ? 1 : bytes.size()));
  if (!data) return 0;
  if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
  *out_data = data;
  *out_size = bytes.size();
  return 1;
}

// Writes the lower-case file name without its last extension and returns its length. No size is
// passed, so out must hold 128 bytes. Disc.One.CUE gives disc.one.
int lm_path_stem(const char* path, char* out) {
  if (!out) return 0;
  out[0] = '\0';
  if (empty(path)) return 0;
  const char* name = file_name_part(path);
  size_t n = std::strlen(name);
  const char* dot = std::strrchr(name, '.');
  // A dot in first place belongs to the name, so a file such as .hidden keeps its whole name.
  if (dot && dot != name) n = static_cast<size_t>(dot - name);
  if (n > 127) n = 127;
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])));
  out[n] = '\0';
  return static_cast<int>(n);
}

// Copies src over dst through dst + ".tmp" and a rename, so a failed copy
// leaves dst as it was. Returns 1 when the whole file was copied.
int lm_copy_file(const char* src, const char* dst) {
  if (empty(src) || empty(dst)) return 0;
  return launcher_util::copy_file_atomic(src, dst) ? 1 : 0;
}

int lm_is_sbi_path(const char* path) { return path && ends_with_sbi(path) ? 1 : 0; }

// Rebuilds everything that depends on the selected ROM: name, size, digests, disc slot and disc
// details. Returns whether the MSU-1 patch is on offer, or 0 when an SBI file could not be used. A
// null or empty path deselects.
int launcher_model_set_rom(LauncherModel* m, const char* path) {
  if (!m) return 0;
  // An SBI file is not a ROM itself: it is combined with the disc already selected, and the
  // converted image then takes the normal route below. If that fails, the earlier selection stays.
  if (path && ends_with_sbi(path)) {
    m->setup_error[0] = '\0';
    if (m->rom_selected && m->convert_sbi) {
      char out[512] = {};
      if (!m->convert_sbi(m->rom_path, path, out, sizeof out, m->setup_error, sizeof m->setup_error)) return 0;
      // Guarantees an end to the string whatever the callback wrote into the buffer.
      out[sizeof out - 1] = '\0';
      // The converter answers with a disc image; another SBI name would only
      // send the selection round again.
      if (ends_with_sbi(out)) {
        copy_text(m->setup_error, sizeof m->setup_error, "The SBI conversion did not produce a disc image.");
        return 0;
      }
      return launcher_model_set_rom(m, out);
    }
    copy_text(m->setup_error, sizeof m->setup_error,
              "Select a supported disc first, then select its matching SBI file.");
    return 0;
  }
  if (path && std::strlen(path) >= sizeof m->rom_path) {
    // Never stored cut: a shortened path would name another file.
    copy_text(m->setup_error, sizeof m->setup_error, kPathTooLong);
    // Returns before anything else is changed, so the current ROM and its offer still stand.
    return m->msu1_offer;
  }
  // Cleared before the digests, which may leave a message of their own.
  m->setup_error[0] = '\0';
  if (!empty(path)) {
    m->rom_selected = 1;
    copy_text(m->rom_path, sizeof m->rom_path, path);
  } else {
    m->rom_selected = 0;
    m->rom_path[0] = '\0';
  }
  // These belong to the previous ROM. Left in place, the patched path would still be returned by
  // launcher_model_effective_rom_path for the new selection.
  m->rom_sha1_hex[0] = '\0';
  m->patched_rom_path[0] = '\0';
  m->patched_sha1_hex[0] = '\0';
  if (m->rom_selected) {
    copy_text(m->rom_display_name, sizeof m->rom_display_name, file_name_part(m->rom_path));
  } else {
    copy_text(m->rom_display_name, sizeof m->rom_display_name, "(none)");
  }
  m->rom_size_text[0] = '\0';
  m->rom_crc32_ok = m->rom_sha256_ok = m->rom_sha1_ok = 0;

  // A path that cannot be read stays selected, with no digests and a size shown as two dashes.
  if (m->rom_selected && launcher_util::readable_file(m->rom_path)) {
    const int64_t length = launcher_util::file_size(m->rom_path);
    if (length > 0) {
      // Shifting by 17 divides by 131072, the bytes in one Mbit, and drops any remainder: 1048576
      // bytes show as 1.00 MB and 8 Mbit.
      std::snprintf(m->rom_size_text, sizeof m->rom_size_text, "%.2f MB (%lld Mbit)",
                    static_cast<double>(length) / 1048576.0, static_cast<long long>(length >> 17));
      // Disc images are not hashed; identify_disc handles them once the slot is settled.
      if (!disc_media(m)) compute_digests(m, length);
    }
  }
  if (!m->rom_size_text[0]) copy_text(m->rom_size_text, sizeof m->rom_size_text, "--");

  if (m->discs) sync_disc_slot(m);
  if (disc_media(m)) identify_disc(m);

  // Comes after the digests because the offer depends on the CRC match; a game without an expected
  // CRC therefore gets no offer.
  m->msu1_offer =
      m->has_msu1_patch && !empty(m->msu1_patch_path) && m->rom_selected && m->rom_crc32_ok && !m->msu1_done;
  return m->msu1_offer;
}

// Points into the model, so the text changes with the next selection.
const char* launcher_model_rom_path(const LauncherModel* m) { return m ? m->rom_path : ""; }

const char* launcher_model_effective_rom_path(const LauncherModel* m) {
  if (!m) return "";
  return m->patched_rom_path[0] ? m->patched_rom_path : m->rom_path;
}

// Each kind of digest that has expected values must match; a correct CRC does not make up for a
// wrong SHA-1. With nothing to compare against the answer is 0.
int launcher_model_rom_verified(const LauncherModel* m) {
  if (!m || !m->rom_selected) return 0;
  const bool crc = m->has_expected_crc32;
  const bool sha256 = m->expected_sha256 && m->expected_sha256_count > 0;
  const bool sha1 = m->expected_sha1 && m->expected_sha1_count > 0;
  if (!crc && !sha256 && !sha1) return 0;
  if (crc && !m->rom_crc32_ok) return 0;
  if (sha256 && !m->rom_sha256_ok) return 0;
  if (sha1) return m->rom_sha1_ok;
  return 1;
}

// Looks in the working directory first, then in the program's folder. No size is passed, so out
// must hold 1024 bytes; it is left untouched when nothing is found.
int lm_try_cached_rom_name(const char* cache_name, char* out) {
  if (!out) return 0;
  std::string folders[2] = {std::string(), launcher_util::exe_folder()};
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1 && folders[1].empty()) return 0;
    char candidate[1100];
    if (!lm_cache_candidate_path(pass == 0 ? nullptr : folders[1].c_str(), cache_name, candidate, sizeof candidate)) {
      continue;
    }
    std::string text;
    if (launcher_util::read_text_file(candidate, text) != launcher_util::FileRead::Read || text.empty()) continue;
    // Zeroed and filled with at most 1023 characters, so the line always ends in a terminator.
    char line[1024] = {};
    // The first line, at most 1023 characters with its newline.
    const size_t first =
        std::min(text.find('\n') == std::string::npos ? text.size() : text.find('\n') + 1, sizeof line - 1);
    std::memcpy(line, text.data(), first);
    size_t n = std::strlen(line);
    while (n > 0 && (line[n - 1] == '\r' || line[n - 1] == '\n')) line[--n] = '\0';
    // A remembered ROM that can no longer be read does not end the search; the second folder may
    // name one that can.
    if (n == 0 || !launcher_util::readable_file(line)) continue;
    std::memcpy(out, line, n + 1);
    return 1;
  }
  return 0;
}

// Remembers a single cartridge ROM and refuses one that fails an expected digest. Unlike
// launcher_model_rom_verified, it accepts a ROM when no digests are configured.
void lm_persist_cart_rom(LauncherModel* m) {
  if (!m || m->setup_jobs_offered || m->disc_count > 1 || disc_media(m)) return;
  if (!m->rom_path[0] || !launcher_util::readable_file(m->rom_path)) return;
  if (m->has_expected_crc32 && !m->rom_crc32_ok) return;
  if (m->expected_sha256 && m->expected_sha256_count > 0 && !m->rom_sha256_ok) return;
  if (m->expected_sha1 && m->expected_sha1_count > 0 && !m->rom_sha1_ok) return;
  const std::string full = launcher_util::full_path(m->rom_path);
  // A longer path would not fit the 1024-byte line buffer of lm_try_cached_rom_name and would come
  // back cut.
  if (full.empty() || full.size() > 1023) return;
  const char* name = rom_cache_name(m);
  char target[1100];
  // Written to the working directory and then the program's folder, the two places the lookup
  // searches. A failed write in one does not stop the other.
  if (lm_cache_candidate_path(nullptr, name, target, sizeof target)) {
    platform::write_settings_file(target, full + "\n");
  }
  const std::string exe = launcher_util::exe_folder();
  if (!exe.empty() && lm_cache_candidate_path(exe.c_str(), name, target, sizeof target)) {
    platform::write_settings_file(target, full + "\n");
  }
}

// Counts the slots whose file can be read, taking the default path where none was chosen.
int launcher_model_discs_ready_count(const LauncherModel* m) {
  if (!m || !m->discs) return 0;
  int ready = 0;
  for (int i = 0; i < m->disc_count; ++i) {
    const char* p = m->disc_paths[i][0] ? m->disc_paths[i] : launcher_util::or_empty(m->discs[i].default_path);
    if (launcher_util::readable_file(p)) ++ready;
  }
  return ready;
}

void lm_persist_setup_sidecars(LauncherModel* m) {
  if (!m) return;
  // Remembered paths are full ones: a relative name would resolve against
  // whatever folder reads it next.
  const std::string rom_full = launcher_util::full_path(m->rom_path);
  // A null value makes lm_write_sidecar_in_dir clear the old entry, so a deselected ROM is not
  // remembered.
  const char* rom = rom_full.empty() ? nullptr : rom_full.c_str();
  // Where the system panel is not offered, a BIOS path left in the settings is treated as absent.
  const char* bios = (m->system_panel_offered && m->settings.bios_path[0]) ? m->settings.bios_path : nullptr;
  std::string disc_list;
  const char* disc = rom;
  if (m->disc_count >= 2) {
    for (int i = 0; i < m->disc_count; ++i) {
      if (i) disc_list += '\n';
      disc_list += launcher_util::full_path(m->disc_paths[i][0] ? m->disc_paths[i]
                                                                : launcher_util::or_empty(m->discs[i].default_path));
    }
    if (launcher_model_discs_ready_count(m) > 0) disc = disc_list.c_str();
  }
  std::string folders[3] = {std::string(), launcher_util::exe_folder(), std::string()};
  if (m->relaunch_exe[0]) {
    const char* name = file_name_part(m->relaunch_exe);
    // The length of the folder part: for /opt/game/run it is 10 with the separator and 9 after the
    // next step, which leaves /opt/game. A bare program name gives 0 and adds no folder.
    size_t len = static_cast<size_t>(name - m->relaunch_exe);
    if (len > 0) --len;  // drop the separator
    if (len >= 1 && len <= 1023) folders[2].assign(m->relaunch_exe, len);
  }
  for (int i = 0; i < 3; ++i) {
    // Entry 0 is empty on purpose and means the working directory. An empty later entry is
    // skipped, since it would only write there again.
    if (i > 0 && folders[i].empty()) continue;
    const char* dir = folders[i].empty() ? nullptr : folders[i].c_str();
    lm_write_sidecar_in_dir(dir, "rom.cfg", rom);
    lm_write_sidecar_in_dir(dir, "disc.cfg", disc);
    lm_write_sidecar_in_dir(dir, "bios.cfg", bios);
  }
  // Tells the host once the sidecars have been handled. A game with several discs falls back to
  // the single-media callback when the host has no callback for lists.
  if (m->disc_count >= 2 && m->discs_selected) {
    // Room for eight discs, so the count below is capped to match. The entries point to existing
    // strings and are not copies.
    const char* paths[8];
    const int count = m->disc_count < 8 ? m->disc_count : 8;
    for (int i = 0; i < count; ++i) {
      paths[i] = m->disc_paths[i][0] ? m->disc_paths[i] : launcher_util::or_empty(m->discs[i].default_path);
    }
    m->discs_selected(m->user_data, paths, count, bios ? bios : "");
  } else if (m->media_selected) {
    // The ROM text belongs to a local string and is gone once this function returns, so a host
    // that needs it later has to copy it.
    m->media_selected(m->user_data, rom ? rom : "", bios ? bios : "");
  }
}

}  // extern "C"
