// Periods, frequencies, vibrato, tremolo, auto-vibrato, envelopes, fadeout and
// the voice update, on one channel of a bare song.
#include <gtest/gtest.h>

#include <vector>

#include "player/player_local.h"

namespace {

struct PitchTest : ::testing::Test {
  Song song{};
  XmRenderer* renderer = nullptr;
  Channel* channel = nullptr;

  void SetUp() override {
    song.channelCount = 4;
    song.defaultBpm = 125;
    song.defaultTempo = 6;
    song.initialGlobalVolume = 64;
    renderer = XmRendererCreate(&song);
    ASSERT_NE(renderer, nullptr);
    channel = &renderer->channels[0];
  }
  void TearDown() override { XmRendererFree(renderer); }
};

uint64_t StepOf(const Voice* voice) {
  return (uint64_t{voice->stepInteger} << 32) | voice->stepFraction;
}

// Steps of the frequencies the cases play at: hz / 44100 frames per output
// frame in 32.32, the fraction truncated.
constexpr uint64_t Step8362Hz = 0x00000000'308A93A1;
constexpr uint64_t Step8363Hz = 0x00000000'308C1011;
constexpr uint64_t Step65Hz = 0x00000000'00609852;
constexpr uint64_t StepHighest = 0x000000FF'FFFE8390;      // 11289599 Hz: just under 256 frames a frame

TEST_F(PitchTest, NotePeriodsAndFrequenciesOfBothTables) {
  struct Case {
    bool linear;
    uint8_t note;
    int8_t finetune;
    int32_t period;
  };
  const Case periods[] = {
      {false, 48, 0, 1712},     // C-4
      {false, 0, 0, 27392},
      {false, 60, 0, 856},      // an octave up halves the period
      {false, 48, 127, 1616},   // 127/128 of the way to note 49 (1615), truncated
      {false, 48, -128, 1813},  // a whole semitone down: note 47
      {false, 48, -64, 1762},   // half the gap of 101 to note 47, truncated
      {false, 0, -64, 28161},   // note 0 has no note below: the gap of 1538 to note 1 is used
      {true, 48, 0, 4608},
      {true, 0, 0, 7680},
      {true, 48, -3, 4608 + 1},  // finetune / 2 truncates toward zero
  };
  for (const Case& c : periods) {
    song.flags = c.linear ? SongLinearTable : 0;
    EXPECT_EQ(NotePeriod(c.note, c.finetune, &song), c.period) << int(c.note) << " " << int(c.finetune);
  }
  EXPECT_EQ(AmigaPeriod(49, 0), 1615);
  EXPECT_EQ(AmigaPeriod(47, 0), 1813);
  EXPECT_EQ(AmigaPeriod(1, 0), 25854);

  struct FrequencyCase {
    bool linear;
    int32_t period;
    int32_t delta;
    int64_t hz;
  };
  const FrequencyCase frequencies[] = {
      {false, 1712, 0, 8362},
      {false, 1700, 12, 8362},  // a positive delta lowers an Amiga pitch
      {false, -5, 0, -2863411},
      {false, 5, -5, 0},        // no division by zero
      {true, 4608, 0, 8363},
      {true, 0, 0, 535232},
      {true, 4608 + 64, 64, 8363},  // a positive delta raises a linear pitch
      {true, 4608 + 768, 0, 4181},
  };
  for (const FrequencyCase& c : frequencies) {
    song.flags = c.linear ? SongLinearTable : 0;
    EXPECT_EQ(PeriodFrequency(&song, c.period, c.delta), c.hz) << c.period << " " << c.delta;
  }
}

TEST_F(PitchTest, VoiceStepFollowsThePeriodWithinItsLimits) {
  struct Case {
    bool linear;
    int32_t period;
    int32_t delta;
    uint64_t step;
  };
  const Case cases[] = {
      {false, 1712, 0, Step8362Hz},
      {true, 4608, 0, Step8363Hz},
      {true, 9984, 0, Step65Hz},         // low pitches have no floor
      {true, 20000, 0, 0},               // far below hearing: the voice stands (a constant level)
      {false, -1712, 0, 0},              // a negative frequency too
      {false, 1, 0, StepHighest},        // absurdly high: below 256 frames per frame
      {true, -1000000, 0, StepHighest},
  };
  for (const Case& c : cases) {
    song.flags = c.linear ? SongLinearTable : 0;
    channel->period = c.period;
    channel->periodDelta = c.delta;
    channel->updateFlags = UpdateFrequency;
    UpdateVoice(channel, &EmptySample, renderer);
    EXPECT_EQ(StepOf(channel->voice), c.step) << c.period;
  }
  // A period sum of 0 leaves the step as it was, under either table.
  for (uint16_t flags : {uint16_t{0}, SongLinearTable}) {
    song.flags = flags;
    channel->period = 100;
    channel->periodDelta = -100;
    channel->updateFlags = UpdateFrequency;
    UpdateVoice(channel, &EmptySample, renderer);
    EXPECT_EQ(StepOf(channel->voice), StepHighest);
  }
}

TEST_F(PitchTest, VibratoAndTremoloWaveforms) {
  struct VibratoCase {
    uint8_t waveControl;
    uint8_t depth;
    int8_t position;
    int32_t delta;
  };
  const VibratoCase vibrato[] = {
      {0, 15, 16, -116},  // sine at its top, 255: (255 x 15) >> 5 = 119, low two bits cleared
      {0, 15, -16, 116},
      {0, 15, 0, 0},
      {0, 8, 4, -24},     // sine 97 at an eighth of the cycle: 776 >> 5 = 24
      {1, 15, 8, -28},    // ramp up, 64: 960 >> 5 = 30, cleared to 28
      {1, 15, -32, 116},  // ramp, negative half from 255
      {1, 15, -1, 0},     // ramp 7: 105 >> 5 = 3, cleared to 0
      {2, 4, 3, -28},     // square, 255: 1020 >> 5 = 31, cleared to 28
      {3, 4, -3, 28},     // waveform 3 is the square for vibrato
  };
  for (const VibratoCase& c : vibrato) {
    channel->waveControl = c.waveControl;
    channel->vibratoDepth = c.depth;
    channel->vibratoPosition = c.position;
    channel->updateFlags = 0;
    VibratoStep(channel);
    EXPECT_EQ(channel->periodDelta, c.delta) << int(c.waveControl) << " " << int(c.position);
    EXPECT_EQ(channel->vibratoPosition, c.position);  // the caller advances it
    EXPECT_EQ(channel->updateFlags, UpdateFrequency);
  }

  struct TremoloCase {
    uint8_t waveControl;
    int32_t volume;
    int8_t position;
    uint8_t speed;
    int32_t delta;
    int8_t nextPosition;
    int8_t vibratoPosition = 0;
  };
  const TremoloCase tremolo[] = {
      {0x00, 5, 16, 4, 59, 20},     // sine at its top: (255 x 15) >> 6
      {0x00, 60, 16, 4, 4, 20},     // cut at 64
      {0x00, 2, -16, 4, -2, -12},   // cut at 0
      {0x30, 64, -16, 20, -59, 4},  // waveform 3 is a sine for tremolo
      {0x20, 5, 5, 30, 59, -29},    // square; past 31 wraps
      {0x10, 10, 8, 0, 15, 8},      // ramp 64: 960 >> 6
      {0x10, 10, 8, 0, 44, 8, -5},  // the ramp's half is the vibrato's: falling, 191
      {0x10, 30, -8, 0, -14, -8, -5},  // the tremolo's own position gives the sign: 63
      {0x10, 60, -8, 0, -45, -8, 3},   // rising half: 192
  };
  for (const TremoloCase& c : tremolo) {
    channel->waveControl = c.waveControl;
    channel->tremoloDepth = 15;
    channel->tremoloSpeed = c.speed;
    channel->tremoloPosition = c.position;
    channel->vibratoPosition = c.vibratoPosition;
    channel->volume = c.volume;
    TremoloStep(channel);
    EXPECT_EQ(channel->volumeDelta, c.delta) << int(c.waveControl) << " " << c.volume;
    EXPECT_EQ(channel->tremoloPosition, c.nextPosition);
  }
}

TEST_F(PitchTest, AutoVibratoWaveformsAndSweep) {
  struct Case {
    uint8_t type;
    int32_t position;
    int32_t wave;  // the waveform value, before the depth
  };
  const Case cases[] = {
      {0, 0, 0},   {0, 8, 12},   {0, 64, 63},   {0, 192, -63},
      {1, 0, 64},  {1, 127, 64}, {1, 128, -64},
      {2, 0, 0},   {2, 127, -64}, {2, 128, 64},
      {3, 0, 0},   {3, 127, 63}, {3, 128, 64},  {3, 129, -64},
      {4, 64, 0},  {255, 64, 0},  // no waveform: no auto-vibrato
  };
  Instrument instrument{};
  instrument.vibratoDepth = 64;  // w x 64 >> 6 = w
  instrument.vibratoRate = 200;
  for (const Case& c : cases) {
    instrument.vibratoType = c.type;
    channel->autoVibratoPosition = c.position;
    channel->periodDelta = 5;
    AutoVibratoStep(channel, &instrument);
    EXPECT_EQ(channel->periodDelta, 5 + c.wave) << int(c.type) << " " << c.position;
    EXPECT_EQ(channel->autoVibratoPosition, (c.position + 200) % 256);
  }

  // With a sweep the first tick adds nothing and the depth grows to full.
  instrument.vibratoType = 1;
  instrument.vibratoSweep = 4;
  instrument.vibratoRate = 0;
  channel->autoVibratoPosition = 0;
  channel->autoVibratoSweep = 0;
  std::vector<int32_t> deltas;
  for (int i = 0; i < 6; i++) {
    channel->periodDelta = 0;
    AutoVibratoStep(channel, &instrument);
    deltas.push_back(channel->periodDelta);
  }
  EXPECT_EQ(deltas, (std::vector<int32_t>{0, 16, 32, 48, 64, 64}));
  EXPECT_EQ(channel->autoVibratoSweep, 4);
}

// Steps the instrument's volume envelope over ticks, returning its outputs.
std::vector<int32_t> VolumeEnvelopeRun(Channel* channel, const Instrument& instrument, int ticks) {
  std::vector<int32_t> outputs;
  for (int i = 0; i < ticks; i++) {
    if (!channel->volumeEnvelope.done) {
      EnvelopeStep(channel, instrument.volumeEnvelope, &channel->volumeEnvelope, UpdateVolume);
    }
    outputs.push_back(channel->volumeEnvelope.output);
  }
  return outputs;
}

void ChannelClear(Channel* channel) {
  Voice* voice = channel->voice;
  *channel = Channel{};
  channel->voice = voice;
}

Instrument EnvelopeInstrument(std::vector<EnvelopePoint> points, uint8_t type) {
  Instrument instrument{};
  for (size_t i = 0; i < points.size(); i++) instrument.volumeEnvelope.points[i] = points[i];
  instrument.volumeEnvelope.pointCount = static_cast<uint8_t>(points.size());
  instrument.volumeEnvelope.type = type;
  return instrument;
}

TEST_F(PitchTest, EnvelopesRunHoldAtSustainLoopAndStop) {
  // Down from 64 to 32 over 4 ticks, then the last point.
  Instrument line = EnvelopeInstrument({{0, 64}, {4, 32}}, EnvelopeOn);
  EXPECT_EQ(VolumeEnvelopeRun(channel, line, 6), (std::vector<int32_t>{64, 56, 48, 40, 32, 32}));
  EXPECT_EQ(channel->volumeEnvelope.done, 1);

  // Sustain at point 1: held until the key is released, then on from that tick.
  ChannelClear(channel);
  Instrument sustain = EnvelopeInstrument({{0, 0}, {2, 40}, {4, 0}}, EnvelopeOn | EnvelopeSustain);
  sustain.volumeEnvelope.sustain = 1;
  EXPECT_EQ(VolumeEnvelopeRun(channel, sustain, 6), (std::vector<int32_t>{0, 20, 40, 40, 40, 40}));
  channel->keyOff = 1;
  EXPECT_EQ(VolumeEnvelopeRun(channel, sustain, 3), (std::vector<int32_t>{40, 20, 0}));

  // A loop from point 2 back to point 1: the loop wins over a sustain at its end.
  ChannelClear(channel);
  Instrument loop = EnvelopeInstrument({{0, 0}, {1, 10}, {3, 30}, {9, 0}}, EnvelopeOn | EnvelopeLoop | EnvelopeSustain);
  loop.volumeEnvelope.loopStart = 1;
  loop.volumeEnvelope.loopEnd = 2;
  loop.volumeEnvelope.sustain = 2;
  EXPECT_EQ(VolumeEnvelopeRun(channel, loop, 8), (std::vector<int32_t>{0, 10, 20, 10, 20, 10, 20, 10}));
  EXPECT_EQ(channel->volumeEnvelope.done, 0);

  // A point that goes back in time is never reached: the envelope runs on for
  // as long as the note plays, and its tick counter wraps round instead of
  // overflowing (this one starts a tick short of the wrap).
  ChannelClear(channel);
  Instrument backwards = EnvelopeInstrument({{0, 0}, {2, 40}, {1, 0}}, EnvelopeOn);
  EXPECT_EQ(VolumeEnvelopeRun(channel, backwards, 4), (std::vector<int32_t>{0, 20, 40, 80}));
  channel->volumeEnvelope.tick = INT32_MAX;
  VolumeEnvelopeRun(channel, backwards, 2);
  EXPECT_EQ(channel->volumeEnvelope.tick, INT32_MIN + 1);
  EXPECT_EQ(channel->volumeEnvelope.done, 0);
}

TEST_F(PitchTest, EnvelopePositionMovesIntoASegment) {
  Instrument instrument = EnvelopeInstrument({{0, 64}, {10, 0}, {20, 64}}, EnvelopeOn);
  SetEnvelopePosition(channel, &instrument, 5);
  EXPECT_EQ(channel->volumeEnvelope.output, 32);
  EXPECT_EQ(channel->volumeEnvelope.done, 0);
  // Ticks 6 ... 11: tick 10 reaches point 1 on its own tick, then the envelope rises.
  EXPECT_EQ(VolumeEnvelopeRun(channel, instrument, 6), (std::vector<int32_t>{25, 19, 12, 6, 0, 6}));

  SetEnvelopePosition(channel, &instrument, 200);  // past the last point
  EXPECT_EQ(channel->volumeEnvelope.output, 64);
  EXPECT_EQ(channel->volumeEnvelope.done, 1);
}

TEST_F(PitchTest, FadeoutLowersToZero) {
  Instrument instrument{};
  instrument.fadeout = 0x1000;
  channel->fadeoutVolume = 65536;
  for (int i = 0; i < 15; i++) ApplyFadeout(channel, &instrument);
  EXPECT_EQ(channel->fadeoutVolume, 4096);
  ApplyFadeout(channel, &instrument);
  ApplyFadeout(channel, &instrument);
  EXPECT_EQ(channel->fadeoutVolume, 0);
  EXPECT_TRUE(channel->updateFlags & UpdateVolume);
  instrument.fadeout = 0;
  channel->fadeoutVolume = 65536;
  ApplyFadeout(channel, &instrument);
  EXPECT_EQ(channel->fadeoutVolume, 65536);
}

TEST_F(PitchTest, VoiceVolumeAndGains) {
  // The volume and the gains keep their fractions: full level is 127.5.
  struct Case {
    int32_t volume, volumeDelta, envelope, fadeout, global, pan, panEnvelope;
    float voiceVolume, left, right;
  };
  const Case cases[] = {
      {64, 0, 64, 65536, 64, 128, 32, 127.5f, 63.5f, 64.0f},
      {64, 0, 64, 65536, 64, 0, 32, 127.5f, 127.5f, 0},
      {64, 0, 64, 65536, 64, 255, 32, 127.5f, 0, 127.5f},
      {32, 0, 64, 65536, 64, 0, 32, 63.75f, 63.75f, 0},
      {40, -8, 64, 65536, 64, 0, 32, 63.75f, 63.75f, 0},
      {64, 0, 0, 65536, 64, 0, 32, 0, 0, 0},
      {64, 0, 64, 32768, 32, 0, 32, 31.875f, 31.875f, 0},
      {80, 0, 64, 65536, 64, 0, 32, 159.375f, 159.375f, 0},  // set volume above 64 plays louder
      {64, 0, 64, 65536, 64, 128, 64, 127.5f, 0, 127.5f},    // envelope at the top: +4 per unit at the centre
      {64, 0, 64, 65536, 64, 128, 0, 127.5f, 127.5f, 0},
      {64, 0, 64, 65536, 64, 64, 40, 127.5f, 87.5f, 40.0f},  // (128 - 64) / 32 = 2 per unit: pan 80
      {1, 0, 64, 65536, 64, 0, 32, 1.9921875f, 1.9921875f, 0},  // volume 1: 255 / 128, not rounded down to 1
      {1, 0, 48, 65536, 64, 0, 32, 1.4941406f, 1.4941406f, 0},
      {1, 0, 16, 65536, 64, 0, 32, 0.49804688f, 0.49804688f, 0},
  };
  for (const Case& c : cases) {
    channel->volume = c.volume;
    channel->volumeDelta = c.volumeDelta;
    channel->volumeEnvelope.output = c.envelope;
    channel->fadeoutVolume = c.fadeout;
    renderer->globalVolume = c.global;
    channel->pan = c.pan;
    channel->panningEnvelope.output = c.panEnvelope;
    channel->updateFlags = UpdateVolume | UpdatePan;
    UpdateVoice(channel, &EmptySample, renderer);
    EXPECT_FLOAT_EQ(channel->voice->volume, c.voiceVolume) << c.volume << " " << c.pan;
    EXPECT_FLOAT_EQ(channel->voice->leftGain, c.left) << c.volume << " " << c.pan;
    EXPECT_FLOAT_EQ(channel->voice->rightGain, c.right) << c.volume << " " << c.pan;
  }
}

TEST_F(PitchTest, TriggerMovesToThePartnerVoiceAndAnOffsetPastTheEndIsSilent) {
  Sample first{};
  first.length = 1000;
  first.loopLength = 1000;
  Sample second = first;
  Channel* ch = &renderer->channels[3];
  ASSERT_EQ(ch->voice, &renderer->voices[3]);
  ch->volume = 64;
  ch->volumeEnvelope.output = 64;
  ch->fadeoutVolume = 65536;
  ch->pan = 128;
  ch->panningEnvelope.output = 32;

  // An idle voice is kept: the note starts on it, from its start offset.
  ch->voice->startOffset = 300;
  ch->updateFlags = UpdateTrigger | UpdateVolume | UpdatePan;
  UpdateVoice(ch, &first, renderer);
  Voice* firstVoice = &renderer->voices[3];
  EXPECT_EQ(ch->voice, firstVoice);
  EXPECT_EQ(firstVoice->sample, &first);
  EXPECT_EQ(firstVoice->position, 300u);
  EXPECT_EQ(firstVoice->startOffset, 0u);
  EXPECT_EQ(firstVoice->leftGain, 63.5f);
  firstVoice->position = 700;
  firstVoice->rampLeft = 63 * 256;

  // A sounding voice ramps down while the new note starts on voice 3 + 32.
  ch->updateFlags = UpdateTrigger | UpdateVolume;
  UpdateVoice(ch, &second, renderer);
  Voice* partner = &renderer->voices[35];
  EXPECT_EQ(ch->voice, partner);
  EXPECT_EQ(partner->index, 35);
  EXPECT_EQ(partner->sample, &second);
  EXPECT_EQ(partner->position, 0u);
  EXPECT_EQ(partner->rampLeft, 0);
  EXPECT_EQ(partner->rampRemaining, 0);
  EXPECT_EQ(partner->leftGain, 63.5f);
  EXPECT_EQ(firstVoice->index, 3);
  EXPECT_EQ(firstVoice->sample, &first);
  EXPECT_EQ(firstVoice->position, 700u);
  EXPECT_EQ(firstVoice->leftGain, 0);
  EXPECT_EQ(firstVoice->rightGain, 0);
  EXPECT_EQ(firstVoice->volume, 0);

  // The next trigger goes back to voice 3; from an offset at the end of the
  // sound it plays nothing, and the voice before it ramps down.
  ch->voice->startOffset = 1000;
  ch->updateFlags = UpdateTrigger;
  UpdateVoice(ch, &first, renderer);
  EXPECT_EQ(ch->voice, firstVoice);
  EXPECT_EQ(firstVoice->sample, nullptr);
  EXPECT_EQ(partner->sample, &second);
  EXPECT_EQ(partner->leftGain, 0);
  // A silent voice is kept for the next note.
  ch->updateFlags = UpdateTrigger;
  UpdateVoice(ch, &second, renderer);
  EXPECT_EQ(ch->voice, firstVoice);
  EXPECT_EQ(firstVoice->sample, &second);
  EXPECT_EQ(firstVoice->position, 0u);
}

}  // namespace
