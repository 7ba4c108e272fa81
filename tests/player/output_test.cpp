// A renderer's output options and channel controls: any rate with the pitch
// and tick length following it, float and mono output, gain, separation,
// refused options, and mute, solo, volume and level meters per channel.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "player/fixed_point.h"
#include "player/player_local.h"
#include "tests/player/xm_builder.h"

namespace {

constexpr double Pi = 3.14159265358979323846;
constexpr int32_t SinePeriod = 16;          // sample frames per cycle of the sine sample
constexpr uint8_t NoteC5 = 61;              // plays the sample at 16726 Hz (linear table, no finetune)
constexpr double SampleRateC5 = 16726.0;    // 8363 x 2
constexpr uint8_t SetPan = 0xC0;            // volume column: pan x 16

// A looped single-cycle sine of amplitude `amplitude`.
XmSampleLayout SineSample(double amplitude) {
  std::vector<int16_t> values(SinePeriod);
  for (int32_t k = 0; k < SinePeriod; k++) {
    values[size_t(k)] = static_cast<int16_t>(std::lrint(amplitude * std::sin(2 * Pi * k / SinePeriod)));
  }
  XmSampleLayout sample = XmSample16(values);
  sample.type = static_cast<uint8_t>(sample.type | 1);
  sample.loopLength = 2 * SinePeriod;
  return sample;
}

// `channels` channels at speed 1, each starting the sine on row 0 at its own
// note and pan and a new note every 8 rows; the cells of channels not in the
// bit mask `kept` are left empty.
XmModuleLayout ChannelsModule(int32_t channels, uint32_t kept = ~0u, double amplitude = 12000) {
  XmModuleLayout layout;
  layout.channels = static_cast<uint16_t>(channels);
  layout.tempo = 1;
  XmPatternLayout pattern;
  pattern.rows = 32;
  pattern.cells.assign(size_t{pattern.rows} * size_t(channels), XmCell{});
  for (int32_t row = 0; row < pattern.rows; row += 8) {
    for (int32_t c = 0; c < channels; c++) {
      if (!(kept >> c & 1)) continue;
      const uint8_t note = static_cast<uint8_t>(NoteC5 - 12 + 5 * c + row / 2);
      pattern.cells[size_t(row * channels + c)] = XmCell{note, 1, static_cast<uint8_t>(SetPan | (3 + 5 * c) % 16), 0, 0};
    }
  }
  layout.patterns.push_back(pattern);
  XmInstrumentLayout instrument;
  instrument.samples.push_back(SineSample(amplitude));
  layout.instruments.push_back(instrument);
  return layout;
}

// One channel playing the sine at C-5 for ever.
XmModuleLayout SineModule(uint8_t panning = 128) {
  XmModuleLayout layout;
  layout.channels = 1;
  XmPatternLayout pattern;
  pattern.rows = 64;
  pattern.cells.assign(64, XmCell{});
  pattern.cells[0] = XmCell{NoteC5, 1, 0, 0, 0};
  layout.patterns.push_back(pattern);
  XmInstrumentLayout instrument;
  XmSampleLayout sample = SineSample(16000);
  sample.panning = panning;
  instrument.samples.push_back(sample);
  layout.instruments.push_back(instrument);
  return layout;
}

XmRenderOptions Options(int32_t rate = 44100, int32_t channels = 2) {
  XmRenderOptions options;
  XmRenderOptionsDefault(&options);
  options.rate = rate;
  options.channels = channels;
  return options;
}

// count frames of a fresh renderer with these options: 16-bit or float.
template <typename Value>
std::vector<Value> RenderAs(const Song* song, const XmRenderOptions& options, int32_t frames) {
  XmRenderer* renderer = XmRendererCreateWith(song, &options);
  EXPECT_NE(renderer, nullptr) << XmLastError();
  std::vector<Value> out(size_t(frames) * size_t(options.channels));
  int32_t rendered = 0;
  if constexpr (std::is_same_v<Value, float>) {
    rendered = XmRendererRenderFloat(renderer, out.data(), frames);
  } else {
    rendered = XmRendererRender(renderer, out.data(), frames);
  }
  EXPECT_EQ(rendered, renderer ? frames : 0);
  XmRendererFree(renderer);
  return out;
}
std::vector<int16_t> Render16(const Song* song, const XmRenderOptions& options, int32_t frames) {
  return RenderAs<int16_t>(song, options, frames);
}
std::vector<float> RenderFloat(const Song* song, const XmRenderOptions& options, int32_t frames) {
  return RenderAs<float>(song, options, frames);
}

// Frequency of a steady tone from the first and last rising zero crossings
// (each placed between its two frames) and the cycles between them.
double ToneFrequency(const std::vector<int16_t>& left, int32_t rate, size_t from) {
  double first = -1, last = -1;
  int32_t cycles = -1;
  for (size_t k = from + 1; k < left.size(); k++) {
    if (left[k - 1] < 0 && left[k] >= 0) {
      const double at = double(k - 1) + double(-left[k - 1]) / double(left[k] - left[k - 1]);
      if (first < 0) first = at;
      last = at;
      cycles++;
    }
  }
  return cycles > 0 ? cycles * rate / (last - first) : 0;
}

std::vector<int16_t> Left(const std::vector<int16_t>& frames) {
  std::vector<int16_t> left;
  for (size_t k = 0; k < frames.size(); k += 2) left.push_back(frames[k]);
  return left;
}

}  // namespace

