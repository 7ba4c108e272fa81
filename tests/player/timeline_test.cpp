// The timeline through the public interface: the duration of a pass, the
// songs a module holds, seeks to a frame, a time or a row, repeat counts and
// the position since the start. A seek must land where a render from the
// start would be, byte for byte, whatever the song did before the target.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "dod/xm.h"
#include "tests/player/tool_run.h"
#include "tests/player/xm_builder.h"

namespace {

constexpr uint8_t EffectPositionJump = 0x0B;
constexpr uint8_t EffectPatternBreak = 0x0D;
constexpr uint8_t EffectExtended = 0x0E;
// An effect's parameter picks what 0x0F changes: below 0x20 it is the speed in ticks per row, from
// 0x20 on the tempo. So 3 on row 8 of TimelineModule sets the speed, and 140 on row 10 the tempo.
constexpr uint8_t EffectSpeedTempo = 0x0F;
// Goes into the parameter of EffectExtended, with the high nibble naming the command and the low
// one free for a count: 0x60 marks the start of a loop and 0x60 | 2 = 0x62 jumps back to it twice.
constexpr uint8_t PatternLoopSet = 0x60;    // E60
constexpr uint8_t PatternDelay = 0xE0;      // EEx
constexpr uint8_t SetVolume = 0x10;         // volume column 0x10 ... 0x50

// Owns a module's bytes and the song loaded from them for the length of a test. Renderers made on
// the song are freed by the tests before this goes out of scope.
struct Loaded {
  std::vector<uint8_t> bytes;
  Song* song;
  // Members are initialised in the order they are declared, so bytes must stay above song: the
  // load reads bytes.data(), and b has been moved from by then.
  explicit Loaded(std::vector<uint8_t> b) : bytes(std::move(b)), song(SongLoadMemory(bytes.data(), bytes.size())) {}
  explicit Loaded(const XmModuleLayout& layout) : Loaded(XmBuild(layout)) {}
  ~Loaded() { SongFree(song); }
};

// Note 0 with instrument 0 strikes nothing, which leaves a cell that only changes the volume, as
// in Note(0, 0, SetVolume + 10).
XmCell Note(uint8_t note, uint8_t instrument, uint8_t volume = 0) {
  return XmCell{note, instrument, volume, 0, 0};
}

// The cell comes in by value and its note, instrument and volume are kept, so an effect can be
// laid over a note: Effect(EffectSpeedTempo, 3, Note(44, 1)) strikes note 44 and sets speed 3 on
// the same row.
XmCell Effect(uint8_t effect, uint8_t param, XmCell cell = {}) {
  cell.effect = effect;
  cell.param = param;
  return cell;
}

// Cells lie row by row with the channels of a row side by side. Whoever fills them in must index
// with the same channel count as was given here.
XmPatternLayout Pattern(uint16_t rows, uint16_t channels) {
  XmPatternLayout pattern;
  pattern.rows = rows;
  pattern.cells.assign(size_t{rows} * channels, XmCell{});
  return pattern;
}

// Two instruments: a short forward loop and a ping-pong loop, both 8-bit.
void InstrumentsAdd(XmModuleLayout* layout) {
  std::vector<int8_t> values;
  // 37 values of a sine of amplitude 90, which stays inside int8_t. The loop set below covers
  // values 5 to 33, so there are values before it and after it.
  for (int32_t k = 0; k < 37; k++) values.push_back(static_cast<int8_t>(std::lround(90 * std::sin(k * 0.61))));
  for (uint8_t type : {uint8_t{1}, uint8_t{2}}) {
    XmSampleLayout sample = XmSample8(values);
    sample.type = type;
    sample.loopStart = 5;
    sample.loopLength = 29;
    XmInstrumentLayout instrument;
    instrument.samples.push_back(sample);
    layout->instruments.push_back(instrument);
  }
}

// A song that does everything that moves time about: a pattern loop, speed
// and tempo changes, a pattern delay, a jump over an order (which no pass
// from the start plays) and a break into the middle of the next pattern,
// with notes and volume changes (so ramps) throughout on two voices.
XmModuleLayout TimelineModule() {
  XmModuleLayout layout;
  layout.channels = 2;
  layout.tempo = 4;
  layout.songLength = 4;
  layout.orders = {0, 1, 2, 3};
  XmPatternLayout p0 = Pattern(16, 2);
  // The factor 2 is the channel count of this module: row 12, channel 1 is cell 12 * 2 + 1 = 25.
  // It holds only for patterns made with two channels.
  auto at = [](XmPatternLayout& p, int32_t row, int32_t channel) -> XmCell& {
    return p.cells[static_cast<size_t>(row * 2 + channel)];
  };
  at(p0, 0, 0) = Note(49, 1);
  at(p0, 0, 1) = Note(56, 2, SetVolume + 40);
  // The loop starts at row 2 and row 5 sends it back twice, so rows 2 to 5 play three times in
  // all. The volume changes on rows 3 and 4 lie inside it and happen again in each round.
  at(p0, 2, 0) = Effect(EffectExtended, PatternLoopSet);
  at(p0, 3, 1) = Note(0, 0, SetVolume + 10);
  at(p0, 4, 1) = Note(0, 0, SetVolume + 60);
  at(p0, 5, 0) = Effect(EffectExtended, PatternLoopSet | 2);
  at(p0, 6, 0) = Note(61, 2);
  at(p0, 8, 1) = Effect(EffectSpeedTempo, 3, Note(44, 1));
  at(p0, 10, 0) = Effect(EffectSpeedTempo, 140);
  // A delay of 2 holds the row for two more turns, three in all. At the speed of 3 set on row 8
  // that makes 3 * 3 = 9 ticks on this one row.
  at(p0, 12, 1) = Effect(EffectExtended, PatternDelay | 2, Note(0, 0, SetVolume + 20));
  // Sits on the last row, so all of order 0 is played before order 1 is passed over. This is also
  // what makes order 1 the start of a second song in the subsong test.
  at(p0, 15, 0) = Effect(EffectPositionJump, 2);
  XmPatternLayout p1 = Pattern(8, 2);
  at(p1, 0, 0) = Note(30, 1);
  XmPatternLayout p2 = Pattern(16, 2);
  at(p2, 0, 0) = Note(37, 2);
  at(p2, 1, 1) = Effect(EffectSpeedTempo, 96, Note(52, 1));
  // The break takes effect after row 3, so rows 4 to 15 of this pattern are not played, and order
  // 3 is entered at row 8. Its rows 0 to 7 are therefore out of reach, which the test of bad
  // targets relies on.
  at(p2, 3, 0) = Effect(EffectPatternBreak, 0x08, Note(0, 0, SetVolume + 5));
  XmPatternLayout p3 = Pattern(16, 2);
  at(p3, 8, 0) = Note(45, 1);
  // Order 0 raised the tempo to 140 and order 2 lowered it to 96, so this row is the third tempo
  // change of a pass from the start.
  at(p3, 11, 1) = Effect(EffectSpeedTempo, 125, Note(58, 2));
  layout.patterns = {p0, p1, p2, p3};
  InstrumentsAdd(&layout);
  return layout;
}

// Two songs: orders 0 and 1 play and jump back to 0; orders 2 and 3 play
// and jump back to 2, at another tempo.
XmModuleLayout TwoSongsModule() {
  XmModuleLayout layout;
  layout.channels = 1;
  layout.tempo = 2;
  layout.songLength = 4;
  layout.orders = {0, 1, 2, 3};
  for (int32_t p = 0; p < 4; p++) {
    XmPatternLayout pattern = Pattern(8, 1);
    // The patterns get notes 40, 43, 46 and 49 and instruments 1, 2, 1 and 2, so that a render
    // from the wrong order does not pass for the right one.
    pattern.cells[0] = Note(static_cast<uint8_t>(40 + 3 * p), static_cast<uint8_t>(1 + p % 2));
    if (p == 1) pattern.cells[7] = Effect(EffectPositionJump, 0);
    // Passes the cell written above as the base, so the note stays and gains the tempo. This has
    // to come after the note is set, or the note would overwrite the effect.
    if (p == 2) pattern.cells[0] = Effect(EffectSpeedTempo, 90, pattern.cells[0]);
    if (p == 3) pattern.cells[7] = Effect(EffectPositionJump, 2);
    layout.patterns.push_back(pattern);
  }
  InstrumentsAdd(&layout);
  return layout;
}

// Renders up to the given number of frames as interleaved 16-bit stereo, two values a frame, from
// wherever the renderer stands, and leaves it after them. The count is narrowed to int32_t, so it
// must fit in one.
std::vector<int16_t> Render(XmRenderer* renderer, int64_t frames) {
  std::vector<int16_t> out(2 * static_cast<size_t>(frames));
  const int32_t n = XmRendererRender(renderer, out.data(), static_cast<int32_t>(frames));
  // Cut to what was really rendered. At the end of a playback with a repeat count the vector comes
  // out short or empty, and a comparison with a full slice then fails on its length.
  out.resize(2 * static_cast<size_t>(n));
  return out;
}

// Frames of the renderer's first pass, rendered.
int64_t RenderedPass(XmRenderer* renderer) {
  // Counts from where the renderer stands, so it needs one that is new or has just been restarted.
  // It goes on until a call gives no frames, so the song must have an end to its pass.
  std::vector<int16_t> frames(2 * 4096);
  int64_t total = 0;
  for (int32_t n; (n = XmRendererRenderPass(renderer, frames.data(), 4096)) > 0;) total += n;
  return total;
}

// Both positions count frames and are doubled to reach the stereo values. The caller sees to it
// that from + count does not go past what was rendered; nothing here checks it.
std::vector<int16_t> Slice(const std::vector<int16_t>& frames, int64_t from, int64_t count) {
  return {frames.begin() + 2 * from, frames.begin() + 2 * (from + count)};
}

// Frame at which the row starts, as a seek to it finds it.
int64_t RowFrame(const Song* song, int32_t order, int32_t row) {
  XmRenderer* renderer = XmRendererCreate(song);
  // An EXPECT rather than an ASSERT, because the fatal kind returns from the function without a
  // value and so compiles only where the return type is void. The order and row in the message
  // tell which lookup failed.
  EXPECT_EQ(XmRendererSeekOrderRow(renderer, order, row), XmSeekDone) << order << " " << row;
  XmRendererPosition position{};
  XmRendererPositionGet(renderer, &position);
  XmRendererFree(renderer);
  return position.frame;
}

}  // namespace

