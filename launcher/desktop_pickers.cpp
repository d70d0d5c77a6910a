// The desktop's own file dialogs, through zenity started with an argument
// vector (titles and patterns are never seen by a shell). A dialog that
// fails or is missing counts as cancelled; the screens then offer their own
// browser.
#include <SDL.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/switches.h"
#include "launcher/model.h"
#include "launcher/util.h"
#include "platform/file_picker.h"

namespace sw = gbakiln::switches;

using launcher_util::empty;

namespace {

// Shown by launcher_try_pick_file when the dialog returned a path whose extension fits none of the
// patterns. The call then reports 0, just as for a cancelled dialog.
constexpr const char kNotAllowed[] =
    "That file type is not allowed for this picker.\nPlease choose a file matching the filter (for PlayStation "
    "discs, select the .cue sheet).";

constexpr const char kTooLong[] = "The path of the chosen file is too long; move it to a shorter path.";

// Has to hold before an entry point writes its first byte, the '\0' that empties the buffer.
bool usable(const char* buf, size_t size) { return buf && size > 0; }

// Builds zenity's "name | pattern pattern" filter argument. Patterns {"*.cue", "*.chd"} with the
// description "Discs" give "--file-filter=Discs | *.cue *.chd". Null and empty patterns are
// skipped, and without a description the pattern list serves as the name too.
std::string filter_arg(const char* const* patterns, int count, const char* description) {
  std::string list;
  for (int i = 0; i < count; ++i) {
    if (empty(patterns[i])) continue;
    if (!list.empty()) list += ' ';
    list += patterns[i];
  }
  std::string label = empty(description) ? list : description;
  // The bar separates the name from the patterns, so one inside the name would move that border;
  // "A|B" becomes "A/B".
  for (char& c : label) {
    if (c == '|') c = '/';
  }
  return "--file-filter=" + label + " | " + list;
}

// Runs one zenity dialog: 1 picked (path in *out), 0 cancelled or failed.
int run_dialog(std::vector<std::string> argv, std::string* out) {
  std::string text;
  const int rc = platform::run_program_capture(argv, &text);
  // zenity exits with a nonzero status when the user cancels, so no text is looked at in that
  // case.
  if (rc != 0) return 0;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  // zenity ends the path with a line break, stripped above. Output of nothing but line breaks
  // counts as cancelled, so a result of 1 comes with a path that is not empty.
  if (text.empty()) return 0;
  *out = std::move(text);
  return 1;
}

// Hands the picked path over whole: a path cut to the buffer would name
// another file, so one that does not fit is refused with a message.
int deliver(const char* title, const std::string& path, char* buf, size_t size) {
  // The terminator needs a byte of its own: a buffer of 512 takes at most 511 characters.
  if (path.size() >= size) {
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_WARNING, empty(title) ? "Select file" : title, kTooLong, nullptr);
    return 0;
  }
  launcher_util::copy_text(buf, size, path.c_str());
  return 1;
}

// title must not be null, since it is appended to a std::string; the callers put in a default
// first. Without patterns no filter is passed and the dialog shows every file.
int open_dialog(const char* title, const char* const* patterns, int count, const char* description, std::string* out) {
  std::vector<std::string> argv = {"zenity", "--file-selection", std::string("--title=") + title};
  if (patterns && count > 0) argv.push_back(filter_arg(patterns, count, description));
  return run_dialog(std::move(argv), out);
}

// Points into path at the last dot of the last component, dot included, or is null when that
// component has none: "/a.b/game" gives null, "/a/x.tar.gz" gives ".gz". Cutting at the separator
// first keeps a dot in a folder name from being taken for an extension.
const char* extension_of(const char* path) {
  const char* slash = std::strrchr(path, '/');
  const char* back = std::strrchr(path, '\\');
  const char* name = slash > back ? slash : back;
  name = name ? name + 1 : path;
  return std::strrchr(name, '.');
}

}  // namespace

extern "C" {

// Looks for an executable zenity in each PATH entry in turn and stops at the first hit; no program
// is started. An unset or empty PATH gives 0.
int launcher_native_file_picker_available(void) {
  const auto& path = sw::value(sw::PATH);
  if (!path || path->empty()) return 0;
  const std::string& dirs = *path;
  size_t start = 0;
  // The test is <= so that a trailing colon still yields its empty last entry: for "/usr/bin:" the
  // second round begins at 9, the size of the string.
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    // An empty PATH entry stands for the current directory.
    const std::string candidate = (end > start ? dirs.substr(start, end - start) : std::string(".")) + "/zenity";
    if (::access(candidate.c_str(), X_OK) == 0) return 1;
    start = end + 1;
  }
  return 0;
}

