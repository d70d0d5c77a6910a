// Files the debugging service writes on a client's behalf (save states,
// fingerprint rings). A client names any path it likes, so the service only
// ever creates a new file there, or replaces a regular file that already
// holds the same kind of output (it starts with that output's own header).
// It never writes through a symbolic link, never into a folder, FIFO or
// device, and never over a file of the running game.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace gbakiln::debug {

struct ServiceOutput {
  // The header every file of this kind starts with ("GBAS", "GFP1").
  std::string_view magic;
  // Files never to be written, whatever they hold (the ROM, BIOS and
  // battery save); compared as the same file, or by their normalised
  // absolute paths when one of them does not exist. Empty entries are
  // skipped.
  std::vector<std::string> protected_paths;
};

// Why the service may not write kind's output at path; empty when it may
// (a new file, or a regular file that starts with kind.magic). Messages
// start with "<prefix>: refusing to write".
std::string service_output_refusal(const std::string& path, const ServiceOutput& kind, const char* prefix);

// Writes bytes to path under the rule above, checked again at the moment of
// writing: a new file is written whole beside its name and moved onto it
// only where nothing has appeared meanwhile, never through a link; an
// existing output of the same kind is replaced whole through the atomic
// writer. False with err set on a refusal or a failed write; a refused path
// is left untouched.
bool write_service_output(const std::string& path, const std::vector<uint8_t>& bytes, const ServiceOutput& kind,
                          const char* prefix, std::string& err);

}  // namespace gbakiln::debug
