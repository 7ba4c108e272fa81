// Engine state: tables and lists after EngineInit, pi, the display size, the
// shutdown of the plasma band, random integers, lists and the slot guard.
#include <bit>
#include <climits>
#include <map>

#include "tests/effects/engine_fixture.h"

// Dirties one entry or field in each group of engine state, then runs EngineInit a second time,
// after the fixture's own call, so anything that survives a re-init shows up below. Index 1001 is
// the last of the 1002 colour slots.
TEST_F(EngineTest, InitCreatesZeroFilledTablesAndEmptyListsAgainAfterUse) {
  Engine.colorSlotTable[1001] = 7;
  Engine.fontTable[100] = 3;
  Engine.textTable[4] = {'A', ' '};
  Engine.rasterBarTable[9].barCreated = 1;
  ListAppend(Engine.starList);
  ListAppend(Engine.bobPointList);
  // Every effect's own state, the random generator and the parser's lines too.
  Engine.plasma.columnPhase = 35;
  Engine.plasma.scroll = 300.0f;
  Engine.starfield.starSpin = 1.0f;
  Engine.bobMotion.spinAngleX = 2.0f;
  Engine.bobMotion.swingPhaseZ = 4.2f;
  Engine.objectLineTable = {"Data 1, 2, 3"};
  RandomInt(10);
  EngineInit();
  EXPECT_EQ(Engine.plasma.columnPhase, 0);
  EXPECT_EQ(Engine.plasma.scroll, 0.0f);
  EXPECT_EQ(Engine.starfield.starSpin, 0.0f);
  EXPECT_EQ(Engine.bobMotion.spinAngleX, 0.0f);
  EXPECT_EQ(Engine.bobMotion.swingPhaseZ, 0.0f);
  EXPECT_TRUE(Engine.objectLineTable.empty());
  EXPECT_FALSE(Engine.random.seeded);  // the next RandomInt seeds it from the clock

  EXPECT_EQ(Engine.scrollerTable.size(), 101u);
  EXPECT_EQ(Engine.rasterBarTable.size(), 101u);
  EXPECT_EQ(Engine.colorSlotTable.size(), 1002u);
  EXPECT_EQ(Engine.fontTable.size(), 101u);
  EXPECT_EQ(Engine.textTable.size(), 101u);
  EXPECT_EQ(Engine.bobSpriteTable.size(), 101u);
  EXPECT_EQ(Engine.bobQuadTable.size(), 101u);
  for (size_t slot = 0; slot < SlotCount; ++slot) {
    const Scroller& scroller = Engine.scrollerTable[slot];
    // Oring the fields checks them together: a single set bit in one of them makes the result
    // nonzero.
    EXPECT_EQ(scroller.strip | scroller.stripWidth | scroller.textPos | scroller.glyphX | scroller.textLength, 0);
    EXPECT_EQ(Engine.rasterBarTable[slot].barCreated, 0);
    EXPECT_EQ(Engine.rasterBarTable[slot].barSurface, 0);
    EXPECT_EQ(Engine.fontTable[slot], 0);
    EXPECT_TRUE(Engine.textTable[slot].empty());
    EXPECT_EQ(Engine.bobSpriteTable[slot], 0);
    EXPECT_EQ(Engine.bobQuadTable[slot], 0);
  }
  for (Rgb colour : Engine.colorSlotTable) EXPECT_EQ(colour, 0u);
  EXPECT_TRUE(Engine.starList.records.empty());
  EXPECT_TRUE(Engine.bobPointList.records.empty());
}

TEST_F(EngineTest, PiIsTheSinglePrecisionValueNearestToPi) {
  EXPECT_EQ(std::bit_cast<uint32_t>(Engine.enginePi), 0x40490FDBu);
  EXPECT_EQ(Engine.enginePi, 3.14159274f);
  // Widening a float to double is exact, so the inequality shows that the stored value really was
  // rounded to single precision: about 3.14159274, slightly above pi.
  EXPECT_NE(static_cast<double>(Engine.enginePi), 3.141592653589793);
}

