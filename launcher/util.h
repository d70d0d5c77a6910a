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

// True when path names a regular file that opens for reading.
bool readable_file(const char* path);
// The size of a regular file, or -1.
int64_t file_size(const char* path);

// The absolute, lexically normal form of path, with links resolved when the
// path exists; empty for an empty path.
std::string full_path(const char* path);

// The folder of the running program.
std::string exe_folder();

// Writes text to path through path + ".tmp" and a rename.
bool write_file_atomic(const std::string& path, const std::string& text);
// Copies the regular file src to dst through dst + ".tmp" and a rename; a
// failed copy leaves dst untouched.
bool copy_file_atomic(const char* src, const char* dst);

}  // namespace launcher_util
