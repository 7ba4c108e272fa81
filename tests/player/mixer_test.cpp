// The software mixer: voices over samples with and without loops, volume
// ramps, conversion to 16 bits, and block rendering at tick boundaries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "player/fixed_point.h"
#include "player/player_local.h"

namespace {

// A sample over values owned by the test, laid out as the loader leaves it:
// the values, the guard value after the loop end, and zeros behind.
struct TestSample {
  std::vector<int16_t> data;
  Sample sample{};

  TestSample(const std::vector<int16_t>& values, uint8_t loopMode, int32_t loopStart, int32_t loopLength) {
    data = values;
    data.resize(values.size() + SampleGuardValues, 0);
    sample.data = data.data();
    sample.length = static_cast<int32_t>(values.size());
    sample.loopMode = loopMode;
    sample.loopStart = loopMode == LoopNone ? 0 : loopStart;
    sample.loopLength = loopMode == LoopNone ? sample.length : loopLength;
    sample.bits = 16;
    int32_t loopEnd = sample.loopStart + sample.loopLength;
    if (loopMode == LoopForward) data[size_t(loopEnd)] = data[size_t(sample.loopStart)];
    if (loopMode == LoopPingPong) data[size_t(loopEnd)] = data[size_t(loopEnd - 1)];
  }
};

// The voices and block state the tests mix with: a renderer of no song.
XmRenderer* TestRenderer = nullptr;

// A playing voice at full gain on both sides, no ramp running.
Voice* VoiceStart(int32_t slot, Sample* sample, uint64_t step, int32_t gain = 255) {
  Voice* voice = &TestRenderer->voices[slot];
  *voice = Voice{};
  voice->index = slot;
  voice->sample = sample;
  voice->stepInteger = Fixed32Integer(step);
  voice->stepFraction = Fixed32Fraction(step);
  voice->direction = DirectionForward;
  voice->leftGain = voice->rightGain = static_cast<float>(gain);
  voice->rampLeftTarget = voice->rampRightTarget = static_cast<float>(gain);
  voice->rampLeft = voice->rampRight = gain * 256;
  return voice;
}

constexpr uint64_t Half = Fixed32One / 2;

std::vector<int16_t> Pcm(const std::vector<float>& mix) {
  std::vector<int16_t> out(mix.size());
  ConvertToPcm16(out.data(), mix.data(), static_cast<int32_t>(mix.size() / 2));
  return out;
}

std::vector<int16_t> LeftOf(const std::vector<int16_t>& pcm) {
  std::vector<int16_t> left;
  for (size_t k = 0; k < pcm.size(); k += 2) left.push_back(pcm[k]);
  return left;
}

class Mixer : public ::testing::Test {
 protected:
  void SetUp() override {
    TestRenderer = static_cast<XmRenderer*>(std::calloc(1, sizeof(XmRenderer)));
    RendererSettingsSet(&TestRenderer->settings, nullptr);
  }
  void TearDown() override {
    std::free(TestRenderer);
    TestRenderer = nullptr;
  }
};

}  // namespace

TEST_F(Mixer, ALengthZeroSampleIsIdleAtOnce) {
  Voice* voice = VoiceStart(0, &EmptySample, Fixed32One);
  std::vector<float> mix(2 * 16, 0.0f);
  MixVoices(TestRenderer->voices, mix.data(), 16);
  EXPECT_EQ(voice->sample, nullptr);
  EXPECT_EQ(voice->position, 0u);
  for (float value : mix) EXPECT_EQ(value, 0.0f);
}

