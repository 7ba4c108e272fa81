// The replay engine on small modules: where the song goes row by row, and what
// the effect commands and the volume column do to channels, song and voices.
// Each test ticks the song by hand after the start of playback.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "player/player_local.h"
#include "tests/player/xm_builder.h"

namespace {

constexpr uint8_t NoteC4 = 49;  // one-based: zero-based note 48
constexpr uint8_t NoteC5 = 61;
constexpr uint8_t KeyOff = 97;
constexpr int32_t SampleFrames = 1000;

struct Placed {
  size_t pattern;
  size_t row;
  size_t channel;
  XmCell cell;
};

struct ModuleShape {
  std::vector<int> patternRows = {8};
  std::vector<uint8_t> orders = {0};
  uint16_t restart = 0;
  uint16_t channels = 2;
  bool linear = false;
  uint16_t tempo = 6;
};

XmInstrumentLayout LoopedInstrument() {
  XmInstrumentLayout instrument;
  XmSampleLayout sample = XmSample8(std::vector<int8_t>(SampleFrames, 20));
  sample.type = 1;  // forward loop over the whole sample
  sample.loopStart = 0;
  sample.loopLength = SampleFrames;
  sample.volume = 32;
  sample.panning = 128;
  instrument.samples.push_back(sample);
  return instrument;
}

XmModuleLayout ModuleMake(const ModuleShape& shape, const std::vector<Placed>& cells) {
  XmModuleLayout layout;
  layout.channels = shape.channels;
  layout.flags = shape.linear ? 1 : 0;
  layout.tempo = shape.tempo;
  layout.orders = shape.orders;
  layout.songLength = static_cast<uint16_t>(shape.orders.size());
  layout.restartPosition = shape.restart;
  for (int rows : shape.patternRows) {
    XmPatternLayout pattern;
    pattern.rows = static_cast<uint16_t>(rows);
    pattern.cells.assign(static_cast<size_t>(rows) * shape.channels, XmCell{});
    layout.patterns.push_back(pattern);
  }
  for (const Placed& placed : cells) {
    layout.patterns[placed.pattern].cells[placed.row * shape.channels + placed.channel] = placed.cell;
  }
  // A pattern without a filled cell would play as 64 rows: an E00, which does
  // nothing, keeps each at the length the shape gives it.
  for (XmPatternLayout& pattern : layout.patterns) {
    const bool empty = std::all_of(pattern.cells.begin(), pattern.cells.end(), [](const XmCell& cell) {
      return cell.note == 0 && cell.instrument == 0 && cell.volume == 0 && cell.effect == 0 && cell.param == 0;
    });
    if (empty && !pattern.cells.empty()) pattern.cells.back() = XmCell{0, 0, 0, 0x0E, 0x00};
  }
  layout.instruments.push_back(LoopedInstrument());
  return layout;
}

struct ReplayTest : ::testing::Test {
  Song* song = nullptr;
  XmRenderer* renderer = nullptr;

  void Load(const XmModuleLayout& layout) {
    song = XmLoadBytes(XmBuild(layout));
    ASSERT_NE(song, nullptr) << XmLastError();
    renderer = XmRendererCreate(song);
    ASSERT_NE(renderer, nullptr);
  }
  void Load(const ModuleShape& shape, const std::vector<Placed>& cells) { Load(ModuleMake(shape, cells)); }

  void TearDown() override {
    XmRendererFree(renderer);
    renderer = nullptr;
    if (song) SongFree(song);
  }

