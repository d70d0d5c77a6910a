// Small helpers shared by the launcher's model files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace launcher_util {

// Copies src (null reads as empty) into dst of size bytes, cut to size - 1
// characters; always terminated.
void copy_text(char* dst, size_t size, const char* src);
// Like copy_text, but a cut never splits a UTF-8 character: the text is cut
// before the first byte of the character that does not fit.
void copy_text_utf8(char* dst, size_t size, const char* src);
// The largest n <= len such that text[0, n) ends on a UTF-8 character
// boundary (text[n] is not a continuation byte); text holds more than len
// bytes, or exactly len when len is its length.
size_t utf8_boundary(const char* text, size_t len);
// Like copy_text, but refuses (returns false, dst untouched) a text that
// does not fit.
bool copy_fitting(char* dst, size_t size, const char* src);

// The longest prefix of the n-byte text s that is at most limit bytes long
// and ends on a UTF-8 character boundary.
size_t utf8_prefix(const char* s, size_t n, size_t limit);

inline int clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }
inline bool empty(const char* s) { return !s || !*s; }
inline const char* or_empty(const char* s) { return s ? s : ""; }

// True when path names a regular file that opens for reading (a FIFO is
// refused without waiting for a writer).
bool readable_file(const char* path);

// What reading a file found: its text, nothing at the path, or something
// there that could not be read (a folder, FIFO or device, a file over the
// size cap, an I/O error).
enum class FileRead { Read, Missing, Failed };
// Every file the launcher reads goes through here: the whole of a regular
// file of at most max_size bytes. why (when given) gets "<path>: <reason>"
// on failure.
FileRead read_file(const char* path, std::string& out, uint64_t max_size, std::string* why = nullptr);
// read_file with the cap of text files (INI, binding and path files).
FileRead read_text_file(const char* path, std::string& out, std::string* why = nullptr);
// The size of a regular file, or -1.
int64_t file_size(const char* path);

// The absolute, lexically normal form of path, with links resolved when the
// path exists; empty for an empty path.
std::string full_path(const char* path);

// The folder of the running program.
std::string exe_folder();

// Writes text to path through path + ".tmp" and a rename.
bool write_file_atomic(const std::string& path, const std::string& text);
// Writes a settings file that is rewritten from what was read of it (INI,
// binding and list files) through platform::write_settings_file, so a link
// at path keeps leading to the player's file: when something is at path
// that cannot be read, it is left as it is, and one line on standard error
// says so.
bool rewrite_file(const std::string& path, const std::string& text);
// The line rewrite_file prints when it leaves path alone; why is read_file's.
void report_unread(const std::string& path, const std::string& why);
// Copies the regular file src to dst through dst + ".tmp" and a rename; a
// failed copy leaves dst untouched.
bool copy_file_atomic(const char* src, const char* dst);

}  // namespace launcher_util
