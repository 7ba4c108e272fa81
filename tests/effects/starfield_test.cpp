// Starfield: creation, flight with its wrap, the turns, nearness, radius,
// grey level, perspective and the viewport test.
#include <algorithm>
#include <bit>
#include <set>
#include <utility>

#include "tests/effects/engine_fixture.h"

namespace {

using Pixels = std::set<std::pair<int32_t, int32_t>>;

Rgb Grey(uint32_t level) { return RgbMake(level, level, level); }

// Every pixel of the back buffer that is not black.
Pixels LitPixels() {
  Pixels lit;
  for (int32_t y = 0; y < TestScreenHeight; ++y)
    for (int32_t x = 0; x < TestScreenWidth; ++x)
      if (EngineTest::ScreenAt(x, y) != 0) lit.insert({x, y});
  return lit;
}

class StarfieldTest : public EngineTest {
 protected:
  // One star and no turns at all, so that after its flight the star sits at
  // sideways (x1, y1) = (x, y) and depth z.
  static Star& SingleStarCreate(float x, float y, float z, float step = 50.0f) {
    StarfieldCreate(1, step);
    Engine.starfield.starTurnY = 0.0f;
    Star& star = Engine.starList.records[0];
    star.x = x + step;
    star.y = y;
    star.z = z;
    ScreenClear(0, 0, 0);
    return star;
  }
};

TEST_F(StarfieldTest, CreateResetsTheFieldAndScattersStarsInTheCube) {
  StarfieldSetSpin(1.5f);
  StarfieldCreate(500, 50.0f);
  const StarfieldState& field = Engine.starfield;
  EXPECT_EQ(field.starStep, 50.0f);
  EXPECT_EQ(field.starTurnX, 0.0f);
  EXPECT_EQ(std::bit_cast<uint32_t>(field.starTurnY), 0x40933333u);
  EXPECT_EQ(field.starSpin, 0.0f);
  EXPECT_EQ(field.starSpinSpeed, 0.0f);  // a spin set before the create does not last
  EXPECT_EQ(field.viewLeft, 0);
  EXPECT_EQ(field.viewTop, 0);
  EXPECT_EQ(field.viewRight, 640);
  EXPECT_EQ(field.viewBottom, 480);
  EXPECT_EQ(field.viewCentreX, 320);
  EXPECT_EQ(field.viewCentreY, 240);
  ASSERT_EQ(Engine.starList.records.size(), 500u);
  for (const Star& star : Engine.starList.records)
    for (float value : {star.x, star.y, star.z}) {
      EXPECT_GE(value, -5000.0f);
      EXPECT_LE(value, 5000.0f);
      EXPECT_EQ(value, static_cast<float>(static_cast<int32_t>(value)));
    }

  StarfieldSetSpin(1.5f);
  EXPECT_EQ(field.starSpinSpeed, 1.5f / 100.0f);
  StarfieldCreate(0, 50.0f);
  EXPECT_TRUE(Engine.starList.records.empty());
  StarfieldCreate(-3, 50.0f);
  EXPECT_TRUE(Engine.starList.records.empty());
}

TEST_F(StarfieldTest, NearnessSetsRadiusAndGreyAndTheDivisorSetsThePosition) {
  struct Case {
    float x, y, depth;
    Rgb colour;
    int32_t left, top, right, bottom;  // extent of the lit pixels
  };
  const Case cases[] = {
      {0, 0, 0, Grey(255), 318, 238, 321, 241},     // nearness 210: radius 2, grey 255, divisor 278
      {0, 0, 2000, Grey(169), 320, 240, 321, 241},  // nearness 119: radius 1, a 2 x 2 square
      {0, 0, 5000, Grey(50), 320, 240, 320, 240},   // nearness clamped to 0: a dot of grey 50
      // divisor 278: (round(100 x 256 / 278 + 320), round(-50 x 256 / 278 + 240)) = (412, 194)
      {100, -50, 0, Grey(255), 410, 192, 413, 195},
      // divisor 5278: (round(3000 x 256 / 5278 + 320), 240) = (466, 240)
      {3000, 0, 5000, Grey(50), 466, 240, 466, 240},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << ", " << c.y << " at depth " << c.depth);
    SingleStarCreate(c.x, c.y, c.depth);
    StarfieldDraw();
    Pixels lit = LitPixels();
    ASSERT_FALSE(lit.empty());
    int32_t left = 9999, top = 9999, right = -1, bottom = -1;
    for (auto [x, y] : lit) {
      left = std::min(left, x);
      top = std::min(top, y);
      right = std::max(right, x);
      bottom = std::max(bottom, y);
      EXPECT_EQ(ScreenAt(x, y), c.colour);
    }
    EXPECT_EQ(left, c.left);
    EXPECT_EQ(top, c.top);
    EXPECT_EQ(right, c.right);
    EXPECT_EQ(bottom, c.bottom);
    EXPECT_TRUE(lit.count({(c.left + c.right + 1) / 2, (c.top + c.bottom + 1) / 2})) << "the star's centre pixel";
  }
}

