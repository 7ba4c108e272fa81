// Surfaces: handles, clearing, opaque and keyed blits clipped at every edge,
// and source rectangles.
#include <algorithm>
#include <cstdlib>

#include "tests/display/display_fixture.h"

namespace {

constexpr Rgb Marker = 0x00ABCDEF;

// What a blit of the 3 x 3 source holding 1 ... 9 to (x, y) of a target
// filled with Marker must leave there, worked out pixel by pixel.
std::vector<Rgb> BlitExpected(int32_t width, int32_t height, int32_t x, int32_t y) {
  std::vector<Rgb> expected(size_t(width) * size_t(height), Marker);
  for (int32_t ty = 0; ty < height; ty++)
    for (int32_t tx = 0; tx < width; tx++) {
      int32_t sx = tx - x, sy = ty - y;
      if (sx >= 0 && sx < 3 && sy >= 0 && sy < 3) expected[size_t(ty * width + tx)] = static_cast<Rgb>(1 + sy * 3 + sx);
    }
  return expected;
}

using SurfaceTest = HeadlessDisplay;

TEST_F(SurfaceTest, HandlesArePositiveAndSurfacesStartBlack) {
  SpriteHandle a = SurfaceCreate(NewHandle, 4, 3, SurfacePlain);
  SpriteHandle b = SurfaceCreate(NewHandle, 2, 2, SurfaceTexture);
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  EXPECT_NE(a, b);
  EXPECT_EQ(SurfaceRead(a), std::vector<Rgb>(12, 0));
  int32_t width = 0, height = 0;
  SurfaceSize(a, &width, &height);
  EXPECT_EQ(width, 4);
  EXPECT_EQ(height, 3);

  // A given handle re-creates the surface there, black again, at the new size.
  SurfacePixels(a)[0] = 7;
  EXPECT_EQ(SurfaceCreate(a, 5, 1, SurfaceSystem), a);
  EXPECT_EQ(SurfaceRead(a), std::vector<Rgb>(5, 0));
  EXPECT_EQ(SurfaceCreate(250, 1, 1, SurfacePlain), 250);
  EXPECT_NE(SurfaceIsValid(250), 0);

  SurfaceFree(a);
  EXPECT_EQ(SurfaceIsValid(a), 0);
  EXPECT_EQ(SurfacePixels(a), nullptr);
  SurfaceSize(a, &width, &height);
  EXPECT_EQ(width, 0);
  EXPECT_EQ(height, 0);
  SurfaceFree(a);  // freeing twice does nothing
  EXPECT_EQ(SurfaceIsValid(0), 0);
  EXPECT_EQ(SurfaceIsValid(BackBuffer), 0);
}

TEST_F(SurfaceTest, UnusableSizesAndHandlesAreRefused) {
  EXPECT_EQ(SurfaceCreate(NewHandle, 0, 5, SurfacePlain), 0);
  EXPECT_EQ(SurfaceCreate(NewHandle, 5, -1, SurfacePlain), 0);
  EXPECT_EQ(SurfaceCreate(NewHandle, 1 << 20, 1 << 20, SurfacePlain), 0);
  EXPECT_EQ(SurfaceCreate(-7, 2, 2, SurfacePlain), 0);
  EXPECT_EQ(SurfaceCreate(1 << 30, 2, 2, SurfacePlain), 0);
}

TEST_F(SurfaceTest, ScreenClearFillsTheCurrentTarget) {
  SpriteHandle surface = SurfaceCreate(NewHandle, 3, 2, SurfacePlain);
  ScreenClear(0, 0, 20);  // the back buffer is the target after ScreenOpen
  int32_t width = 0, height = 0;
  const Rgb* screen = ScreenPixels(&width, &height);
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(screen[0], 20u << 16);
  EXPECT_EQ(screen[width * height - 1], 20u << 16);
  EXPECT_EQ(SurfaceRead(surface), std::vector<Rgb>(6, 0));

  SurfaceSelectTarget(surface);
  ScreenClear(255, 128, 1);
  EXPECT_EQ(SurfaceRead(surface), std::vector<Rgb>(6, 0x0180FF));
  EXPECT_EQ(screen[0], 20u << 16);
  SurfaceSelectTarget(BackBuffer);
  ScreenClear(1, 2, 3);
  EXPECT_EQ(screen[0], 0x030201u);
}

// One row per placement of a 3 x 3 source on a 5 x 4 target: inside, over
// each edge and corner, and fully outside on each side.
TEST_F(SurfaceTest, BlitIsClippedAtEveryEdge) {
  struct Case { int32_t x, y; };
  const Case cases[] = {
      {1, 1},   {0, 0},   {2, 1},   // inside, touching the right edge
      {-1, 1},  {-2, 0},  {1, -1},  {1, -2},  {3, 1},  {4, 2},  {1, 2},  {2, 3},  // over one edge
      {-1, -1}, {3, -2},  {-2, 2},  {4, 3},   // over a corner
      {-3, 1},  {5, 1},   {1, -3},  {1, 4},   {-100, -100}, {1000, 1000},  // fully outside
  };
  SpriteHandle source = SurfaceMade(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9});
  SpriteHandle target = SurfaceCreate(NewHandle, 5, 4, SurfacePlain);
  for (const Case& c : cases) {
    SurfaceSelectTarget(target);
    ScreenClear(0xEF, 0xCD, 0xAB);
    SurfaceBlit(source, c.x, c.y);
    EXPECT_EQ(SurfaceRead(target), BlitExpected(5, 4, c.x, c.y)) << "at " << c.x << ", " << c.y;
  }
}

