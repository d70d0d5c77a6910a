/*
 * Turns finger positions into button presses for an on-screen pad. compute_pad_layout places the
 * controls from the window geometry and the toggle position; pad_handle_finger gives a finger its
 * role when it goes down (toggle, pad, or samples passed on to the touch hub) and keeps it there
 * until it lifts. The pointers in TouchPadState are the shared state, from which pad_held_buttons
 * and the drawing code take what is pressed. Drawing gets a ready PadLayout, which must come from
 * the same geometry and state as the input. Visibility and toggle position are kept in config.ini.
 */
#include "host/touch_pad.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <strings.h>
#include <system_error>
#include <vector>

#include "host/host_overlay.h"
#include "host/input_config.h"
#include "host/touch_hub.h"
#include "platform/file_read.h"
#include "platform/file_write.h"
#include "platform/platform.h"

namespace gbakiln {

namespace {

float clamp01(float v) {
  if (!(v >= 0.0f)) return 0.0f;  // NaN too
  return v > 1.0f ? 1.0f : v;
}

bool inside_grown(const PadRect& r, float x, float y, float grow) {
  return x >= r.x - grow && x <= r.x + r.w + grow && y >= r.y - grow && y <= r.y + r.h + grow;
}

PadPointer* find_pointer(TouchPadState& s, int64_t finger) {
  for (PadPointer& p : s.pointers)
    if (p.active && p.finger == finger) return &p;
  return nullptr;
}

void submit(TouchHub& hub, const PadGeometry& g, const PadFinger& f, TouchPhase phase, float x, float y,
            uint32_t t_ms) {
  TouchEvent ev;
  ev.t_ms = t_ms;
  // Keeps the low 31 bits, so the hub's pointer id is never negative.
  ev.pointer = static_cast<int32_t>(f.finger & 0x7FFFFFFF);
  ev.phase = phase;
  ev.source = f.mouse ? TouchSource::mouse : TouchSource::finger;
  ev.dx = x;
  ev.dy = y;
  if (g.game_w > 0 && g.game_h > 0 && g.view_w > 0 && g.view_h > 0) {
    ev.vx = (x - static_cast<float>(g.game_x)) * static_cast<float>(g.view_w) / static_cast<float>(g.game_w);
    ev.vy = (y - static_cast<float>(g.game_y)) * static_cast<float>(g.view_h) / static_cast<float>(g.game_h);
    ev.in_view =
        ev.vx >= 0 && ev.vy >= 0 && ev.vx < static_cast<float>(g.view_w) && ev.vy < static_cast<float>(g.view_h);
  }
  hub.submit(ev);
}

}  // namespace

// Sizes are millimetres times m (pixels per millimetre) and, for the buttons, a scale b. Landscape
// puts the controls towards the sides with b = 1, portrait puts them at the bottom with b from
// 0.65 to 1. A square window counts as landscape.
PadLayout compute_pad_layout(const PadGeometry& g, const TouchPadState& s) {
  const float DW = static_cast<float>(g.drawable_w), DH = static_cast<float>(g.drawable_h);
  const float SL = static_cast<float>(g.inset_left), ST = static_cast<float>(g.inset_top);
  const float SR = static_cast<float>(g.inset_right), SB = static_cast<float>(g.inset_bottom);
  const float GX = static_cast<float>(g.game_x), GY = static_cast<float>(g.game_y);
  const float GW = static_cast<float>(g.game_w), GH = static_cast<float>(g.game_h);
  const float m = std::max(g.px_per_mm, 1.0f);
  const float RX = DW - SR, BY = DH - SB, UW = RX - SL;
  const float below = BY - (GY + GH);
  const bool landscape = g.drawable_w >= g.drawable_h;

  float b = 1.0f;
  if (!landscape) {
    // At b = 1 the d-pad with its margin spans 4 + 23 = 27 mm and the A/B pair with its margin
    // 31.95 mm, so a 63.95 mm wide area leaves 5 mm between them. Narrower areas shrink the
    // buttons in proportion, down to 0.65.
    b = std::clamp(UW / m / 63.95f, 0.65f, 1.0f);
    // The pad is 50 * b mm high, so 40 mm below the picture allows b = 0.8 at most. The 32.5 mm
    // limit is 0.65 * 50: under it the scale stays as it is and the pad's top moves up over the
    // picture instead.
    if (below / m >= 32.5f) b = std::min(below / m / 50.0f, b);
  }
  const float M = 4 * b * m;
  const float Rd = 11.5f * b * m, arm = 9 * b * m, Rb = 6.5f * b * m;
  const float shoulder_w = 18 * b * m, shoulder_h = 7.5f * b * m;
  const float small_w = 11 * b * m, small_h = 4.5f * b * m;

  PadLayout l;
  l.dpad_radius = Rd;
  l.dpad_arm = arm;
  l.a_radius = l.b_radius = Rb;
  l.l.w = l.r.w = shoulder_w;
  l.l.h = l.r.h = shoulder_h;
  l.select.w = l.start.w = small_w;
  l.select.h = l.start.h = small_h;
  if (landscape) {
    const float LG = std::max(GX - SL, 0.0f), RG = std::max(RX - (GX + GW), 0.0f);
    // Centres the d-pad in the gap beside the picture when that is at least 2 * (4 + 11.5) = 31 mm
    // wide; otherwise it sits at the margin and may reach over the picture.
    l.dpad_x = LG >= 2 * (M + Rd) ? SL + LG / 2 : SL + M + Rd;
    // 13.975 mm is half the width of the A/B pair, 2.15 times the 6.5 mm radius. It leaves out b,
    // which holds because b is 1 in landscape.
    const float BX = RG >= 2 * (13.975f * m + M) ? RX - RG / 2 : RX - M - 13.975f * m;
    const float y = BY - M - Rd - 6 * m;
    l.dpad_y = y;
    l.a_x = BX + 1.15f * Rb;
    l.a_y = y - 0.9f * Rb;
    l.b_x = BX - 1.15f * Rb;
    l.b_y = y + 0.9f * Rb;
    l.l.x = SL + M;
    l.l.y = ST + M;
    l.r.x = RX - M - shoulder_w;
    l.r.y = ST + M;
    l.select.y = l.start.y = BY - M - small_h;
  } else {
    const float T = below < 50 * b * m ? BY - 50 * b * m : GY + GH;
    l.l.x = SL + M;
    l.l.y = T;
    l.r.x = RX - M - shoulder_w;
    l.r.y = T;
    l.select.y = l.start.y = BY - 0.75f * M - small_h;
    const float CY = (T + shoulder_h + l.select.y) / 2;
    l.dpad_x = SL + M + Rd;
    l.dpad_y = CY;
    l.a_x = RX - M - Rb;
    l.a_y = CY - 0.9f * Rb;
    l.b_x = RX - M - Rb - 2.3f * Rb;
    l.b_y = CY + 0.9f * Rb;
  }
  const float CX = (SL + RX) / 2;
  l.select.x = CX - small_w - 3 * m;
  l.start.x = CX + 3 * m;

  const float tw = 8 * m, th = 0.72f * 8 * m;
  float cx = RX - 3 * m - tw / 2, cy = BY - 3 * m - th / 2;
  // Stored positions are fractions of the area inside the insets, so the toggle keeps its relative
  // place when the window is resized or turned.
  if (s.custom_toggle) {
    cx = SL + UW * s.toggle_x;
    cy = ST + (BY - ST) * s.toggle_y;
  }
  // std::clamp needs its lower bound not above the upper one; the inner max secures that when the
  // area is smaller than the toggle.
  cx = std::clamp(cx, SL + tw / 2, std::max(SL + tw / 2, RX - tw / 2));
  cy = std::clamp(cy, ST + th / 2, std::max(ST + th / 2, BY - th / 2));
  l.toggle = PadRect{cx - tw / 2, cy - th / 2, tw, th};
  return l;
}

// Hit areas are larger than the drawn buttons. On the d-pad the longer axis alone decides, so one
// finger gives no diagonals: with Rd = 100, an offset of (60, 40) gives right, and (10, 5) lies
// inside the dead zone of 18 and gives nothing.
uint16_t pad_buttons_at(const PadLayout& l, float x, float y, float px_per_mm) {
  uint16_t mask = 0;
  const float Rd = l.dpad_radius;
  const float dx = x - l.dpad_x, dy = y - l.dpad_y;
  if (std::fabs(dx) <= 1.35f * Rd && std::fabs(dy) <= 1.35f * Rd) {
    const float d = 0.18f * Rd;
    if (std::fabs(dx) > std::fabs(dy)) {
      if (dx > d) mask |= kPadRight;
      if (dx < -d) mask |= kPadLeft;
    } else {
      if (dy > d) mask |= kPadDown;
      if (dy < -d) mask |= kPadUp;
    }
  }
  auto in_circle = [&](float cx, float cy, float r) {
    const float ex = x - cx, ey = y - cy;
    // In the computed layouts A and B lie about 2.92 radii apart and the two reaches add up to
    // 2.6, so one finger can't press both.
    return ex * ex + ey * ey <= (1.3f * r) * (1.3f * r);
  };
  if (in_circle(l.a_x, l.a_y, l.a_radius)) mask |= kPadA;
  if (in_circle(l.b_x, l.b_y, l.b_radius)) mask |= kPadB;
  const float grow = 2 * px_per_mm;
  if (inside_grown(l.select, x, y, grow)) mask |= kPadSelect;
  if (inside_grown(l.start, x, y, grow)) mask |= kPadStart;
  if (inside_grown(l.r, x, y, grow)) mask |= kPadR;
  if (inside_grown(l.l, x, y, grow)) mask |= kPadL;
  return mask;
}

uint16_t pad_held_buttons(const TouchPadState& s) {
  if (!s.enabled) return 0;
  uint16_t held = 0;
  for (const PadPointer& p : s.pointers)
    if (p.active && p.on_pad) held |= p.buttons;
  return held;
}

bool pad_toggle_live(const TouchPadState& s) { return s.game_policy && (s.enabled || s.mouse_emulation); }

bool pad_takes_fingers(const TouchPadState& s) { return s.enabled || s.game_policy || s.mouse_emulation; }

void pad_release_all(TouchPadState& s) {
  for (PadPointer& p : s.pointers) p = PadPointer{};
}

// The pad can't be shown while disabled. An unchanged value is still saved if no choice was stored
// before, so the first choice reaches the file even when it equals the current state.
void pad_set_visible(TouchPadState& s, bool visible) {
  const bool v = visible && s.enabled;
  if (v == s.visible && s.visibility_saved) return;
  s.visible = v;
  s.visibility_saved = true;
  for (PadPointer& p : s.pointers)
    if (p.active && p.on_pad) p.buttons = 0;
  save_touch_config(s);
  std::fprintf(stderr, "host_window: touch pad %s\n", v ? "shown" : "hidden");
  std::fflush(stderr);
}

// Finger positions arrive as fractions of the drawable: 0.5 on a 960-wide one is pixel 480. The
// layout is computed afresh for each event, so it follows the current toggle position.
void pad_handle_finger(TouchPadState& s, const PadGeometry& g, const PadFinger& f, TouchHub& hub, uint32_t t_ms) {
  const float x = f.x * static_cast<float>(g.drawable_w), y = f.y * static_cast<float>(g.drawable_h);
  const PadLayout layout = compute_pad_layout(g, s);
  const float p = g.px_per_mm;
  const bool toggle_live = pad_toggle_live(s);
  const bool on_toggle = toggle_live && inside_grown(layout.toggle, x, y, 2 * p);

  if (f.phase == PadFingerPhase::down) {
    PadPointer* slot = find_pointer(s, f.finger);
    if (!slot) {
      for (PadPointer& candidate : s.pointers) {
        if (candidate.active) continue;
        candidate = PadPointer{};
        candidate.active = true;
        candidate.finger = f.finger;
        slot = &candidate;
        break;
      }
    }
    if (!slot) return;  // ten fingers already down
    slot->start_x = slot->x = x;
    slot->start_y = slot->y = y;
    uint16_t mask = 0;
    // The toggle wins over the pad and the pad over the hub, so a touch that presses something
    // isn't also sent to the hub.
    if (on_toggle) {
      slot->toggle_drag = true;
      // Distance from the finger to the toggle's centre; adding it back while dragging keeps the
      // toggle from jumping under the finger.
      slot->grab_x = layout.toggle.x + layout.toggle.w / 2 - x;
      slot->grab_y = layout.toggle.y + layout.toggle.h / 2 - y;
    } else if (s.visible && (mask = pad_buttons_at(layout, x, y, p)) != 0) {
      slot->on_pad = true;
      slot->buttons = mask;
    } else {
      slot->forwarded = true;
      submit(hub, g, f, TouchPhase::down, x, y, t_ms);
    }
    return;
  }

  PadPointer* slot = find_pointer(s, f.finger);
  if (!slot) return;
  const bool up = f.phase == PadFingerPhase::up;
  slot->x = x;
  slot->y = y;
  if (slot->on_pad) {
    // A finger may slide from button to button. Off all of them it holds nothing but keeps its pad
    // role, so it is never passed to the hub halfway through a touch.
    slot->buttons = pad_buttons_at(layout, x, y, p);
  } else if (slot->forwarded) {
    submit(hub, g, f, up ? TouchPhase::up : TouchPhase::move, x, y, t_ms);
  } else if (slot->toggle_drag) {
    const float ddx = x - slot->start_x, ddy = y - slot->start_y;
    const float slop = 2.5f * p;
    // Within 2.5 mm of the start it is still a tap: at 6 pixels per mm the limit is 15 pixels, and
    // a shift of (9, 12) just counts. moved stays set, so dragging back to the start doesn't
    // toggle the pad.
    if (!slot->moved && ddx * ddx + ddy * ddy <= slop * slop) {
      if (up && on_toggle) pad_set_visible(s, !s.visible);
    } else {
      slot->moved = true;
      s.custom_toggle = true;
      // The same inset area as in compute_pad_layout, so the fraction maps back to the same place;
      // the floor of 1 avoids dividing by zero.
      const float uw = std::max(static_cast<float>(g.drawable_w - g.inset_left - g.inset_right), 1.0f);
      const float uh = std::max(static_cast<float>(g.drawable_h - g.inset_top - g.inset_bottom), 1.0f);
      s.toggle_x = clamp01(((x + slot->grab_x) - static_cast<float>(g.inset_left)) / uw);
      s.toggle_y = clamp01(((y + slot->grab_y) - static_cast<float>(g.inset_top)) / uh);
      if (up) save_touch_config(s);
    }
  }
  // Freed last, because the branches above still need the slot's role and start.
  if (up) *slot = PadPointer{};
}

// enabled must be set before this runs, or a stored pad_visible = 1 is read as hidden. One toggle
// key alone is enough to turn on the custom position; the other coordinate keeps its earlier
// value.
void read_touch_config(TouchPadState& s) {
  if (s.config_dir.empty()) return;
  read_ini_section(s.config_dir + "/config.ini", "Touch", [&](const std::string& key, const std::string& value) {
    if (strcasecmp(key.c_str(), "pad_visible") == 0) {
      s.visible = s.enabled && std::atoi(value.c_str()) != 0;
      s.visibility_saved = true;
    } else if (strcasecmp(key.c_str(), "toggle_x") == 0) {
      s.toggle_x = clamp01(static_cast<float>(std::atof(value.c_str())));
      s.custom_toggle = true;
    } else if (strcasecmp(key.c_str(), "toggle_y") == 0) {
      s.toggle_y = clamp01(static_cast<float>(std::atof(value.c_str())));
      s.custom_toggle = true;
    }
  });
}

// Lines outside [Touch] are kept in order, old [Touch] sections are dropped with everything in
// them, and a new one goes at the end.
std::string touch_config_text(const std::string& old_text, const TouchPadState& s) {
  // Lines split at line feeds; a carriage return stays part of its line, so
  // the kept sections come back byte for byte.
  std::vector<std::string> kept;
  bool in_touch = false;
  size_t pos = 0;
  while (pos < old_text.size()) {
    size_t end = old_text.find('\n', pos);
    if (end == std::string::npos) end = old_text.size();
    std::string line = old_text.substr(pos, end - pos);
    pos = end + 1;
    const size_t first = line.find_first_not_of(" \t");
    // Any section header switches the state, so sections after [Touch] are kept. Matching ignores
    // case and leading blanks.
    if (first != std::string::npos && line[first] == '[')
      in_touch = strncasecmp(line.c_str() + first, "[touch]", 7) == 0;
    if (!in_touch) kept.push_back(std::move(line));
  }
  while (!kept.empty() && (kept.back().empty() || kept.back() == "\r")) kept.pop_back();
  std::ostringstream out;
  for (const std::string& line : kept) out << line << '\n';
  // Trailing blank lines were removed above, so repeated saves don't add another one each time.
  if (!kept.empty()) out << '\n';
  out << "[Touch]\n";
  if (s.visibility_saved) out << "pad_visible = " << (s.visible ? 1 : 0) << '\n';
  if (s.custom_toggle) {
    out << "toggle_x = " << s.toggle_x << '\n';
    out << "toggle_y = " << s.toggle_y << '\n';
  }
  return out.str();
}

// Rewrites the whole file around a new [Touch] section. A missing file is no error: saving goes on
// and creates it. Failed reads and writes are logged and give false.
bool save_touch_config(const TouchPadState& s) {
  if (s.config_dir.empty()) return false;
  const std::string path = s.config_dir + "/config.ini";
  std::string old_text;
  // Only a regular file that was read whole is rewritten (through a link
  // to it, which stays): a file that cannot be read is never replaced by
  // one without its other sections.
  platform::ReadError read_err;
  if (!platform::read_regular_file(path, platform::kMaxTextFileBytes, old_text, &read_err) && !read_err.missing()) {
    std::fprintf(stderr, "host_window: touch settings not saved: %s\n", read_err.message.c_str());
    return false;
  }
  const std::string text = touch_config_text(old_text, s);
  std::string err;
  if (!platform::write_settings_file(path, text, &err)) {
    std::fprintf(stderr, "host_window: touch settings not saved: %s\n", err.c_str());
    return false;
  }
  return true;
}

namespace {

// Red is the lowest byte and alpha the highest: rgba(255, 214, 74, 230) is 0xE64AD6FF.
constexpr OverlayColor rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a) { return r | g << 8 | b << 16 | a << 24; }

constexpr OverlayColor kBody = rgba(12, 16, 28, 150);
constexpr OverlayColor kOutline = rgba(240, 244, 252, 210);
constexpr OverlayColor kPressed = rgba(255, 214, 74, 230);
constexpr OverlayColor kLabel = rgba(255, 255, 255, 235);
constexpr OverlayColor kAColor = rgba(196, 52, 64, 190);
constexpr OverlayColor kBColor = rgba(40, 120, 200, 190);
constexpr OverlayColor kToggleDrag = rgba(80, 210, 255, 170);
constexpr OverlayColor kToggleShown = rgba(255, 214, 74, 120);
constexpr OverlayColor kToggleHidden = rgba(20, 26, 38, 110);
constexpr OverlayColor kToggleBorder = rgba(230, 238, 248, 150);
constexpr OverlayColor kToggleIcon = rgba(230, 238, 248, 190);

}  // namespace

