// The SNES controller layout: the GamepadMap lines of the settings file
// that say which controller source drives each button of the page.
#include "launcher/snes_pad_layout.h"

#include <SDL.h>

#include <string>

#include "launcher/bind_files.h"
#include "launcher/bind_text.h"
#include "launcher/util.h"

namespace {

using namespace bind_text;

// In the order of the settings file's layout line. Every place that starts from defaults copies
// this table, so item 5 is "Start" and item 6 is "B" when the file says nothing.
constexpr const char* kSnesGamepadDefaultControls[kSnesLayoutItems] = {
    "DpadUp", "DpadDown", "DpadLeft", "DpadRight", "Back", "Start", "B", "A", "Y", "X", "Lb", "Rb"};
// Indexed by page button, gives the item's place in the layout line. The two orders part after the
// D-pad: page button 4 is item 6, and page button 10 is item 5. Each item appears once, so two
// page buttons never share a place in the line.
constexpr int kSnesUiToGamepadConfig[kSnesLayoutItems] = {0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 5, 4};
// Indexed by SDL's game controller button number, so the order must follow
// SDL_GameControllerButton: 0 is A, 4 is Back, 11 is D-pad up.
constexpr const char* kSnesButtonSource[15] = {"A",  "B",  "X",  "Y",      "Back",     "Guide",    "Start",    "L3",
                                               "R3", "Lb", "Rb", "DpadUp", "DpadDown", "DpadLeft", "DpadRight"};

// The items of a layout line: pieces between commas, trimmed, up to twelve.
void split_layout(const std::string& value, char items[kSnesLayoutItems][kSnesItemSize]) {
  const std::string v = value.substr(0, value.find('#'));
  size_t start = 0;
  // Only the pieces found are written, so after a short line the remaining items keep what the
  // caller put there. An empty piece does overwrite its item: "A,,B" leaves item 1 empty, which
  // means unbound. Pieces after the twelfth are dropped.
  for (int i = 0; i < kSnesLayoutItems; ++i) {
    const size_t comma = v.find(',', start);
    launcher_util::copy_text(
        items[i], kSnesItemSize,
        strip_blanks(v.substr(start, comma == std::string::npos ? std::string::npos : comma - start)).c_str());
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
}

}  // namespace

const char* snes_gamepad_layout_key(int player_index) { return player_index == 1 ? "ControlsP2" : "Controls"; }

// An empty item still gets its separators, as in "A, , B", so the items after it keep their places
// when split_layout reads the line back.
std::string snes_gamepad_join_layout(const char items[kSnesLayoutItems][kSnesItemSize]) {
  std::string line;
  for (int i = 0; i < kSnesLayoutItems; ++i) line += (i ? ", " : "") + std::string(items[i]);
  return line.size() > 767 ? line.substr(0, 767) : line;
}

// The defaults go in first and the file's line is laid over them, so an unreadable file, a lacking
// key or a short line still yields twelve usable items.
void snes_gamepad_read_config_order(int player_index, char items[kSnesLayoutItems][kSnesItemSize]) {
  if (!items) return;
  for (int i = 0; i < kSnesLayoutItems; ++i)
    launcher_util::copy_text(items[i], kSnesItemSize, kSnesGamepadDefaultControls[i]);
  std::string text;
  if (!read_whole(launcher_binds_config_path(), text)) return;
  std::string value;
  if (section_value(text, "GamepadMap", snes_gamepad_layout_key(player_index), value)) split_layout(value, items);
}

void snes_gamepad_write_config_order(int player_index, const char items[kSnesLayoutItems][kSnesItemSize]) {
  if (!items) return;
  launcher_ini_kv_write(launcher_binds_config_path(), "GamepadMap", snes_gamepad_layout_key(player_index),
                        snes_gamepad_join_layout(items).c_str());
}

// Only the file is changed. Labels already in a model stay as they are until
// snes_gamepad_page_labels reads the layout again.
void snes_gamepad_reset_player(int player_index) {
  char items[kSnesLayoutItems][kSnesItemSize];
  for (int i = 0; i < kSnesLayoutItems; ++i)
    launcher_util::copy_text(items[i], kSnesItemSize, kSnesGamepadDefaultControls[i]);
  snes_gamepad_write_config_order(player_index, items);
}

void snes_gamepad_set_button(LauncherModel* model, int player_index, int page_button, int kind, int index,
                             int direction) {
  if (player_index < 0 || player_index > 1 || page_button < 0 || page_button >= kSnesLayoutItems) return;
  const char* name = nullptr;
  if (kind == 0)
    name = "";
  else if (kind == 1 && index >= 0 && index < 15)
    name = kSnesButtonSource[index];
  else if (kind == 2 && direction >= 0 &&
           (index == SDL_CONTROLLER_AXIS_TRIGGERLEFT || index == SDL_CONTROLLER_AXIS_TRIGGERRIGHT))
    name = index == SDL_CONTROLLER_AXIS_TRIGGERLEFT ? "L2" : "R2";
  // Null means the input cannot be bound, such as a stick axis or a trigger's negative direction,
  // and the file is left alone. The empty name is different: it goes on and unbinds the button.
  if (!name) return;
  char items[kSnesLayoutItems][kSnesItemSize];
  // The line is stored as a whole, so the other eleven items must be read before one is replaced.
  // Binding page button 4 to SDL button 0 puts "A" in item 6 and writes the rest back.
  snes_gamepad_read_config_order(player_index, items);
  launcher_util::copy_text(items[kSnesUiToGamepadConfig[page_button]], kSnesItemSize, name);
  snes_gamepad_write_config_order(player_index, items);
  if (!model) return;
  // Labels are indexed by page button, not by the item's place in the file.
  char* label = model->pad_labels[player_index][page_button];
  if (*name)
    snes_gamepad_label(name, label);
  else
    launcher_util::copy_text(label, kLauncherLabelSize, "(unbound)");
}

void snes_gamepad_label(const char* name, char* out) {
  if (!out) return;
  static constexpr struct {
    const char* name;
    const char* label;
  } kLabels[] = {{"L1", "L1"},
                 {"Lb", "L1"},
                 {"R1", "R1"},
                 {"Rb", "R1"},
                 {"L2", "L2"},
                 {"R2", "R2"},
                 {"L3", "L3"},
                 {"R3", "R3"},
                 {"Back", "Back"},
                 {"Guide", "Guide"},
                 {"Start", "Start"},
                 {"DpadUp", "D-Pad Up"},
                 {"DpadDown", "D-Pad Down"},
                 {"DpadLeft", "D-Pad Left"},
                 {"DpadRight", "D-Pad Right"}};
  const char* text = name ? name : "";
  // The search goes on after a match with the label as the new text, so no label may equal the
  // name in a later row, or it would be translated twice. A name without a row, such as "A", is
  // its own label.
  for (const auto& l : kLabels)
    if (SDL_strcasecmp(text, l.name) == 0) text = l.label;
  launcher_util::copy_text(out, kLauncherLabelSize, text);
}

void snes_gamepad_page_labels(LauncherModel* model, int player_index) {
  if (!model || player_index < 0 || player_index > 1) return;
  char items[kSnesLayoutItems][kSnesItemSize];
  snes_gamepad_read_config_order(player_index, items);
  for (int i = 0; i < kSnesLayoutItems; ++i) {
    const char* item = items[kSnesUiToGamepadConfig[i]];
    if (*item)
      snes_gamepad_label(item, model->pad_labels[player_index][i]);
    else
      launcher_util::copy_text(model->pad_labels[player_index][i], kLauncherLabelSize, "(unbound)");
  }
}
