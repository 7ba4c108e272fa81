// The XM loader: the song model it builds from small modules made here, and
// what it refuses or mends in malformed ones.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "player/player_local.h"
#include "tests/player/xm_builder.h"

namespace {

// A loaded song, released at the end of the test.
struct LoadedSong {
  // Null when the loader refused the bytes, so a test asserts on this field before it looks into
  // the song. The object must stay the song's one owner, because a copy would free the same song a
  // second time.
  Song* song = nullptr;
  explicit LoadedSong(const std::vector<uint8_t>& bytes, SampleReader reader = nullptr)
      : song(XmLoadBytes(bytes, reader)) {}
  // Also runs after a refused load, so SongFree has to accept null.
  ~LoadedSong() { SongFree(song); }
  // There is no null check here: a test that goes on after a failed load would read through a null
  // pointer.
  Song* operator->() const { return song; }
};

// Reads straight from the 16-bit data, so count may exceed the sample's length by no more than the
// SampleGuardValues that follow it. A sample without frames has null data and must not be read
// with a count above 0.
std::vector<int16_t> SampleValues(const Sample* sample, int32_t count) {
  return std::vector<int16_t>(sample->data, sample->data + count);
}

// Replaces the sample list of the first instrument and keeps the rest of the simple module. As
// that is its one instrument, the sample's data ends the file, which the tests that cut bytes off
// the end depend on.
XmModuleLayout ModuleWithSample(const XmSampleLayout& sample) {
  XmModuleLayout layout = XmSimpleModule();
  layout.instruments[0].samples = {sample};
  return layout;
}

// A file that can't be opened gives an empty vector, which the loader refuses, so a missing file
// shows up as a failed load and not as a crash.
std::vector<uint8_t> FileBytes(const char* path) {
  std::ifstream file(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(XmLoader, LoadsHeaderPatternsAndInstruments) {
  XmModuleLayout layout = XmSimpleModule();
  layout.songLength = 2;
  layout.restartPosition = 1;
  layout.orders = {0, 0};
  layout.tempo = 3;
  layout.bpm = 140;
  LoadedSong song(XmBuild(layout));
  ASSERT_NE(song.song, nullptr) << XmLastError();
  EXPECT_STREQ(XmLastError(), "");
  EXPECT_EQ(song->channelCount, 2);
  EXPECT_EQ(song->songLength, 2);
  EXPECT_EQ(song->restartPosition, 1);
  EXPECT_EQ(song->defaultTempo, 3);
  EXPECT_EQ(song->defaultBpm, 140);
  EXPECT_EQ(song->flags, 1);
  EXPECT_EQ(song->initialGlobalVolume, 64);
  EXPECT_EQ(song->tickHandler, &XmTick);
  // The highest pattern the orders name plus one: both entries are 0, so 0 + 1 = 1.
  // PatternsEmptyStoredOrOnlyNamed has the case where this passes the number of stored patterns.
  EXPECT_EQ(song->usedPatternCount, 1);
  EXPECT_EQ(song->patternCount, 1);
  ASSERT_EQ(song->patterns[0].rowCount, 4);
  // Cells lie row by row with the channels of a row side by side. With 2 channels, notes[2] is
  // therefore row 1 of channel 0.
  const Note* notes = song->patterns[0].notes;
  EXPECT_EQ(notes[0].note, 49);
  EXPECT_EQ(notes[0].instrument, 1);
  EXPECT_EQ(notes[0].volume, 0x40);
  EXPECT_EQ(notes[2].note, KeyOffNote);  // stored 97
  EXPECT_EQ(notes[2].effect, 0x0F);
  EXPECT_EQ(notes[2].param, 0x06);
  ASSERT_EQ(song->instrumentCount, 1);
  const Instrument& instrument = song->instruments[0];
  ASSERT_EQ(instrument.sampleCount, 1);
  const Sample* sample = instrument.samples[0];
  EXPECT_EQ(sample->length, 8);
  EXPECT_EQ(sample->bits, 8);  // as stored; the data is 16-bit
  EXPECT_EQ(sample->loopMode, LoopNone);
  EXPECT_EQ(sample->loopStart, 0);
  EXPECT_EQ(sample->loopLength, 8);
  // Each 8-bit value is multiplied by 256 to fill 16 bits, so 40 becomes 10240. The 8 zeros behind
  // the 8 frames are the guard values, which length does not count.
  EXPECT_EQ(SampleValues(sample, 8 + SampleGuardValues),
            (std::vector<int16_t>{0, 40 * 256, 80 * 256, 40 * 256, 0, -40 * 256, -80 * 256, -40 * 256,
                                  0, 0, 0, 0, 0, 0, 0, 0}));
  // Slots without a sample point at the one shared EmptySample and are not null, which is why they
  // are compared by address. The loop starts at 1 because slot 0 holds the module's sample.
  for (int32_t slot = 1; slot < MaxSamplesPerInstrument; slot++) EXPECT_EQ(instrument.samples[slot], &EmptySample);
}

TEST(XmLoader, RefusesAWrongIdentificationInAnyByte) {
  const std::string good = "Extended Module: ";
  std::vector<std::string> wrong = {"extended module: ", "EXTENDED MODULE: "};
  for (size_t k = 0; k < good.size(); k++) {
    std::string text = good;
    // Flipping the lowest bit changes one byte by 1, such as E to D, and leaves the other 16 as
    // they were. A comparison that skipped a position would accept one of these texts.
    text[k] = static_cast<char>(text[k] ^ 0x01);
    wrong.push_back(text);
  }
  for (const std::string& text : wrong) {
    XmModuleLayout layout = XmSimpleModule();
    layout.identification = text;
    EXPECT_EQ(XmLoadBytes(XmBuild(layout)), nullptr) << text;
    EXPECT_STREQ(XmLastError(), "not an XM module");
    // The counts are for this one load, not for the loop so far. One open and one close show that
    // the refusal path still closes its input.
    EXPECT_EQ(XmMemoryLogGet().opens, 1);
    EXPECT_EQ(XmMemoryLogGet().closes, 1);
  }
  EXPECT_EQ(XmLoadBytes({}), nullptr);
}

TEST(XmLoader, HeaderSizeMovesTheFirstPattern) {
  for (uint32_t headerSize : {276u, 300u, 1000u}) {
    XmModuleLayout layout = XmSimpleModule();
    // The size counts from byte 60 of the file, where the field itself stands. With 276 the first
    // pattern starts at byte 336, with 1000 at byte 1060, and the loader has to skip whatever lies
    // between the order table and that point.
    layout.headerSize = headerSize;
    LoadedSong song(XmBuild(layout));
    ASSERT_NE(song.song, nullptr) << headerSize << ": " << XmLastError();
    EXPECT_EQ(song->patterns[0].rowCount, 4);
    EXPECT_EQ(song->patterns[0].notes[0].note, 49);
    EXPECT_EQ(song->instruments[0].samples[0]->length, 8);
  }
  // A short header: the order table is still read as 256 bytes (here over the
  // pattern that follows), then the stream moves back to the pattern.
  XmModuleLayout layout = XmSimpleModule();
  layout.headerSize = 20 + 4;  // the order table's first 4 bytes only
  layout.orders = {0, 0, 0, 0};
  LoadedSong song(XmBuild(layout));
  ASSERT_NE(song.song, nullptr) << XmLastError();
  // The order table starts at byte 80 and the pattern at 60 + 24 = 84, so entry 4 is the first
  // byte of the pattern header. That is the low byte of its length, 9.
  EXPECT_EQ(song->orders[4], 9);  // the pattern's header length, read as an order entry
  EXPECT_EQ(song->patterns[0].rowCount, 4);
  EXPECT_EQ(song->patterns[0].notes[0].note, 49);
}

// A module of two patterns and two instruments with three samples, for the
// layouts of the format's versions.
XmModuleLayout VersionModule() {
  XmModuleLayout layout = XmSimpleModule();
  XmPatternLayout second;
  second.rows = 3;
  // With 3 rows of 2 channels the pattern has 6 cells, of which four are given. They cover a note,
  // a key off and an effect with a parameter, so a pattern read from a wrong offset would not
  // match its twin.
  second.cells = {XmCell{50, 2, 0, 0x0C, 0x20}, XmCell{97, 0, 0, 0, 0}, XmCell{}, XmCell{60, 1, 0x30, 0x04, 0x12}};
  layout.patterns.push_back(second);
  layout.orders = {1, 0};
  layout.songLength = 2;
  XmInstrumentLayout two;
  two.samples = {XmSample8({5, 6, 7}), XmSample16({-300, 300})};
  // Notes count from 1 and the map from 0, so entry 49 belongs to note 50, the note that the
  // second pattern plays on instrument 2. It picks that instrument's second sample.
  two.sampleMap[49] = 1;
  layout.instruments.push_back(two);
  return layout;
}

// Both songs must have the same channel count, since the size of the note comparison comes from
// song alone. The counts are asserted before the loops that index twin with them. A failed ASSERT
// leaves this helper but not the test that called it. Names, envelopes and sample loops are not
// compared.
void ExpectSameModel(const Song* song, const Song* twin) {
  ASSERT_EQ(song->patternCount, twin->patternCount);
  for (int32_t p = 0; p < song->patternCount; p++) {
    ASSERT_EQ(song->patterns[p].rowCount, twin->patterns[p].rowCount) << p;
    EXPECT_EQ(std::memcmp(song->patterns[p].notes, twin->patterns[p].notes,
                          sizeof(Note) * size_t(song->patterns[p].rowCount) * size_t(song->channelCount)), 0) << p;
  }
  ASSERT_EQ(song->instrumentCount, twin->instrumentCount);
  for (int32_t i = 0; i < song->instrumentCount; i++) {
    ASSERT_EQ(song->instruments[i].sampleCount, twin->instruments[i].sampleCount) << i;
    EXPECT_EQ(std::memcmp(song->instruments[i].sampleMap, twin->instruments[i].sampleMap, NoteMapSize), 0) << i;
    for (int32_t slot = 0; slot < song->instruments[i].sampleCount; slot++) {
      const Sample* a = song->instruments[i].samples[slot];
      const Sample* b = twin->instruments[i].samples[slot];
      // The lengths must match before the values are read, or the shorter sample would be read
      // past its end.
      ASSERT_EQ(a->length, b->length) << i << " " << slot;
      EXPECT_EQ(SampleValues(a, a->length), SampleValues(b, b->length)) << i << " " << slot;
    }
  }
}

TEST(XmLoader, OlderVersionsAndLongPatternHeadersLoadAsTheirTwins) {
  const XmModuleLayout twinLayout = VersionModule();
  // The twin keeps the builder's own version and header length. It is the single reference for the
  // cases below, which change the layout of the file but not the music in it.
  LoadedSong twin(XmBuild(twinLayout));
  ASSERT_NE(twin.song, nullptr) << XmLastError();
  struct Case {
    const char* name;
    uint16_t version;
    int64_t headerLength;  // of every pattern; -1 the version's own
  };
  const Case cases[] = {
      {"1.02: instruments first, 8-byte pattern headers of rows - 1", 0x0102, -1},
      {"1.03: instruments first", 0x0103, -1},
      {"1.04 with 272-byte pattern headers", 0x0104, 272},
      {"1.02 with 20-byte pattern headers", 0x0102, 20},
      {"a later version reads as 1.04", 0x0105, -1},
      {"a header length short of the fields: the fields still count", 0x0104, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XmModuleLayout layout = twinLayout;
    layout.version = c.version;
    // The length has to go into both patterns: the second pattern is found by stepping over the
    // first, so a header length that was misread would show there.
    for (XmPatternLayout& pattern : layout.patterns) pattern.headerLength = c.headerLength;
    LoadedSong song(XmBuild(layout));
    ASSERT_NE(song.song, nullptr) << XmLastError();
    EXPECT_STREQ(XmLastWarning(), "");
    ExpectSameModel(song.song, twin.song);
  }

  // The sample data of the older layouts lies at the end of the file: cut
  // there, the song loads with the last sample ending where the file does.
  XmModuleLayout layout = twinLayout;
  layout.version = 0x0103;
  std::vector<uint8_t> bytes = XmBuild(layout);
  // The last sample is the 16-bit pair -300 and 300, 4 bytes at the end of the file. Without the
  // last 2 bytes one frame is left.
  bytes.erase(bytes.end() - 2, bytes.end());
  LoadedSong cut(bytes);
  ASSERT_NE(cut.song, nullptr) << XmLastError();
  EXPECT_STREQ(XmLastWarning(), "file ends inside the sample data of instrument 2");
  EXPECT_EQ(cut->instruments[1].samples[1]->length, 1);
  // Two values are read from a sample of length 1: the second is the first guard value, which must
  // be 0 and not a leftover of the lost frame.
  EXPECT_EQ(SampleValues(cut->instruments[1].samples[1], 2), (std::vector<int16_t>{-300, 0}));
}

TEST(XmLoader, RefusesVersionsBefore102) {
  const uint16_t versions[] = {0x0000, 0x0100, 0x0101};
  for (uint16_t version : versions) {
    XmModuleLayout layout = XmSimpleModule();
    layout.version = version;
    EXPECT_EQ(XmLoadBytes(XmBuild(layout)), nullptr) << version;
    char reason[80];
    // The high byte is printed as a decimal number and the low byte as two hexadecimal digits, so
    // 0x0101 reads 1.01.
    std::snprintf(reason, sizeof reason, "XM version %d.%02X is not supported (1.02 and later are)", version >> 8,
                  version & 0xFF);
    EXPECT_STREQ(XmLastError(), reason);
  }
}

TEST(XmLoader, PatternsEmptyStoredOrOnlyNamed) {
  XmModuleLayout layout = XmSimpleModule();
  XmPatternLayout empty;
  empty.rows = 8;
  empty.storeEmpty = true;
  XmPatternLayout plain;
  plain.rows = 2;
  // Whole cells of 5 bytes instead of packed ones: 2 rows of 2 channels take 20 bytes. The cells
  // hold instrument numbers on both sides of the limit of 128.
  plain.packed = false;
  plain.cells = {XmCell{12, 129, 1, 2, 3}, XmCell{13, 128, 0, 0, 0}, XmCell{0, 255, 0, 0, 0}, XmCell{96, 0, 0, 0, 0}};
  XmPatternLayout noRows;
  noRows.rows = 0;
  layout.patterns = {empty, plain, noRows};
  layout.songLength = 3;
  // Three patterns are stored, but the orders name pattern 5. The song therefore gets 5 + 1 = 6
  // patterns, and numbers 3, 4 and 5 have to be made by the loader.
  layout.orders = {1, 5, 0};
  LoadedSong song(XmBuild(layout));
  ASSERT_NE(song.song, nullptr) << XmLastError();
  EXPECT_EQ(song->usedPatternCount, 6);
  ASSERT_EQ(song->patternCount, 6);
  // Packed size 0: no note data consumed (the next pattern loads), and as
  // every pattern without a filled cell, 64 empty rows whatever the header says.
  EXPECT_EQ(song->patterns[0].rowCount, 64);
  for (int32_t k = 0; k < 64 * 2; k++) EXPECT_EQ(song->patterns[0].notes[k].note, 0);
  const Note* notes = song->patterns[1].notes;
  EXPECT_EQ(notes[0].note, 12);
  EXPECT_EQ(notes[0].instrument, 0);    // 129 is no instrument
  EXPECT_EQ(notes[0].param, 3);
  EXPECT_EQ(notes[1].instrument, 128);  // 128 stays
  EXPECT_EQ(notes[2].instrument, 0);    // 255
  EXPECT_EQ(notes[3].note, 96);
  // Stored with no rows, and named by the order table only: 64 empty rows.
  for (int32_t p : {2, 3, 4, 5}) {
    EXPECT_EQ(song->patterns[p].rowCount, 64) << p;
    ASSERT_NE(song->patterns[p].notes, nullptr);
    // Index 127 is the last cell of 64 rows by 2 channels, so reading it checks that the full grid
    // exists and not just its start.
    EXPECT_EQ(song->patterns[p].notes[64 * 2 - 1].note, 0);
  }
  // The instruments follow the patterns in the file. A whole sample here shows that the loader
  // consumed the right number of bytes for the empty, the unpacked and the rowless pattern.
  EXPECT_EQ(song->instruments[0].samples[0]->length, 8);
}

TEST(XmLoader, SampleTypesLoopsAndWidths) {
  struct Case {
    const char* name;
    XmSampleLayout sample;
    uint8_t loopMode;
    int32_t length, loopStart, loopLength;
  };
  // The type is combined with OR so that the 16-bit flag, 0x10, survives when a loop bit is added.
  // Loop start and length are given in bytes, as the file stores them.
  auto with = [](XmSampleLayout sample, uint8_t type, uint32_t loopStart, uint32_t loopLength) {
    sample.type = static_cast<uint8_t>(sample.type | type);
    sample.loopStart = loopStart;
    sample.loopLength = loopLength;
    return sample;
  };
  std::vector<int8_t> ramp8 = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  std::vector<int16_t> ramp16 = {100, 200, 300, 400, 500, 600};
  // Bytes become frames for 16-bit data: start 4 and length 6 give 2 and 3. A loop past the end
  // keeps its start, so 6 with length 100 in 10 frames is cut to 10 - 6 = 4. An unlooped sample
  // reports start 0 and its full length as the loop. The huge value would be -16 as a signed
  // 32-bit number, so a range check after such a conversion could let it through.
  const Case cases[] = {
      {"forward", with(XmSample8(ramp8), 1, 2, 4), LoopForward, 10, 2, 4},
      {"ping-pong", with(XmSample8(ramp8), 2, 2, 4), LoopPingPong, 10, 2, 4},
      {"bits 0 and 1: ping-pong", with(XmSample8(ramp8), 3, 2, 4), LoopPingPong, 10, 2, 4},
      {"loop length 0: unlooped", with(XmSample8(ramp8), 1, 5, 0), LoopNone, 10, 0, 10},
      {"no loop ignores stored loop", with(XmSample8(ramp8), 0, 5, 3), LoopNone, 10, 0, 10},
      {"16-bit in frames", with(XmSample16(ramp16), 1, 4, 6), LoopForward, 6, 2, 3},
      {"loop past the data is cut", with(XmSample8(ramp8), 1, 6, 100), LoopForward, 10, 6, 4},
      {"loop starting past the data: none", with(XmSample8(ramp8), 2, 10, 4), LoopNone, 10, 0, 10},
      {"huge loop values", with(XmSample8(ramp8), 1, 0xFFFFFFF0u, 0xFFFFFFF0u), LoopNone, 10, 0, 10},
  };
  for (const Case& c : cases) {
    LoadedSong song(XmBuild(ModuleWithSample(c.sample)));
    ASSERT_NE(song.song, nullptr) << c.name << ": " << XmLastError();
    const Sample* sample = song->instruments[0].samples[0];
    EXPECT_EQ(sample->loopMode, c.loopMode) << c.name;
    EXPECT_EQ(sample->length, c.length) << c.name;
    EXPECT_EQ(sample->loopStart, c.loopStart) << c.name;
    EXPECT_EQ(sample->loopLength, c.loopLength) << c.name;
    EXPECT_EQ(sample->bits, (c.sample.type & 0x10) ? 16 : 8) << c.name;
  }
}

TEST(XmLoader, SampleDataIsDeltaDecodedWidenedAndGuarded) {
  // 8-bit deltas 1, 1, 1 are the values 256, 512, 768.
  XmSampleLayout ones;
  ones.data = {1, 1, 1};
  LoadedSong song(XmBuild(ModuleWithSample(ones)));
  ASSERT_NE(song.song, nullptr);
  // Each stored byte is added to the sum so far, giving 1, 2 and 3, and the sum is then widened.
  // The remaining 8 values are the guard, which does not carry on the last value.
  EXPECT_EQ(SampleValues(song->instruments[0].samples[0], 3 + 8),
            (std::vector<int16_t>{256, 512, 768, 0, 0, 0, 0, 0, 0, 0, 0}));

  // 16-bit values wrap at 16 bits.
  XmSampleLayout wrap;
  wrap.type = 0x10;
  wrap.data = {0xFF, 0x7F, 0x02, 0x00};  // 32767, then + 2
  LoadedSong wrapped(XmBuild(ModuleWithSample(wrap)));
  ASSERT_NE(wrapped.song, nullptr);
  // The bytes are little-endian: FF 7F is 32767. Adding 2 gives 32769, which as a signed 16-bit
  // value is -32767. The sum must wrap and not saturate.
  EXPECT_EQ(SampleValues(wrapped->instruments[0].samples[0], 2), (std::vector<int16_t>{32767, -32767}));

  // The guard value after the loop end: the loop's first value for a forward
  // loop, its last for ping-pong.
  XmSampleLayout forward = XmSample8({10, 20, 30, 40, 50, 60});
  forward.type = 1;
  forward.loopStart = 1;
  forward.loopLength = 3;
  LoadedSong looped(XmBuild(ModuleWithSample(forward)));
  // The loop covers indexes 1 to 3, so the guard goes to index 4 and replaces the 50 stored there
  // by 20. The 60 behind it stays, as one value is written.
  EXPECT_EQ(SampleValues(looped->instruments[0].samples[0], 6),
            (std::vector<int16_t>{10 * 256, 20 * 256, 30 * 256, 40 * 256, 20 * 256, 60 * 256}));
  forward.type = 2;
  LoadedSong pingPong(XmBuild(ModuleWithSample(forward)));
  EXPECT_EQ(SampleValues(pingPong->instruments[0].samples[0], 6),
            (std::vector<int16_t>{10 * 256, 20 * 256, 30 * 256, 40 * 256, 40 * 256, 60 * 256}));
  // The type is still ping-pong. The loop now ends at 3 + 3 = 6, the sample's length, so index 6
  // gets the last value, 60, and the frames themselves stay as they were.
  forward.loopStart = 3;  // a loop to the end: the guard lies in the zero values
  LoadedSong toEnd(XmBuild(ModuleWithSample(forward)));
  EXPECT_EQ(SampleValues(toEnd->instruments[0].samples[0], 8),
            (std::vector<int16_t>{10 * 256, 20 * 256, 30 * 256, 40 * 256, 50 * 256, 60 * 256, 60 * 256, 0}));
}

TEST(XmLoader, InstrumentHeaderFields) {
  XmModuleLayout layout = XmSimpleModule();
  XmInstrumentLayout& instrument = layout.instruments[0];
  instrument.sampleMap[0] = 3;
  instrument.sampleMap[95] = 200;  // a slot past 16: kept, the replay plays silence for it
  instrument.volumePoints = {{0, 64}};
  // 7 sets three flags: 1 switches the envelope on, 2 is its sustain and 4 its loop. The volume
  // envelope has a single point and loses all three, while the panning envelope has three points
  // and keeps them.
  instrument.volumeType = 7;
  instrument.panningPoints = {{0, 32}, {10, 0}, {20, 64}};
  instrument.panningType = 7;
  instrument.panningSustain = 1;
  instrument.panningLoopStart = 0;
  instrument.panningLoopEnd = 2;
  instrument.fadeout = 0x0800;
  instrument.vibratoType = 1;
  instrument.vibratoSweep = 2;
  instrument.vibratoDepth = 3;
  instrument.vibratoRate = 4;
  // An empty instrument after it, with a header size short of the 29 bytes read.
  XmInstrumentLayout none;
  none.headerSize = 4;
  layout.instruments.push_back(none);
  layout.instruments.push_back(XmSimpleModule().instruments[0]);
  LoadedSong song(XmBuild(layout));
  ASSERT_NE(song.song, nullptr) << XmLastError();
  const Instrument& loaded = song->instruments[0];
  EXPECT_EQ(loaded.sampleMap[0], 3);
  EXPECT_EQ(loaded.sampleMap[95], 200);
  EXPECT_EQ(loaded.volumeEnvelope.pointCount, 1);
  EXPECT_EQ(loaded.volumeEnvelope.type, 0);  // one point: no envelope
  EXPECT_EQ(loaded.panningEnvelope.pointCount, 3);
  EXPECT_EQ(loaded.panningEnvelope.type, 7);
  EXPECT_EQ(loaded.panningEnvelope.points[1].x, 10);
  EXPECT_EQ(loaded.panningEnvelope.points[2].y, 64);
  // The loader doubles the stored fadeout: 0x0800 becomes 0x1000.
  EXPECT_EQ(loaded.fadeout, 0x1000);
  EXPECT_EQ(loaded.vibratoType, 1);
  EXPECT_EQ(loaded.vibratoRate, 4);
  EXPECT_EQ(song->instruments[1].sampleCount, 0);
  for (Sample* slot : song->instruments[1].samples) EXPECT_EQ(slot, &EmptySample);
  // The third instrument loads whole only if the loader goes on behind the 29 bytes it read for
  // the empty one. Going back to the declared size of 4 would make it read the header from the
  // wrong place.
  EXPECT_EQ(song->instruments[2].sampleCount, 1);
  EXPECT_EQ(song->instruments[2].samples[0]->length, 8);
}

TEST(XmLoader, EnvelopeCountsAndPointsAreKeptInTheTable) {
  struct Case {
    int32_t storedCount;
    uint8_t sustain, loopStart, loopEnd;
    uint8_t count, type;
  };
  // Sustain and loop indexes must be below the count after it has been cut to 12. Sustain 3 of 3
  // points clears flag 2, so 7 becomes 5; loop end 3 clears flag 4, so 7 becomes 3. With a stored
  // 200, index 11 still passes, but 12 for both leaves just the on flag, 1.
  const Case cases[] = {
      {3, 1, 0, 2, 3, 7},    // all points exist
      {3, 3, 0, 2, 3, 5},    // sustain past the points: no sustain
      {3, 1, 0, 3, 3, 3},    // loop end past the points: no loop
      {3, 1, 5, 1, 3, 3},    // loop start past the points: no loop
      {200, 11, 0, 11, 12, 7},  // at most 12 points
      {200, 12, 0, 12, 12, 1},
      {1, 0, 0, 0, 1, 0},
  };
  for (const Case& c : cases) {
    XmModuleLayout layout = XmSimpleModule();
    XmInstrumentLayout& instrument = layout.instruments[0];
    instrument.volumePoints = std::vector<XmEnvelopePoint>(12, XmEnvelopePoint{1, 2});
    // Sets the count written to the file apart from the number of points, so that the file can
    // claim 200 points while 12 are there.
    instrument.volumePointCount = c.storedCount;
    instrument.volumeType = 7;
    instrument.volumeSustain = c.sustain;
    instrument.volumeLoopStart = c.loopStart;
    instrument.volumeLoopEnd = c.loopEnd;
    LoadedSong song(XmBuild(layout));
    ASSERT_NE(song.song, nullptr);
    EXPECT_EQ(song->instruments[0].volumeEnvelope.pointCount, c.count) << c.storedCount << " " << int(c.sustain);
    EXPECT_EQ(song->instruments[0].volumeEnvelope.type, c.type) << c.storedCount << " " << int(c.sustain);
  }
}

TEST(XmLoader, SampleReaderDeliversPlainValues) {
  struct Call {
    int32_t byteCount, bits, instrument, slot;
  };
  // SampleReader is a plain function pointer, so the lambda can't capture and needs a static list.
  // That list outlives a run of the test and is cleared before use.
  static std::vector<Call> calls;
  calls.clear();
  SampleReader reader = [](void* buffer, int32_t byteCount, int32_t bits, int32_t instrument, int32_t slot) {
    calls.push_back({byteCount, bits, instrument, slot});
    uint8_t* bytes = static_cast<uint8_t*>(buffer);
    // The bytes are 1, 2, 3 and so on, so that the order in which they are joined shows in the
    // result. For a 16-bit sample the first two become 0x0201 on a little-endian machine.
    for (int32_t k = 0; k < byteCount; k++) bytes[k] = static_cast<uint8_t>(k + 1);
  };
  XmModuleLayout layout = XmSimpleModule();
  XmSampleLayout looped = XmSample8({0, 0, 0, 0});
  looped.type = 1;
  looped.loopStart = 1;
  looped.loopLength = 2;
  layout.instruments[0].samples = {XmSample16({0, 0}), looped};
  layout.instruments.push_back(XmSimpleModule().instruments[0]);
  LoadedSong song(XmBuild(layout), reader);
  ASSERT_NE(song.song, nullptr);
  // One call for each sample, in file order: two for the first instrument and one for the second.
  // Instrument and slot numbers count from 0 here, while the loader's messages count instruments
  // from 1.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].byteCount, 4);
  EXPECT_EQ(calls[0].bits, 16);
  EXPECT_EQ(calls[1].bits, 8);
  EXPECT_EQ(calls[1].slot, 1);
  EXPECT_EQ(calls[2].instrument, 1);
  EXPECT_EQ(calls[2].byteCount, 8);
  // Not delta-decoded; 8-bit values widened; the loop guard still written.
  EXPECT_EQ(SampleValues(song->instruments[0].samples[0], 2), (std::vector<int16_t>{0x0201, 0x0403}));
  // The loop covers indexes 1 and 2, so index 3 gets the guard value 0x0200, a copy of index 1.
  // The reader delivered 4 there, which would have become 0x0400.
  EXPECT_EQ(SampleValues(song->instruments[0].samples[1], 4),
            (std::vector<int16_t>{0x0100, 0x0200, 0x0300, 0x0200}));
  EXPECT_EQ(song->instruments[1].samples[0]->data[0], 0x0100);
}

TEST(XmLoader, RefusesWhatTheModelCannotHold) {
  struct Case {
    const char* name;
    void (*change)(XmModuleLayout&);
    const char* reason;
  };
  // Each change breaks one limit by the smallest step where it can, such as 33 of 32 channels, so
  // that the limit itself stays allowed. The lambdas capture nothing and so fit the function
  // pointer of the table.
  const Case cases[] = {
      {"no channels", [](XmModuleLayout& s) { s.channels = 0; }, "channel count 0 is outside 1 ... 32"},
      {"33 channels", [](XmModuleLayout& s) { s.channels = 33; }, "channel count 33 is outside 1 ... 32"},
      {"song length 0", [](XmModuleLayout& s) { s.songLength = 0; }, "song length 0 is outside 1 ... 256"},
      {"song length 257", [](XmModuleLayout& s) { s.songLength = 257; }, "song length 257 is outside 1 ... 256"},
      {"song length 65535", [](XmModuleLayout& s) { s.songLength = 65535; }, "song length 65535 is outside 1 ... 256"},
      {"257 patterns", [](XmModuleLayout& s) { s.storedPatternCount = 257; }, "257 patterns (at most 256)"},
      {"129 instruments", [](XmModuleLayout& s) { s.storedInstrumentCount = 129; }, "129 instruments (at most 128)"},
      {"BPM 0", [](XmModuleLayout& s) { s.bpm = 0; }, "default BPM 0 is outside 1 ... 32767"},
      {"pattern of 257 rows", [](XmModuleLayout& s) { s.patterns[0].rows = 257; }, "pattern 0 has 257 rows (at most 256)"},
      {"17 samples",
       [](XmModuleLayout& s) { s.instruments[0].samples = std::vector<XmSampleLayout>(17, XmSample8({1})); },
       "instrument 1 has 17 samples (at most 16)"},
      {"sample of 2^26 + 1 frames",
       [](XmModuleLayout& s) { s.instruments[0].samples[0].lengthBytes = (int64_t{1} << 26) + 1; },
       "instrument 1 sample 0 has 67108865 frames (at most 67108864)"},
      {"too much sample data in all",
       [](XmModuleLayout& s) {
         XmSampleLayout big;
         // Exactly the limit for a single sample, so none of the three is refused by itself. Two
         // of them make 2^27 = 134217728 frames, just the total allowed, and the third passes it.
         // The lengths are declared without data behind them, so the file stays small.
         big.lengthBytes = int64_t{1} << 26;
         s.instruments[0].samples = std::vector<XmSampleLayout>(3, big);
       },
       "sample data of more than 134217728 frames"},
  };
  for (const Case& c : cases) {
    XmModuleLayout layout = XmSimpleModule();
    c.change(layout);
    EXPECT_EQ(XmLoadBytes(XmBuild(layout)), nullptr) << c.name;
    EXPECT_STREQ(XmLastError(), c.reason) << c.name;
    // A refusal can come at different depths of the file, in the header, a pattern or an
    // instrument, and must close the input once in all these cases.
    EXPECT_EQ(XmMemoryLogGet().closes, 1) << c.name;
  }
}

TEST(XmLoader, MendsValuesOutsideTheModel) {
  XmModuleLayout layout = XmSimpleModule();
  layout.restartPosition = 1;  // song length 1
  layout.channels = 32;
  LoadedSong song(XmBuild(layout));
  ASSERT_NE(song.song, nullptr) << XmLastError();
  // A restart position has to lie below the song length. Position 1 of a song of length 1 falls
  // back to 0, while 255 of 256 further down is kept.
  EXPECT_EQ(song->restartPosition, 0);
  EXPECT_EQ(song->channelCount, 32);
  layout.songLength = 256;
  layout.restartPosition = 255;
  // Every order names pattern 255, so the song gets 255 + 1 = 256 patterns, the most it can hold,
  // and those the file doesn't store are 64 empty rows.
  layout.orders = std::vector<uint8_t>(256, 255);
  layout.channels = 1;
  LoadedSong longest(XmBuild(layout));
  ASSERT_NE(longest.song, nullptr) << XmLastError();
  EXPECT_EQ(longest->restartPosition, 255);
  EXPECT_EQ(longest->patternCount, 256);
  EXPECT_EQ(longest->patterns[255].rowCount, 64);
}

// A start speed outside the 1 ... 31 ticks per row the format can store plays
// as the nearest one.
TEST(XmLoader, ClampsTheDefaultTempo) {
  // Pairs of the stored and the loaded tempo. 0x8000 and 65535 would be negative as signed 16-bit
  // numbers and would then clamp to 1, so the limit has to be applied to the unsigned value.
  const uint16_t cases[][2] = {{0, 1}, {1, 1}, {31, 31}, {32, 31}, {0x8000, 31}, {65535, 31}};
  for (const auto& c : cases) {
    XmModuleLayout layout = XmSimpleModule();
    layout.tempo = c[0];
    LoadedSong song(XmBuild(layout));
    ASSERT_NE(song.song, nullptr) << XmLastError();
    EXPECT_EQ(song->defaultTempo, c[1]) << c[0];
    XmSongInfo info{};
    // The song info has to report the clamped tempo and not the number in the file.
    XmSongInfoGet(song.song, &info);
    EXPECT_EQ(info.defaultSpeed, c[1]) << c[0];
  }
}

TEST(XmLoader, TruncatedFiles) {
  XmModuleLayout layout = XmSimpleModule();
  layout.instruments[0].samples = {XmSample8({10, 20, 30, 40, 50, 60})};
  layout.instruments.push_back(XmSimpleModule().instruments[0]);
  std::vector<uint8_t> whole = XmBuild(layout);

  // Cut inside the first sample's data: the sample ends where the file does,
  // the instrument after it is empty.
  std::vector<uint8_t> cut(whole.begin(), whole.end() - (263 + 40 + 8) - 3);
  LoadedSong song(cut);
  ASSERT_NE(song.song, nullptr) << XmLastError();
  EXPECT_EQ(song->instruments[0].samples[0]->length, 3);
  EXPECT_EQ(SampleValues(song->instruments[0].samples[0], 3 + SampleGuardValues),
            (std::vector<int16_t>{10 * 256, 20 * 256, 30 * 256, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(song->instruments[1].sampleCount, 0);
  EXPECT_EQ(song->instruments[1].samples[0], &EmptySample);
  EXPECT_STREQ(XmLastWarning(), "file ends inside the sample data of instrument 1");
  // The same through a sample reader, which reads no sample data itself.
  SampleReader silence = [](void* buffer, int32_t byteCount, int32_t, int32_t, int32_t) {
    std::memset(buffer, 0, static_cast<size_t>(byteCount));
  };
  LoadedSong read(cut, silence);
  ASSERT_NE(read.song, nullptr);
  EXPECT_STREQ(XmLastWarning(), "file ends inside the sample data of instrument 1");
  // This cut falls exactly between the two instruments. No sample data is missing, so the warning
  // names the instrument that could not be read.
  std::vector<uint8_t> noSecond(whole.begin(), whole.end() - (263 + 40 + 8));
  LoadedSong first(noSecond);
  EXPECT_STREQ(XmLastWarning(), "file ends early, at instrument 2");
  LoadedSong whole1(whole, silence);
  EXPECT_STREQ(XmLastWarning(), "");
  EXPECT_EQ(whole1->instruments[1].samples[0]->length, 8);

  // A sample that the file cuts off is only as long as what the file holds:
  // two samples declared at 2^26 frames allocate nothing, a loop is cut back
  // to the data or dropped, and a 16-bit value cut in half keeps its low byte.
  struct Cut {
    const char* name;
    XmSampleLayout sample;
    size_t cutBytes;   // bytes cut off the end of the file
    int32_t length;    // frames left
    int32_t loop;
    int32_t loopStart, loopLength;
  };
  XmSampleLayout huge;
  huge.lengthBytes = int64_t{1} << 26;
  XmSampleLayout pingPong = XmSample16({100, 200, 300, 400, 500, 600});
  pingPong.type |= 2;
  pingPong.loopStart = 2;
  // Start and length are bytes, so the loop covers frames 1 to 5. Cutting 3 of the 12 bytes leaves
  // 9, which is four frames and a half; the half counts as a frame, giving length 5. The loop then
  // ends at 5 and keeps 5 - 1 = 4 frames.
  pingPong.loopLength = 10;
  XmSampleLayout forwardLate = XmSample8({1, 2, 3, 4, 5, 6, 7, 8});
  forwardLate.type = 1;
  // A loop from frame 6 can't be cut back once 3 of the 8 frames are gone: it would start behind
  // the 5 that are left, so it is dropped.
  forwardLate.loopStart = 6;
  forwardLate.loopLength = 2;
  const Cut cuts[] = {
      {"declared 2^26 frames, none held", huge, 0, 0, XmSongLoopNone, 0, 0},
      {"ping-pong loop cut back", pingPong, 3, 5, XmSongLoopPingPong, 1, 4},
      {"loop beyond what is held", forwardLate, 3, 5, XmSongLoopNone, 0, 5},
  };
  for (const Cut& c : cuts) {
    SCOPED_TRACE(c.name);
    XmModuleLayout oneSample = XmSimpleModule();
    oneSample.instruments[0].samples = {c.sample, c.sample};
    std::vector<uint8_t> bytes = XmBuild(oneSample);
    // The data of both samples stands at the end of the file, behind their headers. Taking off the
    // second sample's full size first makes cutBytes eat into the first one.
    bytes.resize(bytes.size() - c.cutBytes - c.sample.data.size());  // the second sample holds nothing
    LoadedSong loaded(bytes);
    ASSERT_NE(loaded.song, nullptr) << XmLastError();
    EXPECT_STREQ(XmLastWarning(), "file ends inside the sample data of instrument 1");
    XmSongSampleInfo info{};
    ASSERT_TRUE(XmSongSampleGet(loaded.song, 0, 0, &info));
    EXPECT_EQ(info.length, c.length);
    EXPECT_EQ(info.loop, c.loop);
    // Loop positions are compared for looped samples alone.
    if (c.loop != XmSongLoopNone) {
      EXPECT_EQ(info.loopStart, c.loopStart);
      EXPECT_EQ(info.loopLength, c.loopLength);
    }
    const Sample* second = loaded->instruments[0].samples[1];
    EXPECT_EQ(second->length, 0);
    // No frames means no memory, not even guard values, so the pointer is null.
    EXPECT_EQ(second->data, nullptr);
  }
  std::vector<uint8_t> half = XmBuild(ModuleWithSample(XmSample16({0x1234, 0x0102})));
  half.pop_back();
  LoadedSong halfSong(half);
  ASSERT_NE(halfSong.song, nullptr);
  // The second value is stored as its difference, 0x0102 - 0x1234 = 0xEECE in 16 bits, low byte
  // first. The cut removes 0xEE, so 0x00CE is added and the result is 0x1302.
  EXPECT_EQ(SampleValues(halfSong->instruments[0].samples[0], 2), (std::vector<int16_t>{0x1234, 0x1234 + 0xCE}));

  // Cut inside the module header or a pattern: refused.
  struct Case {
    size_t size;
    const char* reason;
  };
  // The sizes follow the layout: the identification takes 17 bytes, the module header ends at 60 +
  // 276 = 336 and a pattern header has 9 bytes. So 16 and 335 are each one byte short, 336 + 5
  // ends in the pattern header and 336 + 9 + 3 in its cells.
  const Case cases[] = {
      {16, "not an XM module"},
      {60, "file ends inside the module header"},
      {335, "file ends inside the module header"},
      {336 + 5, "file ends inside pattern 0"},
      {336 + 9 + 3, "file ends inside pattern 0"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(c.size));
    EXPECT_EQ(XmLoadBytes(bytes), nullptr) << c.size;
    EXPECT_STREQ(XmLastError(), c.reason) << c.size;
  }
}

TEST(XmLoader, EveryPrefixOfAModuleLoadsOrFailsCleanly) {
  XmModuleLayout layout = XmSimpleModule();
  // A second sample with 16-bit data and a loop, together with the volume envelope below, makes
  // the cuts also fall inside values, loops and envelope tables.
  XmSampleLayout pingPong = XmSample16({1000, -1000, 2000, -2000});
  pingPong.type |= 2;
  pingPong.loopStart = 2;
  pingPong.loopLength = 4;
  layout.instruments[0].samples.push_back(pingPong);
  layout.instruments[0].volumePoints = {{0, 64}, {4, 0}};
  std::vector<uint8_t> whole = XmBuild(layout);
  // Runs from the empty file up to the whole module, both included, so every byte is once the
  // first one missing.
  for (size_t size = 0; size <= whole.size(); size++) {
    Song* song = XmLoadBytes(std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size)));
    if (song) {
      // A module can lack instruments and sample data but not its header or its patterns, so
      // nothing shorter than the 336 bytes plus the 9 of the first pattern header may load.
      EXPECT_GE(size, 336u + 9);
      // Shorter prefixes have failed before this one and left their message, so a load that
      // succeeds has to clear it.
      EXPECT_STREQ(XmLastError(), "");
    } else {
      EXPECT_STRNE(XmLastError(), "") << size;
    }
    SongFree(song);
  }
}

// tests/player/tracker_module.xm, made by make_tracker_module.py in the layout
// trackers save: padded names, packed and whole cells, an empty pattern, 263-byte
// instrument headers, 8- and 16-bit samples, envelopes and an empty instrument.
TEST(XmLoader, LoadsAModuleLaidOutAsTrackersSaveThem) {
  // If the file is missing, the load is refused and the test fails at the assertion below; it does
  // not skip as LoadsARealModule does.
  LoadedSong song(FileBytes(DOD_SOURCE_DIR "/tests/player/tracker_module.xm"));
  ASSERT_NE(song.song, nullptr) << XmLastError();
  EXPECT_STREQ(XmLastWarning(), "");
  EXPECT_STREQ(song->name, "Dod loader test");
  // The trailing spaces are kept: the text fills the 20 characters of its field, so the model
  // needs room for a terminator behind them.
  EXPECT_STREQ(song->trackerName, "Dod module script   ");
  EXPECT_EQ(song->version, 0x0104);
  EXPECT_EQ(song->channelCount, 6);
  EXPECT_EQ(song->songLength, 5);
  EXPECT_EQ(song->restartPosition, 1);
  EXPECT_EQ(song->patternCount, 4);
  EXPECT_EQ(song->instrumentCount, 4);
  EXPECT_EQ(song->defaultTempo, 6);
  EXPECT_EQ(song->defaultBpm, 140);
  EXPECT_EQ(song->flags & SongLinearTable, SongLinearTable);

  struct CellCase {
    int32_t pattern, row, channel;
    Note note;
  };
  const CellCase cells[] = {
      {0, 0, 0, {49, 1, 0x40, 0x0, 0x37}},
      {0, 0, 3, {61, 1, 0x30, 0x4, 0x48}},   // every field set: stored without a flag byte
      {0, 2, 2, {60, 3, 0x28, 0, 0}},
      {0, 8, 0, {KeyOffNote, 0, 0, 0, 0}},
      {0, 62, 4, {0, 0, 0xC8, 0xD, 0x00}},
      {0, 63, 5, {0, 0, 0, 0, 0}},
      {1, 0, 0, {73, 4, 0x10, 0xF, 0x80}},
      {1, 31, 5, {0, 0, 0x67, 0xA, 0x01}},
      {2, 63, 5, {0, 0, 0, 0, 0}},           // stored without data: 64 empty rows
      {3, 15, 5, {KeyOffNote, 0, 0, 0xF, 0x06}},
  };
  const int32_t rows[] = {64, 32, 64, 16};
  for (int32_t p = 0; p < 4; p++) EXPECT_EQ(song->patterns[p].rowCount, rows[p]) << p;
  for (const CellCase& c : cells) {
    // A row takes 6 cells here, one for each channel. Row 63 of channel 5 is 63 * 6 + 5 = 383, the
    // last of the 384 cells of a 64-row pattern.
    const Note& note = song->patterns[c.pattern].notes[c.row * 6 + c.channel];
    // The fields are compared as a list of int so that a mismatch prints all five as numbers.
    EXPECT_EQ(std::vector<int>({note.note, note.instrument, note.volume, note.effect, note.param}),
              std::vector<int>({c.note.note, c.note.instrument, c.note.volume, c.note.effect, c.note.param}))
        << c.pattern << " " << c.row << " " << c.channel;
  }

  const Instrument& lead = song->instruments[0];
  EXPECT_STREQ(lead.name, "Lead");
  EXPECT_EQ(lead.volumeEnvelope.pointCount, 4);
  EXPECT_EQ(lead.volumeEnvelope.type, EnvelopeOn | EnvelopeSustain | EnvelopeLoop);
  EXPECT_EQ(lead.volumeEnvelope.sustain, 2);
  EXPECT_EQ(lead.volumeEnvelope.loopStart, 1);
  EXPECT_EQ(lead.volumeEnvelope.loopEnd, 2);
  EXPECT_EQ(lead.volumeEnvelope.points[3].x, 40);
  EXPECT_EQ(lead.volumeEnvelope.points[3].y, 0);
  EXPECT_EQ(lead.panningEnvelope.type, 0);
  EXPECT_EQ(lead.vibratoSweep, 8);
  EXPECT_EQ(lead.vibratoRate, 20);
  EXPECT_EQ(lead.fadeout, 600);
  const Sample* wave = lead.samples[0];
  EXPECT_STREQ(wave->name, "lead wave");
  EXPECT_EQ(wave->length, 256);
  EXPECT_EQ(wave->loopMode, LoopForward);
  EXPECT_EQ(wave->loopStart, 64);
  EXPECT_EQ(wave->loopLength, 128);
  EXPECT_EQ(wave->finetune, -16);
  EXPECT_EQ(wave->relativeNote, 12);
  EXPECT_EQ(SampleValues(wave, 4), (std::vector<int16_t>{-100 * 256, -95 * 256, -90 * 256, -85 * 256}));
  // The loop runs from 64 to 64 + 128 = 192, inside the 256 frames, so the guard replaces a frame
  // that lies behind the loop.
  EXPECT_EQ(wave->data[192], wave->data[64]);  // the guard behind a forward loop repeats its start

  const Instrument& bass = song->instruments[1];
  EXPECT_EQ(bass.panningEnvelope.pointCount, 3);
  EXPECT_EQ(bass.panningEnvelope.type, EnvelopeOn | EnvelopeLoop);
  // Twice the stored 0x0FFF, by the same doubling as in InstrumentHeaderFields.
  EXPECT_EQ(bass.fadeout, 0x1FFE);
  const Sample* bassWave = bass.samples[0];
  EXPECT_EQ(bassWave->bits, 16);
  EXPECT_EQ(bassWave->length, 192);  // stored lengths count bytes
  EXPECT_EQ(bassWave->loopMode, LoopPingPong);
  EXPECT_EQ(bassWave->loopStart, 32);
  EXPECT_EQ(bassWave->loopLength, 96);
  EXPECT_EQ(SampleValues(bassWave, 3), (std::vector<int16_t>{-30000, -29003, -28006}));
  // The loop ends at 32 + 96 = 128, so index 128 repeats index 127, the value at which a ping-pong
  // loop turns.
  EXPECT_EQ(bassWave->data[128], bassWave->data[127]);  // behind a ping-pong loop its last value

  const Instrument& drums = song->instruments[2];
  EXPECT_EQ(drums.sampleCount, 3);
  // Entries 39 and 40 stand on both sides of a change from the first sample to the second, so a
  // map read one byte off would fail here.
  EXPECT_EQ(drums.sampleMap[39], 0);
  EXPECT_EQ(drums.sampleMap[40], 1);
  EXPECT_EQ(drums.sampleMap[48], 2);
  EXPECT_EQ(drums.samples[0]->length, 300);
  EXPECT_EQ(drums.samples[0]->loopMode, LoopNone);
  // The lowest 8-bit value widens to -32768, which still fits 16 bits.
  EXPECT_EQ(drums.samples[0]->data[299], -128 * 256);
  EXPECT_EQ(drums.samples[1]->length, 160);
  EXPECT_EQ(drums.samples[1]->data[1], 7919 - 25000);
  EXPECT_EQ(drums.samples[2]->panning, 180);
  EXPECT_EQ(drums.samples[3], &EmptySample);

  const Instrument& empty = song->instruments[3];
  EXPECT_STREQ(empty.name, "");
  EXPECT_EQ(empty.sampleCount, 0);
  EXPECT_EQ(empty.samples[0], &EmptySample);
}

TEST(XmLoader, LoadsARealModule) {
  const char* path = DOD_SOURCE_DIR "/../shared/modules/bit_loader.xm";
  // The module lies outside this source tree, so a checkout without it skips the test.
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "no real modules here";
  LoadedSong song(FileBytes(path));
  ASSERT_NE(song.song, nullptr) << XmLastError();
  EXPECT_EQ(song->channelCount, 4);
  EXPECT_EQ(song->songLength, 25);
  EXPECT_EQ(song->patternCount, 23);
  EXPECT_EQ(song->instrumentCount, 4);
  EXPECT_EQ(song->defaultBpm, 132);
  const Sample* pingPong = song->instruments[2].samples[0];
  EXPECT_EQ(pingPong->loopMode, LoopPingPong);
  EXPECT_EQ(pingPong->length, 2668);
  EXPECT_EQ(pingPong->loopStart, 923);
  EXPECT_EQ(pingPong->loopLength, 1745);
  // The loop ends at 923 + 1745 = 2668, which is also the sample's length. The value read is thus
  // the first one behind the frames, in the guard area.
  EXPECT_EQ(pingPong->data[923 + 1745], pingPong->data[923 + 1745 - 1]);
}
