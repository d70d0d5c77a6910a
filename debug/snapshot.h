// Save states: one "GBAS" image holding the CPU block with the call-return
// stack, one section per machine component and the mod state catalog.
// Images are taken and restored only while the guest CPU is parked; a load
// checks and decodes the whole image before the machine is touched.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace gba {
class Machine;
}  // namespace gba

namespace gbakiln::debug {

class ModStateRegistry;

// What one snapshot covers. Filled fresh by the caller for every call.
struct SnapshotContext {
  gba::Machine* machine = nullptr;                  // required; each of its sections goes in the image
  const char* rom_sha1 = nullptr;                   // 40 hex characters; null or empty = not bound to a ROM
  uint64_t* meta[3] = {nullptr, nullptr, nullptr};  // caller counters carried in "META"
  ModStateRegistry* mods = nullptr;                 // providers written to "MODS"
};

// The four bytes "GBAS" as a little-endian word.
inline constexpr uint32_t kMagic = 0x53414247u;
inline constexpr uint32_t kSnapshotVersion = 2;
inline constexpr uint32_t kMaxCallStackEntries = 1024;

// The 52-byte image header.
struct SnapshotHeader {
  uint8_t magic[4];
  uint32_t version;
  char rom_sha1[40];
  uint32_t section_count;
};

// One section header; the payload follows it.
struct SnapshotSection {
  uint32_t tag;  // four ASCII characters in reading order, as a little-endian word
  uint32_t length;
};

// Where a section's payload lies in an image.
struct Span {
  uint64_t offset = 0;
  uint64_t length = 0;
};

// All return true on success. On failure they return false and, when err is
// not null, replace *err with the message; success leaves *err alone.

// Builds a version 2 image and replaces *out with it.
bool save_state_bytes(std::vector<uint8_t>* out, const SnapshotContext& ctx, std::string* err);

// Checks an image completely, then restores it. On failure nothing of the
// machine, the caller's counters or any mod's state has changed.
//
// After a successful load the caller still owns what lies outside the image:
// the mod audio notification, zeroing g_runtime_cycles, runtime_fp_reset and
// the state epoch.
bool load_state_bytes(const uint8_t* data, uint64_t size, const SnapshotContext& ctx, std::string* err);

// save_state_bytes into a file, written through path + ".tmp" and renamed so
// that a failed write never leaves a damaged state file behind.
bool save_state(const char* path, const SnapshotContext& ctx, std::string* err);

// Reads a whole file and hands it to load_state_bytes. This is what the game
// session calls for "--load-state", the save slots and the suspend file.
bool load_state(const char* path, const SnapshotContext& ctx, std::string* err);

}  // namespace gbakiln::debug
