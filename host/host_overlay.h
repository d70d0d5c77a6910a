// Drawing over the game picture in the window's own pixels, once per
// present: the per-game overlay and the touch pad draw through this. A caller
// works in drawable pixels or in the game's view pixels, which map onto the
// picture's rectangle.
#pragma once

#include <cstddef>
#include <cstdint>

struct SDL_Renderer;
struct SDL_Vertex;

namespace gbakiln {

using OverlayColor = uint32_t;  // bytes R, G, B, A (red least significant), straight alpha
struct OverlayPoint {
  float x, y;
};
enum OverlaySpace : int { kOverlayView = 0, kOverlayDrawable = 1 };
enum OverlayAlign : int { kOverlayAlignLeft = 0, kOverlayAlignCenter = 1 };
struct OverlayGameRect {
  int32_t x, y, w, h, scale;
};
struct OverlayInsets {
  int32_t left, top, right, bottom;
};

class HostOverlay {
 public:
  virtual ~HostOverlay() = default;
  virtual int drawable_width() const = 0;
  virtual int drawable_height() const = 0;
  virtual OverlayGameRect game_rect() const = 0;
  virtual int view_width() const = 0;
  virtual int view_height() const = 0;
  virtual float drawable_px_per_mm() const = 0;
  virtual OverlayInsets safe_insets() const = 0;
  virtual uint32_t host_ms() const = 0;
  virtual void to_drawable(float x, float y, OverlaySpace space, float* out_x, float* out_y) const = 0;
  virtual void line(float x0, float y0, float x1, float y1, float width, OverlayColor color, OverlaySpace space) = 0;
  virtual void polyline(const OverlayPoint* points, uint64_t count, float width, OverlayColor color,
                        OverlaySpace space) = 0;
  virtual void fill_rect(float x, float y, float w, float h, float radius, OverlayColor color, OverlaySpace space) = 0;
  virtual void stroke_rect(float x, float y, float w, float h, float radius, float width, OverlayColor color,
                           OverlaySpace space) = 0;
  virtual void fill_circle(float cx, float cy, float r, OverlayColor color, OverlaySpace space) = 0;
  virtual void stroke_circle(float cx, float cy, float r, float width, OverlayColor color, OverlaySpace space) = 0;
  virtual void arc(float cx, float cy, float r, float width, float start, float end, OverlayColor color,
                   OverlaySpace space) = 0;
  virtual bool text_supported() const = 0;
  virtual void text(float x, float y, float size, OverlayColor color, const char* text, OverlayAlign align,
                    OverlaySpace space) = 0;
  virtual float text_width(const char* text, float size, OverlaySpace space) const = 0;
};

// What an overlay knows of the frame it draws on.
struct OverlayFrame {
  int32_t drawable_w = 0, drawable_h = 0;
  OverlayGameRect rect{0, 0, 0, 0, 0};
  int32_t view_w = 240, view_h = 160;
  float px_per_mm = 3.7795277f;
  OverlayInsets insets{0, 0, 0, 0};
  uint32_t host_ms = 0;
};

// The queries, the view-to-drawable mapping and the shapes built from
// triangles; the renderer is reached through two primitives.
class OverlayBase : public HostOverlay {
 public:
  explicit OverlayBase(const OverlayFrame& frame) : frame_(frame) {}
  int drawable_width() const override { return frame_.drawable_w; }
  int drawable_height() const override { return frame_.drawable_h; }
  OverlayGameRect game_rect() const override { return frame_.rect; }
  int view_width() const override { return frame_.view_w; }
  int view_height() const override { return frame_.view_h; }
  float drawable_px_per_mm() const override { return frame_.px_per_mm; }
  OverlayInsets safe_insets() const override { return frame_.insets; }
  uint32_t host_ms() const override { return frame_.host_ms; }
  void to_drawable(float x, float y, OverlaySpace space, float* out_x, float* out_y) const override;

  void line(float x0, float y0, float x1, float y1, float width, OverlayColor color, OverlaySpace space) override;
  void polyline(const OverlayPoint* points, uint64_t count, float width, OverlayColor color,
                OverlaySpace space) override;
  void fill_rect(float x, float y, float w, float h, float radius, OverlayColor color, OverlaySpace space) override;
  void stroke_rect(float x, float y, float w, float h, float radius, float width, OverlayColor color,
                   OverlaySpace space) override;
  void fill_circle(float cx, float cy, float r, OverlayColor color, OverlaySpace space) override;
  void stroke_circle(float cx, float cy, float r, float width, OverlayColor color, OverlaySpace space) override;
  void arc(float cx, float cy, float r, float width, float start, float end, OverlayColor color,
           OverlaySpace space) override;
  bool text_supported() const override { return false; }
  void text(float, float, float, OverlayColor, const char*, OverlayAlign, OverlaySpace) override {}
  float text_width(const char*, float, OverlaySpace) const override { return 0.0f; }

 protected:
  // Triangles in drawable pixels; indices may be null (consecutive triples).
  virtual void draw_triangles(const SDL_Vertex* vertices, int vertex_count, const int* indices, int index_count) = 0;
  virtual void draw_rect(float x, float y, float w, float h, OverlayColor color) = 0;

 private:
  bool valid_mapping() const;
  float size_scale(OverlaySpace space) const;
  // One quad of thickness max(width, 1) between two drawable points.
  void segment(float x0, float y0, float x1, float y1, float width, OverlayColor color);
  void ring(float cx, float cy, float r, float width, float start, float sweep, int segments, OverlayColor color);
  OverlayFrame frame_;
};

// The overlay over an SDL renderer, built by the window for one present.
class SdlOverlay final : public OverlayBase {
 public:
  SdlOverlay(const OverlayFrame& frame, SDL_Renderer* renderer) : OverlayBase(frame), renderer_(renderer) {}

 protected:
  void draw_triangles(const SDL_Vertex* vertices, int vertex_count, const int* indices, int index_count) override;
  void draw_rect(float x, float y, float w, float h, OverlayColor color) override;

 private:
  SDL_Renderer* renderer_;
};

}  // namespace gbakiln
