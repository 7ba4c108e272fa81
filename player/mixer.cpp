// The software mixer: renders ring blocks, driving the replay engine at tick
// boundaries, mixes the voices with linear interpolation into the float mix
// buffer, and converts that to 16-bit stereo.
//
// Each voice is mixed in segments. A segment ends at the first of: the end of
// the span, the frame at which the voice reaches its loop end (or its loop
// start when running backward), or the end of a volume ramp. The number of
// frames to each of these is computed in advance, so the inner loop does no
// tests, and the guard value behind every loop end lets the interpolation
// read one value past any position it plays.
#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// Steady voices eight frames at a time with AVX2 where the processor has it
// (asked at run time), wherever the compiler can build that loop.
#if defined(__x86_64__) && defined(__GNUC__)
#define MIXER_AVX2 1
#include <immintrin.h>
#endif

#include "player/fixed_point.h"
#include "player/player_local.h"

// ---- Constants -------------------------------------------------------------------
constexpr float GainScale = 0.003921569f;               // 1 / 255: gain to level
constexpr float GainPerLevel = 255.0f;                  // level to gain
constexpr float RampPerGain = RampUnitsPerGain;         // gain to rampLeft, rampRight
constexpr float RampScale = 1.0f / RampUnitsPerGain;    // rampLeft, rampRight to gain
constexpr float FractionScale = 1.0f / 4294967296.0f;   // 2^-32: position fraction to 0 ... 1
constexpr uint64_t IdleStepFraction = 0x017C6F8C;       // stands in for a zero step when counting frames: 256 Hz
// Steps above this move past any sample in a single frame; capping them keeps
// the 32.32 position from overflowing.
constexpr uint64_t MaxStep = uint64_t{1} << 59;
constexpr uint64_t Epsilon = 1;                         // 2^-32 frame
constexpr int32_t EdgeRampsPerSecond = 200;             // ft2 style: a note starts or is cut over 1/200 s

// The windowed-sinc interpolation: a Blackman-windowed sinc reaching
// SincZeroCrossings frames to either side at full band. A voice stepping
// more than SincPassband frames per output frame has its band narrowed to
// SincPassband / step of the sample's own (the kernel widens to match), so
// what lies above the output's band is filtered out instead of folding back
// into it; SincNarrowestBand bounds the kernel's width.
constexpr int32_t SincZeroCrossings = 8;
constexpr int32_t SincTableResolution = 512;            // kernel table entries per frame of distance
constexpr int32_t SincTableSize = SincZeroCrossings * SincTableResolution;  // entries up to the window's edge
constexpr float SincPassband = 0.9f;
constexpr float SincNarrowestBand = 1.0f / 32;

// ---- Types -----------------------------------------------------------------------
// The loop of the sample a voice plays, in 32.32 frames: start, and the end
// just past its last frame (without a loop the whole sample).
struct LoopBounds {
  uint64_t start;
  uint64_t end;
};

// A span of a voice mixed in one go: its frames, and whether the voice
// reaches its turning point at their end.
struct Segment {
  int32_t frames;
  bool turns;
};

// ---- Static helpers --------------------------------------------------------------
// Output frames until a voice at distance (32.32 frames) from its turning point
// reaches or passes it with the given step: ceiling(distance / step), both cut
// to 24 fractional bits. Counted in 64 bits so that any step works.
static uint64_t FramesToTurn(uint64_t distance, uint64_t step) {
  uint64_t stepForCount = step == 0 ? IdleStepFraction : step;
  uint64_t distance24 = distance >> 8;
  uint64_t step24 = stepForCount >> 8;
  if (step24 == 0) step24 = 1;
  uint64_t frames = distance24 / step24;
  if (distance24 % step24 != 0) frames++;
  return frames;
}

// FramesToTurn's count when it is framesLeft + 1 or less, else framesLeft + 2
// (the voice does not turn within framesLeft, even a frame sooner). Most
// spans end before the voice turns, and a product tells so without the
// division (for spans up to 2^12 frames it cannot overflow: steps are capped
// at MaxStep, 2^51 once cut).
static uint64_t FramesToTurnWithin(uint64_t distance, uint64_t step, int32_t framesLeft) {
  const uint64_t limit = static_cast<uint64_t>(framesLeft) + 1;
  uint64_t step24 = (step == 0 ? IdleStepFraction : step) >> 8;
  if (step24 == 0) step24 = 1;
  if (limit <= (uint64_t{1} << 12) && (distance >> 8) > limit * step24) return limit + 1;
  return FramesToTurn(distance, step);
}

