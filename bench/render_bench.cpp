// Offline rendering speed of the module player: the demo tune through a
// renderer (replay engine, voice updates, mixing, conversion), on one thread.
#include <benchmark/benchmark.h>

#include <vector>

#include "demo/assets.h"
#include "dod/xm.h"

namespace {

constexpr int32_t ChunkFrames = 884;  // about 20 ms, one block of the live ring

// Frames per second, and how many times faster than real time.
void RenderCounters(benchmark::State& state, int64_t frames) {
  state.SetItemsProcessed(frames);
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
  state.counters["x realtime"] =
      benchmark::Counter(static_cast<double>(frames) / MixRate, benchmark::Counter::kIsRate);
}

// 20 ms of the demo tune per iteration; the song plays on past its end.
void BM_RenderDemoTuneBlock(benchmark::State& state) {
  Song* song = SongLoadMemory(TuneModule, TuneModuleSize);
  Renderer* renderer = RendererCreate(song);
  if (!renderer) {
    state.SkipWithError("the demo tune does not load");
    SongFree(song);
    return;
  }
  std::vector<int16_t> frames(2 * ChunkFrames);
  for (auto _ : state) {
    RendererRender(renderer, frames.data(), ChunkFrames);
    benchmark::DoNotOptimize(frames.data());
  }
  RenderCounters(state, state.iterations() * ChunkFrames);
  RendererFree(renderer);
  SongFree(song);
}
BENCHMARK(BM_RenderDemoTuneBlock);

}  // namespace