void draw_touch_pad(HostOverlay& o, const TouchPadState& s, const PadLayout& l, float px_per_mm) {
  if (!s.visible || !s.enabled) return;
  const OverlaySpace D = kOverlayDrawable;
  const uint16_t pressed = pad_held_buttons(s);
  const float lw = std::max(2.0f, 0.45f * px_per_mm);
  const float cx = l.dpad_x, cy = l.dpad_y, Rd = l.dpad_radius, W = l.dpad_arm, h = W / 2;

  o.fill_rect(cx - h, cy - Rd, W, 2 * Rd, 0, kBody, D);
  o.fill_rect(cx - Rd, cy - h, 2 * Rd, W, 0, kBody, D);
  // A pressed arm is lit from the centre square to its tip: at 6 pixels per mm and full scale that
  // is 69 - 27 = 42 pixels.
  if (pressed & kPadUp) o.fill_rect(cx - h, cy - Rd, W, Rd - h, 0, kPressed, D);
  if (pressed & kPadDown) o.fill_rect(cx - h, cy + h, W, Rd - h, 0, kPressed, D);
  if (pressed & kPadLeft) o.fill_rect(cx - Rd, cy - h, Rd - h, W, 0, kPressed, D);
  if (pressed & kPadRight) o.fill_rect(cx + h, cy - h, Rd - h, W, 0, kPressed, D);
  o.stroke_rect(cx - h, cy - Rd, W, 2 * Rd, 0, lw, kOutline, D);
  o.stroke_rect(cx - Rd, cy - h, 2 * Rd, W, 0, lw, kOutline, D);

  o.fill_circle(l.a_x, l.a_y, l.a_radius, (pressed & kPadA) ? kPressed : kAColor, D);
  o.stroke_circle(l.a_x, l.a_y, l.a_radius, lw, kOutline, D);
  o.fill_circle(l.b_x, l.b_y, l.b_radius, (pressed & kPadB) ? kPressed : kBColor, D);
  o.stroke_circle(l.b_x, l.b_y, l.b_radius, lw, kOutline, D);

  auto button = [&](const PadRect& r, int bit, const char* label, float radius) {
    // bit must be the position of the matching kPad flag, since it is tested against the mask
    // built from those flags.
    const bool down = (pressed >> bit) & 1;
    o.fill_rect(r.x, r.y, r.w, r.h, radius, down ? kPressed : kBody, D);
    o.stroke_rect(r.x, r.y, r.w, r.h, radius, lw, kOutline, D);
    if (o.text_supported()) {
      const float size = std::min(3.4f * px_per_mm, 0.62f * r.h);
      o.text(r.x + r.w / 2, r.y + (r.h - size) / 2, size, kLabel, label, kOverlayAlignCenter, D);
    }
  };
  button(l.l, 9, "L", 2 * px_per_mm);
  button(l.r, 8, "R", 2 * px_per_mm);
  button(l.select, 2, "SELECT", l.select.h / 2);
  button(l.start, 3, "START", l.start.h / 2);
}

