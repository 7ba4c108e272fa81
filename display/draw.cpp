// 2D drawing into the back buffer or a surface: plots, Bresenham lines and
// filled circles, every pixel clipped to the drawing target.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "display/display_local.h"

// ---- Types -----------------------------------------------------------------------
struct DrawState {
  DrawTarget target = BackBuffer;  // outside DrawBegin ... DrawEnd: the back buffer
};

// ---- State -------------------------------------------------------------------------
static DrawState Draw;

// ---- Static helpers ------------------------------------------------------------------
static void Plot(Surface* s, int64_t x, int64_t y, Rgb colour) {
  if (x >= 0 && y >= 0 && x < s->width && y < s->height) s->pixels[static_cast<size_t>(y * s->width + x)] = colour;
}

// Pixels x0 ... x1 of row y, cut to the target.
static void Span(Surface* s, int64_t y, int64_t x0, int64_t x1, Rgb colour) {
  if (y < 0 || y >= s->height) return;
  x0 = std::max<int64_t>(x0, 0);
  x1 = std::min<int64_t>(x1, s->width - 1);
  if (x0 > x1) return;
  Rgb* row = s->pixels.data() + y * s->width;
  std::fill(row + x0, row + x1 + 1, colour);
}

// floor(sqrt(n)), exact for every 64-bit n.
static uint64_t SquareRootFloor(uint64_t n) {
  auto root = static_cast<uint64_t>(std::sqrt(static_cast<double>(n)));
  while (root > 0 && root > n / root) root--;
  while (root + 1 <= n / (root + 1)) root++;
  return root;
}

// ---- Local operations -------------------------------------------------------------------
void DrawReset() { Draw.target = BackBuffer; }

// ---- Operations ---------------------------------------------------------------------------
DrawTarget ScreenDrawTarget() { return BackBuffer; }

DrawTarget SurfaceDrawTarget(SpriteHandle handle) { return SurfaceFind(handle) ? handle : 0; }

void DrawBegin(DrawTarget target) { Draw.target = target; }

void DrawEnd() { Draw.target = BackBuffer; }

void DrawPlot(int32_t x, int32_t y, Rgb colour) {
  if (Surface* s = TargetFind(Draw.target)) Plot(s, x, y, colour);
}

void DrawLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2, Rgb colour) {
  Surface* s = TargetFind(Draw.target);
  if (!s) return;
  if (y1 == y2) {  // a row: the same pixels as the general case, filled at once
    Span(s, y1, std::min(x1, x2), std::max(x1, x2), colour);
    return;
  }
  // A line that lies wholly beside the target draws nothing.
  if (std::max(x1, x2) < 0 || std::min(x1, x2) >= s->width || std::max(y1, y2) < 0 || std::min(y1, y2) >= s->height)
    return;
  int64_t x = x1, y = y1;
  int64_t dx = std::llabs(int64_t{x2} - x1), dy = -std::llabs(int64_t{y2} - y1);
  int64_t stepX = x1 < x2 ? 1 : -1, stepY = y1 < y2 ? 1 : -1;
  int64_t error = dx + dy;
  for (;;) {
    // Both coordinates only move one way: past the far edge in either, no
    // later point can be inside.
    if ((stepX > 0 ? x >= s->width : x < 0) || (stepY > 0 ? y >= s->height : y < 0)) break;
    Plot(s, x, y, colour);
    if (x == x2 && y == y2) break;
    int64_t twice = 2 * error;
    if (twice >= dy) { error += dy; x += stepX; }
    if (twice <= dx) { error += dx; y += stepY; }
  }
}

void DrawCircle(int32_t x, int32_t y, int32_t radius, Rgb colour) {
  Surface* s = TargetFind(Draw.target);
  if (!s || radius <= 0) return;
  if (radius == 1) {
    Span(s, y, x, int64_t{x} + 1, colour);
    Span(s, int64_t{y} + 1, x, int64_t{x} + 1, colour);
    return;
  }
  // Pixel (px, py) is inside when (2(px - x) + 1)^2 + (2(py - y) + 1)^2 <= 4r^2:
  // row py spans x - k - 1 ... x + k with the largest k where (2k + 1)^2 fits.
  int64_t r = radius;
  int64_t top = std::max<int64_t>(int64_t{y} - r, 0), bottom = std::min<int64_t>(int64_t{y} + r - 1, s->height - 1);
  for (int64_t py = top; py <= bottom; py++) {
    auto d = static_cast<uint64_t>(std::llabs(2 * (py - y) + 1));
    uint64_t room = (2 * static_cast<uint64_t>(r) - d) * (2 * static_cast<uint64_t>(r) + d);
    auto k = static_cast<int64_t>((SquareRootFloor(room) - 1) / 2);
    Span(s, py, int64_t{x} - k - 1, int64_t{x} + k, colour);
  }
}
