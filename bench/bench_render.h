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

inline void RenderBench(benchmark::State& state, const void* module, size_t size) {
  constexpr int32_t ChunkFrames = 884;  // about 20 ms, one block of the live ring
  Song* song = SongLoadMemory(module, size);
  XmRenderer* renderer = XmRendererCreate(song);
  if (!renderer) {
    state.SkipWithError(XmLastError());
    SongFree(song);
    return;
  }
  std::vector<int16_t> frames(2 * ChunkFrames);
  XmRendererRender(renderer, frames.data(), ChunkFrames);
  for (auto _ : state) {
    XmRendererRender(renderer, frames.data(), ChunkFrames);
    benchmark::DoNotOptimize(frames.data());
  }
  const int64_t rendered = state.iterations() * ChunkFrames;
  state.SetItemsProcessed(rendered);
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(rendered), benchmark::Counter::kIsRate);
  state.counters["x realtime"] = benchmark::Counter(static_cast<double>(rendered) / XmMixRate, benchmark::Counter::kIsRate);
  XmRendererFree(renderer);
  SongFree(song);
}
