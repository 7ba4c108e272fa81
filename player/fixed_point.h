// Fixed-point and rounding helpers of the player, in one place.
//
// Play positions and steps are unsigned 32.32 numbers: an integer part in
// sample frames and a fraction in units of 2^-32 frame. All arithmetic on
// them is done on the joined 64-bit quantity, so carries cross the halves.
// Envelope values and steps are signed 16.16 numbers.
#pragma once
#include <cmath>
#include <cstdint>

// ---- 32.32 positions -------------------------------------------------------------
constexpr uint64_t Fixed32One = uint64_t{1} << 32;  // one frame

constexpr uint64_t Fixed32Join(uint32_t integer, uint32_t fraction) {  // integer.fraction as one quantity
  return (uint64_t{integer} << 32) | fraction;
}
constexpr uint32_t Fixed32Integer(uint64_t value) {  // integer part, frames
  return static_cast<uint32_t>(value >> 32);
}
constexpr uint32_t Fixed32Fraction(uint64_t value) {  // fraction, 2^-32 frame
  return static_cast<uint32_t>(value);
}
// numerator / denominator as a 32.32 quantity, the fraction truncated; the
// quotient must fit in 32 bits.
constexpr uint64_t Fixed32Ratio(uint64_t numerator, uint32_t denominator) {
  return Fixed32Join(static_cast<uint32_t>(numerator / denominator),
                     static_cast<uint32_t>(((numerator % denominator) << 32) / denominator));
}

// ---- 16.16 envelope values -------------------------------------------------------
constexpr int32_t Fixed16One = 65536;  // one envelope unit

constexpr int32_t Fixed16Of(int32_t integer) {  // integer as 16.16 (bits above 16 wrap away)
  return static_cast<int32_t>(static_cast<uint32_t>(integer) << 16);
}
constexpr int32_t Fixed16Integer(int32_t value) {  // integer part, rounded down
  return value >> 16;
}
constexpr int32_t Fixed16CutTo8(int32_t value) {  // to 8 fractional bits (an 8.8 number as 16.16), toward zero
  return value / 256 * 256;
}

// ---- Rounding ----------------------------------------------------------------------
// Nearest integer, halves to even (the default floating-point rounding mode).
inline int32_t RoundHalfEven(float value) {
  return static_cast<int32_t>(std::lrintf(value));
}
inline int32_t RoundHalfEven(double value) {
  return static_cast<int32_t>(std::lrint(value));
}

// Toward zero into 32 bits, saturating where the value does not fit (NaN
// gives the lowest value).
inline int32_t TruncateSaturated(double value) {
  if (!(value > -2147483648.0)) return INT32_MIN;
  if (value >= 2147483647.0) return INT32_MAX;
  return static_cast<int32_t>(value);
}