// Compares the duration worked out for a song with the frames counted by playing one pass, over
// module files and built modules.
TEST(XmTimeline, DurationIsTheFramesARenderedPassTakes) {
  struct Case {
    std::string name;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases = {
      {"tune", FileBytes(DOD_SOURCE_DIR "/assets/tune.xm")},
      {"tracker module", FileBytes(DOD_SOURCE_DIR "/tests/player/tracker_module.xm")},
      {"timeline", XmBuild(TimelineModule())},
      {"two songs", XmBuild(TwoSongsModule())},
      {"simple", XmBuild(XmSimpleModule())},
  };
  const std::vector<uint8_t> real = FileBytes(DOD_SOURCE_DIR "/../shared/modules/bit_loader.xm");
  // This module lies outside the source directory and may be absent. Its bytes are then empty and
  // the case is left out instead of failing the test.
  if (!real.empty()) cases.push_back({"bit loader", real});
  for (const Case& c : cases) {
    Loaded module(c.bytes);
    ASSERT_NE(module.song, nullptr) << c.name << ": " << XmLastError();
    XmSongDuration duration{};
    ASSERT_TRUE(XmSongDurationGet(module.song, 0, &duration)) << c.name;
    XmRenderer* renderer = XmRendererCreate(module.song);
    EXPECT_TRUE(duration.ends) << c.name;
    EXPECT_EQ(duration.firstOrder, 0) << c.name;
    EXPECT_EQ(duration.frames, RenderedPass(renderer)) << c.name;
    EXPECT_DOUBLE_EQ(duration.seconds, static_cast<double>(duration.frames) / XmMixRate) << c.name;
    // Asked after the pass has been rendered, so the answer must not depend on where the renderer
    // stands.
    XmSongDuration own{};
    ASSERT_TRUE(XmRendererDurationGet(renderer, &own));
    EXPECT_EQ(own.frames, duration.frames) << c.name;
    XmRendererFree(renderer);
  }
}

// Renders the song once from the start and holds the output after each seek against the matching
// slice of it. Since voices, ramps and tempo all show in the samples, any state that a seek
// restores wrongly turns up as a difference.
TEST(XmTimeline, SeekThenRenderEqualsARenderFromTheStart) {
  Loaded module(TimelineModule());
  ASSERT_NE(module.song, nullptr) << XmLastError();
  XmSongDuration duration{};
  ASSERT_TRUE(XmSongDurationGet(module.song, 0, &duration));
  constexpr int64_t After = 3000;  // frames compared after each target
  XmRenderer* reference = XmRendererCreate(module.song);
  // Long enough for the furthest target: the second pass is entered 7777 frames deep and After
  // more are compared, which fits as long as a pass has at least 7777 frames.
  const std::vector<int16_t> whole = Render(reference, 2 * duration.frames + After);
  XmRendererFree(reference);
  struct Target {
    const char* what;
    int64_t frame;
  };
  const Target targets[] = {
      {"start", 0},
      {"second frame", 1},
      {"last frame of a block", 883},
      {"first frame of the second block", 884},
      {"inside the pattern loop", RowFrame(module.song, 0, 4) + 417},
      {"on the loop's last round", RowFrame(module.song, 0, 5)},
      {"speed change", RowFrame(module.song, 0, 8)},
      {"tempo change", RowFrame(module.song, 0, 10)},
      {"just after the tempo change", RowFrame(module.song, 0, 10) + 1},
      {"inside the pattern delay", RowFrame(module.song, 0, 12) + 2000},
      {"just before the jump", RowFrame(module.song, 2, 0) - 1},
      {"after the jump", RowFrame(module.song, 2, 0)},
      {"after the break", RowFrame(module.song, 3, 8) + 5},
      {"end of the pass", duration.frames},
      {"second pass", duration.frames + 7777},
  };
  // One renderer goes through all the targets in turn, beside a new one for each. After the first
  // target it stands at frame 3000, so the next, frame 1, is already a seek back, and anything
  // left over from earlier playing would show.
  XmRenderer* renderer = XmRendererCreate(module.song);
  for (const Target& t : targets) {
    XmRenderer* fresh = XmRendererCreate(module.song);
    ASSERT_EQ(XmRendererSeekFrame(fresh, t.frame), XmSeekDone) << t.what;
    EXPECT_EQ(Render(fresh, After), Slice(whole, t.frame, After)) << t.what << " at frame " << t.frame << ", fresh";
    XmRendererFree(fresh);
    ASSERT_EQ(XmRendererSeekFrame(renderer, t.frame), XmSeekDone) << t.what;
    // Read before rendering, which would move the position on by After frames.
    XmRendererPosition position{};
    ASSERT_TRUE(XmRendererPositionGet(renderer, &position));
    EXPECT_EQ(position.frame, t.frame) << t.what;
    EXPECT_EQ(Render(renderer, After), Slice(whole, t.frame, After)) << t.what << " at frame " << t.frame;
  }
  // Every block start and a frame inside each block: the voices' ramps,
  // loop turns and ticks fall across the blocks played through in every way.
  // Each seek goes on from the last (forward, then back within the block).
  for (int64_t frame = 0; frame + After < 2 * duration.frames; frame += 884) {
    // After the first target the renderer stands at frame + 1201, so the second is behind it. From
    // there it ends at frame + 900, and the next round's first target, frame + 884 + 301 = frame +
    // 1185, is ahead again.
    for (int64_t target : {frame + 301, frame}) {
      ASSERT_EQ(XmRendererSeekFrame(renderer, target), XmSeekDone);
      ASSERT_EQ(Render(renderer, 900), Slice(whole, target, 900)) << "at frame " << target;
    }
  }
  // A time: the frame nearest to it.
  ASSERT_EQ(XmRendererSeekTime(renderer, 1.0), XmSeekDone);
  EXPECT_EQ(Render(renderer, After), Slice(whole, XmMixRate, After));
  XmRendererFree(renderer);
}

// Repeats the comparison of seeks and durations at other rates, channel counts, sample formats,
// interpolations and mixings. A frame number means a different time at each rate, so durations are
// asked of the renderer and not of the song.
TEST(XmTimeline, SeeksAndDurationsFollowTheOutputOptions) {
  Loaded module(TimelineModule());
  struct Case {
    const char* name;
    XmRenderOptions options;
  };
  XmRenderOptions base;
  XmRenderOptionsDefault(&base);
  const Case cases[] = {
      {"48000 Hz float", XmRenderOptions{48000, 2, XmFormatF32, 0.0f, XmInterpolationLinear, 100, XmMixingDefault}},
      {"22050 Hz mono, sinc", XmRenderOptions{22050, 1, XmFormatS16, -6.0f, XmInterpolationSinc, 100, XmMixingDefault}},
      {"96000 Hz, no interpolation, wide",
       XmRenderOptions{96000, 2, XmFormatS16, 0.0f, XmInterpolationNone, 180, XmMixingDefault}},
      {"ft2 mixing: ramps across ticks", XmRenderOptions{44100, 2, XmFormatF32, 0.0f, XmInterpolationLinear, 100, XmMixingFt2}},
  };
  for (const Case& c : cases) {
    XmRenderer* reference = XmRendererCreateWith(module.song, &c.options);
    ASSERT_NE(reference, nullptr) << c.name << ": " << XmLastError();
    XmSongDuration duration{};
    ASSERT_TRUE(XmRendererDurationGet(reference, &duration));
    EXPECT_DOUBLE_EQ(duration.seconds, static_cast<double>(duration.frames) / c.options.rate) << c.name;
    const size_t channels = static_cast<size_t>(c.options.channels);
    std::vector<float> whole(channels * static_cast<size_t>(duration.frames + 2000));
    ASSERT_EQ(XmRendererRenderFloat(reference, whole.data(), static_cast<int32_t>(duration.frames + 2000)),
              duration.frames + 2000);
    // The render above ran 2000 frames beyond the first pass. Without going back to the start, the
    // count below would not be that of a whole first pass.
    XmRendererRestart(reference);
    // The frames are written here in the renderer's own format, 16-bit or float, and only their
    // number is used. A float is at least as large as a 16-bit sample, so 4096 frames fit either
    // way.
    std::vector<float> pass(channels * 4096);  // room for either format
    int64_t rendered = 0;
    for (int32_t n; (n = XmRendererRenderPassAny(reference, pass.data(), 4096)) > 0;) rendered += n;
    EXPECT_EQ(rendered, duration.frames) << c.name;
    XmRendererFree(reference);
    XmRenderer* renderer = XmRendererCreateWith(module.song, &c.options);
    // The second target lies behind the first and the third far ahead, so seeks in both directions
    // are covered. The last one compares the final 1000 frames of the pass.
    for (int64_t target : {duration.frames / 3, duration.frames / 7, duration.frames - 1000}) {
      ASSERT_EQ(XmRendererSeekFrame(renderer, target), XmSeekDone) << c.name;
      std::vector<float> after(channels * 1000);
      ASSERT_EQ(XmRendererRenderFloat(renderer, after.data(), 1000), 1000);
      const auto from = whole.begin() + static_cast<ptrdiff_t>(channels * static_cast<size_t>(target));
      // The floats are compared exactly, without a tolerance: a seek has to bring back the same
      // mixing state, not one that merely sounds alike.
      EXPECT_TRUE(std::equal(after.begin(), after.end(), from)) << c.name << " at frame " << target;
    }
    XmRendererFree(renderer);
  }
}

TEST(XmTimeline, SeekIntoTheTuneMatchesItsRender) {
  Loaded module(FileBytes(DOD_SOURCE_DIR "/assets/tune.xm"));
  ASSERT_NE(module.song, nullptr) << XmLastError();
  // The extra 123 frames keep the target off a whole second.
  constexpr int64_t Target = 60 * XmMixRate + 123;
  constexpr int64_t After = 20000;
  XmRenderer* reference = XmRendererCreate(module.song);
  const std::vector<int16_t> whole = Render(reference, Target + After);
  XmRendererFree(reference);
  XmRenderer* renderer = XmRendererCreate(module.song);
  ASSERT_EQ(XmRendererSeekFrame(renderer, Target), XmSeekDone);
  EXPECT_EQ(Render(renderer, After), Slice(whole, Target, After));
  XmRendererFree(renderer);
}

// A renderer keeps states of what its seeks played through and starts later
// seeks from them: every seek back, onto a kept state's block, just past it,
// after the states have been thinned out, still lands byte for byte where a
// render from the start is; and none of them is used once the playback
// differs (a channel muted, another start).
TEST(XmTimeline, SeeksBackFromKeptStatesMatchARenderFromTheStart) {
  Loaded module(FileBytes(DOD_SOURCE_DIR "/assets/tune.xm"));
  ASSERT_NE(module.song, nullptr) << XmLastError();
  constexpr int64_t After = 2000;
  constexpr int64_t Reach = 150 * int64_t{XmMixRate};  // well past the first spacing's reach
  XmRenderer* reference = XmRendererCreate(module.song);
  const std::vector<int16_t> whole = Render(reference, Reach + 1000 + After);
  // The mute has to outlast the restart that follows, since the second reference is a render from
  // the very start with channel 1 silent.
  XmRendererChannelMute(reference, 1, true);
  XmRendererRestart(reference);
  const std::vector<int16_t> muted = Render(reference, Reach + 1000 + After);
  XmRendererFree(reference);
  struct Case {
    const char* what;
    int64_t frame;
  };
  // Whole blocks, rounded down: at a mix rate of 44100 it is 176400 / 884 = 199, so the third
  // multiple used below is frame 3 * 199 * 884 = 527748. The number mirrors the renderer's first
  // spacing and has to follow it, or the cases no longer fall where their names say.
  const int64_t stateBlock = 4 * XmMixRate / 884;  // blocks between kept states at first
  // The order matters, as each seek leaves states for the later ones. The first goes a minute on
  // so that there are states to go back to, and the far one must come before the cases about
  // thinned states. The furthest comparison ends at Reach + 300 + 2000, inside the Reach + 3000
  // frames rendered.
  const Case cases[] = {
      {"a minute on", 60 * int64_t{XmMixRate} + 123},
      {"on from there", 61 * int64_t{XmMixRate}},
      {"back to the first second", 40000},
      {"the block after a kept state", 3 * stateBlock * 884},
      {"the last frame of that block", 3 * stateBlock * 884 + 883},
      {"the block of a kept state", 3 * stateBlock * 884 - 1},
      {"between kept states", 37 * int64_t{XmMixRate} + 5},
      {"far on: the states are thinned out", Reach},
      {"a little further on", Reach + 300},
      {"back, between thinned states", 20 * int64_t{XmMixRate} + 17},
      {"back, onto a state that went", 5 * stateBlock * 884},
      {"near the far one", Reach - 884 * 3},
  };
  XmRenderer* renderer = XmRendererCreate(module.song);
  for (const Case& c : cases) {
    ASSERT_EQ(XmRendererSeekFrame(renderer, c.frame), XmSeekDone) << c.what;
    EXPECT_EQ(Render(renderer, After), Slice(whole, c.frame, After)) << c.what << " at frame " << c.frame;
  }
  // Uses the same renderer on purpose: it still holds what it played with channel 1 sounding. The
  // same targets must now match the muted reference, and a start from an old state would bring
  // back voices as they were before the mute.
  ASSERT_TRUE(XmRendererChannelMute(renderer, 1, true));
  for (const Case& c : cases) {
    ASSERT_EQ(XmRendererSeekFrame(renderer, c.frame), XmSeekDone) << c.what;
    EXPECT_EQ(Render(renderer, After), Slice(muted, c.frame, After)) << c.what << " at frame " << c.frame << ", muted";
  }
  ASSERT_TRUE(XmRendererChannelMute(renderer, 1, false));
  ASSERT_EQ(XmRendererSeekFrame(renderer, 90 * int64_t{XmMixRate}), XmSeekDone);
  EXPECT_EQ(Render(renderer, After), Slice(whole, 90 * int64_t{XmMixRate}, After)) << "unmuted again";
  // Another start: the states of the first one are no use.
  XmRenderer* fromOrder = XmRendererCreate(module.song);
  // Frames count from the chosen start, so frame 30 * XmMixRate here is thirty seconds after order
  // 2 begins, not thirty seconds into the whole song.
  ASSERT_TRUE(XmRendererStartOrder(fromOrder, 2));
  const std::vector<int16_t> fromTwo = Render(fromOrder, 30 * int64_t{XmMixRate} + After);
  XmRendererFree(fromOrder);
  ASSERT_TRUE(XmRendererStartOrder(renderer, 2));
  ASSERT_EQ(XmRendererSeekFrame(renderer, 30 * int64_t{XmMixRate}), XmSeekDone);
  EXPECT_EQ(Render(renderer, After), Slice(fromTwo, 30 * int64_t{XmMixRate}, After)) << "started at order 2";
  XmRendererFree(renderer);
}

TEST(XmTimeline, SeekToARowLandsOnItsFirstTick) {
  Loaded module(TimelineModule());
  XmRenderer* renderer = XmRendererCreate(module.song);
  struct Row {
    int32_t order, row;
  };
  // Includes a row inside the pattern loop, the row after the delay and row 8 of order 3, where
  // the break enters. Each of them is played in a pass from the start, so none may be refused.
  for (Row r : {Row{0, 0}, Row{0, 3}, Row{0, 13}, Row{2, 2}, Row{3, 8}, Row{3, 15}}) {
    ASSERT_EQ(XmRendererSeekOrderRow(renderer, r.order, r.row), XmSeekDone) << r.order << " " << r.row;
    XmRendererPosition position{};
    XmRendererPositionGet(renderer, &position);
    EXPECT_EQ(position.orderPos, r.order);
    EXPECT_EQ(position.row, r.row);
    EXPECT_EQ(position.tick, 0);
    EXPECT_DOUBLE_EQ(position.seconds, static_cast<double>(position.frame) / XmMixRate);
    // The tick before lies on another row.
    XmRenderer* before = XmRendererCreate(module.song);
    // Row 0 of order 0 starts at frame 0 and has no frame before it to look at.
    if (position.frame > 0) {
      ASSERT_EQ(XmRendererSeekFrame(before, position.frame - 1), XmSeekDone);
      XmRendererPosition earlier{};
      XmRendererPositionGet(before, &earlier);
      // If the seek had landed even one frame late, the frame before would still be in tick 0 of
      // the same row and all three parts would be false.
      EXPECT_TRUE(earlier.orderPos != r.order || earlier.row != r.row || earlier.tick != 0) << r.order << " " << r.row;
    }
    XmRendererFree(before);
  }
  XmRendererFree(renderer);
}

TEST(XmTimeline, BadTargetsAreRefusedAndLeaveTheRendererAlone) {
  Loaded module(TimelineModule());
  XmRenderer* renderer = XmRendererCreate(module.song);
  // Gives the playback an end. Without a repeat count it goes on into further passes, and
  // duration.frames + 1 would be a frame like any other.
  ASSERT_TRUE(XmRendererRepeatSet(renderer, 1));
  XmSongDuration duration{};
  ASSERT_TRUE(XmRendererDurationGet(renderer, &duration));
  // Moves the renderer off the start, so that a refused seek which went back to frame 0 would be
  // noticed when it is compared with the twin.
  std::vector<int16_t> head = Render(renderer, 1000);
  XmRenderer* twin = XmRendererCreate(module.song);
  Render(twin, 1000);
  struct Case {
    const char* what;
    int32_t result;
    int32_t expected;
  };
  // The seeks run one after another while this array is filled, all on the same renderer, and the
  // results are checked afterwards. Outside means the order or row does not exist: the song has
  // orders 0 to 3 and pattern 1 has rows 0 to 7. Unreachable is for places that exist but that a
  // pass does not come to.
  const Case cases[] = {
      {"negative frame", XmRendererSeekFrame(renderer, -1), XmSeekNegative},
      {"negative time", XmRendererSeekTime(renderer, -0.001), XmSeekNegative},
      {"not a number", XmRendererSeekTime(renderer, std::nan("")), XmSeekInvalid},
      {"infinite time", XmRendererSeekTime(renderer, INFINITY), XmSeekUnreachable},
      {"past the end", XmRendererSeekFrame(renderer, duration.frames + 1), XmSeekPastEnd},
      {"far past the end", XmRendererSeekFrame(renderer, INT64_MAX), XmSeekPastEnd},
      {"order before the first", XmRendererSeekOrderRow(renderer, -1, 0), XmSeekOutside},
      {"order after the last", XmRendererSeekOrderRow(renderer, 4, 0), XmSeekOutside},
      {"row past the pattern", XmRendererSeekOrderRow(renderer, 1, 8), XmSeekOutside},
      {"negative row", XmRendererSeekOrderRow(renderer, 0, -1), XmSeekOutside},
      {"order the pass jumps over", XmRendererSeekOrderRow(renderer, 1, 0), XmSeekUnreachable},
      {"rows a break skips", XmRendererSeekOrderRow(renderer, 3, 0), XmSeekUnreachable},
      {"no renderer", XmRendererSeekFrame(nullptr, 0), XmSeekInvalid},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.result, c.expected) << c.what << ": " << XmSeekResultText(c.result);
    EXPECT_STRNE(XmSeekResultText(c.result), "") << c.what;
  }
  EXPECT_EQ(Render(renderer, 2000), Render(twin, 2000));  // still where it was
  // The very end is a place to seek to: nothing is left there.
  EXPECT_EQ(XmRendererSeekFrame(renderer, duration.frames), XmSeekDone);
  // Ended has to be true straight after the seek, before any render has come back empty.
  EXPECT_TRUE(XmRendererEnded(renderer));
  EXPECT_TRUE(Render(renderer, 10).empty());
  XmRendererFree(twin);
  XmRendererFree(renderer);
}

