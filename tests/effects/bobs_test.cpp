// Vector bobs: spin and swing, the depth order of the previous frame, the
// projection, the drawn size from nearness, and which points are drawn.
#include <algorithm>
#include <bit>
#include <string>

#include "demo/assets.h"
#include "tests/effects/engine_fixture.h"

namespace {

const Rgb Red = RgbMake(255, 0, 0), Green = RgbMake(0, 255, 0);

void TextLoad(const std::string& text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  BobObjectLoad(bytes, bytes + text.size());
}

// Extent of the pixels of one colour on the back buffer; right < left if none.
struct Extent {
  int32_t left = 9999, top = 9999, right = -1, bottom = -1;
  bool operator==(const Extent&) const = default;
};
Extent ColourExtent(Rgb colour) {
  Extent e;
  for (int32_t y = 0; y < TestScreenHeight; ++y)
    for (int32_t x = 0; x < TestScreenWidth; ++x)
      if (EngineTest::ScreenAt(x, y) == colour) {
        e.left = std::min(e.left, x);
        e.top = std::min(e.top, y);
        e.right = std::max(e.right, x);
        e.bottom = std::max(e.bottom, y);
      }
  return e;
}

// The demo's spins and swings.
void DemoMotionSet() {
  BobSetSpinZ(2.0f);
  BobSetSpinY(1.0f);
  BobSetSpinX(3.0f);
  BobSetSwingX(222, 2.1f);
  BobSetSwingZ(222, 2.1f);
}

class BobsTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    ScreenClear(0, 0, 0);
  }
  // A 32 x 32 picture of one colour in image slot `slot`.
  static void PlainImageSet(int32_t slot, Rgb colour) {
    std::vector<uint8_t> bmp = BmpMake(32, 32, [colour](int32_t, int32_t) { return colour; });
    BobImageSet(slot, bmp.data());
  }
};

TEST_F(BobsTest, FirstFrameAdvancesTheSpinButSwingsFromPhaseZero) {
  DemoMotionSet();
  const BobMotion& m = Engine.bobMotion;
  EXPECT_EQ(m.spinSpeedX, 3.0f / 100.0f);
  EXPECT_EQ(m.swingAmplitudeX, 222.0f);
  EXPECT_EQ(m.swingSpeedZ, 2.1f);
  EXPECT_EQ(m.spinAngleX, 0.0f);  // setters touch no angle or phase

  PlainImageSet(0, Red);
  TextLoad("Data 0, 0, 0, 0, 32, 0");  // the model origin lands at offX = 0, depth offZ = 200
  BobDraw();
  EXPECT_EQ(m.spinAngleX, 0.03f);
  EXPECT_EQ(m.spinAngleY, 0.01f);
  EXPECT_EQ(m.spinAngleZ, 0.02f);
  EXPECT_EQ(m.swingPhaseX, 2.1f);
  EXPECT_EQ(m.swingPhaseZ, 2.1f);
  const BobPoint& point = Engine.bobPointList.records[0];
  EXPECT_EQ(point.depth, 200.0f);
  // depth 200: nearness 105, size round(105 x 32 / 145) = 23, divisor 685, centre (320, 240)
  EXPECT_EQ(ColourExtent(Red), (Extent{320 - 11, 240 - 11, 320 - 11 + 22, 240 - 11 + 22}));

  // An empty object still animates.
  TextLoad("");
  BobDraw();
  EXPECT_EQ(m.spinAngleX, 0.03f + 0.03f);
  EXPECT_EQ(m.swingPhaseX, 2.1f + 2.1f);
}

TEST_F(BobsTest, SpinAnglesRestartAtExactlyZeroOnReachingTwoPi) {
  struct Case {
    float angle, speed, expected;
  };
  const Case cases[] = {
      {6.27f, 0.03f, 0.0f},                                  // passes 2 pi: exactly 0, not reduced
      {6.25f, 0.03f, 6.25f + 0.03f},                         // still below 2 pi
      {std::bit_cast<float>(0x40C90FDAu), std::bit_cast<float>(0x00000001u), std::bit_cast<float>(0x40C90FDAu)},
      {0.0f, -1.0f, -1.0f},                                  // nothing wraps below 0
  };
  for (const Case& c : cases) {
    BobMotion& m = Engine.bobMotion;
    m = BobMotion{};
    m.spinAngleX = m.spinAngleY = m.spinAngleZ = c.angle;
    m.spinSpeedX = m.spinSpeedY = m.spinSpeedZ = c.speed;
    BobDraw();
    EXPECT_EQ(m.spinAngleX, c.expected) << c.angle;
    EXPECT_EQ(m.spinAngleY, c.expected) << c.angle;
    EXPECT_EQ(m.spinAngleZ, c.expected) << c.angle;
  }
  // An angle that lands on 2 pi itself restarts too: one float step below it, plus one step.
  Engine.bobMotion = BobMotion{};
  Engine.bobMotion.spinAngleZ = std::bit_cast<float>(0x40C90FDAu);
  Engine.bobMotion.spinSpeedZ = 4.76837158203125e-07f;
  BobDraw();
  EXPECT_EQ(Engine.bobMotion.spinAngleZ, 0.0f);
}