TEST(XmRenderOptions, DefaultsRenderWhatXmRendererCreateRenders) {
  XmLoaded module(ChannelsModule(3));
  ASSERT_NE(module.song, nullptr) << XmLastError();
  XmRenderOptions defaults;
  XmRenderOptionsDefault(&defaults);
  EXPECT_EQ(defaults.rate, XmMixRate);
  EXPECT_EQ(defaults.channels, 2);
  EXPECT_EQ(defaults.format, XmFormatS16);
  EXPECT_EQ(defaults.gainDb, 0.0f);
  EXPECT_EQ(defaults.interpolation, XmInterpolationLinear);
  EXPECT_EQ(defaults.separation, 100);

  XmRenderer* plain = XmRendererCreate(module.song);
  std::vector<int16_t> expected(2 * 30000);
  XmRendererRender(plain, expected.data(), 30000);
  XmRendererFree(plain);
  EXPECT_EQ(Render16(module.song, defaults, 30000), expected);
  XmRenderer* null = XmRendererCreateWith(module.song, nullptr);
  std::vector<int16_t> viaAny(2 * 30000);
  EXPECT_EQ(XmRendererRenderAny(null, viaAny.data(), 30000), 30000);
  EXPECT_EQ(viaAny, expected);
  XmRenderOptions got{};
  EXPECT_TRUE(XmRendererOptionsGet(null, &got));
  EXPECT_EQ(std::memcmp(&got, &defaults, sizeof got), 0);
  XmRendererFree(null);
}

TEST(XmRenderOptions, PitchTickLengthAndRampFollowTheRate) {
  XmLoaded module(SineModule());
  ASSERT_NE(module.song, nullptr) << XmLastError();
  const double expected = SampleRateC5 / SinePeriod;
  struct Case {
    int32_t rate, tickFrames, rampFrames;
  } cases[] = {{8000, 160, 23}, {22050, 441, 64}, {44100, 882, 128}, {48000, 960, 139}, {96000, 1920, 278}, {192000, 3840, 557}};
  for (const Case& c : cases) {
    const std::vector<int16_t> left = Left(Render16(module.song, Options(c.rate), c.rate));
    EXPECT_NEAR(ToneFrequency(left, c.rate, size_t(c.rate / 10)), expected, expected * 1e-4) << c.rate;

    XmRenderOptions options = Options(c.rate);
    XmRenderer* renderer = XmRendererCreateWith(module.song, &options);
    ASSERT_NE(renderer, nullptr);
    EXPECT_EQ(renderer->samplesPerTick, c.tickFrames) << c.rate;
    EXPECT_EQ(renderer->settings.mixing.rampFrames, c.rampFrames) << c.rate;
    // Speed 6: row 1 starts after six ticks of the rate's length.
    std::vector<int16_t> frames(2 * size_t(6 * c.tickFrames));
    XmRendererPosition position{};
    XmRendererRender(renderer, frames.data(), 6 * c.tickFrames - 1);
    XmRendererPositionGet(renderer, &position);
    EXPECT_EQ(position.row, 0) << c.rate;
    XmRendererRender(renderer, frames.data(), 1);
    XmRendererPositionGet(renderer, &position);
    EXPECT_EQ(position.row, 1) << c.rate;
    XmRendererFree(renderer);
  }
}

