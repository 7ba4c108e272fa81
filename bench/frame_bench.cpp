// The cost of one frame: the whole layered frame of the demo and each of its
// layers alone, set up by the demo script itself on the headless display,
// beside the yardstick of a plain copy of the 640 x 480 x 4 frame.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "demo/assets.h"
#include "demo/script.h"
#include "effects/engine.h"

namespace {

constexpr size_t FramePixels = 640 * 480;

// The demo after its start-up: every effect configured as the demo has it.
struct DemoScene {
  DemoScene() { DemoStart(DemoOptionsHeadless(true, 1)); }
  ~DemoScene() { DemoShutdown(); }
};

// The yardstick: one memcpy of a whole frame between two frame buffers.
void BM_MemcpyFrame(benchmark::State& state) {
  std::vector<Rgb> from(FramePixels, 0x102030), to(FramePixels, 0);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), FramePixels * sizeof(Rgb));
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(FramePixels * sizeof(Rgb)));
}
BENCHMARK(BM_MemcpyFrame);

// Everything a frame draws, back to front (without presenting it).
void BM_DemoFrame(benchmark::State& state) {
  DemoScene scene;
  for (auto _ : state) DemoFrameDraw();
}
BENCHMARK(BM_DemoFrame);

// The frame's layers one by one, in drawing order.
void BM_ScreenClear(benchmark::State& state) {
  DemoScene scene;
  for (auto _ : state) {
    ScreenClear(0, 0, 20);
    benchmark::DoNotOptimize(ScreenPixels(nullptr, nullptr));
  }
}
BENCHMARK(BM_ScreenClear);

// 256 picture columns, 256 shifted rows, one 762 x 130 quad and one band blit.
void BM_PlasmaBandDraw(benchmark::State& state) {
  DemoScene scene;
  for (auto _ : state) PlasmaBandDraw();
}
BENCHMARK(BM_PlasmaBandDraw);

// The logo, with black transparent, over the band.
void BM_LogoBlitKeyed(benchmark::State& state) {
  DemoScene scene;
  SpriteHandle logo = SurfaceLoadBmp(NewHandle, LogoPicture, SurfaceSystem);
  for (auto _ : state) {
    SurfaceBlitKeyed(logo, 30, 50);
    benchmark::DoNotOptimize(ScreenPixels(nullptr, nullptr));
  }
}
BENCHMARK(BM_LogoBlitKeyed);

void BM_StarfieldDraw(benchmark::State& state) {
  DemoScene scene;
  for (auto _ : state) StarfieldDraw();
}
BENCHMARK(BM_StarfieldDraw);

// The eleven bars of one frame.
void BM_RasterBarsDraw(benchmark::State& state) {
  DemoScene scene;
  for (auto _ : state)
    for (int32_t i = 0; i <= 10; ++i) RasterBarDraw(i, 350);
}
BENCHMARK(BM_RasterBarsDraw);

// Up to 23 glyph copies and one keyed strip blit.
void BM_ScrollerDraw(benchmark::State& state) {
  DemoScene scene;
  for (auto _ : state) ScrollerDraw(0);
}
BENCHMARK(BM_ScrollerDraw);

// 99 points turned, sorted and projected; 98 alpha-blended quads.
void BM_BobDraw(benchmark::State& state) {
  DemoScene scene;
  for (auto _ : state) BobDraw();
}
BENCHMARK(BM_BobDraw);

}  // namespace