// Ping-pong reflection, on signed positions: a backward step may have gone
// below frame 0. Reflecting twice moves the position by two loop lengths, so
// a far overshoot is first reduced by whole double lengths; then at most a
// few reflections bring it inside. A voice that turns a little short of the
// end or the start (the frame count is taken on positions cut to 24
// fractional bits) lands just outside the loop and plays on from there; only
// a landing before frame 0, where no data lies, is moved to the loop start.
static void PingPongTurn(uint64_t& position, int32_t& direction, const LoopBounds& loop) {
  int64_t at = static_cast<int64_t>(position);
  const int64_t start = static_cast<int64_t>(loop.start);
  const int64_t end = static_cast<int64_t>(loop.end);
  const int64_t doubleLength = 2 * (end - start);
  if (direction == DirectionForward && at >= end) {
    int64_t over = at - end;
    if (over >= doubleLength) at = end + over % doubleLength;
  } else if (direction == DirectionBackward && at <= start) {
    int64_t under = start - at;
    if (under > doubleLength) at = start - ((under - 1) % doubleLength + 1);
  }
  for (int32_t turn = 0; turn < 8; turn++) {
    if (direction == DirectionForward) {
      at = 2 * end - at - static_cast<int64_t>(Epsilon);
      direction = DirectionBackward;
      if (at >= start) break;
    } else {
      at = 2 * start - at - static_cast<int64_t>(Epsilon);
      direction = DirectionForward;
      if (at < end) break;
    }
  }
  if (at < 0) at = start;
  position = static_cast<uint64_t>(at);
}

#if defined(MIXER_AVX2)
// True when the processor (and the system) can run AVX2.
static bool MixerAvx2Available() {
  static const bool available = __builtin_cpu_supports("avx2");
  return available;
}

// The steady part of FramesMix eight frames at a time, for the whole groups
// of eight among n frames: the one-frame loop's operations in the same order
// on each frame, so the results are the same bit for bit. Advances position
// past the frames mixed and returns their count.
__attribute__((target("avx2"))) static int32_t FramesMixEight(const int16_t* data, float* out, int32_t n,
                                                              uint64_t& position, uint64_t advance, float left,
                                                              float right, float& peak) {
  const int32_t groups = n / 8;
  uint64_t at = position;
  const __m256 leftLevel = _mm256_set1_ps(left);
  const __m256 rightLevel = _mm256_set1_ps(right);
  const __m256 fractionScale = _mm256_set1_ps(FractionScale);
  const __m256 halfScale = _mm256_set1_ps(65536.0f);
  const __m256i lowHalf = _mm256_set1_epi32(0xFFFF);
  const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
  __m256 peaks = _mm256_setzero_ps();
  // The 32.32 positions of the group's frames 0 ... 3 and 4 ... 7, for the
  // fractions; the frame numbers come from the same sums in scalar registers,
  // where the loads of the sample values want them.
  const auto lane = [&](int k) { return static_cast<long long>(at + static_cast<uint64_t>(k) * advance); };
  __m256i first = _mm256_set_epi64x(lane(3), lane(2), lane(1), lane(0));
  __m256i second = _mm256_set_epi64x(lane(7), lane(6), lane(5), lane(4));
  const __m256i groupAdvance = _mm256_set1_epi64x(static_cast<long long>(8 * advance));
  const uint64_t halfAdvance = 4 * advance;
  // Each frame's two neighbouring values as one 32-bit word: low half s[i], high half s[i + 1].
  const auto word = [data](uint64_t framePosition) {
    int32_t w;
    std::memcpy(&w, data + Fixed32Integer(framePosition), 4);
    return w;
  };
  for (int32_t g = 0; g < groups; g++) {
    const uint64_t a0 = at, a1 = a0 + advance, a2 = a1 + advance, a3 = a2 + advance;
    const uint64_t a4 = a0 + halfAdvance, a5 = a4 + advance, a6 = a5 + advance, a7 = a6 + advance;
    at = a4 + halfAdvance;
    // The frames go through the registers in the order 0 1 4 5 | 2 3 6 7,
    // the order in which the low halves of the positions come out of one
    // shuffle and in which the left/right unpacking gives frames 0 ... 3 and
    // 4 ... 7 side by side.
    __m256i words = _mm256_setr_epi32(word(a0), word(a1), word(a4), word(a5), word(a2), word(a3), word(a6), word(a7));
    const __m256 a = _mm256_castsi256_ps(first), b = _mm256_castsi256_ps(second);
    __m256i fraction = _mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
    __m256 s0 = _mm256_cvtepi32_ps(_mm256_srai_epi32(_mm256_slli_epi32(words, 16), 16));
    __m256 s1 = _mm256_cvtepi32_ps(_mm256_srai_epi32(words, 16));
    __m256 high = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(fraction, 16)), halfScale);
    __m256 low = _mm256_cvtepi32_ps(_mm256_and_si256(fraction, lowHalf));
    __m256 t = _mm256_mul_ps(_mm256_add_ps(high, low), fractionScale);
    __m256 v = _mm256_add_ps(s0, _mm256_mul_ps(t, _mm256_sub_ps(s1, s0)));
    peaks = _mm256_max_ps(peaks, _mm256_and_ps(v, magnitude));
    __m256 l = _mm256_mul_ps(v, leftLevel);
    __m256 r = _mm256_mul_ps(v, rightLevel);
    // Left and right interleaved: frames 0 ... 3, then 4 ... 7.
    float* o = out + 16 * g;
    _mm256_storeu_ps(o, _mm256_add_ps(_mm256_loadu_ps(o), _mm256_unpacklo_ps(l, r)));
    _mm256_storeu_ps(o + 8, _mm256_add_ps(_mm256_loadu_ps(o + 8), _mm256_unpackhi_ps(l, r)));
    first = _mm256_add_epi64(first, groupAdvance);
    second = _mm256_add_epi64(second, groupAdvance);
  }
  position = at;
  alignas(32) float lanes[8];
  _mm256_store_ps(lanes, peaks);
  for (float lanePeak : lanes) peak = std::max(peak, lanePeak);
  return 8 * groups;
}
#endif

