// Plasma band: the colour cycle scrolled and bent by column and row waves into
// the 256 x 256 picture, the stretch into the band and the copy onto the screen.
#include <algorithm>
#include <cmath>

#include "tests/effects/engine_fixture.h"

namespace {

// Every cycle entry (0 ... 999) gets a colour of its own that is never black.
Rgb EntryColour(int32_t entry) {
  const auto e = static_cast<uint32_t>(entry);
  return RgbMake(1 + e % 200, 1 + e / 200, 77);
}
int32_t EntryOf(Rgb colour) { return static_cast<int32_t>((colour & 0xFFu) - 1 + 200 * ((colour >> 8 & 0xFFu) - 1)); }

int32_t Mod1000(int32_t value) { return ((value % 1000) + 1000) % 1000; }

// Worked offsets round(sin(phase x pi / 360) x amplitude) of the waves below,
// none of them near a half.
struct WaveCase {
  int32_t phase, amplitude, offset;
};
const WaveCase ColumnWaves[] = {
    {0, 145, 0},       // column 0 of the demo's first frame (step 5)
    {90, 145, 103},    // column 18: 145 sin 45 degrees = 102.53
    {180, 145, 145},   // column 36: the crest
    {360, 145, 0},     // column 72: sin pi in single precision is -8.7e-8
    {540, 145, -145},  // column 108: the trough
    {1275, 145, -144}, // column 255: 145 sin 637.5 degrees = -143.76
};

class PlasmaTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    for (int32_t entry = 0; entry < 1000; ++entry) Engine.colorSlotTable[size_t(entry)] = EntryColour(entry);
    Engine.colorSlotTable[1000] = RgbMake(255, 255, 255);
  }
  static void DemoBandCreate() {
    PlasmaBandCreate(1, 30, 50, 580, 130);
    PlasmaBandSetWaves(0, 145, 5, 20, 6, 1.5f);
  }
};

TEST_F(PlasmaTest, StripHoldsTheCycleWithWrapMarginsOnBothSides) {
  DemoBandCreate();
  SpriteHandle strip = Engine.plasma.stripSurface;
  int32_t width = 0, height = 0;
  SurfaceSize(strip, &width, &height);
  ASSERT_EQ(width, 1);
  ASSERT_EQ(height, 1512);
  for (int32_t row = 0; row < 1512; ++row) ASSERT_EQ(SurfaceAt(strip, 0, row), EntryColour(Mod1000(row - 256))) << row;
}

TEST_F(PlasmaTest, CreateCutsTheBandToTheDisplayAndWavesSetTheStretch) {
  PlasmaBandCreate(1, 10, 20, 1000, 900);
  const PlasmaBandState& band = Engine.plasma;
  EXPECT_EQ(band.bandX, 10);
  EXPECT_EQ(band.bandY, 20);
  EXPECT_EQ(band.bandWidth, 640);
  EXPECT_EQ(band.bandHeight, 480);
  int32_t width = 0, height = 0;
  SurfaceSize(band.bandSurface, &width, &height);
  EXPECT_EQ(width, 640);
  EXPECT_EQ(height, 480);
  EXPECT_EQ(band.scroll, 256.0f);
  EXPECT_EQ(band.quadWidth, 0);

  struct Case {
    int32_t width, rowAmplitude, storedRowAmplitude, margin, quadWidth;
  };
  const Case cases[] = {
      {580, 20, 20, 182, 762},   // the demo: the two divisions give exactly 25.5, rounded to 26
      {211, 40, 29, 175, 386},   // here they round down to 25
      {640, -40, -40, 182, 822}, // no lower limit on the row amplitude
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    PlasmaBandCreate(1, 30, 50, c.width, 130);
    PlasmaBandSetWaves(0, 145, 5, c.rowAmplitude, 6, 1.5f);
    EXPECT_EQ(band.rowAmplitude, c.storedRowAmplitude);
    EXPECT_EQ(band.margin, c.margin);
    EXPECT_EQ(band.quadWidth, c.quadWidth);
    EXPECT_EQ(band.columnAmplitude, 145);
    EXPECT_EQ(band.columnStep, 5);
    EXPECT_EQ(band.rowStep, 6);
    EXPECT_EQ(band.scrollSpeed, 1.5f);
  }
}

