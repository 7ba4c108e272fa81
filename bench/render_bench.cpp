// Offline rendering speed of the module player through a renderer (replay
// engine, voice updates, mixing, conversion), on one thread: the demo tune and
// the busy-voices module, 32 channels sounding all the time.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/bench_modules.h"
#include "demo/assets.h"
#include "dod/xm.h"

namespace {

constexpr int32_t ChunkFrames = 884;  // about 20 ms, one block of the live ring

// 20 ms of the module per iteration; the song plays on past its end. Counts
// frames per second, and how many times faster than real time that is.
void RenderBench(benchmark::State& state, const void* module, size_t size) {
  Song* song = SongLoadMemory(module, size);
  Renderer* renderer = RendererCreate(song);
  if (!renderer) {
    state.SkipWithError(PlayerLastError());
    SongFree(song);
    return;
  }
  std::vector<int16_t> frames(2 * ChunkFrames);
  for (auto _ : state) {
    RendererRender(renderer, frames.data(), ChunkFrames);
    benchmark::DoNotOptimize(frames.data());
  }
  const int64_t rendered = state.iterations() * ChunkFrames;
  state.SetItemsProcessed(rendered);
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(rendered), benchmark::Counter::kIsRate);
  state.counters["x realtime"] = benchmark::Counter(static_cast<double>(rendered) / MixRate, benchmark::Counter::kIsRate);
  RendererFree(renderer);
  SongFree(song);
}

void BM_RenderDemoTuneBlock(benchmark::State& state) {
  RenderBench(state, TuneModule, TuneModuleSize);
}
BENCHMARK(BM_RenderDemoTuneBlock);

void BM_RenderBusyVoicesBlock(benchmark::State& state) {
  static const std::vector<uint8_t> module = BusyVoicesModule();
  RenderBench(state, module.data(), module.size());
}
BENCHMARK(BM_RenderBusyVoicesBlock);

}  // namespace
