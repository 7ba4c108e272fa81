// File callbacks, stream wrappers and the song life cycle.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "player/player_local.h"
#include "tests/player/xm_builder.h"

namespace {

// Shared by the tests that register FailingOpen, so each sets it back to 0 just before the load
// whose opens it counts.
int32_t OpenCalls = 0;

// Returns null so that a load gets no further than open, and counts the call so a test can tell an
// open that failed from one never tried.
StreamHandle FailingOpen(const char*) {
  OpenCalls++;
  return nullptr;
}
// These four only fill the remaining slots. A registration counts only when all five callbacks are
// non-null, and a failed open leaves no stream to use them on.
int32_t UnusedClose(StreamHandle) { return 0; }
int32_t UnusedRead(void*, int32_t, StreamHandle) { return 0; }
int32_t UnusedSeek(StreamHandle, int32_t, int32_t) { return 0; }
int32_t UnusedTell(StreamHandle) { return 0; }

}  // namespace

// Working callbacks are registered first, so finding null afterwards proves that the rejected
// registration wiped them, not that the table was empty to begin with.
TEST(SongLifeCycle, ARegistrationWithANullMemberClearsAll) {
  XmMemoryCallbacksRegister(XmBuild(XmSimpleModule()));
  // Only seek is null here. Open and tell are passed as valid functions, yet both must read back
  // as null: the table is taken whole or not at all.
  PlayerSetFileCallbacks(FailingOpen, UnusedClose, UnusedRead, nullptr, UnusedTell);
  EXPECT_EQ(Player.callbacks.open, nullptr);
  EXPECT_EQ(Player.callbacks.tell, nullptr);
  OpenCalls = 0;
  EXPECT_EQ(SongLoad("", nullptr), nullptr);
  // The load has to give up before calling any open, neither the earlier one nor the one from the
  // rejected set.
  EXPECT_EQ(OpenCalls, 0);
  EXPECT_STREQ(XmLastError(), "no file callbacks registered");
  EXPECT_FALSE(SongPlay(nullptr));
}

TEST(SongLifeCycle, AFailedOpenLeavesNothing) {
  PlayerSetFileCallbacks(FailingOpen, UnusedClose, UnusedRead, UnusedSeek, UnusedTell);
  OpenCalls = 0;
  EXPECT_EQ(SongLoad("tune.xm", nullptr), nullptr);
  // Exactly one attempt, with no retry. The error text differs from the one for missing callbacks,
  // so a caller can tell the two failures apart.
  EXPECT_EQ(OpenCalls, 1);
  EXPECT_STREQ(XmLastError(), "cannot open");
}

TEST(SongLifeCycle, TheNameReachesOpenUnchangedAndTheStreamIsClosedOnce) {
  std::vector<uint8_t> bytes = XmBuild(XmSimpleModule());
  // An empty name, a path and a name full of shell characters: none of them may be checked,
  // trimmed or rewritten on the way to open.
  for (const char* name : {"", "music/tune.xm", "a name with spaces; $(x)"}) {
    // Registering inside the loop matters: one open and one close are expected in each round,
    // which holds only if the log starts over here.
    XmMemoryCallbacksRegister(bytes);
    Song* song = SongLoad(name, nullptr);
    ASSERT_NE(song, nullptr);
    EXPECT_EQ(XmMemoryLogGet().lastName, name);
    EXPECT_EQ(XmMemoryLogGet().opens, 1);
    // The stream is already closed while the song is still alive, so a loaded song does not depend
    // on its file.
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
  // Registers nothing itself, so it loads the same bytes through the callbacks that XmLoadBytes
  // left in place.
  Song* second = SongLoad("", nullptr);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first->patterns, second->patterns);
  EXPECT_NE(first->instruments[0].samples[0], second->instruments[0].samples[0]);
  // The first song is freed before the second is read. Had they shared pattern or sample memory,
  // the checks below would touch freed data.
  EXPECT_TRUE(SongFree(first));
  EXPECT_EQ(second->patterns[0].notes[0].note, 49);
  // An 8-bit sample value of 40 is held as 16 bits, scaled by 256 to 10240.
  EXPECT_EQ(second->instruments[0].samples[0]->data[1], 40 * 256);
  EXPECT_TRUE(SongFree(second));
}

