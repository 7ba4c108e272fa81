// The embedded demo tune: it loads through memory callbacks as the demo loads
// it, and one pass through its order list renders, the way the sound card
// would receive it, as a song of three to four minutes that does not clip.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "demo/assets.h"
#include "player/player_local.h"

namespace {

// A read-only stream over the embedded tune, whatever the name.
struct TuneStream {
  int64_t pos;
};

StreamHandle TuneOpen(const char*) { return new TuneStream{0}; }

int32_t TuneClose(StreamHandle handle) {
  delete static_cast<TuneStream*>(handle);
  return 0;
}

int32_t TuneRead(void* buffer, int32_t count, StreamHandle handle) {
  TuneStream* stream = static_cast<TuneStream*>(handle);
  const int64_t left = static_cast<int64_t>(TuneModuleSize) - stream->pos;
  const int64_t n = std::clamp<int64_t>(count, 0, left);
  std::memcpy(buffer, TuneModule + stream->pos, static_cast<size_t>(n));
  stream->pos += n;
  return static_cast<int32_t>(n);
}

int32_t TuneSeek(StreamHandle handle, int32_t offset, int32_t mode) {
  TuneStream* stream = static_cast<TuneStream*>(handle);
  if (mode == 0) stream->pos = offset;
  if (mode == 1) stream->pos += offset;
  stream->pos = std::clamp<int64_t>(stream->pos, 0, static_cast<int64_t>(TuneModuleSize));
  return 0;
}

int32_t TuneTell(StreamHandle handle) { return static_cast<int32_t>(static_cast<TuneStream*>(handle)->pos); }

Song* TuneLoad() {
  PlayerSetFileCallbacks(TuneOpen, TuneClose, TuneRead, TuneSeek, TuneTell);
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

// Renders block after block from the start of playback, as dod-xm render
// does, until a row tick moves back to an earlier order entry.
PassResult RenderOnePass(Song* song, int64_t limitFrames) {
  PassResult result;
  result.ordersPlayed.assign(song->songLength, false);
  if (!OfflineRenderStart(song)) return result;

  double sum = 0;
  double second = 0;
  int64_t secondFrames = 0;
  int32_t seconds = 0;
  int32_t highestOrder = 0;
  bool wrapped = false;
  while (!wrapped && result.frames < limitFrames) {
    const int16_t* frames = OfflineRenderBlock();
    if (song->orderPos < highestOrder) wrapped = true;
    highestOrder = std::max(highestOrder, song->orderPos);
    if (song->orderPos >= 0 && song->orderPos < song->songLength) result.ordersPlayed[song->orderPos] = true;
    for (int32_t i = 0; i < 2 * BlockFrames; i++) {
      const double v = frames[i] / 32768.0;
      if (frames[i] == 32767 || frames[i] == -32768) result.clipped++;
      sum += v * v;
      second += v * v;
    }
    secondFrames += BlockFrames;
    if (secondFrames >= MixRate) {
      if (seconds++ > 0) result.quietestSecond = std::min(result.quietestSecond, std::sqrt(second / (2.0 * secondFrames)));
      second = 0;
      secondFrames = 0;
    }
    result.frames += BlockFrames;
  }
  result.rms = std::sqrt(sum / (2.0 * result.frames));
  OfflineRenderStop();
  return result;
}

TEST(Tune, LoadsThroughMemoryCallbacksWithTheDemoShape) {
  Song* song = TuneLoad();
  ASSERT_NE(song, nullptr) << PlayerLastError();
  EXPECT_EQ(song->channelCount, 4);
  EXPECT_EQ(song->songLength, 31);
  EXPECT_EQ(song->defaultTempo, 6);
  EXPECT_EQ(song->defaultBpm, 125);
  EXPECT_EQ(song->flags & SongLinearTable, 0) << "Amiga frequency table";
  EXPECT_GT(song->restartPosition, 0);
  EXPECT_LT(song->restartPosition, song->songLength);
  EXPECT_GE(song->patternCount, 12);
  EXPECT_LE(song->patternCount, 20);
  // Every pattern the orders name holds notes (a pattern the file lacks would
  // load as 64 empty rows), and every instrument has sound.
  for (int32_t i = 0; i < song->songLength; i++) {
    const Pattern& pattern = song->patterns[song->orders[i]];
    const Note* begin = pattern.notes;
    const Note* end = begin + pattern.rowCount * song->channelCount;
    EXPECT_TRUE(std::any_of(begin, end, [](const Note& n) { return n.note != 0; })) << "order " << i;
  }
  for (int32_t i = 0; i < song->instrumentCount; i++) {
    const Instrument& instrument = song->instruments[i];
    ASSERT_GE(instrument.sampleCount, 1) << "instrument " << i + 1;
    EXPECT_GT(instrument.samples[0]->length, 0) << "instrument " << i + 1;
  }
  SongFree(song);
}

TEST(Tune, OnePassLastsThreeToFourMinutesAndDoesNotClip) {
  Song* song = TuneLoad();
  ASSERT_NE(song, nullptr) << PlayerLastError();
  const PassResult pass = RenderOnePass(song, int64_t{6} * 60 * MixRate);
  SongFree(song);

  const double minutes = pass.frames / (60.0 * MixRate);
  EXPECT_GE(minutes, 3.0);
  EXPECT_LE(minutes, 4.0);
  EXPECT_LE(pass.clipped, static_cast<int64_t>(5 * minutes)) << "a handful of clipped samples per minute at most";
  for (size_t i = 0; i < pass.ordersPlayed.size(); i++) EXPECT_TRUE(pass.ordersPlayed[i]) << "order " << i;
  // Loud enough to be music, and no second of silence after the first.
  EXPECT_GT(pass.rms, 0.05);
  EXPECT_GT(pass.quietestSecond, 0.005);
}

}  // namespace
