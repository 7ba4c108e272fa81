// Renderers through the public interface: independent playbacks of a song
// into the caller's buffers, whatever the chunk sizes and threads, with the
// end of the first pass and the position of the next frame.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "dod/xm.h"
#include "tests/player/xm_builder.h"

namespace {

constexpr int32_t TickFrames = 882;  // 125 BPM

// One channel, speed 1 (a row is one tick), orders {1, 0} of 4-row patterns
// with a new note on every row, so every tick sounds different.
XmModuleLayout PassModule() {
  XmModuleLayout layout;
  layout.channels = 1;
  layout.tempo = 1;
  layout.songLength = 2;
  layout.orders = {1, 0};
  for (int32_t p = 0; p < 2; p++) {
    XmPatternLayout pattern;
    pattern.rows = 4;
    for (int32_t row = 0; row < 4; row++) pattern.cells.push_back(XmCell{static_cast<uint8_t>(40 + row + 4 * p), 1, 0, 0, 0});
    layout.patterns.push_back(pattern);
  }
  XmInstrumentLayout instrument;
  XmSampleLayout sample = XmSample8({0, 60, 100, 60, 0, -60, -100, -60});
  sample.type = 1;
  sample.loopLength = 8;
  instrument.samples.push_back(sample);
  layout.instruments.push_back(instrument);
  return layout;
}

std::vector<int16_t> Render(XmRenderer* renderer, int32_t frames) {
  std::vector<int16_t> out(2 * size_t(frames));
  EXPECT_EQ(XmRendererRender(renderer, out.data(), frames), frames);
  return out;
}

std::vector<int16_t> RenderFresh(const Song* song, int32_t frames) {
  XmRenderer* renderer = XmRendererCreate(song);
  std::vector<int16_t> out = Render(renderer, frames);
  XmRendererFree(renderer);
  return out;
}

}  // namespace

TEST(XmRenderer, ChunkSizesDoNotChangeTheFrames) {
  XmLoaded module(PassModule());
  ASSERT_NE(module.song, nullptr) << XmLastError();
  const std::vector<int16_t> whole = RenderFresh(module.song, 20000);
  XmRenderer* renderer = XmRendererCreate(module.song);
  std::vector<int16_t> pieces;
  for (int32_t chunk : {1, 883, 884, 885, 3, 5000, 1}) {
    std::vector<int16_t> part = Render(renderer, chunk);
    pieces.insert(pieces.end(), part.begin(), part.end());
  }
  std::vector<int16_t> rest = Render(renderer, 20000 - static_cast<int32_t>(pieces.size() / 2));
  pieces.insert(pieces.end(), rest.begin(), rest.end());
  EXPECT_EQ(pieces, whole);
  EXPECT_EQ(XmRendererRender(renderer, pieces.data(), 0), 0);
  EXPECT_EQ(XmRendererRender(renderer, nullptr, 10), 0);
  XmRendererRestart(renderer);
  EXPECT_EQ(Render(renderer, 20000), whole);
  XmRendererFree(renderer);
  XmRendererFree(nullptr);
  EXPECT_EQ(XmRendererCreate(nullptr), nullptr);
}

// Two renderers of one song, and of two songs, on two threads at once give
// the bytes each gives alone; freeing one leaves the other playing on.
TEST(XmRenderer, RenderersOnTwoThreadsAreIndependent) {
  XmLoaded first(PassModule());
  XmModuleLayout otherLayout = PassModule();
  otherLayout.tempo = 3;
  XmLoaded second(otherLayout);
  ASSERT_NE(first.song, nullptr);
  ASSERT_NE(second.song, nullptr);
  constexpr int32_t Frames = 3 * XmMixRate;
  const std::vector<int16_t> alone[2] = {RenderFresh(first.song, Frames), RenderFresh(second.song, Frames)};
  ASSERT_NE(alone[0], alone[1]);

  struct Pair {
    const Song* a;
    const Song* b;
    int expectB;
  };
  for (const Pair& pair : {Pair{first.song, first.song, 0}, Pair{first.song, second.song, 1}}) {
    XmRenderer* a = XmRendererCreate(pair.a);
    XmRenderer* b = XmRendererCreate(pair.b);
    std::vector<int16_t> outA, outB;
    std::thread threadA([&] { outA = Render(a, Frames); });
    std::thread threadB([&] {
      outB = Render(b, Frames / 2);
      std::vector<int16_t> more = Render(b, Frames - Frames / 2);
      outB.insert(outB.end(), more.begin(), more.end());
    });
    threadA.join();
    threadB.join();
    EXPECT_EQ(outA, alone[0]);
    EXPECT_EQ(outB, alone[pair.expectB]);
    XmRendererFree(a);
    std::vector<int16_t> after = Render(b, 1000);
    XmRenderer* reference = XmRendererCreate(pair.b);
    Render(reference, Frames);
    EXPECT_EQ(after, Render(reference, 1000));
    XmRendererFree(reference);
    XmRendererFree(b);
  }
}