// Without a list everything matches. Otherwise the last extension is compared with each "*.ext"
// pattern, and a path without an extension can match just "*" or "*.*".
int launcher_file_matches_patterns(const char* path, const char* const* patterns, int count) {
  if (!patterns || count <= 0) return 1;
  const char* ext = path ? extension_of(path) : nullptr;
  for (int i = 0; i < count; ++i) {
    const char* p = patterns[i];
    if (empty(p)) continue;
    if (std::strcmp(p, "*") == 0 || std::strcmp(p, "*.*") == 0) return 1;
    // p + 1 drops the star, leaving ".cue" of "*.cue", the same form extension_of returns.
    if (p[0] == '*' && p[1] == '.' && p[2] != '\0' && ext && lps_streq_ci(ext, p + 1)) return 1;
  }
  return 0;
}

int launcher_pick_rom(char* buf, size_t size) {
  if (!usable(buf, size)) return 0;
  buf[0] = '\0';
  std::string path;
  if (!open_dialog("Select game file", nullptr, 0, nullptr, &path)) return 0;
  return deliver("Select game file", path, buf, size);
}

// Returns -1 for an unusable buffer, 0 when no path was delivered and 1 when buf holds the folder.
// In the 0 case buf is an empty string.
int launcher_try_pick_folder(const char* title, char* buf, size_t size) {
  if (!usable(buf, size)) return -1;
  buf[0] = '\0';
  std::string path;
  if (!run_dialog(
          {"zenity", "--file-selection", "--directory", std::string("--title=") + (title ? title : "Select folder")},
          &path)) {
    return 0;
  }
  return deliver(title ? title : "Select folder", path, buf, size);
}

// Folds the -1 of the "try" form into 0, for callers that just ask whether a path arrived.
int launcher_pick_folder(const char* title, char* buf, size_t size) {
  return launcher_try_pick_folder(title, buf, size) == 1 ? 1 : 0;
}

int launcher_try_pick_file(const char* title, const char* const* patterns, int count, const char* description,
                           char* buf, size_t size) {
  if (!usable(buf, size)) return -1;
  buf[0] = '\0';
  std::string path;
  if (!open_dialog(title ? title : "Select file", patterns, count, description, &path)) return 0;
  // The dialog's filter governs what is listed, not what may come back, so the result is tested
  // again before it is delivered.
  if (!launcher_file_matches_patterns(path.c_str(), patterns, count)) {
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_WARNING, empty(title) ? "Select file" : title, kNotAllowed, nullptr);
    return 0;
  }
  return deliver(title, path, buf, size);
}

int launcher_pick_file(const char* title, const char* const* patterns, int count, const char* description, char* buf,
                       size_t size) {
  return launcher_try_pick_file(title, patterns, count, description, buf, size) == 1 ? 1 : 0;
}

// Same results as the other "try" forms. The extension of a typed name is neither checked nor
// added here; the patterns act as a display filter.
int launcher_try_pick_save_file(const char* title, const char* const* patterns, int count, const char* description,
                                char* buf, size_t size) {
  if (!usable(buf, size)) return -1;
  buf[0] = '\0';
  std::vector<std::string> argv = {"zenity", "--file-selection", "--save",
                                   std::string("--title=") + (title ? title : "Save file")};
  if (patterns && count > 0) argv.push_back(filter_arg(patterns, count, description));
  std::string path;
  if (!run_dialog(std::move(argv), &path)) return 0;
  return deliver(title, path, buf, size);
}

int launcher_pick_save_file(const char* title, const char* const* patterns, int count, const char* description,
                            char* buf, size_t size) {
  return launcher_try_pick_save_file(title, patterns, count, description, buf, size) == 1 ? 1 : 0;
}

// Returns 0 when the switch is unset, empty, "0" or "false", and 1 once the test has run, whatever
// its outcome. With zenity present it opens a real dialog and waits for the user.
int launcher_file_picker_selftest(void) {
  const auto& v = sw::value(sw::KILN_UI_PICKER_SELFTEST);
  if (!v || v->empty() || *v == "0" || *v == "false") return 0;
  const int available = launcher_native_file_picker_available();
  std::printf("[picker-selftest] native_available=%d\n", available);
  char path[4096] = {};
  const int picked = available ? launcher_pick_rom(path, sizeof path) : 0;
  std::printf("[picker-selftest] result=%d path=[%s]\n", picked, picked ? path : "");
  std::printf("[picker-selftest] builtin_fallback=%s\n", available ? "no" : "yes");
  std::fflush(stdout);
  return 1;
}

}  // extern "C"
