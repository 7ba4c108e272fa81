// The output driver and its player thread, driven through the virtual audio
// device (whose play position the tests move by hand) and through SDL's disk
// and dummy audio drivers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "player/player_local.h"
#include "player/sdl/audio_sdl.h"
#include "tests/player/xm_builder.h"

namespace {

constexpr uint64_t BlockBytes = uint64_t(BlockFrames) * 4;  // 3536
constexpr uint64_t RingBytes = uint64_t(RingFrames) * 4;    // 353600
constexpr size_t BlockValues = size_t(BlockFrames) * 2;

// One channel at speed 1 and 125 BPM, so a row lasts one tick of 882 frames,
// a little less than a block. The order list plays pattern 1 before pattern
// 0, and a new note on every row keeps every block's sound distinct.
XmModuleLayout DriverModule() {
  XmModuleLayout layout;
  layout.channels = 1;
  layout.tempo = 1;
  layout.bpm = 125;
  layout.songLength = 2;
  layout.orders = {1, 0};
  for (int32_t p = 0; p < 2; p++) {
    XmPatternLayout pattern;
    pattern.rows = 64;
    for (int32_t row = 0; row < 64; row++) {
      pattern.cells.push_back(XmCell{static_cast<uint8_t>(37 + (row * 5 + p * 3) % 24), 1, 0, 0, 0});
    }
    layout.patterns.push_back(pattern);
  }
  XmInstrumentLayout instrument;
  XmSampleLayout sample = XmSample8({0, 50, 90, 110, 90, 50, 0, -50, -90, -110, -90, -50});
  sample.loopStart = 0;
  sample.loopLength = 12;
  sample.type = 1;  // forward loop
  instrument.samples.push_back(sample);
  layout.instruments.push_back(instrument);
  return layout;
}

// Renders the first blocks of the song with a renderer of its own: what the
// device must receive.
std::vector<int16_t> ReferenceRender(const Song* song, int32_t blocks) {
  std::vector<int16_t> out(size_t(blocks) * BlockValues);
  XmRenderer* renderer = XmRendererCreate(song);
  XmRendererRender(renderer, out.data(), blocks * BlockFrames);
  XmRendererFree(renderer);
  return out;
}

std::vector<int16_t> BlockOf(const int16_t* values, int32_t block) {
  return std::vector<int16_t>(values + size_t(block) * BlockValues, values + size_t(block + 1) * BlockValues);
}

bool PlayerIsStopped() {
  return Player.renderer == nullptr && Player.writeBlock == 0 && !Player.threadRunning &&
         Player.outputRing == nullptr && Player.openDevice == nullptr && !AudioVirtualIsOpen();
}

class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    XmAudioDeviceSet(XmAudioDeviceVirtual());
    AudioVirtualOpenFailSet(false);
    bytes = XmBuild(DriverModule());
    song = XmLoadBytes(bytes);
    ASSERT_NE(song, nullptr);
  }

  void TearDown() override {
    SongFree(song);
    XmAudioDeviceSet(nullptr);
  }

  // Moves the virtual device and waits until the player thread has seen it.
  static void DevicePlayed(uint64_t bytesPlayed) {
    AudioVirtualBytesPlayedSet(bytesPlayed);
    ASSERT_TRUE(PlayerThreadCatchUp());
  }

  std::vector<uint8_t> bytes;
  Song* song = nullptr;
};

TEST_F(DriverTest, SongPlayRendersTheWholeRingBeforeTheDeviceStartsAtBlockZero) {
  std::vector<int16_t> reference = ReferenceRender(song, BlockCount);
  ASSERT_TRUE(SongPlay(song));
  EXPECT_EQ(Player.writeBlock, 0);
  ASSERT_NE(Player.renderer, nullptr);
  EXPECT_EQ(Player.renderer->song, song);
  EXPECT_TRUE(AudioVirtualIsPlaying());
  ASSERT_EQ(AudioVirtualRing(), Player.outputRing);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(Player.renderer->mix) % 16, 0u);
  std::vector<int16_t> ring(Player.outputRing, Player.outputRing + size_t(RingFrames) * 2);
  EXPECT_EQ(ring, reference);
  // The device has played nothing yet, so the thread renders nothing.
  ASSERT_TRUE(PlayerThreadCatchUp());
  EXPECT_EQ(Player.writeBlock, 0);
}