// A plain TEST rather than the fixture, because EngineInit has to run here before a screen is
// opened to pick up the desktop size. The test therefore starts and shuts down the display itself.
TEST(EngineDisplaySize, DesktopAtInitThenScreenSizeAtEveryCreate) {
  DisplayHeadlessDesktopSet(1024, 768);
  ASSERT_TRUE(DisplayInit(DisplayBackend::Headless));
  EngineInit();
  EXPECT_EQ(Engine.displayWidth, 1024);
  EXPECT_EQ(Engine.displayHeight, 768);
  ASSERT_TRUE(ScreenOpen(640, 480, 32, "Dod"));
  EXPECT_EQ(Engine.displayWidth, 1024);  // read only where the engine refreshes it

  const std::function<void()> creates[] = {
      [] { RasterBarCreate(0, RgbMake(1, 2, 3), 12, 100, 1, 200, RasterMotionBounce); },
      [] {
        TextSet(0, reinterpret_cast<const uint8_t*>("HI"));
        ScrollerCreate(0, 0, 0, 370);
      },
  };
  for (const auto& create : creates) {
    // Zeroed before each create, so a 640 x 480 left by the previous one cannot pass for a
    // refresh.
    Engine.displayWidth = Engine.displayHeight = 0;
    create();
    EXPECT_EQ(Engine.displayWidth, 640);
    EXPECT_EQ(Engine.displayHeight, 480);
  }
  EXPECT_EQ(DisplaySizeRefresh(), 0);
  EXPECT_EQ(Engine.displayWidth, 640);
  DisplayShutdown();
  // The desktop size is set outside the DisplayInit and DisplayShutdown pair, so 1024 x 768 is
  // replaced here rather than left for later tests in the same process.
  DisplayHeadlessDesktopSet(1920, 1080);
}

TEST_F(EngineTest, ShutdownFreesThePlasmaBandAndNothingElse) {
  EXPECT_EQ(EngineShutdown(), 0);  // no band created: nothing to release

  // The handles are filled in directly instead of through PlasmaBandCreate, so small surfaces are
  // enough and only the release is exercised.
  PlasmaBandState& band = Engine.plasma;
  band.stripSurface = SurfaceCreate(NewHandle, 1, 8, SurfacePlain);
  band.columnSurface = SurfaceCreate(NewHandle, 4, 4, SurfacePlain);
  band.textureSurface = SurfaceCreate(NewHandle, 4, 4, SurfaceTexture);
  band.textureQuad = QuadCreate(NewHandle, band.textureSurface);
  band.bandSurface = BandSurfaceCreate(4, 4);
  // A raster bar owns a surface that is not part of the band; it has to outlive the shutdown.
  RasterBarCreate(3, RgbMake(9, 9, 9), 4, 10, 1, 0, RasterMotionSwing);
  SpriteHandle bar = Engine.rasterBarTable[3].barSurface;
  // The handles are copied out first: band refers to the live engine state, which the shutdown may
  // change, and the checks need the original values.
  const SpriteHandle surfaces[] = {band.stripSurface, band.columnSurface, band.textureSurface, band.bandSurface};
  QuadHandle quad = band.textureQuad;
  ASSERT_TRUE(QuadIsValid(quad));

  EXPECT_EQ(EngineShutdown(), 0);
  for (SpriteHandle surface : surfaces) EXPECT_FALSE(SurfaceIsValid(surface));
  EXPECT_FALSE(QuadIsValid(quad));
  EXPECT_TRUE(SurfaceIsValid(bar));
  EXPECT_EQ(EngineShutdown(), 0);  // a second shutdown finds nothing left
}

TEST_F(EngineTest, RandomIntCoversZeroToMaxInclusiveUniformly) {
  std::map<int32_t, int> counts;
  constexpr int Draws = 60000;
  for (int i = 0; i < Draws; ++i) counts[RandomInt(5)]++;
  // The map gains a key only when a value is drawn, so six keys from 0 to 5 mean that each integer
  // in the range came up and nothing else did.
  ASSERT_EQ(counts.size(), 6u);
  EXPECT_EQ(counts.begin()->first, 0);
  EXPECT_EQ(counts.rbegin()->first, 5);
  // Each value is expected 10000 times, give or take 1000. The standard deviation is about 91, so
  // a uniform generator stays well inside.
  for (const auto& [value, count] : counts) EXPECT_NEAR(count, Draws / 6, Draws / 60) << value;

  EXPECT_EQ(RandomInt(0), 0);
  EXPECT_EQ(RandomInt(-5), 0);
  // With the largest maximum, max + 1 no longer fits in int32; a range computed that way could
  // give negative values.
  for (int i = 0; i < 1000; ++i) {
    int32_t value = RandomInt(INT32_MAX);
    EXPECT_GE(value, 0);
  }
}

TEST_F(EngineTest, RandomSeedRepeatsTheSequence) {
  RandomSeed(77);
  std::vector<int32_t> first;
  for (int i = 0; i < 20; ++i) first.push_back(RandomInt(10000));
  RandomSeed(77);
  for (int32_t value : first) EXPECT_EQ(RandomInt(10000), value);
  RandomSeed(78);
  // A chance match has odds of about 1 in 10001 per draw, so a few are tolerated, but 20 draws
  // from another seed should hardly ever give three.
  int same = 0;
  for (int32_t value : first) same += RandomInt(10000) == value;
  EXPECT_LT(same, 3);
}

