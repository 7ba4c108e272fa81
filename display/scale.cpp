// The picture on a window of any size: where the back buffer shows (the
// largest whole-number scale that fits, centred; a smaller window keeps the
// aspect), and the nearest-neighbour scaling of its Rgb pixels into the
// window's 32-bit XRGB pixels.
//
// A whole-number scale k converts each back-buffer row once and writes it
// widened, each pixel k times, into the k window rows it covers (eight pixels
// at a time with AVX2, straight to memory past the cache; four with SSE2 into
// one row, copied into the k - 1 below).
// Any other scale reads the source column of each window column from a map
// made once per window size, and copies a window row whose source row is the
// one above's. Both pick the pixels SDL's nearest-neighbour scaling blit picks:
// 16.16 fixed-point steps of source / shown, starting half a step in.
#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#define SCALE_AVX2 1
#include <immintrin.h>
#endif

#include "display/display_local.h"

// ---- Constants ---------------------------------------------------------------
constexpr uint32_t XrgbOpaque = 0xFF000000u;  // the alpha byte of a window pixel
constexpr int32_t FixedShift = 16;            // the column and row maps' fixed point: 16.16

// ---- State -------------------------------------------------------------------------
struct ScaleState {
  bool avx2Refused;  // the SSE2 paths even where the processor has AVX2 (tests)
};

static ScaleState Scale;

// ---- Static helpers ------------------------------------------------------------------
// Source index of each of shown output places over count source places:
// (step / 2 + i * step) >> 16 with step = (count << 16) / shown.
static std::vector<int32_t> IndexMapMake(int32_t count, int32_t shown) {
  std::vector<int32_t> map(static_cast<size_t>(shown));
  uint64_t step = (static_cast<uint64_t>(count) << FixedShift) / static_cast<uint64_t>(shown);
  uint64_t position = step / 2;
  for (int32_t& index : map) {
    index = std::min(static_cast<int32_t>(position >> FixedShift), count - 1);
    position += step;
  }
  return map;
}

#if defined(__SSE2__)
// Four Rgb pixels as XRGB: red and blue swapped, alpha opaque.
static inline __m128i XrgbOfFour(__m128i rgb) {
  const __m128i green = _mm_set1_epi32(0x0000FF00);
  const __m128i redBlue = _mm_set1_epi32(0x00FF00FF);
  const __m128i opaque = _mm_set1_epi32(static_cast<int32_t>(XrgbOpaque));
  __m128i outer = _mm_and_si128(rgb, redBlue);
  __m128i swapped = _mm_or_si128(_mm_slli_epi32(outer, 16), _mm_srli_epi32(outer, 16));
  return _mm_or_si128(_mm_or_si128(swapped, _mm_and_si128(rgb, green)), opaque);
}

static inline void Store(uint32_t* to, __m128i value) { _mm_storeu_si128(reinterpret_cast<__m128i*>(to), value); }
#endif

#if defined(SCALE_AVX2)
// True when the processor (and the system) can run AVX2.
static bool ScaleAvx2Available() {
  static const bool available = __builtin_cpu_supports("avx2");
  return available && !Scale.avx2Refused;
}

// The whole groups of eight among count pixels of a row at scale Factor
// (1 ... 4), each group converted once and written widened into all Factor
// window rows, the first at to, the others pitch bytes apart. The window's
// pixels are only written, and read by the display afterwards, so where the
// rows are 32-byte aligned the stores bypass the cache (ScaleToXrgb fences
// them once the picture is done). Returns the pixels done.
template <int32_t Factor>
__attribute__((target("avx2"))) static int32_t RowsWidenEight(uint32_t* to, ptrdiff_t pitch, const Rgb* from,
                                                              int32_t count) {
  // Each pixel's bytes red, green, blue, top as blue, green, red, top.
  const __m256i swap = _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15,
                                        2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
  const __m256i opaque = _mm256_set1_epi32(static_cast<int32_t>(XrgbOpaque));
  // Output vector j of a group holds the group's pixels (8j + l) / Factor, l = 0 ... 7.
  __m256i spread[static_cast<size_t>(Factor)];
  for (int32_t j = 0; j < Factor; j++)
    spread[j] = _mm256_setr_epi32((8 * j) / Factor, (8 * j + 1) / Factor, (8 * j + 2) / Factor, (8 * j + 3) / Factor,
                                  (8 * j + 4) / Factor, (8 * j + 5) / Factor, (8 * j + 6) / Factor, (8 * j + 7) / Factor);
  bool aligned = (reinterpret_cast<uintptr_t>(to) & 31) == 0 && (Factor == 1 || pitch % 32 == 0);
  auto* base = reinterpret_cast<uint8_t*>(to);
  int32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i));
    p = _mm256_or_si256(_mm256_shuffle_epi8(p, swap), opaque);
    __m256i out[static_cast<size_t>(Factor)];
    for (int32_t j = 0; j < Factor; j++) out[j] = Factor == 1 ? p : _mm256_permutevar8x32_epi32(p, spread[j]);
    for (int32_t k = 0; k < Factor; k++) {
      auto* row = reinterpret_cast<__m256i*>(reinterpret_cast<uint32_t*>(base + k * pitch) + i * Factor);
      for (int32_t j = 0; j < Factor; j++) {
        if (aligned) _mm256_stream_si256(row + j, out[j]);
        else _mm256_storeu_si256(row + j, out[j]);
      }
    }
  }
  return i;
}

