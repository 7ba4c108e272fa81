// Per-frame cost of the raster bars and the scroller, and of filling the
// colour table, on the headless display.
#include <benchmark/benchmark.h>

#include "demo/assets.h"
#include "display/display.h"
#include "effects/engine.h"

static Rgb BenchRgb(uint32_t red, uint32_t green, uint32_t blue) { return red + 256u * green + 65536u * blue; }

// A headless 640 x 480 screen and a fresh engine for one benchmark.
struct BenchScreen {
  BenchScreen() {
    DisplayInit(DisplayBackend::Headless);
    ScreenOpen(640, 480, 32, "Dod");
    EngineInit();
  }
  ~BenchScreen() { DisplayShutdown(); }
};

static void BM_ColorSlotGradientDemoTable(benchmark::State& state) {
  BenchScreen screen;
  for (auto _ : state) {
    ColorSlotGradient(0, 255, BenchRgb(255, 255, 0), BenchRgb(255, 255, 255));
    ColorSlotGradient(256, 500, BenchRgb(255, 255, 255), BenchRgb(255, 0, 255));
    ColorSlotGradient(501, 755, BenchRgb(255, 0, 255), BenchRgb(255, 0, 0));
    ColorSlotGradient(756, 1000, BenchRgb(255, 0, 0), BenchRgb(255, 255, 0));
    benchmark::DoNotOptimize(Engine.colorSlotTable.data());
  }
}
BENCHMARK(BM_ColorSlotGradientDemoTable);

// The demo's eleven bars, drawn once each: one frame's worth.
static void BM_RasterBarDrawElevenBars(benchmark::State& state) {
  BenchScreen screen;
  for (int32_t i = 0; i <= 10; ++i)
    RasterBarCreate(i, BenchRgb(15 * i, 15 * i, 5 * i), 12, 100, 1, 5 * i + 200, 2);
  for (auto _ : state)
    for (int32_t i = 0; i <= 10; ++i) RasterBarDraw(i, 350);
}
BENCHMARK(BM_RasterBarDrawElevenBars);

static void BM_RasterBarCreate(benchmark::State& state) {
  BenchScreen screen;
  for (auto _ : state) RasterBarCreate(0, BenchRgb(150, 150, 50), 12, 100, 1, 200, 2);
}
BENCHMARK(BM_RasterBarCreate);

// One frame of the demo's scroller: up to 23 glyph copies and one keyed strip blit.
static void BM_ScrollerDrawFrame(benchmark::State& state) {
  BenchScreen screen;
  FontLoad(0, FontPicture);
  TextSet(0, ScrollText);
  ScrollerCreate(0, 0, 0, 370);
  ScrollerSetSpeed(0, 3);
  for (auto _ : state) ScrollerDraw(0);
}
BENCHMARK(BM_ScrollerDrawFrame);