TEST_F(StarfieldTest, FlightWrapsBelowTheFarFaceToExactlyTheNearFace) {
  struct Case {
    float start, after;
  };
  const Case cases[] = {{-4990.0f, 5000.0f}, {-4950.0f, -5000.0f}, {0.0f, -50.0f}, {5000.0f, 4950.0f}};
  for (const Case& c : cases) {
    StarfieldCreate(1, 50.0f);
    Engine.starList.records[0].x = c.start;
    StarfieldDraw();
    EXPECT_EQ(Engine.starList.records[0].x, c.after) << c.start;
  }
}

TEST_F(StarfieldTest, StarsBehindTheViewerOrOutsideTheViewportAreSkipped) {
  struct Case {
    float x, depth;
    bool drawn;
  };
  const Case cases[] = {
      {0, -277.0f, true},    // divisor 1
      {0, -277.5f, false},   // divisor rounds to 0
      {0, -1000.0f, false},  // divisor negative, raised to 0
      // at depth -22 the divisor is 256, so the screen x is sideways + 320
      {319, -22.0f, true},
      {320, -22.0f, false},
      {-320, -22.0f, true},
      {-321, -22.0f, false},
  };
  for (const Case& c : cases) {
    SingleStarCreate(c.x, 0, c.depth);
    StarfieldDraw();
    EXPECT_EQ(!LitPixels().empty(), c.drawn) << c.x << " at depth " << c.depth;
  }
}

TEST_F(StarfieldTest, SpinAdvancesEveryFrameAndRestartsAtTwoPi) {
  StarfieldCreate(0, 50.0f);
  StarfieldSetSpin(1.5f);
  StarfieldDraw();
  EXPECT_EQ(Engine.starfield.starSpin, 0.015f);
  EXPECT_EQ(std::bit_cast<uint32_t>(Engine.starfield.starTurnY), 0x40933333u);
  Engine.starfield.starSpin = 6.27f;
  StarfieldDraw();
  EXPECT_EQ(Engine.starfield.starSpin, 0.0f);
  Engine.starfield.starSpinSpeed = -1.0f;  // nothing wraps below 0
  for (int frame = 0; frame < 10; ++frame) StarfieldDraw();
  EXPECT_EQ(Engine.starfield.starSpin, -10.0f);
}

TEST_F(StarfieldTest, DemoFieldDrawsOnlyGreysFromFiftyToWhite) {
  StarfieldCreate(500, 50.0f);
  StarfieldSetSpin(1.5f);
  ScreenClear(0, 0, 0);
  for (int frame = 0; frame < 100; ++frame) StarfieldDraw();
  Pixels lit = LitPixels();
  EXPECT_GT(lit.size(), 100u);
  for (auto [x, y] : lit) {
    Rgb colour = ScreenAt(x, y);
    uint32_t red = colour & 0xFFu;
    ASSERT_EQ(colour, Grey(red)) << x << ", " << y;
    ASSERT_GE(red, 50u);
  }
}

}  // namespace