#if defined(__SSE2__)
// The interpolated values v = s[i] + t x (s[i + 1] - s[i]) of four frames from
// position at on, each by the one-frame loop's operations; advances at past them.
static __m128 FourValues(const int16_t* data, uint64_t& at, uint64_t advance) {
  const uint64_t a0 = at, a1 = a0 + advance, a2 = a1 + advance, a3 = a2 + advance;
  at = a3 + advance;
  // Each frame's two neighbouring values as one 32-bit word: low half s[i], high half s[i + 1].
  int32_t w[4];
  std::memcpy(&w[0], data + Fixed32Integer(a0), 4);
  std::memcpy(&w[1], data + Fixed32Integer(a1), 4);
  std::memcpy(&w[2], data + Fixed32Integer(a2), 4);
  std::memcpy(&w[3], data + Fixed32Integer(a3), 4);
  __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w));
  __m128 s0 = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_slli_epi32(words, 16), 16));
  __m128 s1 = _mm_cvtepi32_ps(_mm_srai_epi32(words, 16));
  // The fraction as a float, rounded once like a direct conversion: its two
  // 16-bit halves convert exactly and their sum is rounded once.
  __m128i fraction = _mm_set_epi32(static_cast<int32_t>(Fixed32Fraction(a3)), static_cast<int32_t>(Fixed32Fraction(a2)),
                                   static_cast<int32_t>(Fixed32Fraction(a1)), static_cast<int32_t>(Fixed32Fraction(a0)));
  __m128 high = _mm_mul_ps(_mm_cvtepi32_ps(_mm_srli_epi32(fraction, 16)), _mm_set1_ps(65536.0f));
  __m128 low = _mm_cvtepi32_ps(_mm_and_si128(fraction, _mm_set1_epi32(0xFFFF)));
  __m128 t = _mm_mul_ps(_mm_add_ps(high, low), _mm_set1_ps(FractionScale));
  return _mm_add_ps(s0, _mm_mul_ps(t, _mm_sub_ps(s1, s0)));
}
#endif

// Mixes n frames of one voice into out, one at a time: the value valueAt
// gives for each position, scaled by the side levels, which change by their
// steps after every frame during a ramp. Raises peak to the largest value.
template <bool Ramping, typename ValueAt>
static void FramesMixEach(float* out, int32_t n, uint64_t& position, uint64_t advance, float& left, float& right,
                          float leftStep, float rightStep, float& peak, ValueAt valueAt) {
  uint64_t at = position;
  for (int32_t frame = 0; frame < n; frame++) {
    const float v = valueAt(at);
    peak = std::max(peak, std::fabs(v));
    out[2 * frame] += v * left;
    out[2 * frame + 1] += v * right;
    if constexpr (Ramping) {
      left += leftStep;
      right += rightStep;
    }
    at += advance;
  }
  position = at;
}

