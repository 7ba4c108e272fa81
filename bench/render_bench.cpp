// Offline rendering speed of the module player: whole blocks of the demo tune
// (replay engine, voice updates, mixing, conversion), on one thread.
#include <benchmark/benchmark.h>

#include "demo/memory_stream.h"
#include "player/player_local.h"

namespace {

Song* TuneStart() {
  PlayerSetFileCallbacks(MemoryStreamOpen, MemoryStreamClose, MemoryStreamRead, MemoryStreamSeek, MemoryStreamTell);
  Song* song = SongLoad("", nullptr);
  if (song && !OfflineRenderStart(song)) {
    SongFree(song);
    return nullptr;
  }
  return song;
}

void TuneStop(Song* song) {
  OfflineRenderStop();
  SongFree(song);
}

// Frames per second, and how many times faster than real time.
void RenderCounters(benchmark::State& state, int64_t frames) {
  state.SetItemsProcessed(frames);
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
  state.counters["x realtime"] =
      benchmark::Counter(static_cast<double>(frames) / MixRate, benchmark::Counter::kIsRate);
}

// One ring block (884 frames, about 20 ms) of the demo tune per iteration.
void BM_RenderDemoTuneBlock(benchmark::State& state) {
  Song* song = TuneStart();
  if (!song) {
    state.SkipWithError("the demo tune does not load");
    return;
  }
  int64_t sounding = 0;
  int64_t silent = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(OfflineRenderBlock());
    for (int32_t v = 0; v < MixedVoiceCount; v++) {
      const Voice& voice = Player.voiceTable[v];
      if (voice.sample == nullptr) continue;
      sounding++;
      if (voice.leftGain == 0 && voice.rightGain == 0 && voice.rampRemaining == 0) silent++;
    }
  }
  RenderCounters(state, state.iterations() * BlockFrames);
  // Voices the mixer visits per block, and those of them that play at gain 0.
  state.counters["voices"] = benchmark::Counter(static_cast<double>(sounding), benchmark::Counter::kAvgIterations);
  state.counters["silent voices"] = benchmark::Counter(static_cast<double>(silent), benchmark::Counter::kAvgIterations);
  TuneStop(song);
}
BENCHMARK(BM_RenderDemoTuneBlock);

// The replay engine alone: one tick of the demo tune per iteration.
void BM_ReplayDemoTuneTick(benchmark::State& state) {
  Song* song = TuneStart();
  if (!song) {
    state.SkipWithError("the demo tune does not load");
    return;
  }
  for (auto _ : state) {
    XmTick(song);
    benchmark::DoNotOptimize(Player.voiceTable[0].stepFraction);
  }
  state.SetItemsProcessed(state.iterations());
  TuneStop(song);
}
BENCHMARK(BM_ReplayDemoTuneTick);

}  // namespace