TEST(XmTimeline, SubsongsAreFoundStartedAndMeasured) {
  struct Case {
    const char* name;
    XmModuleLayout layout;
    std::vector<int32_t> firstOrders;
  };
  // The orders at which songs should be found. In the timeline module order 1 is passed over by
  // the jump at the end of order 0, so playing from the start does not cover it and it counts as a
  // song of its own.
  const Case cases[] = {
      {"two songs", TwoSongsModule(), {0, 2}},
      {"an order jumped over starts a song", TimelineModule(), {0, 1}},
      {"one song", XmSimpleModule(), {0}},
  };
  for (const Case& c : cases) {
    Loaded module(c.layout);
    ASSERT_NE(module.song, nullptr) << c.name;
    const int32_t count = XmSongSubsongCount(module.song);
    ASSERT_EQ(count, static_cast<int32_t>(c.firstOrders.size())) << c.name;
    std::vector<XmSongDuration> subsongs(static_cast<size_t>(count));
    EXPECT_EQ(XmSongSubsongsGet(module.song, subsongs.data(), count), count);
    for (int32_t k = 0; k < count; k++) {
      const XmSongDuration& song = subsongs[static_cast<size_t>(k)];
      EXPECT_EQ(song.firstOrder, c.firstOrders[static_cast<size_t>(k)]) << c.name << " " << k;
      // The list and the query for a single song must give the same length.
      XmSongDuration single{};
      ASSERT_TRUE(XmSongDurationGet(module.song, k, &single));
      EXPECT_EQ(single.frames, song.frames);
      // A renderer on the song plays exactly that long, and as one started at its order.
      XmRenderer* renderer = XmRendererCreate(module.song);
      ASSERT_TRUE(XmRendererSubsongSelect(renderer, k));
      XmRenderer* atOrder = XmRendererCreate(module.song);
      ASSERT_TRUE(XmRendererStartOrder(atOrder, song.firstOrder));
      EXPECT_EQ(Render(renderer, 5000), Render(atOrder, 5000)) << c.name << " " << k;
      // The 5000 frames just compared moved the renderer on. Restarting must lead back to the
      // selected song's first order and not to order 0, or the pass counted below would have the
      // wrong length for the second song.
      XmRendererRestart(renderer);
      EXPECT_TRUE(song.ends);
      EXPECT_EQ(RenderedPass(renderer), song.frames) << c.name << " " << k;
      XmRendererFree(atOrder);
      XmRendererFree(renderer);
    }
    XmSongDuration none{};
    // Songs are numbered from 0, so count is the first number past the end. The same edge is tried
    // for orders with songLength.
    EXPECT_FALSE(XmSongDurationGet(module.song, count, &none)) << c.name;
    EXPECT_FALSE(XmSongDurationGet(module.song, -1, &none)) << c.name;
    XmRenderer* renderer = XmRendererCreate(module.song);
    EXPECT_FALSE(XmRendererSubsongSelect(renderer, count));
    EXPECT_FALSE(XmRendererStartOrder(renderer, -1));
    EXPECT_FALSE(XmRendererStartOrder(renderer, static_cast<int32_t>(c.layout.songLength)));
    XmRendererFree(renderer);
  }
  EXPECT_EQ(XmSongSubsongCount(nullptr), 0);
}