TEST_F(Mixer, AnUnloopedSamplePlaysToItsEndThenStops) {
  TestSample s({1000, 2000, 3000, 4000}, LoopNone, 0, 0);
  Voice* voice = VoiceStart(5, &s.sample, Half);
  std::vector<float> mix(2 * 12, 0.0f);
  MixVoices(TestRenderer->voices, mix.data(), 12);
  // The last frame before the end interpolates towards the zero after the data.
  EXPECT_EQ(LeftOf(Pcm(mix)), (std::vector<int16_t>{1000, 1500, 2000, 2500, 3000, 3500, 4000, 2000, 0, 0, 0, 0}));
  EXPECT_EQ(voice->sample, nullptr);
  EXPECT_EQ(voice->position, 0u);
  EXPECT_EQ(voice->positionFraction, 0u);
}

TEST_F(Mixer, AForwardLoopContinuesAtTheLoopStartWithTheSameFraction) {
  TestSample s({0, 100, 200, 300, 400, 500, 600, 700}, LoopForward, 2, 4);
  uint64_t step = Fixed32One + Fixed32One / 4;  // 1.25 frames
  Voice* voice = VoiceStart(0, &s.sample, step);
  std::vector<float> mix(2 * 5, 0.0f);
  MixVoices(TestRenderer->voices, mix.data(), 5);  // 0, 1.25, 2.5, 3.75, 5; then 6.25 passes the end by 0.25
  EXPECT_EQ(voice->position, 2u);
  EXPECT_EQ(voice->positionFraction, 0x40000000u);
  // The frame at 5 interpolates towards the guard value, a copy of the loop start.
  EXPECT_EQ(LeftOf(Pcm(mix)), (std::vector<int16_t>{0, 125, 250, 375, 500}));
  std::vector<float> more(2 * 3, 0.0f);
  MixVoices(TestRenderer->voices, more.data(), 3);  // 2.25, 3.5, 4.75
  EXPECT_EQ(LeftOf(Pcm(more)), (std::vector<int16_t>{225, 350, 475}));
  EXPECT_EQ(voice->sample, &s.sample);
}

// A voice may turn up to 255 units of 2^-32 short of the loop end (the frame
// count is taken on positions cut to 24 fractional bits). On a loop from
// frame 0 the turn would take it just before frame 0: it goes on from the
// loop start instead.
TEST_F(Mixer, AForwardLoopFromFrameZeroTurnedShortOfItsEndGoesOnFromTheStart) {
  for (int32_t loopLength : {8, 6}) {
    TestSample s({10, 20, 30, 40, 50, 60, 70, 80, 90, 100}, LoopForward, 0, loopLength);
    Voice* voice = VoiceStart(0, &s.sample, Fixed32One);
    voice->position = static_cast<uint32_t>(loopLength - 3);
    voice->positionFraction = 0xFFFFFF80u;  // 2 frames and 128 units from the end
    std::vector<float> mix(2 * 3, 0.0f);
    MixVoices(TestRenderer->voices, mix.data(), 3);
    EXPECT_EQ(voice->position, 1u) << loopLength;
    EXPECT_EQ(voice->positionFraction, 0u) << loopLength;
    EXPECT_EQ(LeftOf(Pcm(mix))[2], 10) << loopLength;
  }
}

TEST_F(Mixer, APingPongLoopTurnsAtBothEnds) {
  TestSample s({10, 20, 30, 40, 50, 60}, LoopPingPong, 2, 4);
  Voice* voice = VoiceStart(0, &s.sample, Fixed32One);
  std::vector<float> mix(2 * 20, 0.0f);
  MixVoices(TestRenderer->voices, mix.data(), 7);
  EXPECT_EQ(voice->direction, DirectionBackward);
  MixVoices(TestRenderer->voices, mix.data() + 2 * 7, 13);
  // Forward to the last loop value, which the guard repeats, back to the
  // start, and forward again.
  EXPECT_EQ(LeftOf(Pcm(mix)), (std::vector<int16_t>{10, 20, 30, 40, 50, 60, 60, 60, 50, 40,  //
                                                    30, 40, 50, 60, 60, 60, 50, 40, 30, 40}));
  EXPECT_EQ(voice->direction, DirectionForward);
  EXPECT_EQ(voice->sample, &s.sample);
}

