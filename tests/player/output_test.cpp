// A renderer's output options and channel controls: any rate with the pitch
// and tick length following it, float and mono output, gain, separation,
// refused options, and mute, solo, volume and level meters per channel.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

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
// note and pan and a new note every 8 rows; the cells of channels not in
// `kept` are left empty (-1 keeps all).
XmModuleLayout ChannelsModule(int32_t channels, int32_t emptied = -1, double amplitude = 12000) {
  XmModuleLayout layout;
  layout.channels = static_cast<uint16_t>(channels);
  layout.tempo = 1;
  XmPatternLayout pattern;
  pattern.rows = 32;
  pattern.cells.assign(size_t{pattern.rows} * size_t(channels), XmCell{});
  for (int32_t row = 0; row < pattern.rows; row += 8) {
    for (int32_t c = 0; c < channels; c++) {
      if (c == emptied) continue;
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
  const double steadyLevel = 63.0 / 255.0;  // pan 128 at full volume: gain 63 a side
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
  XmLoaded module(ChannelsModule(4, -1, 32767));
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