TEST(XmRenderOptions, TheFirstNoteFadesInOverTheRatesRamp) {
  XmLoaded module(SineModule());
  ASSERT_NE(module.song, nullptr);
  XmRenderOptions options = Options(48000, 1);
  options.format = XmFormatF32;
  // The mix of a ramp is the sample value times a level rising by 1/139 per
  // frame: at frame k below 139 the level is k/139 of the steady one.
  const std::vector<float> mono = RenderFloat(module.song, options, 400);
  const double steadyLevel = 63.75 / 255.0;  // pan 128 at full volume: gains 63.5 and 64, mono their mean
  const double step = SampleRateC5 / 48000.0;
  for (int32_t k : {1, 50, 138, 139, 200}) {
    const double position = k * step;
    const double i = std::floor(position);
    auto value = [](double n) { return std::lrint(16000 * std::sin(2 * Pi * std::fmod(n, SinePeriod) / SinePeriod)); };
    const double v = double(value(i)) + (position - i) * double(value(i + 1) - value(i));
    const double level = steadyLevel * std::min(k, 139) / 139.0;
    EXPECT_NEAR(mono[size_t(k)] * 32768.0, v * level, 0.05) << k;
  }
}

TEST(XmRenderOptions, FloatOutputRoundsToTheSixteenBitOutput) {
  // Loud enough that the 16-bit output clips where the float output goes on.
  XmLoaded module(ChannelsModule(4, ~0u, 32767));
  ASSERT_NE(module.song, nullptr);
  struct Case {
    int32_t rate, channels;
    float gainDb;
    int32_t separation, interpolation;
  } cases[] = {{44100, 2, 0.0f, 100, XmInterpolationLinear}, {48000, 2, 6.0f, 100, XmInterpolationLinear},
               {48000, 1, -3.5f, 100, XmInterpolationSinc},  {32000, 2, 0.0f, 170, XmInterpolationNone},
               {11025, 2, 12.0f, 0, XmInterpolationSinc}};
  for (const Case& c : cases) {
    XmRenderOptions options = Options(c.rate, c.channels);
    options.gainDb = c.gainDb;
    options.separation = c.separation;
    options.interpolation = c.interpolation;
    const std::vector<int16_t> pcm = Render16(module.song, options, 20000);
    options.format = XmFormatF32;
    const std::vector<float> floats = RenderFloat(module.song, options, 20000);
    XmRenderer* any = XmRendererCreateWith(module.song, &options);
    std::vector<float> viaAny(floats.size());
    XmRendererRenderAny(any, viaAny.data(), 20000);
    XmRendererFree(any);
    ASSERT_EQ(pcm.size(), floats.size());
    EXPECT_EQ(viaAny, floats);
    int32_t mismatches = 0, beyondFullScale = 0;
    for (size_t k = 0; k < pcm.size(); k++) {
      const long rounded = std::lrint(double(floats[k]) * 32768.0);
      if (std::clamp<long>(rounded, INT16_MIN, INT16_MAX) != pcm[k]) mismatches++;
      if (std::fabs(floats[k]) > 1.0f) beyondFullScale++;
    }
    EXPECT_EQ(mismatches, 0) << c.rate << " " << c.channels;
    if (c.gainDb > 0) {
      EXPECT_GT(beyondFullScale, 0) << "float output is not clipped";
    }
  }
}

TEST(XmRenderOptions, GainSeparationAndMonoShapeTheMix) {
  // One voice panned hard left: left = v, right = 0 at 100 %.
  XmLoaded module(SineModule(0));
  ASSERT_NE(module.song, nullptr);
  XmRenderOptions options = Options();
  options.format = XmFormatF32;
  const std::vector<float> plain = RenderFloat(module.song, options, 5000);
  struct Case {
    int32_t channels, separation;
    float gainDb;
    double left, right;  // of the plain left value
  } cases[] = {{2, 0, 0.0f, 0.5, 0.5},  {2, 50, 0.0f, 0.75, 0.25}, {2, 200, 0.0f, 1.5, -0.5},
               {2, 100, -6.0f, 0.501187, 0}, {1, 100, 0.0f, 0.5, 0}, {1, 0, 20.0f, 5.0, 0}};
  for (const Case& c : cases) {
    XmRenderOptions shaped = options;
    shaped.channels = c.channels;
    shaped.separation = c.separation;
    shaped.gainDb = c.gainDb;
    const std::vector<float> out = RenderFloat(module.song, shaped, 5000);
    for (size_t frame = 1000; frame < 5000; frame += 37) {
      const double v = plain[2 * frame];
      ASSERT_EQ(plain[2 * frame + 1], 0.0f);
      EXPECT_NEAR(out[size_t(c.channels) * frame], v * c.left, 1e-6) << c.separation << " " << c.gainDb;
      if (c.channels == 2) {
        EXPECT_NEAR(out[2 * frame + 1], v * c.right, 1e-6) << c.separation;
      }
    }
  }
}