// The frame count to a turn, worked out on cut positions, may come out a
// frame long. Running backward to a loop from frame 0, that frame would lie
// before the data, and a span ending on it left the voice there, to read far
// outside the sample on the next call: at any step and in any spans, the
// voice stays inside its loop.
TEST_F(Mixer, APingPongLoopFromFrameZeroNeverRunsBeforeItsFirstFrame) {
  for (uint64_t step : {uint64_t{128849019}, uint64_t{0x07AE147B}, Fixed32One / 3, Fixed32Join(1, 0x0C49BA5E)}) {
    for (int32_t span : {1, 7, 200, 884}) {
      TestSample s({1000, 2000, 3000}, LoopPingPong, 0, 2);
      Voice* voice = VoiceStart(0, &s.sample, step);
      std::vector<float> mix(2 * size_t(span));
      for (int32_t call = 0; call < 3000 / span + 3; call++) {
        MixVoices(TestRenderer->voices, mix.data(), span);
        ASSERT_LE(voice->position, 2u) << step << " " << span << " call " << call;
        for (int32_t k = 0; k < span; k++) ASSERT_GE(mix[2 * size_t(k)], 0.0f) << step << " " << span;
      }
    }
  }
}

// Each row: where a voice on a ping-pong loop over frames 2 ... 7 (or 0 ... 7)
// stands, and where exactly it stands after two frames of one frame each,
// which take it to the turn. The frame count is worked out on positions cut
// to 24 fractional bits, so a voice may turn up to 255 units of 2^-32 short
// of the loop end or start; the reflection then lands just outside the loop
// and the voice plays on from there, in its new direction, also when the
// next frame is mixed by another call.
TEST_F(Mixer, PingPongReflectionsLandWhereTheTurnPutsThem) {
  struct Case {
    const char* name;
    int32_t loopStart;
    uint32_t position, fraction;
    int32_t direction;
    uint32_t turnedPosition, turnedFraction;
    int32_t turnedDirection;
  };
  const Case cases[] = {
      {"exactly at the end", 2, 6, 0, DirectionForward, 7, 0xFFFFFFFFu, DirectionBackward},
      {"exactly at the start", 2, 4, 0, DirectionBackward, 1, 0xFFFFFFFFu, DirectionForward},
      {"100 units short of the end", 2, 5, 0xFFFFFF9Cu, DirectionForward, 8, 99, DirectionBackward},
      {"100 units short of the start", 2, 4, 100, DirectionBackward, 1, 0xFFFFFF9Bu, DirectionForward},
      {"exactly at a start at frame 0", 0, 2, 0, DirectionBackward, 0, 0, DirectionForward},
      {"short of a start at frame 0", 0, 2, 100, DirectionBackward, 0, 0, DirectionForward},
  };
  for (const Case& c : cases) {
    TestSample s({10, 20, 30, 40, 50, 60, 70, 80, 90, 100}, LoopPingPong, c.loopStart, 8 - c.loopStart);
    Voice* voice = VoiceStart(0, &s.sample, Fixed32One);
    voice->position = c.position;
    voice->positionFraction = c.fraction;
    voice->direction = c.direction;
    std::vector<float> mix(2 * 2, 0.0f);
    MixVoices(TestRenderer->voices, mix.data(), 2);
    EXPECT_EQ(voice->position, c.turnedPosition) << c.name;
    EXPECT_EQ(voice->positionFraction, c.turnedFraction) << c.name;
    EXPECT_EQ(voice->direction, c.turnedDirection) << c.name;
    MixVoices(TestRenderer->voices, mix.data(), 1);
    uint64_t turned = Fixed32Join(c.turnedPosition, c.turnedFraction);
    uint64_t next = c.turnedDirection == DirectionForward ? turned + Fixed32One : turned - Fixed32One;
    EXPECT_EQ(Fixed32Join(voice->position, voice->positionFraction), next) << c.name;
    EXPECT_EQ(voice->direction, c.turnedDirection) << c.name;
  }
}

