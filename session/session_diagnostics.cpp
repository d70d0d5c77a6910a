/*
 * Writes one JSON report per call into a diagnostics folder under the working directory, then
 * trims that folder to eight reports. The touch hub's text and the game's text are pasted in as
 * JSON values without escaping, so each has to be valid JSON by itself.
 */
#include "session/session_diagnostics.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "base/switches.h"
#include "host/touch_hub.h"
#include "platform/file_write.h"

namespace sw = gbakiln::switches;

namespace fs = std::filesystem;

namespace gbakiln {

namespace {

// Receives the game's text in as many pieces as the provider likes; context is the std::string
// being built.
void append_to_string(void* context, const void* bytes, uint64_t count) {
  if (!context || !bytes || count == 0) return;
  static_cast<std::string*>(context)->append(static_cast<const char*>(bytes), static_cast<size_t>(count));
}

}  // namespace

void write_session_diagnostics(const RunOptions& options, const char* reason, uint64_t frame) {
  if (!options.touch_provider && !options.diagnostics_provider) return;
  if (!sw::is_on(sw::GBAKILN_SESSION_DIAGNOSTICS)) return;
  const fs::path dir = "diagnostics";
  std::error_code ec;
  fs::create_directories(dir, ec);
  const long long now = static_cast<long long>(std::time(nullptr));
  char name[96];
  // Time 1700000000, frame 3600 and reason exit give session-1700000000-3600-exit.json. The reason
  // also enters the JSON unescaped, so it must be a plain word without quotes or slashes.
  std::snprintf(name, sizeof name, "session-%lld-%llu-%s.json", now, static_cast<unsigned long long>(frame), reason);
  std::string text;
  text.reserve(1048576);
  char head[160];
  std::snprintf(head, sizeof head, "{\"reason\":\"%s\",\"unix_time\":%lld,\"frame\":%llu,\"touch\":", reason, now,
                static_cast<unsigned long long>(frame));
  text += head;
  text += TouchHub::instance().diagnostics_json();
  text += ",\"game\":";
  std::string game;
  if (options.diagnostics_provider) options.diagnostics_provider(append_to_string, &game);
  // An absent provider, or one that appends nothing, becomes null, because an empty value would
  // break the JSON.
  text += game.empty() ? std::string("null") : game;
  text += "}\n";
  const fs::path final_path = dir / name;
  std::string why;
  // A failed rename is passed over like the other housekeeping here.
  if (!platform::atomic_write_file(final_path.string(), text, &why) && why.rfind("cannot replace", 0) != 0) {
    std::fprintf(stderr, "[gbakiln:runtime] session diagnostics write FAILED: %s\n",
                 platform::temp_path_for(final_path.string()).c_str());
    return;
  }
  std::vector<fs::path> found;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string fname = it->path().filename().string();
    if (fname.size() > 7 && fname.rfind("session-", 0) == 0 && it->path().extension() == ".json")
      found.push_back(it->path());
  }
  // Unix times with the same number of digits sort as text by age, so the oldest report comes
  // first: of ten, the first two go.
  std::sort(found.begin(), found.end());
  while (found.size() > 8) {
    fs::remove(found.front(), ec);
    // Dropped from the list even if the removal failed, so the loop still ends.
    found.erase(found.begin());
  }
  std::fprintf(stderr, "[gbakiln:runtime] session diagnostics (%s): %s (%zu bytes)\n", reason,
               final_path.string().c_str(), text.size());
  std::fflush(stderr);
}

}  // namespace gbakiln
