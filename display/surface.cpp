// Software surfaces: the handle table, the back buffer, source rectangles,
// opaque and colour-keyed blits and clearing. Every pixel is an Rgb; black
// (exactly 0) is the colour key of every surface.
#include <algorithm>
#include <cstring>
#include <new>

#include "display/display_local.h"

// ---- Types -----------------------------------------------------------------------
struct SurfaceState {
  std::vector<Surface> table;  // indexed by handle; entry 0 is never live
  SpriteHandle lastHandle;     // the handle given out last: new handles follow it
  Surface backBuffer;          // live from ScreenOpen to ScreenClose
  SpriteHandle blitTarget = BackBuffer;
};

// A blit's rectangle after clipping: width x rows pixels from (sx, sy) of the
// source to (dx, dy) of the target.
struct BlitSpan {
  int64_t sx, sy, dx, dy, width, rows;
};

// ---- State -------------------------------------------------------------------------
static SurfaceState Surfaces;

// ---- Static helpers ------------------------------------------------------------------
static void SurfaceRelease(Surface& surface) {
  surface.live = false;
  surface.width = surface.height = 0;
  std::vector<Rgb>().swap(surface.pixels);
}

// A black surface of width x height in the given mode (an unknown mode is
// plain), its whole area the source rectangle; false, with the surface
// released, when its pixels cannot be allocated.
static bool SurfaceAllocate(Surface& surface, int32_t width, int32_t height, int32_t mode) {
  try {
    surface.pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
  } catch (const std::bad_alloc&) {
    SurfaceRelease(surface);
    return false;
  }
  surface.live = true;
  surface.width = width;
  surface.height = height;
  surface.mode = mode == SurfaceTexture ? SurfaceTexture : mode == SurfaceSystem ? SurfaceSystem : SurfacePlain;
  surface.clipX = surface.clipY = 0;
  surface.clipWidth = width;
  surface.clipHeight = height;
  return true;
}

// The source rectangle of a surface cut at its right and bottom edges; false
// when it is empty or its corner lies outside the surface.
static bool SourceRect(const Surface& s, int64_t* x, int64_t* y, int64_t* width, int64_t* height) {
  if (s.clipX < 0 || s.clipY < 0 || s.clipX >= s.width || s.clipY >= s.height) return false;
  if (s.clipWidth <= 0 || s.clipHeight <= 0) return false;
  *x = s.clipX;
  *y = s.clipY;
  *width = std::min<int64_t>(s.clipWidth, s.width - s.clipX);
  *height = std::min<int64_t>(s.clipHeight, s.height - s.clipY);
  return true;
}

// Clips the source rectangle of src placed at (x, y) to the four edges of dst.
static bool BlitSpanFind(const Surface& src, const Surface& dst, int32_t x, int32_t y, BlitSpan* span) {
  int64_t sx, sy, width, rows;
  if (!SourceRect(src, &sx, &sy, &width, &rows)) return false;
  int64_t dx = x, dy = y;
  if (dx < 0) { sx -= dx; width += dx; dx = 0; }
  if (dy < 0) { sy -= dy; rows += dy; dy = 0; }
  width = std::min<int64_t>(width, dst.width - dx);
  rows = std::min<int64_t>(rows, dst.height - dy);
  if (width <= 0 || rows <= 0) return false;
  *span = {sx, sy, dx, dy, width, rows};
  return true;
}

static void RowCopyKeyed(Rgb* to, const Rgb* from, int64_t count, bool backwards) {
  if (!backwards) {
    PixelsCopyKeyed(to, from, count);
    return;
  }
  for (int64_t i = count - 1; i >= 0; i--)
    if (from[i]) to[i] = from[i];
}

static void Blit(SpriteHandle handle, int32_t x, int32_t y, bool keyed) {
  const Surface* src = SurfaceFind(handle);
  Surface* dst = TargetFind(Surfaces.blitTarget);
  BlitSpan span;
  if (!src || !dst || !BlitSpanFind(*src, *dst, x, y, &span)) return;
  // A surface blitted onto itself is copied against the direction of the move
  // so that no pixel is read after it has been overwritten.
  bool self = src == dst;
  bool upwards = self && span.dy > span.sy;
  bool backwards = self && span.dy == span.sy && span.dx > span.sx;
  for (int64_t k = 0; k < span.rows; k++) {
    int64_t row = upwards ? span.rows - 1 - k : k;
    const Rgb* from = src->pixels.data() + (span.sy + row) * src->width + span.sx;
    Rgb* to = dst->pixels.data() + (span.dy + row) * dst->width + span.dx;
    if (keyed) RowCopyKeyed(to, from, span.width, backwards);
    else std::memmove(to, from, static_cast<size_t>(span.width) * sizeof(Rgb));
  }
}

