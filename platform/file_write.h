// Writing files that must survive a crash. Every such file the program
// writes goes through here: the new contents go to the target's name plus
// ".tmp", created afresh (whatever had that name is removed first, and the
// new file is never opened through a link), forced to disk and renamed over
// the target, so the target holds either the old or the new contents. On
// failure the old file is untouched, the temporary is removed and err (when
// given) names the file and the reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// The temporary name of a write to path: path + ".tmp".
std::string temp_path_for(const std::string& path);

// Writes data to path through path + ".tmp". A link at path is replaced by a
// regular file; anything else that is not a regular file (a folder, FIFO or
// device) is refused and left as it is.
bool atomic_write_file(const std::string& path, const void* data, size_t size, std::string* err = nullptr);
inline bool atomic_write_file(const std::string& path, const std::string& text, std::string* err = nullptr) {
  return atomic_write_file(path, text.data(), text.size(), err);
}

// Like atomic_write_file, but when path is a symbolic link the file it leads
// to is replaced (through its own ".tmp" in its own folder) and the link
// stays: for files the user may keep elsewhere and link to, like battery
// saves.
bool atomic_write_through_link(const std::string& path, const void* data, size_t size, std::string* err = nullptr);

// The one writer of the player's settings files: config.ini, keybinds.ini,
// rom.cfg, bios.cfg, the launcher's other binding, profile, list and
// remembered-path files and the touch pad's settings. Players keep these in
// synced folders and link to them like battery saves, so a link at path is
// kept and the file it leads to gets the text (atomic_write_through_link).
// Every other output (states, diagnostics, overlay modules, the debugging
// service's files) goes through atomic_write_file and replaces its name.
bool write_settings_file(const std::string& path, const std::string& text, std::string* err = nullptr);

// The file path finally leads to when it is a symbolic link (or a chain of
// them; relative links resolve against their own folder), path itself
// otherwise. The last target need not exist. False (err set) for a loop or
// a link that cannot be read.
bool resolve_link(const std::string& path, std::string* out, std::string* err = nullptr);

// The two steps of a write, for writers that do something in between (keep
// the old file as a backup, say). write_temp_file removes whatever entry is
// named tmp, creates tmp exclusively without following a link, writes data
// and forces it to disk; on failure tmp is removed. commit_temp_file renames
// tmp over path and flushes the folder; on failure tmp stays, so the caller
// still has what it holds.
bool write_temp_file(const std::string& tmp, const void* data, size_t size, std::string* err = nullptr);
bool commit_temp_file(const std::string& tmp, const std::string& path, std::string* err = nullptr);

// Creates a new folder prefix + six random characters, readable only by this
// user, for files another program writes (a compiler's output, say) before
// they are written into place; *out gets its path.
bool make_private_folder(const std::string& prefix, std::string* out, std::string* err = nullptr);

// Copies the regular file src (at most max_size bytes) over dst through
// dst + ".tmp"; a failed copy leaves dst untouched.
bool atomic_copy_file(const std::string& src, const std::string& dst, uint64_t max_size, std::string* err = nullptr);

}  // namespace platform