TEST_F(PlasmaTest, ScrollRunsThroughTheCycleAndWrapsInTheDirectionOfTravel) {
  DemoBandCreate();
  PlasmaBandState& band = Engine.plasma;
  PlasmaBandDraw();
  EXPECT_EQ(band.scroll, 257.5f);
  for (int32_t frame = 2; frame <= 495; ++frame) PlasmaBandDraw();
  EXPECT_EQ(band.scroll, 998.5f);
  PlasmaBandDraw();  // frame 496 reaches 1000 exactly and keeps it
  EXPECT_EQ(band.scroll, 1000.0f);
  PlasmaBandDraw();
  EXPECT_EQ(band.scroll, 1.5f);

  struct Case {
    float start, speed, expected;
  };
  const Case cases[] = {
      {1.0f, -1.5f, 999.5f},     // below 0 while moving down: up by 1000
      {1200.0f, -1.5f, 1198.5f}, // above 1000 while moving down: left alone
      {-10.0f, 1.5f, -8.5f},     // below 0 while moving up: left alone
      {999.0f, 1.5f, 0.5f},
  };
  for (const Case& c : cases) {
    band.scroll = c.start;
    band.scrollSpeed = c.speed;
    PlasmaBandDraw();
    EXPECT_EQ(band.scroll, c.expected) << c.start << " " << c.speed;
  }
}

TEST_F(PlasmaTest, ColumnsShowTheScrolledCycleDisplacedByTheColumnWave) {
  DemoBandCreate();
  PlasmaBandDraw();  // first frame: scroll 257.5, s = 258, column phase 0
  SpriteHandle columns = Engine.plasma.columnSurface;
  for (const WaveCase& c : ColumnWaves) {
    int32_t x = c.phase / 5;
    for (int32_t y = 0; y < 256; ++y)
      ASSERT_EQ(SurfaceAt(columns, x, y), EntryColour(Mod1000(258 + y - c.offset))) << x << ", " << y;
  }
  // Every column is one unbroken run of the cycle, shifted by at most the amplitude.
  for (int32_t x = 0; x < 256; ++x) {
    int32_t top = Mod1000(EntryOf(SurfaceAt(columns, x, 0)));
    int32_t shift = Mod1000(258 - top + 500) - 500;
    ASSERT_LE(std::abs(shift), 145) << x;
    for (int32_t y : {1, 128, 255}) ASSERT_EQ(SurfaceAt(columns, x, y), EntryColour(Mod1000(top + y))) << x << ", " << y;
  }
}

TEST_F(PlasmaTest, ColumnWindowPastTheStripsEndContinuesTheCycle) {
  DemoBandCreate();
  PlasmaBandState& band = Engine.plasma;
  band.scroll = 998.5f;     // s = 1000 on this frame
  band.columnPhase = 540;   // sin = -1: c(0) = -145, the window runs to strip row 1656
  PlasmaBandDraw();
  SpriteHandle columns = band.columnSurface;
  EXPECT_EQ(SurfaceAt(columns, 0, 255), EntryColour(400));
  for (int32_t y = 0; y < 256; ++y) ASSERT_EQ(SurfaceAt(columns, 0, y), EntryColour(Mod1000(1000 + y + 145))) << y;
  // A scroll far outside the cycle still shows the right entries: column 0
  // now has phase 545, c(0) = round(145 sin 272.5 degrees) = round(-144.86) = -145.
  band.scroll = 5000.0f;
  band.scrollSpeed = 0.0f;
  PlasmaBandDraw();
  for (int32_t y : {0, 100, 255}) EXPECT_EQ(SurfaceAt(columns, 0, y), EntryColour(Mod1000(5000 + y + 145))) << y;
}

