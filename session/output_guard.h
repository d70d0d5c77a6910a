// The game's own files (cartridge image, BIOS, battery save, the program)
// and the run's outputs: an output that would replace one of them is
// refused before the run starts.
#pragma once

#include <string>
#include <vector>

namespace gbakiln {

// One of the game's own files, with the words that name it in a refusal.
struct GuardedFile {
  const char* what;  // e.g. "the cartridge image"
  std::string path;
};

// True when a and b name the same file: by device and inode when both
// exist (links, "..", hard links), else by their resolved paths (a file not
// written yet that the other would become).
bool same_file(const std::string& a, const std::string& b);

// The refusal for writing `output` (e.g. "the PNG dump") to path: "" when
// the path names none of the guarded files (an empty path is no output).
std::string output_refusal(const char* output, const std::string& path, const std::vector<GuardedFile>& guarded);

}  // namespace gbakiln
