// 2D drawing: plots, lines with both end points and clipping, and the exact
// pixel sets of small circles.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tests/display/display_fixture.h"

namespace {

constexpr Rgb Ink = 0x00FFFFFF;

using DrawTest = HeadlessDisplay;

// A circle of radius r drawn at (x, y) of a fresh w x h surface, as text.
std::string CircleArt(int32_t width, int32_t height, int32_t x, int32_t y, int32_t radius) {
  SpriteHandle surface = SurfaceCreate(NewHandle, width, height, SurfacePlain);
  DrawBegin(SurfaceDrawTarget(surface));
  DrawCircle(x, y, radius, Ink);
  DrawEnd();
  std::string art = SurfaceArt(surface, Ink);
  SurfaceFree(surface);
  return art;
}

TEST_F(DrawTest, CirclesCoverExactlyTheirPixels) {
  EXPECT_EQ(CircleArt(4, 4, 1, 1, 1),
            "....\n"
            ".##.\n"
            ".##.\n"
            "....\n");
  EXPECT_EQ(CircleArt(6, 6, 3, 3, 2),
            "......\n"
            "..##..\n"
            ".####.\n"
            ".####.\n"
            "..##..\n"
            "......\n");
  EXPECT_EQ(CircleArt(8, 8, 4, 4, 3),
            "........\n"
            "..####..\n"
            ".######.\n"
            ".######.\n"
            ".######.\n"
            ".######.\n"
            "..####..\n"
            "........\n");
  EXPECT_EQ(CircleArt(3, 3, 1, 1, 0), "...\n...\n...\n");
  EXPECT_EQ(CircleArt(3, 3, 1, 1, -4), "...\n...\n...\n");
}

TEST_F(DrawTest, CirclesAreClippedAtTheEdges) {
  EXPECT_EQ(CircleArt(3, 3, 0, 0, 3),
            "###\n"
            "###\n"
            "##.\n");
  EXPECT_EQ(CircleArt(3, 2, 2, 1, 1),
            "...\n"
            "..#\n");
  EXPECT_EQ(CircleArt(3, 3, 1, 1, 1000), "###\n###\n###\n");
  EXPECT_EQ(CircleArt(3, 3, -2000000000, 5, 2000000000), "...\n...\n...\n");
}

struct Line {
  int32_t x1, y1, x2, y2;
};

// Every line has both end points and one pixel per step of its longer axis.
TEST_F(DrawTest, LinesDrawBothEndPoints) {
  const Line cases[] = {
      {0, 0, 7, 0}, {7, 3, 0, 3}, {2, 0, 2, 5}, {2, 5, 2, 0}, {0, 0, 5, 5}, {5, 0, 0, 5},
      {0, 0, 7, 2}, {7, 5, 0, 1}, {1, 0, 3, 5}, {4, 5, 3, 0}, {3, 3, 3, 3},
  };
  SpriteHandle surface = SurfaceCreate(NewHandle, 8, 6, SurfacePlain);
  for (const Line& c : cases) {
    SurfaceSelectTarget(surface);
    ScreenClear(0, 0, 0);
    DrawBegin(SurfaceDrawTarget(surface));
    DrawLine(c.x1, c.y1, c.x2, c.y2, Ink);
    DrawEnd();
    const Rgb* pixels = SurfacePixels(surface);
    EXPECT_EQ(pixels[c.y1 * 8 + c.x1], Ink);
    EXPECT_EQ(pixels[c.y2 * 8 + c.x2], Ink);
    int32_t drawn = 0;
    for (int32_t i = 0; i < 48; i++) drawn += pixels[i] == Ink;
    EXPECT_EQ(drawn, std::max(std::abs(c.x2 - c.x1), std::abs(c.y2 - c.y1)) + 1)
        << c.x1 << ", " << c.y1 << " to " << c.x2 << ", " << c.y2;
  }
}

// A 4 x 3 surface after the lines are drawn into it, as art.
std::string LinesArt(std::initializer_list<Line> lines) {
  SpriteHandle surface = SurfaceCreate(NewHandle, 4, 3, SurfacePlain);
  DrawBegin(SurfaceDrawTarget(surface));
  for (const Line& line : lines) DrawLine(line.x1, line.y1, line.x2, line.y2, Ink);
  DrawEnd();
  return SurfaceArt(surface, Ink);
}

TEST_F(DrawTest, LinesAreClippedToTheTarget) {
  EXPECT_EQ(LinesArt({
                {0, 0, 4, 0},     // one past the right edge, as the raster bars draw
                {-3, 2, 100, 2},
                {-2, -2, 1, 1},   // comes in over the corner
                {-5, 1, -1, 1},   // wholly outside
                {0, 3, 3, 3},
            }),
            "####\n"
            ".#..\n"
            "####\n");
}

// Lines that reach far beyond the target end where they leave it (or are
// skipped when they never touch it), drawing the same pixels as ever.
TEST_F(DrawTest, LinesReachingFarBeyondTheTargetEndAtItsEdge) {
  EXPECT_EQ(LinesArt({
                {0, 0, INT32_MAX, INT32_MAX},
                {3, 0, 3, INT32_MAX},
                {INT32_MIN, INT32_MIN, -1, INT32_MAX},  // wholly left of the target
                {5, INT32_MIN, INT32_MAX, INT32_MAX},   // wholly right of it
            }),
            "#..#\n"
            ".#.#\n"
            "..##\n");
}

TEST_F(DrawTest, PlotsGoToTheChosenTargetOnly) {
  SpriteHandle surface = SurfaceCreate(NewHandle, 2, 2, SurfacePlain);
  DrawBegin(SurfaceDrawTarget(surface));
  DrawPlot(1, 0, Ink);
  DrawPlot(2, 0, Ink);
  DrawPlot(-1, 1, Ink);
  DrawEnd();
  EXPECT_EQ(SurfaceArt(surface, Ink), ".#\n..\n");

  DrawBegin(ScreenDrawTarget());
  DrawPlot(TestScreenWidth - 1, TestScreenHeight - 1, Ink);
  DrawPlot(TestScreenWidth, 0, Ink);
  DrawEnd();
  const Rgb* screen = ScreenPixels(nullptr, nullptr);
  EXPECT_EQ(screen[TestScreenWidth * TestScreenHeight - 1], Ink);
  EXPECT_EQ(screen[TestScreenWidth - 1], 0u);
  EXPECT_EQ(screen[TestScreenWidth], 0u);

  EXPECT_EQ(SurfaceDrawTarget(9999), 0);
  DrawBegin(SurfaceDrawTarget(9999));  // no target: nothing is drawn anywhere
  DrawPlot(0, 0, Ink);
  DrawEnd();
  EXPECT_EQ(screen[0], 0u);
}

}  // namespace