static uint32_t ChannelClamp(int32_t value) {
  return static_cast<uint32_t>(std::clamp(value, 0, static_cast<int32_t>(ChannelMaximum)));
}

// ---- Local operations -------------------------------------------------------------------
// Four at a time: each group is read before it is written, so a row moved
// left within itself only ever writes pixels already read.
void PixelsCopyKeyed(Rgb* to, const Rgb* from, int64_t count) {
  int64_t i = 0;
#if defined(__SSE2__)
  for (; i + 4 <= count; i += 4) {
    __m128i source = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
    __m128i under = _mm_loadu_si128(reinterpret_cast<const __m128i*>(to + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), PixelsKeyed(source, source, under));
  }
#endif
  for (; i < count; i++)
    if (from[i]) to[i] = from[i];
}

Surface* SurfaceFind(SpriteHandle handle) { return HandleFind(Surfaces.table, handle); }

Surface* TargetFind(SpriteHandle handle) {
  if (handle == BackBuffer) return Surfaces.backBuffer.live ? &Surfaces.backBuffer : nullptr;
  return SurfaceFind(handle);
}

bool BackBufferCreate(int32_t width, int32_t height) {
  if (!SurfaceAllocate(Surfaces.backBuffer, width, height, SurfacePlain)) return false;
  Surfaces.blitTarget = BackBuffer;
  return true;
}

void BackBufferFree() { SurfaceRelease(Surfaces.backBuffer); }

const Surface* BackBufferGet() { return Surfaces.backBuffer.live ? &Surfaces.backBuffer : nullptr; }

void SurfacesFreeAll() {
  std::vector<Surface>().swap(Surfaces.table);
  SurfaceRelease(Surfaces.backBuffer);
  Surfaces.lastHandle = 0;
  Surfaces.blitTarget = BackBuffer;
}

// ---- Operations ---------------------------------------------------------------------------
SpriteHandle SurfaceCreate(SpriteHandle handle, int32_t width, int32_t height, int32_t mode) {
  if (!SurfaceSizeFits(width, height)) return 0;
  handle = HandleClaim(Surfaces.table, handle, Surfaces.lastHandle);
  if (handle == 0) return 0;
  // Re-creating a surface ends the quads that showed the old one.
  QuadsFreeOf(handle);
  if (!SurfaceAllocate(Surfaces.table[static_cast<size_t>(handle)], width, height, mode)) return 0;
  Surfaces.lastHandle = handle;
  return handle;
}

int32_t SurfaceIsValid(SpriteHandle handle) { return SurfaceFind(handle) ? 1 : 0; }

void SurfaceFree(SpriteHandle handle) {
  Surface* surface = SurfaceFind(handle);
  if (!surface) return;
  QuadsFreeOf(handle);
  SurfaceRelease(*surface);
}

void SurfaceSize(SpriteHandle handle, int32_t* width, int32_t* height) {
  const Surface* surface = SurfaceFind(handle);
  if (width) *width = surface ? surface->width : 0;
  if (height) *height = surface ? surface->height : 0;
}

Rgb* SurfacePixels(SpriteHandle handle) {
  Surface* surface = SurfaceFind(handle);
  return surface ? surface->pixels.data() : nullptr;
}

void SurfaceSelectTarget(SpriteHandle handle) { Surfaces.blitTarget = handle; }

void SurfaceClip(SpriteHandle handle, int32_t x, int32_t y, int32_t width, int32_t height) {
  Surface* surface = SurfaceFind(handle);
  if (!surface) return;
  if (x == -1 && y == -1 && width == -1 && height == -1) {
    x = y = 0;
    width = surface->width;
    height = surface->height;
  }
  surface->clipX = x;
  surface->clipY = y;
  surface->clipWidth = width;
  surface->clipHeight = height;
}

void SurfaceBlit(SpriteHandle handle, int32_t x, int32_t y) { Blit(handle, x, y, false); }

void SurfaceBlitKeyed(SpriteHandle handle, int32_t x, int32_t y) { Blit(handle, x, y, true); }

SpriteHandle BandSurfaceCreate(int32_t width, int32_t height) {
  return SurfaceCreate(NewHandle, width, height, SurfacePlain);
}

void ScreenClear(int32_t red, int32_t green, int32_t blue) {
  Surface* target = TargetFind(Surfaces.blitTarget);
  if (!target) return;
  Rgb colour = RgbMake(ChannelClamp(red), ChannelClamp(green), ChannelClamp(blue));
  std::fill_n(target->pixels.data(), target->pixels.size(), colour);
}
