// Raster bars: shaded horizontal bands across the screen that swing up and
// down along a sine path, painted once and copied every frame.
#include <cmath>
#include <limits>

#include "effects/engine.h"

// ---- Constants -----------------------------------------------------------------
constexpr float HalfPeriod = 360.0f;  // phase units of half a sine period
constexpr float FullPeriod = 720.0f;  // phase units of a full sine period
constexpr int32_t MotionSwing = 0;    // full swing about the base row
constexpr int32_t MotionDrop = 1;     // first half of the sine: below the base row
constexpr int32_t MotionBounce = 2;   // second half of the sine: above the base row
constexpr int32_t ChannelShifts[3] = {0, 8, 16};  // red, green, blue within an Rgb

// ---- Static helpers ----------------------------------------------------------------
// Keeps the phase inside its motion's window: only the upper end is wrapped.
static float PhaseWrap(float phase, int32_t motion) {
  if (motion == MotionSwing && phase > FullPeriod) return phase - FullPeriod;
  if (motion == MotionDrop && phase > HalfPeriod) return phase - HalfPeriod;
  if (motion == MotionBounce && phase > FullPeriod) return phase - HalfPeriod;
  return phase;
}

// Nearest int32 to value, halves to even, held within the int32 range.
static int32_t RoundToRow(float value) {
  if (!(value > static_cast<float>(std::numeric_limits<int32_t>::min()))) return std::numeric_limits<int32_t>::min();
  if (!(value < static_cast<float>(std::numeric_limits<int32_t>::max()))) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(std::lrintf(value));
}

// Paints the band: the full colour on row halfHeight, fading linearly to black
// at halfHeight rows above and below it.
static void BarPaint(SpriteHandle surface, Rgb colour, int32_t halfHeight, int32_t width) {
  float value[3], step[3];
  for (int c = 0; c < 3; ++c) {
    value[c] = static_cast<float>((colour >> ChannelShifts[c]) & 0xFFu);
    step[c] = halfHeight > 0 ? value[c] / static_cast<float>(halfHeight) : 0.0f;
  }
  DrawBegin(SurfaceDrawTarget(surface));
  for (int32_t k = 0; k <= halfHeight; ++k) {
    Rgb shade = 0;
    for (int c = 0; c < 3; ++c) shade += static_cast<Rgb>(std::lrintf(value[c])) << ChannelShifts[c];
    DrawLine(0, halfHeight - k, width, halfHeight - k, shade);
    DrawLine(0, halfHeight + k, width, halfHeight + k, shade);
    for (int c = 0; c < 3; ++c) value[c] -= step[c];
  }
  DrawEnd();
}

// ---- Operations ----------------------------------------------------------------------
int32_t RasterBarCreate(int32_t slot, Rgb colour, int32_t height, int32_t amplitude, int32_t speed,
                        int32_t phase, int32_t motion) {
  if (!SlotInTable(Engine.rasterBarTable, slot)) return 0;
  DisplaySizeRefresh();
  RasterBar& bar = Engine.rasterBarTable[static_cast<size_t>(slot)];
  bar.barCreated = 1;
  if (motion == MotionBounce && phase < 360) phase = 720;
  if (motion == MotionDrop && phase > 360) phase = 0;
  bar.barAmplitude = amplitude;
  bar.barSpeed = static_cast<float>(speed);
  bar.barMotion = motion;
  bar.barPhase = static_cast<float>(phase);
  if (height < 1) height = 2;
  bar.halfHeight = height / 2;
  if (SurfaceIsValid(bar.barSurface)) SurfaceFree(bar.barSurface);
  bar.barSurface = SurfaceCreate(NewHandle, Engine.displayWidth, height, SurfacePlain);
  BarPaint(bar.barSurface, colour, bar.halfHeight, Engine.displayWidth);
  return 0;
}

int32_t RasterBarDraw(int32_t slot, int32_t y) {
  if (!SlotInTable(Engine.rasterBarTable, slot)) return 0;
  RasterBar& bar = Engine.rasterBarTable[static_cast<size_t>(slot)];
  if (bar.barCreated == 0) return 0;
  auto top = static_cast<float>(static_cast<int64_t>(y) - bar.halfHeight);
  float angle = bar.barPhase * (Engine.enginePi / HalfPeriod);
  float offset = std::sin(angle) * static_cast<float>(bar.barAmplitude);  // single precision throughout
  bar.barPhase = PhaseWrap(bar.barPhase + bar.barSpeed, bar.barMotion);
  SurfaceBlit(bar.barSurface, 0, RoundToRow(top + offset));
  return 0;
}