// Frame after frame the columns, whose offsets mostly move on by one place,
// equal those of the same frame computed afresh, also right after the waves
// are set anew or the phase jumps.
TEST_F(PlasmaTest, ColumnsFollowTheWavesAcrossFramesAndChanges) {
  DemoBandCreate();
  PlasmaBandState& band = Engine.plasma;
  auto drawMatchesAFreshDraw = [&](const char* when) {
    const float scroll = band.scroll;
    const int32_t phase = band.columnPhase;
    PlasmaBandDraw();
    const std::vector<Rgb> drawn(SurfacePixels(band.columnSurface), SurfacePixels(band.columnSurface) + 256 * 256);
    band.scroll = scroll;
    band.columnPhase = phase;
    band.columnWave.valid = false;
    PlasmaBandDraw();
    const Rgb* fresh = SurfacePixels(band.columnSurface);
    for (size_t i = 0; i < drawn.size(); ++i) ASSERT_EQ(drawn[i], fresh[i]) << when << " " << i % 256 << ", " << i / 256;
  };
  for (int32_t frame = 0; frame < 3; ++frame) drawMatchesAFreshDraw("frames in a row");
  PlasmaBandSetWaves(0, 100, 7, 20, 6, 1.5f);
  drawMatchesAFreshDraw("new waves");
  band.columnPhase = 333;
  drawMatchesAFreshDraw("phase jump");
  // A worked offset of the last frame (step 7, phase 333 at column 0): column
  // 20 has phase 473, round(100 sin 236.5 degrees) = round(-83.39) = -83.
  int32_t s = static_cast<int32_t>(std::lrintf(band.scroll));
  EXPECT_EQ(SurfaceAt(band.columnSurface, 20, 0), EntryColour(Mod1000(s + 83)));
}

// Windows shorter than the picture, or placed below its top, leave the rows
// they do not reach as they were.
TEST_F(PlasmaTest, RowsAColumnWindowMissesKeepTheirPixels) {
  DemoBandCreate();
  PlasmaBandState& band = Engine.plasma;
  const Rgb marker = RgbMake(1, 2, 3);
  // The window of column x covers rows c - 256 ... c - 256 + amplitude + 511.
  struct Case {
    int32_t amplitude, x, c;    // the column's worked offset
    int32_t firstRow, endRow;   // the rows it reaches, first ... end - 1
  };
  const Case cases[] = {
      {400, 36, 400, 144, 256},  // first frame, phase 180: the window starts at row 144
      {400, 0, 0, 0, 256},       // phase 0: every row
      {-300, 107, 300, 44, 256}, // second frame, phase 540: 212 rows from row 44
      {-300, 0, -13, 0, 0},      // phase 5: -13, the window ends above the picture
  };
  for (int32_t amplitude : {400, -300}) {
    SCOPED_TRACE(amplitude);
    PlasmaBandSetWaves(0, amplitude, 5, 20, 6, 1.5f);
    Rgb* picture = SurfacePixels(band.columnSurface);
    std::fill(picture, picture + 256 * 256, marker);
    PlasmaBandDraw();
    int32_t s = static_cast<int32_t>(std::lrintf(band.scroll));
    for (const Case& c : cases) {
      if (c.amplitude != amplitude) continue;
      for (int32_t y = 0; y < 256; ++y) {
        bool reached = y >= c.firstRow && y < c.endRow;
        ASSERT_EQ(SurfaceAt(band.columnSurface, c.x, y), reached ? EntryColour(Mod1000(s + y - c.c)) : marker)
            << c.x << ", " << y;
      }
    }
  }
}

TEST_F(PlasmaTest, RowsAreShiftedByTheRowWaveAndTheUncoveredEndStaysWhite) {
  DemoBandCreate();
  PlasmaBandState& band = Engine.plasma;
  band.rowPhase = 180 - 6 * 10;  // row 10 gets sin = 1: shifted right by 20
  PlasmaBandDraw();
  SpriteHandle columns = band.columnSurface, texture = band.textureSurface;
  const Rgb white = RgbMake(255, 255, 255);
  // Row y has phase 120 + 6y: worked shifts round(20 sin((120 + 6y) / 2 degrees)).
  struct Case {
    int32_t y, r;
  };
  const Case cases[] = {
      {0, 17},     // 20 sin 60 degrees = 17.32
      {10, 20},    // the crest
      {37, 3},     // 20 sin 171 degrees = 3.13
      {200, -17},  // phase 1320: 20 sin 660 degrees = -17.32
      {255, 19},   // phase 1650: 20 sin 825 degrees = 19.32
  };
  for (auto [y, r] : cases) {
    for (int32_t x = 0; x < 256; ++x) {
      int32_t from = x - r;
      Rgb expected = from >= 0 && from < 256 ? SurfaceAt(columns, from, y) : white;
      ASSERT_EQ(SurfaceAt(texture, x, y), expected) << x << ", " << y << " shift " << r;
    }
  }
  EXPECT_EQ(band.columnPhase, 5);
  EXPECT_EQ(band.rowPhase, 180 - 60 + 6);
}

