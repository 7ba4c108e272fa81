// Set-up costs of the effects on the headless display: filling the colour
// table, painting a raster bar and loading the helix. Their per-frame costs
// are in frame_bench.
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

static void BM_RasterBarCreate(benchmark::State& state) {
  BenchScreen screen;
  for (auto _ : state) RasterBarCreate(0, BenchRgb(150, 150, 50), 12, 100, 1, 200, 2);
}
BENCHMARK(BM_RasterBarCreate);

static void BM_BobObjectLoadDna(benchmark::State& state) {
  BenchScreen screen;
  for (auto _ : state) benchmark::DoNotOptimize(BobObjectLoad(BobObjectText, BobObjectText + BobObjectTextSize));
}
BENCHMARK(BM_BobObjectLoadDna);
