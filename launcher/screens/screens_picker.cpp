// Pick requests, the pick dispatch and the built-in file browser.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "base/switches.h"
#include "launcher/screens/screens.h"
#include "launcher/util.h"

namespace fs = std::filesystem;
namespace sw = gbakiln::switches;

// The one state of the built-in browser. Opening and finishing both replace it whole, so only one
// pick can be in progress.
BuiltinPicker g_picker;
// Set when the native picker was available but reported neither a pick nor a cancel.
bool g_native_picker_failed = false;

namespace {

// Receives the native picker's path, and callbacks get a pointer straight into it. The next native
// pick overwrites it, so a callback that keeps the path must copy it.
char g_pick_buf[512];

const char* tr(const char* s) { return launcher_i18n_text(s); }

bool regular_file(const char* p) {
  // stat follows symbolic links, so a link to a regular file passes; null, empty and missing paths
  // do not.
  struct stat st;
  return p && *p && ::stat(p, &st) == 0 && S_ISREG(st.st_mode);
}

bool is_folder(const std::string& p) {
  // The error_code overload reports a failure as false where the other one would throw.
  std::error_code ec;
  return !p.empty() && fs::is_directory(p, ec);
}

// Folds ASCII letters only. The bytes of other UTF-8 characters pass through unchanged, so
// accented capitals still differ from their small forms.
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Cuts keep whole UTF-8 characters (titles come from hosts and mod records).
void copy(char* dst, size_t n, const std::string& s) { launcher_util::copy_text_utf8(dst, n, s.c_str()); }

}  // namespace

// ---------------------------------------------------------------------------
// Requests.

PickRequest rom_pick_request(LauncherModel* model, const char* title, const char* const* patterns, int count,
                             const char* label, bool embedded) {
  PickRequest r;
  r.mode = 0;
  r.title = (title && *title) ? title : "Select game file";
  // A null pattern array leaves the filters empty, which the built-in browser takes as matching
  // each file; null entries are skipped.
  for (int i = 0; patterns && i < count; ++i)
    if (patterns[i]) r.filters.emplace_back(patterns[i]);
  r.filter_label = label ? label : "";
  // The current ROM comes before the disc hint as starting point, and each counts only if it is an
  // existing regular file. With neither, start_path stays empty and open_builtin_picker looks for
  // a folder itself.
  if (model && regular_file(model->rom_path)) {
    r.start_path = model->rom_path;
  } else if (const auto& hint = sw::value(sw::KILN_DISC_HINT); hint && regular_file(hint->c_str())) {
    r.start_path = *hint;
  }
  r.embedded = embedded;
  return r;
}

void request_rom_picker(LauncherModel* model, const char* title, const char* const* patterns, int count,
                        const char* label, bool embedded) {
  PickRequest r = rom_pick_request(model, title, patterns, count, label, embedded);
  // The callback holds the bare model pointer and may run many frames later from the built-in
  // browser, so the model has to outlive the pick. A null path means cancelled and leaves the
  // current ROM alone.
  r.callback = [model](const char* path) {
    if (path) launcher_model_set_rom(model, path);
  };
  ui_pick(model, std::move(r));
}

void request_bios_picker(LauncherModel* model, const char* title, bool embedded) {
  PickRequest r;
  r.title = (title && *title) ? title : "Select BIOS file";
  r.filters = {"*.bin", "*.rom"};
  r.filter_label = "BIOS image (.bin .rom)";
  // Not checked here: open_builtin_picker ignores a start path that is neither a regular file nor
  // a folder.
  if (model && model->settings.bios_path[0]) r.start_path = model->settings.bios_path;
  r.embedded = embedded;
  r.callback = [model](const char* path) {
    if (path) launcher_model_request_bios_path(model, path);
  };
  ui_pick(model, std::move(r));
}

// ---------------------------------------------------------------------------
// Dispatch.

