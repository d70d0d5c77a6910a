// Random documents into the JSON reader and the accessors.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "debug/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  gbakiln::json::Value v;
  std::string err;
  if (gbakiln::json::parse(text, v, err)) {
    (void)v.num("a", 0.0);
    (void)v.integer("a", 0);
    (void)v.str("a", "");
    // The key goes through c_str(), so one with an embedded zero byte is looked up by the part
    // before it, which may name no member; -1 is the fallback passed.
    for (const auto& [key, member] : v.members) (void)v.integer(key.c_str(), -1);
  }
  (void)gbakiln::json::error_reply(text);
  return 0;
}
