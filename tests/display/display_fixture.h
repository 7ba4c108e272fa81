// The fixture of the display tests: the headless back end with the screen
// open, and small helpers to fill and read surfaces.
#pragma once
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "display/display.h"

constexpr int32_t TestScreenWidth = 640;
constexpr int32_t TestScreenHeight = 480;

class HeadlessDisplay : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(DisplayInit(DisplayBackend::Headless));
    ASSERT_TRUE(ScreenOpen(TestScreenWidth, TestScreenHeight, 32, "Dod"));
  }
  void TearDown() override { DisplayShutdown(); }
};

// A new surface of width x height holding pixels (rows top-down).
inline SpriteHandle SurfaceMade(int32_t width, int32_t height, const std::vector<Rgb>& pixels,
                                int32_t mode = SurfacePlain) {
  SpriteHandle handle = SurfaceCreate(NewHandle, width, height, mode);
  Rgb* to = SurfacePixels(handle);
  for (size_t i = 0; i < pixels.size(); i++) to[i] = pixels[i];
  return handle;
}

// A new surface filled with one colour.
inline SpriteHandle SurfaceFilled(int32_t width, int32_t height, Rgb colour, int32_t mode = SurfacePlain) {
  return SurfaceMade(width, height, std::vector<Rgb>(static_cast<size_t>(width) * static_cast<size_t>(height), colour), mode);
}

inline std::vector<Rgb> SurfaceRead(SpriteHandle handle) {
  int32_t width = 0, height = 0;
  SurfaceSize(handle, &width, &height);
  const Rgb* pixels = SurfacePixels(handle);
  return pixels ? std::vector<Rgb>(pixels, pixels + static_cast<ptrdiff_t>(width) * height) : std::vector<Rgb>{};
}

// The surface as text, one line per row: '#' where the pixel is ink, '.' elsewhere.
inline std::string SurfaceArt(SpriteHandle handle, Rgb ink) {
  int32_t width = 0, height = 0;
  SurfaceSize(handle, &width, &height);
  const Rgb* pixels = SurfacePixels(handle);
  std::string art;
  for (int32_t y = 0; y < height; y++) {
    for (int32_t x = 0; x < width; x++) art += pixels[y * width + x] == ink ? '#' : '.';
    art += '\n';
  }
  return art;
}
