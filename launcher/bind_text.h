// Line and text helpers shared by the binding-file readers and writers.
#pragma once

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include <SDL_stdinc.h>

#include "launcher/util.h"

namespace bind_text {

using Lines = std::vector<std::string>;

inline bool is_blank(char c) { return c == ' ' || c == '\t'; }

inline size_t skip_blanks(const std::string& s, size_t i = 0) {
  while (i < s.size() && is_blank(s[i])) ++i;
  return i;
}

inline std::string trim_space(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

inline std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

inline bool has_line_break(const char* s) { return s && (std::strchr(s, '\r') || std::strchr(s, '\n')); }

// The whole file, or false when it is missing or cannot be read (see
// launcher_util::read_text_file).
inline bool read_whole(const char* path, std::string& out) {
  return launcher_util::read_text_file(path, out) == launcher_util::FileRead::Read;
}

inline Lines split_lines(const std::string& text) {
  Lines lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return lines;
}

// The file split at newlines, a carriage return before a newline dropped;
// empty when the file is missing or cannot be read.
inline Lines read_lines(const char* path) {
  std::string text;
  if (!read_whole(path, text)) return {};
  return split_lines(text);
}

// The same for a writer that rewrites the file from its lines: false when
// something is at path that cannot be read (then the file must be left
// alone; why says why), true with empty lines when nothing is there.
inline bool read_lines_to_rewrite(const char* path, Lines& lines, std::string* why) {
  std::string text;
  const launcher_util::FileRead r = launcher_util::read_text_file(path, text, why);
  lines = r == launcher_util::FileRead::Read ? split_lines(text) : Lines{};
  return r != launcher_util::FileRead::Failed;
}

// Every line followed by one newline, through a ".tmp" copy and a rename;
// a file that is there but cannot be read is left alone.
inline bool write_lines(const char* path, const Lines& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return launcher_util::rewrite_file(path, out);
}

// Calls fn for each line of the file, the newline included when there is
// one; a line of more than max characters is skipped whole rather than read
// in pieces. False when the file is missing or cannot be read.
template <typename Fn>
bool for_each_line(const char* path, size_t max, Fn fn) {
  std::string text;
  if (!read_whole(path, text)) return false;
  size_t start = 0;
  while (start < text.size()) {
    const size_t nl = text.find('\n', start);
    const size_t end = nl == std::string::npos ? text.size() : nl;
    if (end - start <= max) fn(text.substr(start, (nl == std::string::npos ? end : nl + 1) - start));
    start = end + 1;
  }
  return true;
}

// True when line (after leading blanks) is key, optional blanks, then '='.
inline bool assigns(const std::string& line, const std::string& key) {
  const size_t b = skip_blanks(line);
  if (line.compare(b, key.size(), key) != 0) return false;
  const size_t i = skip_blanks(line, b + key.size());
  return i < line.size() && line[i] == '=';
}

// Without the blanks and carriage returns at either end.
inline std::string strip_blanks(const std::string& raw) {
  std::string line = raw.substr(skip_blanks(raw));
  while (!line.empty() && (line.back() == '\t' || line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

// Equal ignoring case.
inline bool equal_nocase(const std::string& a, const char* b) {
  const size_t n = std::strlen(b);
  return a.size() == n && SDL_strncasecmp(a.c_str(), b, n) == 0;
}

// The name of a section line (from '[' to the first ']' or the line end), or
// false when the line is not a section line.
inline bool section_name(const std::string& line, std::string& name) {
  const size_t b = skip_blanks(line);
  if (b >= line.size() || line[b] != '[') return false;
  const size_t close = line.find(']', b + 1);
  name = line.substr(b + 1, close == std::string::npos ? std::string::npos : close - b - 1);
  return true;
}

// The text after '=' of the first line setting key in section of an INI
// text (section and key compared ignoring case; lines starting with '#' or
// ';' are comments), or false when no line does.
inline bool section_value(const std::string& text, const std::string& section, const char* key, std::string& value) {
  bool in_section = false;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t nl = text.find('\n', start);
    const std::string line = strip_blanks(text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    start = nl == std::string::npos ? text.size() + 1 : nl + 1;
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      const size_t close = line.find(']');
      const std::string name = line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
      in_section = name.size() == section.size() && SDL_strcasecmp(name.c_str(), section.c_str()) == 0;
      continue;
    }
    const size_t eq = line.find('=');
    if (!in_section || eq == std::string::npos) continue;
    std::string k = line.substr(0, eq);
    while (!k.empty() && is_blank(k.back())) k.pop_back();
    if (SDL_strcasecmp(k.c_str(), key) != 0) continue;
    value = line.substr(eq + 1);
    return true;
  }
  return false;
}

}  // namespace bind_text
