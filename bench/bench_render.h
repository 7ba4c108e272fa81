// The player benchmarks' one loop: a renderer of a module in memory renders
// 20 ms per iteration (the song plays on past its end), after one such
// stretch untimed so that the notes' fade-in is behind it. Counts frames per
// second and how many times faster than real time that is.
#pragma once
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "dod/xm.h"

// With options, the renderer has them and renders in their format and rate
// (an iteration is then 884 frames at that rate).
inline void RenderBench(benchmark::State& state, const void* module, size_t size,
                        const XmRenderOptions* options = nullptr) {
  constexpr int32_t ChunkFrames = 884;  // about 20 ms, one block of the live ring
  Song* song = SongLoadMemory(module, size);
  XmRenderer* renderer = song ? XmRendererCreateWith(song, options) : nullptr;
  if (!renderer) {
    state.SkipWithError(XmLastError());
    SongFree(song);
    return;
  }
  std::vector<float> frames(2 * ChunkFrames);  // room for either format
  XmRendererRenderAny(renderer, frames.data(), ChunkFrames);
  for (auto _ : state) {
    XmRendererRenderAny(renderer, frames.data(), ChunkFrames);
    benchmark::DoNotOptimize(frames.data());
  }
  const int64_t rendered = state.iterations() * ChunkFrames;
  const double rate = options ? options->rate : XmMixRate;
  state.SetItemsProcessed(rendered);
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(rendered), benchmark::Counter::kIsRate);
  state.counters["x realtime"] = benchmark::Counter(static_cast<double>(rendered) / rate, benchmark::Counter::kIsRate);
  XmRendererFree(renderer);
  SongFree(song);
}
