// The effects' shared maths: the engine's sine and cosine, the two forms of a
// phase's sine, nearness and rounding at their limits.
#include <cmath>
#include <limits>

#include "effects/engine_math.h"
#include "tests/effects/engine_fixture.h"

namespace {

// Angles of the demo's first 1800 frames (seed 1) where a C library's
// single-precision sine or cosine is one unit in the last place away from the
// correctly rounded value, which the engine gives (worked with a 60-digit
// series). The desktop and the browser build draw the same frames only
// because both take these values.
TEST(EngineMath, SineAndCosineAreCorrectlyRoundedOnTheDemosAngles) {
  struct Case {
    float angle, value;
  };
  const Case sines[] = {{0x1.ae0c94p+1f, -0x1.bb44b6p-3f}, {0x1.a3fefcp+1f, -0x1.1d06cap-3f}};
  const Case cosines[] = {
      {0x1.147ad4p+1f, -0x1.1c846ep-1f},
      {0x1.0147ep+2f, -0x1.46d842p-1f},
      {0x1.35c282p+0f, 0x1.697e1cp-2f},
  };
  for (const Case& c : sines) EXPECT_EQ(EngineSin(c.angle), c.value) << std::hexfloat << c.angle;
  for (const Case& c : cosines) EXPECT_EQ(EngineCos(c.angle), c.value) << std::hexfloat << c.angle;
  EXPECT_EQ(EngineSin(0.0f), 0.0f);
  EXPECT_EQ(EngineCos(0.0f), 1.0f);
}

// Phase 5: 5 pi / 360 and 5 (pi / 360) are neighbouring floats, so the two
// forms of the wave give neighbouring values.
TEST_F(EngineTest, PhaseOffsetsTakePiOverThreeSixtyWhereEachFormSays) {
  EXPECT_EQ(PhaseOffset(5.0f, 100.0f), 0x1.172a02p+2f);         // 4.3619390
  EXPECT_EQ(PhaseOffsetStepped(5.0f, 100.0f), 0x1.172a00p+2f);  // 4.3619385
  EXPECT_EQ(PhaseOffset(180.0f, 145.0f), 145.0f);
  EXPECT_EQ(PhaseOffset(540.0f, 145.0f), -145.0f);
  EXPECT_EQ(PhaseOffsetStepped(180.0f, 100.0f), 100.0f);
}

TEST(EngineMath, NearnessAndRoundingHoldTheirRanges) {
  struct Case {
    float depth;
    int32_t divisor, nearness;
  };
  const Case cases[] = {
      {200.0f, 8, 105},   // a bob: 255 - 1200 / 8
      {0.0f, 22, 210},    // a star: 255 - 1000 / 22, truncated
      {5000.0f, 22, 0},   // far: clamped
      {-2000.0f, 8, 255}, // nearer than near: clamped
      {3.0e12f, 8, 0},    // beyond 2^40: held there, still far
      {std::numeric_limits<float>::quiet_NaN(), 8, 255},
  };
  for (const Case& c : cases) EXPECT_EQ(Nearness(c.depth, c.divisor), c.nearness) << c.depth;

  EXPECT_EQ(RoundClamped(2.5f), 2);  // halves to even
  EXPECT_EQ(RoundClamped(-3.5f), -4);
  EXPECT_EQ(RoundClamped(3.0e9f), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(RoundClamped(-3.0e9f), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(RoundClamped(std::numeric_limits<float>::quiet_NaN()), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(RoundWide(3.0e9f), 3000000000);
  EXPECT_EQ(RoundWide(1.0e20f), int64_t{1} << 40);
  EXPECT_EQ(RoundWide(-1.0e20f), -(int64_t{1} << 40));

  const float channels[3] = {25.5f, 8.5f, 254.6f};
  EXPECT_EQ(ChannelsRounded(channels), RgbMake(26, 8, 255));
}

}  // namespace