TEST(XmTimeline, RepeatCountPlaysThatManyPassesAndSaysWhenDone) {
  Loaded module(TwoSongsModule());
  XmSongDuration duration{};
  ASSERT_TRUE(XmSongDurationGet(module.song, 0, &duration));
  XmRenderer* forever = XmRendererCreate(module.song);
  // Three passes for the largest repeat count, and enough beyond them for the 100 frames that are
  // compared after raising it.
  const std::vector<int16_t> whole = Render(forever, 3 * duration.frames + 5000);
  EXPECT_FALSE(XmRendererEnded(forever));
  XmRendererFree(forever);
  for (int32_t passes : {1, 2, 3}) {
    XmRenderer* renderer = XmRendererCreate(module.song);
    ASSERT_TRUE(XmRendererRepeatSet(renderer, passes));
    // Every pass of this song is as long as the first.
    const int64_t expected = passes * duration.frames;
    std::vector<int16_t> frames;
    std::vector<int16_t> chunk(2 * 1000);
    // Below any pass number, so the first check in the loop holds whatever the first chunk
    // reports.
    int32_t lastPass = -1;
    for (int32_t n; (n = XmRendererRender(renderer, chunk.data(), 1000)) > 0;) {
      frames.insert(frames.end(), chunk.begin(), chunk.begin() + 2 * n);
      XmRendererPosition position{};
      XmRendererPositionGet(renderer, &position);
      // The frame number runs on across passes and does not go back to 0 when the song repeats.
      EXPECT_EQ(position.frame, static_cast<int64_t>(frames.size() / 2));
      EXPECT_GE(position.pass, lastPass);
      lastPass = position.pass;
    }
    EXPECT_EQ(static_cast<int64_t>(frames.size() / 2), expected) << passes;
    EXPECT_EQ(frames, Slice(whole, 0, expected)) << passes;
    EXPECT_TRUE(XmRendererEnded(renderer)) << passes;
    // The number counts finished passes: with a repeat count of 2 it reads 0 in the first pass, 1
    // in the second and 2 once the last frame is out.
    EXPECT_EQ(lastPass, passes);
    // Once more: the playback goes on from where it ended.
    ASSERT_TRUE(XmRendererRepeatSet(renderer, passes + 1));
    EXPECT_FALSE(XmRendererEnded(renderer));
    EXPECT_EQ(Render(renderer, 100), Slice(whole, expected, 100));
    // Fewer than already played: it ends where it stands.
    ASSERT_TRUE(XmRendererRepeatSet(renderer, 1));
    EXPECT_TRUE(XmRendererEnded(renderer));
    EXPECT_TRUE(Render(renderer, 10).empty());
    EXPECT_FALSE(XmRendererRepeatSet(renderer, -1));
    XmRendererFree(renderer);
  }
}