// Each row: the device's byte count, then the block the thread must have
// rendered up to and the reference block that ring block now holds.
TEST_F(DriverTest, ThreadRendersEveryBlockTheDeviceHasLeft) {
  struct Step {
    uint64_t bytesPlayed;
    int32_t writeBlock;       // after the thread caught up
    int32_t checkedBlock;     // a ring block rendered in this step
    int32_t referenceBlock;   // which block of the continuous render it holds
  };
  const Step steps[] = {
      {BlockBytes, 1, 0, 100},                             // one block played: block 0 re-rendered
      {RingBytes + 2 * BlockBytes, 2, 1, 101},             // past one ring: play block 2
      {RingBytes + 3 * BlockBytes - 4, 2, 1, 101},         // still in block 2: nothing new
      {2 * RingBytes + 99 * BlockBytes, 99, 98, 198},      // blocks 2 ... 98 in one pass
      {uint64_t(1) << 32, 40, 39, 239},                    // 2^32 bytes: frame 2^30 is block 40, no wrap to 0
  };
  std::vector<int16_t> reference = ReferenceRender(song, 240);
  ASSERT_TRUE(SongPlay(song));
  for (const Step& step : steps) {
    SCOPED_TRACE(step.bytesPlayed);
    DevicePlayed(step.bytesPlayed);
    EXPECT_EQ(Player.writeBlock, step.writeBlock);
    EXPECT_EQ(BlockOf(Player.outputRing, step.checkedBlock), BlockOf(reference.data(), step.referenceBlock));
  }
  // The block the device plays keeps its sound of the previous ring.
  EXPECT_EQ(BlockOf(Player.outputRing, 40), BlockOf(reference.data(), 140));
}

TEST_F(DriverTest, HeardPositionFollowsTheDeviceNotTheRenderer) {
  // Rows start every 882 frames; the row heard is the one current at the
  // start of the block the device plays.
  struct Case {
    uint64_t bytesPlayed;
    int32_t orderPos, pattern, row;
  };
  const Case cases[] = {
      {0, 0, 1, 0},
      {10 * BlockBytes + 100, 0, 1, 10},
      {80 * BlockBytes, 1, 0, 16},          // row 80 of the song: order 1, row 16
      {RingBytes + 5 * BlockBytes, 1, 0, 41},  // second ring, block 5 = block 105 of the song
  };
  ASSERT_TRUE(SongPlay(song));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytesPlayed);
    DevicePlayed(c.bytesPlayed);
    XmPlayerPosition position{};
    ASSERT_TRUE(XmPlayerPositionHeard(&position));
    EXPECT_EQ(position.orderPos, c.orderPos);
    EXPECT_EQ(position.pattern, c.pattern);
    EXPECT_EQ(position.row, c.row);
    EXPECT_EQ(position.framesPlayed, c.bytesPlayed / 4);
  }
  SongStop(song);
  XmPlayerPosition position{};
  EXPECT_FALSE(XmPlayerPositionHeard(&position));
}

TEST_F(DriverTest, SongStopWithNothingPlayingAndTwiceInARow) {
  EXPECT_TRUE(SongStop(song));
  EXPECT_TRUE(PlayerIsStopped());
  ASSERT_TRUE(SongPlay(song));
  EXPECT_TRUE(SongStop(song));
  EXPECT_TRUE(PlayerIsStopped());
  EXPECT_TRUE(SongStop(song));
  EXPECT_TRUE(PlayerIsStopped());
  EXPECT_FALSE(SongStop(nullptr));
  EXPECT_FALSE(SongPlay(nullptr));
  EXPECT_TRUE(PlayerIsStopped());
}

TEST_F(DriverTest, SongPlayTwiceRestartsAtTheFirstOrder) {
  std::vector<int16_t> reference = ReferenceRender(song, BlockCount);
  ASSERT_TRUE(SongPlay(song));
  DevicePlayed(RingBytes + 50 * BlockBytes);
  ASSERT_GT(Player.renderer->orderPos + Player.renderer->row, 0);
  ASSERT_TRUE(SongPlay(song));
  EXPECT_EQ(Player.writeBlock, 0);
  std::vector<int16_t> ring(Player.outputRing, Player.outputRing + size_t(RingFrames) * 2);
  EXPECT_EQ(ring, reference);
  XmPlayerPosition position{};
  ASSERT_TRUE(XmPlayerPositionHeard(&position));
  EXPECT_EQ(position.orderPos, 0);
  EXPECT_EQ(position.row, 0);
  EXPECT_EQ(position.framesPlayed, 0u);
}

TEST_F(DriverTest, SongStopRightAfterSongPlayWaitsForTheNewThread) {
  for (int32_t round = 0; round < 20; round++) {
    ASSERT_TRUE(SongPlay(song));
    // The thread may be rendering many blocks when the stop comes; nothing
    // may be released under it.
    AudioVirtualBytesPlayedSet(uint64_t(round % 5) * 20 * BlockBytes);
    ASSERT_TRUE(SongStop(song));
    EXPECT_TRUE(Player.threadFinished.load());
    EXPECT_FALSE(Player.renderInProgress.load());
    EXPECT_TRUE(PlayerIsStopped());
  }
}

