// File callbacks, stream wrappers and the song life cycle.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "player/player_local.h"
#include "tests/player/xm_builder.h"

namespace {

int32_t OpenCalls = 0;

StreamHandle FailingOpen(const char*) {
  OpenCalls++;
  return nullptr;
}
int32_t UnusedClose(StreamHandle) { return 0; }
int32_t UnusedRead(void*, int32_t, StreamHandle) { return 0; }
int32_t UnusedSeek(StreamHandle, int32_t, int32_t) { return 0; }
int32_t UnusedTell(StreamHandle) { return 0; }

}  // namespace

TEST(SongLifeCycle, ARegistrationWithANullMemberClearsAll) {
  XmMemoryCallbacksRegister(XmBuild(XmSimpleModule()));
  PlayerSetFileCallbacks(FailingOpen, UnusedClose, UnusedRead, nullptr, UnusedTell);
  EXPECT_EQ(Player.callbacks.open, nullptr);
  EXPECT_EQ(Player.callbacks.tell, nullptr);
  OpenCalls = 0;
  EXPECT_EQ(SongLoad("", nullptr), nullptr);
  EXPECT_EQ(OpenCalls, 0);
  EXPECT_STREQ(XmLastError(), "no file callbacks registered");
  EXPECT_FALSE(SongPlay(nullptr));
}

TEST(SongLifeCycle, AFailedOpenLeavesNothing) {
  PlayerSetFileCallbacks(FailingOpen, UnusedClose, UnusedRead, UnusedSeek, UnusedTell);
  OpenCalls = 0;
  EXPECT_EQ(SongLoad("tune.xm", nullptr), nullptr);
  EXPECT_EQ(OpenCalls, 1);
  EXPECT_STREQ(XmLastError(), "cannot open");
}

TEST(SongLifeCycle, TheNameReachesOpenUnchangedAndTheStreamIsClosedOnce) {
  std::vector<uint8_t> bytes = XmBuild(XmSimpleModule());
  for (const char* name : {"", "music/tune.xm", "a name with spaces; $(x)"}) {
    XmMemoryCallbacksRegister(bytes);
    Song* song = SongLoad(name, nullptr);
    ASSERT_NE(song, nullptr);
    EXPECT_EQ(XmMemoryLogGet().lastName, name);
    EXPECT_EQ(XmMemoryLogGet().opens, 1);
    EXPECT_EQ(XmMemoryLogGet().closes, 1);
    EXPECT_EQ(song->sampleReader, nullptr);
    EXPECT_TRUE(SongFree(song));
  }
}

TEST(SongLifeCycle, SongFreeOfNullIsFalse) {
  EXPECT_FALSE(SongFree(nullptr));
}

TEST(SongLifeCycle, TwoLoadsGiveIndependentSongs) {
  std::vector<uint8_t> bytes = XmBuild(XmSimpleModule());
  Song* first = XmLoadBytes(bytes);
  Song* second = SongLoad("", nullptr);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first->patterns, second->patterns);
  EXPECT_NE(first->instruments[0].samples[0], second->instruments[0].samples[0]);
  EXPECT_TRUE(SongFree(first));
  EXPECT_EQ(second->patterns[0].notes[0].note, 49);
  EXPECT_EQ(second->instruments[0].samples[0]->data[1], 40 * 256);
  EXPECT_TRUE(SongFree(second));
}

TEST(SongLifeCycle, StreamWrappersGivenNoStreamDoNothing) {
  char buffer[4] = {1, 2, 3, 4};
  EXPECT_EQ(StreamRead(buffer, 4, nullptr), 0);
  EXPECT_EQ(buffer[0], 1);
  EXPECT_EQ(StreamTell(nullptr), 0);
  StreamSeek(nullptr, 10, 0);
  StreamClose(nullptr);
}

TEST(SongLifeCycle, StreamWrappersPassTheHandle) {
  std::vector<uint8_t> bytes = {10, 20, 30, 40, 50};
  XmMemoryCallbacksRegister(bytes);
  PlayerStream* stream = StreamOpen("x");
  ASSERT_NE(stream, nullptr);
  uint8_t got[2] = {};
  StreamSeek(stream, 1, 0);
  StreamSeek(stream, 2, 1);
  EXPECT_EQ(StreamTell(stream), 3);
  EXPECT_EQ(StreamRead(got, 2, stream), 2);
  EXPECT_EQ(got[0], 40);
  EXPECT_EQ(got[1], 50);
  EXPECT_EQ(StreamRead(got, 2, stream), 0);
  StreamClose(stream);
  EXPECT_EQ(XmMemoryLogGet().closes, 1);
}

