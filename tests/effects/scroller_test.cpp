// Bitmap-font scroller: glyph cells, the scroll positions frame by frame, the
// restart of the text, the strip that is never cleared, and a rendered frame
// of the demo's bars and scroll text.
#include <cstring>

#include "demo/assets.h"
#include "tests/effects/engine_fixture.h"

constexpr Rgb Background = 20u * 65536u;  // the demo's dark blue, RGB(0, 0, 20)
constexpr int32_t ScrollRow = 370;

// A test font: cell n (the character 32 + n) is filled with CellColour(n)
// below a black top row; the space cell is all black, as in a real font.
static Rgb CellColour(int32_t cell) { return RgbMake(static_cast<uint32_t>(cell) + 1, 0x80, 0x40); }
static std::vector<uint8_t> TestFontMake() {
  return BmpMake(320, 192, [](int32_t x, int32_t y) -> Rgb {
    int32_t cell = (y / 32) * 10 + x / 32;
    return cell == 0 || y % 32 == 0 ? 0 : CellColour(cell);
  });
}

static const uint8_t* Text(const char* text) { return reinterpret_cast<const uint8_t*>(text); }

class ScrollerTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    font = TestFontMake();
    FontLoad(0, font.data());
  }
  // Creates scroller 0 over text 0 at row 370 with the given speed.
  static void DemoScrollerCreate(const char* text, int32_t speed) {
    TextSet(0, Text(text));
    ScrollerCreate(0, 0, 0, ScrollRow);
    ScrollerSetSpeed(0, speed);
  }
  static void FrameDraw(int32_t slot = 0) {
    ScreenClear(0, 0, 20);
    ScrollerDraw(slot);
  }
  std::vector<uint8_t> font;
};

TEST_F(ScrollerTest, EachCodeDrawsItsOwnCellAndCodesWithoutOneDrawNothing) {
  SpriteHandle target = SurfaceCreate(NewHandle, 32 * 14, 40, SurfacePlain);
  SurfaceSelectTarget(target);
  ScreenClear(255, 255, 255);
  const char* text = "ABCDEFGHIJ[ a\n";
  FontDrawText(0, 0, Text(text), static_cast<int32_t>(std::strlen(text)));
  SurfaceSelectTarget(BackBuffer);
  // "A" ... "J" are cells 33 ... 42: row 3 columns 3 ... 9, then row 4 columns 0 ... 2.
  const int32_t cells[] = {33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 59};
  for (int32_t i = 0; i < 11; ++i) {
    EXPECT_EQ(SurfaceAt(target, 32 * i + 16, 16), CellColour(cells[i])) << text[i];
    EXPECT_EQ(SurfaceAt(target, 32 * i + 16, 0), 0u) << "the glyph background is copied too";
    EXPECT_EQ(SurfaceAt(target, 32 * i + 16, 32), RgbMake(255, 255, 255)) << "glyphs are 32 rows high";
  }
  EXPECT_EQ(SurfaceAt(target, 32 * 11 + 5, 20), 0u);                      // the space: cell 0, all black
  EXPECT_EQ(SurfaceAt(target, 32 * 12 + 5, 20), RgbMake(255, 255, 255));  // "a": no cell, left as it was
  EXPECT_EQ(SurfaceAt(target, 32 * 13 + 5, 20), RgbMake(255, 255, 255));  // a control code likewise

  SurfaceSelectTarget(target);
  ScreenClear(255, 255, 255);
  FontDrawText(9, 0, Text("AB"), 2);  // a slot with no font
  FontDrawText(0, 0, Text("AB"), 0);  // nothing to draw
  SurfaceSelectTarget(BackBuffer);
  EXPECT_EQ(SurfaceAt(target, 16, 16), RgbMake(255, 255, 255));
}

TEST_F(ScrollerTest, CreateSizesTheStripByTheDisplayAndTakesTheTextLength) {
  DemoScrollerCreate("HELLO", 3);
  const Scroller& scroller = Engine.scrollerTable[0];
  EXPECT_EQ(scroller.stripWidth, 704);
  EXPECT_EQ(scroller.glyphX, 640);
  EXPECT_EQ(scroller.textPos, 1);
  EXPECT_EQ(scroller.textLength, 6);  // the appended space counts
  EXPECT_EQ(scroller.scrollerSpeed, 3);
  EXPECT_EQ(scroller.screenY, ScrollRow);
  int32_t width = 0, height = 0;
  SurfaceSize(scroller.strip, &width, &height);
  EXPECT_EQ(width, 704);
  EXPECT_EQ(height, 32);

  SpriteHandle old = scroller.strip;
  FrameDraw();
  ScrollerCreate(0, 0, 0, 100);  // again: a fresh strip, the start of the text, speed 1
  EXPECT_FALSE(SurfaceIsValid(old) && old != scroller.strip);
  EXPECT_EQ(scroller.glyphX, 640);
  EXPECT_EQ(scroller.scrollerSpeed, 1);
  EXPECT_EQ(scroller.screenY, 100);
}

