// The replay's finer rules on small built modules: which tick a slide,
// retrigger or envelope step acts on, where a portamento goes, what a
// pattern's length and a note's range come to. Each case plays its module
// tick by tick and compares what a channel does on every tick.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "player/player_local.h"
#include "tests/player/xm_builder.h"

namespace {

constexpr uint8_t C4 = 49;  // one-based; linear period 4608
constexpr uint8_t D4 = 51;  // 4480
constexpr uint8_t C5 = 61;  // 3840
constexpr uint8_t KeyOffCell = 97;
constexpr int32_t SampleFrames = 1000;

struct At {
  int row;
  int channel;
  XmCell cell;
};

XmInstrumentLayout Looped(int8_t relativeNote = 0) {
  XmInstrumentLayout instrument;
  XmSampleLayout sample = XmSample8(std::vector<int8_t>(SampleFrames, 20));
  sample.type = 1;
  sample.loopLength = SampleFrames;
  sample.volume = 32;
  sample.panning = 128;
  sample.relativeNote = relativeNote;
  instrument.samples.push_back(sample);
  return instrument;
}

// One pattern on the linear table, one looped instrument at volume 32.
XmModuleLayout Module(const std::vector<At>& cells, uint16_t speed = 6, uint16_t channels = 2, int rows = 8) {
  XmModuleLayout layout;
  layout.channels = channels;
  layout.flags = 1;
  layout.tempo = speed;
  XmPatternLayout pattern;
  pattern.rows = static_cast<uint16_t>(rows);
  pattern.cells.assign(static_cast<size_t>(rows) * channels, XmCell{});
  for (const At& at : cells) pattern.cells[static_cast<size_t>(at.row) * channels + static_cast<size_t>(at.channel)] = at.cell;
  layout.patterns.push_back(pattern);
  layout.instruments.push_back(Looped());
  return layout;
}

// What a channel shows after one tick.
struct Tick {
  int volume;       // channel volume with this tick's tremolo
  int voiceVolume;  // the voice's volume, 0 ... 255, its whole units
  int period;
  int pan;
  int envelope;     // volume envelope output
  int panEnvelope;  // panning envelope output
  int fadeout;
  bool trigger;     // the note started on a fresh voice
};

struct Played {
  Song* song = nullptr;
  XmRenderer* renderer = nullptr;

  explicit Played(const XmModuleLayout& layout) {
    song = XmLoadBytes(XmBuild(layout));
    if (song != nullptr) renderer = XmRendererCreate(song);
  }
  ~Played() {
    XmRendererFree(renderer);
    if (song != nullptr) SongFree(song);
  }
  Played(const Played&) = delete;
  Played& operator=(const Played&) = delete;

  Channel* Ch(int c) { return &renderer->channels[c]; }