TEST_F(Mixer, AGainChangeRampsOver128FramesAcrossCalls) {
  TestSample s(std::vector<int16_t>(1000, 10000), LoopForward, 0, 1000);
  Voice* voice = VoiceStart(0, &s.sample, Fixed32One, 0);
  voice->leftGain = 255;
  std::vector<float> mix(2 * 300, 0.0f);
  for (int32_t start = 0; start < 300; start += 50) MixVoices(TestRenderer->voices, mix.data() + 2 * start, 50);
  for (size_t frame = 0; frame < 300; frame++) {
    float level = frame < 128 ? static_cast<float>(frame) / 128.0f : 1.0f;
    EXPECT_NEAR(mix[2 * frame], 10000.0f * level, 0.05f) << frame;
    EXPECT_EQ(mix[2 * frame + 1], 0.0f) << frame;
  }
  EXPECT_EQ(voice->rampRemaining, 0);
  EXPECT_EQ(voice->rampLeft, 255 * 256);

  // A change during a ramp starts a new ramp from the level reached.
  std::memset(mix.data(), 0, mix.size() * sizeof(float));
  voice->leftGain = 0;
  MixVoices(TestRenderer->voices, mix.data(), 64);
  EXPECT_NEAR(mix[2 * 63], 10000.0f * (1.0f - 63.0f / 128.0f), 0.05f);
  voice->leftGain = 255;
  MixVoices(TestRenderer->voices, mix.data() + 2 * 64, 200);
  float reached = 1.0f - 64.0f / 128.0f;
  EXPECT_NEAR(mix[2 * 64], 10000.0f * reached, 0.05f);
  EXPECT_NEAR(mix[2 * (64 + 127)], 10000.0f * (reached + 127.0f * (1.0f - reached) / 128.0f), 0.05f);
  EXPECT_NEAR(mix[2 * (64 + 128)], 10000.0f, 0.05f);
}

// Several frames at a time (eight with AVX2, four with SSE2) give the same
// floats, bit for bit, as one frame at a time, backward too: steady voices
// mixed in long spans against the same voices mixed one frame per call, and a
// ramp against its levels added up frame by frame.
TEST_F(Mixer, FramesMixedTogetherEqualFramesMixedOneByOne) {
  std::vector<int16_t> values(4000);
  uint32_t seed = 12345;
  for (int16_t& value : values) value = static_cast<int16_t>((seed = seed * 1103515245u + 12345u) >> 16);
  TestSample s(values, LoopPingPong, 0, 4000);
  auto noise = [](size_t count) {
    std::vector<float> mix(count);
    for (size_t k = 0; k < count; k++) mix[k] = static_cast<float>(k % 7) * 0.37f - 1.0f;
    return mix;
  };
  auto start = [&](uint64_t step, int32_t direction) {
    Voice* voice = VoiceStart(0, &s.sample, step, 200);
    voice->rightGain = voice->rampRightTarget = 37;
    voice->rampRight = 37 * 256;
    voice->position = 2000;
    voice->positionFraction = 0x9E3779B9u;
    voice->direction = direction;
    return voice;
  };
  const uint64_t steps[] = {Fixed32One * 23 / 100, Fixed32One, Fixed32One * 17712 / 10000, Fixed32One * 3 + 12345};
  for (uint64_t step : steps) {
    for (int32_t direction : {DirectionForward, DirectionBackward}) {
      SCOPED_TRACE(testing::Message() << "step " << step << " direction " << direction);
      std::vector<float> together = noise(2 * 222), oneByOne = together;
      start(step, direction);
      int32_t done = 0;
      for (int32_t span : {203, 14, 5}) {  // eights, then a four, then single frames
        MixVoices(TestRenderer->voices, together.data() + 2 * done, span);
        done += span;
      }
      start(step, direction);
      for (int32_t frame = 0; frame < 222; frame++) MixVoices(TestRenderer->voices, oneByOne.data() + 2 * frame, 1);
      EXPECT_EQ(std::memcmp(together.data(), oneByOne.data(), together.size() * sizeof(float)), 0);

      // A ramp from silence, 127 of its 128 frames in one span, against its
      // levels stepped frame by frame from 0.
      std::vector<float> ramped = noise(2 * 127), expected = ramped;
      Voice* voice = start(step, direction);
      voice->rampLeft = voice->rampRight = 0;
      MixVoices(TestRenderer->voices, ramped.data(), 127);
      ASSERT_EQ(voice->rampRemaining, 1);
      float left = 0.0f, right = 0.0f;
      uint64_t at = Fixed32Join(2000, 0x9E3779B9u);
      for (size_t frame = 0; frame < 127; frame++) {
        float t = static_cast<float>(Fixed32Fraction(at)) * (1.0f / 4294967296.0f);
        float s0 = s.data[Fixed32Integer(at)], s1 = s.data[Fixed32Integer(at) + 1];
        float v = s0 + t * (s1 - s0);
        expected[2 * frame] += v * left;
        expected[2 * frame + 1] += v * right;
        left += voice->rampLeftStep;
        right += voice->rampRightStep;
        at = direction == DirectionForward ? at + step : at - step;
      }
      EXPECT_EQ(std::memcmp(ramped.data(), expected.data(), ramped.size() * sizeof(float)), 0);
    }
  }
}

