// Raster bars: the painted shading, the start-phase adjustment, the three
// motion kinds and the opaque copy onto the back buffer.
#include <algorithm>

#include "tests/effects/engine_fixture.h"

constexpr Rgb Background = RgbMake(0, 0, 20);  // the demo's dark blue

// Top screen row of a bar drawn alone on the dark blue background: its first
// row is black, so the first black row in column 0 is the bar's top.
static int32_t BarTopRowDraw(int32_t slot, int32_t y) {
  ScreenClear(0, 0, 20);
  // Drawing also advances the bar's phase, so each call of this helper is one frame of motion.
  RasterBarDraw(slot, y);
  for (int32_t row = 0; row < TestScreenHeight; ++row)
    if (EngineTest::ScreenAt(0, row) == 0) return row;
  return -1;
}

TEST_F(EngineTest, BarIsPaintedFromBlackEdgesToItsFullColourCentre) {
  RasterBarCreate(10, RgbMake(150, 150, 50), 12, 100, 1, 250, RasterMotionBounce);
  const RasterBar& bar = Engine.rasterBarTable[10];
  int32_t width = 0, height = 0;
  SurfaceSize(bar.barSurface, &width, &height);
  EXPECT_EQ(width, 640);
  EXPECT_EQ(height, 12);
  EXPECT_EQ(bar.halfHeight, 6);
  // Shades rise by sixths towards row 6, rounded to nearest: blue is 50 x 1 / 6 = 8.3, so 8, then
  // 50 x 2 / 6 = 16.7, so 17. With an even height the fall ends one step short of black, at row
  // 11.
  const Rgb rows[12] = {
      RgbMake(0, 0, 0),      RgbMake(25, 25, 8),    RgbMake(50, 50, 17),   RgbMake(75, 75, 25),
      RgbMake(100, 100, 33), RgbMake(125, 125, 42), RgbMake(150, 150, 50), RgbMake(125, 125, 42),
      RgbMake(100, 100, 33), RgbMake(75, 75, 25),   RgbMake(50, 50, 17),   RgbMake(25, 25, 8),
  };
  for (int32_t row = 0; row < 12; ++row)
    for (int32_t x : {0, 320, 639}) EXPECT_EQ(SurfaceAt(bar.barSurface, x, row), rows[row]) << "row " << row;
}

