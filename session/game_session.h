// One game session: reads the run arguments, verifies the images, builds the
// machine, runs it and shuts down with a safe battery-save flush.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "session/run_options.h"

namespace gba {
class GbaBus;
class GbaSave;
}  // namespace gba

namespace gbakiln {

// The session; the result is the process exit code (0 only after a normal
// run whose final battery-save flush succeeded).
int run_game(int argc, char** argv, const RunOptions& options);

// One event of a key-input trace.
struct ReplayEvent {
  uint64_t frame = 0;
  uint16_t keys = 0x3FF;
};

// Key-input trace text: header lines and one "frame,0xKEYS" line per event.
constexpr const char* kKeyTraceHeader = "# gbakiln-keyinput-v1\n# frame,keyinput_active_low\n";

// The I/O capture CSV's first line, and how each line of the memory trace
// begins.
constexpr const char* kMmioCsvHeader = "idx,cycle,pc,addr,value,size\n";
constexpr const char* kMemoryTraceLineStart = "{\"f\":";
// The memory trace's file when GBAKILN_WRAM_TRACE is set but empty.
constexpr const char* kMemoryTraceDefaultFile = "gbakiln_trace.jsonl";

// Reads a key-input trace. False with *bad_line set to the first rejected
// line (bad syntax, a value of 1024 or more, a frame going backwards).
bool parse_key_trace(std::istream& in, std::vector<ReplayEvent>& events, std::string* bad_line);

// The battery save image of whichever chip is configured (SRAM, then Flash,
// then EEPROM); false when no chip is configured.
bool save_chip_image(const gba::GbaSave& save, std::vector<uint8_t>* out);

// Writes a battery save through "<path>.tmp", fsynced and renamed into place,
// creating missing folders. A save kept as a link stays one: the file it
// leads to is replaced (through its own ".tmp"). On failure the previous
// file is untouched and *error says what went wrong.
bool write_battery_save(const std::string& path, const std::vector<uint8_t>& image, std::string* error);

// The exit dump ID: the game code with non-alphanumerics removed, or "unknown".
std::string exit_dump_id(const std::string& game_code);

}  // namespace gbakiln
