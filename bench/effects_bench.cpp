// Per-frame cost of the plasma band, the starfield, the vector bobs and the
// whole layered frame, set up by the demo script itself on the headless
// display, and the cost of loading the helix.
#include <benchmark/benchmark.h>

#include "demo/assets.h"
#include "demo/script.h"
#include "effects/engine.h"

// The demo after its start-up: every effect configured as the demo has it.
struct DemoScene {
  DemoScene() {
    Engine = EngineState{};
    DemoStart(DemoOptionsHeadless(true, 1));
  }
  ~DemoScene() { DemoShutdown(); }
};

// 256 column blits, 256 row blits, one 762 x 130 quad and one band blit.
static void BM_PlasmaBandDrawFrame(benchmark::State& state) {
  DemoScene scene;
  for (auto _ : state) PlasmaBandDraw();
}
BENCHMARK(BM_PlasmaBandDrawFrame);

static void BM_StarfieldDrawFrame(benchmark::State& state) {
  DemoScene scene;
  for (auto _ : state) StarfieldDraw();
}
BENCHMARK(BM_StarfieldDrawFrame);

// 99 points turned, sorted and projected; 98 alpha-blended quads.
static void BM_BobDrawFrame(benchmark::State& state) {
  DemoScene scene;
  for (auto _ : state) BobDraw();
}
BENCHMARK(BM_BobDrawFrame);

// Everything a frame draws, back to front (without presenting it).
static void BM_DemoFrameDraw(benchmark::State& state) {
  DemoScene scene;
  for (auto _ : state) DemoFrameDraw();
}
BENCHMARK(BM_DemoFrameDraw);

static void BM_BobObjectLoadDna(benchmark::State& state) {
  DemoScene scene;
  for (auto _ : state) benchmark::DoNotOptimize(BobObjectLoad(BobObjectText, BobObjectText + BobObjectTextSize));
}
BENCHMARK(BM_BobObjectLoadDna);
