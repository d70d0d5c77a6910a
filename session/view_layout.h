// The view layout of a windowed session: the game's presentation policy
// and, when the view follows the window, the picture size and margins the
// window's size asks for, handed on to the window, the picture unit, the
// widescreen globals, the game's callbacks and the session's frame buffer.
#pragma once

#include <cstdint>
#include <vector>

namespace gba {
class GbaIo;
class GbaPpu;
}  // namespace gba

namespace gbakiln {

struct Args;
struct GameSession;
struct RunOptions;
class HostWindow;

// The margins the picture unit kept, published to the widescreen globals,
// and the view width they make written back into the arguments.
void publish_view_margins(const gba::GbaPpu& ppu, Args& args);

// The view grows on both axes at about the same physical pixel size: asked
// for by the arguments, else by the game's default.
bool density_view(const Args& args, const RunOptions& options);

struct ViewLayoutEnv {
  GameSession* session = nullptr;
  HostWindow* window = nullptr;
  gba::GbaPpu* ppu = nullptr;
  const gba::GbaIo* io = nullptr;
  Args* args = nullptr;
  const RunOptions* options = nullptr;
  std::vector<uint8_t>* frame = nullptr;  // the session's picture, grown to a larger view
};

// One layout pass while the window is open; true when it changed the
// picture size (the picture unit's latched frame is then of the old size).
bool lay_out_view(const ViewLayoutEnv& env);

}  // namespace gbakiln
