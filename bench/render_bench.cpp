// Offline rendering speed of the module player through a renderer (replay
// engine, voice updates, mixing, conversion), on one thread: the demo tune and
// the busy-voices module, 32 channels sounding all the time.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/bench_modules.h"
#include "bench/bench_render.h"
#include "demo/assets.h"
#include "dod/xm.h"

namespace {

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