// The pass ends where the song first goes back: at the restart position after
// the last order, or at a jump to an order at or before the current one.
TEST(XmRenderer, RenderPassStopsWhereTheSongGoesBack) {
  struct Case {
    const char* name;
    int32_t jumpRow;   // row of order 1 (pattern 0) with B00; -1 for none
    int32_t passTicks;
  };
  const Case cases[] = {{"end of the order list", -1, 8}, {"B00 in the last order", 1, 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XmModuleLayout layout = PassModule();
    if (c.jumpRow >= 0) layout.patterns[0].cells[size_t(c.jumpRow)].effect = 0x0B;
    XmLoaded module(layout);
    ASSERT_NE(module.song, nullptr);
    const int32_t passFrames = c.passTicks * TickFrames;
    const std::vector<int16_t> continuous = RenderFresh(module.song, passFrames + 3000);

    XmRenderer* renderer = XmRendererCreate(module.song);
    std::vector<int16_t> pass(2 * size_t(passFrames + 3000));
    int32_t done = 0;
    int32_t n;
    while ((n = XmRendererRenderPass(renderer, pass.data() + 2 * done, 1000)) > 0) {
      done += n;
      EXPECT_EQ(XmRendererPassEnded(renderer), done == passFrames);
    }
    EXPECT_EQ(done, passFrames);
    EXPECT_TRUE(XmRendererPassEnded(renderer));
    EXPECT_EQ(XmRendererRenderPass(renderer, pass.data(), 1000), 0);
    pass.resize(2 * size_t(passFrames));
    EXPECT_EQ(pass, std::vector<int16_t>(continuous.begin(), continuous.begin() + 2 * passFrames));
    // The song plays on past the pass with XmRendererRender.
    EXPECT_EQ(Render(renderer, 3000), std::vector<int16_t>(continuous.begin() + 2 * passFrames, continuous.end()));
    XmRendererRestart(renderer);
    EXPECT_FALSE(XmRendererPassEnded(renderer));
    XmRendererFree(renderer);
  }
}

TEST(XmRenderer, PositionIsThatOfTheNextFrame) {
  XmModuleLayout layout = PassModule();
  layout.tempo = 3;
  XmLoaded module(layout);
  ASSERT_NE(module.song, nullptr);
  struct Case {
    int32_t frames;  // rendered before asking
    int32_t orderPos, pattern, row, tick;
  };
  // Ticks start every 882 frames; three ticks a row; order 0 plays pattern 1.
  const Case cases[] = {
      {0, 0, 1, 0, 0},
      {881, 0, 1, 0, 0},
      {882, 0, 1, 0, 1},
      {2 * 882 + 5, 0, 1, 0, 2},
      {3 * 882, 0, 1, 1, 0},
      {884, 0, 1, 0, 1},              // exactly at a block's end
      {12 * 882 + 1, 1, 0, 0, 0},     // the second order entry
      {24 * 882, 0, 1, 0, 0},         // back at the start
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frames);
    XmRenderer* renderer = XmRendererCreate(module.song);
    if (c.frames > 0) Render(renderer, c.frames);
    XmRendererPosition position{};
    ASSERT_TRUE(XmRendererPositionGet(renderer, &position));
    EXPECT_EQ(position.orderPos, c.orderPos);
    EXPECT_EQ(position.pattern, c.pattern);
    EXPECT_EQ(position.row, c.row);
    EXPECT_EQ(position.tick, c.tick);
    EXPECT_EQ(position.frame, c.frames);
    XmRendererFree(renderer);
  }
  XmRendererPosition position{};
  EXPECT_FALSE(XmRendererPositionGet(nullptr, &position));
}
