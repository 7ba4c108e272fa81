// Quads: nearest-neighbour stretching, alpha blending, black texels, quad
// targets, clipping, and the life of a quad beside its surface.
#include "tests/display/display_fixture.h"

namespace {

constexpr Rgb Marker = 0x00ABCDEF;

using QuadTest = HeadlessDisplay;

// Draws quad at (x, y) with alpha into a fresh w x h surface filled with
// background, and returns that surface's pixels.
std::vector<Rgb> QuadDrawn(QuadHandle quad, int32_t width, int32_t height, int32_t x, int32_t y, int32_t alpha,
                           Rgb background = Marker) {
  SpriteHandle target = SurfaceFilled(width, height, background);
  QuadPassBegin();
  QuadTargetSelect(target);
  QuadDraw(quad, x, y, alpha);
  QuadPassEnd();
  std::vector<Rgb> pixels = SurfaceRead(target);
  SurfaceFree(target);
  return pixels;
}

TEST_F(QuadTest, StretchSamplesTheNearestTexel) {
  SpriteHandle texture = SurfaceMade(3, 2, {1, 2, 3, 4, 5, 6}, SurfaceTexture);
  QuadHandle quad = QuadCreate(NewHandle, texture);
  ASSERT_GT(quad, 0);
  // Default size: the surface's.
  EXPECT_EQ(QuadDrawn(quad, 3, 2, 0, 0, 255), (std::vector<Rgb>{1, 2, 3, 4, 5, 6}));
  // 3 columns to 5: texel ((2i + 1) * 3) / 10 = 0, 0, 1, 2, 2; 2 rows to 4: 0, 0, 1, 1.
  QuadZoom(quad, 5, 4);
  EXPECT_EQ(QuadDrawn(quad, 5, 4, 0, 0, 255), (std::vector<Rgb>{1, 1, 2, 3, 3,  //
                                                                1, 1, 2, 3, 3,  //
                                                                4, 4, 5, 6, 6,  //
                                                                4, 4, 5, 6, 6}));
  // Shrunk to 2 x 1: columns 0 and 2 (texels 3/4 and 9/4), row 1 (2/2).
  QuadZoom(quad, 2, 1);
  EXPECT_EQ(QuadDrawn(quad, 2, 1, 0, 0, 255), (std::vector<Rgb>{4, 6}));
}

TEST_F(QuadTest, DrawIsClippedToTheTarget) {
  SpriteHandle texture = SurfaceMade(2, 2, {1, 2, 3, 4}, SurfaceTexture);
  QuadHandle quad = QuadCreate(NewHandle, texture);
  QuadZoom(quad, 4, 4);
  const Rgb M = Marker;
  EXPECT_EQ(QuadDrawn(quad, 3, 3, -1, -1, 255), (std::vector<Rgb>{1, 2, 2, 3, 4, 4, 3, 4, 4}));
  EXPECT_EQ(QuadDrawn(quad, 3, 3, 2, 1, 255), (std::vector<Rgb>{M, M, M, M, M, 1, M, M, 1}));
  EXPECT_EQ(QuadDrawn(quad, 3, 3, 3, 0, 255), std::vector<Rgb>(9, M));
  EXPECT_EQ(QuadDrawn(quad, 3, 3, -4, 0, 255), std::vector<Rgb>(9, M));
  QuadZoom(quad, 0, 4);
  EXPECT_EQ(QuadDrawn(quad, 3, 3, 0, 0, 255), std::vector<Rgb>(9, M));
  QuadZoom(quad, 3, -2);
  EXPECT_EQ(QuadDrawn(quad, 3, 3, 0, 0, 255), std::vector<Rgb>(9, M));
}

// alpha mod 256 (its non-negative residue) sets the opacity; per channel
// (src * a + dst * (255 - a) + 127) / 255.
TEST_F(QuadTest, AlphaBlendsPerChannel) {
  struct Case { int32_t alpha; Rgb expected; };
  const Rgb src = 200 | 10 << 8 | 255 << 16, dst = 100 | 250 << 8 | 0 << 16;
  const Case cases[] = {
      {255, src},
      {-1, src},
      {511, src},
      {128, 150 | 130 << 8 | 128 << 16},  // red (200 * 128 + 100 * 127 + 127) / 255 = 150
      {-128, 150 | 130 << 8 | 128 << 16},
      {1, 100 | 249 << 8 | 1 << 16},
      {256, dst},
      {0, dst},
  };
  QuadHandle quad = QuadCreate(NewHandle, SurfaceFilled(1, 1, src, SurfaceTexture));
  for (const Case& c : cases) EXPECT_EQ(QuadDrawn(quad, 1, 1, 0, 0, c.alpha, dst)[0], c.expected) << c.alpha;
}

// Every alpha against channel values at both ends and the middle, on each
// channel alone, so that no channel leaks into its neighbour.
TEST_F(QuadTest, BlendIsExactForEveryAlpha) {
  const uint32_t levels[] = {0, 1, 127, 128, 254, 255};
  SpriteHandle texture = SurfaceCreate(NewHandle, 1, 1, SurfaceTexture);
  QuadHandle quad = QuadCreate(NewHandle, texture);
  for (int shift : {0, 8, 16})
    for (uint32_t s : levels)
      for (uint32_t d : levels) {
        if (s == 0) continue;
        Rgb src = s << shift | (shift == 8 ? 0x010001u : 0x000100u), dst = d << shift;
        SurfacePixels(texture)[0] = src;
        for (uint32_t a = 1; a < 255; a++) {
          Rgb drawn = QuadDrawn(quad, 1, 1, 0, 0, static_cast<int32_t>(a), dst)[0];
          EXPECT_EQ(drawn >> shift & 0xFF, (s * a + d * (255 - a) + 127) / 255) << s << " over " << d << " at " << a;
        }
      }
}

// Quads of every shape against the one-pixel rule: texel ((2i + 1) * tw) /
// (2w), ((2j + 1) * th) / (2h); black skipped; full opacity copies the texel,
// others blend each channel. Shrunk, kept, enlarged a little and a lot, cut at
// the edges, from textures with and without black texels.
TEST_F(QuadTest, EveryDrawnPixelFollowsTheOnePixelRule) {
  constexpr int32_t tw = 7, th = 3;
  std::vector<Rgb> bright(size_t{tw * th}), holed(size_t{tw * th});
  for (size_t k = 0; k < bright.size(); k++) {
    bright[k] = 0x0F1E2D * static_cast<Rgb>(k + 1) & 0xFFFFFF;
    holed[k] = k % 4 == 1 ? 0 : k == 6 ? 0x01000000u : bright[k];
  }
  const Rgb under = 0x00406080;
  struct Shape { int32_t width, height, x, y; };
  const Shape shapes[] = {{3, 2, 0, 0}, {7, 3, 1, 1}, {23, 5, -3, 2}, {40, 4, 5, -1}, {61, 7, -20, 0}};
  for (const std::vector<Rgb>* texels : {&bright, &holed}) {
    QuadHandle quad = QuadCreate(NewHandle, SurfaceMade(tw, th, *texels, SurfaceTexture));
    for (const Shape& shape : shapes) {
      QuadZoom(quad, shape.width, shape.height);
      for (int32_t alpha : {255, 200, 1}) {
        SCOPED_TRACE(testing::Message() << shape.width << " x " << shape.height << " alpha " << alpha);
        constexpr int32_t width = 45, height = 6;
        std::vector<Rgb> drawn = QuadDrawn(quad, width, height, shape.x, shape.y, alpha, under);
        for (int32_t py = 0; py < height; py++)
          for (int32_t px = 0; px < width; px++) {
            int32_t i = px - shape.x, j = py - shape.y;
            Rgb expected = under;
            if (i >= 0 && i < shape.width && j >= 0 && j < shape.height) {
              Rgb texel = (*texels)[size_t(((2 * j + 1) * th) / (2 * shape.height) * tw + ((2 * i + 1) * tw) / (2 * shape.width))];
              if (texel && alpha == 255) expected = texel;
              if (texel && alpha != 255) {
                expected = 0;
                for (int shift : {0, 8, 16}) {
                  uint32_t s = texel >> shift & 0xFF, d = under >> shift & 0xFF, a = static_cast<uint32_t>(alpha);
                  expected |= (s * a + d * (255 - a) + 127) / 255 << shift;
                }
              }
            }
            ASSERT_EQ(drawn[size_t(py * width + px)], expected) << "at " << px << ", " << py;
          }
      }
    }
  }
}

TEST_F(QuadTest, BlackTexelsAreSkipped) {
  QuadHandle quad = QuadCreate(NewHandle, SurfaceMade(2, 1, {0, 7}, SurfaceTexture));
  EXPECT_EQ(QuadDrawn(quad, 2, 1, 0, 0, 255), (std::vector<Rgb>{Marker, 7}));
  EXPECT_EQ(QuadDrawn(quad, 2, 1, 0, 0, 100)[0], Marker);
}

// The plasma's way: a pass sends the quad into a band surface, then back.
TEST_F(QuadTest, PassTargetsABandSurfaceAndEndsAtTheBackBuffer) {
  QuadHandle quad = QuadCreate(NewHandle, SurfaceFilled(2, 2, 9, SurfaceTexture));
  SpriteHandle band = BandSurfaceCreate(4, 2);
  ASSERT_GT(band, 0);
  EXPECT_EQ(SurfaceRead(band), std::vector<Rgb>(8, 0));
  QuadZoom(quad, 6, 2);
  QuadPassBegin();
  QuadTargetSelect(band);
  QuadDraw(quad, -1, 0, 255);
  QuadTargetSelect(BackBuffer);
  QuadDraw(quad, 0, 0, 255);
  QuadTargetSelect(band);
  QuadPassEnd();
  EXPECT_EQ(SurfaceRead(band), std::vector<Rgb>(8, 9));
  const Rgb* screen = ScreenPixels(nullptr, nullptr);
  EXPECT_EQ(screen[5], 9u);
  EXPECT_EQ(screen[6], 0u);
  // After the pass, quads go to the back buffer again, also outside a pass.
  QuadDraw(quad, 10, 0, 255);
  EXPECT_EQ(screen[10], 9u);
}

TEST_F(QuadTest, QuadShowsItsSurfaceLiveAndDiesWithIt) {
  SpriteHandle plain = SurfaceFilled(2, 2, 5, SurfacePlain);
  EXPECT_EQ(QuadCreate(NewHandle, plain), 0);
  EXPECT_EQ(QuadCreate(NewHandle, 4242), 0);

  SpriteHandle texture = SurfaceFilled(1, 1, 5, SurfaceTexture);
  QuadHandle quad = QuadCreate(NewHandle, texture);
  ASSERT_GT(quad, 0);
  EXPECT_NE(QuadIsValid(quad), 0);
  SurfacePixels(texture)[0] = 6;  // rewritten after the quad was made
  EXPECT_EQ(QuadDrawn(quad, 1, 1, 0, 0, 255)[0], 6u);
  EXPECT_EQ(QuadCreate(quad, texture), quad);  // a given handle re-creates the quad

  SurfaceFree(texture);
  EXPECT_EQ(QuadIsValid(quad), 0);
  EXPECT_EQ(QuadDrawn(quad, 1, 1, 0, 0, 255)[0], Marker);
  QuadZoom(quad, 3, 3);  // dead handles are ignored
  QuadFree(quad);

  // Re-creating the surface at its handle ends its quads too.
  texture = SurfaceFilled(1, 1, 5, SurfaceTexture);
  quad = QuadCreate(NewHandle, texture);
  SurfaceCreate(texture, 4, 4, SurfaceTexture);
  EXPECT_EQ(QuadIsValid(quad), 0);
  QuadHandle other = QuadCreate(NewHandle, texture);
  QuadFree(other);
  EXPECT_EQ(QuadIsValid(other), 0);
}

}  // namespace
