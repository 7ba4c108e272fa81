// Raster bars: shaded horizontal bands across the screen that swing up and
// down along a sine path, painted once and copied every frame.
#include "effects/engine_math.h"

// ---- Static helpers ----------------------------------------------------------------
// Keeps the phase inside its motion's window: only the upper end is wrapped.
static float PhaseWrap(float phase, int32_t motion) {
  const auto half = static_cast<float>(HalfPeriod), full = static_cast<float>(FullPeriod);
  if (motion == RasterMotionSwing && phase > full) return phase - full;
  if (motion == RasterMotionDrop && phase > half) return phase - half;
  if (motion == RasterMotionBounce && phase > full) return phase - half;
  return phase;
}

// The start phase moved into the motion's window: a bounce from below it
// starts at its end, a drop from above it at its start.
static int32_t PhaseStart(int32_t phase, int32_t motion) {
  if (motion == RasterMotionBounce && phase < HalfPeriod) return FullPeriod;
  if (motion == RasterMotionDrop && phase > HalfPeriod) return 0;
  return phase;
}

// Paints the band: the full colour on row halfHeight, fading linearly to black
// at halfHeight rows above and below it.
static void BarPaint(SpriteHandle surface, Rgb colour, int32_t halfHeight, int32_t width) {
  float value[3], step[3];
  for (int32_t c = 0; c < 3; ++c) {
    value[c] = ChannelOf(colour, c);
    step[c] = halfHeight > 0 ? value[c] / static_cast<float>(halfHeight) : 0.0f;
  }
  DrawBegin(SurfaceDrawTarget(surface));
  for (int32_t k = 0; k <= halfHeight; ++k) {
    Rgb shade = ChannelsRounded(value);
    DrawLine(0, halfHeight - k, width, halfHeight - k, shade);
    DrawLine(0, halfHeight + k, width, halfHeight + k, shade);
    for (int32_t c = 0; c < 3; ++c) value[c] -= step[c];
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
  bar.barAmplitude = amplitude;
  bar.barSpeed = static_cast<float>(speed);
  bar.barMotion = motion;
  bar.barPhase = static_cast<float>(PhaseStart(phase, motion));
  if (height < 1) height = 2;
  bar.halfHeight = height / 2;
  if (SurfaceIsValid(bar.barSurface)) SurfaceFree(bar.barSurface);
  bar.barSurface = SurfaceCreate(NewHandle, Engine.displayWidth, height, SurfacePlain);
  BarPaint(bar.barSurface, colour, bar.halfHeight, Engine.displayWidth);
  return 0;
}

// The offset comes from the phase before this frame's step.
int32_t RasterBarDraw(int32_t slot, int32_t y) {
  if (!SlotInTable(Engine.rasterBarTable, slot)) return 0;
  RasterBar& bar = Engine.rasterBarTable[static_cast<size_t>(slot)];
  if (bar.barCreated == 0) return 0;
  auto top = static_cast<float>(static_cast<int64_t>(y) - bar.halfHeight);
  float offset = PhaseOffsetStepped(bar.barPhase, static_cast<float>(bar.barAmplitude));
  bar.barPhase = PhaseWrap(bar.barPhase + bar.barSpeed, bar.barMotion);
  SurfaceBlit(bar.barSurface, 0, RoundClamped(top + offset));
  return 0;
}