// Mixes n frames of one voice into out: linear interpolation between the two
// sample values around the position, scaled by the side levels, which change
// by their steps after every frame during a ramp.
//
// Several frames at a time, each frame by the same operations in the same
// order as the one-frame loop at the end, so the results are the same bit for
// bit: steady gains eight frames at a time (AVX2) or four (SSE2); a ramp four
// at a time, its levels still added up one frame after the other.
template <bool Ramping>
static void FramesMix(const int16_t* data, float* out, int32_t n, uint64_t& position, uint64_t advance, float& left,
                      float& right, float leftStep, float rightStep, float& peak) {
  uint64_t at = position;
  int32_t frame = 0;
#if defined(MIXER_AVX2)
  if constexpr (!Ramping) {
    if (MixerAvx2Available()) frame = FramesMixEight(data, out, n, at, advance, left, right, peak);
  }
#endif
#if defined(__SSE2__)
  const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  __m128 peaks = _mm_setzero_ps();
  if constexpr (!Ramping) {
    const __m128 leftLevel = _mm_set1_ps(left);
    const __m128 rightLevel = _mm_set1_ps(right);
    for (; frame + 4 <= n; frame += 4) {
      __m128 v = FourValues(data, at, advance);
      peaks = _mm_max_ps(peaks, _mm_and_ps(v, magnitude));
      __m128 l = _mm_mul_ps(v, leftLevel);
      __m128 r = _mm_mul_ps(v, rightLevel);
      float* o = out + 2 * frame;
      _mm_storeu_ps(o, _mm_add_ps(_mm_loadu_ps(o), _mm_unpacklo_ps(l, r)));
      _mm_storeu_ps(o + 4, _mm_add_ps(_mm_loadu_ps(o + 4), _mm_unpackhi_ps(l, r)));
    }
  } else {
    // The left and right levels side by side in one register, stepped once per frame.
    __m128 level = _mm_setr_ps(left, right, 0.0f, 0.0f);
    const __m128 levelStep = _mm_setr_ps(leftStep, rightStep, 0.0f, 0.0f);
    for (; frame + 4 <= n; frame += 4) {
      const __m128 level0 = level, level1 = _mm_add_ps(level0, levelStep);
      const __m128 level2 = _mm_add_ps(level1, levelStep), level3 = _mm_add_ps(level2, levelStep);
      level = _mm_add_ps(level3, levelStep);
      __m128 v = FourValues(data, at, advance);
      peaks = _mm_max_ps(peaks, _mm_and_ps(v, magnitude));
      float* o = out + 2 * frame;
      _mm_storeu_ps(o, _mm_add_ps(_mm_loadu_ps(o), _mm_mul_ps(_mm_unpacklo_ps(v, v), _mm_movelh_ps(level0, level1))));
      _mm_storeu_ps(o + 4, _mm_add_ps(_mm_loadu_ps(o + 4), _mm_mul_ps(_mm_unpackhi_ps(v, v), _mm_movelh_ps(level2, level3))));
    }
    left = _mm_cvtss_f32(level);
    right = _mm_cvtss_f32(_mm_shuffle_ps(level, level, _MM_SHUFFLE(1, 1, 1, 1)));
  }
  alignas(16) float lanes[4];
  _mm_store_ps(lanes, peaks);
  for (float lane : lanes) peak = std::max(peak, lane);
#endif
  FramesMixEach<Ramping>(out + 2 * frame, n - frame, at, advance, left, right, leftStep, rightStep, peak,
                         [data](uint64_t framePosition) {
                           const uint32_t i = Fixed32Integer(framePosition);
                           const float t = static_cast<float>(Fixed32Fraction(framePosition)) * FractionScale;
                           const float s0 = data[i];
                           const float s1 = data[i + 1];
                           return s0 + t * (s1 - s0);
                         });
  position = at;
}

// The kernel of the windowed sinc from distance 0 to the window's edge, and
// two zeros beyond for the table's own interpolation.
struct SincTable {
  float values[SincTableSize + 2];
};

static const SincTable& SincKernel() {
  static const SincTable table = [] {
    SincTable kernel{};
    const double pi = std::acos(-1.0);
    for (int32_t k = 0; k < SincTableSize; k++) {
      const double x = static_cast<double>(k) / SincTableResolution;
      const double sinc = k == 0 ? 1.0 : std::sin(pi * x) / (pi * x);
      const double edge = pi * x / SincZeroCrossings;
      const double window = 0.42 + 0.5 * std::cos(edge) + 0.08 * std::cos(2 * edge);
      kernel.values[k] = static_cast<float>(sinc * window);
    }
    return kernel;
  }();
  return table;
}

// How a voice's step sets the sinc's band: the kernel's scale (table entries
// per frame of distance) and how many frames it reaches to either side.
struct SincBand {
  float scale;
  int32_t reach;
};

static SincBand SincBandFor(uint64_t step) {
  const float frames = static_cast<float>(step) * FractionScale;
  const float band = frames > SincPassband ? std::max(SincPassband / frames, SincNarrowestBand) : 1.0f;
  const int32_t reach = static_cast<int32_t>(std::ceil(static_cast<float>(SincZeroCrossings) / band));
  return SincBand{band * SincTableResolution, reach};
}

// The sample value at any frame index, also outside the data: inside the
// loop's turn (a forward loop repeats, a ping-pong loop mirrors, and so
// before frame 0 as well), 0 around a sample without a loop.
static float SampleTap(const Sample* sample, int64_t index) {
  const int64_t start = sample->loopStart;
  const int64_t length = sample->loopLength;
  if (index >= 0 && index < start + length) return sample->data[index];
  const bool looped = sample->loopMode == LoopForward || sample->loopMode == LoopPingPong;
  if (!looped || length <= 0) return 0.0f;
  if (sample->loopMode == LoopForward) {
    const int64_t into = ((index - start) % length + length) % length;
    return sample->data[start + into];
  }
  const int64_t into = ((index - start) % (2 * length) + 2 * length) % (2 * length);
  return sample->data[into < length ? start + into : start + 2 * length - 1 - into];
}