TEST(SongLifeCycle, FreeingASongThatIsNotPlayingStopsTheOneThatIs) {
  std::vector<uint8_t> bytes = XmBuild(XmSimpleModule());
  Song* playing = XmLoadBytes(bytes);
  Song* idle = SongLoad("", nullptr);
  ASSERT_NE(playing, nullptr);
  ASSERT_NE(idle, nullptr);
  XmAudioDeviceSet(XmAudioDeviceVirtual());
  ASSERT_TRUE(SongPlay(playing));
  ASSERT_NE(Player.renderer, nullptr);
  EXPECT_EQ(Player.renderer->song, playing);
  EXPECT_TRUE(AudioVirtualIsPlaying());
  EXPECT_TRUE(SongFree(idle));
  EXPECT_EQ(Player.renderer, nullptr);
  EXPECT_FALSE(AudioVirtualIsPlaying());
  EXPECT_FALSE(AudioVirtualIsOpen());
  EXPECT_TRUE(SongFree(playing));
  XmAudioDeviceSet(nullptr);
}

// ---- Loading from memory ---------------------------------------------------------

TEST(SongLoadMemory, GivesTheSameModelAsTheCallbacks) {
  std::vector<uint8_t> bytes = XmBuild(XmSimpleModule());
  Song* viaCallbacks = XmLoadBytes(bytes);
  Song* viaMemory = SongLoadMemory(bytes.data(), bytes.size());
  ASSERT_NE(viaCallbacks, nullptr);
  ASSERT_NE(viaMemory, nullptr);
  EXPECT_EQ(viaMemory->channelCount, viaCallbacks->channelCount);
  EXPECT_EQ(viaMemory->patterns[0].rowCount, viaCallbacks->patterns[0].rowCount);
  EXPECT_EQ(std::memcmp(viaMemory->patterns[0].notes, viaCallbacks->patterns[0].notes, 4 * 2 * sizeof(Note)), 0);
  const Sample& a = *viaMemory->instruments[0].samples[0];
  const Sample& b = *viaCallbacks->instruments[0].samples[0];
  ASSERT_EQ(a.length, b.length);
  EXPECT_EQ(std::memcmp(a.data, b.data, sizeof(int16_t) * size_t(a.length + SampleGuardValues)), 0);
  EXPECT_TRUE(SongFree(viaCallbacks));
  EXPECT_TRUE(SongFree(viaMemory));
}

