// Per-frame cost of the plasma band, the starfield and the vector bobs with
// the demo's settings, and of loading the helix, on the headless display.
#include <benchmark/benchmark.h>

#include "demo/assets.h"
#include "display/display.h"
#include "effects/engine.h"

// A headless 640 x 480 screen, a fresh engine and the demo's colour cycle.
struct DemoScene {
  DemoScene() {
    DisplayInit(DisplayBackend::Headless);
    ScreenOpen(640, 480, 32, "Dod");
    EngineInit();
    RandomSeed(1);
    const Rgb yellow = 0x00FFFF, white = 0xFFFFFF, magenta = 0xFF00FF, red = 0x0000FF;
    ColorSlotGradient(0, 255, yellow, white);
    ColorSlotGradient(256, 500, white, magenta);
    ColorSlotGradient(501, 755, magenta, red);
    ColorSlotGradient(756, 1000, red, yellow);
  }
  ~DemoScene() {
    EngineShutdown();
    DisplayShutdown();
  }
};

// 256 column blits, 256 row blits, one 762 x 130 quad and one band blit.
static void BM_PlasmaBandDrawFrame(benchmark::State& state) {
  DemoScene scene;
  PlasmaBandCreate(1, 30, 50, 580, 130);
  PlasmaBandSetWaves(0, 145, 5, 20, 6, 1.5f);
  for (auto _ : state) PlasmaBandDraw();
}
BENCHMARK(BM_PlasmaBandDrawFrame);

static void BM_StarfieldDrawFrame(benchmark::State& state) {
  DemoScene scene;
  StarfieldCreate(500, 50.0f);
  StarfieldSetSpin(1.5f);
  for (auto _ : state) StarfieldDraw();
}
BENCHMARK(BM_StarfieldDrawFrame);

// 99 points turned, sorted and projected; 98 alpha-blended quads.
static void BM_BobDrawFrame(benchmark::State& state) {
  DemoScene scene;
  BobObjectLoad(BobObjectText, BobObjectText + BobObjectTextSize);
  BobImageSet(0, BobPicture);
  BobSetSpinZ(2.0f);
  BobSetSpinY(1.0f);
  BobSetSpinX(3.0f);
  BobSetSwingX(222, 2.1f);
  BobSetSwingZ(222, 2.1f);
  for (auto _ : state) BobDraw();
}
BENCHMARK(BM_BobDrawFrame);

static void BM_BobObjectLoadDna(benchmark::State& state) {
  DemoScene scene;
  for (auto _ : state) benchmark::DoNotOptimize(BobObjectLoad(BobObjectText, BobObjectText + BobObjectTextSize));
}
BENCHMARK(BM_BobObjectLoadDna);
