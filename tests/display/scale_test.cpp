// The picture scaled into a window: where it shows, and its pixels against a
// plain reference scaler and against SDL's own nearest-neighbour scaling blit,
// at every whole-number scale from 1 to 4 and at sizes in between.
#include <SDL.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "display/display_local.h"

namespace {

constexpr uint32_t Guard = 0x12345678;  // output pixels the scaler must not touch
constexpr int32_t Margin = 3;           // guard pixels around the shown rectangle and past each row

// An output of width x height XRGB pixels filled with Guard, its rows at
// least Margin pixels longer and 32-byte aligned, as a window surface's may
// be (so shown rectangles at an x of a multiple of 8 take the aligned stores).
struct Output {
  int32_t width, height;
  int32_t stride;  // pixels from one row to the next
  ptrdiff_t pitch;
  std::vector<uint32_t> storage;
  uint32_t* pixels;
  Output(int32_t w, int32_t h)
      : width(w), height(h), stride((w + Margin + 7) / 8 * 8), pitch(stride * 4),
        storage(static_cast<size_t>(stride * h + 16), Guard) {
    auto address = reinterpret_cast<uintptr_t>(storage.data());
    pixels = storage.data() + (64 - address % 64) % 64 / 4;
  }
  uint8_t* bytes() { return reinterpret_cast<uint8_t*>(pixels); }
  uint32_t at(int32_t x, int32_t y) const { return pixels[y * stride + x]; }
  std::vector<uint32_t> all() const { return std::vector<uint32_t>(pixels, pixels + stride * height); }
};

std::vector<Rgb> Picture(int32_t width, int32_t height, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<Rgb> pixels(static_cast<size_t>(width * height));
  for (Rgb& p : pixels) p = random() & 0xFFFFFFu;
  return pixels;
}

uint32_t Xrgb(Rgb p) { return 0xFF000000u | (p & 0xFFu) << 16 | (p & 0xFF00u) | (p >> 16 & 0xFFu); }

// The picture shown at rect by SDL's scaling blit (the window's usual format).
std::vector<uint32_t> SdlScaled(const std::vector<Rgb>& picture, int32_t width, int32_t height, PictureRect rect) {
  std::vector<Rgb> source = picture;
  SDL_Surface* from = SDL_CreateRGBSurfaceWithFormatFrom(source.data(), width, height, 32, width * 4,
                                                         SDL_PIXELFORMAT_XBGR8888);
  SDL_Surface* to = SDL_CreateRGBSurfaceWithFormat(0, rect.width, rect.height, 32, SDL_PIXELFORMAT_RGB888);
  SDL_Rect whole = {0, 0, rect.width, rect.height};
  EXPECT_EQ(SDL_BlitScaled(from, nullptr, to, &whole), 0);
  std::vector<uint32_t> pixels;
  for (int32_t y = 0; y < rect.height; y++)
    for (int32_t x = 0; x < rect.width; x++)
      pixels.push_back(static_cast<const uint32_t*>(to->pixels)[y * to->pitch / 4 + x] & 0xFFFFFFu);
  SDL_FreeSurface(to);
  SDL_FreeSurface(from);
  return pixels;
}

struct ScaleCase {
  int32_t fromWidth, fromHeight;
  PictureRect shown;
  int32_t outputWidth, outputHeight;
};

std::string Describe(const ScaleCase& c) {
  return std::to_string(c.fromWidth) + "x" + std::to_string(c.fromHeight) + " shown " + std::to_string(c.shown.width) +
         "x" + std::to_string(c.shown.height) + " at " + std::to_string(c.shown.x) + "," + std::to_string(c.shown.y);
}

// Each test runs on the processor's widest paths and again on SSE2 alone.
class ScaleTest : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override { ScaleAvx2Refuse(GetParam()); }
  void TearDown() override { ScaleAvx2Refuse(false); }
};

// Whole-number scales: shown pixel (x, y) is source pixel (x / k, y / k),
// and only the shown rectangle is written.
TEST_P(ScaleTest, WholeScalesRepeatEachPixelAndTouchNothingElse) {
  const ScaleCase cases[] = {
      {640, 480, {0, 0, 640, 480}, 640, 480},        {640, 480, {0, 32, 1280, 960}, 1280, 1024},
      {640, 480, {320, 60, 1280, 960}, 1920, 1080},  {640, 480, {320, 0, 1920, 1440}, 2560, 1440},
      {640, 480, {1, 2, 2560, 1920}, 2563, 1923},    {7, 5, {2, 1, 21, 15}, 26, 17},
      {13, 3, {0, 0, 52, 12}, 52, 12},               {1, 1, {1, 1, 3, 3}, 5, 5},
      {13, 3, {8, 1, 26, 6}, 40, 8},                 {15, 2, {3, 0, 45, 6}, 48, 6},
      {5, 2, {1, 0, 25, 10}, 27, 10},  // a scale without a widening of its own
  };
  for (const ScaleCase& c : cases) {
    SCOPED_TRACE(Describe(c));
    std::vector<Rgb> picture = Picture(c.fromWidth, c.fromHeight, 7);
    ScaleMap map = ScaleMapMake(c.fromWidth, c.fromHeight, c.shown);
    EXPECT_EQ(map.factor, c.shown.width / c.fromWidth);
    Output output(c.outputWidth, c.outputHeight);
    ScaleToXrgb(map, picture.data(), output.bytes(), output.pitch);
    int32_t k = map.factor, wrong = 0, touched = 0;
    for (int32_t y = 0; y < c.outputHeight; y++)
      for (int32_t x = 0; x < output.stride; x++) {
        int32_t sx = x - c.shown.x, sy = y - c.shown.y;
        bool inside = x < c.outputWidth && sx >= 0 && sy >= 0 && sx < c.shown.width && sy < c.shown.height;
        uint32_t got = output.at(x, y);
        if (inside && got != Xrgb(picture[static_cast<size_t>(sy / k * c.fromWidth + sx / k)])) wrong++;
        if (!inside && got != Guard) touched++;
      }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(touched, 0);
  }
}