TEST(SongLoadMemory, RefusesWhatIsNoModuleAndReadsNothingPastTheBytes) {
  std::vector<uint8_t> bytes = XmBuild(XmSimpleModule());
  struct Case {
    const void* data;
    size_t size;
    const char* error;
  };
  const Case cases[] = {
      {nullptr, 100, "not an XM module"},
      {bytes.data(), 0, "not an XM module"},
      {bytes.data(), 16, "not an XM module"},
      {bytes.data(), 300, "file ends inside the module header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    // A copy of exactly the given bytes, so that reading past them is caught.
    std::vector<uint8_t> exact(bytes.data(), bytes.data() + (c.data ? c.size : 0));
    EXPECT_EQ(SongLoadMemory(c.data ? exact.data() : nullptr, c.size), nullptr);
    EXPECT_STREQ(XmLastError(), c.error);
  }
}

// Each thread has its own reason for its last load.
TEST(SongLoadMemory, TheLastErrorBelongsToTheThreadThatLoaded) {
  std::vector<uint8_t> bytes = XmBuild(XmSimpleModule());
  Song* song = SongLoadMemory(bytes.data(), bytes.size());
  ASSERT_NE(song, nullptr);
  std::string otherError;
  std::thread other([&] {
    EXPECT_EQ(SongLoadMemory(bytes.data(), 10), nullptr);
    otherError = XmLastError();
  });
  other.join();
  EXPECT_EQ(otherError, "not an XM module");
  EXPECT_STREQ(XmLastError(), "");
  EXPECT_TRUE(SongFree(song));
}

TEST(SongLifeCycle, MemoryStreamsSeekClampAndReadShort) {
  const uint8_t bytes[5] = {10, 20, 30, 40, 50};
  PlayerStream stream{nullptr, bytes, 5, 0};
  uint8_t got[4] = {1, 1, 1, 1};
  StreamSeek(&stream, 3, 0);
  EXPECT_EQ(StreamRead(got, 4, &stream), 2);
  EXPECT_EQ(got[0], 40);
  EXPECT_EQ(got[2], 1);  // what is not delivered stays as it was
  EXPECT_EQ(StreamTell(&stream), 5);
  StreamSeek(&stream, 100, 1);
  EXPECT_EQ(StreamRead(got, 1, &stream), 0);
  EXPECT_EQ(StreamRead(got, -3, &stream), 0);
  StreamSeek(&stream, 1, 0);
  EXPECT_EQ(StreamRead(got, 1, &stream), 1);
  EXPECT_EQ(got[0], 20);
}

// ---- Song facts ------------------------------------------------------------------

TEST(SongFacts, TellTheHeaderCellsInstrumentsAndSamplesAsStored) {
  XmModuleLayout layout = XmSimpleModule();
  layout.name = "Facts";
  layout.trackerName = "A tracker of 20 char";
  layout.version = 0x0104;
  layout.restartPosition = 0;
  layout.orders = {0, 0};
  layout.songLength = 2;
  layout.instruments[0].name = "lead";
  layout.instruments[0].samples[0].name = "sine 8";
  layout.instruments[0].fadeout = 0x100;
  XmSampleLayout wide = XmSample16({0, 1000, -1000, 0});
  wide.type |= 2;  // ping-pong over frames 1 ... 2
  wide.loopStart = 2;
  wide.loopLength = 4;
  wide.finetune = -16;
  wide.relativeNote = 12;
  wide.panning = 200;
  wide.volume = 48;
  layout.instruments[0].samples.push_back(wide);
  std::vector<uint8_t> bytes = XmBuild(layout);
  Song* song = SongLoadMemory(bytes.data(), bytes.size());
  ASSERT_NE(song, nullptr) << XmLastError();

  XmSongInfo info{};
  ASSERT_TRUE(XmSongInfoGet(song, &info));
  EXPECT_STREQ(info.name, "Facts");
  EXPECT_STREQ(info.trackerName, "A tracker of 20 char");
  EXPECT_EQ(info.version, 0x0104);
  EXPECT_EQ(info.channelCount, 2);
  EXPECT_EQ(info.songLength, 2);
  EXPECT_EQ(info.patternCount, 1);
  EXPECT_EQ(info.instrumentCount, 1);
  EXPECT_TRUE(info.linearFrequencies);
  EXPECT_EQ(info.defaultSpeed, 6);
  EXPECT_EQ(info.defaultBpm, 125);
  EXPECT_EQ(info.orders[1], 0);

  EXPECT_EQ(XmSongPatternRows(song, 0), 4);
  EXPECT_EQ(XmSongPatternRows(song, 1), 0);
  XmSongCell cell{};
  ASSERT_TRUE(XmSongCellGet(song, 0, 0, 0, &cell));
  EXPECT_EQ(cell.note, 49);
  EXPECT_EQ(cell.instrument, 1);
  EXPECT_EQ(cell.volume, 0x40);
  ASSERT_TRUE(XmSongCellGet(song, 0, 1, 0, &cell));
  EXPECT_EQ(cell.note, XmSongCellKeyOff);
  EXPECT_EQ(cell.effect, 0x0F);
  EXPECT_EQ(cell.param, 0x06);
  for (auto [pattern, row, channel] : {std::array{1, 0, 0}, {0, 4, 0}, {0, -1, 0}, {0, 0, 2}, {-1, 0, 0}}) {
    EXPECT_FALSE(XmSongCellGet(song, pattern, row, channel, &cell));
  }

  XmSongInstrumentInfo instrument{};
  ASSERT_TRUE(XmSongInstrumentGet(song, 0, &instrument));
  EXPECT_STREQ(instrument.name, "lead");
  EXPECT_EQ(instrument.sampleCount, 2);
  EXPECT_EQ(instrument.fadeout, 0x200);
  EXPECT_FALSE(XmSongInstrumentGet(song, 1, &instrument));

  XmSongSampleInfo sample{};
  ASSERT_TRUE(XmSongSampleGet(song, 0, 0, &sample));
  EXPECT_STREQ(sample.name, "sine 8");
  EXPECT_EQ(sample.bits, 8);
  EXPECT_EQ(sample.length, 8);
  EXPECT_EQ(sample.loop, XmSongLoopNone);
  EXPECT_EQ(sample.loopLength, 8);
  ASSERT_TRUE(XmSongSampleGet(song, 0, 1, &sample));
  EXPECT_EQ(sample.bits, 16);
  EXPECT_EQ(sample.length, 4);
  EXPECT_EQ(sample.loop, XmSongLoopPingPong);
  EXPECT_EQ(sample.loopStart, 1);
  EXPECT_EQ(sample.loopLength, 2);
  EXPECT_EQ(sample.finetune, -16);
  EXPECT_EQ(sample.relativeNote, 12);
  EXPECT_EQ(sample.panning, 200);
  EXPECT_EQ(sample.volume, 48);
  EXPECT_FALSE(XmSongSampleGet(song, 0, 2, &sample));
  EXPECT_FALSE(XmSongSampleGet(song, 1, 0, &sample));
  EXPECT_FALSE(XmSongInfoGet(nullptr, &info));
  EXPECT_TRUE(SongFree(song));
}
