// File callbacks, stream wrappers and the song life cycle.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "player/audio_device.h"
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
  EXPECT_STREQ(PlayerLastError(), "no file callbacks registered");
  EXPECT_FALSE(SongPlay(nullptr));
}

TEST(SongLifeCycle, AFailedOpenLeavesNothing) {
  PlayerSetFileCallbacks(FailingOpen, UnusedClose, UnusedRead, UnusedSeek, UnusedTell);
  OpenCalls = 0;
  EXPECT_EQ(SongLoad("tune.xm", nullptr), nullptr);
  EXPECT_EQ(OpenCalls, 1);
  EXPECT_STREQ(PlayerLastError(), "cannot open");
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
  PlayerAudioDeviceSet(AudioDeviceVirtual());
  ASSERT_TRUE(SongPlay(playing));
  EXPECT_EQ(Player.currentSong, playing);
  EXPECT_TRUE(AudioVirtualIsPlaying());
  EXPECT_TRUE(SongFree(idle));
  EXPECT_EQ(Player.currentSong, nullptr);
  EXPECT_FALSE(AudioVirtualIsPlaying());
  EXPECT_FALSE(AudioVirtualIsOpen());
  EXPECT_TRUE(SongFree(playing));
  PlayerAudioDeviceSet(nullptr);
}