TEST(XmTimeline, ASongThatPlaysForHoursIsTakenAsEndless) {
  // 64 orders of a 256-row pattern at speed 31, each row held 16 times:
  // about 44 hours before it would go back.
  XmModuleLayout layout;
  layout.channels = 1;
  layout.tempo = 31;
  layout.songLength = 64;
  // All 64 orders play the same pattern, so the length comes from repetition alone.
  layout.orders.assign(64, 0);
  XmPatternLayout pattern = Pattern(256, 1);
  // A delay of 15 with speed 31 makes 16 * 31 = 496 ticks a row, or 256 * 496 = 126976 ticks for
  // each order.
  for (XmCell& cell : pattern.cells) cell = Effect(EffectExtended, PatternDelay | 15);
  layout.patterns = {pattern};
  Loaded module(layout);
  ASSERT_NE(module.song, nullptr) << XmLastError();
  XmSongDuration duration{};
  ASSERT_TRUE(XmSongDurationGet(module.song, 0, &duration));
  EXPECT_FALSE(duration.ends);
  // With ends false the duration is not that of a whole pass, so only a lower bound is checked,
  // not an exact number.
  EXPECT_GT(duration.seconds, 3600.0);
  EXPECT_EQ(XmSongSubsongCount(module.song), 1);
  XmRenderer* renderer = XmRendererCreate(module.song);
  ASSERT_TRUE(XmRendererRepeatSet(renderer, 1));
  // Thirty hours lie within the 44 the song would take, so the answer is unreachable and not past
  // the end, even with a repeat count of 1. The last order is refused for the same reason.
  EXPECT_EQ(XmRendererSeekTime(renderer, 30.0 * 3600), XmSeekUnreachable);
  EXPECT_EQ(XmRendererSeekOrderRow(renderer, 63, 0), XmSeekUnreachable);
  // A near target still works on the same renderer after two refusals.
  EXPECT_EQ(XmRendererSeekTime(renderer, 60.0), XmSeekDone);
  XmRendererFree(renderer);
}