void draw_touch_toggle(HostOverlay& o, const TouchPadState& s, const PadLayout& l) {
  // Doesn't depend on visible: the toggle must stay on screen while the pad is hidden, or there
  // would be nothing to tap to bring it back.
  if (!pad_toggle_live(s)) return;
  const OverlaySpace D = kOverlayDrawable;
  const PadRect& r = l.toggle;
  bool dragging = false;
  for (const PadPointer& p : s.pointers) dragging = dragging || (p.active && p.toggle_drag);
  o.fill_rect(r.x, r.y, r.w, r.h, 0, dragging ? kToggleDrag : (s.visible ? kToggleShown : kToggleHidden), D);
  o.stroke_rect(r.x, r.y, r.w, r.h, 0, 1.5f, kToggleBorder, D);
  const float k = 0.18f * r.h;
  const float CY = r.y + r.h / 2, CX = r.x + 0.32f * r.w;
  o.fill_rect(CX - 0.4f * k, CY - 1.2f * k, 0.8f * k, 2.4f * k, 0, kToggleIcon, D);
  o.fill_rect(CX - 1.2f * k, CY - 0.4f * k, 2.4f * k, 0.8f * k, 0, kToggleIcon, D);
  o.fill_circle(r.x + 0.68f * r.w, CY - 0.5f * k, 0.55f * k, kToggleIcon, D);
  o.fill_circle(r.x + 0.8f * r.w, CY + 0.5f * k, 0.55f * k, kToggleIcon, D);
}

std::string pad_layout_log_line(const PadGeometry& g, const PadLayout& l) {
  char buf[320];
  // select and start are logged by their centres, not their corners, to match the other controls.
  std::snprintf(buf, sizeof buf,
                "host_window: pad insets=%d,%d,%d,%d dpad=%.0f,%.0f r=%.0f a=%.0f,%.0f b=%.0f,%.0f r=%.0f "
                "select=%.0f,%.0f start=%.0f,%.0f\n",
                g.inset_left, g.inset_top, g.inset_right, g.inset_bottom, l.dpad_x, l.dpad_y, l.dpad_radius, l.a_x,
                l.a_y, l.b_x, l.b_y, l.a_radius, l.select.x + l.select.w / 2, l.select.y + l.select.h / 2,
                l.start.x + l.start.w / 2, l.start.y + l.start.h / 2);
  return buf;
}

}  // namespace gbakiln
