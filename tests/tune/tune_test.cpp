// The embedded demo tune: it loads through memory callbacks as the demo loads
// it, and one pass through its order list renders, the way the sound card
// would receive it, as a song of three to four minutes that does not clip.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "demo/assets.h"
#include "demo/memory_stream.h"
#include "dod/xm.h"

namespace {

constexpr int32_t ChunkFrames = 4410;  // a tenth of a second

// The tune as the demo loads it: through its memory streams.
Song* TuneLoad() {
  PlayerSetFileCallbacks(MemoryStreamOpen, MemoryStreamClose, MemoryStreamRead, MemoryStreamSeek, MemoryStreamTell);
  return SongLoad("", nullptr);
}

// What one pass through the order list sounds like, measured.
struct PassResult {
  int64_t frames = 0;          // frames until the song goes back to its restart position
  int64_t clipped = 0;         // output samples at either end of the 16-bit range
  double rms = 0;              // of the whole pass, full scale 1.0
  double quietestSecond = 1;   // RMS of the quietest whole second after the first
  std::vector<bool> ordersPlayed;
};

// Renders one pass from the start of playback, as dod-xm render does.
PassResult RenderOnePass(const Song* song, int64_t limitFrames) {
  XmSongInfo info{};
  XmSongInfoGet(song, &info);
  PassResult result;
  result.ordersPlayed.assign(static_cast<size_t>(info.songLength), false);
  XmRenderer* renderer = XmRendererCreate(song);
  if (!renderer) return result;

  std::vector<int16_t> frames(2 * ChunkFrames);
  double sum = 0;
  double second = 0;
  int64_t secondFrames = 0;
  int32_t seconds = 0;
  while (result.frames < limitFrames) {
    XmRendererPosition position{};
    XmRendererPositionGet(renderer, &position);
    if (position.orderPos >= 0 && position.orderPos < info.songLength) result.ordersPlayed[size_t(position.orderPos)] = true;
    const int32_t count = XmRendererRenderPass(renderer, frames.data(), ChunkFrames);
    if (count == 0) break;
    for (size_t i = 0; i < 2 * size_t(count); i++) {
      const double v = frames[i] / 32768.0;
      if (frames[i] == 32767 || frames[i] == -32768) result.clipped++;
      sum += v * v;
      second += v * v;
    }
    secondFrames += count;
    if (secondFrames >= XmMixRate) {
      if (seconds++ > 0) result.quietestSecond = std::min(result.quietestSecond, std::sqrt(second / (2.0 * double(secondFrames))));
      second = 0;
      secondFrames = 0;
    }
    result.frames += count;
  }
  result.rms = std::sqrt(sum / (2.0 * double(result.frames)));
  XmRendererFree(renderer);
  return result;
}

TEST(Tune, LoadsThroughMemoryCallbacksWithTheDemoShape) {
  Song* song = TuneLoad();
  ASSERT_NE(song, nullptr) << XmLastError();
  XmSongInfo info{};
  ASSERT_TRUE(XmSongInfoGet(song, &info));
  EXPECT_EQ(info.channelCount, 4);
  EXPECT_EQ(info.songLength, 31);
  EXPECT_EQ(info.defaultSpeed, 6);
  EXPECT_EQ(info.defaultBpm, 125);
  EXPECT_FALSE(info.linearFrequencies) << "Amiga frequency table";
  EXPECT_GT(info.restartPosition, 0);
  EXPECT_LT(info.restartPosition, info.songLength);
  EXPECT_GE(info.patternCount, 12);
  EXPECT_LE(info.patternCount, 20);
  // Every pattern the orders name holds notes (a pattern the file lacks would
  // load as 64 empty rows), and every instrument has sound.
  for (int32_t i = 0; i < info.songLength; i++) {
    bool notes = false;
    for (int32_t row = 0; row < XmSongPatternRows(song, info.orders[i]); row++) {
      for (int32_t c = 0; c < info.channelCount; c++) {
        XmSongCell cell{};
        XmSongCellGet(song, info.orders[i], row, c, &cell);
        notes = notes || cell.note != 0;
      }
    }
    EXPECT_TRUE(notes) << "order " << i;
  }
  for (int32_t i = 0; i < info.instrumentCount; i++) {
    XmSongInstrumentInfo instrument{};
    ASSERT_TRUE(XmSongInstrumentGet(song, i, &instrument));
    ASSERT_GE(instrument.sampleCount, 1) << "instrument " << i + 1;
    XmSongSampleInfo sample{};
    ASSERT_TRUE(XmSongSampleGet(song, i, 0, &sample));
    EXPECT_GT(sample.length, 0) << "instrument " << i + 1;
  }
  SongFree(song);
}

// Loading from the bytes themselves gives the same song as loading through
// the callbacks: the same sound.
TEST(Tune, LoadsFromMemoryAsThroughTheCallbacks) {
  Song* viaCallbacks = TuneLoad();
  Song* viaMemory = SongLoadMemory(TuneModule, TuneModuleSize);
  ASSERT_NE(viaCallbacks, nullptr) << XmLastError();
  ASSERT_NE(viaMemory, nullptr) << XmLastError();
  XmRenderer* a = XmRendererCreate(viaCallbacks);
  XmRenderer* b = XmRendererCreate(viaMemory);
  std::vector<int16_t> framesA(2 * size_t(XmMixRate) * 5), framesB(framesA.size());
  XmRendererRender(a, framesA.data(), 5 * XmMixRate);
  XmRendererRender(b, framesB.data(), 5 * XmMixRate);
  EXPECT_EQ(framesA, framesB);
  XmRendererFree(a);
  XmRendererFree(b);
  SongFree(viaCallbacks);
  SongFree(viaMemory);
}

TEST(Tune, OnePassLastsThreeToFourMinutesAndDoesNotClip) {
  Song* song = TuneLoad();
  ASSERT_NE(song, nullptr) << XmLastError();
  const PassResult pass = RenderOnePass(song, int64_t{6} * 60 * XmMixRate);
  SongFree(song);

  const double minutes = double(pass.frames) / (60.0 * XmMixRate);
  EXPECT_GE(minutes, 3.0);
  EXPECT_LE(minutes, 4.0);
  EXPECT_LE(pass.clipped, static_cast<int64_t>(5 * minutes)) << "a handful of clipped samples per minute at most";
  for (size_t i = 0; i < pass.ordersPlayed.size(); i++) EXPECT_TRUE(pass.ordersPlayed[i]) << "order " << i;
  // Loud enough to be music, and no second of silence after the first.
  EXPECT_GT(pass.rms, 0.05);
  EXPECT_GT(pass.quietestSecond, 0.005);
}

}  // namespace