TEST(XmRenderOptions, OptionsOutOfRangeAreRefusedWithTheirReason) {
  XmLoaded module(SineModule());
  ASSERT_NE(module.song, nullptr);
  struct Case {
    void (*change)(XmRenderOptions&);
    const char* reason;
  } cases[] = {
      {[](XmRenderOptions& o) { o.rate = 7999; }, "rate 7999 is outside 8000 ... 192000"},
      {[](XmRenderOptions& o) { o.rate = 192001; }, "rate 192001 is outside 8000 ... 192000"},
      {[](XmRenderOptions& o) { o.rate = 0; }, "rate 0 is outside 8000 ... 192000"},
      {[](XmRenderOptions& o) { o.channels = 0; }, "output channel count 0 is neither 1 nor 2"},
      {[](XmRenderOptions& o) { o.channels = 6; }, "output channel count 6 is neither 1 nor 2"},
      {[](XmRenderOptions& o) { o.format = 2; }, "format 2 is neither 16-bit (0) nor float (1)"},
      {[](XmRenderOptions& o) { o.gainDb = 24.5f; }, "gain 24.5 dB is outside -96 ... 24"},
      {[](XmRenderOptions& o) { o.gainDb = -97.0f; }, "gain -97 dB is outside -96 ... 24"},
      {[](XmRenderOptions& o) { o.gainDb = NAN; }, "gain nan dB is outside -96 ... 24"},
      {[](XmRenderOptions& o) { o.interpolation = 3; }, "interpolation 3 is not none (0), linear (1) or sinc (2)"},
      {[](XmRenderOptions& o) { o.interpolation = -1; }, "interpolation -1 is not none (0), linear (1) or sinc (2)"},
      {[](XmRenderOptions& o) { o.separation = 201; }, "separation 201 % is outside 0 ... 200"},
      {[](XmRenderOptions& o) { o.separation = -1; }, "separation -1 % is outside 0 ... 200"},
  };
  for (const Case& c : cases) {
    XmRenderOptions options = Options();
    c.change(options);
    EXPECT_EQ(XmRendererCreateWith(module.song, &options), nullptr) << c.reason;
    EXPECT_STREQ(XmLastError(), c.reason);
  }
  XmRenderOptions edges = Options(8000, 1);
  edges.gainDb = XmGainDbMin;
  edges.separation = 0;
  XmRenderer* renderer = XmRendererCreateWith(module.song, &edges);
  EXPECT_NE(renderer, nullptr);
  EXPECT_STREQ(XmLastError(), "");
  XmRendererFree(renderer);
  edges = Options(192000);
  edges.gainDb = XmGainDbMax;
  edges.separation = XmSeparationMax;
  renderer = XmRendererCreateWith(module.song, &edges);
  EXPECT_NE(renderer, nullptr);
  XmRendererFree(renderer);
  EXPECT_EQ(XmRendererCreateWith(nullptr, &edges), nullptr);
  EXPECT_STREQ(XmLastError(), "no song");
  XmRenderOptionsDefault(nullptr);
  EXPECT_FALSE(XmRendererOptionsGet(nullptr, &edges));
  EXPECT_EQ(XmRendererRenderAny(nullptr, &edges, 1), 0);
  EXPECT_EQ(XmRendererRenderFloat(nullptr, nullptr, 1), 0);
}

