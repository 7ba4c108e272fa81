// Pitch, modulation and envelopes: the arithmetic the replay engine applies to
// its channels (the voice update that turns it into what a voice plays is
// voice.cpp's).
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>

#include "player/fixed_point.h"
#include "player/player_local.h"

// ---- Constants -----------------------------------------------------------------
constexpr int32_t LinearBasePeriod = 7680;       // linear period of note 0, finetune 0
constexpr int32_t LinearSemitonePeriods = 64;    // linear periods a semitone
constexpr int32_t LinearReferencePeriod = 4608;  // linear period that plays at the reference frequency (C-4)
constexpr int32_t ReferenceFrequency = 8363;     // Hz
constexpr float LinearExponentScale = 0.0013020834f;  // 1/768: linear period units to octaves
constexpr double AmigaScale = 13.375;            // 1712 / 128
constexpr float OneTwelfth = 0.083333336f;       // Amiga exponent: semitones to octaves
constexpr int64_t AmigaClock = 14317056;         // Amiga frequency = clock / period
constexpr int32_t AmigaTopNote = 132;            // note whose Amiga period is AmigaScale

constexpr double VibratoAngleStep = 3.141592 / 64;    // vibrato and tremolo: 64 positions per cycle
constexpr float AutoVibratoAngleStep = 0.024543688f;  // 3.141592 / 128: auto-vibrato, 256 positions
constexpr int32_t WaveSquare = 255;                   // the square waveform's level
constexpr int32_t EnvelopeSlopeScale = 256;           // an 8.8 envelope slope as 16.16

// Linear frequencies kept: linear period units (the reference period less
// the period, plus the delta) from LinearTableFirst on, wider than any note
// and its vibrato or arpeggio reach.
constexpr int64_t LinearTableFirst = -8192;
constexpr int64_t LinearTableSize = 16384;

// ---- Static helpers --------------------------------------------------------------
static std::atomic<int64_t> LinearFrequencies[LinearTableSize];

// The frequency of a linear period units above the reference, in Hz,
// capped at 2^62.
static int64_t LinearFrequencyOf(int64_t units) {
  const double exponent = static_cast<double>(units) * static_cast<double>(LinearExponentScale);
  const double frequency = ReferenceFrequency * std::pow(2.0, exponent);
  return frequency >= 0x1p62 ? int64_t{1} << 62 : static_cast<int64_t>(frequency);
}