// The windowed sinc's value at a position: the sum of the taps around it,
// weighted by the kernel and divided by the weights' sum, so a constant
// sample plays at exactly its value.
static float SincValue(const Sample* sample, uint64_t at, const SincBand& band, const SincTable& kernel) {
  const int64_t i = Fixed32Integer(at);
  const float t = static_cast<float>(Fixed32Fraction(at)) * FractionScale;
  const int64_t first = i - band.reach + 1;
  const int64_t last = i + band.reach;
  const bool inside = first >= 0 && last < int64_t{sample->loopStart} + sample->loopLength;
  float sum = 0.0f;
  float weights = 0.0f;
  // The taps' distances in table entries, from the first tap's on by one
  // frame's worth each; a distance past the window's edge weighs nothing.
  float distance = (static_cast<float>(first - i) - t) * band.scale;
  const float tableEdge = static_cast<float>(SincTableSize);
  for (int64_t j = first; j <= last; j++, distance += band.scale) {
    const float x = std::min(std::fabs(distance), tableEdge);
    const int32_t k = static_cast<int32_t>(x);
    const float w = kernel.values[k] + (x - static_cast<float>(k)) * (kernel.values[k + 1] - kernel.values[k]);
    const float value = inside ? sample->data[j] : SampleTap(sample, j);
    sum += w * value;
    weights += w;
  }
  return weights > 0.0f ? sum / weights : 0.0f;
}

// FramesMix by the interpolation the settings name.
template <bool Ramping>
static void FramesMixAs(const Sample* sample, const MixSettings& settings, uint64_t step, float* out, int32_t n,
                        uint64_t& position, uint64_t advance, float& left, float& right, float leftStep,
                        float rightStep, float& peak) {
  const int16_t* data = sample->data;
  if (settings.interpolation == XmInterpolationNone) {
    FramesMixEach<Ramping>(out, n, position, advance, left, right, leftStep, rightStep, peak,
                           [data](uint64_t at) { return static_cast<float>(data[Fixed32Integer(at)]); });
  } else if (settings.interpolation == XmInterpolationSinc) {
    const SincBand band = SincBandFor(step);
    const SincTable& kernel = SincKernel();
    FramesMixEach<Ramping>(out, n, position, advance, left, right, leftStep, rightStep, peak,
                           [&](uint64_t at) { return SincValue(sample, at, band, kernel); });
  } else {
    FramesMix<Ramping>(data, out, n, position, advance, left, right, leftStep, rightStep, peak);
  }
}

// The next segment of a voice, at most framesLeft frames: up to the frame at
// which it reaches its turning point (the loop end, or the loop start when
// running backward; the sample's end for a voice past its loop) when that
// comes within them.
static Segment SegmentToTurn(const Sample* sample, uint64_t position, uint64_t step, int32_t direction,
                             const LoopBounds& loop, int32_t framesLeft, bool unheard) {
  int64_t distance;
  if (direction == DirectionForward) {
    uint64_t end = loop.end;
    if (Fixed32Integer(position) > Fixed32Integer(loop.end)) end = Fixed32Join(static_cast<uint32_t>(sample->length), 0);
    distance = static_cast<int64_t>(end - position);
  } else {
    distance = static_cast<int64_t>(position - loop.start);
  }
  // Already past where the voice should have turned (a sample changed under
  // a playing voice): it turns at once, without mixing.
  if (distance < 0) return {0, true};
  uint64_t frames = unheard ? FramesToTurnWithin(static_cast<uint64_t>(distance), step, framesLeft)
                            : FramesToTurn(static_cast<uint64_t>(distance), step);
  // Counted on cut values, the frames may come out one too many. Running
  // backward to a loop that starts at frame 0, that frame would lie before
  // the data (and a span ending on it would leave the voice there): the
  // voice turns a frame sooner instead.
  if (direction == DirectionBackward && frames > 0 && (frames - 1) * step > position) frames--;
  if (frames <= static_cast<uint64_t>(framesLeft)) return {static_cast<int32_t>(frames), true};
  return {framesLeft, false};
}

// The frames left of the voice's volume ramp, 0 for none. A ramp towards the
// gains the voice has goes on; new gains start a ramp of rampFrames from the
// gains reached, with a step for each side.
// The length of a new ramp and its reciprocal: the mixer's short ramp; in
// the ft2 style the whole tick, and 5 ms where a note starts or is cut.
struct RampLength {
  int32_t frames;
  float reciprocal;
};

static RampLength RampLengthFor(const Voice* voice, const MixSettings& settings) {
  if (settings.style != XmMixingFt2) return {settings.rampFrames, settings.rampReciprocal};
  if (voice->rampEdge) return {settings.edgeRampFrames, settings.edgeRampReciprocal};
  const int32_t frames = std::max(settings.tickFrames, 1);
  return {frames, 1.0f / static_cast<float>(frames)};
}