TEST_F(SurfaceTest, KeyedBlitSkipsOnlyExactBlack) {
  SpriteHandle source = SurfaceMade(2, 2, {0, 0x010000, 0x000001, 0});
  SpriteHandle target = SurfaceFilled(2, 2, Marker);
  SurfaceSelectTarget(target);
  SurfaceBlitKeyed(source, 0, 0);
  EXPECT_EQ(SurfaceRead(target), (std::vector<Rgb>{Marker, 0x010000, 0x000001, Marker}));
  SurfaceBlit(source, 0, 0);
  EXPECT_EQ(SurfaceRead(target), (std::vector<Rgb>{0, 0x010000, 0x000001, 0}));
}

// Source rectangles: cut at the right and bottom, and nothing drawn for a
// corner outside the surface or an empty rectangle.
TEST_F(SurfaceTest, SourceRectangleIsCutOrDrawsNothing) {
  struct Case { int32_t x, y, width, height; std::vector<Rgb> expected; };
  const Rgb M = Marker;
  const Case cases[] = {
      {-1, -1, -1, -1, {1, 2, 3, M, 4, 5, 6, M, 7, 8, 9, M}},  // whole surface
      {1, 1, 2, 2, {5, 6, M, M, 8, 9, M, M, M, M, M, M}},
      {1, 0, 10, 10, {2, 3, M, M, 5, 6, M, M, 8, 9, M, M}},    // cut at the right and bottom
      {2, 2, 5, 1, {9, M, M, M, M, M, M, M, M, M, M, M}},
      {-1, 0, 2, 2, std::vector<Rgb>(12, M)},                  // corner left of the surface
      {0, -1, 2, 2, std::vector<Rgb>(12, M)},
      {3, 0, 1, 1, std::vector<Rgb>(12, M)},                   // corner past the right edge
      {0, 3, 1, 1, std::vector<Rgb>(12, M)},
      {0, 0, 0, 2, std::vector<Rgb>(12, M)},                   // empty
      {0, 0, 2, -4, std::vector<Rgb>(12, M)},
  };
  SpriteHandle source = SurfaceMade(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9});
  SpriteHandle target = SurfaceCreate(NewHandle, 4, 3, SurfacePlain);
  for (const Case& c : cases) {
    SurfaceSelectTarget(target);
    ScreenClear(0xEF, 0xCD, 0xAB);
    SurfaceClip(source, c.x, c.y, c.width, c.height);
    SurfaceBlitKeyed(source, 0, 0);
    EXPECT_EQ(SurfaceRead(target), c.expected) << c.x << ", " << c.y << ", " << c.width << ", " << c.height;
  }
}

