// Line and text helpers shared by the binding-file readers and writers.
#pragma once

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

// The whole file, or false when it is missing or not a regular file.
inline bool read_whole(const char* path, std::string& out) {
  if (!launcher_util::readable_file(path)) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  out = ss.str();
  return true;
}

// The file split at newlines, a carriage return before a newline dropped;
// empty when the file is missing.
inline Lines read_lines(const char* path) {
  Lines lines;
  std::string text;
  if (!read_whole(path, text)) return lines;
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

// Every line followed by one newline, through a ".tmp" copy and a rename.
inline bool write_lines(const char* path, const Lines& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return launcher_util::write_file_atomic(path, out);
}

// Reads a file line by line, each line at most max characters; a longer line
// is skipped whole rather than read in pieces. False when the file is missing.
template <typename Fn>
bool for_each_line(const char* path, size_t max, Fn fn) {
  if (!launcher_util::readable_file(path)) return false;
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  std::vector<char> buf(max + 2);
  while (std::fgets(buf.data(), static_cast<int>(buf.size()), f)) {
    const size_t n = std::strlen(buf.data());
    if (n == buf.size() - 1 && buf[n - 1] != '\n') {
      int c;
      while ((c = std::fgetc(f)) != EOF && c != '\n') {
      }
      continue;
    }
    fn(std::string(buf.data(), n));
  }
  std::fclose(f);
  return true;
}

// True when line (after leading blanks) is key, optional blanks, then '='.
inline bool assigns(const std::string& line, const std::string& key) {
  const size_t b = skip_blanks(line);
  if (line.compare(b, key.size(), key) != 0) return false;
  const size_t i = skip_blanks(line, b + key.size());
  return i < line.size() && line[i] == '=';
}

}  // namespace bind_text
