// Speed of the player's timeline: the duration of one pass, the songs a
// module holds, a seek to one minute and a seek to a row, for the demo tune,
// the tests' tracker module, the busy-voices module and every real module in
// ../shared/modules (where that folder exists), a renderer's first seek
// (which plays everything before its target through), seeks anywhere once
// a renderer has been there, and a seek ten seconds on from where playback
// stands. Aims: a duration in 2 ms or less per real module, a seek in 2 ms
// or less.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/bench_modules.h"
#include "demo/assets.h"
#include "dod/xm.h"

namespace {

struct Module {
  std::string name;
  std::vector<uint8_t> bytes;
};

std::vector<uint8_t> FileRead(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::vector<Module> Modules() {
  std::vector<Module> modules = {
      {"tune", std::vector<uint8_t>(TuneModule, TuneModule + TuneModuleSize)},
      {"tracker_module", FileRead(DOD_SOURCE_DIR "/tests/player/tracker_module.xm")},
      {"busy_voices", BusyVoicesModule()},
  };
  std::error_code error;
  const std::filesystem::path shared = DOD_SOURCE_DIR "/../shared/modules";
  std::vector<std::filesystem::path> paths;
  for (const auto& entry : std::filesystem::directory_iterator(shared, error)) {
    if (entry.path().extension() == ".xm") paths.push_back(entry.path());
  }
  std::sort(paths.begin(), paths.end());
  for (const auto& path : paths) modules.push_back({path.stem().string(), FileRead(path)});
  return modules;
}

// Loads the module for one benchmark; null (and the benchmark skipped) when it does not load.
Song* SongFor(benchmark::State& state, const Module& module) {
  Song* song = SongLoadMemory(module.bytes.data(), module.bytes.size());
  if (!song) state.SkipWithError(XmLastError());
  return song;
}

void DurationBench(benchmark::State& state, const Module& module) {
  Song* song = SongFor(state, module);
  if (!song) return;
  XmSongDuration duration{};
  for (auto _ : state) {
    XmSongDurationGet(song, 0, &duration);
    benchmark::DoNotOptimize(duration);
  }
  state.counters["seconds"] = duration.seconds;
  SongFree(song);
}

void SubsongsBench(benchmark::State& state, const Module& module) {
  Song* song = SongFor(state, module);
  if (!song) return;
  int32_t count = 0;
  for (auto _ : state) benchmark::DoNotOptimize(count = XmSongSubsongCount(song));
  state.counters["subsongs"] = count;
  SongFree(song);
}

// A renderer's first seek, to one minute: a new renderer each time, so the
// seek plays the whole minute through (and keeps its states on the way).
void SeekFirstBench(benchmark::State& state, const Module& module) {
  Song* song = SongFor(state, module);
  if (!song) return;
  for (auto _ : state) {
    XmRenderer* renderer = XmRendererCreate(song);
    const int32_t result = XmRendererSeekTime(renderer, 60.0);
    XmRendererFree(renderer);
    if (result != XmSeekDone) {
      state.SkipWithError(XmSeekResultText(result));
      break;
    }
  }
  SongFree(song);
}

// Seeks back and forth over the first two minutes on one renderer, after a
// first seek has played them through: each starts from the state its seeks
// kept nearest before the target (13.7 s apart, so each lands elsewhere
// between two of them).
void SeekAnywhereBench(benchmark::State& state, const Module& module) {
  Song* song = SongFor(state, module);
  if (!song) return;
  XmRenderer* renderer = XmRendererCreate(song);
  if (XmRendererSeekTime(renderer, 120.0) != XmSeekDone) {
    state.SkipWithError("shorter than two minutes");
  } else {
    double seconds = 0.0;
    for (auto _ : state) {
      seconds = seconds + 13.7 >= 120.0 ? seconds + 13.7 - 120.0 : seconds + 13.7;
      XmRendererSeekTime(renderer, seconds);
    }
  }
  XmRendererFree(renderer);
  SongFree(song);
}

// A seek to one minute from the start, on a renderer that plays for ever
// (restarted each time; after the first, the seek starts from the state
// kept nearest before the minute).
void SeekTimeBench(benchmark::State& state, const Module& module) {
  Song* song = SongFor(state, module);
  if (!song) return;
  XmRenderer* renderer = XmRendererCreate(song);
  for (auto _ : state) {
    XmRendererRestart(renderer);
    const int32_t result = XmRendererSeekTime(renderer, 60.0);
    if (result != XmSeekDone) {
      state.SkipWithError(XmSeekResultText(result));
      break;
    }
  }
  XmRendererFree(renderer);
  SongFree(song);
}

// A seek to the first row of the order entry in the middle of the song.
void SeekRowBench(benchmark::State& state, const Module& module) {
  Song* song = SongFor(state, module);
  if (!song) return;
  XmSongInfo info{};
  XmSongInfoGet(song, &info);
  XmRenderer* renderer = XmRendererCreate(song);
  int32_t order = info.songLength / 2;
  while (order > 0 && XmRendererSeekOrderRow(renderer, order, 0) != XmSeekDone) order--;
  XmRendererPosition position{};
  for (auto _ : state) {
    XmRendererRestart(renderer);
    XmRendererSeekOrderRow(renderer, order, 0);
    XmRendererPositionGet(renderer, &position);
    benchmark::DoNotOptimize(position);
  }
  state.counters["order"] = order;
  state.counters["seconds"] = position.seconds;
  XmRendererFree(renderer);
  SongFree(song);
}

// Ten seconds on from where the renderer stands, as a player's skip key does.
void SeekOnBench(benchmark::State& state, const Module& module) {
  Song* song = SongFor(state, module);
  if (!song) return;
  XmRenderer* renderer = XmRendererCreate(song);
  XmRendererPosition position{};
  for (auto _ : state) {
    XmRendererPositionGet(renderer, &position);
    if (XmRendererSeekTime(renderer, position.seconds + 10.0) != XmSeekDone) XmRendererRestart(renderer);
  }
  XmRendererFree(renderer);
  SongFree(song);
}

const bool Registered = [] {
  static const std::vector<Module> modules = Modules();
  for (const Module& module : modules) {
    benchmark::RegisterBenchmark(("BM_TimelineDuration/" + module.name).c_str(), DurationBench, module)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("BM_TimelineSubsongs/" + module.name).c_str(), SubsongsBench, module)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("BM_TimelineSeekOneMinute/" + module.name).c_str(), SeekTimeBench, module)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("BM_TimelineSeekFirst/" + module.name).c_str(), SeekFirstBench, module)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("BM_TimelineSeekAnywhere/" + module.name).c_str(), SeekAnywhereBench, module)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("BM_TimelineSeekOrderRow/" + module.name).c_str(), SeekRowBench, module)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("BM_TimelineSeekTenSecondsOn/" + module.name).c_str(), SeekOnBench, module)
        ->Unit(benchmark::kMicrosecond);
  }
  return true;
}();

}  // namespace