  // Runs ticks until count row ticks have run; the position of each.
  std::vector<std::pair<int, int>> Rows(int count) {
    std::vector<std::pair<int, int>> rows;
    for (int guard = 0; guard < 100000 && static_cast<int>(rows.size()) < count; guard++) {
      const bool rowTick = renderer->tick == 0;
      XmTick(renderer);
      if (rowTick) rows.emplace_back(renderer->orderPos, renderer->row);
    }
    return rows;
  }
  // Runs the rest of the current row, or a whole row when at its start.
  void RowFinish() {
    do XmTick(renderer);
    while (renderer->tick != 0);
  }
  Channel* Ch(int c) { return &renderer->channels[c]; }
};

using Positions = std::vector<std::pair<int, int>>;

TEST_F(ReplayTest, StartOfPlaybackLeavesChannelsSilent) {
  Load(ModuleShape{}, {});
  EXPECT_EQ(renderer->speed, 6);
  EXPECT_EQ(renderer->bpm, 125);
  EXPECT_EQ(renderer->samplesPerTick, 882);
  EXPECT_EQ(renderer->globalVolume, 64);
  EXPECT_EQ(renderer->nextRow, -1);
  EXPECT_EQ(renderer->nextOrderPos, -1);
  for (int c = 0; c < 2; c++) {
    EXPECT_EQ(Ch(c)->voice, &renderer->voices[c]);
    EXPECT_EQ(Ch(c)->fadeoutVolume, 0);
    EXPECT_EQ(Ch(c)->volumeEnvelope.output, 0);
  }
  EXPECT_EQ(renderer->voices[200].index, 200);
  EXPECT_EQ(renderer->voices[200].stepInteger, 1u);
}

TEST_F(ReplayTest, SongPositionFollowsJumpsBreaksAndLoops) {
  struct Case {
    const char* name;
    ModuleShape shape;
    std::vector<Placed> cells;
    Positions expected;
  };
  const XmCell e60{0, 0, 0, 0x0E, 0x60};
  const XmCell e62{0, 0, 0, 0x0E, 0x62};
  const Case cases[] = {
      {"D40 goes to row 40 of the next order", {{64, 64}, {0, 1}}, {{0, 1, 0, {0, 0, 0, 0x0D, 0x40}}},
       {{0, 0}, {0, 1}, {1, 40}, {1, 41}}},
      {"D64 is beyond 63: row 0", {{64, 64}, {0, 1}}, {{0, 1, 0, {0, 0, 0, 0x0D, 0x64}}},
       {{0, 0}, {0, 1}, {1, 0}, {1, 1}}},
      {"a break row beyond the target pattern: row 0", {{64, 16}, {0, 1}}, {{0, 1, 0, {0, 0, 0, 0x0D, 0x20}}},
       {{0, 0}, {0, 1}, {1, 0}, {1, 1}}},
      {"Bxx left of Dxy: order of Bxx, row of Dxy", {{4, 4, 16}, {0, 1, 2}},
       {{0, 1, 0, {0, 0, 0, 0x0B, 2}}, {0, 1, 1, {0, 0, 0, 0x0D, 0x05}}}, {{0, 0}, {0, 1}, {2, 5}, {2, 6}}},
      {"Dxy left of Bxx: order of Bxx, row 0", {{4, 4, 16}, {0, 1, 2}},
       {{0, 1, 0, {0, 0, 0, 0x0D, 0x05}}, {0, 1, 1, {0, 0, 0, 0x0B, 2}}}, {{0, 0}, {0, 1}, {2, 0}, {2, 1}}},
      {"Bxx beyond the song: order 0", {{2, 2}, {0, 1}}, {{1, 0, 0, {0, 0, 0, 0x0B, 9}}},
       {{0, 0}, {0, 1}, {1, 0}, {0, 0}}},
      {"Dxy in the last order goes to order 0", {{2, 2}, {0, 1}, 1}, {{1, 0, 0, {0, 0, 0, 0x0D, 0x01}}},
       {{0, 0}, {0, 1}, {1, 0}, {0, 1}}},
      {"running off the end goes to the restart position", {{2, 2}, {0, 1}, 1}, {},
       {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {1, 0}, {1, 1}}},
      {"E60 at row 4, E62 at row 7: rows 4 to 7 three times, and the next pattern starts at row 4", {{10}, {0}},
       {{0, 4, 1, e60}, {0, 7, 1, e62}},
       {{0, 3}, {0, 4}, {0, 5}, {0, 6}, {0, 7}, {0, 4}, {0, 5}, {0, 6}, {0, 7}, {0, 4}, {0, 5}, {0, 6}, {0, 7},
        {0, 8}, {0, 9}, {0, 4}}},
      {"a D00 after the loop: the next pattern starts at row 0", {{10}, {0}},
       {{0, 4, 1, e60}, {0, 7, 1, e62}, {0, 9, 0, {0, 0, 0, 0x0D, 0x00}}},
       {{0, 8}, {0, 9}, {0, 0}, {0, 1}}},
      {"a break inside a loop keeps its start: the E62 after it goes back to row 2", {{8, 8}, {0, 1}},
       {{0, 2, 1, e60}, {0, 3, 0, {0, 0, 0, 0x0D, 0x00}}, {1, 4, 1, e62}},
       {{0, 3}, {1, 0}, {1, 1}, {1, 2}, {1, 3}, {1, 4}, {1, 2}, {1, 3}, {1, 4}, {1, 2}, {1, 3}, {1, 4}, {1, 5},
        {1, 6}, {1, 7}, {0, 2}}},
      {"a loop row past the end of a shorter pattern ends it: the next order at that row", {{16, 4}, {0, 1}},
       {{0, 10, 0, e60}, {1, 1, 0, e62}},
       {{0, 15}, {1, 0}, {1, 1}, {0, 10}, {0, 11}, {0, 12}, {0, 13}, {0, 14}, {0, 15}, {1, 0}, {1, 1}, {0, 10},
        {0, 11}, {0, 12}, {0, 13}, {0, 14}, {0, 15}, {1, 0}, {1, 1}, {1, 2}, {1, 3}, {0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Load(c.shape, c.cells);
    Positions rows = Rows(static_cast<int>(c.expected.size()) + 20);
    // Compare from the first expected position on.
    auto start = std::find(rows.begin(), rows.end(), c.expected.front());
    ASSERT_NE(start, rows.end());
    Positions seen(start, start + std::min<ptrdiff_t>(rows.end() - start, static_cast<ptrdiff_t>(c.expected.size())));
    EXPECT_EQ(seen, c.expected);
    TearDown();
    song = nullptr;
  }
}

// Ticks in the row that starts now (the row tick included).
int RowLength(XmRenderer* renderer) {
  int ticks = 1;
  XmTick(renderer);
  while (renderer->tick != 0) {
    XmTick(renderer);
    ticks++;
  }
  return ticks;
}

TEST_F(ReplayTest, SpeedTempoAndPatternDelay) {
  std::unique_ptr<XmRenderer> bare(new XmRenderer{});
  RendererSettingsSet(&bare->settings, nullptr);
  for (int bpm = 1; bpm <= 255; bpm++) {
    SetBpm(bare.get(), bpm);
    EXPECT_EQ(bare->samplesPerTick, 110250 / bpm) << bpm;  // floor(2.5 x 44100 / bpm)
  }

  struct Case {
    const char* name;
    XmCell cell;
    int speed, bpm, samplesPerTick, rowTicks, nextRowTicks;
  };
  const Case cases[] = {
      {"F00: every tick a row tick", {0, 0, 0, 0x0F, 0x00}, 0, 125, 882, 1, 1},
      {"F1F: 31 ticks per row", {0, 0, 0, 0x0F, 0x1F}, 31, 125, 882, 31, 31},
      {"F20: 32 BPM", {0, 0, 0, 0x0F, 0x20}, 6, 32, 3445, 6, 6},
      {"FFF: 255 BPM", {0, 0, 0, 0x0F, 0xFF}, 6, 255, 432, 6, 6},
      {"EE2: the row lasts three rows", {0, 0, 0, 0x0E, 0xE2}, 6, 125, 882, 18, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Load(ModuleShape{}, {{0, 0, 1, c.cell}});
    EXPECT_EQ(RowLength(renderer), c.rowTicks);
    EXPECT_EQ(renderer->speed, c.speed);
    EXPECT_EQ(renderer->bpm, c.bpm);
    EXPECT_EQ(renderer->samplesPerTick, c.samplesPerTick);
    EXPECT_EQ(renderer->row, 0);
    EXPECT_EQ(RowLength(renderer), c.nextRowTicks);
    EXPECT_EQ(renderer->row, 1);
    TearDown();
    song = nullptr;
  }
}

// The instrument's sample has volume 32 and panning 128; each case plays row 0
// (speed 6) with a note, the instrument, and the case's volume byte and effect.
TEST_F(ReplayTest, VolumeColumnAndVolumeEffects) {
  struct Case {
    const char* name;
    uint8_t volume, effect, param;
    int channelVolume, pan, globalVolume;
  };
  const Case cases[] = {
      {"volume byte 0x10 sets 0", 0x10, 0, 0, 0, 128, 64},
      {"volume byte 0x50 sets 64", 0x50, 0, 0, 64, 128, 64},
      {"volume byte 0x51 does nothing", 0x51, 0, 0, 32, 128, 64},
      {"0x64 slides on ticks 1 to 5", 0x64, 0, 0, 12, 128, 64},
      {"0x73 slides up on ticks 1 to 5", 0x73, 0, 0, 47, 128, 64},
      {"0x7F stops at 64", 0x7F, 0, 0, 64, 128, 64},
      {"0x83 fine down once", 0x83, 0, 0, 29, 128, 64},
      {"0x93 fine up once", 0x93, 0, 0, 35, 128, 64},
      {"0xC4 sets pan 64", 0xC4, 0, 0, 32, 64, 64},
      {"0xD2 pans left on ticks 1 to 5", 0xD2, 0, 0, 32, 118, 64},
      {"0xE2 pans right on ticks 1 to 5", 0xE2, 0, 0, 32, 138, 64},
      {"0xD0 pans hard left", 0xD0, 0, 0, 32, 0, 64},
      {"A04 slides on ticks 1 to 5", 0, 0x0A, 0x04, 12, 128, 64},
      {"A80 slides up, at most 64", 0, 0x0A, 0x80, 64, 128, 64},
      {"C50 sets 80: louder than 64", 0, 0x0C, 0x50, 80, 128, 64},
      {"G50 sets the global volume to at most 64", 0, 0x10, 0x50, 32, 128, 64},
      {"G20", 0, 0x10, 0x20, 32, 128, 32},
      {"EA3 fine up", 0, 0x0E, 0xA3, 35, 128, 64},
      {"EB3 fine down", 0, 0x0E, 0xB3, 29, 128, 64},
      {"EC0 cuts on tick 0", 0, 0x0E, 0xC0, 0, 128, 64},
      {"EC2 cuts at tick 2", 0, 0x0E, 0xC2, 0, 128, 64},
      {"8xx sets pan", 0, 0x08, 0x30, 32, 0x30, 64},
      {"E8y sets pan y x 16", 0, 0x0E, 0x83, 32, 48, 64},
      {"P20 pans right by 2 on ticks 1 to 5", 0, 0x19, 0x20, 32, 138, 64},
      {"P03 pans left by 3", 0, 0x19, 0x03, 32, 113, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Load(ModuleShape{}, {{0, 0, 0, {NoteC4, 1, c.volume, c.effect, c.param}}});
    RowFinish();
    EXPECT_EQ(Ch(0)->volume, c.channelVolume);
    EXPECT_EQ(Ch(0)->pan, c.pan);
    EXPECT_EQ(renderer->globalVolume, c.globalVolume);
    TearDown();
    song = nullptr;
  }
}

TEST_F(ReplayTest, SlideMemoriesRepeatTheLastParameter) {
  // A04, then A00 and 0A00's memory: 20 down per row; H: global volume memory.
  Load(ModuleShape{}, {{0, 0, 0, {NoteC4, 1, 0x50, 0x0A, 0x04}},
                       {0, 1, 0, {0, 0, 0, 0x0A, 0x00}},
                       {0, 2, 0, {0, 0, 0, 0x11, 0x02}},
                       {0, 3, 0, {0, 0, 0, 0x11, 0x00}}});
  RowFinish();
  EXPECT_EQ(Ch(0)->volume, 44);
  RowFinish();
  EXPECT_EQ(Ch(0)->volume, 24);
  RowFinish();
  EXPECT_EQ(renderer->globalVolume, 54);
  RowFinish();
  EXPECT_EQ(renderer->globalVolume, 44);
}

TEST_F(ReplayTest, TremoloLeavesItsLastOffsetInTheVolume) {
  // Depth 8, speed 4: the last tick of the row is at position 16, offset +31.
  Load(ModuleShape{}, {{0, 0, 0, {NoteC4, 1, 0, 0x07, 0x48}}, {0, 1, 0, {0, 0, 0, 0, 0}}});
  RowFinish();
  EXPECT_EQ(Ch(0)->volume, 32);
  EXPECT_EQ(Ch(0)->volumeDelta, 31);
  XmTick(renderer);
  EXPECT_EQ(Ch(0)->volume, 63);
  EXPECT_EQ(Ch(0)->volumeDelta, 0);
}

TEST_F(ReplayTest, MultiRetriggerVolumeTable) {
  // Volume 16 from row 0, Rx2 on row 1 at speed 6: retriggers on ticks 2 and 4.
  const int expected[16] = {16, 14, 12, 8, 0, 0, 6, 4, 16, 18, 20, 24, 32, 48, 36, 64};
  for (int x = 0; x < 16; x++) {
    SCOPED_TRACE(x);
    Load(ModuleShape{}, {{0, 0, 0, {NoteC4, 1, 0x20, 0, 0}}, {0, 1, 0, {0, 0, 0, 0x1B, static_cast<uint8_t>(x << 4 | 2)}}});
    RowFinish();
    RowFinish();
    EXPECT_EQ(Ch(0)->volume, expected[x]);
    // Three starts: row 0 on voice 0, tick 2 on voice 32, tick 4 back on voice 0.
    EXPECT_EQ(Ch(0)->voice, &renderer->voices[0]);
    EXPECT_NE(renderer->voices[32].sample, nullptr);
    TearDown();
    song = nullptr;
  }
}

// Periods on the Amiga table: C-4 is 1712, C-5 856.
TEST_F(ReplayTest, PortamentosAndFineSlides) {
  struct Case {
    const char* name;
    XmCell second;  // row 1, after a C-4 on row 0
    int period;
    bool triggered;  // row 1 started a new note
  };
  const Case cases[] = {
      {"1FF stops at period 56", {0, 0, 0, 0x01, 0xFF}, 56, false},
      {"2FF has no upper limit", {0, 0, 0, 0x02, 0xFF}, 1712 + 5 * 1020, false},
      {"E12 once", {0, 0, 0, 0x0E, 0x12}, 1704, false},
      {"E23 once", {0, 0, 0, 0x0E, 0x23}, 1724, false},
      {"X13 once", {0, 0, 0, 0x21, 0x13}, 1709, false},
      {"X24 once", {0, 0, 0, 0x21, 0x24}, 1716, false},
      {"X34 does nothing", {0, 0, 0, 0x21, 0x34}, 1712, false},
      {"310 slides to the new note without starting it", {NoteC5, 1, 0, 0x03, 0x10}, 1712 - 5 * 64, false},
      {"3FF reaches the note and stops there", {NoteC5, 1, 0, 0x03, 0xFF}, 856, false},
      {"volume byte F1 glides to the note without starting it", {NoteC5, 1, 0xF1, 0, 0}, 1712 - 5 * 64, false},
      {"5xy slides like 3xx with its last speed", {NoteC5, 1, 0, 0x05, 0x00}, 1712, false},
      {"a plain note starts", {NoteC5, 1, 0, 0, 0}, 856, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Load(ModuleShape{}, {{0, 0, 0, {NoteC4, 1, 0, 0, 0}}, {0, 1, 0, c.second}});
    RowFinish();
    EXPECT_EQ(Ch(0)->period, 1712);
    RowFinish();
    EXPECT_EQ(Ch(0)->period, c.period);
    EXPECT_EQ(Ch(0)->voice == &renderer->voices[32], c.triggered);
    TearDown();
    song = nullptr;
  }
}

TEST_F(ReplayTest, NoteDelayAndSampleOffset) {
  // Row 0 starts C-4 on voice 0; row 1 is the case.
  struct Case {
    const char* name;
    XmCell second;
    int triggerTick;   // tick of row 1 that starts the note on voice 32; -1 none
    int period;        // after row 1
    uint32_t position; // of the channel's voice after row 1 (the test moved voice 0 to 500)
  };
  const Case cases[] = {
      {"ED0 is no delay: the note starts on tick 0", {NoteC5, 1, 0x10, 0x0E, 0xD0}, 0, 856, 0},
      {"ED2 starts it on tick 2", {NoteC5, 1, 0x10, 0x0E, 0xD2}, 2, 856, 0},
      {"ED9 waits past the row: nothing", {NoteC5, 1, 0x10, 0x0E, 0xD9}, -1, 1712, 500},
      {"903 starts at frame 768", {NoteC5, 1, 0, 0x09, 0x03}, 0, 856, 768},
      {"904 is past the loop end: the note starts silent", {NoteC5, 1, 0, 0x09, 0x04}, 0, 856, 1024},
      {"E93 retriggers on tick 3", {0, 0, 0, 0x0E, 0x93}, 3, 1712, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Load(ModuleShape{}, {{0, 0, 0, {NoteC4, 1, 0x30, 0, 0}}, {0, 1, 0, c.second}});
    RowFinish();
    renderer->voices[0].position = 500;
    int triggerTick = -1;
    for (int t = 0; t < 6; t++) {
      XmTick(renderer);
      if (triggerTick < 0 && Ch(0)->voice != &renderer->voices[0]) triggerTick = t;
    }
    EXPECT_EQ(triggerTick, c.triggerTick);
    EXPECT_EQ(Ch(0)->period, c.period);
    EXPECT_EQ(Ch(0)->voice->position, c.position);
    if (c.triggerTick < 0) {
      EXPECT_EQ(Ch(0)->volume, 32);  // the volume of row 0 stays
    }
    TearDown();
    song = nullptr;
  }
}

TEST_F(ReplayTest, KeyOffWithAndWithoutVolumeEnvelope) {
  struct Case {
    const char* name;
    XmCell release;
    bool envelope;
  };
  const Case cases[] = {
      {"key-off note, no envelope", {KeyOff, 0, 0, 0, 0}, false},
      {"K00, no envelope", {0, 0, 0, 0x14, 0}, false},
      {"key-off note, envelope", {KeyOff, 0, 0, 0, 0}, true},
      {"K00, envelope", {0, 0, 0, 0x14, 0}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XmModuleLayout layout = ModuleMake(ModuleShape{}, {{0, 0, 0, {NoteC4, 1, 0x50, 0, 0}}, {0, 1, 0, c.release}});
    XmInstrumentLayout& instrument = layout.instruments[0];
    instrument.fadeout = 0x0800;  // 0x1000 per tick
    if (c.envelope) {
      instrument.volumePoints = {{0, 64}, {2, 64}, {10, 0}};
      instrument.volumeType = 0x03;  // on, sustain
      instrument.volumeSustain = 1;
    }
    Load(layout);
    RowFinish();
    EXPECT_EQ(Ch(0)->voice->volume, 127.5f);
    EXPECT_EQ(Ch(0)->volumeEnvelope.output, 64);
    XmTick(renderer);  // the release row's tick 0
    EXPECT_EQ(Ch(0)->keyOff, 1);
    EXPECT_EQ(Ch(0)->fadeoutVolume, 65536 - 0x1000);
    if (!c.envelope) {
      EXPECT_EQ(Ch(0)->volume, 0);
      EXPECT_EQ(Ch(0)->voice->volume, 0);
      EXPECT_NE(Ch(0)->voice->sample, nullptr);
    } else {
      // The envelope leaves its sustain point: 64 down to 0 over ticks 2 to 10.
      std::vector<int> outputs;
      for (int t = 0; t < 4; t++) {
        XmTick(renderer);
        outputs.push_back(Ch(0)->volumeEnvelope.output);
      }
      EXPECT_EQ(outputs, (std::vector<int>{56, 48, 40, 32}));
      EXPECT_EQ(Ch(0)->fadeoutVolume, 65536 - 5 * 0x1000);
      EXPECT_LT(Ch(0)->voice->volume, 127 / 2);
    }
    TearDown();
    song = nullptr;
  }
}

TEST_F(ReplayTest, OutOfRangeNotesInstrumentsAndSamplesPlaySilence) {
  // Note 100 is no note; instrument 9 does not exist; note C-5 maps to slot 20.
  XmModuleLayout layout = ModuleMake(ModuleShape{}, {{0, 0, 0, {100, 1, 0, 0, 0}},
                                                 {0, 0, 1, {NoteC4, 9, 0, 0x0E, 0x55}},
                                                 {0, 1, 0, {NoteC5, 1, 0, 0x0E, 0x57}},
                                                 {0, 2, 0, {NoteC4, 1, 0, 0x0E, 0x53}}});
  layout.instruments[0].sampleMap[60] = 20;
  Load(layout);
  RowFinish();
  EXPECT_EQ(Ch(0)->voice->sample, nullptr);  // nothing started
  EXPECT_EQ(Ch(0)->note, 0);
  EXPECT_EQ(Ch(0)->volume, 0);                // the number alone takes the volume of the sample playing: none
  EXPECT_EQ(Ch(1)->voice->sample, &EmptySample);
  RowFinish();
  EXPECT_EQ(Ch(0)->voice->sample, &EmptySample);
  EXPECT_EQ(EmptySample.finetune, 0);         // the shared silent sample is never changed
  RowFinish();
  EXPECT_EQ(Ch(0)->finetune, -80);            // E53: (3 - 8) x 16, on the channel
  EXPECT_EQ(song->instruments[0].samples[0]->finetune, 0);
}

// ---- Replay as the format's own tracker plays it ----------------------------------

// A second instrument, louder and of other data, to tell the samples apart.
XmInstrumentLayout LoudInstrument() {
  XmInstrumentLayout instrument = LoopedInstrument();
  instrument.samples[0] = XmSample8(std::vector<int8_t>(SampleFrames, -30));
  instrument.samples[0].type = 1;
  instrument.samples[0].loopLength = SampleFrames;
  instrument.samples[0].volume = 50;
  instrument.samples[0].panning = 40;
  return instrument;
}

// A volume envelope at 64 that holds at tick 20 until key-off, then falls over 10 ticks.
void SustainEnvelope(XmInstrumentLayout* instrument) {
  instrument->volumePoints = {{0, 64}, {20, 64}, {30, 0}};
  instrument->volumeType = 0x03;  // on, sustain
  instrument->volumeSustain = 1;
}

struct TickTrace {
  std::vector<int> periodDeltas;
  std::vector<int> periods;
  std::vector<float> voiceVolumes;
  std::vector<int> volumes;
  std::vector<int> triggers;  // ticks (counted from 0 here) on which the channel moved to a fresh voice
};

// Runs count ticks and records channel c after each.
TickTrace Trace(XmRenderer* renderer, int count, int c = 0) {
  TickTrace trace;
  for (int t = 0; t < count; t++) {
    const Voice* before = renderer->channels[c].voice;
    XmTick(renderer);
    const Channel& channel = renderer->channels[c];
    trace.periodDeltas.push_back(channel.periodDelta);
    trace.periods.push_back(channel.period);
    trace.voiceVolumes.push_back(channel.voice->volume);
    trace.volumes.push_back(channel.volume);
    if (channel.voice != before) trace.triggers.push_back(t);
  }
  return trace;
}

TEST_F(ReplayTest, ArpeggioPicksItsNoteByTheTicksLeftInTheRow) {
  // 037 on the linear table: the offsets 3 and 7 semitones are 192 and 448.
  // The index is speed - tick into 0 1 2 0 1 2 ... 0 (base, +x, +y); past the
  // table 16 is the base note, every higher index +y.
  struct Case {
    uint16_t speed;
    std::vector<int> semitones;  // per tick of the row
  };
  const Case cases[] = {
      {3, {0, 7, 3}},
      {6, {0, 7, 3, 0, 7, 3}},
      {18, {0, 7, 0, 0, 7, 3, 0, 7, 3, 0, 7, 3, 0, 7, 3, 0, 7, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.speed);
    ModuleShape shape;
    shape.linear = true;
    shape.tempo = c.speed;
    Load(shape, {{0, 0, 0, {NoteC4, 1, 0, 0x00, 0x37}}});
    std::vector<int> expected;
    for (int semitones : c.semitones) expected.push_back(semitones * 64);
    EXPECT_EQ(Trace(renderer, c.speed).periodDeltas, expected);
    TearDown();
    song = nullptr;
  }
  // The same order on Amiga periods.
  Load(ModuleShape{}, {{0, 0, 0, {NoteC4, 1, 0, 0x00, 0x37}}});
  const int up3 = AmigaPeriod(48 + 3, 0) - 1712;
  const int up7 = AmigaPeriod(48 + 7, 0) - 1712;
  EXPECT_EQ(Trace(renderer, 6).periodDeltas, (std::vector<int>{0, up7, up3, 0, up7, up3}));
}

TEST_F(ReplayTest, ArpeggioStartsFromTheNearestNoteOfTheCurrentPitch) {
  struct Case {
    const char* name;
    bool linear;
    int8_t finetune;
    std::vector<Placed> cells;
    std::vector<int> deltas;  // of row 1's ticks
  };
  const Case cases[] = {
      // 105 raises C-4 (4608) by 100 to 4508, nearest D-4 (4480): +7 is note
      // 57 (4032), +3 note 53 (4288); the base ticks play 4508 itself.
      {"after a portamento, linear", true, 0,
       {{0, 0, 0, {NoteC4, 1, 0, 0x01, 0x05}}, {0, 1, 0, {0, 0, 0, 0x00, 0x37}}},
       {0, 4508 - 4032, 4508 - 4288, 0, 4508 - 4032, 4508 - 4288}},
      // B-7 (note 95, 1600) + 5 and + 12: both stop at the top pitch, note 95 with finetune 120 (1540).
      {"clamped at the top pitch", true, 0,
       {{0, 0, 0, {96, 1, 0, 0, 0}}, {0, 1, 0, {0, 0, 0, 0x00, 0xC5}}},
       {0, 60, 60, 0, 60, 60}},
      {"with the sample's finetune, Amiga", false, 50,
       {{0, 0, 0, {NoteC4, 1, 0, 0, 0}}, {0, 1, 0, {0, 0, 0, 0x00, 0x47}}},
       {0, AmigaPeriod(55, 50) - AmigaPeriod(48, 50), AmigaPeriod(52, 50) - AmigaPeriod(48, 50), 0,
        AmigaPeriod(55, 50) - AmigaPeriod(48, 50), AmigaPeriod(52, 50) - AmigaPeriod(48, 50)}},
      {"with a negative finetune, linear", true, -100,
       {{0, 0, 0, {NoteC4, 1, 0, 0, 0}}, {0, 1, 0, {0, 0, 0, 0x00, 0x47}}},
       {0, 7 * 64, 4 * 64, 0, 7 * 64, 4 * 64}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModuleShape shape;
    shape.linear = c.linear;
    XmModuleLayout layout = ModuleMake(shape, c.cells);
    layout.instruments[0].samples[0].finetune = c.finetune;
    Load(layout);
    RowFinish();
    EXPECT_EQ(Trace(renderer, 6).periodDeltas, c.deltas);
    TearDown();
    song = nullptr;
  }
}

// Amiga periods: C-4 1712, C-5 856. Row 0 plays C-4; rows 1 and 2 are the case.
TEST_F(ReplayTest, VolumeColumnPortamentoGlidesAndSharesItsSpeed) {
  struct Case {
    const char* name;
    XmCell first, second;
    int period;        // after row 2
    uint8_t speed;     // the portamento speed then
  };
  const Case cases[] = {
      {"F1 glides 64 a tick, F0 goes on at that speed", {NoteC5, 0, 0xF1, 0, 0}, {0, 0, 0xF0, 0, 0},
       1712 - 10 * 64, 16},
      {"F0 takes the speed of 3xx", {0, 0, 0, 0x03, 0x08}, {NoteC5, 0, 0xF0, 0, 0}, 1712 - 5 * 32, 8},
      {"300 takes the speed of Fx", {NoteC5, 0, 0xF1, 0, 0}, {0, 0, 0, 0x03, 0x00}, 1712 - 10 * 64, 16},
      {"Fx beside 3xx: 3xx's speed is ignored, Fx's counts twice", {NoteC5, 0, 0xF1, 0x03, 0xFF}, {},
       1712 - 5 * 128, 16},
      {"the glide stops at the note", {NoteC5, 0, 0xF9, 0, 0}, {0, 0, 0xF0, 0, 0}, 856, 144},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Load(ModuleShape{}, {{0, 0, 0, {NoteC4, 1, 0, 0, 0}}, {0, 1, 0, c.first}, {0, 2, 0, c.second}});
    RowFinish();
    const TickTrace trace = Trace(renderer, 12);
    EXPECT_EQ(Ch(0)->period, c.period);
    EXPECT_EQ(Ch(0)->portaSpeed, c.speed);
    EXPECT_TRUE(trace.triggers.empty()) << "no note starts";
    TearDown();
    song = nullptr;
  }
}

// An instrument without a volume envelope (volume 32, fadeout 0x1000 a tick):
// row 0 plays C-4 at volume 64, rows 1 and 2 are the case; the state is taken
// after row 2's first tick.
TEST_F(ReplayTest, KeyOffWithoutAVolumeEnvelopeMutesUntilTheVolumeIsSetAgain) {
  constexpr int Fade = 0x1000;
  struct Case {
    const char* name;
    XmCell first, second;
    int volume;
    int fadeoutVolume;
    uint8_t keyOff;
    int period;
  };
  const Case cases[] = {
      {"key-off: volume 0, fading", {KeyOff, 0, 0, 0, 0}, {}, 0, 65536 - 7 * Fade, 1, 1712},
      {"a later volume column is heard, fading", {KeyOff, 0, 0, 0, 0}, {0, 0, 0x30, 0, 0}, 32, 65536 - 7 * Fade, 1, 1712},
      {"a later Cxx is heard, fading", {KeyOff, 0, 0, 0, 0}, {0, 0, 0, 0x0C, 0x20}, 32, 65536 - 7 * Fade, 1, 1712},
      {"a volume beside the key-off is heard, fading", {KeyOff, 0, 0x30, 0, 0}, {}, 32, 65536 - 7 * Fade, 1, 1712},
      {"an instrument beside it: the sample's volume, fading", {KeyOff, 1, 0, 0, 0}, {}, 32, 65536 - 7 * Fade, 1, 1712},
      {"a later instrument number ends the release", {KeyOff, 0, 0, 0, 0}, {0, 1, 0, 0, 0}, 32, 65536, 0, 1712},
      {"K00 ignores the note and instrument beside it, but takes the volume", {NoteC5, 1, 0, 0x14, 0x00}, {},
       32, 65536 - 7 * Fade, 1, 1712},
      {"K00 with a volume fades", {0, 0, 0x30, 0x14, 0x00}, {}, 32, 65536 - 7 * Fade, 1, 1712},
      {"K00 alone", {0, 0, 0, 0x14, 0x00}, {}, 0, 65536 - 7 * Fade, 1, 1712},
      {"K03 releases on tick 3", {0, 0, 0, 0x14, 0x03}, {}, 0, 65536 - 3 * Fade, 1, 1712},
      {"a portamento without instrument keeps the release", {KeyOff, 0, 0, 0, 0}, {NoteC5, 0, 0, 0x03, 0x10}, 0,
       65536 - 7 * Fade, 1, 1712},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XmModuleLayout layout =
        ModuleMake(ModuleShape{}, {{0, 0, 0, {NoteC4, 1, 0x50, 0, 0}}, {0, 1, 0, c.first}, {0, 2, 0, c.second}});
    layout.instruments[0].fadeout = 0x0800;
    Load(layout);
    RowFinish();
    const Voice* voice = Ch(0)->voice;
    RowFinish();
    XmTick(renderer);
    EXPECT_EQ(Ch(0)->volume, c.volume);
    EXPECT_EQ(Ch(0)->fadeoutVolume, c.fadeoutVolume);
    EXPECT_EQ(Ch(0)->keyOff, c.keyOff);
    EXPECT_EQ(Ch(0)->period, c.period);
    EXPECT_EQ(Ch(0)->voice, voice) << "the note goes on, no new one starts";
    EXPECT_NE(voice->sample, nullptr);
    EXPECT_EQ(voice->volume > 0, c.volume > 0 && c.fadeoutVolume > 0);
    TearDown();
    song = nullptr;
  }
}

// Row 0 plays C-4; row 1 holds a key-off with a note delay. With a volume
// envelope the delay retriggers the envelopes at its tick and does nothing
// else; ED0 is a key-off on tick 0.
TEST_F(ReplayTest, KeyOffWithANoteDelay) {
  struct Case {
    const char* name;
    XmCell release;
    bool envelope;
    uint8_t keyOff;
    int fadeoutVolume;
    int envelopeTick;  // the envelope restarted at tick 2 has run ticks 2 to 5
    int volume;
    int pan;
  };
  const Case cases[] = {
      {"ED2: envelopes from the start, no fadeout", {KeyOff, 0, 0, 0x0E, 0xD2}, true, 0, 65536, 4, 32, 128},
      {"ED2 ignores a volume-column pan", {KeyOff, 0, 0xC2, 0x0E, 0xD2}, true, 0, 65536, 4, 32, 128},
      {"ED2 takes a volume-column volume", {KeyOff, 0, 0x20, 0x0E, 0xD2}, true, 0, 65536, 4, 16, 128},
      {"ED0 releases on tick 0", {KeyOff, 0, 0, 0x0E, 0xD0}, true, 1, 65536 - 6 * 0x1000, 12, 32, 128},
      {"a key-off alone releases on tick 0", {KeyOff, 0, 0, 0, 0}, true, 1, 65536 - 6 * 0x1000, 12, 32, 128},
      {"ED2 without an envelope: silent, not fading", {KeyOff, 0, 0, 0x0E, 0xD2}, false, 0, 65536, 0, 0, 128},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XmModuleLayout layout = ModuleMake(ModuleShape{}, {{0, 0, 0, {NoteC4, 1, 0, 0, 0}}, {0, 1, 0, c.release}});
    layout.instruments[0].fadeout = 0x0800;
    if (c.envelope) SustainEnvelope(&layout.instruments[0]);
    Load(layout);
    RowFinish();
    const TickTrace trace = Trace(renderer, 6);
    EXPECT_TRUE(trace.triggers.empty()) << "no note starts";
    EXPECT_EQ(Ch(0)->keyOff, c.keyOff);
    EXPECT_EQ(Ch(0)->fadeoutVolume, c.fadeoutVolume);
    if (c.envelope) {
      EXPECT_EQ(Ch(0)->volumeEnvelope.tick, c.envelopeTick);
    }
    EXPECT_EQ(Ch(0)->volume, c.volume);
    EXPECT_EQ(Ch(0)->pan, c.pan);
    TearDown();
    song = nullptr;
  }
}

TEST_F(ReplayTest, SampleOffsetBelongsToTheNoteOfItsCell) {
  // Where each row's note starts (the voice's position right after its tick 0).
  Load(ModuleShape{{8}}, {{0, 0, 0, {NoteC4, 1, 0, 0x09, 0x02}},
                          {0, 1, 0, {NoteC5, 0, 0xF2, 0x09, 0x03}},  // a portamento: ignored, not kept
                          {0, 2, 0, {NoteC4, 1, 0, 0, 0}},           // no offset of its own
                          {0, 3, 0, {NoteC4, 1, 0, 0x09, 0x00}},     // 900: the kept 02
                          {0, 4, 0, {0, 0, 0, 0x09, 0x03}},          // no note: nothing
                          {0, 5, 0, {NoteC4, 1, 0, 0x09, 0x00}}});
  std::vector<uint32_t> starts;
  for (int row = 0; row < 6; row++) {
    XmTick(renderer);
    starts.push_back(Ch(0)->voice->position);
    renderer->voices[0].position = renderer->voices[32].position = 999;
    RowFinish();
  }
  EXPECT_EQ(starts, (std::vector<uint32_t>{512, 999, 0, 512, 999, 512}));
}

TEST_F(ReplayTest, SampleOffsetPastTheEndIsSilentForGood) {
  // 904 is frame 1024 of a 1000-frame sample: the note is silent, and neither
  // a portamento nor a volume brings it back; the next note plays.
  Load(ModuleShape{}, {{0, 0, 0, {NoteC4, 1, 0, 0, 0}},
                       {0, 1, 0, {NoteC5, 1, 0, 0x09, 0x04}},
                       {0, 2, 0, {NoteC4, 0, 0, 0x03, 0x20}},
                       {0, 3, 0, {0, 0, 0x40, 0, 0}},
                       {0, 4, 0, {NoteC4, 1, 0, 0, 0}}});
  RowFinish();
  for (int row = 1; row < 4; row++) {
    RowFinish();
    EXPECT_EQ(Ch(0)->voice->sample, nullptr) << row;
  }
  XmTick(renderer);
  EXPECT_NE(Ch(0)->voice->sample, nullptr);
  EXPECT_EQ(Ch(0)->voice->position, 0u);
}

TEST_F(ReplayTest, TremorCountsItsPhasesFromTheSecondTick) {
  // Voice volume 63.75 is heard (volume 32), 0 is the off phase; two rows.
  constexpr float On = 63.75f;
  struct Case {
    const char* name;
    XmCell first, second;
    std::vector<float> volumes;
  };
  const Case cases[] = {
      {"T10: on for 2 ticks, off for 1", {NoteC4, 1, 0, 0x1D, 0x10}, {},
       {On, On, On, 0, On, On, On, On, On, On, On, On}},
      {"T12 ends off: silent until the volume is set", {NoteC4, 1, 0, 0x1D, 0x12}, {0, 0, 0, 0x0C, 0x20},
       {On, On, On, 0, 0, 0, On, On, On, On, On, On}},
      {"T12 then a plain row stays silent", {NoteC4, 1, 0, 0x1D, 0x12}, {},
       {On, On, On, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"T00 goes on with the last parameter", {NoteC4, 1, 0, 0x1D, 0x12}, {0, 0, 0, 0x1D, 0x00},
       {On, On, On, 0, 0, 0, 0, On, On, 0, 0, 0}},
      {"T00 with no parameter yet: 1 tick on, 1 off", {NoteC4, 1, 0, 0x1D, 0x00}, {},
       {On, On, 0, On, 0, On, On, On, On, On, On, On}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Load(ModuleShape{}, {{0, 0, 0, c.first}, {0, 1, 0, c.second}});
    EXPECT_EQ(Trace(renderer, 12).voiceVolumes, c.volumes);
    TearDown();
    song = nullptr;
  }
}

// Instrument 1 plays a sample of volume 32, instrument 2 one of volume 50.
TEST_F(ReplayTest, AnInstrumentNumberWithoutANoteKeepsThePlayingSample) {
  struct Case {
    const char* name;
    XmCell second;     // row 2, after C-4 of instrument 1 at volume 48 (row 0) and a key-off (row 1)
    int volume;        // after row 2
    uint8_t keyOff;
    bool restarts;     // the release ends: fadeout and envelopes from the start
    int nextInstrument;  // what the next note without a number plays
  };
  const Case cases[] = {
      {"instrument 1 alone: the release ends, the volume is the playing sample's", {0, 1, 0, 0, 0}, 32, 0, true, 1},
      {"another instrument alone: the note fades on, the number waits for the next note", {0, 2, 0, 0, 0}, 48, 1,
       false, 2},
      {"with a portamento to a note: the release ends, the number is the playing instrument's",
       {NoteC5, 2, 0, 0x03, 0x10}, 32, 0, true, 1},
      {"with a volume-column portamento", {NoteC5, 2, 0xF1, 0, 0}, 32, 0, true, 1},
      {"with a portamento but no note: as the number alone", {0, 2, 0, 0x03, 0x10}, 48, 1, false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XmModuleLayout layout = ModuleMake(ModuleShape{}, {{0, 0, 0, {NoteC4, 1, 0x40, 0, 0}},
                                                   {0, 1, 0, {KeyOff, 0, 0, 0, 0}},
                                                   {0, 2, 0, c.second},
                                                   {0, 3, 0, {NoteC4, 0, 0, 0, 0}}});
    SustainEnvelope(&layout.instruments[0]);
    layout.instruments[0].fadeout = 0x0800;
    layout.instruments.push_back(LoudInstrument());
    Load(layout);
    RowFinish();
    const Sample* first = Ch(0)->voice->sample;
    RowFinish();
    EXPECT_EQ(Ch(0)->keyOff, 1);
    const TickTrace trace = Trace(renderer, 6);
    EXPECT_TRUE(trace.triggers.empty());
    EXPECT_EQ(Ch(0)->voice->sample, first);
    EXPECT_EQ(Ch(0)->volume, c.volume);
    EXPECT_EQ(Ch(0)->keyOff, c.keyOff);
    // Released on row 1: twelve ticks of fadeout by 0x1000 unless restarted.
    EXPECT_EQ(Ch(0)->fadeoutVolume, c.restarts ? 65536 : 65536 - 12 * 0x1000);
    EXPECT_EQ(Ch(0)->volumeEnvelope.tick, c.restarts ? 6 : 18);
    XmTick(renderer);
    EXPECT_EQ(Ch(0)->voice->sample, song->instruments[c.nextInstrument - 1].samples[0]);
    TearDown();
    song = nullptr;
  }
}

// Row 0 plays C-4 (1712), row 1 slides towards C-5 with 304 (16 a tick), row
// 2 is the case.
TEST_F(ReplayTest, NoteDelayAndWhatStandsBesideIt) {
  constexpr uint8_t NoteA4 = 58;
  const int a4 = AmigaPeriod(NoteA4 - 1, 0);
  struct Case {
    const char* name;
    XmCell delayed;
    std::vector<int> periods;  // row 2's ticks
    std::vector<int> volumes;
  };
  const Case cases[] = {
      // F8 beside ED3: not on tick 0, its speed not taken, overrun on tick 3
      // by the delayed A-4, which does not become the target (C-5, 856).
      {"a volume-column portamento", {NoteA4, 1, 0xF8, 0x0E, 0xD3},
       {1632, 1616, 1600, a4, a4 - 16, a4 - 32}, {64, 64, 64, 32, 32, 32}},
      {"a volume slide with an instrument", {NoteA4, 1, 0x62, 0x0E, 0xD3},
       {1632, 1632, 1632, a4, a4, a4}, {64, 62, 60, 32, 30, 28}},
      {"a volume slide without an instrument", {NoteA4, 0, 0x62, 0x0E, 0xD3},
       {1632, 1632, 1632, a4, a4, a4}, {64, 62, 60, 58, 56, 54}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Load(ModuleShape{}, {{0, 0, 0, {NoteC4, 1, 0x50, 0, 0}},
                         {0, 1, 0, {NoteC5, 0, 0, 0x03, 0x04}},
                         {0, 2, 0, c.delayed}});
    RowFinish();
    RowFinish();
    const TickTrace trace = Trace(renderer, 6);
    EXPECT_EQ(trace.periods, c.periods);
    EXPECT_EQ(trace.volumes, c.volumes);
    EXPECT_EQ(trace.triggers, (std::vector<int>{3}));
    EXPECT_EQ(Ch(0)->portaSpeed, 4);
    EXPECT_EQ(Ch(0)->portaTarget, 856);
    TearDown();
    song = nullptr;
  }
  // A row that a pattern delay repeats plays its delayed note on every pass.
  Load(ModuleShape{}, {{0, 0, 0, {NoteC4, 1, 0, 0, 0}},
                       {0, 1, 0, {NoteC5, 1, 0, 0x0E, 0xD2}},
                       {0, 1, 1, {0, 0, 0, 0x0E, 0xE2}}});
  RowFinish();
  EXPECT_EQ(Trace(renderer, 18).triggers, (std::vector<int>{2, 8, 14}));
}

TEST_F(ReplayTest, PatternDelayOfTheRightmostChannelCounts) {
  struct Case {
    const char* name;
    XmCell left, right;
    int rowTicks;
  };
  const Case cases[] = {
      {"EE3 left of EE0: no delay", {0, 0, 0, 0x0E, 0xE3}, {0, 0, 0, 0x0E, 0xE0}, 6},
      {"EE0 left of EE2: two rows more", {0, 0, 0, 0x0E, 0xE0}, {0, 0, 0, 0x0E, 0xE2}, 18},
      {"EE2 left of F03: three rows of the new speed", {0, 0, 0, 0x0E, 0xE2}, {0, 0, 0, 0x0F, 0x03}, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Load(ModuleShape{}, {{0, 0, 0, c.left}, {0, 0, 1, c.right}});
    EXPECT_EQ(RowLength(renderer), c.rowTicks);
    TearDown();
    song = nullptr;
  }
}

// Row 0 plays C-4, row 2 holds the case (with a volume envelope, so that a
// key-off keeps the note heard); the ticks of row 2 on which the note starts.
TEST_F(ReplayTest, MultiRetriggerCountsFromTheFirstTick) {
  struct Case {
    const char* name;
    XmCell cell;
    std::vector<int> triggers;
  };
  const Case cases[] = {
      {"R02 alone", {0, 0, 0, 0x1B, 0x02}, {2, 4}},
      {"a note beside it starts once on tick 0", {NoteC4, 0, 0, 0x1B, 0x02}, {0, 2, 4}},
      {"a note and instrument count tick 0 as the first", {NoteC4, 1, 0, 0x1B, 0x02}, {0, 1, 3, 5}},
      {"an instrument alone counts tick 0 as the first", {0, 1, 0, 0x1B, 0x02}, {1, 3, 5}},
      {"a volume-column byte holds the count on tick 0", {0, 0, 0x40, 0x1B, 0x02}, {3, 5}},
      {"a key-off", {KeyOff, 0, 0, 0x1B, 0x02}, {2, 4}},
      {"a key-off with an instrument", {KeyOff, 1, 0, 0x1B, 0x02}, {2, 4}},
      {"R01 with an instrument starts on tick 0", {0, 1, 0, 0x1B, 0x01}, {0, 1, 2, 3, 4, 5}},
      {"R01 alone", {0, 0, 0, 0x1B, 0x01}, {1, 2, 3, 4, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XmModuleLayout layout = ModuleMake(ModuleShape{}, {{0, 0, 0, {NoteC4, 1, 0, 0, 0}}, {0, 2, 0, c.cell}});
    SustainEnvelope(&layout.instruments[0]);
    Load(layout);
    RowFinish();
    RowFinish();
    EXPECT_EQ(Trace(renderer, 6).triggers, c.triggers);
    TearDown();
    song = nullptr;
  }
  // The count runs on across rows of R03 (and keeps its place over rows without).
  Load(ModuleShape{}, {{0, 0, 0, {NoteC4, 1, 0, 0x1B, 0x03}},
                       {0, 1, 0, {0, 0, 0, 0x1B, 0x03}},
                       {0, 3, 0, {0, 0, 0, 0x1B, 0x03}}});
  EXPECT_EQ(Trace(renderer, 24).triggers, (std::vector<int>{2, 5, 8, 11, 20, 23}));
}

TEST_F(ReplayTest, MultiRetriggerRestartsTheNote) {
  // Rows 0 and 1: C-4 at volume 8, sliding up with 1xx; row 2 RF2 with a
  // volume-column volume of 16, which each start applies again; row 3 R10:
  // volume down by 1, the interval kept.
  XmModuleLayout layout = ModuleMake(ModuleShape{}, {{0, 0, 0, {NoteC4, 1, 0x18, 0x01, 0x08}},
                                                 {0, 1, 0, {0, 0, 0, 0x01, 0x00}},
                                                 {0, 2, 0, {0, 0, 0x20, 0x1B, 0xF2}},
                                                 {0, 3, 0, {0, 0, 0, 0x1B, 0x10}}});
  layout.instruments[0].fadeout = 0x0800;
  Load(layout);
  RowFinish();
  RowFinish();
  EXPECT_LT(Ch(0)->period, 1712);
  TickTrace trace = Trace(renderer, 6);
  EXPECT_EQ(trace.triggers, (std::vector<int>{3, 5}));
  EXPECT_EQ(trace.periods[3], 1712) << "back at the note's pitch";
  EXPECT_EQ(trace.volumes, (std::vector<int>{16, 16, 16, 16, 16, 16}));
  trace = Trace(renderer, 6);
  EXPECT_EQ(trace.triggers, (std::vector<int>{1, 3, 5}));
  EXPECT_EQ(Ch(0)->volume, 13);
}

TEST_F(ReplayTest, MultiRetriggerAndTheFadeout) {
  // After a key-off on row 1, an instrument number beside Rxy (row 2) ends
  // the fadeout; with a key-off in the same cell the fadeout goes on.
  struct Case {
    XmCell cell;
    int fadeoutVolume;  // after row 2
  };
  const Case cases[] = {
      {{0, 1, 0, 0x1B, 0x02}, 65536},
      {{NoteC4, 1, 0, 0x1B, 0x02}, 65536},
      {{KeyOff, 1, 0, 0x1B, 0x02}, 65536 - 12 * 0x1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cell.note);
    XmModuleLayout layout = ModuleMake(ModuleShape{}, {{0, 0, 0, {NoteC4, 1, 0, 0, 0}},
                                                   {0, 1, 0, {KeyOff, 0, 0, 0, 0}},
                                                   {0, 2, 0, c.cell}});
    SustainEnvelope(&layout.instruments[0]);
    layout.instruments[0].fadeout = 0x0800;
    Load(layout);
    RowFinish();
    RowFinish();
    RowFinish();
    EXPECT_EQ(Ch(0)->fadeoutVolume, c.fadeoutVolume);
    TearDown();
    song = nullptr;
  }
}

TEST_F(ReplayTest, VolumeColumnVibratoBesideAnEffectVibratoRunsTwice) {
  // Row 0 starts C-4 with B4 and 4xy at speed 4; tick 1 advances the
  // vibrato by 8, and its delta comes from position 4 (sine 97) at the depth
  // of 4xy when it has one (2: delta 4), else of the volume column (4: 12).
  struct Case {
    const char* name;
    XmCell cell;
    int position;   // after tick 1
    int delta;      // of tick 1
    uint8_t depth;
  };
  const Case cases[] = {
      {"B4 and 442: the effect's depth", {NoteC4, 1, 0xB4, 0x04, 0x42}, 8, -4, 2},
      {"B4 and 440: the volume column's depth", {NoteC4, 1, 0xB4, 0x04, 0x40}, 8, -12, 4},
      {"B4 and 640", {NoteC4, 1, 0xB4, 0x06, 0x00}, 0, 0, 4},
      {"442 alone", {NoteC4, 1, 0, 0x04, 0x42}, 4, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Load(ModuleShape{}, {{0, 0, 0, c.cell}});
    const TickTrace trace = Trace(renderer, 2);
    EXPECT_EQ(Ch(0)->vibratoPosition, c.position);
    EXPECT_EQ(trace.periodDeltas[1], c.delta);
    EXPECT_EQ(Ch(0)->vibratoDepth, c.depth);
    TearDown();
    song = nullptr;
  }
}

// Modules of random bytes where a tracker would write sensible values: every
// effect with any parameter, stray notes and instruments, odd envelopes, loops
// and pitches. They must play without reading or writing out of bounds (run
// under the address and undefined-behaviour sanitizers to see it).
TEST_F(ReplayTest, RandomModulesPlayWithinBounds) {
  static int16_t ring[2 * RingFrames];
  std::mt19937 random(20261222);
  auto below = [&random](uint32_t n) { return static_cast<uint32_t>(random() % n); };
  auto byte = [&below]() { return static_cast<uint8_t>(below(256)); };
  int played = 0;
  for (int m = 0; m < 200; m++) {
    XmModuleLayout layout;
    layout.channels = static_cast<uint16_t>(1 + below(8));
    layout.flags = static_cast<uint16_t>(below(2));
    layout.tempo = static_cast<uint16_t>(below(40));
    layout.bpm = static_cast<uint16_t>(1 + below(300));
    layout.orders.clear();
    layout.songLength = static_cast<uint16_t>(1 + below(8));
    for (int i = 0; i < layout.songLength; i++) layout.orders.push_back(static_cast<uint8_t>(below(6)));
    layout.restartPosition = static_cast<uint16_t>(below(10));
    const int patterns = 1 + static_cast<int>(below(4));
    for (int p = 0; p < patterns; p++) {
      XmPatternLayout pattern;
      pattern.rows = static_cast<uint16_t>(1 + below(64));
      for (int i = 0; i < pattern.rows * layout.channels; i++) {
        XmCell cell;
        const uint32_t kind = below(10);
        cell.note = kind < 3 ? 0 : kind < 7 ? static_cast<uint8_t>(1 + below(96)) : kind < 8 ? 97 : byte();
        cell.instrument = below(4) ? static_cast<uint8_t>(below(5)) : byte();
        cell.volume = below(2) ? byte() : 0;
        cell.effect = static_cast<uint8_t>(below(40));
        cell.param = byte();
        pattern.cells.push_back(cell);
      }
      layout.patterns.push_back(pattern);
    }
    const int instruments = static_cast<int>(below(4));
    for (int i = 0; i < instruments; i++) {
      XmInstrumentLayout instrument;
      const int samples = static_cast<int>(below(4));
      for (int j = 0; j < samples; j++) {
        const size_t frames = below(300);
        XmSampleLayout sample;
        if (below(2)) {
          std::vector<int16_t> values(frames);
          for (int16_t& value : values) value = static_cast<int16_t>(random());
          sample = XmSample16(values);
        } else {
          std::vector<int8_t> values(frames);
          for (int8_t& value : values) value = static_cast<int8_t>(random());
          sample = XmSample8(values);
        }
        sample.type = static_cast<uint8_t>((sample.type & 0x10) | below(4));
        sample.loopStart = below(2) ? below(400) : static_cast<uint32_t>(random());
        sample.loopLength = below(2) ? below(400) : static_cast<uint32_t>(random());
        sample.volume = byte();
        sample.finetune = static_cast<int8_t>(byte());
        sample.panning = byte();
        sample.relativeNote = static_cast<int8_t>(byte());
        instrument.samples.push_back(sample);
      }
      for (uint8_t& slot : instrument.sampleMap) slot = static_cast<uint8_t>(below(20));
      for (std::vector<XmEnvelopePoint>* points : {&instrument.volumePoints, &instrument.panningPoints}) {
        const uint32_t count = below(14);
        for (uint32_t k = 0; k < count; k++) {
          points->push_back({static_cast<uint16_t>(below(3) ? k * below(20) : random()),
                             static_cast<uint16_t>(below(3) ? below(65) : random())});
        }
      }
      if (below(4) == 0) instrument.volumePointCount = byte();
      if (below(4) == 0) instrument.panningPointCount = byte();
      instrument.volumeSustain = static_cast<uint8_t>(below(16));
      instrument.volumeLoopStart = static_cast<uint8_t>(below(16));
      instrument.volumeLoopEnd = static_cast<uint8_t>(below(16));
      instrument.panningSustain = static_cast<uint8_t>(below(16));
      instrument.panningLoopStart = static_cast<uint8_t>(below(16));
      instrument.panningLoopEnd = static_cast<uint8_t>(below(16));
      instrument.volumeType = static_cast<uint8_t>(below(8));
      instrument.panningType = static_cast<uint8_t>(below(8));
      instrument.vibratoType = static_cast<uint8_t>(below(6));
      instrument.vibratoSweep = byte();
      instrument.vibratoDepth = byte();
      instrument.vibratoRate = byte();
      instrument.fadeout = static_cast<uint16_t>(random());
      layout.instruments.push_back(instrument);
    }

    song = XmLoadBytes(XmBuild(layout));
    if (!song) continue;  // refused by the loader
    renderer = XmRendererCreate(song);
    ASSERT_NE(renderer, nullptr);
    XmRendererRender(renderer, ring, RingFrames);
    EXPECT_EQ(EmptySample.length, 0);
    EXPECT_EQ(EmptySample.data, nullptr);
    EXPECT_EQ(EmptySample.finetune, 0);
    TearDown();
    song = nullptr;
    played++;
  }
  EXPECT_GT(played, 100) << XmLastError();
}

}  // namespace
