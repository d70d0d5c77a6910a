// The moderation file reader: arbitrary text. Every entry it keeps has an id
// the writer can store, every text stays terminated, and what the writer
// makes of the list reads back as the same list.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/moderation.h"

namespace {

std::string rendered() {
  const size_t n = kiln_moderation_render(nullptr, 0);
  std::vector<char> buf(n + 1);
  if (kiln_moderation_render(buf.data(), buf.size()) != n) std::abort();
  return std::string(buf.data(), n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kiln_moderation_parse(reinterpret_cast<const char*>(data), size);
  const int count = kiln_moderation_count();
  if (count < 0 || count > kModerationMaxEntries) std::abort();
  for (int i = 0; i < count; ++i) {
    char id[kModerationIdSize], name[kModerationNameSize];
    int level = 0;
    if (!kiln_moderation_get(i, id, sizeof id, name, sizeof name, &level)) std::abort();
    const size_t n = std::strlen(id);
    if (n == 0 || level < 1 || level > 2) std::abort();
    if (id[0] == '#' || id[0] == ';' || id[0] == '[' || std::strpbrk(id, "\r\n=")) std::abort();
    if (id[0] == ' ' || id[0] == '\t' || id[n - 1] == ' ' || id[n - 1] == '\t') std::abort();
    if (std::strchr(name, '\n')) std::abort();
  }
  const std::string first = rendered();
  kiln_moderation_parse(first.data(), first.size());
  if (kiln_moderation_count() != count) std::abort();
  if (rendered() != first) std::abort();
  return 0;
}