// Every scale, whole or not, up or down, picks the pixels SDL's scaling blit
// picks, and every shown pixel is opaque.
TEST_P(ScaleTest, EveryScaleMatchesSdlsNearestNeighbourBlit) {
  const ScaleCase cases[] = {
      {640, 480, {0, 0, 640, 480}, 640, 480},     {640, 480, {0, 0, 1280, 960}, 1280, 960},
      {640, 480, {0, 0, 1920, 1440}, 1920, 1440}, {640, 480, {0, 0, 2560, 1920}, 2560, 1920},
      {640, 480, {240, 0, 1440, 1080}, 1920, 1080},  // 2.25: the aspect-filling size of 1920 x 1080
      {640, 480, {0, 0, 1000, 750}, 1000, 750},   {640, 480, {0, 0, 641, 481}, 641, 481},
      {640, 480, {0, 10, 320, 240}, 320, 260},    {640, 480, {0, 0, 333, 250}, 333, 250},
      {640, 480, {0, 0, 1, 1}, 1, 1},             {7, 5, {0, 0, 17, 13}, 17, 13},
      {33, 17, {2, 3, 100, 9}, 104, 14},          {3, 7, {0, 0, 11, 29}, 11, 29},
  };
  for (const ScaleCase& c : cases) {
    SCOPED_TRACE(Describe(c));
    std::vector<Rgb> picture = Picture(c.fromWidth, c.fromHeight, 11);
    std::vector<uint32_t> expected = SdlScaled(picture, c.fromWidth, c.fromHeight, c.shown);
    Output output(c.outputWidth, c.outputHeight);
    ScaleToXrgb(ScaleMapMake(c.fromWidth, c.fromHeight, c.shown), picture.data(), output.bytes(), output.pitch);
    int32_t wrong = 0, translucent = 0;
    for (int32_t y = 0; y < c.shown.height; y++)
      for (int32_t x = 0; x < c.shown.width; x++) {
        uint32_t got = output.at(c.shown.x + x, c.shown.y + y);
        if ((got & 0xFFFFFFu) != expected[static_cast<size_t>(y * c.shown.width + x)]) wrong++;
        if (got >> 24 != 0xFF) translucent++;
      }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(translucent, 0);
  }
}

// The largest whole-number scale that fits, centred; an output smaller than
// the picture keeps its aspect; an empty output shows nothing.
TEST(PictureFitTest, PictureFitsAtWholeScalesWithBorders) {
  struct FitCase {
    int32_t outputWidth, outputHeight;
    PictureRect expected;
  };
  const FitCase cases[] = {
      {640, 480, {0, 0, 640, 480}},      {800, 600, {80, 60, 640, 480}},   {1280, 960, {0, 0, 1280, 960}},
      {1280, 1024, {0, 32, 1280, 960}},  {1920, 1080, {320, 60, 1280, 960}}, {1920, 1200, {320, 120, 1280, 960}},
      {2560, 1440, {320, 0, 1920, 1440}}, {3840, 2160, {640, 120, 2560, 1920}}, {1279, 2000, {319, 760, 640, 480}},
      {320, 240, {0, 0, 320, 240}},      {400, 480, {0, 90, 400, 300}},    {640, 300, {120, 0, 400, 300}},
      {1, 1, {0, 0, 1, 1}},              {0, 0, {0, 0, 0, 0}},             {-5, 480, {0, 0, 0, 0}},
  };
  for (const FitCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.outputWidth) + "x" + std::to_string(c.outputHeight));
    PictureRect got = PictureFit(c.outputWidth, c.outputHeight, 640, 480);
    EXPECT_EQ(got.x, c.expected.x);
    EXPECT_EQ(got.y, c.expected.y);
    EXPECT_EQ(got.width, c.expected.width);
    EXPECT_EQ(got.height, c.expected.height);
  }
}

// Nothing to show (an empty rectangle or picture) writes nothing.
TEST_P(ScaleTest, EmptyPicturesWriteNothing) {
  std::vector<Rgb> picture = Picture(4, 4, 3);
  const ScaleMap maps[] = {ScaleMapMake(4, 4, {0, 0, 0, 0}), ScaleMapMake(4, 4, {1, 1, 0, 3}),
                           ScaleMapMake(0, 4, {0, 0, 4, 4}), ScaleMapMake(4, -1, {0, 0, 4, 4})};
  for (const ScaleMap& map : maps) {
    Output output(6, 6);
    ScaleToXrgb(map, picture.data(), output.bytes(), output.pitch);
    EXPECT_EQ(output.all(), std::vector<uint32_t>(output.all().size(), Guard));
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, ScaleTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& path) { return path.param ? "Sse2" : "Widest"; });

}  // namespace