TEST_F(ScrollerTest, FirstCharacterEntersFromJustBeyondTheRightEdge) {
  DemoScrollerCreate("HELLO WORLD", 3);
  const Scroller& scroller = Engine.scrollerTable[0];
  FrameDraw();  // drawn at x = 640 in the strip: nothing on screen yet
  EXPECT_EQ(SurfaceAt(scroller.strip, 640 + 16, 16), CellColour('H' - 32));
  EXPECT_EQ(SurfaceAt(scroller.strip, 672 + 16, 16), CellColour('E' - 32));
  for (int32_t x = 0; x < TestScreenWidth; ++x) ASSERT_EQ(ScreenAt(x, ScrollRow + 16), Background) << x;
  EXPECT_EQ(scroller.glyphX, 637);

  for (int frame = 2; frame <= 11; ++frame) FrameDraw();
  EXPECT_EQ(scroller.glyphX, 607);
  FrameDraw();  // drawn at 607: the whole glyph is on screen
  EXPECT_EQ(ScreenAt(607, ScrollRow + 16), CellColour('H' - 32));
  EXPECT_EQ(ScreenAt(638, ScrollRow + 16), CellColour('H' - 32));
  EXPECT_EQ(ScreenAt(606, ScrollRow + 16), Background);
  EXPECT_EQ(ScreenAt(607, ScrollRow), Background);  // the glyph's black top row is transparent
  EXPECT_EQ(ScreenAt(607, ScrollRow + 1), CellColour('H' - 32));
  EXPECT_EQ(ScreenAt(607, ScrollRow + 31), CellColour('H' - 32));
  EXPECT_EQ(ScreenAt(607, ScrollRow + 32), Background);
}

TEST_F(ScrollerTest, TextAdvancesOneCharacterWhenTheFirstDropsBelowMinus32) {
  DemoScrollerCreate("HELLO WORLD", 3);
  const Scroller& scroller = Engine.scrollerTable[0];
  for (int frame = 1; frame <= 224; ++frame) FrameDraw();
  EXPECT_EQ(scroller.glyphX, -32);
  EXPECT_EQ(scroller.textPos, 1);
  FrameDraw();
  EXPECT_EQ(scroller.glyphX, -3);
  EXPECT_EQ(scroller.textPos, 2);
  FrameDraw();  // "E" is now the first character, drawn at -3
  EXPECT_EQ(ScreenAt(0, ScrollRow + 16), CellColour('E' - 32));
  EXPECT_EQ(ScreenAt(29, ScrollRow + 16), CellColour('L' - 32));
}

TEST_F(ScrollerTest, TextRestartsAt672OnlyAfterItsTrailingSpaceHasLeft) {
  DemoScrollerCreate("AB", 3);  // "AB " with the appended space
  const Scroller& scroller = Engine.scrollerTable[0];
  int frames = 0;
  int32_t lastPos = 1;
  while (frames < 1000) {
    int32_t x = scroller.glyphX, pos = scroller.textPos;
    FrameDraw();
    ++frames;
    // Behind the end of the text the strip is black: the trailing space has wiped it.
    int32_t drawnEnd = x + 32 * (scroller.textLength - pos + 1);
    for (int32_t column = std::max(drawnEnd, 0); column < scroller.stripWidth; ++column)
      ASSERT_EQ(SurfaceAt(scroller.strip, column, 16), 0u) << "frame " << frames << " column " << column;
    if (scroller.textPos < lastPos) break;
    lastPos = scroller.textPos;
  }
  EXPECT_EQ(frames, 246);  // 225 frames to the first step, then 10 and 11 more
  EXPECT_EQ(scroller.textPos, 1);
  EXPECT_EQ(scroller.glyphX, 672);
  FrameDraw();  // comes in again from beyond the right edge
  EXPECT_EQ(SurfaceAt(scroller.strip, 672 + 16, 16), CellColour('A' - 32));
  for (int32_t x = 0; x < TestScreenWidth; ++x) ASSERT_EQ(ScreenAt(x, ScrollRow + 16), Background) << x;
}

TEST_F(ScrollerTest, StripIsNeverClearedBetweenFrames) {
  DemoScrollerCreate("AaB", 3);
  const Scroller& scroller = Engine.scrollerTable[0];
  FrameDraw();  // "A" at 640 ... 671
  FrameDraw();  // "A" at 637 ... 668; the "a" cell from 669 on is not drawn
  EXPECT_EQ(SurfaceAt(scroller.strip, 670, 16), CellColour('A' - 32));
}

TEST_F(ScrollerTest, NegativeSpeedMovesLikeItsMagnitudeAndZeroStandsStill) {
  TextSet(0, Text("SPEED TEST"));
  ScrollerCreate(0, 0, 0, ScrollRow);
  ScrollerCreate(1, 0, 0, ScrollRow + 40);
  ScrollerSetSpeed(0, 3);
  ScrollerSetSpeed(1, -3);
  EXPECT_EQ(Engine.scrollerTable[1].scrollerSpeed, 3);
  for (int frame = 0; frame < 600; ++frame) {
    ScrollerDraw(0);
    ScrollerDraw(1);
    ASSERT_EQ(Engine.scrollerTable[0].glyphX, Engine.scrollerTable[1].glyphX) << frame;
    ASSERT_EQ(Engine.scrollerTable[0].textPos, Engine.scrollerTable[1].textPos) << frame;
  }
  ScrollerSetSpeed(0, 0);
  int32_t x = Engine.scrollerTable[0].glyphX, pos = Engine.scrollerTable[0].textPos;
  for (int frame = 0; frame < 50; ++frame) ScrollerDraw(0);
  EXPECT_EQ(Engine.scrollerTable[0].glyphX, x);
  EXPECT_EQ(Engine.scrollerTable[0].textPos, pos);
}

