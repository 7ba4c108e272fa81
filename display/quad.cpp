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

// The runs of an enlarged draw: texel column columns[0] + r fills the
// runs[r] drawn columns from starts[r] on; the first quick runs have room for
// four pixels before the row ends and lengths of at most four.
struct Runs {
  const int32_t* runs;
  const int32_t* starts;
  int64_t count, quick;
};

struct QuadState {
  std::vector<Quad> table;  // indexed by handle; entry 0 is never live
  QuadHandle lastHandle;    // the handle given out last: new handles follow it
  SpriteHandle target = BackBuffer;  // where quads are drawn; a pass ends back at the back buffer
  int32_t columns[SurfaceSideLimit];  // texel column of each drawn column of the current draw
  int32_t runs[SurfaceSideLimit];       // enlarged draws: drawn columns of each texel column from the first
  int32_t runStarts[SurfaceSideLimit];  // and the first drawn column of each
};

// ---- State -------------------------------------------------------------------------
static QuadState Quads;

// ---- Static helpers ------------------------------------------------------------------
static Quad* QuadFind(QuadHandle handle) { return HandleFind(Quads.table, handle); }

// (src * a + dst * (255 - a) + 127) / 255 on each of the three channels. Red
// and blue share one 32-bit word (each lane's sum stays below 65535), and
// x / 255 is (x + 1 + (x >> 8)) >> 8, exact for every x below 65535.
static Rgb Blend(Rgb src, Rgb dst, uint32_t a) {
  uint32_t b = static_cast<uint32_t>(AlphaOpaque) - a;
  uint32_t redBlue = (src & 0xFF00FF) * a + (dst & 0xFF00FF) * b + 0x7F007F;
  uint32_t green = (src >> 8 & 0xFF) * a + (dst >> 8 & 0xFF) * b + 0x7F;
  redBlue = (redBlue + 0x10001 + (redBlue >> 8 & 0xFF00FF)) >> 8 & 0xFF00FF;
  green = (green + 1 + (green >> 8)) >> 8;
  return redBlue | green << 8;
}

// Step by step through q = ((2k + 1) * size) / (2 * drawn) for k = first ...
// first + count - 1 into out, with the division done once: the texel column
// or row of the centre of each drawn pixel.
static void NearestTexels(int32_t* out, int64_t first, int64_t count, int64_t size, int64_t drawn) {
  int64_t divisor = 2 * drawn, numerator = (2 * first + 1) * size;
  int64_t q = numerator / divisor, r = numerator % divisor;
  int64_t stepQ = (2 * size) / divisor, stepR = (2 * size) % divisor;
  for (int64_t k = 0; k < count; k++) {
    out[k] = static_cast<int32_t>(q);
    q += stepQ;
    r += stepR;
    if (r >= divisor) {
      r -= divisor;
      q++;
    }
  }
}

// True when one of count texels is black.
static bool TexelsHaveBlack(const Rgb* texels, int64_t count) {
  int64_t k = 0;
#if defined(__SSE2__)
  __m128i black = _mm_setzero_si128();
  for (; k + 4 <= count; k += 4)
    black = _mm_or_si128(black, _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(texels + k)),
                                                 _mm_setzero_si128()));
  if (_mm_movemask_epi8(black) != 0) return true;
#endif
  for (; k < count; k++)
    if (texels[k] == 0) return true;
  return false;
}

// The runs of the count drawn columns of an enlarged draw, where each column
// shows the texel column of the one before it or the next.
static Runs RunsFind(const int32_t* columns, int64_t count) {
  Runs runs{Quads.runs, Quads.runStarts, columns[count - 1] - columns[0] + 1, 0};
  std::fill_n(Quads.runs, runs.count, 0);
  for (int64_t k = 0; k < count; k++) Quads.runs[columns[k] - columns[0]]++;
  int32_t start = 0;
  bool quick = true;
  for (int64_t r = 0; r < runs.count; r++) {
    Quads.runStarts[r] = start;
    quick = quick && Quads.runs[r] <= 4 && start + 4 <= count;
    if (quick) runs.quick = r + 1;
    start += Quads.runs[r];
  }
  return runs;
}

// An enlarged row without black texels at full opacity, run by run.
static void RowFill(Rgb* to, const Rgb* texel, const Runs& runs) {
  int64_t r = 0;
#if defined(__SSE2__)
  // Four pixels at once, spilling into the next run, which is written after it.
  for (; r < runs.quick; r++)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + runs.starts[r]), _mm_set1_epi32(static_cast<int32_t>(texel[r])));
