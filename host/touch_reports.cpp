// The touch hub's JSON reports: pages of the event, gesture and
// key-synthesis rings, the status object and the diagnostics object.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "host/touch_hub.h"

namespace gbakiln {

namespace {

// Reports stay valid JSON whatever a producer stored.
double num(float v) { return std::isfinite(v) ? static_cast<double>(v) : 0.0; }
const char* flag(bool b) { return b ? "true" : "false"; }

// Formats one event as a JSON object in a stack buffer and appends it to out; ring_page calls it
// once for each slot it visits. The phase and source names go in unescaped, so they must hold no
// quotes or backslashes.
void append_event(std::string& out, const TouchEvent& e) {
  char buf[512];
  const int n =
      std::snprintf(buf, sizeof buf,
                    "{\"seq\":%llu,\"t_ms\":%u,\"frame\":%llu,\"pointer\":%d,\"phase\":\"%s\",\"source\":\"%s\","
                    "\"dx\":%.1f,\"dy\":%.1f,\"vx\":%.2f,\"vy\":%.2f,\"in_view\":%s}",
                    static_cast<unsigned long long>(e.seq), e.t_ms, static_cast<unsigned long long>(e.frame), e.pointer,
                    touch_phase_name(e.phase), touch_source_name(e.source), num(e.dx), num(e.dy), num(e.vx), num(e.vy),
                    flag(e.in_view));
  // snprintf returns the length the full text needs, which can exceed the buffer, so the count is
  // capped at what was stored: a result of 600 would append 511 characters. A negative result, an
  // encoding error, appends nothing.
  if (n > 0) out.append(buf, std::min(static_cast<size_t>(n), sizeof buf - 1));
}

// The gesture counterpart of append_event, with a larger buffer for its longer list of fields.
// Floats pass through num because printf would spell infinities and NaN as words that JSON does
// not accept.
void append_gesture(std::string& out, const Gesture& g) {
  char buf[768];
  const int n =
      std::snprintf(buf, sizeof buf,
                    "{\"seq\":%llu,\"kind\":\"%s\",\"t_ms\":%u,\"frame\":%llu,\"pointer\":%d,\"x\":%.2f,\"y\":%.2f,"
                    "\"start_x\":%.2f,\"start_y\":%.2f,\"velocity_x\":%.1f,\"velocity_y\":%.1f,\"duration_ms\":%u,"
                    "\"swipe\":\"%s\",\"fingers\":%u,\"start_in_view\":%s,\"source\":\"%s\"}",
                    static_cast<unsigned long long>(g.seq), gesture_kind_name(g.kind), g.t_ms,
                    static_cast<unsigned long long>(g.frame), g.pointer, num(g.x), num(g.y), num(g.start_x),
                    num(g.start_y), num(g.velocity_x), num(g.velocity_y), g.duration_ms, swipe_direction_name(g.swipe),
                    static_cast<unsigned>(g.fingers), flag(g.start_in_view), touch_source_name(g.source));
  if (n > 0) out.append(buf, std::min(static_cast<size_t>(n), sizeof buf - 1));
}

// A page of a ring indexed by (seq - 1) mod its size.
template <typename Ring, typename Append>
std::string ring_page(const char* list_key, const Ring& ring, uint64_t next_seq, uint64_t total, uint64_t since,
                      uint64_t limit, Append append) {
  const uint64_t size = ring.size();
  // next_seq is the number the next entry will get, so it must be at least 1; at 1 the ring is
  // still empty and newest is 0.
  const uint64_t newest = next_seq - 1;
  // Once the ring has wrapped, only the last size entries survive. With size 4 and next_seq 11,
  // newest is 10 and oldest is 7, and entries 7 to 10 sit in slots 2, 3, 0 and 1.
  const uint64_t oldest = newest < size ? 1 : newest - (size - 1);
  char head[160];
  std::snprintf(head, sizeof head, "{\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"newest\":%llu,\"%s\":[",
                static_cast<unsigned long long>(total), static_cast<unsigned long long>(newest == 0 ? 0 : oldest),
                static_cast<unsigned long long>(newest), list_key);
  std::string out = head;
  // A limit of 0 asks for the default page size, not for an empty page.
  if (limit == 0) limit = 512;
  uint64_t written = 0;
  // since is exclusive: a reader passes the last number it has seen and gets the ones after it. If
  // those were already overwritten the page starts at oldest, so an oldest above since + 1 tells
  // the reader it missed entries. A since equal to newest gives an empty list.
  for (uint64_t seq = std::max(since + 1, oldest); seq <= newest && written < limit; ++seq, ++written) {
    if (written) out.push_back(',');
    append(out, ring[(seq - 1) % size]);
  }
  out += "]}";
  return out;
}

}  // namespace

std::string TouchHub::events_json(uint64_t since, uint64_t limit) const {
  // Held until the whole page is built, so the ring and its counters cannot change between the
  // head and the last entry.
  std::lock_guard<std::mutex> lock(mutex_);
  return ring_page("events", event_ring_, next_event_seq_, events_total_, since, limit, append_event);
}

std::string TouchHub::gestures_json(uint64_t since, uint64_t limit) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return ring_page("gestures", gesture_ring_, next_gesture_seq_, gestures_total_, since, limit, append_gesture);
}

