// The shader row of the display panel and the preset scan behind it.
#include "launcher/screens/shader_presets.h"

#include <algorithm>
#include <cstring>
#include <system_error>

#include "launcher/screens/imgui_compat.h"
#include "launcher/screens/screens.h"

namespace fs = std::filesystem;

// Finds GLSL shader files under the asset folder and draws the row where one is picked, browsed
// for or cleared. The scan turns each accepted file into a label and a full path; draw_shader_row
// rebuilds this shared list, compares its entries with the path stored in the model to choose the
// preview text, and sends a picked entry through shader_preset_stored_path before handing it to
// the model. A refresh replaces the whole list, so no reference or index into it may be kept
// across one.
std::vector<ShaderPresetEntry> g_shader_presets;

namespace {

const char* tr(const char* s) { return launcher_i18n_text(s); }

// Resolved once, on the first call; the returned reference and its c_str() stay valid for the rest
// of the run.
const std::string& shader_root() {
  static const std::string root = asset("assets/shaders");
  return root;
}

// Tests the file name as well as the folders: "_lib/blur.glsl" and "crt/.old.glsl" are hidden,
// "crt_v2.glsl" is not.
bool hidden_component(const fs::path& relative) {
  for (const fs::path& part : relative) {
    const std::string s = part.string();
    if (!s.empty() && (s[0] == '_' || s[0] == '.')) return true;
  }
  return false;
}

}  // namespace

// "crt/scan-lines_v2.glslp" loses its extension, becomes "crt scan lines v2" and ends as "Crt Scan
// Lines V2". Files that differ only in extension or separators share a label, so a label can't
// identify a preset.
std::string shader_preset_label(const fs::path& relative) {
  fs::path stem = relative;
  stem.replace_extension();
  std::string label = stem.generic_string();
  for (char& c : label)
    if (c == '-' || c == '_' || c == '/') c = ' ';
  bool word_start = true;
  for (char& c : label) {
    const unsigned char u = static_cast<unsigned char>(c);
    // Only ASCII letters change, which leaves the bytes of UTF-8 names intact whatever the locale.
    if (word_start && u >= 'a' && u <= 'z') c = static_cast<char>(u - 'a' + 'A');
    word_start = u == ' ' || u == '\t' || u == '\n' || u == '\r' || u == '\f' || u == '\v';
  }
  return label;
}

std::vector<ShaderPresetEntry> scan_shader_presets(const fs::path& root) {
  std::vector<ShaderPresetEntry> out;
  std::error_code ec;
  const fs::file_status st = fs::status(root, ec);
  if (ec || !fs::exists(st)) return out;
  fs::recursive_directory_iterator it(root, ec);
  const fs::recursive_directory_iterator end;
  // The error_code overloads keep file-system errors from throwing. A failure ends the walk, and
  // the entries gathered so far are still sorted and returned.
  for (; !ec && it != end; it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    std::error_code type_ec;
    const bool regular = entry.is_regular_file(type_ec);
    if (type_ec) break;
    if (!regular) continue;
    std::string ext = entry.path().extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext != ".glsl" && ext != ".glslp") continue;
    // Taken relative to root so that the hidden test ignores the folders above it: an install
    // below ".games" still lists its presets.
    const fs::path relative = entry.path().lexically_relative(root);
    if (relative.empty() || hidden_component(relative)) continue;
    out.push_back(ShaderPresetEntry{shader_preset_label(relative), entry.path().generic_string()});
  }
  std::sort(out.begin(), out.end(),
            [](const ShaderPresetEntry& a, const ShaderPresetEntry& b) { return a.label < b.label; });
  return out;
}

void refresh_shader_presets() { g_shader_presets = scan_shader_presets(shader_root()); }

// Compares file identity on disk rather than spelling, so a relative and an absolute path to one
// file match. A relative choice is tried against the working directory first, then against the
// program's folder.
bool shader_path_matches(const std::string& preset_path, const char* chosen) {
  if (!chosen || !*chosen) return false;
  std::error_code ec;
  if (fs::equivalent(preset_path, chosen, ec) && !ec) return true;
  ec.clear();
  return fs::equivalent(preset_path, asset(chosen), ec) && !ec;
}