void ui_pick(LauncherModel* model, PickRequest request) {
  // Tries the native picker first and falls back to the built-in browser. The callback runs before
  // this returns in the native case, but from a later draw in the built-in case, so callers must
  // not rely on either timing.
  if (launcher_native_file_picker_available()) {
    std::vector<const char*> pats;
    // These pointers borrow from request.filters, so the request must not be moved while the
    // native call uses them.
    for (const std::string& f : request.filters) pats.push_back(f.c_str());
    const char* title = request.title.empty() ? nullptr : request.title.c_str();
    const char* label = request.filter_label.empty() ? nullptr : request.filter_label.c_str();
    const char* const* pp = pats.empty() ? nullptr : pats.data();
    const int n = static_cast<int>(pats.size());
    // A mode other than 0 (open), 1 (save) or 2 (folder) keeps -1 and so ends up in the built-in
    // browser.
    int r = -1;
    if (request.mode == 0) {
      r = launcher_try_pick_file(title, pp, n, label, g_pick_buf, sizeof g_pick_buf);
    } else if (request.mode == 1) {
      r = launcher_try_pick_save_file(title, pp, n, label, g_pick_buf, sizeof g_pick_buf);
    } else if (request.mode == 2) {
      r = launcher_try_pick_folder(title, g_pick_buf, sizeof g_pick_buf);
    }
    if (r == 1) {
      if (request.callback) request.callback(g_pick_buf);
      return;
    }
    if (r == 0) {
      // A cancel is a final answer: the callback gets null and the built-in browser does not open.
      if (request.callback) request.callback(nullptr);
      return;
    }
    // Nothing has been moved out of the request so far, so the fallback below receives it
    // complete.
    g_native_picker_failed = true;
  }
  open_builtin_picker(model, std::move(request));
}

void ui_pick_file(LauncherModel* model, const char* title, std::vector<std::string> filters, const char* label,
                  std::function<void(const char*)> callback) {
  PickRequest r;
  r.title = title ? title : "";
  r.filters = std::move(filters);
  r.filter_label = label ? label : "";
  r.callback = std::move(callback);
  ui_pick(model, std::move(r));
}

void ui_pick_folder(LauncherModel* model, const char* title, std::function<void(const char*)> callback) {
  PickRequest r;
  // Mode 2 picks a folder; filters are left out because the folder listing drops files before any
  // pattern is tried.
  r.mode = 2;
  r.title = title ? title : "";
  r.callback = std::move(callback);
  ui_pick(model, std::move(r));
}

// ---------------------------------------------------------------------------
// The built-in browser.

void open_builtin_picker(LauncherModel* model, PickRequest&& request) {
  // Clears the name, error and overwrite state of an earlier pick. If one was still open, its
  // callback is dropped without being called.
  g_picker = BuiltinPicker{};
  g_picker.mode = request.mode;
  g_picker.filters = std::move(request.filters);
  g_picker.filter_label = std::move(request.filter_label);
  g_picker.embedded = request.embedded;
  g_picker.callback = std::move(request.callback);
  g_picker.open = true;
  const char* def = request.mode == 1 ? "Save file" : request.mode == 2 ? "Select folder" : "Select file";
  copy(g_picker.title, sizeof g_picker.title, request.title.empty() ? def : request.title);
  std::error_code ec;
  std::string start;
  // Takes the first usable start: the requested path, the ROM, the folder holding the AppImage,
  // HOME, then the working directory.
  if (!request.start_path.empty() && (regular_file(request.start_path.c_str()) || is_folder(request.start_path))) {
    start = request.start_path;
  } else if (model && regular_file(model->rom_path)) {
    start = model->rom_path;
  } else if (const auto& app = sw::value(sw::KILN_APPIMAGE_PATH);
             app && is_folder(fs::path(*app).parent_path().string())) {
    start = fs::path(*app).parent_path().string();
  } else if (const auto& home = sw::value(sw::HOME)) {
    start = *home;
  } else {
    start = fs::current_path(ec).string();
  }
  // A start that is a file is split: /games/a.gba fills the name with the whole path and the
  // folder with /games. A folder pick takes only the folder.
  if (regular_file(start.c_str())) {
    if (g_picker.mode != 2) copy(g_picker.name, sizeof g_picker.name, start);
    start = fs::path(start).parent_path().string();
  }
  // Catches a HOME that is not a folder, or a parent that came out empty.
  if (!is_folder(start)) start = fs::current_path(ec).string();
  copy(g_picker.folder, sizeof g_picker.folder, start);
  g_picker.focus_name = true;
}

bool builtin_picker_matches(const fs::path& p) {
  if (g_picker.filters.empty()) return true;
  const std::string s = p.string();
  // A path ending in a backslash is given an empty name, so only a catch-all pattern or an empty
  // filter list accepts it.
  const std::string name = (!s.empty() && s.back() == '\\') ? std::string() : lower(p.filename().string());
  for (const std::string& f : g_picker.filters) {
    const std::string pat = lower(f);
    if (pat.empty() || pat == "*" || pat == "*.*") return true;
    if (pat[0] == '*') {
      const std::string tail = pat.substr(1);
      // The length test must come first, since the subtraction would wrap around for a name
      // shorter than the tail.
      if (name.size() >= tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0) return true;
    } else if (pat == name) {
      return true;
    }
  }
  return false;
}

