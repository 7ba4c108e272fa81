// Colour gradient slots: the demo's closed colour cycle and the gradient's
// single-precision running sums, ends and degenerate ranges.
#include "tests/effects/engine_fixture.h"

static void DemoGradientsFill() {
  ColorSlotGradient(0, 255, RgbMake(255, 255, 0), RgbMake(255, 255, 255));
  ColorSlotGradient(256, 500, RgbMake(255, 255, 255), RgbMake(255, 0, 255));
  ColorSlotGradient(501, 755, RgbMake(255, 0, 255), RgbMake(255, 0, 0));
  ColorSlotGradient(756, 1000, RgbMake(255, 0, 0), RgbMake(255, 255, 0));
}

TEST_F(EngineTest, DemoGradientsGiveTheClosedColourCycle) {
  DemoGradientsFill();
  struct Case {
    size_t slot;
    Rgb colour;
  };
  const Case cases[] = {
      {0, RgbMake(255, 255, 0)},     {128, RgbMake(255, 255, 128)}, {255, RgbMake(255, 255, 255)},
      {256, RgbMake(255, 255, 255)}, {257, RgbMake(255, 254, 255)}, {378, RgbMake(255, 128, 255)},
      {500, RgbMake(255, 0, 255)},   {501, RgbMake(255, 0, 255)},   {628, RgbMake(255, 0, 128)},
      {755, RgbMake(255, 0, 0)},     {756, RgbMake(255, 0, 0)},     {878, RgbMake(255, 128, 0)},
      {1000, RgbMake(255, 255, 0)},  {1001, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(Engine.colorSlotTable[c.slot], c.colour) << "slot " << c.slot;
  for (Rgb colour : Engine.colorSlotTable) EXPECT_EQ(colour >> 24, 0u);
}

// Where an exact interpolation would land on a half, the single-precision
// running sum lies just beside it and decides the rounding.
TEST_F(EngineTest, GradientFollowsSinglePrecisionRunningSums) {
  struct Case {
    uint32_t endRed;    // red from 0 to endRed over slots 0 ... 12
    uint32_t slot6Red;  // the sum after six steps, rounded
  };
  const Case cases[] = {
      {7, 3},   // sum 3.4999998; exactly 3.5 would give 4
      {13, 7},  // sum 6.5000005; exactly 6.5 would give 6
      {31, 15}, // sum 15.499999
  };
  for (const Case& c : cases) {
    ColorSlotGradient(0, 12, RgbMake(0, 0, 0), RgbMake(c.endRed, 0, 0));
    EXPECT_EQ(Engine.colorSlotTable[6], RgbMake(c.slot6Red, 0, 0)) << c.endRed;
    EXPECT_EQ(Engine.colorSlotTable[12], RgbMake(c.endRed, 0, 0));
  }
}

TEST_F(EngineTest, GradientEndsAndDegenerateRanges) {
  ColorSlotGradient(0, 255, RgbMake(255, 0, 0), RgbMake(0, 0, 0));
  for (size_t slot = 0; slot <= 255; ++slot) EXPECT_EQ(Engine.colorSlotTable[slot], static_cast<Rgb>(255 - slot));

  ColorSlotGradient(300, 340, RgbMake(10, 20, 30), RgbMake(10, 20, 30));
  for (size_t slot = 300; slot <= 340; ++slot) EXPECT_EQ(Engine.colorSlotTable[slot], RgbMake(10, 20, 30));
  EXPECT_EQ(Engine.colorSlotTable[299], 0u);
  EXPECT_EQ(Engine.colorSlotTable[341], 0u);

  ColorSlotGradient(400, 400, RgbMake(1, 2, 3), RgbMake(200, 100, 50));  // one slot: the start colour
  EXPECT_EQ(Engine.colorSlotTable[400], RgbMake(1, 2, 3));
  EXPECT_EQ(Engine.colorSlotTable[401], 0u);

  ColorSlotGradient(600, 599, RgbMake(1, 2, 3), RgbMake(1, 2, 3));  // last before first: nothing
  EXPECT_EQ(Engine.colorSlotTable[599], 0u);
  EXPECT_EQ(Engine.colorSlotTable[600], 0u);

  ColorSlotGradient(0, 1001, RgbMake(0, 255, 7), RgbMake(255, 0, 200));  // the whole table, both ends exact
  EXPECT_EQ(Engine.colorSlotTable[0], RgbMake(0, 255, 7));
  EXPECT_EQ(Engine.colorSlotTable[1001], RgbMake(255, 0, 200));
}

TEST_F(EngineTest, GradientIgnoresTheTopByteOfItsColours) {
  ColorSlotGradient(10, 90, RgbMake(3, 200, 17), RgbMake(250, 4, 99));
  const std::vector<Rgb> clean = Engine.colorSlotTable;
  EngineInit();
  ColorSlotGradient(10, 90, RgbMake(3, 200, 17) | 0xAB000000u, RgbMake(250, 4, 99) | 0xFF000000u);
  EXPECT_EQ(Engine.colorSlotTable, clean);
}