TEST_F(DriverTest, ThousandPlayStopCyclesEndStopped) {
  for (int32_t cycle = 0; cycle < 1000; cycle++) {
    ASSERT_TRUE(SongPlay(song)) << cycle;
    if (cycle % 3 == 1) AudioVirtualBytesPlayedSet(uint64_t(cycle % 97) * BlockBytes);
    ASSERT_TRUE(SongStop(song)) << cycle;
  }
  EXPECT_TRUE(PlayerIsStopped());
}

TEST_F(DriverTest, SongPlayFailsWithoutDeviceOrCallbacksAndLeavesThePlayerStopped) {
  AudioVirtualOpenFailSet(true);
  EXPECT_FALSE(SongPlay(song));
  EXPECT_TRUE(PlayerIsStopped());
  AudioVirtualOpenFailSet(false);

  XmAudioDeviceSet(nullptr);
  EXPECT_FALSE(SongPlay(song));
  EXPECT_TRUE(PlayerIsStopped());
  XmAudioDeviceSet(XmAudioDeviceVirtual());

  ASSERT_TRUE(SongPlay(song));
  PlayerSetFileCallbacks(nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_FALSE(SongPlay(song));  // stops what plays first
  EXPECT_TRUE(PlayerIsStopped());

  // A song loaded from memory needs no callbacks.
  Song* fromMemory = SongLoadMemory(bytes.data(), bytes.size());
  ASSERT_NE(fromMemory, nullptr);
  EXPECT_TRUE(SongPlay(fromMemory));
  EXPECT_TRUE(SongFree(fromMemory));
  EXPECT_TRUE(PlayerIsStopped());
}

// A threadless device: no player thread; each XmPlayerPump renders what the
// device has left, as one pass of the thread would.
TEST_F(DriverTest, PumpRendersTheBlocksAThreadlessDeviceHasLeft) {
  XmAudioDevice pumped = *XmAudioDeviceVirtual();
  pumped.threadless = true;
  XmAudioDeviceSet(&pumped);
  EXPECT_FALSE(XmPlayerPump());
  std::vector<int16_t> reference = ReferenceRender(song, 2 * BlockCount);
  ASSERT_TRUE(SongPlay(song));
  EXPECT_FALSE(Player.threadRunning);
  EXPECT_FALSE(PlayerThreadCatchUp());
  AudioVirtualBytesPlayedSet(5 * BlockBytes + 12);
  EXPECT_EQ(Player.writeBlock, 0);
  EXPECT_TRUE(XmPlayerPump());
  EXPECT_EQ(Player.writeBlock, 5);
  for (int32_t b = 0; b < 5; b++) EXPECT_EQ(BlockOf(Player.outputRing, b), BlockOf(reference.data(), 100 + b));
  EXPECT_TRUE(XmPlayerPump());
  EXPECT_EQ(Player.writeBlock, 5);
  EXPECT_TRUE(SongStop(song));
  EXPECT_TRUE(PlayerIsStopped());
  EXPECT_FALSE(XmPlayerPump());
}

TEST_F(DriverTest, SongFreeStopsOnlyTheSongThatPlays) {
  Song* other = XmLoadBytes(bytes);
  ASSERT_NE(other, nullptr);
  ASSERT_TRUE(SongPlay(song));
  const int16_t* ring = Player.outputRing;
  DevicePlayed(60 * BlockBytes);
  EXPECT_TRUE(SongFree(other));  // never played: playback goes on untouched
  EXPECT_EQ(Player.outputRing, ring);
  EXPECT_TRUE(Player.threadRunning);
  EXPECT_TRUE(AudioVirtualIsPlaying());
  DevicePlayed(70 * BlockBytes);
  EXPECT_EQ(Player.writeBlock, 70);

  ASSERT_TRUE(SongPlay(song));
  AudioVirtualBytesPlayedSet(RingBytes + 30 * BlockBytes);
  EXPECT_TRUE(SongFree(song));
  song = nullptr;
  EXPECT_TRUE(PlayerIsStopped());
}

// ---- Callers on several threads ----------------------------------------------------
// Runs body(k) on count threads that start together, and joins them.
template <typename Body>
void ThreadsRun(int32_t count, Body body) {
  std::atomic<int32_t> ready{0};
  std::vector<std::thread> threads;
  for (int32_t k = 0; k < count; k++) {
    threads.emplace_back([&, k] {
      ready.fetch_add(1);
      while (ready.load() < count) std::this_thread::yield();
      body(k);
    });
  }
  for (std::thread& thread : threads) thread.join();
}

// Playback goes on, rendering what the device has left, as before.
void PlaybackGoesOn(const Song* song, uint64_t bytesPlayed, int32_t writeBlock) {
  ASSERT_NE(Player.renderer, nullptr);
  EXPECT_EQ(Player.renderer->song, song);
  EXPECT_TRUE(AudioVirtualIsPlaying());
  AudioVirtualBytesPlayedSet(bytesPlayed);
  ASSERT_TRUE(PlayerThreadCatchUp());
  EXPECT_EQ(Player.writeBlock, writeBlock);
}

TEST_F(DriverTest, AFailedLoadLeavesLivePlaybackAlone) {
  ASSERT_TRUE(SongPlay(song));
  EXPECT_EQ(SongLoadMemory("not a module", 12), nullptr);
  PlaybackGoesOn(song, 10 * BlockBytes, 10);
  // From other threads, while this one moves the device.
  std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + 100);
  ThreadsRun(3, [&](int32_t k) {
    for (int32_t round = 0; round < 100; round++) {
      if (k == 0) {
        AudioVirtualBytesPlayedSet(uint64_t(round % 50) * BlockBytes);
      } else {
        EXPECT_EQ(k == 1 ? SongLoadMemory("not a module", 12) : SongLoadMemory(cut.data(), cut.size()), nullptr);
      }
    }
  });
  PlaybackGoesOn(song, 60 * BlockBytes, 60);
}

