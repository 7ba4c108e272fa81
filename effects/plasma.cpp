// Plasma band: the engine's 1000-colour cycle, bent by a vertical sine wave
// per column and a horizontal sine wave per row into a 256 x 256 picture,
// stretched into the band rectangle and copied onto the screen. No colour is
// computed per frame: the picture's columns are windows of a colour strip,
// copied in groups and turned into rows, then one-pixel row blits shift the
// rows, one quad draw stretches the picture and one blit shows the band.
#include <cstdlib>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "effects/engine_math.h"

// ---- Constants -----------------------------------------------------------------
constexpr int32_t CycleLength = 1000;       // colours in the cycle (ColorSlotTable 0 ... 999)
constexpr int32_t StripMargin = 256;        // strip rows that repeat the cycle on each side
constexpr int32_t StripRows = CycleLength + 2 * StripMargin;  // 1512
constexpr int32_t PictureSize = PlasmaPictureSize;
constexpr int32_t GroupColumns = PlasmaColumnGroup;
constexpr int32_t MaxRowAmplitude = 29;     // horizontal waves are at most this wide
constexpr float ScrollStart = 256.0f;       // position in the cycle after creation
constexpr double StretchDivisor = 25.5;     // margin = MarginFactor x round(width / (width / 25.5))
constexpr int32_t MarginFactor = 7;
constexpr int32_t ProvisionalQuadHeight = 300;  // the picture's stretch until the waves set it

// ---- Static helpers ----------------------------------------------------------------
// Cycle entry for any integer, 0 ... 999.
static int32_t CycleEntry(int64_t position) {
  int64_t entry = position % CycleLength;
  return static_cast<int32_t>(entry < 0 ? entry + CycleLength : entry);
}

static Rgb CycleColour(int32_t entry) {
  const std::vector<Rgb>& table = Engine.colorSlotTable;
  return SlotInTable(table, entry) ? table[static_cast<size_t>(entry)] : 0;
}

// phase + count x step in wrapping 32-bit arithmetic: the phases run for as
// long as the show does and wrap round the int32 range instead of overflowing.
static int32_t PhaseAdvance(int32_t phase, int32_t count, int32_t step) {
  return static_cast<int32_t>(static_cast<uint32_t>(phase) +
                              static_cast<uint32_t>(count) * static_cast<uint32_t>(step));
}

// round(sin(phase x pi / 360) x amplitude), the product held as a float.
static int32_t WaveOffset(int32_t phase, int32_t amplitude) {
  return RoundClamped(PhaseOffset(static_cast<float>(phase), static_cast<float>(amplitude)));
}

// The offsets round(sin((phase + i x step) x pi / 360) x amplitude) of
// columns or rows i = 0 ... 255 into wave. The waves move by one place per
// frame, so when phase is the last one plus step, only the last offset is new.
static void WaveTableUpdate(PlasmaWaveTable& wave, int32_t phase, int32_t step, int32_t amplitude) {
  bool moved = wave.valid && wave.step == step && wave.amplitude == amplitude && PhaseAdvance(wave.phase, 1, step) == phase;
  int32_t first = 0;
  if (moved) {
    std::copy(wave.offsets + 1, wave.offsets + PictureSize, wave.offsets);
    first = PictureSize - 1;
  }
  for (int32_t i = first; i < PictureSize; ++i) wave.offsets[i] = WaveOffset(PhaseAdvance(phase, i, step), amplitude);
  wave.valid = true;
  wave.phase = phase;
  wave.step = step;
  wave.amplitude = amplitude;
}

// count pixels, four at a time: the columns are short, and a loop of plain
// copies beats the set-up of a string copy at this length.
static void PixelsCopy(Rgb* to, const Rgb* from, int64_t count) {
  int64_t k = 0;
#if defined(__SSE2__)
  for (; k + 4 <= count; k += 4)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + k), _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + k)));
#endif
  for (; k < count; k++) to[k] = from[k];
}

// Column x of the picture (PictureSize rows, top-down, into column): the
// strip window that starts at row windowTop, windowRows high, placed with its
// top at row targetY, the same pixels as one opaque one-pixel-wide blit of the
// window. Where the window runs past the strip's end, the rest comes from the
// strip rows 1000 lower, which hold the same cycle entries. Rows the window
// does not reach keep the pixels picture has there.
static void ColumnFill(Rgb* column, const Rgb* strip, const Rgb* picture, int32_t x, int64_t windowTop,
                       int64_t windowRows, int64_t targetY) {
  if (windowTop < 0 || windowTop >= StripRows)  // scroll far outside the cycle
    windowTop = StripMargin + CycleEntry(windowTop - StripMargin);
  int64_t row = 0;  // rows of the column done so far
  auto keep = [&](int64_t end) {
    for (; row < end; row++) column[row] = picture[row * PictureSize + x];
  };
  while (windowRows > 0 && targetY < PictureSize) {
    if (windowTop >= StripRows) windowTop -= CycleLength;
    int64_t rows = std::min<int64_t>(windowRows, StripRows - windowTop);
    int64_t first = std::max<int64_t>(targetY, 0), end = std::min<int64_t>(targetY + rows, PictureSize);
    if (first < end) {
      keep(first);
      PixelsCopy(column + first, strip + windowTop + (first - targetY), end - first);
      row = end;
    }
    windowTop += rows;
    targetY += rows;
    windowRows -= rows;
  }
  keep(PictureSize);
}

