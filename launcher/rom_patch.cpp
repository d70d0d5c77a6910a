// ROM patches: the IPS, IPS32 and BPS appliers, the patched-ROM cache the
// host launches from, and the MSU-1 copy written beside the user's ROM.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "launcher/model.h"
#include "launcher/util.h"
#include "platform/file_write.h"

using launcher_util::copy_text;
using launcher_util::empty;

namespace {

// No cartridge or disc image comes near this; a patch asking for more is
// damaged or hostile.
constexpr size_t kMaxPatchedBytes = kLauncherMaxImageBytes;

// A growable output image: logical size within a doubling capacity.
struct Image {
  // The struct has no destructor: ips_apply either frees this block with free or hands it to its
  // own caller, who then has to free it.
  uint8_t* data = nullptr;
  size_t size = 0;
  size_t capacity = 0;

  // Capacity starts at 4096 and doubles until it covers want, so a request for 10000 gives 16384.
  // The doubling is pinned at kMaxPatchedBytes and the loop would never end for a larger want;
  // span and ips_apply therefore test their sizes against that limit before they call.
  bool reserve(size_t want) {
    if (want <= capacity) return true;
    size_t cap = capacity ? capacity : 4096;
    while (cap < want) cap = cap > kMaxPatchedBytes / 2 ? kMaxPatchedBytes : cap * 2;
    // A failed realloc leaves the old block valid, so data is replaced only after success and the
    // caller can still free it.
    uint8_t* grown = static_cast<uint8_t*>(std::realloc(data, cap));
    if (!grown) return false;
    data = grown;
    capacity = cap;
    return true;
  }
  // Makes [offset, offset + n) writable, zero-filling any gap past the
  // logical end; the logical size never shrinks.
  uint8_t* span(size_t offset, size_t n) {
    // Written as a subtraction so that a huge offset from a patch cannot wrap the sum and pass the
    // test.
    if (offset > kMaxPatchedBytes || n > kMaxPatchedBytes - offset) return nullptr;
    const size_t end = offset + n;
    if (!reserve(end)) return nullptr;
    // Grown memory holds leftovers, so the hole is cleared: with size 100, an offset of 120 and n
    // of 10, bytes 100 to 119 become zero and the size becomes 130.
    if (offset > size) std::memset(data + size, 0, offset - size);
    if (end > size) size = end;
    return data + offset;
  }
};

// Reads n bytes, most significant first; 01 02 03 gives 0x010203. The result has 32 bits, so n
// must not exceed 4.
uint32_t be(const uint8_t* p, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// One BPS number from p[*pos..end); false when it runs past end, is longer
// than ten bytes or overflows 64 bits.
bool bps_number(const uint8_t* p, size_t end, size_t* pos, uint64_t* out) {
  // Each byte carries seven bits, low group first, and a set top bit marks the last byte. Adding
  // shift after every unfinished byte makes longer encodings start where shorter ones stop: FF is
  // 127, 00 80 is 128, and 01 81 is 1 + 128 + 128 = 257.
  uint64_t data = 0, shift = 1;
  for (int i = 0; i < 10; ++i) {
    if (*pos >= end) return false;
    const uint8_t x = p[(*pos)++];
    uint64_t part;
    if (__builtin_mul_overflow(uint64_t(x & 0x7f), shift, &part) || __builtin_add_overflow(data, part, &data)) {
      return false;
    }
    if (x & 0x80) {
      *out = data;
      return true;
    }
    if (__builtin_mul_overflow(shift, uint64_t(128), &shift) || __builtin_add_overflow(data, shift, &data)) {
      return false;
    }
  }
  return false;
}

// Moves a running position by a signed BPS offset (lowest bit the sign).
bool bps_move(uint64_t* position, uint64_t encoded) {
  // Encoded 4 moves forward by 2 and encoded 5 moves back by 2. A move below zero is refused here,
  // while the upper bound depends on the buffer and is left to bps_apply.
  const uint64_t magnitude = encoded >> 1;
  if (encoded & 1) {
    if (magnitude > *position) return false;
    *position -= magnitude;
    return true;
  }
  return !__builtin_add_overflow(*position, magnitude, position);
}

// Accepts both separators and takes the later one. The result points into path itself, which
// launcher_model_apply_msu1_patch relies on when it subtracts the two pointers to get the folder's
// length.
const char* file_name_part(const char* path) {
  const char* slash = std::strrchr(path, '/');
  const char* back = std::strrchr(path, '\\');
  const char* sep = slash > back ? slash : back;
  return sep ? sep + 1 : path;
}

bool patching_available(const LauncherModel* m) { return m->rom_patch_offered != 0; }

// Both values describe one particular pairing of ROM and patch, so they are dropped whenever the
// choice of patch changes or patching is switched.
void clear_patch_results(LauncherModel* m) {
  m->patched_rom_path[0] = '\0';
  m->patched_sha1_hex[0] = '\0';
}

void set_status(LauncherModel* m, const char* text) { copy_text(m->patch_status, sizeof m->patch_status, text); }

}  // namespace

// Returns 1 for PATCH, 2 for IPS32, 3 for BPS1 and 0 for anything else, including null or fewer
// than four bytes. The code selects the applier and, within ips_apply, the width of the offsets.
int ips_detect_format(const void* patch, size_t size) {
  if (!patch || size < 4) return 0;
  const char* p = static_cast<const char*>(patch);
  if (size >= 5 && std::memcmp(p, "IPS32", 5) == 0) return 2;
  if (size >= 5 && std::memcmp(p, "PATCH", 5) == 0) return 1;
  if (std::memcmp(p, "BPS1", 4) == 0) return 3;
  return 0;
}

// Lays the patch's records over a copy of the source, in file order, so a later record overwrites
// an earlier one. The format carries no checksum that is tested here, so a wrong source is not
// noticed. On success the caller owns *out and releases it with free; on failure it stays null.
bool ips_apply(const void* source, size_t source_size, const void* patch, size_t patch_size, uint8_t** out,
               size_t* out_size) {
  if (!out || !out_size) return false;
  *out = nullptr;
  *out_size = 0;
  if ((source_size && !source) || !patch || patch_size <= 4) return false;
  const int format = ips_detect_format(patch, patch_size);
  if (format != 1 && format != 2) return false;
  const uint8_t* p = static_cast<const uint8_t*>(patch);
  const int offset_bytes = format == 2 ? 4 : 3;
  // The terminator is as wide as an offset, because it stands where the next record's offset would
  // be.
  const char* terminator = format == 2 ? "EEOF" : "EOF";
  const size_t terminator_bytes = std::strlen(terminator);
  if (patch_size < 5 + size_t(offset_bytes)) return false;
  if (source_size > kMaxPatchedBytes) return false;

  Image image;
  // Reserving at least 4096 bytes keeps image.data non-null even for an empty source.
  if (!image.reserve(source_size ? source_size : 4096)) return false;
  if (source_size) std::memcpy(image.data, source, source_size);
  image.size = source_size;

  size_t pos = 5;
  bool ok = true;
  while (ok) {
    if (patch_size - pos < size_t(offset_bytes)) break;  // no terminator: accepted
    // Tested before the offset is read, so in a PATCH file the bytes 45 4F 46 end the patch and
    // are never taken as offset 0x454F46. Whatever follows the terminator is not read.
    if (patch_size - pos >= terminator_bytes && std::memcmp(p + pos, terminator, terminator_bytes) == 0) break;
    const size_t offset = be(p + pos, offset_bytes);
    pos += offset_bytes;
    if (patch_size - pos < 2) {
      ok = false;
      break;
    }
    const size_t length = be(p + pos, 2);
    pos += 2;
    if (length > 0) {
      // The patch must still hold length bytes before the image is grown. The pointer has to be
      // fetched anew for each record, since span may move the whole buffer.
      uint8_t* dst = patch_size - pos < length ? nullptr : image.span(offset, length);
      if (!dst) {
        ok = false;
        break;
      }
      std::memcpy(dst, p + pos, length);
      pos += length;
    } else {
      // A length of zero marks a run: two bytes of count and one fill byte. After the zero length,
      // 00 10 FF writes sixteen bytes of FF.
      if (patch_size - pos < 3) {
        ok = false;
        break;
      }
      const size_t count = be(p + pos, 2);
      const uint8_t fill = p[pos + 2];
      pos += 3;
      uint8_t* dst = image.span(offset, count);
      if (!dst) {
        ok = false;
        break;
      }
      std::memset(dst, fill, count);
    }
  }
  if (!ok) {
    std::free(image.data);
    return false;
  }
  *out = image.data;
  *out_size = image.size;
  return true;
}

// Builds the target from nothing by running the patch's actions, and succeeds only when the patch,
// source and target checksums all agree. The caller frees *out.
bool bps_apply(const void* source, size_t source_size, const void* patch, size_t patch_size, uint8_t** out,
               size_t* out_size) {
  if (!out || !out_size) return false;
  *out = nullptr;
  *out_size = 0;
  // The smallest patch has 4 bytes of magic, three one-byte numbers and 12 bytes of checksums, 19
  // in all.
  if ((source_size && !source) || !patch || patch_size <= 18) return false;
  const uint8_t* p = static_cast<const uint8_t*>(patch);
  const uint8_t* src = static_cast<const uint8_t*>(source);
  if (std::memcmp(p, "BPS1", 4) != 0) return false;
  // The last 12 bytes hold the CRC32 of the source, the target and the patch, in that order. All
  // parsing is bounded by footer, so no action can read them as data.
  const size_t footer = patch_size - 12;
  if (kilnui_crc32_compute(p, patch_size - 4) != le32(p + patch_size - 4)) return false;
  if (kilnui_crc32_compute(src, source_size) != le32(p + footer)) return false;

  size_t pos = 4;
  uint64_t declared_source = 0, target_size = 0, meta_size = 0;
  if (!bps_number(p, footer, &pos, &declared_source) || !bps_number(p, footer, &pos, &target_size) ||
      !bps_number(p, footer, &pos, &meta_size)) {
    return false;
  }
  if (declared_source != source_size || meta_size > footer - pos) return false;
  pos += meta_size;
  // Checked before the buffer exists: the declared size is the patch's word.
  if (target_size > kMaxPatchedBytes) return false;

  // Allocating one byte for an empty target keeps a null result meaning only that memory ran out.
  uint8_t* target = static_cast<uint8_t*>(std::malloc(target_size ? target_size : 1));
  if (!target) return false;
  uint64_t written = 0, source_rel = 0, target_rel = 0;
  bool ok = true;
  while (ok && written < target_size) {
    uint64_t action = 0;
    if (!bps_number(p, footer, &pos, &action)) {
      ok = false;
      break;
    }
    // The low two bits choose the action and the rest is the length less one: 13 is binary 1101,
    // so action 1 with length 4.
    const uint64_t length = (action >> 2) + 1;
    if (length > target_size - written) {
      ok = false;
      break;
    }
    switch (action & 3) {
      case 0:  // source read
        // Source read takes bytes from the same offset that is being written. The first test is
        // needed because source_size - written would wrap once the target has outgrown the source.
        if (written > source_size || length > source_size - written) {
          ok = false;
          // This break leaves only the switch; the loop itself stops because ok is false.
          break;
        }
        std::memcpy(target + written, src + written, length);
        written += length;
        break;
      case 1:  // target read
        if (length > footer - pos) {
          ok = false;
          break;
        }
        std::memcpy(target + written, p + pos, length);
        pos += length;
        written += length;
        break;
      // source_rel survives between actions and ends just past the last copy, so each encoded
      // offset is relative to that point and not to the start of the source.
      case 2: {  // source copy
        uint64_t rel = 0;
        if (!bps_number(p, footer, &pos, &rel) || !bps_move(&source_rel, rel) || source_rel > source_size ||
            length > source_size - source_rel) {
          ok = false;
          break;
        }
        std::memcpy(target + written, src + source_rel, length);
        source_rel += length;
        written += length;
        break;
      }
      default: {  // target copy: byte by byte, so overlapping runs repeat
        uint64_t rel = 0;
        if (!bps_number(p, footer, &pos, &rel) || !bps_move(&target_rel, rel) || target_rel >= written) {
          ok = false;
          break;
        }
        // Checking only the start is enough, as reading and writing advance together. With one
        // byte A written and target_rel at 0, a length of 4 gives AAAAA, which memcpy could not
        // promise for overlapping ranges.
        for (uint64_t i = 0; i < length; ++i) target[written++] = target[target_rel++];
        break;
      }
    }
  }
  // The actions must use up the body exactly; bytes left before the footer reject the patch even
  // when the target is complete.
  if (!ok || pos != footer || kilnui_crc32_compute(target, target_size) != le32(p + footer + 4)) {
    std::free(target);
    return false;
  }
  *out = target;
  *out_size = target_size;
  return true;
}

bool rom_patch_apply(const void* source, size_t source_size, const void* patch, size_t patch_size, uint8_t** out,
                     size_t* out_size) {
  // Cleared here as well, because an unknown format returns without reaching an applier.
  if (out) *out = nullptr;
  if (out_size) *out_size = 0;
  switch (ips_detect_format(patch, patch_size)) {
    case 1:
    case 2: return patch_size > 4 && ips_apply(source, source_size, patch, patch_size, out, out_size);
    case 3: return patch_size > 18 && bps_apply(source, source_size, patch, patch_size, out, out_size);
    default: return false;
  }
}

void launcher_model_set_rom_patch(LauncherModel* m, const char* path) {
  if (!m || !patching_available(m)) return;
  copy_text(m->settings.rom_patch_path, sizeof m->settings.rom_patch_path, path);
  clear_patch_results(m);
  m->patch_status[0] = '\0';
  // Follows the stored path: choosing a file switches patching on, and an empty path switches it
  // off.
  m->settings.rom_patch_enabled = m->settings.rom_patch_path[0] ? 1 : 0;
}

void launcher_model_toggle_rom_patch(LauncherModel* m) {
  if (!m || !patching_available(m)) return;
  if (m->settings.rom_patch_path[0]) {
    m->settings.rom_patch_enabled = m->settings.rom_patch_enabled ? 0 : 1;
    clear_patch_results(m);
  } else {
    m->settings.rom_patch_enabled = 0;
    set_status(m, "Select a patch file first.");
  }
}

// Unlike set and toggle, this does not ask whether patching is offered, so a stored choice can be
// erased either way.
void launcher_model_clear_rom_patch(LauncherModel* m) {
  if (!m) return;
  LauncherSettings& s = m->settings;
  s.rom_patch_enabled = 0;
  s.rom_patch_path[0] = '\0';
  s.patch_source_rom[0] = '\0';
  std::memset(s.patched_sha1, 0, sizeof s.patched_sha1);
  std::memset(s.patched_crc32, 0, sizeof s.patched_crc32);
  clear_patch_results(m);
  m->patch_status[0] = '\0';
}

// Returns 1 when the launch may go on and 0 when it must stop, with the reason in patch_status.
// Patching that is off or not offered also counts as 1, after the record of an earlier patch has
// been wiped.
int launcher_model_prepare_rom_patch(LauncherModel* m) {
  if (!m) return 1;
  LauncherSettings& s = m->settings;
  if (!patching_available(m) || !s.rom_patch_enabled) {
    clear_patch_results(m);
    copy_text(s.patch_source_rom, sizeof s.patch_source_rom, m->rom_path);
    std::memset(s.patched_sha1, 0, sizeof s.patched_sha1);
    std::memset(s.patched_crc32, 0, sizeof s.patched_crc32);
    return 1;
  }
  if (!launcher_model_rom_verified(m) || !m->rom_sha1_hex[0]) {
    set_status(m, "The source ROM must verify before applying a patch.");
    return 0;
  }
  if (!s.rom_patch_path[0] || empty(m->patch_cache_dir)) {
    set_status(m, "Patch file or cache directory is unavailable.");
    return 0;
  }
  uint8_t* rom = nullptr;
  uint8_t* patch = nullptr;
  uint64_t rom_size = 0, patch_size = 0;
  if (!lm_read_whole_file(m->rom_path, &rom, &rom_size) || !lm_read_whole_file(s.rom_patch_path, &patch, &patch_size)) {
    std::free(rom);
    set_status(m, "Could not read the source ROM or patch file.");
    return 0;
  }
  uint8_t* image = nullptr;
  size_t image_size = 0;
  // The patch buffer outlives the ROM buffer, since its digest is still needed for the cache name.
  const bool applied = rom_patch_apply(rom, rom_size, patch, patch_size, &image, &image_size);
  std::free(rom);
  if (!applied) {
    std::free(patch);
    set_status(m, "Patch rejected: wrong source, invalid data, or checksum failure.");
    return 0;
  }
  uint8_t digest[20];
  char patch_hex[41], image_hex[41];
  kilnui_sha1_compute(patch, patch_size, digest);
  kilnui_sha1_hex(digest, patch_hex);
  std::free(patch);
  kilnui_sha1_compute(image, image_size, digest);
  kilnui_sha1_hex(digest, image_hex);
  // Digest texts are compared without regard to letter case everywhere.
  if (!empty(m->expected_patched_sha1) && !lps_streq_ci(m->expected_patched_sha1, image_hex)) {
    std::free(image);
    set_status(m, "This executable was built for a different patch release.");
    return 0;
  }
  std::snprintf(s.patched_crc32, sizeof s.patched_crc32, "%08x", kilnui_crc32_compute(image, image_size));

  const char* name = file_name_part(m->rom_path);
  const char* dot = std::strrchr(name, '.');
  // Searching only the file name keeps a dot in a folder from being taken as the extension. One
  // longer than 12 characters, dot included, is replaced by .rom.
  const std::string ext = dot && std::strlen(dot) <= 12 ? dot : ".rom";
  std::string cache = m->patch_cache_dir;
  if (cache.back() != '/' && cache.back() != '\\') cache += '/';
  // Both digests go into the name, so another ROM or another patch gets its own file, while the
  // same pair rewrites the same one.
  cache += m->rom_sha1_hex;
  cache += '-';
  cache += patch_hex;
  cache += ext;
  if (cache.size() > 511) {
    std::free(image);
    set_status(m, "The patched-ROM cache path is too long.");
    return 0;
  }
  std::string why;
  const bool wrote = platform::atomic_write_file(cache, image, image_size, &why);
  std::free(image);
  if (!wrote) {
    // The two messages are told apart by the beginning of the writer's error text, so rewording
    // that text changes which one appears.
    set_status(m, why.rfind("cannot replace", 0) == 0 ? "Could not publish the patched-ROM cache."
                                                      : "Could not write the patched-ROM cache.");
    return 0;
  }
  // The path and digests are published only now, when the cache file is in place.
  copy_text(m->patched_rom_path, sizeof m->patched_rom_path, cache.c_str());
  copy_text(m->patched_sha1_hex, sizeof m->patched_sha1_hex, image_hex);
  copy_text(s.patched_sha1, sizeof s.patched_sha1, image_hex);
  copy_text(s.patch_source_rom, sizeof s.patch_source_rom, m->rom_path);
  set_status(m, "Patch prepared and checksum-verified.");
  return 1;
}

// Calls ips_apply directly, so a BPS file is refused here. Each failure returns before the model
// is touched, which leaves the offer open for another try.
void launcher_model_apply_msu1_patch(LauncherModel* m) {
  if (!m || !m->msu1_offer || !m->rom_selected || empty(m->msu1_patch_path)) return;
  uint8_t* rom = nullptr;
  uint8_t* patch = nullptr;
  uint64_t rom_size = 0, patch_size = 0;
  if (!lm_read_whole_file(m->rom_path, &rom, &rom_size) ||
      !lm_read_whole_file(m->msu1_patch_path, &patch, &patch_size)) {
    std::free(rom);
    return;
  }
  uint8_t* image = nullptr;
  size_t image_size = 0;
  const bool applied = ips_apply(rom, rom_size, patch, patch_size, &image, &image_size);
  std::free(rom);
  std::free(patch);
  if (!applied) {
    std::fprintf(stderr, "launcher: IPS patch failed (%s)\n", m->msu1_patch_path);
    return;
  }
  const char* name = file_name_part(m->rom_path);
  // The folder part keeps its trailing separator, so /roms/game.sfc becomes /roms/game.msu1.sfc,
  // and a name without a dot just gains .msu1 at the end.
  const int folder = static_cast<int>(name - m->rom_path);
  const char* dot = std::strrchr(name, '.');
  const int stem = dot ? static_cast<int>(dot - name) : static_cast<int>(std::strlen(name));
  char out[600];
  std::snprintf(out, sizeof out, "%.*s%.*s.msu1%s", folder, m->rom_path, stem, name, dot ? dot : "");
  std::string why;
  const bool wrote = platform::atomic_write_file(out, image, image_size, &why);
  std::free(image);
  if (!wrote) {
    std::fprintf(stderr, "launcher: cannot write %s (%s)\n", out, why.c_str());
    return;
  }
  std::fprintf(stderr, "launcher: wrote MSU-1 patched ROM: %s\n", out);
  m->msu1_done = 1;
  launcher_model_set_rom(m, out);
}

void launcher_model_skip_msu1_patch(LauncherModel* m) {
  if (!m || !m->msu1_offer) return;
  m->msu1_offer = 0;
  m->msu1_done = 1;
}
