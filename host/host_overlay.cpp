/*
 * Builds lines, outlines, circles and arcs from triangles in drawable pixels and passes them to
 * two primitives, draw_triangles and draw_rect, which SdlOverlay carries out on an SDL renderer. A
 * shape first maps its points with to_drawable and its sizes with size_scale, both reading the
 * frame given at construction. Strokes then go through segment, circles and arcs by way of ring.
 * No geometry is kept between calls, so later shapes cover earlier ones.
 */
#include "host/host_overlay.h"

#include <SDL2/SDL_render.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace gbakiln {

namespace {

constexpr float kTwoPi = 6.28318530717958647692f;
constexpr float kHalfPi = 1.57079632679489661923f;

// Red is the lowest byte: 0x80FF0000 gives R 0, G 0, B 255, A 128, a half-transparent blue.
SDL_Color to_sdl(OverlayColor c) {
  return SDL_Color{static_cast<Uint8>(c & 0xFF), static_cast<Uint8>((c >> 8) & 0xFF),
                   static_cast<Uint8>((c >> 16) & 0xFF), static_cast<Uint8>((c >> 24) & 0xFF)};
}

}  // namespace

// Both sizes must be positive, since to_drawable divides by the view's.
bool OverlayBase::valid_mapping() const {
  return frame_.rect.w > 0 && frame_.rect.h > 0 && frame_.view_w > 0 && frame_.view_h > 0;
}

// Lengths scale by the width ratio alone, so a circle stays round even if the picture is
// stretched: a 240 wide view on a 720 wide rectangle turns a width of 2 into 6.
float OverlayBase::size_scale(OverlaySpace space) const {
  if (space == kOverlayDrawable) return 1.0f;
  return frame_.view_w > 0 ? static_cast<float>(frame_.rect.w) / static_cast<float>(frame_.view_w) : 1.0f;
}

void OverlayBase::to_drawable(float x, float y, OverlaySpace space, float* out_x, float* out_y) const {
  float ox = x, oy = y;
  if (space != kOverlayDrawable) {
    if (valid_mapping()) {
      // With the rectangle at x 40 and 720 wide, view x 10 of 240 lands at 720 * 10 / 240 + 40 =
      // 70.
      ox =
          static_cast<float>(frame_.rect.w) * x / static_cast<float>(frame_.view_w) + static_cast<float>(frame_.rect.x);
      oy =
          static_cast<float>(frame_.rect.h) * y / static_cast<float>(frame_.view_h) + static_cast<float>(frame_.rect.y);
    } else {
      // Without a mapping a view point collapses to the origin; the edges of stroke_rect then have
      // no length and segment drops them.
      ox = oy = 0.0f;
    }
  }
  if (out_x) *out_x = ox;
  if (out_y) *out_y = oy;
}

void OverlayBase::segment(float x0, float y0, float x1, float y1, float width, OverlayColor color) {
  const float t = std::max(width, 1.0f);
  const float dx = x1 - x0, dy = y1 - y0;
  const float len = std::sqrt(dx * dx + dy * dy);
  // Written as a negation so that a NaN length is dropped along with zero, before the division
  // below.
  if (!(len > 0.0f)) return;
  // Half the thickness along the normal: from (0,0) to (10,0) with t 4 this is (0,2), so the quad
  // spans y -2 to 2.
  const float ox = -dy / len * t / 2, oy = dx / len * t / 2;
  const SDL_Color c = to_sdl(color);
  const SDL_Vertex v[4] = {{{x0 + ox, y0 + oy}, c, {0, 0}},
                           {{x1 + ox, y1 + oy}, c, {0, 0}},
                           {{x1 - ox, y1 - oy}, c, {0, 0}},
                           {{x0 - ox, y0 - oy}, c, {0, 0}}};
  static constexpr int kIndices[6] = {0, 1, 2, 0, 2, 3};
  draw_triangles(v, 4, kIndices, 6);
}

void OverlayBase::line(float x0, float y0, float x1, float y1, float width, OverlayColor color, OverlaySpace space) {
  if (space != kOverlayDrawable && !valid_mapping()) return;
  float a, b, c, d;
  to_drawable(x0, y0, space, &a, &b);
  to_drawable(x1, y1, space, &c, &d);
  segment(a, b, c, d, width * size_scale(space), color);
}

void OverlayBase::polyline(const OverlayPoint* points, uint64_t count, float width, OverlayColor color,
                           OverlaySpace space) {
  if (!points || count < 2) return;
  const bool mapped = space == kOverlayDrawable || valid_mapping();
  const float w = width * size_scale(space);
  for (uint64_t i = 0; i + 1 < count; ++i) {
    if (!mapped) continue;
    float a, b, c, d;
    to_drawable(points[i].x, points[i].y, space, &a, &b);
    to_drawable(points[i + 1].x, points[i + 1].y, space, &c, &d);
    segment(a, b, c, d, w, color);
  }
  // Discs on the inner points fill the notches between segments. They take the unscaled width
  // because fill_circle applies size_scale itself; passing w would scale twice.
  for (uint64_t i = 1; i + 1 < count; ++i) fill_circle(points[i].x, points[i].y, width / 2, color, space);
}

