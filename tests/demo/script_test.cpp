// The demo script on the headless back end: what the frames show, how the
// loop ends, and that a capture with a fixed seed is reproducible.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "demo/assets.h"
#include "demo/script.h"
#include "effects/engine.h"

namespace {

// Options for a run on the headless back end. The engine's state starts as
// at program start, so every test sees the frames of a fresh run.
DemoOptions HeadlessOptions() {
  Engine = EngineState{};
  return DemoOptionsHeadless(true, 1);
}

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
//   build/dod-capture --frames 180 --every 60 --seed 1 --out tests/demo/golden
std::vector<Rgb> PngRead(const std::string& path, int32_t* width, int32_t* height) {
  std::ifstream file(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), {});
  auto be32 = [&](size_t at) {
    return uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
  };
  std::vector<uint8_t> packed;
  *width = *height = 0;
  for (size_t at = 8; at + 12 <= bytes.size();) {
    uint32_t length = be32(at);
    std::string type(bytes.begin() + at + 4, bytes.begin() + at + 8);
    if (at + 12 + length > bytes.size()) break;
    if (type == "IHDR") {
      *width = int32_t(be32(at + 8));
      *height = int32_t(be32(at + 12));
    } else if (type == "IDAT") {
      packed.insert(packed.end(), bytes.begin() + at + 8, bytes.begin() + at + 8 + length);
    }
    at += 12 + length;
  }
  std::vector<uint8_t> raw(size_t(*height) * (1 + 3 * size_t(*width)));
  uLongf rawSize = raw.size();
  if (raw.empty() || uncompress(raw.data(), &rawSize, packed.data(), packed.size()) != Z_OK || rawSize != raw.size())
    return {};
  std::vector<Rgb> pixels;
  for (int32_t y = 0; y < *height; y++) {
    const uint8_t* row = &raw[size_t(y) * (1 + 3 * size_t(*width))];
    if (row[0] != 0) return {};  // our writer uses no filters
    for (int32_t x = 0; x < *width; x++)
      pixels.push_back(row[1 + 3 * x] | row[2 + 3 * x] << 8 | row[3 + 3 * x] << 16);
  }
  return pixels;
}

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