namespace {

// A sample over data (its values, then the guard values).
Sample SampleOver(std::vector<int16_t>& data, uint8_t loopMode, int32_t length, int32_t loopStart, int32_t loopLength) {
  Sample sample{};
  sample.data = data.data();
  sample.length = length;
  sample.loopStart = loopStart;
  sample.loopLength = loopLength;
  sample.loopMode = loopMode;
  return sample;
}

// frames frames of one voice playing sample at step frames per output frame,
// at full gain on the left, mixed at 44100 Hz with the interpolation.
std::vector<float> MixAlone(const Sample& sample, double step, int32_t interpolation, int32_t frames,
                            float (*levels)[2] = nullptr) {
  std::vector<Voice> voices(MixedVoiceCount);
  Voice& voice = voices[0];
  voice.sample = &sample;
  const uint64_t fixedStep = static_cast<uint64_t>(std::llround(step * 4294967296.0));
  voice.stepInteger = Fixed32Integer(fixedStep);
  voice.stepFraction = Fixed32Fraction(fixedStep);
  voice.direction = DirectionForward;
  voice.leftGain = voice.rampLeftTarget = 255;
  voice.rampLeft = 255 * 256;
  const MixSettings settings = MixSettingsFor(44100, interpolation);
  std::vector<float> mix(2 * size_t(frames));
  MixVoices(voices.data(), mix.data(), frames, &settings, levels);
  return mix;
}

// What a voice playing a single-cycle sine at `step` frames per output frame
// puts out beside the tone it should play, relative to a full-scale sine, in
// dB: the least-squares sine at the tone's frequency is taken out (when the
// tone lies inside the output's band, else nothing should sound) and the
// energy of the rest is what folded back or leaked.
double AliasLevelDb(int32_t interpolation, double step) {
  constexpr int32_t Period = 32;
  constexpr double Amplitude = 30000;
  constexpr int32_t Frames = 4096;
  std::vector<int16_t> data(Period + SampleGuardValues);
  for (int32_t k = 0; k < Period; k++) data[size_t(k)] = static_cast<int16_t>(std::lrint(Amplitude * std::sin(2 * Pi * k / Period)));
  data[Period] = data[0];
  const Sample sample = SampleOver(data, LoopForward, Period, 0, Period);
  const std::vector<float> mix = MixAlone(sample, step, interpolation, Frames + 512);
  const double tone = step / Period;  // cycles per output frame
  double cc = 0, ss = 0, cs = 0, xc = 0, xs = 0;
  for (int32_t k = 0; k < Frames; k++) {
    const double x = mix[2 * size_t(k + 512)];
    const double c = std::cos(2 * Pi * tone * (k + 512)), s = std::sin(2 * Pi * tone * (k + 512));
    cc += c * c, ss += s * s, cs += c * s, xc += x * c, xs += x * s;
  }
  double a = 0, b = 0;
  if (tone < 0.5) {
    const double det = cc * ss - cs * cs;
    a = (xc * ss - xs * cs) / det;
    b = (xs * cc - xc * cs) / det;
  }
  double rest = 0;
  for (int32_t k = 0; k < Frames; k++) {
    const double phase = 2 * Pi * tone * (k + 512);
    const double e = mix[2 * size_t(k + 512)] - a * std::cos(phase) - b * std::sin(phase);
    rest += e * e;
  }
  return 10 * std::log10(rest / Frames / (Amplitude * Amplitude / 2) + 1e-30);
}

}  // namespace

// A sine swept from below the sample's own rate to past the output's band
// (a 32-frame chip cycle up to an octave above its top note at 44100 Hz):
// the windowed sinc keeps what folds back far below what the linear and the
// plain interpolation let through. Counted are all that a tone inside the
// band brings besides itself, and for a tone above the band its image where
// that lands below 0.4 of the rate (17640 Hz at 44100 Hz); an image between
// that and half the rate is out of hearing.
TEST(XmInterpolation, TheSincKeepsHighNotesFreeOfAliasing) {
  double worst[3] = {-400, -400, -400};
  for (double step = 0.25; step <= 24.0; step *= 1.0595) {  // a semitone apart
    const double tone = step / 32;
    if (tone >= 0.5 && 1 - tone >= 0.4) continue;
    for (int32_t interpolation : {XmInterpolationNone, XmInterpolationLinear, XmInterpolationSinc}) {
      worst[interpolation] = std::max(worst[interpolation], AliasLevelDb(interpolation, step));
    }
  }
  std::printf("worst alias level: none %.1f dB, linear %.1f dB, sinc %.1f dB\n", worst[0], worst[1], worst[2]);
  EXPECT_LT(worst[XmInterpolationSinc], -60.0);
  EXPECT_GT(worst[XmInterpolationLinear], worst[XmInterpolationSinc] + 30.0);
}

