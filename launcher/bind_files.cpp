// Where the binding files are, the INI key writer and the labels every
// binding file shares.
#include "launcher/bind_files.h"

#include <SDL.h>

#include <cstring>
#include <string>
#include <vector>

#include "launcher/bind_text.h"
#include "launcher/pad_store.h"
#include "launcher/util.h"

// An empty string in either path means none was given, and the path functions then use a default
// name. They test these buffers on every call, so a new path takes effect at once. The controller
// store paths are derived from the binding file's path, while the INI writer uses neither and
// works on the path it is passed.
char g_launcher_config_path[512] = "";
char g_launcher_keybinds_path[512] = "";

namespace {

using bind_text::equal_nocase;
using bind_text::has_line_break;
using bind_text::section_name;
using bind_text::skip_blanks;

constexpr const char* kMouseNames[5] = {"Mouse1", "Mouse2", "Mouse3", "Mouse4", "Mouse5"};

// The controller stores' paths the path functions return, each good until
// that function is called again.
struct StorePaths {
  char psx[1024];
  char n64[1024];
};
// Static storage keeps the returned pointers valid after the call, and one buffer per store lets a
// caller hold both paths together.
StorePaths s_store_paths;

// True when text at i starts with key (ignoring case), then blanks, then '='.
bool assigns_key(const std::string& text, size_t i, const char* key) {
  // i must not exceed text.size(), or the unsigned subtraction wraps. Requiring '=' after the
  // blanks keeps a key from matching a longer one: "A" does not match "AB = 1".
  const size_t n = std::strlen(key);
  if (text.size() - i < n || SDL_strncasecmp(text.c_str() + i, key, n) != 0) return false;
  i = skip_blanks(text, i + n);
  return i < text.size() && text[i] == '=';
}

}  // namespace

const char* launcher_binds_file_or(const char* fallback) {
  return g_launcher_keybinds_path[0] ? g_launcher_keybinds_path : fallback;
}

void launcher_binds_code_label(int code, char* out, unsigned size) {
  const char* text = "(unbound)";
  // Mouse buttons use codes just past SDL's scancodes, so 515 gives "Mouse3". Zero, negative codes
  // and scancodes without a name keep "(unbound)".
  if (code >= 513 && code <= 517) {
    text = kMouseNames[code - 513];
  } else if (code > 0 && code < SDL_NUM_SCANCODES) {
    const char* name = SDL_GetScancodeName(static_cast<SDL_Scancode>(code));
    if (name && *name) text = name;
  }
  launcher_util::copy_text(out, size, text);
}

const char* launcher_binds_config_path(void) {
  return g_launcher_config_path[0] ? g_launcher_config_path : "config.ini";
}

bool launcher_ini_kv_write(const char* path, const char* section, const char* key, const char* value) {
  if (launcher_util::empty(path) || !section || !key) return false;
  // A line break in any of the three would add extra lines to the file. A null value passes this
  // test and is written as an empty one.
  if (has_line_break(section) || has_line_break(key) || has_line_break(value)) return false;
  const std::string new_line = std::string(key) + " = " + launcher_util::or_empty(value);
  const std::string header = "[" + std::string(section) + "]";

  std::string text, why;
  std::vector<std::string> lines;
  const launcher_util::FileRead found = launcher_util::read_text_file(path, text, &why);
  if (found == launcher_util::FileRead::Failed) {
    // Rewriting what could not be read would drop every other section.
    launcher_util::report_unread(path, why);
    return false;
  }
  // An empty file is handled like a missing one, so lines holds at least one entry in this branch
  // and lines.back() is valid.
  if (found == launcher_util::FileRead::Read && !text.empty()) {
    size_t start = 0;
    while (start < text.size()) {
      size_t nl = text.find('\n', start);
      std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
      // Only a carriage return before a newline is dropped; as the output uses bare newlines, a
      // CRLF file is converted on its first write.
      if (nl != std::string::npos && !line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
    size_t sec = lines.size();
    // The first section of that name is the one edited; later duplicates stay as they are.
    for (size_t i = 0; i < lines.size(); ++i) {
      std::string name;
      if (section_name(lines[i], name) && equal_nocase(name, section)) {
        sec = i;
        break;
      }
    }
    if (sec == lines.size()) {
      if (!lines.back().empty()) lines.emplace_back();
      lines.push_back(header);
      lines.push_back(new_line);
    } else {
      size_t end = sec + 1;
      std::string name;
      while (end < lines.size() &&
             !(skip_blanks(lines[end]) < lines[end].size() && lines[end][skip_blanks(lines[end])] == '['))
        ++end;
      // end doubles as "not found" for both searches. A live assignment is looked for first, since
      // reusing a commented-out line while a live one exists would leave two settings for the key.
      size_t hit = end;
      for (size_t i = sec + 1; i < end && hit == end; ++i)
        if (assigns_key(lines[i], skip_blanks(lines[i]), key)) hit = i;
      // With no live assignment, a line such as "# key = old" is replaced in place, so the setting
      // lands where the file documents it.
      for (size_t i = sec + 1; i < end && hit == end; ++i) {
        const size_t b = skip_blanks(lines[i]);
        if (b < lines[i].size() && lines[i][b] == '#' && assigns_key(lines[i], skip_blanks(lines[i], b + 1), key))
          hit = i;
      }
      if (hit != end) {
        lines[hit] = new_line;
      } else {
        // Inserts after the section's last non-blank line, keeping the gap before the next
        // section. For "[A]", "x = 1", "", "[B]" the new line goes in at index 2; in an empty
        // section it follows the header.
        size_t last = sec;
        for (size_t i = sec + 1; i < end; ++i)
          if (skip_blanks(lines[i]) < lines[i].size()) last = i;
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(last + 1), new_line);
      }
    }
  } else {
    lines = {header, new_line};
  }
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return launcher_util::rewrite_file(path, out);
}

const char* launcher_binds_psx_store_path(void) {
  // A reference keeps the array type, so sizeof path is 1024 and not the size of a pointer.
  auto& path = s_store_paths.psx;
  kui_pad_binds_sibling_path(launcher_binds_file_or("keybinds.ini"), "input.ini", path, sizeof path);
  return path;
}

const char* launcher_binds_n64_store_path(void) {
  auto& path = s_store_paths.n64;
  kui_n64_pad_binds_path(launcher_binds_file_or("input.cfg"), path, sizeof path);
  return path;
}

void launcher_binds_fallback_pad_name(const char* guid, char* out, unsigned out_size) {
  std::string name = "Controller";
  if (!launcher_util::empty(guid)) {
    const size_t n = std::strlen(guid);
    // Shorter ids are shown whole, which also keeps guid + n - 8 inside the string. For
    // "0123456789ab" n is 12, so the label ends in "456789ab" after a UTF-8 ellipsis.
    name = n < 8 ? std::string("Controller ") + guid : std::string("Controller \xE2\x80\xA6") + (guid + n - 8);
  }
  launcher_util::copy_text(out, out_size, name.c_str());
}