// The same for rows of any scale 1 ... 4, with the rest of each row (and
#endif

// One row of count Rgb pixels, each written Factor times side by side as XRGB.
template <int32_t Factor>
static void RowWiden(uint32_t* to, const Rgb* from, int32_t count) {
  int32_t i = 0;
#if defined(__SSE2__)
  for (; i + 4 <= count; i += 4, to += 4 * Factor) {
    __m128i p = XrgbOfFour(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)));
    if constexpr (Factor == 1) {
      Store(to, p);
    } else if constexpr (Factor == 2) {
      Store(to, _mm_unpacklo_epi32(p, p));
      Store(to + 4, _mm_unpackhi_epi32(p, p));
    } else if constexpr (Factor == 3) {
      Store(to, _mm_shuffle_epi32(p, _MM_SHUFFLE(1, 0, 0, 0)));
      Store(to + 4, _mm_shuffle_epi32(p, _MM_SHUFFLE(2, 2, 1, 1)));
      Store(to + 8, _mm_shuffle_epi32(p, _MM_SHUFFLE(3, 3, 3, 2)));
    } else {
      static_assert(Factor == 4);
      Store(to, _mm_shuffle_epi32(p, _MM_SHUFFLE(0, 0, 0, 0)));
      Store(to + 4, _mm_shuffle_epi32(p, _MM_SHUFFLE(1, 1, 1, 1)));
      Store(to + 8, _mm_shuffle_epi32(p, _MM_SHUFFLE(2, 2, 2, 2)));
      Store(to + 12, _mm_shuffle_epi32(p, _MM_SHUFFLE(3, 3, 3, 3)));
    }
  }
#endif
  for (; i < count; i++, to += Factor) {
    uint32_t p = XrgbOf(from[i]);
    for (int32_t k = 0; k < Factor; k++) to[k] = p;
  }
}

// The same for a factor without a widening of its own.
static void RowWidenAny(uint32_t* to, const Rgb* from, int32_t count, int32_t factor) {
  for (int32_t i = 0; i < count; i++, to += factor) std::fill_n(to, factor, XrgbOf(from[i]));
}

// One source row at a whole-number scale into its Factor window rows, the
// first at to, the others pitch bytes apart: the groups of eight with AVX2
// where the processor has it, the rest into the first row and copied below.
template <int32_t Factor>
static void RowsWiden(uint32_t* to, ptrdiff_t pitch, const Rgb* from, int32_t count) {
  int32_t done = 0;
#if defined(SCALE_AVX2)
  if (ScaleAvx2Available()) done = RowsWidenEight<Factor>(to, pitch, from, count);
#endif
  auto* base = reinterpret_cast<uint8_t*>(to);
  for (int32_t k = 0; k < Factor; k++) {
    uint32_t* row = reinterpret_cast<uint32_t*>(base + k * pitch);
    if (k == 0) RowWiden<Factor>(row + done * Factor, from + done, count - done);
    else std::memcpy(row + done * Factor, to + done * Factor, static_cast<size_t>(count - done) * Factor * sizeof(uint32_t));
  }
}

static uint32_t* RowAt(uint8_t* pixels, ptrdiff_t pitch, int32_t x, int32_t y) {
  return reinterpret_cast<uint32_t*>(pixels + static_cast<ptrdiff_t>(y) * pitch) + x;
}

// ---- Local operations -------------------------------------------------------------------
uint32_t XrgbOf(Rgb rgb) { return XrgbOpaque | (rgb & 0x00FF00u) | (rgb & 0xFFu) << 16 | (rgb >> 16 & 0xFFu); }