#endif
  for (; r < runs.count; r++) std::fill_n(to + runs.starts[r], runs.runs[r], texel[r]);
}

#if defined(__SSE2__)
// The texels of four drawn columns.
static __m128i TexelsGather(const Rgb* texels, const int32_t* columns) {
  return _mm_setr_epi32(static_cast<int32_t>(texels[columns[0]]), static_cast<int32_t>(texels[columns[1]]),
                        static_cast<int32_t>(texels[columns[2]]), static_cast<int32_t>(texels[columns[3]]));
}

// Blend on four pixels at once, each channel in a 16-bit lane: the same sums
// and the same division as the one-pixel form, so the same results.
static __m128i BlendFour(__m128i src, __m128i dst, __m128i alpha, __m128i rest) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i half = _mm_set1_epi16(0x7F);
  const __m128i one = _mm_set1_epi16(1);
  auto lanes = [&](__m128i s, __m128i d) {
    __m128i x = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(s, alpha), _mm_mullo_epi16(d, rest)), half);
    return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(x, one), _mm_srli_epi16(x, 8)), 8);
  };
  __m128i low = lanes(_mm_unpacklo_epi8(src, zero), _mm_unpacklo_epi8(dst, zero));
  __m128i high = lanes(_mm_unpackhi_epi8(src, zero), _mm_unpackhi_epi8(dst, zero));
  return _mm_and_si128(_mm_packus_epi16(low, high), _mm_set1_epi32(0xFFFFFF));
}
#endif

// One drawn row at full opacity: every texel that is not black replaces the
// pixel under it.
static void RowDrawOpaque(Rgb* to, const Rgb* texels, const int32_t* columns, int64_t count) {
  int64_t k = 0;
#if defined(__SSE2__)
  for (; k + 4 <= count; k += 4) {
    __m128i texel = TexelsGather(texels, columns + k);
    __m128i under = _mm_loadu_si128(reinterpret_cast<const __m128i*>(to + k));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + k), PixelsKeyed(texel, texel, under));
  }
#endif
  for (; k < count; k++) {
    Rgb texel = texels[columns[k]];
    if (texel) to[k] = texel;
  }
}

// One drawn row at opacity a (1 ... 254): every texel that is not black is
// blended over the pixel under it.
static void RowDrawBlended(Rgb* to, const Rgb* texels, const int32_t* columns, int64_t count, uint32_t a) {
  int64_t k = 0;
#if defined(__SSE2__)
  const __m128i alpha = _mm_set1_epi16(static_cast<int16_t>(a));
  const __m128i rest = _mm_set1_epi16(static_cast<int16_t>(static_cast<uint32_t>(AlphaOpaque) - a));
  for (; k + 4 <= count; k += 4) {
    __m128i texel = TexelsGather(texels, columns + k);
    __m128i under = _mm_loadu_si128(reinterpret_cast<const __m128i*>(to + k));
    __m128i blended = BlendFour(texel, under, alpha, rest);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + k), PixelsKeyed(texel, blended, under));
  }
#endif
  for (; k < count; k++) {
    Rgb texel = texels[columns[k]];
    if (texel) to[k] = Blend(texel, to[k], a);
  }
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
  handle = HandleClaim(Quads.table, handle, Quads.lastHandle);
  if (handle == 0) return 0;
  Quads.table[static_cast<size_t>(handle)] = {true, surface, texture->width, texture->height};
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
  // Enlarged, neighbouring columns show the same or the next texel column:
  // a row without black texels is filled run by run.
  int64_t tw = texture->width, th = texture->height;
  int64_t count = i1 - i0;
  int32_t* columns = Quads.columns;
  NearestTexels(columns, i0, count, tw, w);
  Runs runs = w >= tw ? RunsFind(columns, count) : Runs{};

  for (int64_t j = j0; j < j1; j++) {
    int64_t v = ((2 * j + 1) * th) / (2 * h);
    const Rgb* texels = texture->pixels.data() + v * tw;
    Rgb* to = target->pixels.data() + (y + j) * target->width + (x + i0);
    if (a != static_cast<uint32_t>(AlphaOpaque)) RowDrawBlended(to, texels, columns, count, a);
    else if (runs.count > 0 && !TexelsHaveBlack(texels + columns[0], runs.count)) RowFill(to, texels + columns[0], runs);
    else RowDrawOpaque(to, texels, columns, count);
  }
}
