// Speed of the module player's own parts: mixing voices (frames per second
// for a few and for many active voices) and loading the demo tune.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "demo/memory_stream.h"
#include "player/fixed_point.h"
#include "player/player_local.h"

namespace {

constexpr int32_t BenchSampleFrames = 20000;
alignas(16) float MixArea[2 * BlockFrames];

// A looped 16-bit sample with the guard value and zeros behind it.
struct BenchSample {
  std::vector<int16_t> data;
  Sample sample{};
  BenchSample(uint8_t loopMode) : data(BenchSampleFrames + SampleGuardValues, 0) {
    for (int32_t k = 0; k < BenchSampleFrames; k++) data[k] = static_cast<int16_t>((k * 37) % 20000 - 10000);
    sample.data = data.data();
    sample.length = BenchSampleFrames;
    sample.loopStart = 5000;
    sample.loopLength = BenchSampleFrames - 5000;
    sample.loopMode = loopMode;
    sample.bits = 16;
    data[BenchSampleFrames] = loopMode == LoopForward ? data[5000] : data[BenchSampleFrames - 1];
  }
};

// Voices 0 ... count - 1 playing at different pitches and pans, gains steady unless ramping.
void VoicesStart(Sample* sample, int32_t count, bool ramping) {
  std::memset(static_cast<void*>(Player.voiceTable), 0, sizeof Player.voiceTable);
  for (int32_t v = 0; v < count; v++) {
    int32_t slot = v;
    Voice* voice = &Player.voiceTable[slot];
    voice->index = slot;
    voice->sample = sample;
    uint64_t step = Fixed32One / 2 + Fixed32One * static_cast<uint64_t>(v % 7) / 5 + static_cast<uint64_t>(v) * 12345;
    voice->stepInteger = Fixed32Integer(step);
    voice->stepFraction = Fixed32Fraction(step);
    voice->direction = DirectionForward;
    voice->leftGain = 40 + v * 3;
    voice->rightGain = 200 - v * 3;
    voice->rampLeftTarget = voice->leftGain;
    voice->rampRightTarget = voice->rightGain;
    voice->rampLeft = ramping ? 0 : voice->leftGain * 256;
    voice->rampRight = ramping ? 0 : voice->rightGain * 256;
  }
}

// Mixed frames per second: each iteration mixes one ring block (884 frames).
void MixBench(benchmark::State& state, uint8_t loopMode) {
  BenchSample sample(loopMode);
  int32_t count = static_cast<int32_t>(state.range(0));
  VoicesStart(&sample.sample, count, false);
  for (auto _ : state) {
    std::memset(MixArea, 0, sizeof MixArea);
    MixVoices(MixArea, BlockFrames);
    benchmark::DoNotOptimize(MixArea[0]);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * BlockFrames);
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * BlockFrames, benchmark::Counter::kIsRate);
  std::memset(static_cast<void*>(Player.voiceTable), 0, sizeof Player.voiceTable);
}

void BM_MixVoicesForwardLoop(benchmark::State& state) {
  MixBench(state, LoopForward);
}
BENCHMARK(BM_MixVoicesForwardLoop)->Arg(4)->Arg(32)->Arg(64);

void BM_MixVoicesPingPong(benchmark::State& state) {
  MixBench(state, LoopPingPong);
}
BENCHMARK(BM_MixVoicesPingPong)->Arg(4)->Arg(32);

// Every voice starting a ramp each block: the ramped path of the mixer.
void BM_MixVoicesRamping(benchmark::State& state) {
  BenchSample sample(LoopForward);
  int32_t count = static_cast<int32_t>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    VoicesStart(&sample.sample, count, true);
    std::memset(MixArea, 0, sizeof MixArea);
    state.ResumeTiming();
    MixVoices(MixArea, BlockFrames);
    benchmark::DoNotOptimize(MixArea[0]);
  }
  state.SetItemsProcessed(state.iterations() * BlockFrames);
  std::memset(static_cast<void*>(Player.voiceTable), 0, sizeof Player.voiceTable);
}
BENCHMARK(BM_MixVoicesRamping)->Arg(4)->Arg(32);

// SongLoad and SongFree of the embedded demo tune through the memory streams.
void BM_XmLoadDemoTune(benchmark::State& state) {
  PlayerSetFileCallbacks(MemoryStreamOpen, MemoryStreamClose, MemoryStreamRead, MemoryStreamSeek, MemoryStreamTell);
  for (auto _ : state) {
    Song* song = SongLoad("", nullptr);
    if (!song) {
      state.SkipWithError(PlayerLastError());
      break;
    }
    benchmark::DoNotOptimize(song);
    SongFree(song);
  }
}
BENCHMARK(BM_XmLoadDemoTune)->Unit(benchmark::kMicrosecond);

}  // namespace