  // Runs count ticks; what channel c shows after each.
  std::vector<Tick> Run(int count, int c = 0) {
    std::vector<Tick> ticks;
    for (int t = 0; t < count; t++) {
      const Voice* before = renderer->channels[c].voice;
      XmTick(renderer);
      const Channel& ch = renderer->channels[c];
      ticks.push_back({ch.volume + ch.volumeDelta, static_cast<int>(ch.voice->volume), ch.period, ch.pan,
                       ch.volumeEnvelope.output, ch.panningEnvelope.output, ch.fadeoutVolume, ch.voice != before});
    }
    return ticks;
  }
  // Runs whole rows.
  void Rows(int count) {
    for (int r = 0; r < count; r++) {
      do XmTick(renderer);
      while (renderer->tick != 0);
    }
  }
};

std::vector<int> Column(const std::vector<Tick>& ticks, int Tick::*field) {
  std::vector<int> values;
  for (const Tick& tick : ticks) values.push_back(tick.*field);
  return values;
}

std::vector<int> Triggers(const std::vector<Tick>& ticks) {
  std::vector<int> at;
  for (size_t t = 0; t < ticks.size(); t++) {
    if (ticks[t].trigger) at.push_back(static_cast<int>(t));
  }
  return at;
}

using Values = std::vector<int>;

TEST(Fidelity, VolumeColumnSlidesWaitForTheSecondTickOfTheRow) {
  // Speed 4, the last row of each case traced; volume 32, pan 128 to begin with.
  struct Case {
    const char* name;
    std::vector<At> cells;
    int Tick::*field;
    Values expected;
  };
  const Case cases[] = {
      {"6x slides down on ticks 1 to 3", {{0, 0, {C4, 1, 0x64, 0, 0}}}, &Tick::volume, {32, 28, 24, 20}},
      {"7x slides up on ticks 1 to 3", {{0, 0, {C4, 1, 0x74, 0, 0}}}, &Tick::volume, {32, 36, 40, 44}},
      {"8x slides down on tick 0 only", {{0, 0, {C4, 1, 0x84, 0, 0}}}, &Tick::volume, {28, 28, 28, 28}},
      {"9x slides up on tick 0 only", {{0, 0, {C4, 1, 0x94, 0, 0}}}, &Tick::volume, {36, 36, 36, 36}},
      {"Dx pans left on ticks 1 to 3", {{0, 0, {C4, 1, 0xD4, 0, 0}}}, &Tick::pan, {128, 124, 120, 116}},
      {"Ex pans right on ticks 1 to 3", {{0, 0, {C4, 1, 0xE4, 0, 0}}}, &Tick::pan, {128, 132, 136, 140}},
      {"D0 puts the pan hard left from tick 1", {{0, 0, {C4, 1, 0xD0, 0, 0}}}, &Tick::pan, {128, 0, 0, 0}},
      {"Fx glides from tick 1", {{0, 0, {C4, 1, 0, 0, 0}}, {1, 0, {C5, 0, 0xF4, 0, 0}}}, &Tick::period,
       {4608, 4352, 4096, 3840}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Played played(Module(c.cells, 4));
    ASSERT_NE(played.renderer, nullptr) << XmLastError();
    const int lastRow = std::max_element(c.cells.begin(), c.cells.end(), [](const At& a, const At& b) {
                          return a.row < b.row;
                        })->row;
    played.Rows(lastRow);
    EXPECT_EQ(Column(played.Run(4), c.field), c.expected);
  }
}

TEST(Fidelity, APatternOfEmptyCellsPlaysSixtyFourRows) {
  // Order 0 is the case's 4-row pattern, order 1 a pattern with a note: the
  // rows order 0 plays.
  struct Case {
    const char* name;
    XmPatternLayout pattern;
    int rows;
  };
  XmPatternLayout empty;
  empty.rows = 4;
  empty.cells.assign(8, XmCell{});
  XmPatternLayout unpacked = empty;
  unpacked.packed = false;
  XmPatternLayout stored = empty;
  stored.storeEmpty = true;
  XmPatternLayout noInstrument = empty;
  noInstrument.cells[3] = XmCell{0, 200, 0, 0, 0};  // no such instrument: an empty cell
  XmPatternLayout used = empty;
  used.cells[7] = XmCell{0, 0, 0, 0x0E, 0x00};
  const Case cases[] = {
      {"packed empty cells", empty, 64},
      {"unpacked empty cells", unpacked, 64},
      {"no packed data", stored, 64},
      {"cells that unpack to nothing", noInstrument, 64},
      {"one effect in a cell", used, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XmModuleLayout layout = Module({{0, 0, {C4, 1, 0, 0, 0}}});
    layout.patterns.insert(layout.patterns.begin(), c.pattern);
    layout.orders = {0, 1};
    layout.songLength = 2;
    Played played(layout);
    ASSERT_NE(played.renderer, nullptr) << XmLastError();
    EXPECT_EQ(played.song->patterns[0].rowCount, c.rows);
    int rows = 0;
    while (rows < 1000) {
      XmTick(played.renderer);
      if (played.renderer->orderPos != 0) break;
      if (played.renderer->tick == 1) rows++;
    }
    EXPECT_EQ(rows, c.rows);
  }
}

TEST(Fidelity, TonePortamentoKeepsItsTargetAndItsDirection) {
  // Row 0 C-4 (4608); the periods of the last row of each case, speed 6.
  struct Case {
    const char* name;
    std::vector<At> cells;
    Values periods;
  };
  const At c4 = {0, 0, {C4, 1, 0, 0, 0}};
  const At towardsC5 = {1, 0, {C5, 0, 0, 0x03, 0x08}};  // 32 a tick: 4448 after the row
  const Case cases[] = {
      {"a plain note leaves the target: 300 glides on to C-5",
       {c4, towardsC5, {2, 0, {D4, 0, 0, 0, 0}}, {3, 0, {0, 0, 0, 0x03, 0x00}}},
       {4480, 4448, 4416, 4384, 4352, 4320}},
      {"an instrument number alone leaves it too",
       {c4, towardsC5, {2, 0, {0, 1, 0, 0, 0}}, {3, 0, {0, 0, 0, 0x03, 0x00}}},
       {4448, 4416, 4384, 4352, 4320, 4288}},
      {"300 after a 2xx past the reached target stops at it at once",
       {c4, {1, 0, {C5, 0, 0, 0x03, 0x40}}, {2, 0, {0, 0, 0, 0x02, 0x20}}, {3, 0, {0, 0, 0, 0x03, 0x02}}},
       {4480, 3840, 3840, 3840, 3840, 3840}},
      {"300 after a 1xx below the reached target glides back up to it",
       {c4, {1, 0, {C5, 0, 0, 0x03, 0x40}}, {2, 0, {0, 0, 0, 0x01, 0x20}}, {3, 0, {0, 0, 0, 0x03, 0x02}}},
       {3200, 3208, 3216, 3224, 3232, 3240}},
      {"beside a note delay the old speed and target hold from the delayed tick on",
       {c4, towardsC5, {2, 0, {D4, 0, 0xF0, 0x0E, 0xD2}}},
       {4448, 4416, 4480, 4448, 4416, 4384}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Played played(Module(c.cells));
    ASSERT_NE(played.renderer, nullptr) << XmLastError();
    played.Rows(c.cells.back().row);
    EXPECT_EQ(Column(played.Run(6), &Tick::period), c.periods);
  }
}

TEST(Fidelity, RetriggerRestartsTheNoteAsANewNoteDoes) {
  // A volume envelope falling from 64 to 0 over 4 ticks, fadeout 0x1000 a tick.
  struct Case {
    const char* name;
    std::vector<At> cells;
    Values triggers;
    int Tick::*field;
    Values expected;
  };
  const Case cases[] = {
      {"E93: the envelope starts again on tick 3", {{0, 0, {C4, 1, 0, 0x0E, 0x93}}}, {3}, &Tick::envelope,
       {64, 48, 32, 64, 48, 32}},
      {"E93 after a key-off: the fadeout ends",
       {{0, 0, {C4, 1, 0, 0, 0}}, {1, 0, {KeyOffCell, 0, 0, 0, 0}}, {2, 0, {0, 0, 0, 0x0E, 0x93}}}, {3},
       &Tick::fadeout, {36864, 32768, 28672, 65536, 65536, 65536}},
      {"E90 retriggers on tick 0", {{0, 0, {C4, 1, 0, 0, 0}}, {1, 0, {0, 0, 0, 0x0E, 0x90}}}, {0}, &Tick::envelope,
       {64, 48, 32, 16, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XmModuleLayout layout = Module(c.cells);
    layout.instruments[0].volumePoints = {{0, 64}, {4, 0}};
    layout.instruments[0].volumeType = 0x01;
    layout.instruments[0].fadeout = 0x0800;
    Played played(layout);
    ASSERT_NE(played.renderer, nullptr) << XmLastError();
    played.Rows(c.cells.back().row);
    const std::vector<Tick> ticks = played.Run(6);
    EXPECT_EQ(Triggers(ticks), c.triggers);
    EXPECT_EQ(Column(ticks, c.field), c.expected);
  }
}

TEST(Fidelity, EnvelopePositionFindsItsSegmentAndHoldsAtTheSustainPoint) {
  // Volume envelope 64 at 0, 0 at 10, 64 at 20; L on row 0 beside C-4.
  struct Case {
    const char* name;
    uint8_t param;
    int8_t sustainPoint;  // -1 none
    Values envelope;      // ticks 0 ... 5
  };
  const Case cases[] = {
      {"L05: half-way down, on to point 1", 0x05, -1, {32, 25, 19, 12, 6, 0}},
      {"L0A: on point 1, then up", 0x0A, -1, {0, 6, 12, 19, 25, 31}},
      {"L0A at the sustain point holds", 0x0A, 1, {0, 0, 0, 0, 0, 0}},
      {"L08 before the sustain point runs into it and holds", 0x08, 1, {12, 6, 0, 0, 0, 0}},
      {"L40 past the last point stays there", 0x40, -1, {64, 64, 64, 64, 64, 64}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XmModuleLayout layout = Module({{0, 0, {C4, 1, 0, 0x15, c.param}}});
    layout.instruments[0].volumePoints = {{0, 64}, {10, 0}, {20, 64}};
    layout.instruments[0].volumeType = c.sustainPoint >= 0 ? 0x03 : 0x01;
    layout.instruments[0].volumeSustain = static_cast<uint8_t>(std::max<int8_t>(c.sustainPoint, 0));
    Played played(layout);
    ASSERT_NE(played.renderer, nullptr) << XmLastError();
    EXPECT_EQ(Column(played.Run(6), &Tick::envelope), c.envelope);
  }
  // The panning envelope (0 at 0, 64 at 20) moves with L0A only when the
  // volume envelope has its sustain flag (here at point 2).
  for (uint8_t volumeType : {uint8_t{0x01}, uint8_t{0x03}}) {
    SCOPED_TRACE(int(volumeType));
    XmModuleLayout layout = Module({{0, 0, {C4, 1, 0, 0x15, 0x0A}}});
    layout.instruments[0].volumePoints = {{0, 64}, {10, 0}, {20, 64}};
    layout.instruments[0].volumeType = volumeType;
    layout.instruments[0].volumeSustain = 2;
    layout.instruments[0].panningPoints = {{0, 0}, {20, 64}};
    layout.instruments[0].panningType = 0x01;
    Played played(layout);
    ASSERT_NE(played.renderer, nullptr) << XmLastError();
    // 8.8 slope 819 a tick: 31 at tick 10.
    const Values moved = {31, 35, 38, 41, 44, 47};
    const Values own = {0, 3, 6, 9, 12, 15};
    EXPECT_EQ(Column(played.Run(6), &Tick::panEnvelope), volumeType == 0x03 ? moved : own);
  }
}

TEST(Fidelity, TremoloKeepsItsOffsetOnTheFirstTickOfTheNextTremoloRow) {
  // Speed 4, volume 32, 784 (speed 8, depth 4): row 0 ends at +15. Row 1
  // goes on with 700; the volume on each of its ticks.
  struct Case {
    const char* name;
    XmCell next;
    Values volumes;
  };
  const Case cases[] = {
      {"700 goes on from +15", {0, 0, 0, 0x07, 0x00}, {47, 43, 32, 21}},
      {"a volume set on the row drops the offset on tick 0", {0, 0, 0x30, 0x07, 0x00}, {32, 43, 32, 21}},
      {"another effect keeps the offset in the volume", {0, 0, 0, 0x00, 0x00}, {47, 47, 47, 47}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Played played(Module({{0, 0, {C4, 1, 0, 0x07, 0x84}}, {1, 0, c.next}}, 4));
    ASSERT_NE(played.renderer, nullptr) << XmLastError();
    EXPECT_EQ(Column(played.Run(4), &Tick::volume), (Values{32, 32, 43, 47}));
    EXPECT_EQ(Column(played.Run(4), &Tick::volume), c.volumes);
  }
}

TEST(Fidelity, ADelayedNoteStepsItsEnvelopesOnItsOwnTick) {
  XmModuleLayout layout = Module({{0, 0, {C4, 1, 0, 0x0E, 0xD2}}});
  layout.instruments[0].volumePoints = {{0, 64}, {4, 0}};
  layout.instruments[0].volumeType = 0x01;
  Played played(layout);
  ASSERT_NE(played.renderer, nullptr) << XmLastError();
  const std::vector<Tick> ticks = played.Run(6);
  EXPECT_EQ(Column(ticks, &Tick::envelope), (Values{0, 0, 64, 48, 32, 16}));
  EXPECT_EQ(Column(ticks, &Tick::voiceVolume), (Values{0, 0, 63, 47, 31, 15}));
}

TEST(Fidelity, FineVolumeSlidesShareOneMemoryWithItsDirection) {
  struct Case {
    const char* name;
    uint8_t first, second;
    int volume;  // after both rows, from 32
  };
  const Case cases[] = {
      {"EA0 after EB8 slides down by 8", 0xB8, 0xA0, 16},
      {"EB0 after EA4 slides up by 4", 0xA4, 0xB0, 40},
      {"EB0 after EB3", 0xB3, 0xB0, 26},
      {"a new amount replaces the memory", 0xB8, 0xA2, 26},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Played played(Module({{0, 0, {C4, 1, 0, 0x0E, c.first}}, {1, 0, {0, 0, 0, 0x0E, c.second}}}));
    ASSERT_NE(played.renderer, nullptr) << XmLastError();
    played.Rows(2);
    EXPECT_EQ(played.Ch(0)->volume, c.volume);
  }
}

TEST(Fidelity, MultiRetriggerBesideAVolumeAfterARowThatRetriggered) {
  // Row 1 R02 retriggers on ticks 2 and 4; row 2 R04 beside a volume-column
  // volume counts on from there and retriggers on tick 2. On a fresh count
  // the volume byte holds it over tick 0.
  struct Case {
    const char* name;
    std::vector<At> cells;
    Values triggers;  // in row 2
  };
  const At c4 = {0, 0, {C4, 1, 0, 0, 0}};
  const Case cases[] = {
      {"after R02", {c4, {1, 0, {0, 0, 0, 0x1B, 0x02}}, {2, 0, {0, 0, 0x50, 0x1B, 0x04}}}, {2}},
      {"on a fresh count", {c4, {2, 0, {0, 0, 0x50, 0x1B, 0x04}}}, {5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Played played(Module(c.cells));
    ASSERT_NE(played.renderer, nullptr) << XmLastError();
    played.Rows(2);
    EXPECT_EQ(Triggers(played.Run(6)), c.triggers);
  }
}

TEST(Fidelity, NotesOutOfRangeAndTheDownwardPortamento) {
  // Row 0 plays C-4 (with the sample's relative note), row 1 the case's note.
  struct Case {
    const char* name;
    int8_t relativeNote;
    uint8_t note;
    bool plays;
    int period;  // after row 1's first tick; -1: row 0's
  };
  const Case cases[] = {
      {"the top note plays", 30, 89, true, 7680 - 118 * 64},  // zero-based 88 + 30 = 118
      {"a note above it is ignored", 30, 90, false, -1},
      {"C-0 plays", -12, 13, true, 7680},
      {"below C-0 plays at no pitch: a constant level", -12, 12, true, 1 << 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XmModuleLayout layout = Module({{0, 0, {C4, 1, 0, 0, 0}}, {1, 0, {c.note, 1, 0, 0, 0}}});
    layout.instruments[0] = Looped(c.relativeNote);
    Played played(layout);
    ASSERT_NE(played.renderer, nullptr) << XmLastError();
    played.Rows(1);
    const int before = played.Ch(0)->period;
    const std::vector<Tick> ticks = played.Run(1);
    EXPECT_EQ(Triggers(ticks), c.plays ? Values{0} : Values{});
    EXPECT_EQ(ticks[0].period, c.period == -1 ? before : c.period);
  }
  // A note below C-0 leaves the voice standing at its first value.
  XmModuleLayout low = Module({{0, 0, {12, 1, 0, 0, 0}}});
  low.instruments[0] = Looped(-12);
  Played still(low);
  ASSERT_NE(still.renderer, nullptr) << XmLastError();
  still.Run(1);
  EXPECT_EQ(still.Ch(0)->voice->stepInteger, 0u);
  EXPECT_EQ(still.Ch(0)->voice->stepFraction, 0u);
  // 2FF adds 1020 a tick with no floor; the 16-bit period wraps round.
  Played played(Module({{0, 0, {C4, 1, 0, 0, 0}}, {1, 0, {0, 0, 0, 0x02, 0xFF}}}));
  ASSERT_NE(played.renderer, nullptr) << XmLastError();
  played.Rows(1);
  played.Ch(0)->period = 63000;
  EXPECT_EQ(Column(played.Run(4), &Tick::period), (Values{63000, 64020, 65040, 524}));
}

TEST(Fidelity, GlobalVolumeReachesChannelsOnTheLeftATickLater) {
  // Four channels play C-4 at volume 32 (voice volume 63); on row 1 channel 2
  // sets G20 (31) or slides the global volume down by 16 a tick (H0F, H01).
  struct Case {
    const char* name;
    XmCell cell;
    Values left;   // channel 0, row 1
    Values right;  // channel 3, row 1
  };
  const Case cases[] = {
      {"G20", {0, 0, 0, 0x10, 0x20}, {63, 31, 31, 31}, {31, 31, 31, 31}},
      {"H0F: 15 a tick", {0, 0, 0, 0x11, 0x0F}, {63, 63, 48, 33}, {63, 48, 33, 18}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<At> cells;
    for (int ch = 0; ch < 4; ch++) cells.push_back({0, ch, {C4, 1, 0, 0, 0}});
    cells.push_back({1, 2, c.cell});
    Played played(Module(cells, 4, 4));
    ASSERT_NE(played.renderer, nullptr) << XmLastError();
    played.Rows(1);
    std::vector<int> left, right;
    for (int t = 0; t < 4; t++) {
      XmTick(played.renderer);
      left.push_back(static_cast<int>(played.Ch(0)->voice->volume));  // whole units
      right.push_back(static_cast<int>(played.Ch(3)->voice->volume));
    }
    EXPECT_EQ(left, c.left);
    EXPECT_EQ(right, c.right);
  }
}

}  // namespace
