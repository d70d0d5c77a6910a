// The files a run writes because the command line or a developer switch
// names them, and the files the program keeps (the cartridge image, BIOS,
// battery save, the program and what lies beside it). An output is written
// only where it replaces nothing of the program's and nothing but an
// earlier output of its own kind; anything else is refused before the run
// starts.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/switches.h"

namespace gbakiln {

struct RunOptions;

// One of the program's own files, with the words that name it in a refusal.
struct GuardedFile {
  const char* what;  // e.g. "the cartridge image"
  std::string path;
  bool folder = false;  // everything inside it is guarded as well
};

// What an existing file must already be for an output to replace it: a
// file starting with `magic`, or of exactly `size` bytes; with neither, any
// regular file (the battery save, whose size the save loader checks).
struct OutputKind {
  const char* output;  // e.g. "the PNG dump"
  std::string_view magic;
  uint64_t size = 0;
  const char* kind;  // what such a file is, e.g. "a PNG file"
};

inline constexpr std::string_view kPngSignature{"\x89PNG\r\n\x1a\n", 8};
inline constexpr std::string_view kBmpSignature{"BM"};

// The files and folders the program keeps in its folder exe_dir, by the
// names it uses for them and the run options' overrides: the window module,
// the settings files, the per-game TOML file and the assets and overlay
// toolchain folders. toml_path is the TOML file the run reads.
std::vector<GuardedFile> program_files(const std::string& exe_dir, const RunOptions& options,
                                       const std::string& toml_path);

// True when a and b name the same file: by device and inode when both
// exist (links, "..", hard links), else by their resolved paths (a file not
// written yet that the other would become).
bool same_file(const std::string& a, const std::string& b);

// The refusal for writing kind's output to path: "" when it may be written
// (an empty path is no output). Links are followed as the writers follow
// them; the file they lead to must be none of the guarded ones and must be
// new, an empty regular file or one of kind's own.
std::string output_refusal(const OutputKind& kind, const std::string& path, const std::vector<GuardedFile>& guarded);

// A developer switch that names an output file (a folder for the frame
// dumps), with the kind of file it writes.
struct SwitchOutput {
  switches::Id id;
  OutputKind kind;
  bool folder = false;  // the switch names a folder the files are written into
};
std::span<const SwitchOutput> switch_outputs();

// The path a switch output is written to this run: nullopt when the switch
// asks for none (unset, empty, or the disabled-path value).
std::optional<std::string> switch_output_path(const SwitchOutput& out);

// The first refusal among the switch outputs, "" when there is none.
std::string switch_output_refusal(const std::vector<GuardedFile>& guarded);

}  // namespace gbakiln