static int32_t Saturate32(int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

// Amiga period of a note with finetune 0: 13.375 x 2^((132 - note) / 12).
static int32_t AmigaNotePeriodOf(int32_t note) {
  const double exponent = static_cast<double>(AmigaTopNote - static_cast<int64_t>(note)) *
                          static_cast<double>(OneTwelfth);
  return TruncateSaturated(AmigaScale * std::pow(2.0, exponent));
}

// The same, worked out once for the notes a channel can name (and the ones
// on either side of them, for finetune), since the replay asks on every tick.
constexpr int32_t AmigaTableNotes = 258;  // notes -1 ... 256

static int32_t AmigaNotePeriod(int32_t note) {
  static const auto table = [] {
    std::array<int32_t, AmigaTableNotes> made{};
    for (int32_t k = 0; k < AmigaTableNotes; k++) made[static_cast<size_t>(k)] = AmigaNotePeriodOf(k - 1);
    return made;
  }();
  if (note < -1 || note >= AmigaTableNotes - 1) return AmigaNotePeriodOf(note);
  return table[static_cast<size_t>(note + 1)];
}

// The sine waveforms, worked out once per position: vibrato and tremolo
// 0 ... 255 over the signed 8-bit positions, auto-vibrato -63 ... 63 over
// positions 0 ... 255. A table holds the very values the expressions give.
struct SineWaves {
  int32_t wave[256];         // indexed by the position's byte
  int32_t autoVibrato[256];  // indexed by the position
};

static const SineWaves& SineWavesGet() {
  static const SineWaves waves = [] {
    SineWaves made{};
    for (int32_t i = 0; i < 256; i++) {
      const int32_t position = static_cast<int8_t>(i);
      made.wave[i] = static_cast<int32_t>(std::fabs(std::sin(position * 2 * VibratoAngleStep)) * 256);
      made.autoVibrato[i] = static_cast<int32_t>(std::sin(i * static_cast<double>(AutoVibratoAngleStep)) * 64);
    }
    return made;
  }();
  return waves;
}

// Vibrato and tremolo waveforms, 0 ... 255, over positions -32 ... 31.
static int32_t WaveSine(int32_t position) {
  return SineWavesGet().wave[static_cast<uint8_t>(position)];  // positions are signed bytes
}

// The ramp rises over the positions 0 ... 31 and falls over -32 ... -1;
// which half it is in comes from direction, a position of the same kind.
static int32_t WaveRamp(int32_t position, int32_t direction) {
  const int32_t rise = (position & 31) * 8;
  return direction >= 0 ? rise : 255 - rise;
}

// Vibrato and tremolo positions run -32 ... 31 and wrap round.
static int8_t WavePositionAdvance(int32_t position, int32_t speed) {
  int32_t next = position + speed;
  if (next > 31) next -= 64;
  return static_cast<int8_t>(next);
}

// One envelope step per tick: 16.16 change from point k to point k + 1.
static int32_t EnvelopeSegmentStep(const EnvelopePoint* points, int32_t k) {
  const int32_t dx = points[k + 1].x - points[k].x;
  if (dx == 0) return 0;
  const int64_t dy = (int64_t{points[k + 1].y} - points[k].y) * Fixed16One;
  return static_cast<int32_t>(dy / dx);  // out-of-range values wrap; they sound wrong, never break
}

// Lxx on one envelope: it stands as if it had run up to tick, and this
// tick's step is taken from there, so that a position at or before the
// sustain point holds there while the key is held. Inside a segment the
// slope is the tracker's own 8.8 one: the rise of the two points around it
// taken as a byte, signed in 16 bits, divided by their distance.
static void EnvelopePositionSet(Channel* channel, const Envelope& envelope, EnvelopeState* state, uint8_t updateBit,
                                int32_t tick) {
  const EnvelopePoint* points = envelope.points;
  const int32_t count = std::min<int32_t>(envelope.pointCount, MaxEnvelopePoints);
  if (count == 0) return;
  int32_t next = 1;  // the first point after the position
  while (next < count && tick >= points[next].x) next++;
  state->done = 0;
  if (next >= count) {
    state->output = points[count - 1].y;
    state->done = 1;
    channel->updateFlags |= updateBit;
    return;
  }
  const int32_t k = next - 1;
  const int32_t offset = tick - points[k].x;
  const int32_t dx = points[next].x - points[k].x;
  if (offset <= 0 || dx <= 0) {
    // On a point (or before the first): the step arrives at it.
    state->point = k;
    state->tick = points[k].x;
  } else {
    const int32_t rise = static_cast<int16_t>(static_cast<uint16_t>(((points[next].y - points[k].y) & 0xFF) << 8));
    state->step = rise / dx * EnvelopeSlopeScale;
    state->point = next;
    state->tick = tick;
    const int64_t before = int64_t{Fixed16Of(points[k].y)} + int64_t{state->step} * (offset - 1);
    state->value = static_cast<int32_t>(static_cast<uint32_t>(before));
  }
  EnvelopeStep(channel, envelope, state, updateBit);
}

// ---- Operations ----------------------------------------------------------------

int32_t NotePeriod(uint8_t realNote, int8_t finetune, const Song* song) {
  if (song->flags & SongLinearTable) {
    // A semitone of finetune (128 units) is a semitone of periods (64), truncated.
    return LinearBasePeriod - realNote * LinearSemitonePeriods - finetune * LinearSemitonePeriods / FinetuneUnits;
  }
  return AmigaPeriod(realNote, finetune);
}

int32_t AmigaPeriod(int32_t note, int32_t finetune) {
  const int64_t period = AmigaNotePeriod(note);
  if (finetune < 0 && note != 0) {
    const int64_t gap = period - AmigaNotePeriod(note - 1);
    return Saturate32(period + (gap * std::abs(int64_t{finetune})) / -FinetuneUnits);
  }
  const int64_t gap = period - AmigaNotePeriod(note + 1);
  return Saturate32(period + (gap * finetune) / -FinetuneUnits);
}

int64_t PeriodFrequency(const Song* song, int32_t period, int32_t periodDelta) {
  if (song->flags & SongLinearTable) {
    const int64_t units = int64_t{LinearReferencePeriod} - period + periodDelta;
    if (units < LinearTableFirst || units >= LinearTableFirst + LinearTableSize) return LinearFrequencyOf(units);
    // Each frequency is worked out the first time it is asked for and kept
    // (plus one, so that 0 means not yet); renderers on other threads may
    // work out the same one at once and keep the same value.
    std::atomic<int64_t>& kept = LinearFrequencies[units - LinearTableFirst];
    int64_t frequency = kept.load(std::memory_order_relaxed);
    if (frequency == 0) {
      frequency = LinearFrequencyOf(units) + 1;
      kept.store(frequency, std::memory_order_relaxed);
    }
    return frequency - 1;
  }
  const int64_t sum = int64_t{period} + periodDelta;
  if (sum == 0) return 0;
  return AmigaClock / sum;
}

void VibratoStep(Channel* channel) {
  const int32_t position = channel->vibratoPosition;
  int32_t wave;
  switch (channel->waveControl & 3) {
    case 0: wave = WaveSine(position); break;
    case 1: wave = WaveRamp(position, position); break;
    default: wave = WaveSquare; break;
  }
  const int32_t delta = ((wave * channel->vibratoDepth) >> 5) & ~3;
  channel->periodDelta = position >= 0 ? -delta : delta;
  channel->updateFlags |= UpdateFrequency;
}

void VibratoAdvance(Channel* channel) {
  channel->vibratoPosition = WavePositionAdvance(channel->vibratoPosition, channel->vibratoSpeed);
}

void TremoloStep(Channel* channel) {
  const int32_t position = channel->tremoloPosition;
  int32_t wave;
  switch ((channel->waveControl >> 4) & 3) {
    case 1: wave = WaveRamp(position, channel->vibratoPosition); break;  // the tremolo's ramp follows the vibrato's half
    case 2: wave = WaveSquare; break;
    default: wave = WaveSine(position); break;
  }
  int32_t change = (wave * channel->tremoloDepth) >> 6;
  if (position >= 0) {
    if (channel->volume + change > VolumeMaximum) change = VolumeMaximum - channel->volume;
    channel->volumeDelta = change;
  } else {
    if (channel->volume - change < 0) change = channel->volume;
    channel->volumeDelta = -change;
  }
  channel->tremoloPosition = WavePositionAdvance(position, channel->tremoloSpeed);
  channel->updateFlags |= UpdateVolume;
}

void AutoVibratoStep(Channel* channel, const Instrument* instrument) {
  const int32_t a = channel->autoVibratoPosition;
  int32_t wave;
  switch (instrument->vibratoType) {
    case 0:
      // Without depth the wave adds nothing; the sweep and the position still move.
      if (instrument->vibratoDepth == 0) wave = 0;
      else if (a >= 0 && a <= 255) wave = SineWavesGet().autoVibrato[a];
      else wave = static_cast<int32_t>(std::sin(a * static_cast<double>(AutoVibratoAngleStep)) * 64);
      break;
    case 1: wave = a < 128 ? 64 : -64; break;
    case 2: wave = (128 - ((a + 128) & 255)) >> 1; break;
    case 3: wave = (128 - ((384 - a) & 255)) >> 1; break;
    default: wave = 0; break;  // no other waveform: such instruments get no auto-vibrato
  }
  wave *= instrument->vibratoDepth;
  if (instrument->vibratoSweep != 0) wave = channel->autoVibratoSweep * wave / instrument->vibratoSweep;
  channel->periodDelta += wave >> 6;
  if (channel->autoVibratoSweep < instrument->vibratoSweep) channel->autoVibratoSweep += 1;
  channel->autoVibratoPosition += instrument->vibratoRate;
  if (channel->autoVibratoPosition > 255) channel->autoVibratoPosition -= 256;
  channel->updateFlags |= UpdateFrequency;
}

void EnvelopeStep(Channel* channel, const Envelope& envelope, EnvelopeState* state, uint8_t updateBit) {
  const EnvelopePoint* points = envelope.points;
  const int32_t count = std::min<int32_t>(envelope.pointCount, MaxEnvelopePoints);
  channel->updateFlags |= updateBit;
  if (state->point >= 0 && state->point < count && state->tick == points[state->point].x) {
    // A loop whose start is not a point of the envelope is not taken.
    if ((envelope.type & EnvelopeLoop) && state->point == envelope.loopEnd && envelope.loopStart < count) {
      state->point = envelope.loopStart;
      state->tick = points[state->point].x;
    }
    const int32_t k = state->point;
    if (k == count - 1) {
      state->output = points[k].y;
      state->done = 1;
      return;
    }
    if ((envelope.type & EnvelopeSustain) && k == envelope.sustain && channel->keyOff == 0) {
      state->output = points[k].y;
      state->value = Fixed16Of(points[k].y);  // held at the point itself, whatever the slope's rounding left
      return;
    }
    state->step = EnvelopeSegmentStep(points, k);
    if (channel->envelopeSlopes88) state->step = Fixed16CutTo8(state->step);
    state->value = Fixed16Of(points[k].y);
    state->point = k + 1;
  } else if (state->point < count) {
    state->value = static_cast<int32_t>(static_cast<uint32_t>(state->value) + static_cast<uint32_t>(state->step));
  }
  state->output = Fixed16Integer(state->value);
  // An envelope whose next point lies behind its tick never reaches it and
  // runs as long as the note: the counter wraps round rather than overflow.
  state->tick = static_cast<int32_t>(static_cast<uint32_t>(state->tick) + 1u);
}

void SetEnvelopePosition(Channel* channel, const Instrument* instrument, int32_t tick) {
  // The volume envelope moves when it is on; the panning envelope moves with
  // it only when the volume envelope has its sustain flag set, whatever the
  // panning envelope's own flags.
  const Envelope& volume = instrument->volumeEnvelope;
  if (volume.type & EnvelopeOn) EnvelopePositionSet(channel, volume, &channel->volumeEnvelope, UpdateVolume, tick);
  if ((volume.type & EnvelopeSustain) && (instrument->panningEnvelope.type & EnvelopeOn)) {
    EnvelopePositionSet(channel, instrument->panningEnvelope, &channel->panningEnvelope, UpdatePan, tick);
  }
}

void ApplyFadeout(Channel* channel, const Instrument* instrument) {
  channel->fadeoutVolume = std::max(channel->fadeoutVolume - instrument->fadeout, 0);
  channel->updateFlags |= UpdateVolume;
}