TEST_F(EngineTest, BarHeightsBelowOneGiveTwoRowsAndOddHeightsAreSymmetric) {
  struct Case {
    int32_t height;
    std::vector<Rgb> rows;
  };
  const Rgb full = RgbMake(200, 100, 40);
  // Height 5 peaks at row 2, so row 1 is half the full colour and both outer rows are black.
  const Case cases[] = {
      {0, {0, full}},
      {-5, {0, full}},
      {1, {full}},
      {5, {0, RgbMake(100, 50, 20), full, RgbMake(100, 50, 20), 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.height);
    RasterBarCreate(1, full, c.height, 10, 1, 0, RasterMotionSwing);
    SpriteHandle surface = Engine.rasterBarTable[1].barSurface;
    int32_t width = 0, height = 0;
    SurfaceSize(surface, &width, &height);
    // Has to stop the test on a mismatch, since the loop below indexes c.rows by the surface's own
    // row count.
    ASSERT_EQ(height, static_cast<int32_t>(c.rows.size()));
    for (int32_t row = 0; row < height; ++row) EXPECT_EQ(SurfaceAt(surface, 17, row), c.rows[size_t(row)]) << row;
  }
}

TEST_F(EngineTest, RecreatingABarReplacesItsSurfaceAndRestartsItsMotion) {
  RasterBarCreate(4, RgbMake(9, 9, 9), 12, 100, 1, 200, RasterMotionBounce);
  SpriteHandle old = Engine.rasterBarTable[4].barSurface;
  RasterBarDraw(4, 350);
  RasterBarCreate(4, RgbMake(9, 9, 9), 6, 50, 2, 100, RasterMotionSwing);
  const RasterBar& bar = Engine.rasterBarTable[4];
  // The old handle may still be valid only if the new surface was given the same handle value.
  EXPECT_FALSE(SurfaceIsValid(old) && old != bar.barSurface);
  EXPECT_TRUE(SurfaceIsValid(bar.barSurface));
  EXPECT_EQ(bar.barPhase, 100.0f);
  EXPECT_EQ(bar.halfHeight, 3);
}

TEST_F(EngineTest, StartPhaseIsMovedIntoTheMotionWindowOnlyWhereStated) {
  struct Case {
    int32_t motion, phase;
    float expected;
  };
  // A bounce starting below 360 jumps to 720 and a drop starting above 360 goes to 0. Both keep
  // 360 itself, and a swing keeps its phase even beyond 720.
  const Case cases[] = {
      {RasterMotionBounce, 200, 720.0f}, {RasterMotionBounce, 359, 720.0f},
      {RasterMotionBounce, 360, 360.0f}, {RasterMotionBounce, 800, 800.0f},
      {RasterMotionDrop, 400, 0.0f},     {RasterMotionDrop, 360, 360.0f},
      {RasterMotionSwing, 700, 700.0f},  {RasterMotionSwing, 900, 900.0f},
  };
  for (const Case& c : cases) {
    RasterBarCreate(2, RgbMake(1, 1, 1), 12, 100, 1, c.phase, c.motion);
    EXPECT_EQ(Engine.rasterBarTable[2].barPhase, c.expected) << c.motion << " " << c.phase;
  }
}

TEST_F(EngineTest, BouncingBarRisesToItsPeakAndComesBackAfter360Frames) {
  RasterBarCreate(0, RgbMake(150, 150, 50), 12, 100, 1, 200, RasterMotionBounce);
  const RasterBar& bar = Engine.rasterBarTable[0];
  // The top row is 350 less the half height 6, plus a displacement that is 0 at phase 720 and -100
  // at phase 540, giving 344 and 244.
  EXPECT_EQ(BarTopRowDraw(0, 350), 344);  // phase 720
  EXPECT_EQ(bar.barPhase, 361.0f);        // 721 wrapped
  EXPECT_EQ(BarTopRowDraw(0, 350), 343);  // phase 361: displacement -0.87
  int32_t highest = 343;
  // Each draw uses the phase first and steps it afterwards, so frames 3 to 180 show phases 362 to
  // 539 and frame 181 shows 540. The smallest row number is the highest position.
  for (int frame = 3; frame <= 180; ++frame) highest = std::min(highest, BarTopRowDraw(0, 350));
  EXPECT_EQ(bar.barPhase, 540.0f);
  EXPECT_EQ(BarTopRowDraw(0, 350), 244);  // the peak at phase 540
  for (int frame = 182; frame <= 360; ++frame) highest = std::min(highest, BarTopRowDraw(0, 350));
  EXPECT_EQ(highest, 244);  // never above the peak
  EXPECT_EQ(bar.barPhase, 720.0f);
  EXPECT_EQ(BarTopRowDraw(0, 350), 344);  // frame 361: back at the base
  EXPECT_EQ(bar.barPhase, 361.0f);
}

TEST_F(EngineTest, SwingAndDropMotionsWrapAtTheirWindows) {
  RasterBarCreate(0, RgbMake(1, 1, 1), 12, 100, 30, 700, RasterMotionSwing);
  RasterBarDraw(0, 350);
  EXPECT_EQ(Engine.rasterBarTable[0].barPhase, 10.0f);  // 730 wrapped

  RasterBarCreate(1, RgbMake(1, 1, 1), 12, 100, 1, 400, RasterMotionDrop);
  EXPECT_EQ(BarTopRowDraw(1, 350), 344);  // phase 0
  EXPECT_GT(BarTopRowDraw(1, 350), 344);  // then downwards
  // Phase 350 lies inside the drop window and is kept; the step to 370 then goes back by 360,
  // where a swing goes back by 720.
  RasterBarCreate(1, RgbMake(1, 1, 1), 12, 100, 20, 350, RasterMotionDrop);
  RasterBarDraw(1, 350);
  EXPECT_EQ(Engine.rasterBarTable[1].barPhase, 10.0f);  // 370 wrapped

  RasterBarCreate(2, RgbMake(1, 1, 1), 12, 100, 5, 719, 7);  // unknown motion: never wrapped
  RasterBarDraw(2, 350);
  EXPECT_EQ(Engine.rasterBarTable[2].barPhase, 724.0f);
}

TEST_F(EngineTest, DemoBarsMoveInStepAndTheLastDrawnCoversTheOthers) {
  // Start phases 200 to 250 are all below 360, so every bar is moved to 720 and the offsets
  // between them vanish.
  for (int32_t i = 0; i <= 10; ++i)
    RasterBarCreate(i, DemoBarColour(i), 12, 100, 1, 5 * i + 200, RasterMotionBounce);
  for (int frame = 1; frame <= 181; ++frame) {
    ScreenClear(0, 0, 20);
    for (int32_t i = 0; i <= 10; ++i) RasterBarDraw(i, 350);
  }
  for (size_t i = 0; i <= 10; ++i) EXPECT_EQ(Engine.rasterBarTable[i].barPhase, 541.0f);
  // Frame 181 drew every bar at its peak, top row 244: bar 10's shading there, background elsewhere.
  EXPECT_EQ(ScreenAt(100, 243), Background);
  // With the top at 244, row 250 is the full-colour centre, 245 the first shade after black and
  // 256 the first row below the bar.
  EXPECT_EQ(ScreenAt(100, 250), RgbMake(150, 150, 50));
  EXPECT_EQ(ScreenAt(639, 245), RgbMake(25, 25, 8));
  EXPECT_EQ(ScreenAt(0, 244), 0u);
  EXPECT_EQ(ScreenAt(100, 256), Background);
}

TEST_F(EngineTest, BlackBarIsCopiedOpaquelyAndUncreatedBarsDrawNothing) {
  ScreenClear(200, 0, 0);
  RasterBarDraw(5, 350);  // never created
  // Every 7th row is enough, as a 12-row bar could not fit between two samples.
  for (int32_t row = 0; row < TestScreenHeight; row += 7) EXPECT_EQ(ScreenAt(3, row), RgbMake(200, 0, 0));
  // Colour 0 makes all 12 rows black, so red left in rows 344 to 355 would mean black was treated
  // as transparent.
  RasterBarCreate(5, 0, 12, 100, 1, 200, RasterMotionBounce);
  RasterBarDraw(5, 350);
  for (int32_t row = 344; row < 356; ++row) EXPECT_EQ(ScreenAt(3, row), 0u) << row;
  EXPECT_EQ(ScreenAt(3, 343), RgbMake(200, 0, 0));
  EXPECT_EQ(ScreenAt(3, 356), RgbMake(200, 0, 0));
}
