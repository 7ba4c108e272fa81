// Shared set-up of the effects tests: a headless 640 x 480 screen, a fresh
// engine and a fixed random seed, plus small picture helpers.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "effects/engine.h"
#include "tests/display/display_fixture.h"

// Each test runs on its own headless display and a freshly initialised engine.
class EngineTest : public HeadlessDisplay {
 protected:
  void SetUp() override {
    HeadlessDisplay::SetUp();
    if (HasFatalFailure()) return;
    EngineInit();
    RandomSeed(12345);
  }

 public:
  // The back buffer pixel at (x, y).
  static Rgb ScreenAt(int32_t x, int32_t y) {
    int32_t width = 0, height = 0;
    const Rgb* pixels = ScreenPixels(&width, &height);
    return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
  }
  // The pixel at (x, y) of a surface.
  static Rgb SurfaceAt(SpriteHandle surface, int32_t x, int32_t y) {
    int32_t width = 0, height = 0;
    SurfaceSize(surface, &width, &height);
    return SurfacePixels(surface)[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
  }
};

// The demo's raster bar i (0 ... 10): RGB(15 i, 15 i, 5 i).
inline Rgb DemoBarColour(int32_t i) {
  auto level = static_cast<uint32_t>(i);
  return RgbMake(15 * level, 15 * level, 5 * level);
}

// An uncompressed 24-bit BMP of width x height whose pixel (x, y) is colourAt(x, y).
inline std::vector<uint8_t> BmpMake(int32_t width, int32_t height, const std::function<Rgb(int32_t, int32_t)>& colourAt) {
  const uint32_t rowBytes = (static_cast<uint32_t>(width) * 3u + 3u) & ~3u;
  const uint32_t dataBytes = rowBytes * static_cast<uint32_t>(height);
  std::vector<uint8_t> bmp(54 + dataBytes, 0);
  auto put16 = [&](size_t at, uint32_t value) {
    bmp[at] = static_cast<uint8_t>(value);
    bmp[at + 1] = static_cast<uint8_t>(value >> 8);
  };
  auto put32 = [&](size_t at, uint32_t value) {
    put16(at, value & 0xFFFFu);
    put16(at + 2, value >> 16);
  };
  bmp[0] = 'B';
  bmp[1] = 'M';
  put32(2, static_cast<uint32_t>(bmp.size()));
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<uint32_t>(width));
  put32(22, static_cast<uint32_t>(height));
  put16(26, 1);
  put16(28, 24);
  put32(34, dataBytes);
  for (int32_t y = 0; y < height; ++y) {
    size_t row = 54 + static_cast<size_t>(height - 1 - y) * rowBytes;  // rows are stored bottom-up
    for (int32_t x = 0; x < width; ++x) {
      Rgb colour = colourAt(x, y);
      bmp[row + 3 * static_cast<size_t>(x)] = static_cast<uint8_t>(colour >> 16);
      bmp[row + 3 * static_cast<size_t>(x) + 1] = static_cast<uint8_t>(colour >> 8);
      bmp[row + 3 * static_cast<size_t>(x) + 2] = static_cast<uint8_t>(colour);
    }
  }
  return bmp;
}
