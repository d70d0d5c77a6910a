/*
 * Checks the geometry OverlayBase makes from shapes, without a window or a renderer.
 * RecordingOverlay takes the place of the drawing backend: the shape calls turn into triangles or
 * plain rectangles, which arrive at its two overrides and are stored there. The tests then read
 * back counts, corners and colours. Coordinates come either in drawable pixels or in view pixels,
 * and the frame given at construction decides how view pixels are placed and scaled.
 */
#include "host/host_overlay.h"

#include <SDL2/SDL_render.h>
#include <gtest/gtest.h>

#include <vector>

namespace gbakiln {
namespace {

// Counts what the shapes hand to the renderer.
class RecordingOverlay : public OverlayBase {
 public:
  using OverlayBase::OverlayBase;
  struct Call {
    int vertices, indices;
    // A copy, since the pointer given to draw_triangles need not outlive that call.
    std::vector<SDL_Vertex> v;
  };
  std::vector<Call> triangles;
  std::vector<SDL_FRect> rects;

 protected:
  void draw_triangles(const SDL_Vertex* v, int n, const int*, int ni) override {
    triangles.push_back({n, ni, std::vector<SDL_Vertex>(v, v + n)});
  }
  void draw_rect(float x, float y, float w, float h, OverlayColor) override { rects.push_back({x, y, w, h}); }
};

// A 240x160 view at scale 4, centred in a 720 px high drawable with 40 px bars above and below.
// The offset in y alone shows whether a conversion adds the picture's origin as well as the scale.
OverlayFrame frame_960x640_at_40() {
  OverlayFrame f;
  f.drawable_w = 960;
  f.drawable_h = 720;
  f.rect = {0, 40, 960, 640, 4};
  return f;
}

TEST(Overlay, ViewToDrawable) {
  RecordingOverlay o(frame_960x640_at_40());
  float x = -1, y = -1;
  // 120 * 4 + 0 = 480 and 80 * 4 + 40 = 360.
  o.to_drawable(120, 80, kOverlayView, &x, &y);
  EXPECT_FLOAT_EQ(x, 480);
  EXPECT_FLOAT_EQ(y, 360);
  o.to_drawable(7, 9, kOverlayDrawable, &x, &y);
  EXPECT_FLOAT_EQ(x, 7);
  EXPECT_FLOAT_EQ(y, 9);
  // Either output may be left out; the other is still written, 1 * 4 + 40 = 44.
  o.to_drawable(1, 1, kOverlayView, nullptr, &y);
  EXPECT_FLOAT_EQ(y, 44);
  // An empty frame, as before a first present, must overwrite the old results with 0.
  RecordingOverlay none{OverlayFrame{}};
  none.to_drawable(120, 80, kOverlayView, &x, &y);
  EXPECT_FLOAT_EQ(x, 0);
  EXPECT_FLOAT_EQ(y, 0);
}

TEST(Overlay, SegmentCounts) {
  const struct {
    const char* name;
    // A plain function pointer, so the lambdas in the table can't capture anything.
    void (*draw)(HostOverlay&);
    size_t calls;
    int vertices_first;
  } cases[] = {
      {"fill_circle r10", [](HostOverlay& o) { o.fill_circle(50, 50, 10, 0xFFFFFFFF, kOverlayDrawable); }, 1, 12 * 3},
      {"fill_circle r100", [](HostOverlay& o) { o.fill_circle(50, 50, 100, 0xFFFFFFFF, kOverlayDrawable); }, 1, 64 * 3},
      {"stroke_circle r5", [](HostOverlay& o) { o.stroke_circle(50, 50, 5, 1, 0xFFFFFFFF, kOverlayDrawable); }, 8, 4},
      {"stroke_circle r200", [](HostOverlay& o) { o.stroke_circle(50, 50, 200, 1, 0xFFFFFFFF, kOverlayDrawable); }, 96,
       4},
      {"arc quarter r100", [](HostOverlay& o) { o.arc(50, 50, 100, 1, 0, 0.25f, 0xFFFFFFFF, kOverlayDrawable); }, 25,
       4},
      {"polyline of three",
       [](HostOverlay& o) {
         const OverlayPoint p[3] = {{0, 0}, {10, 0}, {10, 10}};
         o.polyline(p, 3, 2, 0xFFFFFFFF, kOverlayDrawable);
       },
       3, 4},
      {"polyline of one",
       [](HostOverlay& o) {
         const OverlayPoint p[1] = {{0, 0}};
         o.polyline(p, 1, 2, 0xFFFFFFFF, kOverlayDrawable);
       },
       0, 0},
      {"stroke_rect", [](HostOverlay& o) { o.stroke_rect(0, 0, 10, 10, 3, 1, 0xFFFFFFFF, kOverlayDrawable); }, 4, 4},
      {"zero-length line", [](HostOverlay& o) { o.line(5, 5, 5, 5, 1, 0xFFFFFFFF, kOverlayDrawable); }, 0, 0},
  };
  for (const auto& c : cases) {
    RecordingOverlay o(frame_960x640_at_40());
    c.draw(o);
    ASSERT_EQ(o.triangles.size(), c.calls) << c.name;
    // Shapes that draw nothing leave the list empty, and there is no first call to look at.
    if (c.calls) {
      EXPECT_EQ(o.triangles[0].vertices, c.vertices_first) << c.name;
    }
  }
}

TEST(Overlay, ArcStartsAtTheTopAndTurnsClockwise) {
  RecordingOverlay o(frame_960x640_at_40());
  o.arc(200, 200, 100, 2, 0, 0.25f, 0xFF0000FF, kOverlayDrawable);
  // Stops the test here on a wrong count, because front and back need a non-empty list.
  ASSERT_EQ(o.triangles.size(), 25u);
  // Corners 0 and 3 of a quad lie at its start and 1 and 2 at its end, on either side of the line.
  // Their midpoint is on the circle whatever the thickness: (200, 100) at the top and (300, 200)
  // after a quarter turn.
  const auto& first = o.triangles.front().v;
  const auto& last = o.triangles.back().v;
  // The first quad starts at the top point, the last ends at the right-hand one.
  EXPECT_NEAR((first[0].position.x + first[3].position.x) / 2, 200, 1e-3);
  EXPECT_NEAR((first[0].position.y + first[3].position.y) / 2, 100, 1e-3);
  EXPECT_NEAR((last[1].position.x + last[2].position.x) / 2, 300, 1e-3);
  EXPECT_NEAR((last[1].position.y + last[2].position.y) / 2, 200, 1e-3);
  // Colours carry alpha in the highest byte and red in the lowest, so 0xFF0000FF is opaque red.
  EXPECT_EQ(first[0].color.r, 0xFF);
  EXPECT_EQ(first[0].color.a, 0xFF);
  EXPECT_EQ(first[0].color.b, 0x00);
}

TEST(Overlay, ThinLinesAreOnePixelAndViewSizesScale) {
  RecordingOverlay o(frame_960x640_at_40());
  o.line(0, 0, 100, 0, 0.2f, 0xFFFFFFFF, kOverlayDrawable);
  ASSERT_EQ(o.triangles.size(), 1u);
  // Corners 0 and 3 are the two edges of the line, so their distance is its width: 0.2 px asked
  // for, 1 px drawn.
  EXPECT_NEAR(o.triangles[0].v[0].position.y - o.triangles[0].v[3].position.y, 1.0, 1e-5);
  // With a corner radius of 0 the shape goes to draw_rect and not to the triangles. x is 10 * 4 =
  // 40, y is 10 * 4 + 40 = 80.
  o.fill_rect(10, 10, 20, 5, 0, 0xFFFFFFFF, kOverlayView);
  ASSERT_EQ(o.rects.size(), 1u);
  EXPECT_FLOAT_EQ(o.rects[0].x, 40);
  EXPECT_FLOAT_EQ(o.rects[0].y, 80);
  EXPECT_FLOAT_EQ(o.rects[0].w, 80);
  EXPECT_FLOAT_EQ(o.rects[0].h, 20);  // heights scale by the horizontal factor
  // Without a picture there is no scale for view units, so the line is dropped.
  RecordingOverlay before{OverlayFrame{}};
  before.line(0, 0, 10, 10, 1, 0xFFFFFFFF, kOverlayView);
  EXPECT_TRUE(before.triangles.empty());
  EXPECT_FALSE(before.text_supported());
  // The base class draws no text, and its width is 0 so that a layout can still add it up.
  EXPECT_EQ(before.text_width("abc", 12, kOverlayDrawable), 0.0f);
}

}  // namespace
}  // namespace gbakiln
