// What the display services share among their own files: the surface record,
// the handle tables' limits, and the two back ends behind the screen.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "display/display.h"

// ---- Constants ---------------------------------------------------------------
constexpr int32_t SurfaceSideLimit = 16384;            // widest and tallest surface or screen
constexpr int64_t SurfacePixelLimit = int64_t(1) << 26;  // pixels of the largest surface (256 MiB)
constexpr int32_t HandleLimit = 65535;                 // largest surface or quad handle

// True for a size a surface or the screen may have: each side 1 ... 16384 and
// at most 2^26 pixels.
inline bool SurfaceSizeFits(int64_t width, int64_t height) {
  return width > 0 && height > 0 && width <= SurfaceSideLimit && height <= SurfaceSideLimit &&
         width * height <= SurfacePixelLimit;
}

// ---- Types ---------------------------------------------------------------------
struct Surface {
  bool live;
  int32_t width, height;
  int32_t mode;                                  // SurfacePlain, SurfaceSystem or SurfaceTexture
  int32_t clipX, clipY, clipWidth, clipHeight;   // source rectangle of blits, as set
  std::vector<Rgb> pixels;                       // width x height, rows top-down
};

// ---- Handles -------------------------------------------------------------------
// A handle for a new entry of table (surfaces or quads): the first free one
// after last, the handle given out last, wrapping round, so that a freed
// handle is not handed out again at once; 0 when every handle is taken.
template <typename Entry>
int32_t HandleNext(const std::vector<Entry>& table, int32_t last) {
  auto isFree = [&table](int32_t h) {
    return static_cast<size_t>(h) >= table.size() || !table[static_cast<size_t>(h)].live;
  };
  for (int32_t h = last + 1; h <= HandleLimit; h++)
    if (isFree(h)) return h;
  for (int32_t h = 1; h <= last && h <= HandleLimit; h++)
    if (isFree(h)) return h;
  return 0;
}

// The handle a create operation fills: a new one for NewHandle, else the one
// asked for, with the table grown to hold it; 0 when there is none to give.
template <typename Entry>
int32_t HandleClaim(std::vector<Entry>& table, int32_t handle, int32_t last) {
  if (handle == NewHandle) handle = HandleNext(table, last);
  if (handle <= 0 || handle > HandleLimit) return 0;
  if (static_cast<size_t>(handle) >= table.size()) table.resize(static_cast<size_t>(handle) + 1);
  return handle;
}

// The live entry of handle in table, else null (also for 0, BackBuffer and
// handles past the table).
template <typename Entry>
Entry* HandleFind(std::vector<Entry>& table, int32_t handle) {
  if (handle <= 0 || static_cast<size_t>(handle) >= table.size()) return nullptr;
  Entry* entry = &table[static_cast<size_t>(handle)];
  return entry->live ? entry : nullptr;
}

// ---- Pixels ----------------------------------------------------------------------
#if defined(__SSE2__)
// Four pixels: value where the key pixel is not black (0), under where it is.
inline __m128i PixelsKeyed(__m128i key, __m128i value, __m128i under) {
  __m128i black = _mm_cmpeq_epi32(key, _mm_setzero_si128());
  return _mm_or_si128(_mm_and_si128(black, under), _mm_andnot_si128(black, value));
}
#endif

// ---- Surfaces (surface.cpp) ------------------------------------------------------
void PixelsCopyKeyed(Rgb* to, const Rgb* from, int64_t count);  // the pixels of from that are not black; to may lie below from in the same row
Surface* SurfaceFind(SpriteHandle handle);  // the live surface of a handle, else null
Surface* TargetFind(SpriteHandle handle);   // the same, BackBuffer = the back buffer while the screen is open
bool BackBufferCreate(int32_t width, int32_t height);  // a black back buffer; blits go to it
void BackBufferFree();                      // drop the back buffer
const Surface* BackBufferGet();             // null while the screen is closed
void SurfacesFreeAll();                     // every surface and the back buffer; blit target reset

// ---- Quads (quad.cpp) --------------------------------------------------------------
void QuadsFreeOf(SpriteHandle surface);  // free every quad made from surface
void QuadsFreeAll();                     // free every quad, quad target reset

// ---- Drawing (draw.cpp) ------------------------------------------------------------
void DrawReset();  // drawing target back to the back buffer

// ---- Scaling to a window (scale.cpp) ---------------------------------------------
struct PictureRect {
  int32_t x, y, width, height;
};

// How a picture of fromWidth x fromHeight shows in a window: where, and which
// source column and row each shown column and row takes.
struct ScaleMap {
  int32_t fromWidth, fromHeight;
  PictureRect shown;
  int32_t factor;                // whole-number scale of both sides; 0: the maps below
  std::vector<int32_t> columns;  // source column of each shown column
  std::vector<int32_t> rows;     // source row of each shown row
};

uint32_t XrgbOf(Rgb rgb);  // a window pixel: red in the third byte, alpha opaque
PictureRect PictureFit(int32_t outputWidth, int32_t outputHeight, int32_t width, int32_t height);  // the largest whole-number scale that fits, centred; a smaller output: aspect kept
ScaleMap ScaleMapMake(int32_t fromWidth, int32_t fromHeight, PictureRect shown);  // the maps, made once per window size
void ScaleToXrgb(const ScaleMap& map, const Rgb* from, uint8_t* to, ptrdiff_t pitch);  // from scaled into shown of to (XRGB rows pitch bytes apart), nearest neighbour
void XrgbRectFill(uint8_t* to, ptrdiff_t pitch, PictureRect rect, uint32_t value);   // one XRGB value over rect of to
void ScaleAvx2Refuse(bool refused);  // tests: scale with SSE2 alone even where AVX2 is there

// ---- Back ends (backend_sdl.cpp, backend_web.cpp, backend_headless.cpp) -------------
// A back end with a window: SDL2 on the desktop, the page's canvas in the
// browser build. Each build has one of the two.
struct WindowBackend {
  bool (*init)();                                         // false when there is no display
  void (*shutdown)();
  void (*desktopSize)(int32_t* width, int32_t* height);   // 0 x 0 when unknown
  bool (*screenOpen)(int32_t width, int32_t height, const char* title);
  void (*screenClose)();
  void (*screenFlip)(const Rgb* pixels, int32_t width, int32_t height);  // events, present
  bool (*mouseLeftPoll)();                                // down now or pressed since the last poll
};
const WindowBackend* WindowBackendOf(DisplayBackend backend);  // this build's back end for a windowed backend; null if it has none

bool SdlInit();                                        // SDL video up; false when no video device
void SdlShutdown();                                    // SDL video down
void SdlDesktopSize(int32_t* width, int32_t* height);  // desktop mode, 0 x 0 when unknown
bool SdlScreenOpen(int32_t width, int32_t height, const char* title);  // full-screen window
void SdlScreenClose();                                 // window gone, display restored
void SdlScreenFlip(const Rgb* pixels, int32_t width, int32_t height);  // events, present, pacing
bool SdlMouseLeftPoll();                               // down now or pressed since the last poll

bool HeadlessInit();
void HeadlessShutdown();
void HeadlessDesktopSize(int32_t* width, int32_t* height);
void HeadlessScreenFlip();
bool HeadlessMouseLeftPoll();
