// The windowed run's files and script that the session reads before any
// window opens: the assist script and the state files beside the cartridge
// image (declared in session/window_session.h).
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "session/window_session.h"

namespace fs = std::filesystem;

namespace gbakiln {

namespace {

// Replaces just the last extension: "a.b.gba" with ".state3" becomes "a.b.state3".
std::string with_extension(const std::string& rom_path, const std::string& ext) {
  fs::path p(rom_path);
  p.replace_extension(ext);
  return p.string();
}

}  // namespace

// Parses "count:action" events parted by ';', with counts from 1 that never decrease.
// "60:fast_on;120:save3" gives pump 60 with fast_on and pump 120 with save, slot 3. On failure the
// events parsed so far remain in the vector, so callers must go by the return value.
bool parse_assist_script(const std::string& text, std::vector<AssistScriptEvent>& events, std::string* bad_event) {
  events.clear();
  size_t pos = 0;
  uint64_t previous = 0;
  auto fail = [&](const std::string& ev) {
    if (bad_event) *bad_event = ev;
    return false;
  };
  // Empty text still enters the loop once and fails there, because its single empty event has no
  // colon.
  while (pos <= text.size()) {
    const size_t end = text.find(';', pos);
    const std::string ev = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    const size_t colon = ev.find(':');
    if (colon == std::string::npos || colon == 0) return fail(ev);
    char* stop = nullptr;
    errno = 0;
    const unsigned long long count = std::strtoull(ev.c_str(), &stop, 10);
    // strtoull accepts leading blanks and a sign, and would wrap "-1" to a huge count; the isdigit
    // test refuses both. The stop test demands that the digits run right up to the colon, and
    // errno catches overflow.
    if (errno != 0 || count == 0 || stop != ev.c_str() + colon || count < previous || !std::isdigit(ev[0]))
      return fail(ev);
    AssistScriptEvent e;
    e.pump = count;
    e.action = ev.substr(colon + 1);
    if (e.action == "fast_on") {
      e.kind = AssistScriptEvent::fast_on;
    } else if (e.action == "fast_off") {
      e.kind = AssistScriptEvent::fast_off;
    } else if (e.action == "rewind") {
      e.kind = AssistScriptEvent::rewind;
    } else if (e.action.rfind("save", 0) == 0 || e.action.rfind("load", 0) == 0) {
      e.kind = e.action[0] == 's' ? AssistScriptEvent::save : AssistScriptEvent::load;
      const char* num = e.action.c_str() + 4;
      char* num_end = nullptr;
      errno = 0;
      const long slot = std::strtol(num, &num_end, 10);
      // Refuses "save" without a number, "save3x" and "save11".
      if (errno != 0 || num_end == num || *num_end != '\0' || slot < 1 || slot > 10) return fail(ev);
      e.slot = static_cast<int32_t>(slot);
    } else {
      return fail(ev);
    }
    previous = count;
    events.push_back(std::move(e));
    // One closing ';' is allowed: "5:rewind;" parses, while "5:rewind;;" fails on the empty event
    // between the two.
    if (end == std::string::npos || end + 1 == text.size()) break;
    pos = end + 1;
  }
  return true;
}

std::string slot_state_path(const std::string& rom_path, int slot) {
  return with_extension(rom_path, ".state" + std::to_string(slot));
}
std::string suspend_state_path(const std::string& rom_path) { return with_extension(rom_path, ".suspend.state"); }
std::string suspend_pending_path(const std::string& rom_path) { return with_extension(rom_path, ".suspend.pending"); }

}  // namespace gbakiln
