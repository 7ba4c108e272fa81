// The display services' per-frame work at the demo's sizes, on the headless
// back end: clearing the screen, the scroller's keyed strip, the bobs' alpha
// quads and the plasma's stretched quad into its band.
#include <benchmark/benchmark.h>

#include "display/display.h"

namespace {

constexpr int32_t ScreenWidth = 640;
constexpr int32_t ScreenHeight = 480;

// The headless screen for one benchmark.
struct Screen {
  Screen() {
    DisplayInit(DisplayBackend::Headless);
    ScreenOpen(ScreenWidth, ScreenHeight, 32, "Dod");
  }
  ~Screen() { DisplayShutdown(); }
};

// A surface whose pixels are black on every third column and colours elsewhere.
SpriteHandle Patterned(int32_t width, int32_t height, int32_t mode) {
  SpriteHandle surface = SurfaceCreate(NewHandle, width, height, mode);
  Rgb* pixels = SurfacePixels(surface);
  for (int32_t y = 0; y < height; y++)
    for (int32_t x = 0; x < width; x++)
      pixels[y * width + x] = x % 3 == 0 ? 0 : static_cast<Rgb>(x * 7 + y * 13) & 0xFFFFFF;
  return surface;
}

void ScreenClear640x480(benchmark::State& state) {
  Screen screen;
  for (auto _ : state) {
    ScreenClear(0, 0, 20);
    benchmark::DoNotOptimize(ScreenPixels(nullptr, nullptr));
  }
  state.SetItemsProcessed(state.iterations() * ScreenWidth * ScreenHeight);
}
BENCHMARK(ScreenClear640x480);

void BlitKeyed704x32(benchmark::State& state) {
  Screen screen;
  SpriteHandle strip = Patterned(704, 32, SurfacePlain);
  for (auto _ : state) {
    SurfaceBlitKeyed(strip, 0, 370);
    benchmark::DoNotOptimize(ScreenPixels(nullptr, nullptr));
  }
  state.SetItemsProcessed(state.iterations() * ScreenWidth * 32);
}
BENCHMARK(BlitKeyed704x32);

// 98 bobs: a 32 x 32 picture stretched to 24 x 24 with alpha, spread over the screen.
void AlphaQuads98(benchmark::State& state) {
  Screen screen;
  QuadHandle quad = QuadCreate(NewHandle, Patterned(32, 32, SurfaceTexture));
  QuadZoom(quad, 24, 24);
  for (auto _ : state) {
    QuadPassBegin();
    for (int32_t i = 0; i < 98; i++) QuadDraw(quad, (i * 37) % 620 - 4, (i * 53) % 460 - 4, 200);
    QuadPassEnd();
    benchmark::DoNotOptimize(ScreenPixels(nullptr, nullptr));
  }
  state.SetItemsProcessed(state.iterations() * 98);
}
BENCHMARK(AlphaQuads98);

// The plasma's picture, 256 x 256, stretched to 762 x 130 into a 580 x 130 band.
void PlasmaQuad762x130(benchmark::State& state) {
  Screen screen;
  QuadHandle quad = QuadCreate(NewHandle, Patterned(256, 256, SurfaceTexture));
  QuadZoom(quad, 762, 130);
  SpriteHandle band = BandSurfaceCreate(580, 130);
  for (auto _ : state) {
    QuadPassBegin();
    QuadTargetSelect(band);
    QuadDraw(quad, -91, 0, 255);
    QuadPassEnd();
    benchmark::DoNotOptimize(SurfacePixels(band));
  }
  state.SetItemsProcessed(state.iterations() * 580 * 130);
}
BENCHMARK(PlasmaQuad762x130);

}  // namespace