std::string shader_preset_stored_path(const LauncherModel* m, const std::string& preset_path, const fs::path& root) {
  std::error_code ec;
  fs::path relative;
  if (m && m->system_name && std::strcmp(m->system_name, "SUPER NINTENDO") == 0) {
    // That host reads its presets from the asset folder whatever the
    // working directory.
    relative = fs::relative(preset_path, root, ec);
    // With root "/app/assets/shaders", the preset "/app/assets/shaders/crt/a.glsl" is stored as
    // "assets/shaders/crt/a.glsl".
    if (!ec && !relative.empty()) relative = fs::path("assets/shaders") / relative;
  } else {
    const fs::path cwd = fs::current_path(ec);
    if (!ec) relative = fs::relative(preset_path, cwd, ec);
  }
  // Paths on different Windows drives, for instance, have no relative form and give an empty
  // result.
  if (ec || relative.empty()) return fs::path(preset_path).generic_string();
  return relative.generic_string();
}

void draw_shader_row(LauncherModel* m, const LauncherTheme& th) {
  if (!m || !m->shaders_offered) return;
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(col(th.text_muted), "%s", tr("Shader"));
  screens_log_item(tr("Shader"));
  ImGui::SameLine(0, th.gap_m);
  // Rescanning on each draw lets files added to the folder appear without a restart.
  refresh_shader_presets();
  const char* stored = m->settings.shader_path;
  // Taken before the widgets run, so a pick or a clear reaches the preview and the Clear button on
  // the next draw.
  const bool has = stored[0] != '\0';
  const std::string custom = tr("Custom");
  std::string preview = has ? custom : tr("None");
  bool matched = false;
  for (const ShaderPresetEntry& p : g_shader_presets) {
    if (shader_path_matches(p.path, stored)) {
      preview = p.label;
      matched = true;
      break;
    }
  }
  // Leaves room for the three buttons and their gaps, but never goes below 120: with 600 available
  // and a gap of 8 the combo gets 600 - 214 - 24 = 362.
  ImGui::SetNextItemWidth(std::max(120.0f, ImGui::GetContentRegionAvail().x - 78 - 72 - 64 - 3 * th.gap_s));
  if (ImGui::BeginCombo("##shader_preset", preview.c_str())) {
    refresh_shader_presets();
    if (ImGui::Selectable(tr("None"), !has)) launcher_model_clear_shader_path(m);
    screens_log_item(tr("None"));
    for (size_t i = 0; i < g_shader_presets.size(); ++i) {
      const ShaderPresetEntry& p = g_shader_presets[i];
      // data_selectable gives every row the same widget ID, so the index is what keeps the rows
      // apart.
      ImGui::PushID(static_cast<int>(i));
      // A preset's label comes from a file name: drawn as text, never read
      // as a widget label.
      const bool picked = data_selectable(p.label.c_str(), shader_path_matches(p.path, stored));
      screens_log_item(p.label.c_str());
      kui_compat::SetTooltipDelayed(p.path.c_str());
      ImGui::PopID();
      // Acted on after PopID, so that the break leaves the ID stack balanced.
      if (picked) {
        launcher_model_set_shader_path(m, shader_preset_stored_path(m, p.path, shader_root()).c_str());
        break;
      }
    }
    // A stored file outside the list appears as a selected entry that can't be clicked.
    if (has && !matched) {
      ImGui::BeginDisabled();
      ImGui::Selectable(custom.c_str(), true);
      screens_log_item(custom.c_str(), false);
      ImGui::EndDisabled();
    }
    ImGui::EndCombo();
  }
  screens_log_item(preview.c_str());
  if (has) kui_compat::SetTooltipDelayed(stored);
  ImGui::SameLine(0, th.gap_s);
  if (screens_logged_button(tr("Browse"), ImVec2(78, 30))) {
    // The callback keeps the bare model pointer, so the model must still exist when it runs. A
    // null path leaves the setting alone; any other is stored as given, without the relative
    // conversion presets get.
    ui_pick_file(m, "Select GLSL shader", {"*.glsl", "*.glslp"}, "GLSL shader (.glsl .glslp)", [m](const char* path) {
      if (path) launcher_model_set_shader_path(m, path);
    });
  }
  ImGui::SameLine(0, th.gap_s);
  if (screens_logged_button(tr("Folder"), ImVec2(72, 30))) {
    std::error_code ec;
    // Created first so that there is a folder to open; an error here is ignored.
    fs::create_directories(shader_root(), ec);
    if (kui_compat::OpenInShellFn open = kui_compat::GetPlatformOpenInShell()) open(shader_root().c_str());
  }
  kui_compat::SetTooltipDelayed("Open assets/shaders to add presets.");
  ImGui::SameLine(0, th.gap_s);
  ImGui::BeginDisabled(!has);
  if (screens_logged_button(tr("Clear"), ImVec2(64, 30))) launcher_model_clear_shader_path(m);
  ImGui::EndDisabled();
}