// Each interpolation over each kind of sample and many steps, from a crawl
// to far past the output's band: the values stay those of the data (a
// constant sample plays its constant), and nothing is read outside the data
// and its guard values (the sanitizer builds check that).
TEST(XmInterpolation, EveryKindStaysInsideTheSampleAndKeepsItsLevel) {
  constexpr int16_t Level = 20000;
  struct Kind {
    uint8_t loopMode;
    int32_t length, loopStart, loopLength;
  } kinds[] = {{LoopNone, 5, 0, 5}, {LoopForward, 3, 0, 3}, {LoopForward, 40, 30, 10}, {LoopPingPong, 2, 0, 2}, {LoopPingPong, 50, 10, 7}, {LoopNone, 1, 0, 1}};
  for (const Kind& kind : kinds) {
    for (int32_t interpolation : {XmInterpolationNone, XmInterpolationLinear, XmInterpolationSinc}) {
      for (double step : {0.03, 0.5, 1.0, 1.7, 9.0, 40.0, 255.0}) {
        std::vector<int16_t> data(size_t(kind.length) + SampleGuardValues, 0);
        std::fill(data.begin(), data.begin() + kind.length, Level);
        if (kind.loopMode != LoopNone) data[size_t(kind.loopStart + kind.loopLength)] = Level;
        const Sample sample = SampleOver(data, kind.loopMode, kind.length, kind.loopStart, kind.loopLength);
        float levels[MaxChannels][2] = {};
        const std::vector<float> mix = MixAlone(sample, step, interpolation, 600, levels);
        const std::string what = std::to_string(kind.loopMode) + "/" + std::to_string(kind.length) + " interpolation " +
                                 std::to_string(interpolation) + " step " + std::to_string(step);
        // A looped sample plays its level for ever; one without a loop only
        // until its end, and its edges may fade towards the silence around
        // (the sinc rings a little at them).
        const int32_t steady = kind.loopMode == LoopNone ? 0 : 600;
        const float bound = Level * (steady == 0 && interpolation == XmInterpolationSinc ? 1.15f : 1.0001f);
        for (int32_t k = 0; k < 600; k++) {
          const float v = mix[2 * size_t(k)];
          ASSERT_TRUE(std::fabs(v) <= bound) << what << " frame " << k << " " << v;
          if (k < steady) {
            ASSERT_NEAR(v, Level, Level * 2e-5) << what << " frame " << k;
          }
        }
        EXPECT_LE(levels[0][0], bound / 32768.0f) << what;
        EXPECT_EQ(levels[0][1], 0.0f) << what;
        if (steady) {
          EXPECT_NEAR(levels[0][0], Level / 32768.0f, 1e-4) << what;
        }
      }
    }
  }
}

TEST(XmInterpolation, NoneHoldsEachValueUntilTheNext) {
  std::vector<int16_t> data = {100, 200, -300, 400, 0, 0, 0, 0, 0, 0, 0, 0};
  const Sample sample = SampleOver(data, LoopNone, 4, 0, 4);
  const std::vector<float> mix = MixAlone(sample, 0.375, XmInterpolationNone, 12);
  const float expected[12] = {100, 100, 100, 200, 200, 200, -300, -300, 400, 400, 400, 0};
  for (size_t k = 0; k < 12; k++) EXPECT_EQ(mix[2 * k], expected[k]) << k;
}

namespace {

constexpr int32_t ChannelFrames = 40000;  // past the second note of each channel

std::vector<int16_t> RenderControlled(const Song* song, const XmRenderOptions& options, bool (*control)(XmRenderer*, int32_t, bool),
                                      int32_t channel) {
  XmRenderer* renderer = XmRendererCreateWith(song, &options);
  EXPECT_TRUE(control(renderer, channel, true));
  std::vector<int16_t> out(2 * size_t(ChannelFrames));
  XmRendererRender(renderer, out.data(), ChannelFrames);
  XmRendererFree(renderer);
  return out;
}

}  // namespace

// A channel muted from the start, or every channel but a soloed one, leaves
// the other channels' frames exactly as a module without those channels has
// them, whatever the rate and interpolation.
TEST(XmRendererChannels, MuteAndSoloLeaveTheOtherChannelsUnchanged) {
  XmLoaded all(ChannelsModule(3));
  ASSERT_NE(all.song, nullptr);
  for (XmRenderOptions options : {Options(), Options(48000)}) {
    if (options.rate == 48000) options.interpolation = XmInterpolationSinc;
    for (int32_t channel = 0; channel < 3; channel++) {
      XmLoaded without(ChannelsModule(3, ~(1u << channel)));
      XmLoaded only(ChannelsModule(3, 1u << channel));
      EXPECT_EQ(RenderControlled(all.song, options, XmRendererChannelMute, channel), Render16(without.song, options, ChannelFrames))
          << "mute " << channel << " at " << options.rate;
      EXPECT_EQ(RenderControlled(all.song, options, XmRendererChannelSolo, channel), Render16(only.song, options, ChannelFrames))
          << "solo " << channel << " at " << options.rate;
    }
  }
}