static int32_t RampPrepare(Voice* voice, const MixSettings& settings) {
  if (voice->rampRemaining != 0 && voice->leftGain == voice->rampLeftTarget &&
      voice->rightGain == voice->rampRightTarget) {
    return voice->rampRemaining;
  }
  const RampLength length = RampLengthFor(voice, settings);
  voice->rampEdge = 0;
  voice->rampLeftTarget = voice->leftGain;
  voice->rampRightTarget = voice->rightGain;
  // A side has arrived when its ramped gain, counted as rampLeft counts it,
  // is its gain; the ramp of a side that has not starts from the gain
  // reached, fraction and all, so that it goes on from where the last one got to.
  const float currentLeft = static_cast<float>(voice->rampLeft) * RampScale;
  const float currentRight = static_cast<float>(voice->rampRight) * RampScale;
  const bool leftArrived = voice->rampLeft == RoundHalfEven(voice->leftGain * RampPerGain);
  const bool rightArrived = voice->rampRight == RoundHalfEven(voice->rightGain * RampPerGain);
  voice->rampLeftStep = leftArrived ? 0.0f : (voice->leftGain - currentLeft) * GainScale * length.reciprocal;
  voice->rampRightStep = rightArrived ? 0.0f : (voice->rightGain - currentRight) * GainScale * length.reciprocal;
  voice->rampRemaining = leftArrived && rightArrived ? 0 : length.frames;
  return voice->rampRemaining;
}

// The ramp n frames on, where the levels have reached left and right; at its
// end the gains are exactly the targets.
static void RampAdvance(Voice* voice, float left, float right, int32_t n) {
  voice->rampLeft = RoundHalfEven(left * GainPerLevel * RampPerGain);
  voice->rampRight = RoundHalfEven(right * GainPerLevel * RampPerGain);
  voice->rampRemaining -= n;
  if (voice->rampRemaining == 0) {
    voice->rampLeftStep = 0.0f;
    voice->rampRightStep = 0.0f;
    voice->rampLeft = RoundHalfEven(voice->leftGain * RampPerGain);
    voice->rampRight = RoundHalfEven(voice->rightGain * RampPerGain);
  }
}

// Mixes n frames of the voice into out along its ramp (ramping) or at its
// gains, and moves position on by them.
// A segment's peak into its channel's levels (when kept): the largest value
// times the largest level each side had (a ramp is highest at one of its ends).
static void LevelsRaise(float* levels, float peak, float left, float right) {
  if (!levels) return;
  levels[0] = std::max(levels[0], peak * std::fabs(left) * FullScaleReciprocal);
  levels[1] = std::max(levels[1], peak * std::fabs(right) * FullScaleReciprocal);
}

// Mixes n frames of the voice into out along its ramp (ramping) or at its
// gains, and moves position on by them; raises its channel's levels. With
// out null only moves the voice on, exactly as mixing would.
static void SegmentMix(Voice* voice, float* out, int32_t n, uint64_t& position, uint64_t step, uint64_t advance,
                       bool ramping, const MixSettings& settings, float* levels) {
  const Sample* sample = voice->sample;
  float peak = 0.0f;
  if (ramping) {
    float left = static_cast<float>(voice->rampLeft) * RampScale * GainScale;
    float right = static_cast<float>(voice->rampRight) * RampScale * GainScale;
    if (out == nullptr) {
      // Unheard: the levels take the same steps, one frame after the other,
      // unless the ramp ends here and its end sets them exactly.
      for (int32_t frame = 0; frame < n && n < voice->rampRemaining; frame++) {
        left += voice->rampLeftStep;
        right += voice->rampRightStep;
      }
      position += advance * static_cast<uint64_t>(n);
      RampAdvance(voice, left, right, n);
      return;
    }
    const float startLeft = left, startRight = right;
    FramesMixAs<true>(sample, settings, step, out, n, position, advance, left, right, voice->rampLeftStep,
                      voice->rampRightStep, peak);
    LevelsRaise(levels, peak, std::max(std::fabs(startLeft), std::fabs(left)), std::max(std::fabs(startRight), std::fabs(right)));
    RampAdvance(voice, left, right, n);
  } else if (out != nullptr && (voice->leftGain != 0.0f || voice->rightGain != 0.0f)) {
    float left = voice->leftGain * GainScale;
    float right = voice->rightGain * GainScale;
    FramesMixAs<false>(sample, settings, step, out, n, position, advance, left, right, 0.0f, 0.0f, peak);
    LevelsRaise(levels, peak, left, right);
  } else {
    position += advance * static_cast<uint64_t>(n);  // silent: adding v x 0 would change nothing
  }
}

// A forward loop's turn: back by a loop length, or by as many as bring the
// position inside the loop.
static uint64_t ForwardLoopTurn(const Sample* sample, uint64_t position, const LoopBounds& loop) {
  const uint32_t loopLength = static_cast<uint32_t>(sample->loopLength);
  // A voice that turned a little short of the end of a loop from frame 0 (or
  // one that stands still) would go back to before frame 0, and on some loop
  // lengths wrap round to where it is, for ever: it goes on from the loop start.
  if (Fixed32Integer(position) < loopLength) return loop.start;
  uint32_t integer = Fixed32Integer(position) - loopLength;
  if (integer >= Fixed32Integer(loop.end)) {
    const uint32_t start = static_cast<uint32_t>(sample->loopStart);
    integer = start + (integer - start) % loopLength;
  }
  return Fixed32Join(integer, Fixed32Fraction(position));
}

