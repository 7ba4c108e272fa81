// Latency of live playback's hand-overs, on the virtual device (whose clock
// stands still, so the player thread spends its time asleep between polls):
// how long SongStop keeps its caller while a song plays, and how long a
// SongPlay that switches from one playing song to another takes beside one
// that starts from silence (both render the new song's first two seconds;
// the difference is what the switch adds).
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "demo/assets.h"
#include "dod/xm.h"

namespace {

using Clock = std::chrono::steady_clock;

// Long enough for the player thread to have gone to sleep after its first pass.
constexpr auto SettleTime = std::chrono::milliseconds(2);

// Two independent songs of the demo tune, on the virtual device.
struct LiveSongs {
  Song* a;
  Song* b;
};

LiveSongs LiveSongsLoad() {
  XmAudioDeviceSet(XmAudioDeviceVirtual());
  return LiveSongs{SongLoadMemory(TuneModule, TuneModuleSize), SongLoadMemory(TuneModule, TuneModuleSize)};
}

void LiveSongsFree(LiveSongs songs) {
  SongFree(songs.a);
  SongFree(songs.b);
  XmAudioDeviceSet(nullptr);
}

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_LiveStopWhilePlaying(benchmark::State& state) {
  LiveSongs songs = LiveSongsLoad();
  for (auto _ : state) {
    SongPlay(songs.a);
    std::this_thread::sleep_for(SettleTime);
    const Clock::time_point start = Clock::now();
    SongStop(songs.a);
    state.SetIterationTime(SecondsSince(start));
  }
  LiveSongsFree(songs);
}
BENCHMARK(BM_LiveStopWhilePlaying)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_LiveSwitchSongs(benchmark::State& state) {
  LiveSongs songs = LiveSongsLoad();
  SongPlay(songs.a);
  bool toB = true;
  for (auto _ : state) {
    std::this_thread::sleep_for(SettleTime);
    const Clock::time_point start = Clock::now();
    SongPlay(toB ? songs.b : songs.a);
    state.SetIterationTime(SecondsSince(start));
    toB = !toB;
  }
  LiveSongsFree(songs);
}
BENCHMARK(BM_LiveSwitchSongs)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_LivePlayFromSilence(benchmark::State& state) {
  LiveSongs songs = LiveSongsLoad();
  for (auto _ : state) {
    std::this_thread::sleep_for(SettleTime);
    const Clock::time_point start = Clock::now();
    SongPlay(songs.a);
    state.SetIterationTime(SecondsSince(start));
    SongStop(songs.a);
  }
  LiveSongsFree(songs);
}
BENCHMARK(BM_LivePlayFromSilence)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