TEST_F(BobsTest, SizeShrinksLinearlyWithDepthAndTinyBobsAreNotDrawn) {
  PlainImageSet(0, Red);
  struct Case {
    int32_t z, size, drawn;  // drawn size, 0 = not drawn
  };
  const Case cases[] = {
      {200, 32, 23},   // nearness 105
      {761, 32, 8},    // nearness 35
      {-361, 32, 39},  // nearness 176
      {0, 0, 0},       // size 0
      {200, 1, 0},     // 105 x 1 / 145 rounds to 1: not drawn
      {200, 3, 2},     // 2.17 rounds to 2
      {2000, 32, 0},   // nearness clamped to 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "z " << c.z << " size " << c.size);
    ScreenClear(0, 0, 0);
    // No spin and no depth swing: the depth is the model z.
    TextLoad("Data 0, 0, " + std::to_string(c.z) + ", 0, " + std::to_string(c.size) + ", 0");
    BobDraw();
    EXPECT_EQ(Engine.bobPointList.records[0].depth, static_cast<float>(c.z));
    Extent e = ColourExtent(Red);
    if (c.drawn == 0) {
      EXPECT_LT(e.right, e.left);
      continue;
    }
    EXPECT_EQ(e.right - e.left + 1, c.drawn);
    EXPECT_EQ(e.bottom - e.top + 1, c.drawn);
    EXPECT_EQ(e.left, 320 - c.drawn / 2);
    EXPECT_EQ(e.top, 240 - c.drawn / 2);
  }
}

TEST_F(BobsTest, SwingOffsetsAndTheDoubleSidewaysShift) {
  PlainImageSet(0, Red);
  TextLoad("Data 0, 0, 0, 0, 32, 0");
  BobMotion& m = Engine.bobMotion;
  // Sideways swing at its peak: offX = 50, inside sx and again on screen:
  // x = round(50 x 256 / 485 + 320 + 50) = 396; no depth swing, so depth 0 and
  // size round(130 x 32 / 145) = 29.
  m.swingAmplitudeX = 50.0f;
  m.swingPhaseX = 180.0f;
  m.swingSpeedX = 1.0f;
  m.swingAmplitudeZ = 222.0f;
  m.swingSpeedZ = 0.0f;  // the depth centre of 200 falls away too
  BobDraw();
  EXPECT_EQ(Engine.bobPointList.records[0].depth, 0.0f);
  EXPECT_EQ(ColourExtent(Red), (Extent{396 - 14, 240 - 14, 396 - 14 + 28, 240 - 14 + 28}));
  EXPECT_EQ(m.swingPhaseX, 181.0f);
  EXPECT_EQ(m.swingPhaseZ, 0.0f);

  // With the sideways swing stopped there is no sideways offset at all.
  ScreenClear(0, 0, 0);
  m.swingSpeedX = 0.0f;
  m.swingPhaseZ = 180.0f;
  m.swingAmplitudeZ = 100.0f;
  m.swingSpeedZ = 0.5f;
  BobDraw();
  EXPECT_EQ(Engine.bobPointList.records[0].depth, 300.0f);  // 100 + 200
  Extent e = ColourExtent(Red);
  EXPECT_EQ((e.left + e.right + 1) / 2, 320);
}

TEST_F(BobsTest, PointsAreDrawnFarToNearByThePreviousFramesDepths) {
  PlainImageSet(0, Green);
  PlainImageSet(1, Red);
  // The near point comes first in the text; both cover the screen's centre.
  TextLoad("Data 0, 0, -100, 0, 32, 0\nData 0, 0, 100, 1, 32, 0");
  // Stored depths that say the opposite of the true ones decide this frame.
  Engine.bobPointList.records[0].depth = 500.0f;
  Engine.bobPointList.records[1].depth = -500.0f;
  BobDraw();  // the near green bob is taken for the far one: the red one lands on top
  EXPECT_EQ(ScreenAt(320, 240), Red);
  ScreenClear(0, 0, 0);
  BobDraw();  // sorted by the first frame's depths: far first, near green on top
  EXPECT_EQ(ScreenAt(320, 240), Green);
  EXPECT_EQ(Engine.bobPointList.records[0].number, 1);
  EXPECT_EQ(Engine.bobPointList.records[0].depth, 100.0f);
}