// A 1-pixel-wide column window blitted above the target's top, the way the
// plasma builds its columns: the source offset moves down by the overhang.
TEST_F(SurfaceTest, ClippedColumnAboveTheTargetShiftsTheSource) {
  SpriteHandle strip = SurfaceMade(1, 8, {1, 2, 3, 4, 5, 6, 7, 8});
  SpriteHandle column = SurfaceFilled(2, 3, Marker);
  SurfaceClip(strip, 0, 2, 1, 100);  // rows 2 ... 7
  SurfaceSelectTarget(column);
  SurfaceBlit(strip, 1, -2);        // rows 4, 5, 6 land on the target
  EXPECT_EQ(SurfaceRead(column), (std::vector<Rgb>{Marker, 5, Marker, 6, Marker, 7}));
}

TEST_F(SurfaceTest, BlitOntoItselfMovesPixelsIntact) {
  SpriteHandle surface = SurfaceMade(4, 1, {1, 2, 3, 4});
  SurfaceSelectTarget(surface);
  SurfaceClip(surface, 0, 0, 3, 1);
  SurfaceBlitKeyed(surface, 1, 0);
  EXPECT_EQ(SurfaceRead(surface), (std::vector<Rgb>{1, 1, 2, 3}));
  SpriteHandle tall = SurfaceMade(1, 4, {1, 2, 3, 4});
  SurfaceSelectTarget(tall);
  SurfaceBlit(tall, 0, 1);
  EXPECT_EQ(SurfaceRead(tall), (std::vector<Rgb>{1, 1, 2, 3}));
}

// Rows long enough to be copied several pixels at a time: only exact black is
// skipped (a pixel with just the top byte set is copied), also when a row
// moves a few pixels within itself either way.
TEST_F(SurfaceTest, LongKeyedRowsCopyEveryPixelThatIsNotBlack) {
  std::vector<Rgb> row(23);
  for (size_t i = 0; i < row.size(); i++) row[i] = i % 3 == 0 ? 0 : i % 5 == 0 ? 0x01000000u : Rgb(0x10203 * i);
  SpriteHandle source = SurfaceMade(23, 1, row);
  SpriteHandle target = SurfaceFilled(23, 1, Marker);
  SurfaceSelectTarget(target);
  SurfaceBlitKeyed(source, 0, 0);
  std::vector<Rgb> expected(23);
  for (size_t i = 0; i < row.size(); i++) expected[i] = row[i] ? row[i] : Marker;
  EXPECT_EQ(SurfaceRead(target), expected);

  for (int32_t shift : {-3, -2, -1, 1, 2, 5}) {
    std::vector<Rgb> moved = row;
    SpriteHandle surface = SurfaceMade(23, 1, row);
    SurfaceSelectTarget(surface);
    SurfaceClip(surface, shift < 0 ? -shift : 0, 0, 23 - std::abs(shift), 1);
    SurfaceBlitKeyed(surface, shift < 0 ? 0 : shift, 0);
    for (int32_t x = std::max(shift, 0); x < 23 + std::min(shift, 0); x++)
      if (row[size_t(x - shift)]) moved[size_t(x)] = row[size_t(x - shift)];
    EXPECT_EQ(SurfaceRead(surface), moved) << "moved by " << shift;
  }
}

TEST_F(SurfaceTest, DeadSourcesAndTargetsDrawNothing) {
  SpriteHandle source = SurfaceFilled(2, 2, 5);
  SpriteHandle target = SurfaceFilled(2, 2, Marker);
  SurfaceSelectTarget(target);
  SurfaceBlit(12345, 0, 0);
  EXPECT_EQ(SurfaceRead(target), std::vector<Rgb>(4, Marker));
  SurfaceFree(target);
  SurfaceBlit(source, 0, 0);  // the selected target is gone
  ScreenClear(1, 1, 1);
  SurfaceSelectTarget(BackBuffer);
  SurfaceBlit(source, 0, 0);
  EXPECT_EQ(ScreenPixels(nullptr, nullptr)[0], 5u);
}

}  // namespace