// Ends the pick with a path, or null for cancel. The path must not point into g_picker, which is
// reset before the callback reads it.
void builtin_picker_finish(const char* path) {
  // The callback is moved out and the state reset before it runs, so a callback that opens another
  // pick does not have it wiped afterwards.
  std::function<void(const char*)> cb = std::move(g_picker.callback);
  g_picker = BuiltinPicker{};
  if (cb) cb(path);
}

bool builtin_picker_list(const std::string& folder, int mode, std::vector<PickerEntry>* out) {
  out->clear();
  std::error_code ec;
  // With this option a folder that may not be read yields an empty list and success; other
  // failures to open return false.
  fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  if (ec) return false;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    // An error partway keeps the entries collected so far and still counts as success.
    if (ec) break;
    const fs::directory_entry& e = *it;
    std::error_code sec;
    // The entry's own type is tried first. Links and unknown types are then resolved to their
    // target, so a link to a folder can be opened like a folder.
    fs::file_status st = e.symlink_status(sec);
    if (sec || st.type() == fs::file_type::none || st.type() == fs::file_type::unknown ||
        st.type() == fs::file_type::symlink) {
      st = e.status(sec);
      if (sec) continue;
    }
    const bool dir = st.type() == fs::file_type::directory;
    if (mode == 2 && !dir) continue;
    // Folders skip the filters so the user can still browse through them; devices, sockets and the
    // like are left out.
    if (!dir && (st.type() != fs::file_type::regular || !builtin_picker_matches(e.path()))) continue;
    out->push_back(PickerEntry{e.path(), dir});
  }
  std::sort(out->begin(), out->end(), [](const PickerEntry& a, const PickerEntry& b) {
    // Folders come before files, and each group is ordered by name without regard to ASCII case.
    if (a.is_folder != b.is_folder) return a.is_folder;
    return lower(a.path.filename().string()) < lower(b.path.filename().string());
  });
  return true;
}

namespace {

void finish(bool in_popup, const char* path) {
  // Closes the popup being drawn, so in_popup may be true only when the contents are drawn between
  // its begin and end.
  if (in_popup) ImGui::CloseCurrentPopup();
  builtin_picker_finish(path);
}

bool pbutton(const char* label, ImVec2 size) {
  const bool r = ImGui::Button(label, size);
  screens_log_item(label);
  return r;
}

}  // namespace

