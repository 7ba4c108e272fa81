// Quads: texture-mode surfaces drawn stretched to any size with
// nearest-neighbour sampling, black texels skipped and source-alpha blending,
// into the back buffer or into any surface.
#include <algorithm>

#include "display/display_local.h"

// ---- Types -----------------------------------------------------------------------
struct Quad {
  bool live;
  SpriteHandle surface;   // the texture, read live at every draw
  int32_t width, height;  // drawn size in pixels
};

struct QuadState {
  std::vector<Quad> table;  // indexed by handle; entry 0 is never live
  QuadHandle lastHandle;    // the handle given out last: new handles follow it
  SpriteHandle target = BackBuffer;  // where quads are drawn; a pass ends back at the back buffer
  int32_t columns[SurfaceSideLimit];  // texel column of each drawn column of the current draw
};

// ---- State -------------------------------------------------------------------------
static QuadState Quads;

// ---- Static helpers ------------------------------------------------------------------
static Quad* QuadFind(QuadHandle handle) {
  if (handle <= 0 || static_cast<size_t>(handle) >= Quads.table.size()) return nullptr;
  Quad* quad = &Quads.table[handle];
  return quad->live ? quad : nullptr;
}

// (src * a + dst * (255 - a) + 127) / 255 on each of the three channels. Red
// and blue share one 32-bit word (each lane's sum stays below 65535), and
// x / 255 is (x + 1 + (x >> 8)) >> 8, exact for every x below 65535.
static Rgb Blend(Rgb src, Rgb dst, uint32_t a) {
  uint32_t b = 255 - a;
  uint32_t redBlue = (src & 0xFF00FF) * a + (dst & 0xFF00FF) * b + 0x7F007F;
  uint32_t green = (src >> 8 & 0xFF) * a + (dst >> 8 & 0xFF) * b + 0x7F;
  redBlue = (redBlue + 0x10001 + (redBlue >> 8 & 0xFF00FF)) >> 8 & 0xFF00FF;
  green = (green + 1 + (green >> 8)) >> 8;
  return redBlue | green << 8;
}

// ---- Local operations -------------------------------------------------------------------
void QuadsFreeOf(SpriteHandle surface) {
  for (Quad& quad : Quads.table)
    if (quad.live && quad.surface == surface) quad = Quad{};
}

void QuadsFreeAll() {
  std::vector<Quad>().swap(Quads.table);
  Quads.lastHandle = 0;
  Quads.target = BackBuffer;
}

// ---- Operations ---------------------------------------------------------------------------
QuadHandle QuadCreate(QuadHandle handle, SpriteHandle surface) {
  const Surface* texture = SurfaceFind(surface);
  if (!texture || texture->mode != SurfaceTexture) return 0;
  if (handle == NewHandle) handle = HandleNext(Quads.table, Quads.lastHandle);
  if (handle <= 0 || handle > HandleLimit) return 0;
  if (static_cast<size_t>(handle) >= Quads.table.size()) Quads.table.resize(static_cast<size_t>(handle) + 1);
  Quads.table[handle] = {true, surface, texture->width, texture->height};
  Quads.lastHandle = handle;
  return handle;
}

int32_t QuadIsValid(QuadHandle handle) { return QuadFind(handle) ? 1 : 0; }

void QuadFree(QuadHandle handle) {
  if (Quad* quad = QuadFind(handle)) *quad = Quad{};
}

void QuadZoom(QuadHandle handle, int32_t width, int32_t height) {
  Quad* quad = QuadFind(handle);
  if (!quad) return;
  quad->width = width;
  quad->height = height;
}

// A pass only brackets the draws: every draw goes straight into the quad
// target, inside a pass or not.
void QuadPassBegin() {}

void QuadTargetSelect(SpriteHandle surface) { Quads.target = surface; }

void QuadPassEnd() { Quads.target = BackBuffer; }

void QuadDraw(QuadHandle handle, int32_t x, int32_t y, int32_t alpha) {
  const Quad* quad = QuadFind(handle);
  if (!quad || quad->width <= 0 || quad->height <= 0) return;
  const Surface* texture = SurfaceFind(quad->surface);
  Surface* target = TargetFind(Quads.target);
  if (!texture || !target) return;
  uint32_t a = static_cast<uint32_t>((alpha % 256 + 256) % 256);
  if (a == 0) return;  // fully transparent: every pixel would stay as it is

  // The drawn columns i0 ... i1 - 1 and rows j0 ... j1 - 1 that lie on the target.
  int64_t w = quad->width, h = quad->height;
  int64_t i0 = std::max<int64_t>(0, -int64_t{x}), i1 = std::min<int64_t>(w, int64_t{target->width} - x);
  int64_t j0 = std::max<int64_t>(0, -int64_t{y}), j1 = std::min<int64_t>(h, int64_t{target->height} - y);
  if (i0 >= i1 || j0 >= j1) return;

  // Nearest texel of the centre of each drawn pixel: ((2i + 1) * tw) / (2w).
  int64_t tw = texture->width, th = texture->height;
  int64_t count = i1 - i0;
  for (int64_t i = i0; i < i1; i++) Quads.columns[i - i0] = static_cast<int32_t>(((2 * i + 1) * tw) / (2 * w));

  const int32_t* columns = Quads.columns;
  for (int64_t j = j0; j < j1; j++) {
    int64_t v = ((2 * j + 1) * th) / (2 * h);
    const Rgb* texels = texture->pixels.data() + v * tw;
    Rgb* to = target->pixels.data() + (y + j) * target->width + (x + i0);
    if (a == 255) {
      for (int64_t k = 0; k < count; k++) {
        Rgb texel = texels[columns[k]];
        if (texel) to[k] = texel;
      }
    } else {
      for (int64_t k = 0; k < count; k++) {
        Rgb texel = texels[columns[k]];
        if (texel) to[k] = Blend(texel, to[k], a);
      }
    }
  }
}