// Two threads each free a song that never played while another plays: the
// player is not touched by either, many times over.
TEST_F(DriverTest, ConcurrentFreesOfSongsNotPlayingLeavePlaybackAlone) {
  ASSERT_TRUE(SongPlay(song));
  for (int32_t round = 0; round < 200; round++) {
    Song* idle[2] = {XmLoadBytes(bytes), SongLoadMemory(bytes.data(), bytes.size())};
    ASSERT_NE(idle[0], nullptr);
    ASSERT_NE(idle[1], nullptr);
    ThreadsRun(2, [&](int32_t k) { EXPECT_TRUE(SongFree(idle[k])); });
  }
  PlaybackGoesOn(song, 20 * BlockBytes, 20);
}

TEST_F(DriverTest, EightThreadsLoadAndFreeWithAndWithoutPlayback) {
  for (bool playing : {false, true}) {
    SCOPED_TRACE(playing);
    if (playing) {
      ASSERT_TRUE(SongPlay(song));
    }
    ThreadsRun(8, [&](int32_t) {
      for (int32_t round = 0; round < 40; round++) {
        Song* loaded = SongLoadMemory(bytes.data(), bytes.size());
        EXPECT_NE(loaded, nullptr);
        XmSongInfo info{};
        EXPECT_TRUE(XmSongInfoGet(loaded, &info));
        EXPECT_TRUE(SongFree(loaded));
      }
    });
    if (playing) {
      PlaybackGoesOn(song, 30 * BlockBytes, 30);
    } else {
      EXPECT_TRUE(PlayerIsStopped());
    }
  }
}

// Threads start, stop, pump and ask the position at will; each operation
// takes its turn, and what the last start left plays on as usual.
TEST_F(DriverTest, PlayStopAndFreeFromSeveralThreadsTakeTurns) {
  Song* songs[4] = {song, XmLoadBytes(bytes), XmLoadBytes(bytes), XmLoadBytes(bytes)};
  for (Song* each : songs) ASSERT_NE(each, nullptr);
  ThreadsRun(4, [&](int32_t k) {
    for (int32_t round = 0; round < 15; round++) {
      XmPlayerPosition position{};
      switch ((round + k) % 4) {
        case 0: EXPECT_TRUE(SongPlay(songs[k])); break;
        case 1: EXPECT_TRUE(SongStop(songs[k])); break;
        case 2: XmPlayerPositionHeard(&position); break;
        default: EXPECT_FALSE(XmPlayerPump()); break;
      }
    }
    if (k > 0) {
      EXPECT_TRUE(SongFree(songs[k]));  // stops it if it is what plays
    }
  });
  if (Player.song.load() == song) {
    PlaybackGoesOn(song, 5 * BlockBytes, 5);
  } else {
    EXPECT_TRUE(PlayerIsStopped());
  }
  ASSERT_TRUE(SongPlay(song));
  PlaybackGoesOn(song, 5 * BlockBytes, 5);
}