// The voice at its turning point goes round its loop; false for a sample
// without a loop, which has ended.
static bool LoopTurn(const Sample* sample, uint64_t& position, int32_t& direction, const LoopBounds& loop) {
  if (sample->loopMode == LoopForward) {
    position = ForwardLoopTurn(sample, position, loop);
    return true;
  }
  if (sample->loopMode == LoopPingPong) {
    PingPongTurn(position, direction, loop);
    return true;
  }
  return false;
}

// Mixes count frames of a playing voice into destination, segment by
// segment, and keeps where it got to.
static void VoiceMix(Voice* voice, float* destination, int32_t count, const MixSettings& settings, float* levels) {
  const Sample* sample = voice->sample;
  const LoopBounds loop = {Fixed32Join(static_cast<uint32_t>(sample->loopStart), 0),
                           Fixed32Join(static_cast<uint32_t>(sample->loopStart + sample->loopLength), 0)};
  uint64_t position = Fixed32Join(voice->position, voice->positionFraction);
  const uint64_t step = std::min(Fixed32Join(voice->stepInteger, voice->stepFraction), MaxStep);
  // Only ping-pong loops run backward. A backward voice past the frame of the
  // loop end (a sample changed under it) runs forward first, so it reads
  // nothing outside the data; within that frame it reads the guard value.
  int32_t direction = voice->direction;
  if (sample->loopMode != LoopPingPong || Fixed32Integer(position) > Fixed32Integer(loop.end)) {
    direction = DirectionForward;
  }
  float* out = destination;
  // Unheard (a seek plays many blocks through), spans without a turn are
  // told without dividing.
  const bool unheard = destination == nullptr;
  for (int32_t framesLeft = count; framesLeft > 0;) {
    Segment segment = SegmentToTurn(sample, position, step, direction, loop, framesLeft, unheard);
    const int32_t ramp = RampPrepare(voice, settings);
    if (ramp > 0 && ramp < segment.frames) segment = {ramp, false};  // the ramp ends first
    // Backward steps subtract: adding the two's complement wraps to the same.
    const uint64_t advance = direction == DirectionForward ? step : 0 - step;
    SegmentMix(voice, out, segment.frames, position, step, advance, ramp > 0, settings, levels);
    if (out != nullptr) out += 2 * segment.frames;
    framesLeft -= segment.frames;
    if (segment.turns && !LoopTurn(sample, position, direction, loop)) {
      VoiceStop(voice);
      return;
    }
  }
  voice->position = Fixed32Integer(position);
  voice->positionFraction = Fixed32Fraction(position);
  voice->direction = direction;
}

// ---- Operations --------------------------------------------------------------------
MixSettings MixSettingsFor(int32_t rate, int32_t interpolation, int32_t style) {
  const int32_t rampFrames = std::max(rate * RampFramesAt44100 / RampReferenceRate, 1);
  const int32_t edgeRampFrames = std::max(rate / EdgeRampsPerSecond, 1);
  return MixSettings{rampFrames,     1.0f / static_cast<float>(rampFrames),     interpolation, style,
                     edgeRampFrames, 1.0f / static_cast<float>(edgeRampFrames), rampFrames};
}

void MixVoices(Voice* voices, float* destination, int32_t count, const MixSettings* settings, float (*levels)[2]) {
  if (count <= 0) return;
  static const MixSettings Default = MixSettingsFor(XmMixRate, XmInterpolationLinear);
  const MixSettings& mixing = settings ? *settings : Default;
  for (int32_t v = 0; v < MixedVoiceCount; v++) {
    Voice* voice = &voices[v];
    if (voice->sample) VoiceMix(voice, destination, count, mixing, levels ? levels[v % MaxChannels] : nullptr);
  }
}

#if defined(MIXER_AVX2)
// Sixteen values at a time, by the same limiting and rounding as below; the
// packing works within each half of the registers, so the halves' order is
// put right afterwards. Returns the values converted.
__attribute__((target("avx2"))) static int32_t PcmSixteen(int16_t* destination, const float* source, int32_t values) {
  const __m256 lowest = _mm256_set1_ps(-32768.0f);
  const __m256 highest = _mm256_set1_ps(32767.0f);
  int32_t k = 0;
  for (; k + 16 <= values; k += 16) {
    __m256 a = _mm256_min_ps(_mm256_max_ps(_mm256_loadu_ps(source + k), lowest), highest);
    __m256 b = _mm256_min_ps(_mm256_max_ps(_mm256_loadu_ps(source + k + 8), lowest), highest);
    __m256i packed = _mm256_packs_epi32(_mm256_cvtps_epi32(a), _mm256_cvtps_epi32(b));
    packed = _mm256_permute4x64_epi64(packed, _MM_SHUFFLE(3, 1, 2, 0));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(destination + k), packed);
  }
  return k;
}
#endif

void ConvertToPcm16(int16_t* destination, const float* source, int32_t count) {
  if (count <= 0) return;
  ConvertToPcm16Values(destination, source, 2 * count);
}

