// The battery-save tools (import and clear, each with a backup), the game
// password record, and the small media options of the audio, system and
// solar panels.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "launcher/model.h"
#include "launcher/util.h"
#include "platform/file_read.h"
#include "platform/file_write.h"

using launcher_util::clamp;
using launcher_util::copy_text;
using launcher_util::empty;

namespace {

constexpr uint8_t kPasswordMagic[8] = {'Z', 'E', 'D', 'P', 'A', 'S', 'S', 0};
constexpr int kPasswordRecord = 22;

uint8_t password_check(const uint8_t digits[12]) {
  uint32_t h = 0x9Au ^ digits[0];
  for (int i = 1; i < 12; ++i) h = (h * 33u) ^ digits[i];
  return static_cast<uint8_t>(h);
}

bool same_file(const char* a, const char* b) {
  std::error_code ec;
  if (std::filesystem::equivalent(a, b, ec) && !ec) return true;
  return launcher_util::full_path(a) == launcher_util::full_path(b);
}

// Backups of the save, newest first: "<save>.bak", then "<save>.bak1" up to
// "<save>.bak9".
constexpr int kSaveBackups = 10;

std::string backup_name(const char* save, int age) {
  return std::string(save) + ".bak" + (age > 0 ? std::to_string(age) : std::string());
}

// True when nothing is at path or a file (or a link) that a rename may move.
bool movable_or_absent(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  return S_ISREG(st.st_mode) || S_ISLNK(st.st_mode);
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Keeps the current save as the newest backup. The older backups move one
// number on first; only the oldest of a full set is dropped. Nothing moves
// when anything but a file stands where a backup goes.
bool back_up_save(const char* save) {
  for (int age = 0; age < kSaveBackups; ++age)
    if (!movable_or_absent(backup_name(save, age))) return false;
  for (int age = kSaveBackups - 1; age > 0; --age) {
    const std::string from = backup_name(save, age - 1);
    if (exists(from) && std::rename(from.c_str(), backup_name(save, age).c_str()) != 0) return false;
  }
  return lm_copy_file(save, backup_name(save, 0).c_str()) == 1;
}

// Copies src over the save; a save kept as a link keeps it, and the file it
// leads to receives the copy.
bool copy_over_save(const char* src, const char* save) {
  std::string bytes;
  if (launcher_util::read_file(src, bytes, platform::kMaxStateFileBytes) != launcher_util::FileRead::Read) return false;
  return platform::atomic_write_through_link(save, bytes.data(), bytes.size());
}

std::string trim_blanks(const char* text) {
  std::string s = text ? text : "";
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t')) --b;
  return s.substr(a, b - a);
}

}  // namespace

extern "C" {

// The chosen file replaces the save only after the current save was backed
// up, and only as a whole (temporary file and rename). The save itself is
// refused as a source.
int launcher_model_import_sram(LauncherModel* m, const char* path) {
  if (!m || empty(m->save_path) || empty(path)) return 0;
  if (!launcher_util::readable_file(path) || same_file(path, m->save_path)) return 0;
  if (launcher_util::readable_file(m->save_path) && !back_up_save(m->save_path)) return 0;
  return copy_over_save(path, m->save_path) ? 1 : 0;
}

// The save is removed only once its backup is complete.
int launcher_model_clear_sram(LauncherModel* m) {
  if (!m || empty(m->save_path) || !launcher_util::readable_file(m->save_path)) return 0;
  if (!back_up_save(m->save_path)) return 0;
  return std::remove(m->save_path) == 0 ? 1 : 0;
}

void launcher_model_request_clear_sram(LauncherModel* m) {
  if (m && !empty(m->save_path) && launcher_util::readable_file(m->save_path)) m->clear_save_confirm_open = 1;
}

int launcher_model_clear_sram_confirm(LauncherModel* m) {
  if (!m) return 0;
  m->clear_save_confirm_open = 0;
  return launcher_model_clear_sram(m);
}

void launcher_model_clear_sram_cancel(LauncherModel* m) {
  if (m) m->clear_save_confirm_open = 0;
}

void launcher_model_password_reload(LauncherModel* m) {
  if (!m) return;
  m->password_text[0] = '\0';
  if (!empty(m->password_save_path)) {
    std::string save;
    if (launcher_util::read_file(m->password_save_path, save, platform::kMaxStateFileBytes) !=
        launcher_util::FileRead::Read)
      return;
    const size_t at = m->password_offset > 0 ? static_cast<size_t>(m->password_offset) : 0;
    uint8_t rec[kPasswordRecord];
    const bool ok = at <= save.size() && save.size() - at >= sizeof rec;
    if (ok) std::memcpy(rec, save.data() + at, sizeof rec);
    if (!ok || std::memcmp(rec, kPasswordMagic, 8) != 0 || rec[8] != 1) return;
    for (int i = 0; i < 12; ++i) {
      if (rec[9 + i] < 1 || rec[9 + i] > 8) return;
    }
    if (password_check(rec + 9) != rec[21]) return;
    const uint8_t* d = rec + 9;
    std::snprintf(m->password_text, sizeof m->password_text, "%u%u%u%u-%u%u%u%u-%u%u%u%u", d[0], d[1], d[2], d[3], d[4],
                  d[5], d[6], d[7], d[8], d[9], d[10], d[11]);
    return;
  }
  if (!empty(m->password_text_path)) {
    std::string text;
    if (launcher_util::read_text_file(m->password_text_path, text) != launcher_util::FileRead::Read) return;
    // The first line, at most 127 characters.
    std::string line = text.substr(0, std::min(text.find('\n'), size_t{127}));
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    copy_text(m->password_text, sizeof m->password_text, line.c_str());
  }
}

void launcher_model_password_commit(LauncherModel* m, const char* text) {
  if (!m) return;
  if (empty(m->password_save_path)) {
    if (empty(m->password_text_path)) return;
    const std::string line = text ? text : "";
    if (line.find_first_of("\r\n") != std::string::npos) return;
    launcher_util::write_file_atomic(m->password_text_path, line + "\n");
    launcher_model_password_reload(m);
    return;
  }
  uint8_t digits[12];
  int count = 0;
  for (const char* p = text ? text : ""; *p; ++p) {
    const char c = *p;
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '-') continue;
    if (c < '1' || c > '8' || count >= 12) return;
    digits[count++] = static_cast<uint8_t>(c - '0');
  }
  if (count != 12) return;
  // The save is read whole (a missing one starts empty), extended with zero
  // bytes, given the record and written back through the file writer.
  std::string save;
  if (launcher_util::read_file(m->password_save_path, save, platform::kMaxStateFileBytes) ==
      launcher_util::FileRead::Failed)
    return;
  const size_t offset = m->password_offset < 0 ? 0 : static_cast<size_t>(m->password_offset);
  const size_t size = m->password_save_size <= 0 ? 2048 : static_cast<size_t>(m->password_save_size);
  const size_t need = std::max(size, offset + kPasswordRecord);
  if (save.size() < need) save.resize(need, '\0');
  uint8_t rec[kPasswordRecord];
  std::memcpy(rec, kPasswordMagic, 8);
  rec[8] = 1;
  std::memcpy(rec + 9, digits, 12);
  rec[21] = password_check(digits);
  std::memcpy(save.data() + offset, rec, sizeof rec);
  platform::atomic_write_file(m->password_save_path, save);
  launcher_model_password_reload(m);
}

void launcher_model_toggle_msu1(LauncherModel* m) {
  if (m && m->msu1_offered) m->settings.msu1_enabled = m->settings.msu1_enabled ? 0 : 1;
}

void launcher_model_set_msu1_dir(LauncherModel* m, const char* path) {
  if (m) launcher_util::copy_fitting(m->settings.msu1_dir, sizeof m->settings.msu1_dir, path);
}

void launcher_model_set_solar_zip(LauncherModel* m, const char* text) {
  if (!m || !m->solar_offered) return;
  copy_text(m->settings.solar_zip, sizeof m->settings.solar_zip, trim_blanks(text).c_str());
}

void launcher_model_set_solar_country(LauncherModel* m, const char* text) {
  if (!m || !m->solar_offered) return;
  copy_text(m->settings.solar_country, sizeof m->settings.solar_country, trim_blanks(text).c_str());
}

void launcher_model_set_solar_source(LauncherModel* m, int source) {
  if (m && m->solar_offered) m->settings.solar_source = source ? 1 : 0;
}

void launcher_model_set_solar_manual_step(LauncherModel* m, int step) {
  if (m && m->solar_offered) m->settings.solar_manual_step = clamp(step, 0, 8);
}

void launcher_model_set_solar_full_sun(LauncherModel* m, int level) {
  if (m && m->solar_offered) m->settings.solar_full_sun = clamp(level, 300, 1200);
}

void launcher_model_toggle_integer_scale(LauncherModel* m) {
  if (m && m->integer_scale_offered) m->settings.integer_scale = m->settings.integer_scale ? 0 : 1;
}

void launcher_model_toggle_hdpack(LauncherModel* m) {
  if (m && m->hdpack_offered) m->settings.hdpack_enabled = m->settings.hdpack_enabled ? 0 : 1;
}

void launcher_model_set_hdpack_dir(LauncherModel* m, const char* path) {
  if (m) launcher_util::copy_fitting(m->settings.hdpack_dir, sizeof m->settings.hdpack_dir, path);
}

void launcher_model_set_audio_device(LauncherModel* m, const char* name) {
  if (m) copy_text(m->settings.audio_device, sizeof m->settings.audio_device, name);
}

const char* launcher_model_audio_device_label(const LauncherModel* m) {
  return (m && m->settings.audio_device[0]) ? m->settings.audio_device : "(system default)";
}

}  // extern "C"