// Calls of the device's position from the test's own thread.
thread_local int32_t PositionAsks = 0;
uint64_t VirtualFramesPlayedCounted() {
  PositionAsks++;
  return XmAudioDeviceVirtual()->framesPlayed();
}

TEST_F(DriverTest, PumpOnAThreadedDeviceIsRefusedAndRendersNothing) {
  XmAudioDevice counted = *XmAudioDeviceVirtual();
  counted.framesPlayed = VirtualFramesPlayedCounted;
  XmAudioDeviceSet(&counted);
  ASSERT_TRUE(SongPlay(song));
  ASSERT_TRUE(Player.threadRunning);
  DevicePlayed(3 * BlockBytes);
  const int32_t asked = PositionAsks;
  EXPECT_FALSE(XmPlayerPump());
  EXPECT_EQ(PositionAsks, asked);  // this thread did not look at the device, so rendered nothing
  DevicePlayed(4 * BlockBytes);
  EXPECT_EQ(Player.writeBlock, 4);
  EXPECT_TRUE(SongStop(song));
}

// ---- SDL back end ----------------------------------------------------------------
// Sets an environment variable for the scope of a test.
class EnvironmentSet {
 public:
  EnvironmentSet(const char* name, const std::string& value) : name_(name) {
    const char* old = std::getenv(name);
    hadOld_ = old != nullptr;
    if (old) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~EnvironmentSet() {
    if (hadOld_) setenv(name_, old_.c_str(), 1);
    else unsetenv(name_);
  }

 private:
  const char* name_;
  bool hadOld_ = false;
  std::string old_;
};

std::vector<uint8_t> FileBytes(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

TEST_F(DriverTest, SdlOpensOnlyWhenADriverExists) {
  struct Case {
    const char* driver;
    bool plays;
  };
  const Case cases[] = {{"dummy", true}, {"no-such-driver", false}};
  XmAudioDeviceSet(XmAudioDeviceSdl());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.driver);
    EnvironmentSet driver("SDL_AUDIODRIVER", c.driver);
    EXPECT_EQ(SongPlay(song), c.plays);
    EXPECT_TRUE(SongStop(song));
    EXPECT_TRUE(PlayerIsStopped());
  }
}

// SDL's disk driver writes what the device plays to a file, at the pace of
// real time: it must be the ring's bytes in order from the ring's first
// byte, through the ring's end and into the blocks the thread re-rendered,
// and nothing but silence once playback stops. SDL writes silence for a
// device that is not started yet, and a loaded machine may let it do so
// before SongPlay has started the device: silence may come first.
TEST_F(DriverTest, SdlDiskDriverReceivesTheRingBytesInOrder) {
  const uint64_t wanted = RingBytes + 50 * BlockBytes;  // about 3 s
  std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("dod_driver_disk_" + std::to_string(getpid()) + ".raw");
  // Three rings, so that a stop that comes late still finds the sound it
  // must compare with.
  std::vector<int16_t> reference = ReferenceRender(song, 3 * BlockCount);
  {
    EnvironmentSet driver("SDL_AUDIODRIVER", "disk");
    EnvironmentSet file("SDL_DISKAUDIOFILE", path.string());
    XmAudioDeviceSet(XmAudioDeviceSdl());
    ASSERT_TRUE(SongPlay(song));
    // Polls for at most a minute: a loaded machine may run the device slowly.
    for (int32_t wait = 0; wait < 1200; wait++) {
      std::error_code error;
      if (std::filesystem::file_size(path, error) >= wanted && !error) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(SongStop(song));
  }
  std::vector<uint8_t> written = FileBytes(path);
  uintmax_t sizeAtStop = written.size();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(std::filesystem::file_size(path), sizeAtStop);  // the device is closed
  std::filesystem::remove(path);

  ASSERT_GE(written.size(), wanted);
  const uint8_t* expected = reinterpret_cast<const uint8_t*>(reference.data());
  size_t expectedBytes = reference.size() * sizeof(int16_t);
  // The ring starts at a frame within the leading silence: the one from which
  // the most of it follows.
  size_t start = 0;
  size_t same = 0;
  for (size_t at = 0; at + 4 <= written.size(); at += 4) {
    size_t match = 0;
    while (at + match < written.size() && match < expectedBytes && written[at + match] == expected[match]) match++;
    if (match > same) {
      start = at;
      same = match;
    }
    if (written[at] != 0 || written[at + 1] != 0 || written[at + 2] != 0 || written[at + 3] != 0) break;
  }
  EXPECT_GE(same, wanted);
  for (size_t i = start + same; i < written.size(); i++) ASSERT_EQ(written[i], 0) << "byte " << i;
}

}  // namespace
