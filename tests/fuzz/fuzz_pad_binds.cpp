// The controller store, PlayStation keyboard and Nintendo 64 binding-file
// readers over arbitrary text: every answer stays in its range and every
// text stays terminated and within its size.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "launcher/pad_store.h"

namespace {

// A folder of its own for the one file the readers are given, in memory
// when the system has a memory file system (the writers sync every write).
char s_dir[64];
char s_file[96];

// The path is built on the first call and returned as it stands on later ones, with the first byte
// of s_file as the "already made" flag. mkdtemp rewrites the XXXXXX in s_dir in place, so s_file
// can only be formatted after it.
const char* file_path() {
  if (!s_file[0]) {
    std::snprintf(s_dir, sizeof s_dir, "%s/gk_fuzz_pad_XXXXXX", ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
    if (!::mkdtemp(s_dir)) std::abort();
    std::snprintf(s_file, sizeof s_file, "%s/bindings", s_dir);
    // The file has to go before its folder, because rmdir refuses a folder that is not empty.
    std::atexit([] {
      std::remove(s_file);
      ::rmdir(s_dir);
    });
  }
  return s_file;
}

// The search is bounded by the buffer size, so a text without its terminator aborts here and is
// not read past its end.
void check_text(const char* s, size_t size) {
  const void* end = std::memchr(s, '\0', size);
  if (!end) std::abort();
}

void store(const PadBindSpec* spec, const std::string& path) {
  kui_pad_binds_init(spec, path.c_str());
  const int known = kui_pad_binds_known_count(spec, path.c_str());
  if (known < 0 || known > KUI_PAD_MAX_PROFILES) std::abort();
  char label[48];
  // Runs one step out of range at both ends, -1 and button_count, and with no guid even those must
  // give a label that is not empty.
  for (int b = -1; b <= spec->button_count; ++b) {
    kui_pad_binds_label(spec, path.c_str(), nullptr, b, label, sizeof label);
    check_text(label, sizeof label);
    if (!label[0]) std::abort();
  }
  for (int i = 0; i < known; ++i) {
    char guid[40], name[64];
    if (!kui_pad_binds_known_at(spec, path.c_str(), i, guid, sizeof guid, name, sizeof name)) std::abort();
    check_text(guid, sizeof guid);
    check_text(name, sizeof name);
    const int dz = kui_pad_binds_deadzone(spec, path.c_str(), guid);
    if (dz < 0 || dz > 100) std::abort();
    // With a known guid the indexes stay in range, and an empty label is allowed.
    for (int b = 0; b < spec->button_count; ++b) {
      kui_pad_binds_label(spec, path.c_str(), guid, b, label, sizeof label);
      check_text(label, sizeof label);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = file_path();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  // The first byte picks the reader and the rest becomes the file. An empty input gives reader 0
  // and an empty file.
  const uint8_t which = size ? data[0] % 3 : 0;
  if (size > 1) std::fwrite(data + 1, 1, size - 1, f);
  std::fclose(f);
  if (which == 0) {
    store(&kPsxPadSpec, path);
    store(&kN64PadSpec, path);
  } else if (which == 1) {
    // The path is the same for each input while the content changes, so the reader is told to
    // forget before it is initialised again.
    kui_psx_binds_forget();
    kui_psx_binds_init(path.c_str());
    for (int p = 0; p < 5; ++p)
      for (int i = 0; i < 24; ++i)
        for (int s = 0; s < 2; ++s) {
          const int code = kui_psx_binds_get_slot(path.c_str(), p, i, s);
          if (code < 0 || code > 517 || code == 512) std::abort();
        }
  } else {
    kui_n64_binds_forget();
    kui_n64_binds_init(path.c_str());
    for (int d = 0; d < 2; ++d)
      for (int i = 0; i < 18; ++i)
        for (int s = 0; s < 2; ++s) {
          // Starts outside the accepted 0 to 7, so a lookup that leaves the type unset aborts too.
          int type = -1, value = 0;
          kui_n64_binds_get(path.c_str(), d, i, s, &type, &value);
          if (type < 0 || type > 7) std::abort();
          char label[32];
          kui_n64_binds_label(type, value, label, sizeof label);
          check_text(label, sizeof label);
        }
  }
  return 0;
}
