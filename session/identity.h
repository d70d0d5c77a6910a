// Proves, before the game session starts, that the user's BIOS is the retail
// console BIOS and the cartridge image is the one the translated code was
// built from, and hands the proven paths on as extra arguments.
#pragma once

#include <string>
#include <vector>

#include "session/run_options.h"

namespace gbakiln {

// Where the identity check looks and what BIOS it accepts.
struct IdentityEnv {
  std::string exe_dir;    // folder of the executable (E)
  std::string bios_sha1;  // retail BIOS SHA-1, lower-case hex
};

// The cartridge image this program runs.
constexpr uint64_t kExpectedRomSize = 8388608;

// Returns 0 when the session may start (the six proven arguments appended)
// or when help was asked for, 1 after a rejection (one "[twk] " line on
// standard error, the list unchanged).
int validate_inputs(std::vector<std::string>& args, const RunOptions& options, const IdentityEnv& env);

}  // namespace gbakiln

// The start-up's call: the executable's folder and the build's BIOS digest.
int game_validate_inputs(std::vector<std::string>& args, const gbakiln::RunOptions& options);
