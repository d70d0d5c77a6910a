// The touch commands of the debugging service: inject pointer samples, queue
// scripted taps, long presses, drags and multi-finger taps that play back in
// emulated-frame time, and page through the hub's history.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string_view>

#include "debug/json.h"
#include "host/touch_hub.h"

namespace gbakiln {

namespace {

using json::Value;

// Coordinates far outside any window are held at this bound; NaN becomes 0.
constexpr double kCoordLimit = 1.0e6;

// The NaN test has to come first: fmin and fmax drop a NaN operand, so the clamp alone would turn
// NaN into 1000000.
float coord(const Value& v, const char* key) {
  const double d = v.num(key, 0.0);
  if (!(d == d)) return 0.0f;
  return static_cast<float>(std::fmax(-kCoordLimit, std::fmin(kCoordLimit, d)));
}

// The same conversion for a bare array item, which has no key to look up. It reads number without
// checking the kind, so touch_drag tests for Kind::Number before calling it.
float coord_of(const Value& v) {
  const double d = v.number;
  if (!(d == d)) return 0.0f;
  return static_cast<float>(std::fmax(-kCoordLimit, std::fmin(kCoordLimit, d)));
}

long long clamp_ll(long long v, long long lo, long long hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Clamps before the cast, so a negative count becomes 0 and 5000000000 becomes 4294967295; a plain
// cast would wrap it to 705032704.
uint32_t frames_arg(const Value& v, const char* key, long long def) {
  return static_cast<uint32_t>(clamp_ll(v.integer(key, def), 0, std::numeric_limits<uint32_t>::max()));
}

// A plain cast would turn -1 into the largest 64-bit number; negative input gives 0 instead.
uint64_t count_arg(const Value& v, const char* key, long long def) {
  const long long n = v.integer(key, def);
  return n < 0 ? 0 : static_cast<uint64_t>(n);
}

int32_t pointer_arg(const Value& v, const char* key) {
  return static_cast<int32_t>(
      clamp_ll(v.integer(key, 0), std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

bool phase_from_name(const std::string& name, TouchPhase& out) {
  static const struct {
    const char* name;
    TouchPhase phase;
  } kPhases[] = {
      {"down", TouchPhase::down}, {"move", TouchPhase::move}, {"up", TouchPhase::up}, {"cancel", TouchPhase::cancel}};
  for (const auto& p : kPhases)
    if (name == p.name) {
      out = p.phase;
      return true;
    }
  return false;
}

// The fixed text takes 27 characters and a 64-bit count at most 20 digits, so 48 bytes with the
// terminator fit the buffer.
std::string queued(size_t n) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "{\"ok\":true,\"queued_steps\":%zu}", n);
  return buf;
}

// A cheap text search that spares other lines the JSON parse. It can also hit on text outside cmd,
// so touch_tcp_command still checks the parsed name.
bool mentions_touch(const std::string& line) {
  return line.find("\"touch_") != std::string::npos || line.find("\"key_synth\"") != std::string::npos;
}

// One event of touch_down/move/up/cancel, on the real touch clock.
void submit_now(TouchHub& hub, TouchPhase phase, int32_t pointer, float x, float y, bool drawable) {
  TouchEvent ev;
  ev.t_ms = touch_clock_ms();
  ev.pointer = pointer;
  ev.phase = phase;
  ev.source = TouchSource::tcp;
  if (drawable) {
    ev.dx = x;
    ev.dy = y;
    ev.in_view = hub.drawable_to_view(x, y, &ev.vx, &ev.vy);
  } else {
    ev.vx = x;
    ev.vy = y;
    hub.view_to_drawable(x, y, &ev.dx, &ev.dy);
    const TouchPresentation p = hub.presentation();
    // The view's far edges are outside: with a width of 240, x = 239.5 is in view and x = 240 is
    // not.
    ev.in_view = x >= 0 && y >= 0 && x < static_cast<float>(p.view_w) && y < static_cast<float>(p.view_h);
  }
  hub.submit(ev);
}

std::string run_command(const Value& doc, const std::string& cmd) {
  TouchHub& hub = TouchHub::instance();
  const bool drawable = doc.str("space", "view") == "drawable";
  const int32_t pointer = pointer_arg(doc, "pointer");
  const float x = coord(doc, "x"), y = coord(doc, "y");
  // Copies space from the whole command into each step, so one script can't mix view and drawable
  // coordinates.
  auto step = [&](uint32_t f, TouchPhase phase, int32_t id, float sx, float sy) {
    TouchScriptStep s;
    s.f = f;
    s.phase = phase;
    s.pointer = id;
    s.x = sx;
    s.y = sy;
    s.drawable = drawable;
    return s;
  };

  if (cmd == "touch_status") return hub.status_json();
  if (cmd == "touch_events") return hub.events_json(count_arg(doc, "since", 0), count_arg(doc, "limit", 512));
  if (cmd == "touch_gestures") return hub.gestures_json(count_arg(doc, "since", 0), count_arg(doc, "limit", 512));
  if (cmd == "key_synth") return hub.key_synth_json(count_arg(doc, "since_frame", 0), count_arg(doc, "limit", 1024));
  if (cmd == "touch_back") {
    // Goes in as a finished gesture, so no pointer sample is recorded and the recogniser is not
    // involved.
    Gesture g;
    g.kind = GestureKind::back;
    g.fingers = 1;
    g.t_ms = touch_clock_ms();
    g.source = TouchSource::tcp;
    hub.submit_gesture(g);
    return "{\"ok\":true}";
  }
  static const struct {
    const char* name;
    TouchPhase phase;
  } kDirect[] = {{"touch_down", TouchPhase::down},
                 {"touch_move", TouchPhase::move},
                 {"touch_up", TouchPhase::up},
                 {"touch_cancel", TouchPhase::cancel}};
  for (const auto& d : kDirect) {
    if (cmd != d.name) continue;
    submit_now(hub, d.phase, pointer, x, y, drawable);
    return "{\"ok\":true}";
  }
  if (cmd == "touch_tap" || cmd == "touch_long_press") {
    uint32_t hold = frames_arg(doc, "hold_frames", cmd == "touch_tap" ? 4 : 40);
    // With 0 the down and up would share one frame and one time stamp. The defaults of 4 and 40
    // frames are about 67 and 670 ms on the hub's synthetic clock.
    if (hold == 0) hold = 1;
    hub.queue_script({step(0, TouchPhase::down, pointer, x, y), step(hold, TouchPhase::up, pointer, x, y)});
    return queued(2);
  }
  if (cmd == "touch_two_finger_tap" || cmd == "touch_three_finger_tap") {
    const int fingers = cmd == "touch_two_finger_tap" ? 2 : 3;
    std::vector<TouchScriptStep> steps;
    // Fingers get the fixed ids 100, 101 and 102, not the pointer argument, and stand 12 units
    // apart in x; they go down on frame 0 and up on frame 4.
    for (int i = 0; i < fingers; ++i) steps.push_back(step(0, TouchPhase::down, 100 + i, x + 12.0f * i, y));
    for (int i = 0; i < fingers; ++i) steps.push_back(step(4, TouchPhase::up, 100 + i, x + 12.0f * i, y));
    const size_t n = steps.size();
    hub.queue_script(std::move(steps));
    return queued(n);
  }
  if (cmd == "touch_drag") {
    const Value* points = doc.get("points");
    if (!points || points->kind != Value::Kind::Array || points->items.size() < 2)
      return json::error_reply("touch_drag needs points:[[x,y],...] (>=2)");
    uint64_t per_point = frames_arg(doc, "frames_per_point", 2);
    uint64_t hold_end = frames_arg(doc, "hold_end_frames", 1);
    if (per_point == 0) per_point = 1;
    if (hold_end == 0) hold_end = 1;
    constexpr uint64_t kMaxFrame = std::numeric_limits<uint32_t>::max();
    // Point i is due at i * per_point + extra, held at the largest 32-bit frame so that a long
    // drag can't wrap round and sort its end before its start.
    auto frame_at = [&](uint64_t i, uint64_t extra) {
      const uint64_t f = i * per_point + extra;  // at most ~2^18 points of 2^32 frames: no wrap in 64 bits
      return static_cast<uint32_t>(f > kMaxFrame ? kMaxFrame : f);
    };
    std::vector<TouchScriptStep> steps;
    const std::vector<Value>& items = points->items;
    for (size_t i = 0; i < items.size(); ++i) {
      // Points are checked while the list is built, so a bad one returns an error before
      // queue_script has replaced the pending script.
      const Value& pt = items[i];
      if (pt.kind != Value::Kind::Array || pt.items.size() < 2 || pt.items[0].kind != Value::Kind::Number ||
          pt.items[1].kind != Value::Kind::Number)
        return json::error_reply("touch_drag point must be [x,y]");
      steps.push_back(step(frame_at(i, 0), i == 0 ? TouchPhase::down : TouchPhase::move, pointer, coord_of(pt.items[0]),
                           coord_of(pt.items[1])));
    }
    const TouchScriptStep& last = steps.back();
    // Lifts at the last point's position: three points with the default settings fall on frames 0,
    // 2 and 4, and the up on 5. The reference last is read before push_back can move the elements.
    steps.push_back(step(frame_at(items.size() - 1, hold_end), TouchPhase::up, pointer, last.x, last.y));
    const size_t n = steps.size();
    hub.queue_script(std::move(steps));
    return queued(n);
  }
  if (cmd == "touch_script") {
    const Value* list = doc.get("steps");
    if (!list || list->kind != Value::Kind::Array)
      return json::error_reply("touch_script needs steps:[{f,phase,pointer,x,y}]");
    std::vector<TouchScriptStep> steps;
    for (const Value& item : list->items) {
      TouchPhase phase = TouchPhase::down;
      const Value* name = item.kind == Value::Kind::Object ? item.get("phase") : nullptr;
      if (!name || name->kind != Value::Kind::String || !phase_from_name(name->text, phase))
        return json::error_reply("touch_script step needs phase down|move|up|cancel");
      // Steps may come in any frame order because queue_script sorts them. An empty list is
      // accepted too and clears the pending script.
      steps.push_back(
          step(frames_arg(item, "f", 0), phase, pointer_arg(item, "pointer"), coord(item, "x"), coord(item, "y")));
    }
    const size_t n = steps.size();
    hub.queue_script(std::move(steps));
    return queued(n);
  }
  return json::error_reply("unknown touch command");
}

}  // namespace

// Works as a filter: a line that is not one whole JSON object with a matching cmd string gives
// false and leaves reply as it was. An unknown name beginning with touch_ still counts as handled
// and gets an error reply.
bool touch_tcp_command(const std::string& line, std::string& reply) {
  if (!mentions_touch(line)) return false;
  json::detail::Parser parser;
  parser.input = line;
  Value doc;
  if (!parser.value(doc, 0)) return false;
  parser.skip_ws();
  if (parser.pos != line.size()) return false;
  if (doc.kind != Value::Kind::Object) return false;
  const Value* cmd = doc.get("cmd");
  if (!cmd || cmd->kind != Value::Kind::String) return false;
  const std::string& name = cmd->text;
  if (name.rfind("touch_", 0) != 0 && name != "key_synth") return false;
  reply = run_command(doc, name);
  return true;
}

}  // namespace gbakiln