void draw_builtin_rom_picker_contents(LauncherModel*, const LauncherTheme& th, bool in_popup) {
  // A reference to the shared state, which finish resets. Each confirming branch therefore returns
  // right after calling it.
  BuiltinPicker& p = g_picker;
  ImGui::TextColored(col(th.accent), "%s", p.title);
  screens_log_item(p.title);
  ImGui::TextColored(col(th.text_muted), "Built-in browser (no desktop file-picker service required)");
  if (!p.filter_label.empty()) ImGui::TextColored(col(th.text_muted), "Showing: %s", p.filter_label.c_str());
  ImGui::Dummy(ImVec2(0, 6));
  ImGui::TextUnformatted(tr("Folder"));
  ImGui::SameLine();
  ImGui::SetNextItemWidth(500);
  if (ImGui::InputText("##builtin_picker_directory", p.folder, sizeof p.folder, ImGuiInputTextFlags_EnterReturnsTrue)) {
    if (is_folder(p.folder)) {
      p.error[0] = '\0';
    } else {
      copy(p.error, sizeof p.error, "That folder does not exist or cannot be opened.");
    }
  }
  if (pbutton(tr("Up"), ImVec2(82, 30))) {
    const std::string parent = fs::path(p.folder).parent_path().string();
    // A relative folder of a single part has an empty parent, so Up leaves it alone; the root is
    // its own parent.
    if (!parent.empty()) {
      copy(p.folder, sizeof p.folder, parent);
      // The name holds a path from the folder being left, so it is cleared along with the message.
      p.name[0] = p.error[0] = '\0';
    }
  }
  ImGui::SameLine();
  if (pbutton(tr("Home"), ImVec2(82, 30))) {
    if (const auto& home = sw::value(sw::HOME)) {
      copy(p.folder, sizeof p.folder, *home);
      p.name[0] = p.error[0] = '\0';
    }
  }
  // The folder is read again on each draw, so files that appear or vanish show up without a
  // refresh. A message already on display is not replaced by the one for a failed read.
  std::vector<PickerEntry> entries;
  if (!builtin_picker_list(p.folder, p.mode, &entries) && !p.error[0])
    copy(p.error, sizeof p.error, "Unable to open this folder.");
  ImGui::BeginChild("##builtin_picker_entries", ImVec2(0, 300), true);
  for (const PickerEntry& e : entries) {
    const std::string full = e.path.string();
    // ImGui hides what follows ## but uses it for the item's ID, so the full path keeps entries
    // apart: /home/a/saves shows as "[Folder] saves".
    const std::string label =
        (e.is_folder ? std::string("[Folder] ") : std::string()) + e.path.filename().string() + "##" + full;
    const bool selected = !e.is_folder && full == p.name;
    if (ImGui::Selectable(label.c_str(), selected)) {
      if (e.is_folder) {
        copy(p.folder, sizeof p.folder, full);
        p.name[0] = p.error[0] = '\0';
      } else {
        copy(p.name, sizeof p.name, full);
        p.error[0] = '\0';
      }
    }
    screens_log_item(label.c_str());
  }
  ImGui::EndChild();
  if (p.mode != 2) {
    ImGui::TextUnformatted(tr(p.mode == 1 ? "Save as" : "File"));
    ImGui::SameLine();
    ImGui::SetNextItemWidth(-1);
    // Focus is requested once after opening; asking on each draw would pull the keyboard back from
    // the other controls.
    if (p.focus_name) {
      ImGui::SetKeyboardFocusHere();
      p.focus_name = false;
    }
    // An edit in this box withdraws the overwrite consent, so the new name is checked again.
    if (ImGui::InputText("##builtin_picker_selected", p.name, sizeof p.name)) p.overwrite_confirmed = false;
  }
  if (p.error[0]) ImGui::TextColored(col(th.warn), "%s", p.error);
  ImGui::Dummy(ImVec2(0, 6));
  const char* confirm = p.mode == 2             ? "Use this folder"
                        : p.mode == 0           ? "Use selected file"
                        : p.overwrite_confirmed ? "Overwrite"
                                                : "Save here";
  const bool ok = pbutton(tr(confirm), ImVec2(180, 34));
  ImGui::SameLine();
  const bool cancel = pbutton(tr("Cancel"), ImVec2(110, 34));
  if (ok) {
    if (p.mode == 2) {
      if (is_folder(p.folder)) {
        // Copied because finish resets the state that p.folder lives in before the callback sees
        // the path.
        const std::string chosen = p.folder;
        finish(in_popup, chosen.c_str());
        return;
      }
      copy(p.error, sizeof p.error, "Open an existing folder first.");
    } else if (p.mode == 0) {
      // The name can be typed as well as clicked, so existence and filters are checked again here.
      if (regular_file(p.name) && builtin_picker_matches(fs::path(p.name))) {
        const std::string chosen = p.name;
        finish(in_popup, chosen.c_str());
        return;
      }
      char msg[256];
      if (!p.filter_label.empty()) {
        std::snprintf(msg, sizeof msg, "Select an existing file matching: %s", p.filter_label.c_str());
      } else {
        std::snprintf(msg, sizeof msg, "%s", "Select an existing file of the right type.");
      }
      copy(p.error, sizeof p.error, msg);
    } else {
      const fs::path typed(p.name);
      // A name ending in a slash has an empty file name part and is refused like an empty box.
      if (!p.name[0] || typed.filename().empty()) {
        copy(p.error, sizeof p.error, "Type a file name to save as.");
      } else {
        // An absolute name is used as typed; any other is joined to the open folder, so x.sav in
        // /home/a/saves becomes /home/a/saves/x.sav.
        const fs::path target = (typed.has_root_name() || typed.has_root_directory()) && typed.is_absolute()
                                    ? typed
                                    : fs::path(p.folder) / typed;
        // The typed name may bring folders of its own, so the target's parent is checked, not the
        // open folder.
        const std::string parent = target.has_parent_path() ? target.parent_path().string() : std::string(p.folder);
        std::error_code ec;
        if (!is_folder(parent)) {
          copy(p.error, sizeof p.error, "That folder does not exist.");
        } else if (!fs::exists(target, ec) || ec || p.overwrite_confirmed) {
          const std::string chosen = target.string();
          finish(in_popup, chosen.c_str());
          return;
        } else {
          // The first press on an existing file stops here and only records the consent. The
          // button reads Overwrite from the next draw, and a second press then passes the test
          // above.
          p.overwrite_confirmed = true;
          copy(p.error, sizeof p.error, "That file already exists. Press Overwrite to replace it.");
        }
      }
    }
  }
  // Reached only if no confirming branch has finished the pick, so the callback runs once, here
  // with null.
  if (cancel) finish(in_popup, nullptr);
}