TEST(SongLifeCycle, StreamWrappersGivenNoStreamDoNothing) {
  // Filled with non-zero values so that a read which cleared the buffer would show up.
  char buffer[4] = {1, 2, 3, 4};
  EXPECT_EQ(StreamRead(buffer, 4, nullptr), 0);
  EXPECT_EQ(buffer[0], 1);
  EXPECT_EQ(StreamTell(nullptr), 0);
  // Seek and close have no result to check here; the test is that they return at all when given
  // null.
  StreamSeek(nullptr, 10, 0);
  StreamClose(nullptr);
}

TEST(SongLifeCycle, StreamWrappersPassTheHandle) {
  std::vector<uint8_t> bytes = {10, 20, 30, 40, 50};
  XmMemoryCallbacksRegister(bytes);
  PlayerStream* stream = StreamOpen("x");
  ASSERT_NE(stream, nullptr);
  uint8_t got[2] = {};
  // Mode 0 counts from the start and mode 1 from the current position: 1, then 2 further, gives 3.
  // The two bytes left there are 40 and 50, and the next read finds the end and returns 0.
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

TEST(SongLifeCycle, FreeingASongThatIsNotPlayingLeavesTheOneThatIs) {
  std::vector<uint8_t> bytes = XmBuild(XmSimpleModule());
  Song* playing = XmLoadBytes(bytes);
  Song* idle = SongLoad("", nullptr);
  ASSERT_NE(playing, nullptr);
  ASSERT_NE(idle, nullptr);
  XmAudioDeviceSet(XmAudioDeviceVirtual());
  ASSERT_TRUE(SongPlay(playing));
  // An assertion rather than an expectation, because the song pointer is read through the renderer
  // further down.
  ASSERT_NE(Player.renderer, nullptr);
  // Freeing must compare the song with the one being rendered. Stopping playback on every free
  // would cut off the other song here.
  EXPECT_TRUE(SongFree(idle));
  ASSERT_NE(Player.renderer, nullptr);
  EXPECT_EQ(Player.renderer->song, playing);
  EXPECT_TRUE(AudioVirtualIsPlaying());
  EXPECT_TRUE(SongFree(playing));  // the one playing stops first
  EXPECT_EQ(Player.renderer, nullptr);
  EXPECT_FALSE(AudioVirtualIsOpen());
  // The device setting outlives the test, so it is put back for those that run after it.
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
  // The simple module has 4 rows of 2 channels, so 8 notes are compared byte for byte.
  EXPECT_EQ(std::memcmp(viaMemory->patterns[0].notes, viaCallbacks->patterns[0].notes, 4 * 2 * sizeof(Note)), 0);
  const Sample& a = *viaMemory->instruments[0].samples[0];
  const Sample& b = *viaCallbacks->instruments[0].samples[0];
  ASSERT_EQ(a.length, b.length);
  // The sample buffer holds SampleGuardValues more values behind its length, and these must match
  // too. The lengths are asserted equal first, since one of them sizes the comparison of both
  // buffers.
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
  // The null case has a plausible size of 100, so the pointer itself must be checked. 16 bytes are
  // too few to be recognised as a module, while 300 are enough for that but stop within the
  // header, which gives the other error.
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
    // Null is passed on as null; for the other cases the pointer is to the exact copy, not to the
    // full module, where bytes beyond the size would still be readable.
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
  // The failing load runs on a second thread after a good one on this thread. The text is copied
  // into a string there, because per-thread storage may be gone once that thread ends.
  std::thread other([&] {
    EXPECT_EQ(SongLoadMemory(bytes.data(), 10), nullptr);
    otherError = XmLastError();
  });
  // Joining before otherError is read is what makes sharing it without a lock correct.
  other.join();
  EXPECT_EQ(otherError, "not an XM module");
  // The load on this thread succeeded, so its reason is still empty in spite of the later failure
  // elsewhere.
  EXPECT_STREQ(XmLastError(), "");
  EXPECT_TRUE(SongFree(song));
}

TEST(SongLifeCycle, MemoryStreamsSeekClampAndReadShort) {
  const uint8_t bytes[5] = {10, 20, 30, 40, 50};
  // Built by hand over the five bytes, with no open and no callbacks, so the wrappers have to
  // serve it from memory.
  PlayerStream stream{nullptr, bytes, 5, 0, nullptr, nullptr, false};
  uint8_t got[4] = {1, 1, 1, 1};
  StreamSeek(&stream, 3, 0);
  // From position 3 only two of the four bytes asked for exist, so the read is short and reports
  // 2.
  EXPECT_EQ(StreamRead(got, 4, &stream), 2);
  EXPECT_EQ(got[0], 40);
  EXPECT_EQ(got[2], 1);  // what is not delivered stays as it was
  EXPECT_EQ(StreamTell(&stream), 5);
  // Seeking far past the end is no error, but the next read yields nothing. A negative count
  // yields nothing as well, and a seek from the start makes the stream usable again.
  StreamSeek(&stream, 100, 1);
  EXPECT_EQ(StreamRead(got, 1, &stream), 0);
  EXPECT_EQ(StreamRead(got, -3, &stream), 0);
  StreamSeek(&stream, 1, 0);
  EXPECT_EQ(StreamRead(got, 1, &stream), 1);
  EXPECT_EQ(got[0], 20);
}

// ---- Loading through a stream of the host's ------------------------------------

namespace {

// A host's stream over bytes, with its own position and a log of calls.
struct HostBytes {
  // The defaults make HostBytes{bytes} a well-behaved stream at position 0. The table of
  // misbehaving streams fills these members by position, so their order must not change without
  // changing it too.
  std::vector<uint8_t> bytes;
  int64_t position = 0;
  int32_t calls = 0;
  // How it misbehaves.
  int32_t readExtra = 0;     // added to what read reports
  bool readFails = false;    // read reports -1
  bool seekFails = false;    // seek reports failure and stays
  bool tellFails = false;    // tell reports -1
};

// Delivers what is left, at most count. With 5 bytes, position 3 and count 4, the remainder is 2,
// so 2 bytes are copied. A position past the end gives a negative remainder, which the clamp turns
// into 0.
int32_t HostRead(void* user, void* buffer, int32_t count) {
  HostBytes& host = *static_cast<HostBytes*>(user);
  host.calls++;
  if (host.readFails) return -1;
  const int64_t n = std::clamp<int64_t>(int64_t(host.bytes.size()) - host.position, 0, count);
  if (n > 0) std::memcpy(buffer, host.bytes.data() + host.position, size_t(n));
  host.position += n;
  // readExtra inflates only the reported number; the bytes copied and the position stay true.
  return static_cast<int32_t>(n) + host.readExtra;
}

// Any mode other than XmStreamSeekSet moves relative to the current position. The result is not
// limited to the size, and HostRead copes with a position past the end.
int32_t HostSeek(void* user, int64_t offset, int32_t mode) {
  HostBytes& host = *static_cast<HostBytes*>(user);
  host.calls++;
  if (host.seekFails) return -1;
  host.position = (mode == XmStreamSeekSet ? 0 : host.position) + offset;
  return 0;
}

int64_t HostTell(void* user) {
  HostBytes& host = *static_cast<HostBytes*>(user);
  host.calls++;
  return host.tellFails ? -1 : host.position;
}

const XmStream HostStream = {HostRead, HostSeek, HostTell};

}  // namespace

TEST(SongLoadStream, ReadsThroughTheHostsPointerAndPlaysWithoutFileCallbacks) {
  std::vector<uint8_t> bytes = XmBuild(XmSimpleModule());
  // Clears the process-wide callbacks, so the load and the playback below can succeed only through
  // the host's own stream.
  PlayerSetFileCallbacks(nullptr, nullptr, nullptr, nullptr, nullptr);
  HostBytes host{bytes};
  SampleReader reader = [](void*, int32_t, int32_t, int32_t, int32_t) {};
  Song* viaStream = XmSongLoadStream(&HostStream, &host, reader);
  ASSERT_NE(viaStream, nullptr) << XmLastError();
  EXPECT_GT(host.calls, 0);
  EXPECT_EQ(viaStream->sampleReader, reader);
  SongFree(viaStream);
  // A fresh object puts the position back to 0; the first load left it wherever its last read
  // ended.
  host = HostBytes{bytes};
  viaStream = XmSongLoadStream(&HostStream, &host, nullptr);
  Song* viaMemory = SongLoadMemory(bytes.data(), bytes.size());
  ASSERT_NE(viaStream, nullptr);
  ASSERT_NE(viaMemory, nullptr);
  EXPECT_EQ(std::memcmp(viaStream->patterns[0].notes, viaMemory->patterns[0].notes, 4 * 2 * sizeof(Note)), 0);
  const Sample& a = *viaStream->instruments[0].samples[0];
  const Sample& b = *viaMemory->instruments[0].samples[0];
  ASSERT_EQ(a.length, b.length);
  EXPECT_EQ(std::memcmp(a.data, b.data, sizeof(int16_t) * size_t(a.length)), 0);

  XmAudioDeviceSet(XmAudioDeviceVirtual());
  EXPECT_TRUE(SongPlay(viaStream));
  // Frees the song while it plays, so playback has to be stopped as part of the free.
  EXPECT_TRUE(SongFree(viaStream));
  EXPECT_TRUE(SongFree(viaMemory));
  XmAudioDeviceSet(nullptr);
}

TEST(SongLoadStream, AStreamThatMisbehavesIsHeldToWhatItCanDeliver) {
  std::vector<uint8_t> bytes = XmBuild(XmSimpleModule());
  const XmStream noSeek = {HostRead, nullptr, HostTell};
  struct Case {
    const char* what;
    const XmStream* stream;
    HostBytes host;
    bool loads;
    const char* error;
  };
  // A failed read counts as no bytes, hence the same error as an empty stream. A read that claims
  // 1048576 bytes too many must be cut to the count asked for, and the load still succeeds. A
  // failing tell does not prevent loading, but a failing seek does.
  const Case cases[] = {
      {"no stream", nullptr, HostBytes{bytes}, false, "no stream callbacks"},
      {"a null callback", &noSeek, HostBytes{bytes}, false, "no stream callbacks"},
      {"read fails", &HostStream, HostBytes{bytes, 0, 0, 0, true}, false, "not an XM module"},
      {"read reports more than asked", &HostStream, HostBytes{bytes, 0, 0, 1 << 20}, true, ""},
      {"seek fails", &HostStream, HostBytes{bytes, 0, 0, 0, false, true}, false, "not an XM module"},
      {"tell fails", &HostStream, HostBytes{bytes, 0, 0, 0, false, false, true}, true, ""},
      {"empty", &HostStream, HostBytes{}, false, "not an XM module"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The table is const and loading moves the position, so each case works on its own copy.
    HostBytes host = c.host;
    Song* song = XmSongLoadStream(c.stream, &host, nullptr);
    EXPECT_EQ(song != nullptr, c.loads);
    EXPECT_STREQ(XmLastError(), c.error);
    // For the cases that do not load this is null, for which SongFree returns false, so the result
    // is not checked.
    SongFree(song);
  }
}

// Streams need no process-wide state: threads load through their own at once.
TEST(SongLoadStream, ThreadsLoadThroughTheirOwnStreamsAtOnce) {
  std::vector<uint8_t> bytes = XmBuild(XmSimpleModule());
  std::vector<std::thread> threads;
  for (int32_t k = 0; k < 4; k++) {
    // The threads share only bytes, which they just read. Each of the 80 loads copies them into a
    // HostBytes of its own, so no position or call count is shared.
    threads.emplace_back([&] {
      for (int32_t round = 0; round < 20; round++) {
        HostBytes host{bytes};
        Song* song = XmSongLoadStream(&HostStream, &host, nullptr);
        EXPECT_NE(song, nullptr);
        EXPECT_TRUE(SongFree(song));
      }
    });
  }
  // Every thread must be joined before the vector goes, since destroying a joinable std::thread
  // ends the program.
  for (std::thread& thread : threads) thread.join();
}

// ---- Song facts ------------------------------------------------------------------

TEST(SongFacts, TellTheHeaderCellsInstrumentsAndSamplesAsStored) {
  XmModuleLayout layout = XmSimpleModule();
  layout.name = "Facts";
  // Exactly 20 characters fill the tracker name field of an XM header, leaving no room for a
  // terminator in the file. The reported name must be terminated all the same.
  layout.trackerName = "A tracker of 20 char";
  layout.version = 0x0104;
  layout.restartPosition = 0;
  // Both orders name pattern 0, so the song length of 2 differs from the pattern count of 1 and
  // the two cannot be mixed up unnoticed.
  layout.orders = {0, 0};
  layout.songLength = 2;
  layout.instruments[0].name = "lead";
  layout.instruments[0].samples[0].name = "sine 8";
  layout.instruments[0].fadeout = 0x100;
  XmSampleLayout wide = XmSample16({0, 1000, -1000, 0});
  wide.type |= 2;  // ping-pong over frames 1 ... 2
  // Loop bounds are written in bytes, two to a 16-bit frame: start 2 is frame 1 and length 4 is
  // two frames. The sample facts report them in frames, as 1 and 2.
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
  // A pattern that does not exist has 0 rows, so a caller looping over rows needs no separate
  // check.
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
  // Each entry puts a single index just outside its range: pattern 1 of 1, row 4 of 4, row -1,
  // channel 2 of 2 and pattern -1. The first element names std::array so that the braces after it
  // take the same type.
  for (auto [pattern, row, channel] : {std::array{1, 0, 0}, {0, 4, 0}, {0, -1, 0}, {0, 0, 2}, {-1, 0, 0}}) {
    EXPECT_FALSE(XmSongCellGet(song, pattern, row, channel, &cell));
  }

  XmSongInstrumentInfo instrument{};
  ASSERT_TRUE(XmSongInstrumentGet(song, 0, &instrument));
  EXPECT_STREQ(instrument.name, "lead");
  EXPECT_EQ(instrument.sampleCount, 2);
  // The file holds 0x100, and the fadeout is reported as twice that.
  EXPECT_EQ(instrument.fadeout, 0x200);
  EXPECT_FALSE(XmSongInstrumentGet(song, 1, &instrument));

  XmSongSampleInfo sample{};
  ASSERT_TRUE(XmSongSampleGet(song, 0, 0, &sample));
  EXPECT_STREQ(sample.name, "sine 8");
  EXPECT_EQ(sample.bits, 8);
  EXPECT_EQ(sample.length, 8);
  EXPECT_EQ(sample.loop, XmSongLoopNone);
  // Without a loop, the reported loop length is the whole sample of 8 frames.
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

// Every stored note byte reads as the player plays it: the notes, a key-off
// (97, and 255 as well), or nothing.
TEST(SongFacts, CellNotesReadAsThePlayerPlaysThem) {
  struct Case {
    uint8_t stored;
    uint8_t reported;
  };
  // Takes both sides of each boundary: 96 is the last note, 97 a key-off, 98 and 254 read as
  // nothing, and 255 is a key-off again.
  const Case cases[] = {{0, 0},  {1, 1},   {96, 96},  {97, XmSongCellKeyOff}, {98, 0},
                        {150, 0}, {254, 0}, {255, XmSongCellKeyOff}};
  XmModuleLayout layout = XmSimpleModule();
  layout.channels = 1;
  // One row per case in a single channel, so the cell pushed for case n is read back at row n. The
  // row count must match the number of cells pushed.
  layout.patterns[0].rows = static_cast<uint16_t>(std::size(cases));
  layout.patterns[0].cells.clear();
  for (const Case& c : cases) layout.patterns[0].cells.push_back(XmCell{c.stored, 1, 0, 0, 0});
  std::vector<uint8_t> bytes = XmBuild(layout);
  Song* song = SongLoadMemory(bytes.data(), bytes.size());
  ASSERT_NE(song, nullptr) << XmLastError();
  for (int32_t row = 0; row < int32_t(std::size(cases)); row++) {
    // Widened to an int so that the trace prints a number; a uint8_t would be printed as a
    // character.
    SCOPED_TRACE(int32_t{cases[row].stored});
    XmSongCell cell{};
    ASSERT_TRUE(XmSongCellGet(song, 0, row, 0, &cell));
    EXPECT_EQ(cell.note, cases[row].reported);
    // The instrument must come through even in the rows whose note byte reads as nothing.
    EXPECT_EQ(cell.instrument, 1);
  }
  EXPECT_TRUE(SongFree(song));
}