TEST_F(ScrollerTest, WithoutAFontTheScrollerStillAdvancesAndShowsNothing) {
  TextSet(0, Text("NO FONT"));
  ScrollerCreate(0, 0, 7, ScrollRow);
  ScrollerSetSpeed(0, 3);
  for (int frame = 0; frame < 40; ++frame) FrameDraw();
  EXPECT_EQ(Engine.scrollerTable[0].glyphX, 640 - 120);
  for (int32_t x = 0; x < TestScreenWidth; ++x) ASSERT_EQ(ScreenAt(x, ScrollRow + 16), Background) << x;

  FrameDraw(5);  // never created: nothing happens
  EXPECT_EQ(Engine.scrollerTable[5].strip, 0);
  EXPECT_EQ(ScreenAt(320, ScrollRow + 16), Background);
}

TEST_F(ScrollerTest, TextShorterThanAtCreationDrawsWhatIsLeft) {
  DemoScrollerCreate("A LONGER TEXT", 32);
  for (int frame = 0; frame < 40; ++frame) FrameDraw();
  TextSet(0, Text("AB"));  // textLength stays 14; positions past the new end draw nothing
  for (int frame = 0; frame < 100; ++frame) FrameDraw();
  EXPECT_EQ(Engine.scrollerTable[0].textLength, 14);
}

TEST_F(EngineTest, DemoFontAndTextFitTogether) {
  FontLoad(0, FontPicture);
  SpriteHandle font = Engine.fontTable[0];
  int32_t width = 0, height = 0;
  SurfaceSize(font, &width, &height);
  ASSERT_EQ(width, 320);
  ASSERT_EQ(height, 192);
  for (int32_t y = 0; y < 32; ++y)
    for (int32_t x = 0; x < 32; ++x) ASSERT_EQ(SurfaceAt(font, x, y), 0u) << "the space cell is black";
  size_t length = std::strlen(reinterpret_cast<const char*>(ScrollText));
  ASSERT_GT(length, 0u);
  for (size_t i = 0; i < length; ++i) {
    EXPECT_GE(ScrollText[i], 32) << i;
    EXPECT_LE(ScrollText[i], 91) << i;
  }
}

// Frame 181 of the demo's bars and scroller: every bar at its peak, top row
// 244, and the scroll text's first character drawn at x = 100 on row 370.
TEST_F(EngineTest, RenderedFrameShowsTheBarsAndTheScrollText) {
  FontLoad(0, FontPicture);
  TextSet(0, ScrollText);
  ScrollerCreate(0, 0, 0, ScrollRow);
  ScrollerSetSpeed(0, 3);
  for (int32_t i = 0; i <= 10; ++i)
    RasterBarCreate(i, DemoBarColour(i), 12, 100, 1, 5 * i + 200, RasterMotionBounce);
  for (int frame = 1; frame <= 181; ++frame) {
    ScreenClear(0, 0, 20);
    for (int32_t i = 0; i <= 10; ++i) RasterBarDraw(i, 350);
    ScrollerDraw(0);
  }
  const Rgb barRows[12] = {
      RgbMake(0, 0, 0),      RgbMake(25, 25, 8),    RgbMake(50, 50, 17),   RgbMake(75, 75, 25),
      RgbMake(100, 100, 33), RgbMake(125, 125, 42), RgbMake(150, 150, 50), RgbMake(125, 125, 42),
      RgbMake(100, 100, 33), RgbMake(75, 75, 25),   RgbMake(50, 50, 17),   RgbMake(25, 25, 8),
  };
  SpriteHandle font = Engine.fontTable[0];
  const std::vector<uint8_t>& text = Engine.textTable[0];
  for (int32_t y = 0; y < TestScreenHeight; ++y) {
    for (int32_t x = 0; x < TestScreenWidth; ++x) {
      Rgb expected = Background;
      if (y >= 244 && y < 256) expected = barRows[y - 244];
      if (y >= ScrollRow && y < ScrollRow + 32 && x >= 100) {
        size_t index = static_cast<size_t>(x - 100) / 32;
        int32_t cell = index < text.size() ? text[index] - 32 : 0;
        Rgb glyph = SurfaceAt(font, 32 * (cell % 10) + (x - 100) % 32, 32 * (cell / 10) + y - ScrollRow);
        if (glyph != 0) expected = glyph;
      }
      ASSERT_EQ(ScreenAt(x, y), expected) << "(" << x << ", " << y << ")";
    }
  }
}
