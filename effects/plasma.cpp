// Plasma band: the engine's 1000-colour cycle, bent by a vertical sine wave
// per column and a horizontal sine wave per row into a 256 x 256 picture,
// stretched into the band rectangle and copied onto the screen. No pixel is
// computed per frame: the picture is built from one-pixel column blits of a
// colour strip and one-pixel row blits, then one quad draw and one blit.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "effects/engine.h"

// ---- Constants -----------------------------------------------------------------
constexpr int32_t CycleLength = 1000;       // colours in the cycle (ColorSlotTable 0 ... 999)
constexpr int32_t StripMargin = 256;        // strip rows that repeat the cycle on each side
constexpr int32_t StripRows = CycleLength + 2 * StripMargin;  // 1512
constexpr int32_t PictureSize = 256;        // the picture is PictureSize x PictureSize
constexpr int32_t MaxRowAmplitude = 29;     // horizontal waves are at most this wide
constexpr float ScrollStart = 256.0f;       // position in the cycle after creation
constexpr double StretchDivisor = 25.5;     // margin = MarginFactor x round(width / (width / 25.5))
constexpr int32_t MarginFactor = 7;
constexpr int32_t PhasesPerHalfTurn = 360;  // 720 phase units are one sine period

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
  float angle = static_cast<float>(phase) * Engine.enginePi / static_cast<float>(PhasesPerHalfTurn);
  float offset = std::sin(angle) * static_cast<float>(amplitude);
  return static_cast<int32_t>(std::lrintf(offset));
}

// Copies the strip window that starts at row windowTop, windowRows high, to
// column x of the blit target with its top at targetY. Where the window runs
// past the strip's end, the rest comes from the strip rows 1000 lower, which
// hold the same cycle entries, so every target row gets its cycle colour.
static void StripColumnBlit(SpriteHandle strip, int32_t x, int64_t windowTop, int64_t windowRows,
                            int64_t targetY) {
  if (windowTop < 0 || windowTop >= StripRows)  // scroll far outside the cycle
    windowTop = StripMargin + CycleEntry(windowTop - StripMargin);
  while (windowRows > 0 && targetY < PictureSize) {
    if (windowTop >= StripRows) windowTop -= CycleLength;
    int64_t rows = std::min<int64_t>(windowRows, StripRows - windowTop);
    SurfaceClip(strip, 0, static_cast<int32_t>(windowTop), 1, static_cast<int32_t>(rows));
    SurfaceBlit(strip, x, static_cast<int32_t>(targetY));
    windowTop += rows;
    targetY += rows;
    windowRows -= rows;
  }
}

// ---- Operations ----------------------------------------------------------------------
int32_t PlasmaBandCreate(int32_t, int32_t x, int32_t y, int32_t width, int32_t height) {
  PlasmaBandState& band = Engine.plasma;
  DisplaySizeRefresh();
  band.bandX = x;
  band.bandY = y;
  band.bandWidth = std::min(width, Engine.displayWidth);
  band.bandHeight = std::min(height, Engine.displayHeight);

  // A band created again replaces its surfaces and quad; all are made anew below.
  if (SurfaceIsValid(band.stripSurface)) SurfaceFree(band.stripSurface);
  if (SurfaceIsValid(band.columnSurface)) SurfaceFree(band.columnSurface);
  if (SurfaceIsValid(band.textureSurface)) SurfaceFree(band.textureSurface);
  if (QuadIsValid(band.textureQuad)) QuadFree(band.textureQuad);
  if (SurfaceIsValid(band.bandSurface)) SurfaceFree(band.bandSurface);

  band.stripSurface = SurfaceCreate(NewHandle, 1, StripRows, SurfacePlain);
  band.columnSurface = SurfaceCreate(NewHandle, PictureSize, PictureSize, SurfacePlain);
  band.textureSurface = SurfaceCreate(NewHandle, PictureSize, PictureSize, SurfaceTexture);
  band.bandSurface = BandSurfaceCreate(band.bandWidth, band.bandHeight);

  // Picture pixels that the row waves never write stay white.
  SurfaceSelectTarget(band.textureSurface);
  ScreenClear(255, 255, 255);
  SurfaceSelectTarget(BackBuffer);

  band.textureQuad = QuadCreate(NewHandle, band.textureSurface);
  QuadZoom(band.textureQuad, Engine.displayWidth, 300);  // until the waves set the stretch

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

int32_t PlasmaBandDraw() {
  PlasmaBandState& band = Engine.plasma;

  band.scroll += band.scrollSpeed;
  const auto cycle = static_cast<float>(CycleLength);
  if (band.scroll > cycle && band.scrollSpeed > 0.0f) band.scroll -= cycle;
  if (band.scroll < 0.0f && band.scrollSpeed < 0.0f) band.scroll += cycle;
  int64_t s = std::lrintf(band.scroll);

  // Column waves: row y of column x shows cycle entry (s + y - c(x)) mod 1000.
  SurfaceSelectTarget(band.columnSurface);
  int64_t windowRows = static_cast<int64_t>(band.columnAmplitude) + 2 * PictureSize;
  for (int32_t x = 0; x < PictureSize; ++x) {
    int32_t c = WaveOffset(PhaseAdvance(band.columnPhase, x, band.columnStep), band.columnAmplitude);
    StripColumnBlit(band.stripSurface, x, s, windowRows, static_cast<int64_t>(c) - PictureSize);
  }

  // Row waves: row y shifted right by r(y); the uncovered end keeps its pixels.
  SurfaceSelectTarget(band.textureSurface);
  int32_t lastRow = std::min(PictureSize - 1, Engine.displayHeight);
  for (int32_t y = 0; y <= lastRow; ++y) {
    int32_t r = WaveOffset(PhaseAdvance(band.rowPhase, y, band.rowStep), band.rowAmplitude);
    SurfaceClip(band.columnSurface, 0, y, PictureSize, 1);
    SurfaceBlit(band.columnSurface, r, y);
  }

  // The pattern moves one column left and one row up per frame.
  band.columnPhase = PhaseAdvance(band.columnPhase, 1, band.columnStep);
  band.rowPhase = PhaseAdvance(band.rowPhase, 1, band.rowStep);
  SurfaceSelectTarget(BackBuffer);

  QuadPassBegin();
  QuadTargetSelect(band.bandSurface);
  QuadDraw(band.textureQuad, band.bandWidth / 2 - band.quadWidth / 2, 0, 255);
  QuadTargetSelect(BackBuffer);
  QuadPassEnd();

  SurfaceBlit(band.bandSurface, band.bandX, band.bandY);
  return 0;
}