void OverlayBase::fill_rect(float x, float y, float w, float h, float, OverlayColor color, OverlaySpace space) {
  float px, py;
  to_drawable(x, y, space, &px, &py);
  const float s = size_scale(space);
  draw_rect(px, py, w * s, h * s, color);
}

void OverlayBase::stroke_rect(float x, float y, float w, float h, float, float width, OverlayColor color,
                              OverlaySpace space) {
  // The first corner is repeated at the end so that the fourth edge closes the outline.
  const float corners[5][2] = {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}, {x, y}};
  const float lw = width * size_scale(space);
  for (int i = 0; i < 4; ++i) {
    float a, b, c, d;
    to_drawable(corners[i][0], corners[i][1], space, &a, &b);
    to_drawable(corners[i + 1][0], corners[i + 1][1], space, &c, &d);
    segment(a, b, c, d, lw, color);
  }
}

void OverlayBase::fill_circle(float cx, float cy, float r, OverlayColor color, OverlaySpace space) {
  float x, y;
  to_drawable(cx, cy, space, &x, &y);
  const float radius = r * size_scale(space);
  // Larger circles get more triangles, within limits: radius 50 gives 40, below 15 it stays at 12
  // and above 80 at 64.
  const int n = std::clamp(static_cast<int>(0.8f * radius), 12, 64);
  const SDL_Color c = to_sdl(color);
  std::vector<SDL_Vertex> v(static_cast<size_t>(n) * 3);
  for (int i = 0; i < n; ++i) {
    const float a0 = kTwoPi * static_cast<float>(i) / static_cast<float>(n);
    const float a1 = kTwoPi * static_cast<float>(i + 1) / static_cast<float>(n);
    v[i * 3 + 0] = SDL_Vertex{{x, y}, c, {0, 0}};
    v[i * 3 + 1] = SDL_Vertex{{x + radius * std::cos(a0), y + radius * std::sin(a0)}, c, {0, 0}};
    v[i * 3 + 2] = SDL_Vertex{{x + radius * std::cos(a1), y + radius * std::sin(a1)}, c, {0, 0}};
  }
  draw_triangles(v.data(), static_cast<int>(v.size()), nullptr, 0);
}

void OverlayBase::ring(float cx, float cy, float r, float width, float start, float sweep, int n, OverlayColor color) {
  // Angles are fractions of a turn. Taking off a quarter turn puts 0 at the top, and as y grows
  // downward a positive sweep runs clockwise: start 0.25 points right.
  float px = cx + r * std::cos(kTwoPi * start - kHalfPi), py = cy + r * std::sin(kTwoPi * start - kHalfPi);
  for (int i = 1; i <= n; ++i) {
    const float a = kTwoPi * (start + static_cast<float>(i) * sweep / static_cast<float>(n)) - kHalfPi;
    const float qx = cx + r * std::cos(a), qy = cy + r * std::sin(a);
    segment(px, py, qx, qy, width, color);
    px = qx;
    py = qy;
  }
}

void OverlayBase::stroke_circle(float cx, float cy, float r, float width, OverlayColor color, OverlaySpace space) {
  float x, y;
  to_drawable(cx, cy, space, &x, &y);
  const float s = size_scale(space);
  const float radius = r * s;
  ring(x, y, radius, width * s, 0.0f, 1.0f, std::clamp(static_cast<int>(radius), 8, 96), color);
}

void OverlayBase::arc(float cx, float cy, float r, float width, float start, float end, OverlayColor color,
                      OverlaySpace space) {
  float x, y;
  to_drawable(cx, cy, space, &x, &y);
  const float s = size_scale(space);
  const float radius = r * s;
  const float sweep = end - start;
  // The chord count follows the arc's share of the circle: radius 100 over a quarter turn gives
  // 25. An end before start gives a negative sweep, which is drawn anticlockwise with the minimum
  // of 8.
  ring(x, y, radius, width * s, start, sweep, std::clamp(static_cast<int>(radius * sweep), 8, 96), color);
}

void SdlOverlay::draw_triangles(const SDL_Vertex* vertices, int vertex_count, const int* indices, int index_count) {
  // Untextured geometry uses the renderer's draw blend mode, so it is set on each call rather than
  // relying on what was drawn before.
  SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_BLEND);
  SDL_RenderGeometry(renderer_, nullptr, vertices, vertex_count, indices, index_count);
}

void SdlOverlay::draw_rect(float x, float y, float w, float h, OverlayColor color) {
  const SDL_Color c = to_sdl(color);
  SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_BLEND);
  SDL_SetRenderDrawColor(renderer_, c.r, c.g, c.b, c.a);
  const SDL_FRect rect{x, y, w, h};
  SDL_RenderFillRectF(renderer_, &rect);
}

}  // namespace gbakiln