// Muting while the channel sounds ramps it out over the ramp's length (no
// click), and from then on the frames are those without it; unmuting ramps
// it back in, after which the frames are those never muted. A volume of 0
// mutes, 1 leaves the channel as it is mixed.
TEST(XmRendererChannels, ChangesRampAndThenMatchTheSteadyOutput) {
  XmLoaded all(ChannelsModule(3));
  XmLoaded without(ChannelsModule(3, ~2u));
  ASSERT_NE(all.song, nullptr);
  const XmRenderOptions options = Options(48000);
  const int32_t ramp = 139;
  const std::vector<int16_t> plain = Render16(all.song, options, ChannelFrames);
  const std::vector<int16_t> less = Render16(without.song, options, ChannelFrames);
  struct Case {
    const char* what;
    void (*off)(XmRenderer*);
    void (*on)(XmRenderer*);
  } cases[] = {
      {"mute", [](XmRenderer* r) { XmRendererChannelMute(r, 1, true); }, [](XmRenderer* r) { XmRendererChannelMute(r, 1, false); }},
      {"volume", [](XmRenderer* r) { XmRendererChannelVolumeSet(r, 1, 0.0f); }, [](XmRenderer* r) { XmRendererChannelVolumeSet(r, 1, 1.0f); }},
      {"solo", [](XmRenderer* r) { XmRendererChannelSolo(r, 0, true), XmRendererChannelSolo(r, 2, true); },
       [](XmRenderer* r) { XmRendererChannelSolo(r, 0, false), XmRendererChannelSolo(r, 2, false); }},
  };
  constexpr int32_t Off = 3000, On = 20000;
  for (const Case& c : cases) {
    XmRenderer* renderer = XmRendererCreateWith(all.song, &options);
    std::vector<int16_t> out(2 * size_t(ChannelFrames));
    XmRendererRender(renderer, out.data(), Off);
    c.off(renderer);
    XmRendererRender(renderer, out.data() + 2 * Off, On - Off);
    c.on(renderer);
    XmRendererRender(renderer, out.data() + 2 * On, ChannelFrames - On);
    XmRendererFree(renderer);
    // The frames already mixed when a change comes are handed out as they
    // are: it counts from the next block.
    const int32_t off = (Off + BlockFrames - 1) / BlockFrames * BlockFrames;
    const int32_t on = (On + BlockFrames - 1) / BlockFrames * BlockFrames;
    for (size_t k = 0; k < size_t(2 * off); k++) ASSERT_EQ(out[k], plain[k]) << c.what << " " << k;
    // Falling: the channel's share shrinks frame by frame, to nothing at the ramp's end.
    double first = 0, last = 0;
    for (int32_t k = 0; k < ramp; k++) {
      const double share = std::abs(double(out[2 * size_t(off + k)]) - less[2 * size_t(off + k)]);
      if (k < 8) first = std::max(first, share);
      if (k >= ramp - 8) last = std::max(last, share);
    }
    EXPECT_GT(first, 100) << c.what;
    EXPECT_LT(last, first * 0.1) << c.what;
    for (size_t k = 2 * size_t(off + ramp); k < size_t(2 * on); k++) ASSERT_EQ(out[k], less[k]) << c.what << " " << k;
    for (size_t k = 2 * size_t(on + ramp); k < out.size(); k++) ASSERT_EQ(out[k], plain[k]) << c.what << " " << k;
  }
}