// Unlike the two pages above, this one filters by frame, and since_frame is inclusive. The ring is
// indexed by a running count from 0 instead of a sequence number from 1.
std::string TouchHub::key_synth_json(uint64_t since_frame, uint64_t limit) const {
  std::lock_guard<std::mutex> lock(mutex_);
  char buf[128];
  std::snprintf(buf, sizeof buf, "{\"ok\":true,\"total\":%llu,\"samples\":[",
                static_cast<unsigned long long>(synth_count_));
  std::string out = buf;
  if (limit == 0) limit = 1024;
  // The oldest sample still stored, or 0 while the ring has not filled. The mask used for the slot
  // below is only right when kSynthRing is a power of two: for a ring of 4 and a count of 10,
  // positions 6 to 9 map to slots 2, 3, 0 and 1.
  const uint64_t first = synth_count_ - std::min<uint64_t>(synth_count_, kSynthRing);
  uint64_t written = 0;
  for (uint64_t pos = first; pos < synth_count_ && written < limit; ++pos) {
    const KeySynthSample& s = synth_ring_[pos & (kSynthRing - 1)];
    // Skipped samples do not count towards the limit, so the limit applies to the samples
    // returned, not to those examined.
    if (s.frame < since_frame) continue;
    if (written++) out.push_back(',');
    std::snprintf(buf, sizeof buf, "{\"frame\":%llu,\"host\":%u,\"synth\":%u,\"composed\":%u}",
                  static_cast<unsigned long long>(s.frame), static_cast<unsigned>(s.host),
                  static_cast<unsigned>(s.synth), static_cast<unsigned>(s.composed));
    out += buf;
  }
  out += "]}";
  return out;
}

// Takes all its values under one lock, so they belong to the same moment. The event, gesture and
// synth figures are running totals, which can exceed what the rings still hold.
std::string TouchHub::status_json() const {
  std::lock_guard<std::mutex> lock(mutex_);
  const TouchPresentation& p = presentation_;
  char buf[768];
  // The two four-value arrays differ in order: margins are left, right, top, bottom, while insets
  // are left, top, right, bottom.
  std::snprintf(buf, sizeof buf,
                "{\"ok\":true,\"claims\":%u,\"active_pointers\":%d,\"script_pending\":%zu,\"script_clock\":%s,"
                "\"events\":%llu,\"gestures\":%llu,\"synth_frames\":%llu,\"drawable\":[%d,%d],\"layout\":[%d,%d,%d,%d],"
                "\"view\":[%d,%d],\"margins\":[%u,%u,%u,%u],\"px_per_mm\":%.3f,\"insets\":[%d,%d,%d,%d]}",
                claims_, recognizer_.active_count(), script_.size(), flag(script_clock_),
                static_cast<unsigned long long>(events_total_), static_cast<unsigned long long>(gestures_total_),
                static_cast<unsigned long long>(synth_count_), p.drawable_w, p.drawable_h, p.game_x, p.game_y, p.game_w,
                p.game_h, p.view_w, p.view_h, p.margin_left, p.margin_right, p.margin_top, p.margin_bottom,
                num(p.px_per_mm), p.inset_left, p.inset_top, p.inset_right, p.inset_bottom);
  return buf;
}

// Takes no lock itself: each report it calls locks mutex_, and a std::mutex must not be locked
// twice by one thread. The four parts are therefore separate snapshots, and an event arriving
// between them can appear in the list but not in the status totals.
std::string TouchHub::diagnostics_json() const {
  std::string out = "{\"status\":";
  out += status_json();
  out += ",\"events\":";
  // The explicit limit matters, as 0 would select the default page size.
  out += events_json(0, kEventRing);
  out += ",\"gestures\":";
  out += gestures_json(0, kGestureRing);
  out += ",\"key_synth\":";
  out += key_synth_json(0, kSynthRing);
  out += "}";
  return out;
}

}  // namespace gbakiln
