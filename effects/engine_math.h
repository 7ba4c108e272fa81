// The effects' maths, shared by the effect files: the engine's sine and
// cosine, sine waves of a phase, spinning angles, the three turns of a point
// cloud with its nearness and perspective, rounding, and the channels of a
// colour. Single precision throughout; every conversion to an integer rounds
// to the nearest, halves to even.
#pragma once
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "effects/engine.h"

// ---- Constants -----------------------------------------------------------------
constexpr int32_t HalfPeriod = 360;          // phase units of half a sine period
constexpr int32_t FullPeriod = 720;          // phase units of a full sine period
constexpr uint32_t TwoPiBits = 0x40C90FDB;   // 2 pi as a float: a spinning angle that reaches it restarts at 0
constexpr float SpinDivisor = 100.0f;        // spin setters take hundredths of a radian per frame
constexpr float NearnessOffset = 1000.0f;    // nearness = 255 - round(depth + 1000) / divisor
constexpr int32_t NearnessMaximum = 255;
constexpr float PerspectiveScale = 256.0f;   // screen offset = sideways position x 256 / divisor
constexpr float RoundWideLimit = 1099511627776.0f;  // 2^40: RoundWide holds its results within +-2^40

// ---- Types -----------------------------------------------------------------------
// The cosines and sines of the three turns of a point cloud, taken once a frame.
struct Rotation {
  float cosX, sinX, cosY, sinY, cosZ, sinZ;
};

// A point after the three turns: its depth and its place in the screen plane.
struct TurnedPoint {
  float depth, sx, sy;
};

// ---- Rounding --------------------------------------------------------------------
// Nearest int32, held within the int32 range (NaN to the lower end).
inline int32_t RoundClamped(float value) {
  if (!(value > static_cast<float>(std::numeric_limits<int32_t>::min()))) return std::numeric_limits<int32_t>::min();
  if (!(value < static_cast<float>(std::numeric_limits<int32_t>::max()))) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(std::lrintf(value));
}

// Nearest integer, held within +-2^40 (NaN to the lower end): any point of a
// cloud rounds to its true value, and sums of a few such values cannot
// overflow, so a point far away never wraps round into view.
inline int64_t RoundWide(float value) {
  if (!(value > -RoundWideLimit)) return -static_cast<int64_t>(RoundWideLimit);
  if (!(value < RoundWideLimit)) return static_cast<int64_t>(RoundWideLimit);
  return std::llrintf(value);
}

// ---- Sine and cosine -------------------------------------------------------------
// The engine's sine and cosine of a single-precision angle: the double-precision
// function rounded once to float. That is the correctly rounded value in
// practice and the same with every C library, where the single-precision
// functions of two libraries round some angles differently.
inline float EngineSin(float angle) { return static_cast<float>(std::sin(static_cast<double>(angle))); }
inline float EngineCos(float angle) { return static_cast<float>(std::cos(static_cast<double>(angle))); }

// sin(phase x pi / 360) x amplitude: a sine wave of 720 phase units a period.
inline float PhaseOffset(float phase, float amplitude) {
  return EngineSin(phase * Engine.enginePi / static_cast<float>(HalfPeriod)) * amplitude;
}

// The same with pi / 360 rounded to a float first, sin(phase x (pi / 360)) x
// amplitude, as the raster bars swing.
inline float PhaseOffsetStepped(float phase, float amplitude) {
  return EngineSin(phase * (Engine.enginePi / static_cast<float>(HalfPeriod))) * amplitude;
}

// ---- Spins and turns ---------------------------------------------------------------
// Radians per frame of a spin setter's speed.
inline float SpinSpeed(float speed) { return speed / SpinDivisor; }

// angle + speed, or exactly 0 once that reaches 2 pi (not reduced by 2 pi);
// nothing wraps below 0.
inline float SpinAdvance(float angle, float speed) {
  angle += speed;
  return angle >= std::bit_cast<float>(TwoPiBits) ? 0.0f : angle;
}

// The turns about X by angleX, Y by angleY and Z by angleZ.
inline Rotation RotationOf(float angleX, float angleY, float angleZ) {
  return {EngineCos(angleX), EngineSin(angleX), EngineCos(angleY), EngineSin(angleY), EngineCos(angleZ), EngineSin(angleZ)};
}

// Turns a point (a Star or a BobPoint) about X, then Y, then Z: y1 and z1
// after the turn about X and x1 after the one about Y are kept in the point.
template <typename Point>
TurnedPoint PointTurn(Point& point, const Rotation& r) {
  point.y1 = r.cosX * point.y - r.sinX * point.z;
  point.z1 = r.sinX * point.y + r.cosX * point.z;
  point.x1 = r.cosY * point.x + r.sinY * point.z1;
  float depth = -r.sinY * point.x + r.cosY * point.z1;
  float sx = r.cosZ * point.x1 - r.sinZ * point.y1;
  float sy = r.sinZ * point.x1 + r.cosZ * point.y1;
  return {depth, sx, sy};
}

// How near a point at depth is, 0 ... 255: 255 - round(depth + 1000) / divisor,
// the division truncated.
inline int32_t Nearness(float depth, int32_t divisor) {
  int64_t q = RoundWide(depth + NearnessOffset);
  return static_cast<int32_t>(std::clamp<int64_t>(NearnessMaximum - q / divisor, 0, NearnessMaximum));
}

// The perspective divisor round(depth + offset); at 0 or below the point has
// no screen position.
inline int64_t PerspectiveDivisor(float depth, float offset) { return RoundWide(depth + offset); }

// The screen offset of sideways position s at perspective divisor d: s x 256 / d.
inline float Projected(float s, int64_t divisor) { return s * PerspectiveScale / static_cast<float>(divisor); }

// ---- Colour channels ----------------------------------------------------------------
// Channel c of colour (0 red, 1 green, 2 blue) as a float 0 ... 255.
inline float ChannelOf(Rgb colour, int32_t c) { return static_cast<float>((colour >> ChannelShifts[c]) & ChannelMaximum); }

// The colour of three channel values, each rounded.
inline Rgb ChannelsRounded(const float value[3]) {
  Rgb colour = 0;
  for (int32_t c = 0; c < 3; ++c) colour += static_cast<Rgb>(RoundClamped(value[c])) << ChannelShifts[c];
  return colour;
}
