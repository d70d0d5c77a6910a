// The shader row of the display panel: the GLSL presets found under the
// asset folder "assets/shaders", a file chosen with a picker, or none.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "launcher/screens/window.h"
#include "launcher/model.h"

struct ShaderPresetEntry {
  std::string label;  // shown in the list
  std::string path;   // full path, '/' between components
};

// The process-wide list, rebuilt by every refresh.
extern std::vector<ShaderPresetEntry> g_shader_presets;

// Rebuilds g_shader_presets from asset("assets/shaders").
void refresh_shader_presets();
// The scan itself over a given folder: .glsl and .glslp files (any case),
// none under a component starting with '_' or '.', sorted by label.
std::vector<ShaderPresetEntry> scan_shader_presets(const std::filesystem::path& root);
// The list label of a path relative to the preset folder: extension off,
// '-', '_' and '/' as spaces, each word's first character upper-cased.
std::string shader_preset_label(const std::filesystem::path& relative);
// True when the chosen path names the preset's file (directly, or as an
// asset path); a file-system error is a mismatch.
bool shader_path_matches(const std::string& preset_path, const char* chosen);
// The path stored for a chosen preset: under "assets/shaders" relative to
// root for the Super Nintendo host, relative to the working directory for
// the others; the full path when no relative form exists.
std::string shader_preset_stored_path(const LauncherModel* model, const std::string& preset_path,
                                      const std::filesystem::path& root);

void draw_shader_row(LauncherModel* model, const LauncherTheme& theme);