// Writes a group of GroupColumns columns (each PictureSize rows, top-down)
// into the picture from column x on: four rows of four columns at a time.
static void ColumnGroupStore(Rgb* picture, const Rgb* group, int32_t x) {
  for (int32_t y = 0; y < PictureSize; y += 4) {
    for (int32_t k = 0; k < GroupColumns; k += 4) {
      const Rgb* from = group + k * PictureSize + y;
      Rgb* to = picture + y * PictureSize + x + k;
#if defined(__SSE2__)
      __m128i c0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
      __m128i c1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + PictureSize));
      __m128i c2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 2 * PictureSize));
      __m128i c3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 3 * PictureSize));
      __m128i rows01 = _mm_unpacklo_epi32(c0, c1), rows23 = _mm_unpackhi_epi32(c0, c1);
      __m128i rows01b = _mm_unpacklo_epi32(c2, c3), rows23b = _mm_unpackhi_epi32(c2, c3);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_unpacklo_epi64(rows01, rows01b));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + PictureSize), _mm_unpackhi_epi64(rows01, rows01b));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 2 * PictureSize), _mm_unpacklo_epi64(rows23, rows23b));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 3 * PictureSize), _mm_unpackhi_epi64(rows23, rows23b));
#else
      for (int32_t j = 0; j < 4; j++)
        for (int32_t i = 0; i < 4; i++) to[j * PictureSize + i] = from[i * PictureSize + j];
#endif
    }
  }
}

// True when surface is live and has the given size.
static bool SurfaceIsSized(SpriteHandle surface, int32_t width, int32_t height) {
  int32_t w = 0, h = 0;
  SurfaceSize(surface, &w, &h);
  return w == width && h == height;
}

// The scroll moves by its speed and wraps by a cycle in the direction of
// travel; returns the rounded position s.
static int64_t ScrollAdvance(PlasmaBandState& band) {
  band.scroll += band.scrollSpeed;
  const auto cycle = static_cast<float>(CycleLength);
  if (band.scroll > cycle && band.scrollSpeed > 0.0f) band.scroll -= cycle;
  if (band.scroll < 0.0f && band.scrollSpeed < 0.0f) band.scroll += cycle;
  return RoundWide(band.scroll);
}

// Column waves into columnSurface: row y of column x shows cycle entry
// (s + y - c(x)) mod 1000. Each column is copied whole from the strip, a group
// of them at a time, and the group is then written into the picture row by row.
static void ColumnWavesDraw(PlasmaBandState& band, int64_t s) {
  if (!SurfaceIsSized(band.stripSurface, 1, StripRows) || !SurfaceIsSized(band.columnSurface, PictureSize, PictureSize))
    return;
  const Rgb* strip = SurfacePixels(band.stripSurface);
  Rgb* picture = SurfacePixels(band.columnSurface);
  WaveTableUpdate(band.columnWave, band.columnPhase, band.columnStep, band.columnAmplitude);
  int64_t windowRows = static_cast<int64_t>(band.columnAmplitude) + 2 * PictureSize;
  for (int32_t x0 = 0; x0 < PictureSize; x0 += GroupColumns) {
    for (int32_t k = 0; k < GroupColumns; ++k) {
      int32_t x = x0 + k;
      int32_t c = band.columnWave.offsets[x];
      ColumnFill(band.columnGroup + k * PictureSize, strip, picture, x, s, windowRows,
                 static_cast<int64_t>(c) - PictureSize);
    }
    ColumnGroupStore(picture, band.columnGroup, x0);
  }
}

// Row waves into textureSurface: row y of columnSurface shifted right by r(y);
// the end the shift uncovers keeps its pixels.
static void RowWavesDraw(PlasmaBandState& band) {
  SurfaceSelectTarget(band.textureSurface);
  WaveTableUpdate(band.rowWave, band.rowPhase, band.rowStep, band.rowAmplitude);
  int32_t lastRow = std::min(PictureSize - 1, Engine.displayHeight);
  for (int32_t y = 0; y <= lastRow; ++y) {
    SurfaceClip(band.columnSurface, 0, y, PictureSize, 1);
    SurfaceBlit(band.columnSurface, band.rowWave.offsets[y], y);
  }
  SurfaceSelectTarget(BackBuffer);
}