TEST_F(PlasmaTest, PhasesWrapRoundTheInt32RangeAfterLongRuns) {
  DemoBandCreate();
  PlasmaBandState& band = Engine.plasma;
  // After some 70 days of frames the phases pass the int32 range; they wrap
  // round instead of overflowing, and the columns past the wrap use it too.
  band.columnPhase = INT32_MAX - 2;
  band.rowPhase = INT32_MAX - 3;
  PlasmaBandDraw();
  EXPECT_EQ(band.columnPhase, INT32_MIN + 2);
  EXPECT_EQ(band.rowPhase, INT32_MIN + 2);
  // Column 2 has phase INT32_MAX - 2 + 10, wrapped to INT32_MIN + 7, which is
  // -2^31 as a float: c = round(145 sin(-2^31 pi / 360)) = round(-119.76) = -120.
  // Without the wrap the phase would be +2^31 and c = +120.
  EXPECT_EQ(SurfaceAt(band.columnSurface, 2, 100), EntryColour(Mod1000(258 + 100 + 120)));
}

TEST_F(PlasmaTest, FlatWavesGiveStripesStretchedIntoTheBandOnScreen) {
  PlasmaBandCreate(1, 30, 50, 580, 130);
  PlasmaBandSetWaves(0, 0, 5, 0, 6, 1.5f);
  ScreenClear(0, 0, 20);
  PlasmaBandDraw();  // s = 258
  SpriteHandle texture = Engine.plasma.textureSurface;
  for (int32_t y : {0, 1, 100, 255})
    for (int32_t x : {0, 128, 255}) EXPECT_EQ(SurfaceAt(texture, x, y), EntryColour(Mod1000(258 + y))) << x << ", " << y;
  // The band's first row shows picture row 0 and its last row picture row 255,
  // across the whole width; nothing outside the band is touched.
  for (int32_t x : {30, 300, 609}) {
    EXPECT_EQ(ScreenAt(x, 50), EntryColour(258)) << x;
    EXPECT_EQ(ScreenAt(x, 179), EntryColour(258 + 255)) << x;
  }
  const Rgb background = RgbMake(0, 0, 20);
  EXPECT_EQ(ScreenAt(29, 50), background);
  EXPECT_EQ(ScreenAt(610, 50), background);
  EXPECT_EQ(ScreenAt(30, 49), background);
  EXPECT_EQ(ScreenAt(30, 180), background);

  // The stripes move up by 1.5 rows a frame; halves round to even.
  PlasmaBandDraw();  // 259
  EXPECT_EQ(SurfaceAt(texture, 0, 0), EntryColour(259));
  PlasmaBandDraw();  // 260.5 rounds down to 260
  EXPECT_EQ(SurfaceAt(texture, 0, 0), EntryColour(260));
  EXPECT_EQ(SurfaceAt(texture, 0, 255), EntryColour(515));
}

TEST_F(PlasmaTest, RecreateAndShutdownFreeTheFiveResources) {
  EXPECT_EQ(EngineShutdown(), 0);  // never created: nothing to free
  DemoBandCreate();
  PlasmaBandDraw();
  const PlasmaBandState first = Engine.plasma;
  PlasmaBandCreate(1, 0, 0, 100, 100);
  EXPECT_EQ(Engine.plasma.scroll, 256.0f);
  EXPECT_EQ(Engine.plasma.columnPhase, 5);  // phases and waves are kept
  EXPECT_EQ(Engine.plasma.columnAmplitude, 145);
  const PlasmaBandState& second = Engine.plasma;
  for (SpriteHandle surface : {second.stripSurface, second.columnSurface, second.textureSurface, second.bandSurface})
    EXPECT_TRUE(SurfaceIsValid(surface));
  EXPECT_TRUE(QuadIsValid(second.textureQuad));
  // The first band's resources are gone unless their handles were reused.
  for (SpriteHandle surface : {first.stripSurface, first.columnSurface, first.textureSurface, first.bandSurface}) {
    bool reused = surface == second.stripSurface || surface == second.columnSurface ||
                  surface == second.textureSurface || surface == second.bandSurface;
    if (!reused) {
      EXPECT_FALSE(SurfaceIsValid(surface)) << surface;
    }
  }
  const PlasmaBandState kept = Engine.plasma;
  EngineShutdown();
  for (SpriteHandle surface : {kept.stripSurface, kept.columnSurface, kept.textureSurface, kept.bandSurface})
    EXPECT_FALSE(SurfaceIsValid(surface));
  EXPECT_FALSE(QuadIsValid(kept.textureQuad));
}

}  // namespace
