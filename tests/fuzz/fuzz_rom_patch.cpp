// ROM patch appliers: arbitrary patches against a small fixed source. An
// applier either fails with nothing returned or returns an image within the
// output cap; the inputs are never changed.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "launcher/model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const uint8_t kSource[64] = {'T', 'h', 'o', 'r', 'n', 'w', 'i', 'c', 'k'};
  const std::vector<uint8_t> patch(data, data + size);
  // The first byte picks the source length, so source reads and copies meet
  // both ends of the source; the rest is the patch, also seen under each
  // magic so the record readers get reached.
  const size_t source_size = size ? data[0] % (sizeof kSource + 1) : 0;
  static const char* const kMagic[] = {"PATCH", "IPS32", "BPS1"};
  for (int variant = 0; variant < 4; ++variant) {
    std::vector<uint8_t> p = patch;
    if (variant < 3) {
      const size_t n = std::strlen(kMagic[variant]);
      if (p.size() < n) p.resize(n);
      std::memcpy(p.data(), kMagic[variant], n);
    }
    uint8_t* out = nullptr;
    size_t out_size = 0;
    const bool ok = rom_patch_apply(kSource, source_size, p.data(), p.size(), &out, &out_size);
    if (ok != (out != nullptr)) std::abort();
    if (!ok && out_size != 0) std::abort();
    if (ok && out_size > size_t(kLauncherMaxImageBytes)) std::abort();
    std::free(out);
  }
  if (patch != std::vector<uint8_t>(data, data + size)) std::abort();
  return 0;
}