TEST_F(Mixer, SumsClipAtBothEnds) {
  TestSample high(std::vector<int16_t>(8, 20000), LoopNone, 0, 0);
  TestSample low(std::vector<int16_t>(8, -20000), LoopNone, 0, 0);
  VoiceStart(0, &high.sample, Fixed32One);
  VoiceStart(32, &high.sample, Fixed32One);
  std::vector<float> mix(2 * 4, 0.0f);
  MixVoices(TestRenderer->voices, mix.data(), 4);
  EXPECT_EQ(Pcm(mix), std::vector<int16_t>(8, 32767));
  std::memset(static_cast<void*>(TestRenderer->voices), 0, sizeof TestRenderer->voices);
  VoiceStart(0, &low.sample, Fixed32One);
  VoiceStart(63, &low.sample, Fixed32One);
  VoiceStart(64, &high.sample, Fixed32One);  // not mixed: beyond voice 63
  std::fill(mix.begin(), mix.end(), 0.0f);
  MixVoices(TestRenderer->voices, mix.data(), 4);
  EXPECT_EQ(Pcm(mix), std::vector<int16_t>(8, -32768));
}

TEST(ConvertToPcm16, RoundsHalvesToEvenAndClips) {
  const std::vector<float> in = {0.5f, 1.5f, 2.5f, -0.5f, -1.5f, -2.5f, 0.49f, -0.51f,
                                 32767.4f, 32767.5f, -32768.4f, -32769.0f, 1e9f, -1e9f};
  const std::vector<int16_t> expected = {0, 2, 2, 0, -2, -2, 0, -1, 32767, 32767, -32768, -32768, 32767, -32768};
  // The worked values repeated, so that each falls in every place of the
  // sixteen-, eight- and one-value steps of the conversion.
  for (size_t frames : {7u, 11u, 35u, 57u}) {
    SCOPED_TRACE(frames);
    std::vector<float> values;
    std::vector<int16_t> wanted;
    for (size_t i = 0; i < 2 * frames; i++) {
      values.push_back(in[i % in.size()]);
      wanted.push_back(expected[i % in.size()]);
    }
    std::vector<int16_t> out(values.size() + 2, 7);
    ConvertToPcm16(out.data(), values.data(), static_cast<int32_t>(frames));
    wanted.push_back(7);
    wanted.push_back(7);  // nothing written past the frames
    EXPECT_EQ(out, wanted);
  }
  std::vector<int16_t> untouched(2, 7);
  ConvertToPcm16(untouched.data(), in.data(), 0);
  ConvertToPcm16(untouched.data(), nullptr, 1);
  ConvertToPcm16(nullptr, in.data(), 1);
  EXPECT_EQ(untouched, (std::vector<int16_t>{7, 7}));
}

