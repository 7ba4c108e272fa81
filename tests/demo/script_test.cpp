// The demo script on the headless back end: what the frames show, how the
// loop ends, and that a capture with a fixed seed is reproducible.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "demo/assets.h"
#include "demo/script.h"
#include "effects/engine.h"
#include "tests/png_read.h"

namespace {

// Options for a run on the headless back end; the start-up's EngineInit puts
// the engine's state back to that of program start, so every test sees the
// frames of a fresh run.
DemoOptions HeadlessOptions() { return DemoOptionsHeadless(true, 1); }

Rgb PixelAt(int32_t x, int32_t y) {
  int32_t width = 0, height = 0;
  const Rgb* pixels = ScreenPixels(&width, &height);
  return pixels[y * width + x];
}

TEST(DemoScript, FirstFrameShowsBackgroundLogoAndEffects) {
  ASSERT_TRUE(DemoStart(HeadlessOptions()));
  EXPECT_EQ(Engine.displayWidth, 640);
  EXPECT_EQ(Engine.displayHeight, 480);
  DemoFrameDraw();
  int32_t width = 0, height = 0;
  ASSERT_NE(ScreenPixels(&width, &height), nullptr);
  EXPECT_EQ(width, 640);
  EXPECT_EQ(height, 480);
  // The clear colour where no effect draws on the first frame.
  EXPECT_EQ(PixelAt(0, 0), Rgb(20 << 16));
  EXPECT_EQ(PixelAt(639, 479), Rgb(20 << 16));
  // All eleven bars start at displacement 0 and bar 10 covers the others:
  // its centre row 350 has the full colour (150, 150, 50).
  EXPECT_EQ(PixelAt(5, 350), Rgb(150 + 150 * 256 + 50 * 65536));
  // The plasma band shows through the logo's black letter faces: a pixel that
  // is black in the picture shows a colour of the (black-free) cycle.
  SpriteHandle logo = SurfaceLoadBmp(NewHandle, LogoPicture, SurfaceSystem);
  int32_t logoWidth = 0, logoHeight = 0;
  SurfaceSize(logo, &logoWidth, &logoHeight);
  ASSERT_EQ(logoWidth, 585);
  ASSERT_EQ(logoHeight, 147);
  const Rgb* picture = SurfacePixels(logo);
  int faces = 0, blackOnScreen = 0;
  for (int32_t y = 0; y < logoHeight; y++)
    for (int32_t x = 0; x < logoWidth; x++) {
      if (picture[y * logoWidth + x] != 0) continue;
      faces++;
      blackOnScreen += PixelAt(30 + x, 50 + y) == 0;
    }
  EXPECT_GT(faces, 1000);
  EXPECT_EQ(blackOnScreen, 0);
  DemoShutdown();
}

TEST(DemoScript, APressDuringTheFirstFrameEndsTheLoopAfterOneFlip) {
  ASSERT_TRUE(DemoStart(HeadlessOptions()));
  DisplayHeadlessMousePress();
  DemoLoop();
  EXPECT_EQ(DisplayHeadlessFlipCount(), 1);
  DemoShutdown();
}

// Golden frames: regenerate with
//   build/dod-capture --frames 180 --every 60 --seed 1 --out tests/demo/golden && rm tests/demo/golden/audio.wav
TEST(DemoScript, FramesWithSeedOneMatchTheGoldenFrames) {
  ASSERT_TRUE(DemoStart(HeadlessOptions()));
  for (int frame = 1; frame <= 180; frame++) {
    DemoFrameDraw();
    ScreenFlip();
    if (frame % 60 != 0) continue;
    char name[64];
    std::snprintf(name, sizeof name, "/tests/demo/golden/frame-%06d.png", frame);
    int32_t goldenWidth = 0, goldenHeight = 0;
    std::vector<Rgb> golden = PngRead(std::string(DOD_SOURCE_DIR) + name, &goldenWidth, &goldenHeight);
    ASSERT_EQ(golden.size(), 640u * 480u) << name;
    int32_t width = 0, height = 0;
    const Rgb* pixels = ScreenPixels(&width, &height);
    int differing = 0;
    for (size_t i = 0; i < golden.size(); i++) differing += pixels[i] != golden[i];
    EXPECT_EQ(differing, 0) << "frame " << frame << " differs from " << name;
  }
  DemoShutdown();
}

}  // namespace
