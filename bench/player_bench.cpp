// Speed of the module player's parts, through its public interface: mixing
// many steady voices (frames per second for a few and for many), ramping
// voices, rendering in other output formats, and loading the demo tune.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/bench_render.h"
#include "demo/assets.h"
#include "demo/memory_stream.h"
#include "dod/xm.h"
#include "tests/player/xm_builder.h"

namespace {

constexpr int32_t BenchSampleFrames = 20000;
constexpr int32_t BenchLoopStart = 5000;
constexpr uint8_t SetVolumeLow = 0x30;       // volume column: volume 32
constexpr uint8_t SetVolumeHigh = 0x50;      // volume column: volume 64
constexpr uint8_t SetPan = 0xC0;             // volume column: pan x 16
constexpr uint8_t EffectSpeed = 0x0F;

// One pattern of `channels` channels, each starting a long looped 16-bit
// sample at its own pitch and pan on row 0. Steady voices get no further
// change; ramping voices change volume on every row at one tick per row, so
// each block starts new volume ramps on every voice.
std::vector<uint8_t> VoicesModule(int32_t channels, uint8_t loopType, bool ramping) {
  XmModuleLayout layout;
  layout.channels = static_cast<uint16_t>(channels);
  XmPatternLayout pattern;
  pattern.rows = 64;
  pattern.cells.assign(size_t{pattern.rows} * static_cast<size_t>(channels), XmCell{});
  for (int32_t c = 0; c < channels; c++) {
    const uint8_t note = static_cast<uint8_t>(37 + (c * 5) % 24);
    pattern.cells[static_cast<size_t>(c)] = XmCell{note, 1, static_cast<uint8_t>(SetPan | (c * 5) % 16), 0, 0};
    if (ramping) {
      for (int32_t row = 1; row < pattern.rows; row++) {
        pattern.cells[static_cast<size_t>(row * channels + c)].volume = row % 2 ? SetVolumeLow : SetVolumeHigh;
      }
    }
  }
  if (ramping) {
    pattern.cells[0].effect = EffectSpeed;
    pattern.cells[0].param = 1;
  }
  layout.patterns.push_back(pattern);
  std::vector<int16_t> values(BenchSampleFrames);
  for (int32_t k = 0; k < BenchSampleFrames; k++)
    values[static_cast<size_t>(k)] = static_cast<int16_t>((k * 37) % 20000 - 10000);
  XmSampleLayout sample = XmSample16(values);
  sample.type = static_cast<uint8_t>(sample.type | loopType);
  sample.loopStart = 2 * BenchLoopStart;
  sample.loopLength = 2 * (BenchSampleFrames - BenchLoopStart);
  XmInstrumentLayout instrument;
  instrument.samples.push_back(sample);
  layout.instruments.push_back(instrument);
  return XmBuild(layout);
}

// Rendered frames per second of `channels` voices: each iteration renders about 20 ms.
void MixBench(benchmark::State& state, uint8_t loopType, bool ramping) {
  const std::vector<uint8_t> bytes = VoicesModule(static_cast<int32_t>(state.range(0)), loopType, ramping);
  RenderBench(state, bytes.data(), bytes.size());
}

void BM_MixVoicesForwardLoop(benchmark::State& state) {
  MixBench(state, 1, false);
}
BENCHMARK(BM_MixVoicesForwardLoop)->Arg(4)->Arg(32);

void BM_MixVoicesPingPong(benchmark::State& state) {
  MixBench(state, 2, false);
}
BENCHMARK(BM_MixVoicesPingPong)->Arg(4)->Arg(32);

void BM_MixVoicesRamping(benchmark::State& state) {
  MixBench(state, 1, true);
}
BENCHMARK(BM_MixVoicesRamping)->Arg(4)->Arg(32);

// Rendering in other output formats: the demo tune (argument 0) or 32 steady
// voices (1), at 44100 Hz 16-bit (0, as XmRendererCreate), 48000 Hz float
// (1), 48000 Hz float with the windowed sinc (2), 96000 Hz float (3).
// Compare "x realtime": the same stretch of music at each rate.
void BM_RenderOutputFormat(benchmark::State& state) {
  static const std::vector<uint8_t> voices = VoicesModule(32, 1, false);
  XmRenderOptions options;
  XmRenderOptionsDefault(&options);
  const int64_t format = state.range(1);
  if (format >= 1) {
    options.rate = format == 3 ? 96000 : 48000;
    options.format = XmFormatF32;
  }
  if (format == 2) options.interpolation = XmInterpolationSinc;
  if (state.range(0) == 0) {
    RenderBench(state, TuneModule, TuneModuleSize, &options);
  } else {
    RenderBench(state, voices.data(), voices.size(), &options);
  }
}
BENCHMARK(BM_RenderOutputFormat)->ArgsProduct({{0, 1}, {0, 1, 2, 3}});

// SongLoad and SongFree of the embedded demo tune through the demo's memory streams.
void BM_XmLoadDemoTune(benchmark::State& state) {
  PlayerSetFileCallbacks(MemoryStreamOpen, MemoryStreamClose, MemoryStreamRead, MemoryStreamSeek, MemoryStreamTell);
  for (auto _ : state) {
    Song* song = SongLoad("", nullptr);
    if (!song) {
      state.SkipWithError(XmLastError());
      break;
    }
    benchmark::DoNotOptimize(song);
    SongFree(song);
  }
}
BENCHMARK(BM_XmLoadDemoTune)->Unit(benchmark::kMicrosecond);

}  // namespace