// Steps and positions no well-formed song produces still read only inside
// the sample's data (the sanitizer build checks every read) and end.
TEST_F(Mixer, ExtremeStepsAndPositionsStayInsideTheData) {
  struct Case {
    const char* name;
    uint8_t loopMode;
    int32_t loopStart, loopLength;
    uint64_t step;
    uint32_t position;
    int32_t direction;
  };
  const uint64_t maxStep = Fixed32Join(0xFFFFFFFFu, 0xFFFFFFFFu);
  const Case cases[] = {
      {"no loop, 256 frames a step", LoopNone, 0, 0, Fixed32Join(256, 0), 0, DirectionForward},
      {"no loop, largest step", LoopNone, 0, 0, maxStep, 0, DirectionForward},
      {"forward, 1-frame loop, 300.5 frames a step", LoopForward, 50, 1, Fixed32Join(300, 1u << 31), 0, DirectionForward},
      {"forward, largest step", LoopForward, 10, 7, maxStep, 3, DirectionForward},
      {"ping-pong, 1-frame loop, 1 frame a step", LoopPingPong, 0, 1, Fixed32One, 0, DirectionForward},
      {"ping-pong, 1-frame loop, 3 frames a step", LoopPingPong, 99, 1, Fixed32Join(3, 0), 0, DirectionForward},
      {"ping-pong from 0, 2.75 frames a step", LoopPingPong, 0, 3, Fixed32Join(2, 3u << 30), 0, DirectionForward},
      {"ping-pong, largest step", LoopPingPong, 40, 13, maxStep, 41, DirectionForward},
      {"ping-pong, tiny step", LoopPingPong, 0, 2, 1, 1, DirectionBackward},
      {"zero step", LoopPingPong, 0, 2, 0, 1, DirectionBackward},
      {"past the end, no loop", LoopNone, 0, 0, Fixed32One, 5000, DirectionForward},
      {"past the end, forward loop", LoopForward, 20, 30, Fixed32One, 5000, DirectionForward},
      {"past the end, ping-pong", LoopPingPong, 20, 30, Fixed32One, 5000, DirectionBackward},
      {"backward on a forward loop", LoopForward, 20, 30, Fixed32One, 10, DirectionBackward},
      {"before the start, ping-pong backward", LoopPingPong, 20, 30, Fixed32One, 3, DirectionBackward},
  };
  for (const Case& c : cases) {
    TestSample s(std::vector<int16_t>(100, 1000), c.loopMode, c.loopStart, c.loopLength);
    Voice* voice = VoiceStart(0, &s.sample, c.step);
    voice->position = c.position;
    voice->direction = c.direction;
    std::vector<float> mix(2 * BlockFrames, 0.0f);
    for (int32_t round = 0; round < 4 && voice->sample; round++) {
      MixVoices(TestRenderer->voices, mix.data(), BlockFrames);
      if (voice->sample) {
        EXPECT_LE(voice->position, 100u) << c.name;
      }
    }
    if (c.loopMode == LoopNone) {
      EXPECT_EQ(voice->sample, nullptr) << c.name;
    } else {
      EXPECT_EQ(voice->sample, &s.sample) << c.name;
    }
  }
}