PictureRect PictureFit(int32_t outputWidth, int32_t outputHeight, int32_t width, int32_t height) {
  if (outputWidth <= 0 || outputHeight <= 0 || width <= 0 || height <= 0) return {0, 0, 0, 0};
  int32_t factor = std::min(outputWidth / width, outputHeight / height);
  if (factor >= 1)
    return {(outputWidth - factor * width) / 2, (outputHeight - factor * height) / 2, factor * width, factor * height};
  // Smaller than the picture: as large as fits with the aspect kept.
  double want = static_cast<double>(width) / height, real = static_cast<double>(outputWidth) / outputHeight;
  if (want > real) {
    int32_t shown = std::max(1, static_cast<int32_t>(std::floor(height * (static_cast<double>(outputWidth) / width))));
    return {0, (outputHeight - shown) / 2, outputWidth, shown};
  }
  int32_t shown = std::max(1, static_cast<int32_t>(std::floor(width * (static_cast<double>(outputHeight) / height))));
  return {(outputWidth - shown) / 2, 0, shown, outputHeight};
}

ScaleMap ScaleMapMake(int32_t fromWidth, int32_t fromHeight, PictureRect shown) {
  ScaleMap map{};
  map.fromWidth = fromWidth;
  map.fromHeight = fromHeight;
  map.shown = shown;
  if (fromWidth <= 0 || fromHeight <= 0 || shown.width <= 0 || shown.height <= 0) {
    map.shown.width = map.shown.height = 0;  // nothing to draw
    return map;
  }
  bool whole = shown.width % fromWidth == 0 && shown.height % fromHeight == 0 &&
               shown.width / fromWidth == shown.height / fromHeight;
  map.factor = whole ? shown.width / fromWidth : 0;
  if (!whole) {
    map.columns = IndexMapMake(fromWidth, shown.width);
    map.rows = IndexMapMake(fromHeight, shown.height);
  }
  return map;
}

void ScaleToXrgb(const ScaleMap& map, const Rgb* from, uint8_t* to, ptrdiff_t pitch) {
  const PictureRect& shown = map.shown;
  size_t rowBytes = static_cast<size_t>(shown.width) * sizeof(uint32_t);
  if (map.factor > 0) {
    int32_t factor = map.factor;
    for (int32_t y = 0; y < map.fromHeight; y++) {
      const Rgb* source = from + static_cast<ptrdiff_t>(y) * map.fromWidth;
      uint32_t* first = RowAt(to, pitch, shown.x, shown.y + y * factor);
      switch (factor) {
        case 1: RowsWiden<1>(first, pitch, source, map.fromWidth); break;
        case 2: RowsWiden<2>(first, pitch, source, map.fromWidth); break;
        case 3: RowsWiden<3>(first, pitch, source, map.fromWidth); break;
        case 4: RowsWiden<4>(first, pitch, source, map.fromWidth); break;
        default:
          RowWidenAny(first, source, map.fromWidth, factor);
          for (int32_t k = 1; k < factor; k++) std::memcpy(RowAt(to, pitch, shown.x, shown.y + y * factor + k), first, rowBytes);
          break;
      }
    }
#if defined(SCALE_AVX2)
    _mm_sfence();  // the stores that bypassed the cache, done before the display reads them
#endif
    return;
  }
  for (int32_t y = 0; y < shown.height; y++) {
    uint32_t* row = RowAt(to, pitch, shown.x, shown.y + y);
    size_t at = static_cast<size_t>(y);
    if (y > 0 && map.rows[at] == map.rows[at - 1]) {
      std::memcpy(row, RowAt(to, pitch, shown.x, shown.y + y - 1), rowBytes);
      continue;
    }
    const Rgb* source = from + static_cast<ptrdiff_t>(map.rows[at]) * map.fromWidth;
    const int32_t* columns = map.columns.data();
    int32_t x = 0;
#if defined(__SSE2__)
    for (; x + 4 <= shown.width; x += 4) {
      __m128i p = _mm_setr_epi32(static_cast<int32_t>(source[columns[x]]), static_cast<int32_t>(source[columns[x + 1]]),
                                 static_cast<int32_t>(source[columns[x + 2]]), static_cast<int32_t>(source[columns[x + 3]]));
      Store(row + x, XrgbOfFour(p));
    }
#endif
    for (; x < shown.width; x++) row[x] = XrgbOf(source[columns[x]]);
  }
}

void ScaleAvx2Refuse(bool refused) { Scale.avx2Refused = refused; }

void XrgbRectFill(uint8_t* to, ptrdiff_t pitch, PictureRect rect, uint32_t value) {
  for (int32_t y = 0; y < rect.height; y++) std::fill_n(RowAt(to, pitch, rect.x, rect.y + y), rect.width, value);
}
