// The INI section reader of the game window's and the touch pad's files
// (declared in host/input_config.h); it needs no window library.
#include <strings.h>

#include <cstring>
#include <sstream>
#include <vector>

#include "host/input_config.h"
#include "platform/file_read.h"

namespace gbakiln {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

bool read_ini_section(const std::string& path, const char* section,
                      const std::function<void(const std::string& key, const std::string& value)>& visit) {
  // Only regular files: a device or a pipe named like the file is not read.
  std::string text;
  if (!platform::read_regular_file(path, platform::kMaxTextFileBytes, text)) return false;
  std::istringstream lines(text);
  std::string line;
  bool in_section = false;
  while (std::getline(lines, line)) {
    std::vector<char> buf(line.begin(), line.end());
    buf.push_back('\0');
    char* s = buf.data();
    while (is_blank(*s)) ++s;
    size_t n = std::strlen(s);
    while (n > 0 && (s[n - 1] == '\t' || s[n - 1] == '\n' || s[n - 1] == '\r' || s[n - 1] == ' ')) s[--n] = 0;
    if (n == 0 || s[0] == '#' || s[0] == ';') continue;
    if (s[0] == '[') {
      std::string name(s + 1);
      const size_t close = name.find(']');
      if (close != std::string::npos) name.resize(close);
      in_section = strcasecmp(name.c_str(), section) == 0;
      continue;
    }
    if (!in_section) continue;
    char* eq = std::strchr(s, '=');
    if (!eq) continue;
    std::string key(s, static_cast<size_t>(eq - s));
    while (!key.empty() && is_blank(key.back())) key.pop_back();
    const char* v = eq + 1;
    while (is_blank(*v)) ++v;
    std::string value(v);
    const size_t hash = value.find('#');
    if (hash != std::string::npos) value.resize(hash);
    while (!value.empty() && is_blank(value.back())) value.pop_back();
    visit(key, value);
  }
  return true;
}

}  // namespace gbakiln
