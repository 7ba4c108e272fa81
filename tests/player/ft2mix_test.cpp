// The mixing styles: the pan law and the levels of each, the lengths of
// their volume ramps (note starts, cuts, volume changes), the fine volume of
// a quiet note under a falling envelope, the ft2 style's 8.8 envelope, and
// the mixing option refused out of range.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "player/player_local.h"
#include "tests/player/xm_builder.h"

namespace {

constexpr int16_t Dc = 16000;          // the value of every frame of the test sample
constexpr uint8_t NoteC4 = 49;
constexpr int32_t TickFrames = 882;    // 125 BPM at 44100
constexpr int32_t RowFrames = 6 * TickFrames;

// A looped sample that holds one value, so that the output is its level.
XmSampleLayout DcSample(int16_t value, uint8_t panning = 128) {
  XmSampleLayout sample = XmSample16(std::vector<int16_t>(64, value));
  sample.type = static_cast<uint8_t>(sample.type | 1);
  sample.loopLength = 2 * 64;
  sample.panning = panning;
  return sample;
}

// One channel of 8 rows at speed 6 with these cells; instrument 1 holds the
// constant sample, instrument 2 silence.
XmModuleLayout DcModule(const std::vector<XmCell>& rows, uint8_t panning = 128) {
  XmModuleLayout layout;
  layout.channels = 1;
  XmPatternLayout pattern;
  pattern.rows = 8;
  pattern.cells = rows;
  pattern.cells.resize(8);
  layout.patterns.push_back(pattern);
  for (int16_t value : {Dc, int16_t{0}}) {
    XmInstrumentLayout instrument;
    instrument.samples.push_back(DcSample(value, panning));
    layout.instruments.push_back(instrument);
  }
  return layout;
}

XmRenderOptions StyleOptions(int32_t mixing) {
  XmRenderOptions options;
  XmRenderOptionsDefault(&options);
  options.format = XmFormatF32;
  options.mixing = mixing;
  return options;
}

// count stereo frames of the module as floats, at 16-bit scale (32768 is full).
std::vector<float> Render(const XmModuleLayout& layout, int32_t mixing, int32_t count) {
  XmLoaded module(layout);
  EXPECT_NE(module.song, nullptr) << XmLastError();
  if (!module.song) return {};
  const XmRenderOptions options = StyleOptions(mixing);
  XmRenderer* renderer = XmRendererCreateWith(module.song, &options);
  EXPECT_NE(renderer, nullptr) << XmLastError();
  std::vector<float> frames(2 * size_t(count));
  XmRendererRenderAny(renderer, frames.data(), count);
  XmRendererFree(renderer);
  for (float& value : frames) value *= 32768.0f;
  return frames;
}

// Frames from `from` on, up to a tick and one frame later, on the left side,
// that are not yet at `target`.
int32_t FramesOffTarget(const std::vector<float>& frames, int32_t from, float start, float target) {
  const float tolerance = std::fabs(target - start) / 2000.0f;
  int32_t off = 0;
  for (size_t frame = size_t(from); frame <= size_t(from + TickFrames) && 2 * frame < frames.size(); frame++) {
    if (std::fabs(frames[2 * frame] - target) > tolerance) off++;
  }
  return off;
}

// The level of one side at full volume, as a share of full scale.
float FullLevel(int32_t mixing, float share) {
  if (mixing == XmMixingFt2) return std::sqrt(share) * 4.0f / 32.0f;
  return 0.5f * share;
}

TEST(MixingStyle, EachPanLawSharesTheLevelOutBetweenTheSides) {
  // Full volume; the default shares half of full scale out in proportion,
  // ft2 takes the square root of each side's share of 256 at its
  // amplification 4 of 32: the centre is 3 dB down a side, not 6.
  struct Case {
    int32_t mixing;
    uint8_t pan;
    float left, right;  // share of full scale
  };
  const Case cases[] = {
      {XmMixingDefault, 0, 0.5f, 0.0f},
      {XmMixingDefault, 128, 0.5f * 127 / 255, 0.5f * 128 / 255},
      {XmMixingDefault, 255, 0.0f, 0.5f},
      {XmMixingFt2, 0, 0.125f, 0.0f},
      {XmMixingFt2, 64, 0.125f * std::sqrt(0.75f), 0.125f * 0.5f},
      {XmMixingFt2, 128, 0.125f * std::sqrt(0.5f), 0.125f * std::sqrt(0.5f)},  // 0.088 each
      {XmMixingFt2, 255, 0.125f / 16, 0.125f * std::sqrt(255.0f / 256)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mixing " << c.mixing << " pan " << int(c.pan));
    const std::vector<float> frames = Render(DcModule({{NoteC4, 1, 0, 0, 0}}, c.pan), c.mixing, 2000);
    ASSERT_EQ(frames.size(), 4000u);
    EXPECT_NEAR(frames[2 * 1000] / Dc, c.left, 1e-5f);
    EXPECT_NEAR(frames[2 * 1000 + 1] / Dc, c.right, 1e-5f);
  }
  EXPECT_NEAR(20 * std::log10(FullLevel(XmMixingFt2, 0.5f) / FullLevel(XmMixingFt2, 1.0f)), -3.01f, 0.01f);
  EXPECT_NEAR(20 * std::log10(FullLevel(XmMixingDefault, 0.5f) / FullLevel(XmMixingDefault, 1.0f)), -6.02f, 0.01f);
}

TEST(MixingStyle, RampsLastTheStylesLength) {
  // Hard left, so the left side alone carries the voice. The default ramps
  // everything over 128 frames; ft2 starts and cuts a note over 5 ms (220
  // frames) and ramps a volume change across the whole tick (882).
  struct Case {
    const char* name;
    std::vector<XmCell> rows;
    int32_t from;        // frame of the change
    float before, after; // left level around it, share of full volume at hard left
    int32_t defaultFrames, ft2Frames;
  };
  const Case cases[] = {
      {"a note starts", {{NoteC4, 1, 0, 0, 0}}, 0, 0.0f, 1.0f, 128, 220},
      {"a volume change (volume column 32)", {{NoteC4, 1, 0, 0, 0}, {0, 0, 0x30, 0, 0}}, RowFrames, 1.0f, 0.5f, 128, 882},
      {"a volume slide on a later tick (A0F)", {{NoteC4, 1, 0x30, 0, 0}, {0, 0, 0, 0x0A, 0x0F}}, RowFrames + TickFrames,
       0.5f, 0.5f - 15.0f / 64, 128, 882},
      {"a new silent note cuts the sounding one", {{NoteC4, 1, 0, 0, 0}, {NoteC4, 2, 0, 0, 0}}, RowFrames, 1.0f, 0.0f,
       128, 220},
  };
  for (const Case& c : cases) {
    for (int32_t mixing : {XmMixingDefault, XmMixingFt2}) {
      SCOPED_TRACE(testing::Message() << c.name << ", mixing " << mixing);
      XmModuleLayout layout = DcModule(c.rows, 0);
      const int32_t frames = c.from + 1500;
      const std::vector<float> rendered = Render(layout, mixing, frames);
      ASSERT_EQ(rendered.size(), 2 * size_t(frames));
      const float full = Dc * FullLevel(mixing, 1.0f);
      const float before = c.before * full, after = c.after * full;
      if (c.from > 0) {
        EXPECT_NEAR(rendered[2 * size_t(c.from - 1)], before, std::fabs(full) * 1e-4f);
      }
      const int32_t ramp = mixing == XmMixingFt2 ? c.ft2Frames : c.defaultFrames;
      EXPECT_EQ(FramesOffTarget(rendered, c.from, before, after), ramp);
      // Straight: half way through, half way there.
      EXPECT_NEAR(rendered[2 * size_t(c.from + ramp / 2)], (before + after) / 2, std::fabs(after - before) / 100);
    }
  }
}

TEST(MixingStyle, AQuietNoteUnderAFallingEnvelopeFallsOnEveryTick) {
  // Volume 1, the envelope from 64 to 0 over 16 ticks at pan centre: the
  // voice falls by 255 / 8192 a tick and sounds on both sides until the end.
  XmModuleLayout layout = DcModule({{NoteC4, 1, 0x11, 0x0F, 0x1F}});  // speed 31: one row
  layout.instruments[0].volumePoints = {{0, 64}, {16, 0}};
  layout.instruments[0].volumeType = 0x01;
  for (int32_t mixing : {XmMixingDefault, XmMixingFt2}) {
    SCOPED_TRACE(mixing);
    XmLoaded module(layout);
    ASSERT_NE(module.song, nullptr) << XmLastError();
    const XmRenderOptions options = StyleOptions(mixing);
    XmRenderer* renderer = XmRendererCreateWith(module.song, &options);
    ASSERT_NE(renderer, nullptr);
    for (int32_t tick = 0; tick <= 16; tick++) {
      XmTick(renderer);
      const Voice* voice = renderer->channels[0].voice;
      const float expected = static_cast<float>(64 - 4 * tick) * 255.0f / 8192.0f;
      EXPECT_FLOAT_EQ(voice->volume, expected) << tick;
      EXPECT_EQ(voice->leftGain > 0.0f && voice->rightGain > 0.0f, tick < 16) << tick;
    }
    XmRendererFree(renderer);
  }
}

TEST(MixingStyle, Ft2StepsTheVolumeEnvelopeIn88FixedPoint) {
  // From 64 to 0 over 100 ticks: 16.16 steps by 41943 and the default plays
  // the whole units; the ft2 style steps by 163/256 and plays the fraction.
  struct Case {
    int32_t tick;
    float defaultVolume, ft2Volume;
  };
  const Case cases[] = {{1, 125.5078125f, 126.23153686523438f},
                        {50, 63.75f, 64.07684326171875f},
                        {99, 0.0f, 1.922149658203125f}};
  XmModuleLayout layout = DcModule({{NoteC4, 1, 0, 0x0F, 0x1F}});
  layout.instruments[0].volumePoints = {{0, 64}, {100, 0}};
  layout.instruments[0].volumeType = 0x01;
  XmLoaded module(layout);
  ASSERT_NE(module.song, nullptr) << XmLastError();
  for (int32_t mixing : {XmMixingDefault, XmMixingFt2}) {
    const XmRenderOptions options = StyleOptions(mixing);
    XmRenderer* renderer = XmRendererCreateWith(module.song, &options);
    ASSERT_NE(renderer, nullptr);
    int32_t tick = 0;
    for (const Case& c : cases) {
      for (; tick <= c.tick; tick++) XmTick(renderer);
      EXPECT_FLOAT_EQ(renderer->channels[0].voice->volume, mixing == XmMixingFt2 ? c.ft2Volume : c.defaultVolume)
          << "mixing " << mixing << " tick " << c.tick;
    }
    XmRendererFree(renderer);
  }
}

TEST(MixingStyle, OptionsOutsideTheStylesAreRefused) {
  XmLoaded module(DcModule({{NoteC4, 1, 0, 0, 0}}));
  ASSERT_NE(module.song, nullptr);
  XmRenderOptions options;
  XmRenderOptionsDefault(&options);
  EXPECT_EQ(options.mixing, XmMixingDefault);
  for (int32_t mixing : {-1, 2, 1000}) {
    options.mixing = mixing;
    EXPECT_EQ(XmRendererCreateWith(module.song, &options), nullptr) << mixing;
    EXPECT_NE(std::string(XmLastError()).find("mixing style " + std::to_string(mixing)), std::string::npos)
        << XmLastError();
  }
  options.mixing = XmMixingFt2;
  XmRenderer* renderer = XmRendererCreateWith(module.song, &options);
  ASSERT_NE(renderer, nullptr);
  XmRenderOptions got{};
  EXPECT_TRUE(XmRendererOptionsGet(renderer, &got));
  EXPECT_EQ(got.mixing, XmMixingFt2);
  XmRendererFree(renderer);
}

}  // namespace