TEST_F(Mixer, StepsOf256FramesOrMoreStopAtTheEnd) {
  for (uint32_t step : {255u, 256u, 300u, 5000u}) {
    TestSample s(std::vector<int16_t>(10000, 1000), LoopNone, 0, 0);
    Voice* voice = VoiceStart(0, &s.sample, Fixed32Join(step, 0));
    std::vector<float> mix(2 * 100, 0.0f);
    MixVoices(TestRenderer->voices, mix.data(), 100);
    int32_t sounding = 0;
    for (size_t frame = 0; frame < 100; frame++) sounding += mix[2 * frame] != 0.0f;
    EXPECT_EQ(sounding, static_cast<int32_t>((10000 + step - 1) / step)) << step;
    EXPECT_EQ(voice->sample, nullptr) << step;
  }
}

namespace {

int32_t TickCount = 0;
int32_t TickFrames = 882;

void CountingTick(XmRenderer* renderer) {
  TickCount++;
  renderer->samplesPerTick = TickFrames;
}

void SilentTick(XmRenderer*) {
  TickCount++;
}

// RenderBlock over a test song, into a test-owned ring.
class RenderBlockTest : public Mixer {
 protected:
  std::vector<int16_t> ring = std::vector<int16_t>(2 * RingFrames, 7);
  Song song{};

  void SetUp() override {
    Mixer::SetUp();
    TestRenderer->song = &song;
    TestRenderer->blockStartFrame = -BlockFrames;
    TestRenderer->passEndFrame = -1;
    std::fill(std::begin(TestRenderer->mix), std::end(TestRenderer->mix), 1.0f);
    TickCount = 0;
    TickFrames = 882;
    song.tickHandler = CountingTick;
  }
  void Render(int32_t block) { RenderBlock(TestRenderer, ring.data() + size_t(block) * 2 * BlockFrames); }
};

}  // namespace

TEST_F(RenderBlockTest, TicksDriftThroughFixedSizeBlocks) {
  struct Expect {
    int32_t ticks;
    int32_t samplesToTick;
  };
  // 882-frame ticks fall at frames 0, 882, 1764, 2646 of 884-frame blocks.
  const Expect expected[] = {{2, 880}, {3, 878}, {4, 876}};
  int32_t block = 0;
  for (const Expect& e : expected) {
    Render(block++);
    EXPECT_EQ(TickCount, e.ticks);
    EXPECT_EQ(TestRenderer->samplesToTick, e.samplesToTick);
  }
  EXPECT_EQ(TestRenderer->blockStartFrame, 2 * BlockFrames);
  // Silence is rendered over whatever the buffers held, block by block.
  for (size_t k = 0; k < 2 * 3 * BlockFrames; k++) ASSERT_EQ(ring[k], 0) << k;
  EXPECT_EQ(ring[2 * 3 * BlockFrames], 7);
}

TEST_F(RenderBlockTest, ATempoChangeCountsFromItsOwnTick) {
  TickFrames = 100;
  Render(0);  // ticks at 0, 100, ..., 800
  EXPECT_EQ(TickCount, 9);
  EXPECT_EQ(TestRenderer->samplesToTick, 16);
  EXPECT_EQ(TestRenderer->tickMarkCount, 9);
  EXPECT_EQ(TestRenderer->tickMarks[8].frame, 800);
}

TEST_F(RenderBlockTest, ATickOfNoLengthStillEndsTheBlock) {
  song.tickHandler = SilentTick;  // leaves samplesPerTick at 0
  Render(0);
  Render(1);
  EXPECT_EQ(TickCount, 2);
}

TEST_F(RenderBlockTest, VoicesAreMixedIntoTheirBlock) {
  TestSample s(std::vector<int16_t>(2000, 1234), LoopNone, 0, 0);
  VoiceStart(1, &s.sample, Fixed32One);
  Render(99);
  const int16_t* block = ring.data() + 2 * 99 * BlockFrames;
  for (int32_t k = 0; k < 2 * BlockFrames; k++) ASSERT_EQ(block[k], 1234) << k;
  EXPECT_EQ(ring[0], 7);
}