TEST_F(EngineTest, ListsAppendZeroFilledRecordsWalkAndClear) {
  EngineList<Star>& list = Engine.starList;
  EXPECT_EQ(ListNext(list), nullptr);
  for (int i = 0; i < 3; ++i) {
    Star* star = ListAppend(list);
    EXPECT_EQ(star->x, 0.0f);
    EXPECT_EQ(star->z1, 0.0f);
    star->x = static_cast<float>(i);
  }
  ListReset(list);
  for (int i = 0; i < 3; ++i) {
    Star* star = ListNext(list);
    ASSERT_NE(star, nullptr);
    EXPECT_EQ(star->x, static_cast<float>(i));
  }
  EXPECT_EQ(ListNext(list), nullptr);
  // A walk that has run off the end starts again at the first record after a reset. The clear then
  // comes in mid-walk, and the next step must still find nothing.
  ListReset(list);
  EXPECT_EQ(ListNext(list)->x, 0.0f);
  ListClear(list);
  EXPECT_TRUE(list.records.empty());
  EXPECT_EQ(ListNext(list), nullptr);
}

TEST_F(EngineTest, ListSortPutsTheLargestDepthFirst) {
  // Holds a duplicate, negative values and neighbours less than 1 apart: 0.0 and -0.5 would count
  // as equal if the comparison truncated their difference to an integer.
  const float depths[] = {3.5f, -1.0f, 200.0f, 3.5f, 0.0f, -0.5f};
  for (int i = 0; i < 6; ++i) {
    BobPoint* point = ListAppend(Engine.bobPointList);
    point->number = i;
    point->depth = depths[i];
  }
  ListSort(Engine.bobPointList);
  std::vector<float> sorted;
  ListReset(Engine.bobPointList);
  while (BobPoint* point = ListNext(Engine.bobPointList)) sorted.push_back(point->depth);
  // Only depths are compared, so the order of the two records at 3.5 is left open.
  EXPECT_EQ(sorted, (std::vector<float>{200.0f, 3.5f, 3.5f, 0.0f, -0.5f, -1.0f}));
}

// Slots outside the tables are ignored by every operation that takes one.
TEST_F(EngineTest, SlotsOutsideTheTablesChangeNothing) {
  std::vector<uint8_t> font = BmpMake(320, 192, [](int32_t, int32_t) { return RgbMake(200, 0, 0); });
  const uint8_t* text = reinterpret_cast<const uint8_t*>("AB");
  // Slot 0 gets a real text and font, so in the calls below the bad slot is the only reason to
  // refuse.
  TextSet(0, text);
  FontLoad(0, font.data());
  const EngineState before = Engine;
  // 101 is the first index past the 101-entry tables; the int32 limits catch slot arithmetic that
  // overflows.
  for (int32_t slot : {-1, 101, INT32_MIN, INT32_MAX}) {
    SCOPED_TRACE(slot);
    EXPECT_EQ(FontLoad(slot, font.data()), 0);
    EXPECT_EQ(TextSet(slot, text), 0);
    EXPECT_EQ(ScrollerCreate(slot, 0, 0, 10), 0);
    // The bad slot moves through the first three arguments in turn. Scroller 1 is the valid target
    // here, so its strip is checked at the end.
    EXPECT_EQ(ScrollerCreate(1, slot, 0, 10), 0);
    EXPECT_EQ(ScrollerCreate(1, 0, slot, 10), 0);
    EXPECT_EQ(ScrollerSetSpeed(slot, 3), 0);
    EXPECT_EQ(ScrollerDraw(slot), 0);
    EXPECT_EQ(FontDrawText(slot, 0, text, 2), 0);
    EXPECT_EQ(RasterBarCreate(slot, RgbMake(1, 1, 1), 4, 1, 1, 0, RasterMotionSwing), 0);
    EXPECT_EQ(RasterBarDraw(slot, 100), 0);
  }
  for (int32_t slot : {-1, 1002, INT32_MIN, INT32_MAX}) {
    SCOPED_TRACE(slot);
    // White differs from the zero-filled table, so a range clipped to the valid part instead of
    // refused, such as -1 to 5 filling 0 to 5, would show in the comparison.
    EXPECT_EQ(ColorSlotGradient(slot, 5, 0xFFFFFF, 0xFFFFFF), 0);
    EXPECT_EQ(ColorSlotGradient(5, slot, 0xFFFFFF, 0xFFFFFF), 0);
  }
  EXPECT_EQ(Engine.colorSlotTable, before.colorSlotTable);
  EXPECT_EQ(Engine.fontTable, before.fontTable);
  EXPECT_EQ(Engine.textTable, before.textTable);
  EXPECT_EQ(Engine.scrollerTable[1].strip, 0);
  EXPECT_EQ(Engine.scrollerTable[1].stripWidth, 0);
  for (const RasterBar& bar : Engine.rasterBarTable) EXPECT_EQ(bar.barCreated, 0);
}