// A surface of the band freed if it is live; its handle becomes 0, since a
// freed handle may be handed out again.
static void BandSurfaceFree(SpriteHandle& surface) {
  if (SurfaceIsValid(surface)) SurfaceFree(surface);
  surface = 0;
}

// ---- Local operations -------------------------------------------------------------------
void PlasmaBandFree() {
  PlasmaBandState& band = Engine.plasma;
  BandSurfaceFree(band.stripSurface);
  BandSurfaceFree(band.columnSurface);
  BandSurfaceFree(band.textureSurface);
  if (QuadIsValid(band.textureQuad)) QuadFree(band.textureQuad);
  band.textureQuad = 0;
  BandSurfaceFree(band.bandSurface);
}

// ---- Operations ----------------------------------------------------------------------
int32_t PlasmaBandCreate(int32_t, int32_t x, int32_t y, int32_t width, int32_t height) {
  PlasmaBandState& band = Engine.plasma;
  DisplaySizeRefresh();
  band.bandX = x;
  band.bandY = y;
  band.bandWidth = std::min(width, Engine.displayWidth);
  band.bandHeight = std::min(height, Engine.displayHeight);

  // A band created again replaces its surfaces and quad.
  PlasmaBandFree();
  band.stripSurface = SurfaceCreate(NewHandle, 1, StripRows, SurfacePlain);
  band.columnSurface = SurfaceCreate(NewHandle, PictureSize, PictureSize, SurfacePlain);
  band.textureSurface = SurfaceCreate(NewHandle, PictureSize, PictureSize, SurfaceTexture);
  band.bandSurface = BandSurfaceCreate(band.bandWidth, band.bandHeight);

  // Picture pixels that the row waves never write stay white.
  SurfaceSelectTarget(band.textureSurface);
  ScreenClear(255, 255, 255);
  SurfaceSelectTarget(BackBuffer);

  band.textureQuad = QuadCreate(NewHandle, band.textureSurface);
  QuadZoom(band.textureQuad, Engine.displayWidth, ProvisionalQuadHeight);

  // Strip row r holds cycle entry (r - 256) mod 1000: the cycle with 256
  // repeated rows before and after it, so column windows need no wrap.
  DrawBegin(SurfaceDrawTarget(band.stripSurface));
  for (int32_t row = 0; row < StripRows; ++row) DrawPlot(0, row, CycleColour(CycleEntry(row - StripMargin)));
  DrawEnd();

  band.scroll = ScrollStart;
  return 0;
}

int32_t PlasmaBandSetWaves(int32_t, int32_t columnAmplitude, int32_t columnStep, int32_t rowAmplitude,
                           int32_t rowStep, float scrollSpeed) {
  PlasmaBandState& band = Engine.plasma;
  band.columnAmplitude = columnAmplitude;
  band.columnStep = columnStep;
  band.rowAmplitude = std::min(rowAmplitude, MaxRowAmplitude);
  band.rowStep = rowStep;
  band.scrollSpeed = scrollSpeed;

  // The stretched picture is wider than the band so that the ragged ends of
  // the shifted rows hang outside it. The two divisions nearly cancel; their
  // rounding decides between 25 and 26 (26 for a width of 580).
  int32_t k = 0;
  if (band.bandWidth > 0) {
    double width = static_cast<double>(band.bandWidth);
    k = static_cast<int32_t>(std::lrint(width / (width / StretchDivisor)));
  }
  band.margin = MarginFactor * k;
  band.quadWidth = std::abs(band.margin) + band.bandWidth;
  QuadZoom(band.textureQuad, band.quadWidth, band.bandHeight);
  return 0;
}

// Scroll, bend the columns, shift the rows, then stretch the picture into the
// band and copy the band onto the screen.
int32_t PlasmaBandDraw() {
  PlasmaBandState& band = Engine.plasma;
  int64_t s = ScrollAdvance(band);
  ColumnWavesDraw(band, s);
  RowWavesDraw(band);

  // The pattern moves one column left and one row up per frame.
  band.columnPhase = PhaseAdvance(band.columnPhase, 1, band.columnStep);
  band.rowPhase = PhaseAdvance(band.rowPhase, 1, band.rowStep);

  QuadPassBegin();
  QuadTargetSelect(band.bandSurface);
  QuadDraw(band.textureQuad, band.bandWidth / 2 - band.quadWidth / 2, 0, AlphaOpaque);
  QuadTargetSelect(BackBuffer);
  QuadPassEnd();

  SurfaceBlit(band.bandSurface, band.bandX, band.bandY);
  return 0;
}