TEST(XmRendererChannels, LevelsArePeaksOfTheLastBlock) {
  XmLoaded all(ChannelsModule(3, 0b011));
  ASSERT_NE(all.song, nullptr);
  XmRenderOptions options = Options();
  options.format = XmFormatF32;
  XmRenderer* renderer = XmRendererCreateWith(all.song, &options);
  float left = -1, right = -1;
  EXPECT_TRUE(XmRendererChannelLevelGet(renderer, 0, &left, &right));
  EXPECT_EQ(left, 0.0f);
  std::vector<float> out(2 * 4 * size_t(BlockFrames));
  XmRendererRenderFloat(renderer, out.data(), 4 * BlockFrames);  // the last block mixed is the fourth
  for (int32_t channel = 0; channel < 2; channel++) {
    XmLoaded alone(ChannelsModule(3, 1u << channel));
    const std::vector<float> solo = RenderFloat(alone.song, options, 4 * BlockFrames);
    float peak[2] = {0, 0};
    for (size_t frame = 3 * size_t(BlockFrames); frame < 4 * size_t(BlockFrames); frame++) {
      for (size_t side = 0; side < 2; side++) peak[side] = std::max(peak[side], std::fabs(solo[2 * frame + side]));
    }
    ASSERT_TRUE(XmRendererChannelLevelGet(renderer, channel, &left, &right));
    EXPECT_GT(peak[0] + peak[1], 0.1f);
    EXPECT_NEAR(left, peak[0], 1e-6) << channel;
    EXPECT_NEAR(right, peak[1], 1e-6) << channel;
  }
  EXPECT_TRUE(XmRendererChannelLevelGet(renderer, 2, &left, &right));  // a channel without notes
  EXPECT_EQ(left + right, 0.0f);
  // Muted, a channel's level falls to 0 once its ramp is over.
  XmRendererChannelMute(renderer, 0, true);
  XmRendererRenderFloat(renderer, out.data(), 2 * BlockFrames);
  XmRendererChannelLevelGet(renderer, 0, &left, &right);
  EXPECT_EQ(left + right, 0.0f);
  XmRendererFree(renderer);
}

TEST(XmRendererChannels, CallsOutsideTheSongAreRefused) {
  XmLoaded module(ChannelsModule(3));
  ASSERT_NE(module.song, nullptr);
  XmRenderer* renderer = XmRendererCreate(module.song);
  float level = 0;
  for (int32_t channel : {-1, 3, 32, 1000}) {
    EXPECT_FALSE(XmRendererChannelMute(renderer, channel, true)) << channel;
    EXPECT_FALSE(XmRendererChannelSolo(renderer, channel, true)) << channel;
    EXPECT_FALSE(XmRendererChannelVolumeSet(renderer, channel, 0.5f)) << channel;
    EXPECT_FALSE(XmRendererChannelLevelGet(renderer, channel, &level, &level)) << channel;
  }
  for (float volume : {-0.01f, 1.01f, NAN, INFINITY}) EXPECT_FALSE(XmRendererChannelVolumeSet(renderer, 0, volume)) << volume;
  EXPECT_TRUE(XmRendererChannelVolumeSet(renderer, 2, 0.0f));
  EXPECT_TRUE(XmRendererChannelLevelGet(renderer, 2, nullptr, nullptr));
  EXPECT_FALSE(XmRendererChannelMute(nullptr, 0, true));
  EXPECT_FALSE(XmRendererChannelSolo(nullptr, 0, true));
  EXPECT_FALSE(XmRendererChannelVolumeSet(nullptr, 0, 1.0f));
  EXPECT_FALSE(XmRendererChannelLevelGet(nullptr, 0, &level, &level));
  XmRendererFree(renderer);
}

// One pass in the renderer's own format ends on the same frame as in 16
// bits, at the rate's tick length: 32 rows of one tick.
TEST(XmRenderOptions, APassInAnyFormatEndsWhereItEndsInSixteenBits) {
  XmLoaded module(ChannelsModule(2));
  ASSERT_NE(module.song, nullptr);
  for (int32_t rate : {22050, 48000}) {
    XmRenderOptions options = Options(rate, 1);
    XmRenderer* pcm = XmRendererCreateWith(module.song, &options);
    options.format = XmFormatF32;
    XmRenderer* floats = XmRendererCreateWith(module.song, &options);
    const int32_t passFrames = 32 * (rate / 50);  // 125 BPM: a tick is rate / 50 frames
    std::vector<int16_t> a(size_t(passFrames) + 5000);
    std::vector<float> b(a.size());
    EXPECT_EQ(XmRendererRenderPass(pcm, a.data(), static_cast<int32_t>(a.size())), passFrames) << rate;
    EXPECT_EQ(XmRendererRenderPassAny(floats, b.data(), static_cast<int32_t>(b.size())), passFrames) << rate;
    EXPECT_EQ(XmRendererRenderPassAny(floats, b.data(), 10), 0);
    for (size_t k = 0; k < size_t(passFrames); k += 101) EXPECT_EQ(std::lrint(b[k] * 32768.0), a[k]) << k;
    XmRendererFree(pcm);
    XmRendererFree(floats);
  }
}