TEST_F(BobsTest, OnlyImageSlotsZeroToNinetyNineWithAPictureAreDrawn) {
  PlainImageSet(0, Red);
  PlainImageSet(99, Red);
  PlainImageSet(100, Red);
  struct Case {
    int32_t image, transparency;
    bool visible;
  };
  const Case cases[] = {
      {0, 0, true},      {99, 0, true},    {100, 0, false}, {6, 0, false},  // slot 6 holds no picture
      {-1, 0, false},    {101, 0, false},  {0, 255, false},                 // transparency 255: alpha 0
      {0, 256, true},                                                        // alpha -1: 255 mod 256
      {0, INT32_MIN, true},  {0, INT32_MAX, false},  // alpha taken mod 256 without overflow
  };
  for (const Case& c : cases) {
    ScreenClear(0, 0, 0);
    TextLoad("Data 0, 0, 0, " + std::to_string(c.image) + ", 32, " + std::to_string(c.transparency));
    BobDraw();
    EXPECT_EQ(ScreenAt(320, 240) == Red, c.visible) << c.image << " " << c.transparency;
  }
  // Half transparent: blended with the black below.
  ScreenClear(0, 0, 0);
  TextLoad("Data 0, 0, 0, 0, 32, 128");
  BobDraw();
  Rgb blended = ScreenAt(320, 240);
  EXPECT_GT(blended & 0xFFu, 100u);
  EXPECT_LT(blended & 0xFFu, 155u);
}

TEST_F(BobsTest, PointsLevelWithTheViewerAreSkipped) {
  PlainImageSet(0, Red);
  // Depth -485 rounds the divisor to 0, deeper ones to below 0: no
  // position and no bob, but the depth is still kept for the next sort.
  for (const char* text : {"Data 0, 0, -485, 0, 145, 0", "Data 0, 0, -600, 0, 145, 0"}) {
    ScreenClear(0, 0, 0);
    TextLoad(text);
    BobDraw();
    EXPECT_LT(ColourExtent(Red).right, 0) << text;
    EXPECT_LT(Engine.bobPointList.records[0].depth, -484.0f);
  }
  ScreenClear(0, 0, 0);
  TextLoad("Data 0, 0, -484, 0, 145, 0");  // divisor 1
  BobDraw();
  EXPECT_EQ(ScreenAt(320, 240), Red);
}

TEST_F(BobsTest, PointsProjectedFarOutsideTheScreenAreNotDrawn) {
  PlainImageSet(0, Red);
  // At divisor 1 these land some 2^32 pixels away (a 191-pixel bob) or so far
  // that the bob's corner passes the int32 range; none may show up anywhere.
  for (const char* text : {"Data 16777216, 0, -484, 0, 145, 0", "Data -16777216, 0, -484, 0, 145, 0",
                           "Data 0, 16777216, -484, 0, 145, 0", "Data -8388608, 0, -484, 0, 1000000000, 0"}) {
    ScreenClear(0, 0, 0);
    TextLoad(text);
    BobDraw();
    EXPECT_LT(ColourExtent(Red).right, 0) << text;
  }
}

// Two frames of the demo's helix from a fresh engine, drawn with the bob
// picture in the given image slots.
std::vector<Rgb> DemoHelixFrames(std::initializer_list<int32_t> slots) {
  EngineInit();
  for (int32_t slot : slots) BobImageSet(slot, BobPicture);
  BobObjectLoad(BobObjectText, BobObjectText + BobObjectTextSize);
  DemoMotionSet();
  ScreenClear(0, 0, 0);
  BobDraw();
  BobDraw();
  int32_t width = 0, height = 0;
  const Rgb* pixels = ScreenPixels(&width, &height);
  return std::vector<Rgb>(pixels, pixels + width * height);
}

TEST_F(BobsTest, DemoHelixDrawsEveryPointButTheOneWithoutAPicture) {
  std::vector<Rgb> demo = DemoHelixFrames({0});
  ASSERT_EQ(Engine.bobPointList.records.size(), 99u);
  EXPECT_NE(demo, std::vector<Rgb>(demo.size(), 0));
  for (const BobPoint& point : Engine.bobPointList.records) {
    EXPECT_GT(point.depth, -400.0f);
    EXPECT_LT(point.depth, 800.0f);
  }
  // Point 72 (image slot 6) lies in view: given a picture, it changes the frame.
  EXPECT_NE(DemoHelixFrames({0, 6}), demo);
}

TEST_F(BobsTest, ImageSetReplacesTheSlotsPictureAndQuad) {
  PlainImageSet(3, Red);
  SpriteHandle firstSprite = Engine.bobSpriteTable[3];
  QuadHandle firstQuad = Engine.bobQuadTable[3];
  EXPECT_TRUE(SurfaceIsValid(firstSprite));
  EXPECT_TRUE(QuadIsValid(firstQuad));
  PlainImageSet(3, Green);
  EXPECT_TRUE(SurfaceIsValid(Engine.bobSpriteTable[3]));
  EXPECT_TRUE(QuadIsValid(Engine.bobQuadTable[3]));
  if (firstSprite != Engine.bobSpriteTable[3]) {
    EXPECT_FALSE(SurfaceIsValid(firstSprite));
  }
  if (firstQuad != Engine.bobQuadTable[3]) {
    EXPECT_FALSE(QuadIsValid(firstQuad));
  }
  PlainImageSet(101, Red);  // outside the table: ignored
  EXPECT_EQ(Engine.bobSpriteTable.size(), 101u);
}

}  // namespace