void ConvertToPcm16Values(int16_t* destination, const float* source, int32_t values) {
  if (values <= 0 || !destination || !source) return;
  int32_t k = 0;
#if defined(MIXER_AVX2)
  if (MixerAvx2Available()) k = PcmSixteen(destination, source, values);
#endif
#if defined(__SSE2__)
  // Eight values at a time. Limiting before rounding gives the same result as
  // rounding and then clipping, and keeps every value inside the int32 range
  // of the packed conversion (which rounds halves to even, like lrintf).
  const __m128 lowest = _mm_set1_ps(-32768.0f);
  const __m128 highest = _mm_set1_ps(32767.0f);
  for (; k + 8 <= values; k += 8) {
    __m128 a = _mm_min_ps(_mm_max_ps(_mm_loadu_ps(source + k), lowest), highest);
    __m128 b = _mm_min_ps(_mm_max_ps(_mm_loadu_ps(source + k + 4), lowest), highest);
    __m128i packed = _mm_packs_epi32(_mm_cvtps_epi32(a), _mm_cvtps_epi32(b));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + k), packed);
  }
#endif
  for (; k < values; k++) {
    long value = std::lrintf(source[k]);
    if (value < INT16_MIN) value = INT16_MIN;
    if (value > INT16_MAX) value = INT16_MAX;
    destination[k] = static_cast<int16_t>(value);
  }
}

// The mixed block as the renderer's options want it: stereo separation
// (the side signal scaled), mono (left and right averaged, packed one value
// per frame at the front), master gain. The defaults leave the mix as it is.
static void OutputShape(const RendererSettings& settings, float* mix) {
  const XmRenderOptions& options = settings.options;
  if (options.channels == 1) {
    for (int32_t frame = 0; frame < BlockFrames; frame++) {
      mix[frame] = (mix[2 * frame] + mix[2 * frame + 1]) * 0.5f;
    }
  } else if (options.separation != 100) {
    const float width = static_cast<float>(options.separation) * 0.01f;
    for (int32_t frame = 0; frame < BlockFrames; frame++) {
      const float mid = (mix[2 * frame] + mix[2 * frame + 1]) * 0.5f;
      const float side = (mix[2 * frame] - mix[2 * frame + 1]) * 0.5f * width;
      mix[2 * frame] = mid + side;
      mix[2 * frame + 1] = mid - side;
    }
  }
  if (settings.gain != 1.0f) {
    const int32_t values = BlockFrames * options.channels;
    for (int32_t k = 0; k < values; k++) mix[k] *= settings.gain;
  }
}

// Each tick starts where the previous one left off, so ticks drift through
// the fixed-size blocks; the frame at which each one starts is noted for
// XmRendererPositionGet, and the frames at which the song goes back for the
// ends of its passes. Unheard (a seek), the block is only played through:
// every voice moves on as if mixed, and nothing is mixed.
static void BlockMix(XmRenderer* renderer, bool heard) {
  renderer->blockStartFrame += BlockFrames;
  float* mix = heard ? renderer->mix : nullptr;
  float (*levels)[2] = heard ? renderer->channelLevels : nullptr;
  if (heard) {
    std::memset(mix, 0, sizeof renderer->mix);
    std::memset(renderer->channelLevels, 0, sizeof renderer->channelLevels);
  }
  if (renderer->tickMarkCount > 0) renderer->lastTick = renderer->tickMarks[renderer->tickMarkCount - 1];
  renderer->tickMarkCount = 0;
  const Song* song = renderer->song;
  int32_t done = 0;
  int32_t framesToTick = renderer->samplesToTick;
  while (done < BlockFrames) {
    if (framesToTick == 0) {
      if (XmPassEnds(renderer)) RendererPassEnd(renderer, renderer->blockStartFrame + done);
      const int32_t tick = renderer->tick;
      if (song->tickHandler) song->tickHandler(renderer);
      renderer->tickMarks[renderer->tickMarkCount++] = TickMark{done, renderer->orderPos, renderer->row, tick};
      framesToTick = renderer->samplesPerTick;
      renderer->settings.mixing.tickFrames = framesToTick;
    }
    // A song without a tick length still fills its block (and ticks again in
    // the next one) instead of ticking for ever.
    if (framesToTick <= 0) framesToTick = BlockFrames - done;
    const int32_t n = std::min(framesToTick, BlockFrames - done);
    MixVoices(renderer->voices, heard ? mix + 2 * done : nullptr, n, &renderer->settings.mixing, levels);
    done += n;
    framesToTick -= n;
  }
  renderer->samplesToTick = framesToTick;
  if (heard) OutputShape(renderer->settings, mix);
}

void RenderBlockMix(XmRenderer* renderer) {
  BlockMix(renderer, true);
}

void RenderBlock(XmRenderer* renderer, int16_t* destination) {
  if (destination == nullptr) {
    BlockMix(renderer, false);
    return;
  }
  BlockMix(renderer, true);
  ConvertToPcm16Values(destination, renderer->mix, BlockFrames * renderer->settings.options.channels);
}
