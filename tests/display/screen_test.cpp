// The platform services and the screen on both back ends: display sizes,
// the back buffer's life, mouse presses, flips and restarting.
#include <SDL.h>

#include <cstdlib>

#include "display/display_local.h"
#include "tests/display/display_fixture.h"

namespace {

class ScreenTest : public testing::Test {
 protected:
  void TearDown() override { DisplayShutdown(); }
};

TEST_F(ScreenTest, DisplaySizeIsTheDesktopUntilTheScreenOpens) {
  int32_t width = -1, height = -1;
  DisplayModeSize(&width, &height);  // not started yet
  EXPECT_EQ(width, 0);
  EXPECT_EQ(height, 0);

  ASSERT_TRUE(DisplayInit(DisplayBackend::Headless));
  DisplayModeSize(&width, &height);
  EXPECT_EQ(width, 1920);
  EXPECT_EQ(height, 1080);
  DisplayHeadlessDesktopSet(800, 600);
  DisplayModeSize(&width, &height);
  EXPECT_EQ(width, 800);
  EXPECT_EQ(height, 600);

  EXPECT_EQ(ScreenPixels(&width, &height), nullptr);
  EXPECT_EQ(width, 0);
  ASSERT_TRUE(ScreenOpen(640, 480, 32, "Dod"));
  DisplayModeSize(&width, &height);
  EXPECT_EQ(width, 640);
  EXPECT_EQ(height, 480);
  const Rgb* pixels = ScreenPixels(&width, &height);
  ASSERT_NE(pixels, nullptr);
  EXPECT_EQ(width, 640);
  EXPECT_EQ(height, 480);
  EXPECT_EQ(pixels[0], 0u);
  EXPECT_EQ(pixels[640 * 480 - 1], 0u);

  ScreenClose();
  EXPECT_EQ(ScreenPixels(nullptr, nullptr), nullptr);
  DisplayModeSize(&width, &height);
  EXPECT_EQ(width, 800);
  EXPECT_EQ(height, 600);

  // The services end, and the desktop is the default again.
  DisplayShutdown();
  ASSERT_TRUE(DisplayInit(DisplayBackend::Headless));
  DisplayModeSize(&width, &height);
  EXPECT_EQ(width, 1920);
  EXPECT_EQ(height, 1080);
}

TEST_F(ScreenTest, ScreenNeedsStartedServicesAndAUsableSize) {
  EXPECT_FALSE(ScreenOpen(640, 480, 32, "Dod"));
  ASSERT_TRUE(DisplayInit(DisplayBackend::Headless));
  EXPECT_FALSE(ScreenOpen(0, 480, 32, "Dod"));
  EXPECT_FALSE(ScreenOpen(640, -1, 32, "Dod"));
  EXPECT_FALSE(ScreenOpen(16385, 480, 32, "Dod"));   // wider than any surface
  EXPECT_FALSE(ScreenOpen(16384, 8192, 32, "Dod"));  // 2^27 pixels, more than any surface holds
  EXPECT_TRUE(ScreenOpen(640, 480, 32, nullptr));
}

TEST_F(ScreenTest, MousePressIsReportedOnceAndFlipsAreCounted) {
  ASSERT_TRUE(DisplayInit(DisplayBackend::Headless));
  ASSERT_TRUE(ScreenOpen(640, 480, 32, "Dod"));
  EXPECT_FALSE(MouseLeftPoll());
  DisplayHeadlessMousePress();
  EXPECT_TRUE(MouseLeftPoll());
  EXPECT_FALSE(MouseLeftPoll());
  ScreenFlip();
  ScreenFlip();
  EXPECT_EQ(DisplayHeadlessFlipCount(), 2);
}

// Shutdown frees every surface and quad; the services start again cleanly,
// many times over.
TEST_F(ScreenTest, ShutdownFreesEverythingAndTheServicesRestart) {
  for (int round = 0; round < 20; round++) {
    ASSERT_TRUE(DisplayInit(DisplayBackend::Headless));
    ASSERT_TRUE(ScreenOpen(640, 480, 32, "Dod"));
    SpriteHandle surface = SurfaceCreate(NewHandle, 8, 8, SurfaceTexture);
    QuadHandle quad = QuadCreate(NewHandle, surface);
    ASSERT_GT(quad, 0);
    SurfaceSelectTarget(surface);  // left selected on purpose
    DisplayShutdown();
    EXPECT_EQ(SurfaceIsValid(surface), 0);
    EXPECT_EQ(QuadIsValid(quad), 0);
    EXPECT_EQ(ScreenPixels(nullptr, nullptr), nullptr);
  }
  // After a restart blits go to the back buffer again.
  ASSERT_TRUE(DisplayInit(DisplayBackend::Headless));
  ASSERT_TRUE(ScreenOpen(4, 4, 32, "Dod"));
  ScreenClear(9, 0, 0);
  EXPECT_EQ(ScreenPixels(nullptr, nullptr)[15], 9u);
}

// The SDL back end with SDL's dummy video driver: it opens, flips and closes.
TEST_F(ScreenTest, SdlBackEndOpensAndFlips) {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  if (!DisplayInit(DisplayBackend::Sdl)) GTEST_SKIP() << "SDL video cannot start here";
  int32_t width = 0, height = 0;
  DisplayModeSize(&width, &height);
  EXPECT_GT(width, 0);
  EXPECT_GT(height, 0);
  ASSERT_TRUE(ScreenOpen(640, 480, 32, "Dod"));
  DisplayModeSize(&width, &height);
  EXPECT_EQ(width, 640);
  EXPECT_EQ(height, 480);
  ScreenClear(0, 0, 20);
  for (int frame = 0; frame < 3; frame++) ScreenFlip();
  EXPECT_FALSE(MouseLeftPoll());
  ScreenClose();
  DisplayShutdown();
  ASSERT_TRUE(DisplayInit(DisplayBackend::Sdl));
  EXPECT_TRUE(ScreenOpen(640, 480, 32, "Dod"));
}

// The window SDL made for the screen (the one titled "Dod").
SDL_Window* DodWindow() {
  for (Uint32 id = 1; id < 1000; id++) {
    SDL_Window* window = SDL_GetWindowFromID(id);
    if (window && std::string(SDL_GetWindowTitle(window)) == "Dod") return window;
  }
  return nullptr;
}

// On the software path the picture lands in the window's own pixels, at a
// whole-number scale, centred, with black borders that the next frames leave
// alone; a driver like the dummy one shows nothing and says so.
TEST_F(ScreenTest, SdlBackEndDrawsThePictureCentredWithBlackBorders) {
  EXPECT_FALSE(DisplaySdlVisible());  // not started
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  if (!DisplayInit(DisplayBackend::Sdl)) GTEST_SKIP() << "SDL video cannot start here";
  EXPECT_FALSE(DisplaySdlVisible());
  ASSERT_TRUE(ScreenOpen(640, 480, 32, "Dod"));
  SDL_Window* window = DodWindow();
  ASSERT_NE(window, nullptr);
  for (Rgb colour : {RgbMake(10, 20, 30), RgbMake(200, 100, 50)}) {
    ScreenClear(0, 0, 0);
    ScreenClear(static_cast<int32_t>(colour & 0xFF), static_cast<int32_t>(colour >> 8 & 0xFF),
                static_cast<int32_t>(colour >> 16));
    ScreenFlip();
    SDL_Surface* surface = SDL_GetWindowSurface(window);
    ASSERT_NE(surface, nullptr);
    ASSERT_EQ(surface->format->format, SDL_PIXELFORMAT_RGB888);
    PictureRect shown = PictureFit(surface->w, surface->h, 640, 480);
    int32_t wrong = 0;
    for (int32_t y = 0; y < surface->h; y++)
      for (int32_t x = 0; x < surface->w; x++) {
        uint32_t got = static_cast<const uint32_t*>(surface->pixels)[y * surface->pitch / 4 + x] & 0xFFFFFFu;
        bool inside = x >= shown.x && y >= shown.y && x < shown.x + shown.width && y < shown.y + shown.height;
        uint32_t want = inside ? (colour & 0xFF) << 16 | (colour & 0xFF00) | colour >> 16 : 0u;
        if (got != want) wrong++;
      }
    EXPECT_EQ(wrong, 0) << surface->w << "x" << surface->h;
  }
}

}  // namespace
