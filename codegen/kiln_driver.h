// The offline build tool behind gba_kiln: reads the cartridge and BIOS
// images and the build configuration, runs the function finder over each
// image, emits every function and writes the translation units, the two
// dispatch tables, the code-symbol table and a manifest into one folder.
//
// Build configuration (TOML; every entry optional; addresses up to 0x3FFF
// belong to the BIOS image, the others to the cartridge; entries for an
// image that is not given are ignored):
//   [[seed]]       addr, mode = "thumb"|"arm", name (C identifier), resume
//   [[extra_func]] addr, mode, note            (as the self-heal proposal writes)
//   [[jump_table]] addr, count, stride = 4, format = "abs32",
//                  entries_mode = "auto"|"thumb"|"arm", note
//   [[data]]       start, end (exclusive), name
//   [[code_copy]]  rom_offset, dest (EWRAM or IWRAM), length, name
//   [[exclude]]    addr, reason
// The cartridge is always seeded at 0x08000000 (ARM) and the BIOS at its
// reset, SWI and IRQ vectors.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "codegen/function.h"

namespace gbakiln::kiln {

inline constexpr uint32_t kRomBase = 0x08000000u;
inline constexpr uint32_t kRomMaxSize = 32u * 1024u * 1024u;
inline constexpr uint32_t kBiosSize = 16384u;
inline constexpr unsigned kDefaultUnits = 16;

// How the functions are spread over the unit files. The build knows the
// unit files before gba_kiln runs, so their number is fixed (--units); how
// many of them carry functions follows from the amount of code: at least
// kMinFilledUnits (enough compiles to keep a build machine's cores busy),
// more when the code would give units of more than kUnitInstructions guest
// instructions. Generated text runs at about 740 bytes per instruction, so
// a full unit is about 3 MB of C, which gcc compiles at -O2 in well under a
// minute and under half a gigabyte.
inline constexpr unsigned kMinFilledUnits = 16;
inline constexpr uint64_t kUnitInstructions = 4000;

struct DriverOptions {
  std::string rom_path;     // empty: no cartridge image
  std::string bios_path;    // empty: no BIOS image
  std::string config_path;  // empty: defaults only
  std::string out_dir;
  unsigned units = kDefaultUnits;  // exact number of unit_NN.c files written
  bool progress = false;           // phase and progress lines on standard error
};

// Number of unit files that carry functions, for a program of the given
// number of guest instructions written into `slots` unit files.
unsigned filled_units(uint64_t instructions, unsigned slots);

// Unit of each function, the functions taken in order with the given weights
// (their instruction counts): units are runs of consecutive functions, each
// closed when the next function would take it further past its share of the
// remaining weight than stopping short of it. The split depends on the
// weights alone, not on the generated text, so a function whose text
// changes but whose extent does not leaves every function where it was (and
// every other unit unchanged).
std::vector<unsigned> assign_units(const std::vector<uint64_t>& weights, unsigned units);

// Body text of one function between its braces (the C emitter in the real
// tool; tests may give their own).
using BodyEmitter =
    std::function<std::string(const Function& fn, const uint8_t* code, uint64_t code_size, uint32_t code_base,
                              const std::unordered_map<uint64_t, std::string>& entry_names)>;

// Parses "--rom R --bios B --config C --out D [--units K] [--progress]". False with a
// message (usage included) on bad arguments.
bool parse_args(int argc, const char* const* argv, DriverOptions* out, std::string* error);

// One full run. False with one message naming the file (and line for
// configuration errors); the output folder is then left as it was.
bool run_driver(const DriverOptions& opts, const BodyEmitter& emit, std::string* error);

// parse_args + run_driver; prints "gba_kiln: <message>" on failure. Returns
// the process exit code (0 or 1).
int kiln_main(int argc, const char* const* argv, const BodyEmitter& emit);

}  // namespace gbakiln::kiln
