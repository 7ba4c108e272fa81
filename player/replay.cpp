// The replay engine: walks the song's order list row by row and tick by tick,
// starts notes, runs the effect commands and the volume column, and ends every
// tick by updating each channel's voice.
#include <algorithm>
#include <cmath>

#include "player/player_local.h"

// ---- Constants -----------------------------------------------------------------
// Effect types, numbered as stored in the pattern data.
enum : uint8_t {
  EffectArpeggio = 0x00,
  EffectPortaUp = 0x01,
  EffectPortaDown = 0x02,
  EffectTonePorta = 0x03,
  EffectVibrato = 0x04,
  EffectTonePortaVolumeSlide = 0x05,
  EffectVibratoVolumeSlide = 0x06,
  EffectTremolo = 0x07,
  EffectSetPan = 0x08,
  EffectSampleOffset = 0x09,
  EffectVolumeSlide = 0x0A,
  EffectPositionJump = 0x0B,
  EffectSetVolume = 0x0C,
  EffectPatternBreak = 0x0D,
  EffectExtended = 0x0E,
  EffectSpeedTempo = 0x0F,
  EffectGlobalVolume = 0x10,
  EffectGlobalVolumeSlide = 0x11,
  EffectKeyOff = 0x14,
  EffectEnvelopePosition = 0x15,
  EffectPanSlide = 0x19,
  EffectMultiRetrigger = 0x1B,
  EffectTremor = 0x1D,
  EffectExtraFinePorta = 0x21,
};

// Extended effects: the high nibble of an E command's parameter.
enum : uint8_t {
  ExtendedFinePortaUp = 0x1,
  ExtendedFinePortaDown = 0x2,
  ExtendedVibratoWaveform = 0x4,
  ExtendedFinetune = 0x5,
  ExtendedPatternLoop = 0x6,
  ExtendedTremoloWaveform = 0x7,
  ExtendedSetPan = 0x8,
  ExtendedRetrigger = 0x9,
  ExtendedFineVolumeUp = 0xA,
  ExtendedFineVolumeDown = 0xB,
  ExtendedNoteCut = 0xC,
  ExtendedNoteDelay = 0xD,
  ExtendedPatternDelay = 0xE,
};

// Volume column commands: the high nibble of a volume column byte, except
// that 0x10 ... 0x50 set the volume and the rest of 0x0 and 0x5 do nothing.
enum VolumeCommand : uint8_t {
  VolumeNone = 0x0,
  VolumeSetVolume = 0x1,       // value: the byte - 0x10, 0 ... 64
  VolumeSlideDown = 0x6,       // the others' value: the low nibble
  VolumeSlideUp = 0x7,
  VolumeFineSlideDown = 0x8,
  VolumeFineSlideUp = 0x9,
  VolumeVibratoSpeed = 0xA,
  VolumeVibrato = 0xB,         // the depth; vibrato on the other ticks
  VolumeSetPan = 0xC,
  VolumePanSlideLeft = 0xD,
  VolumePanSlideRight = 0xE,
  VolumeTonePorta = 0xF,
};

constexpr float BpmScale = 0.4f;           // ticks per second = bpm x 0.4
constexpr float MillisecondScale = 0.001f;
constexpr int32_t PortaUpFloor = 56;       // portamento up stops at this period
constexpr int32_t PortaPeriodStep = 4;     // periods per unit of a portamento's speed
constexpr int32_t PeriodLimit = 1 << 24;   // slides keep periods within +-this (far below any audible change)
constexpr int32_t PanSlideLimit = 1 << 24;
constexpr int32_t MaxPatternBreakRow = 63;
constexpr uint32_t SampleOffsetUnit = 256;  // frames per unit of 9xx
constexpr int32_t ArpeggioTopNote = NoteCount;  // zero-based: arpeggio notes from this one up all play the top pitch
constexpr int32_t ArpeggioTopFinetune = 120;    // the top pitch: the note below ArpeggioTopNote at this finetune
constexpr int32_t HalfSemitoneFinetune = FinetuneUnits / 2;
constexpr int32_t NibblePanStep = 16;       // pan per unit of E8x and of the volume column's Cx
constexpr int32_t NibblePortaSpeed = 16;    // portaSpeed per unit of the volume column's Fx
constexpr int32_t TopRealNote = 118;        // zero-based: highest note, relative note added, that plays
constexpr int32_t PeriodWrap = 0x10000;     // periods are 16-bit: a downward portamento wraps round here

// Channel::portaDirection.
constexpr uint8_t PortaNone = 0;
constexpr uint8_t PortaTowardsHigher = 1;
constexpr uint8_t PortaTowardsLower = 2;

// Arpeggio: which note a tick plays, by speed - tick (0 the base note, 1 the
// first offset, 2 the second); past the table index 16 plays the base note
// and every higher index the second offset.
constexpr uint8_t ArpeggioTable[16] = {0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0};
constexpr int32_t ArpeggioBaseIndex = 16;

// Multi retrigger: what each volume value (high nibble of Rxy) does to the
// channel volume: volume x multiply / divide + add, quotient truncated.
struct RetrigVolumeChange {
  int8_t add;
  uint8_t multiply;
  uint8_t divide;
};
static const RetrigVolumeChange RetrigTable[16] = {
    // add  x  /       value
    {   0,  1, 1},  // 0  none (and no volume update)
    {  -1,  1, 1},  // 1
    {  -2,  1, 1},  // 2
    {  -4,  1, 1},  // 3
    {  -8,  1, 1},  // 4
    { -16,  1, 1},  // 5
    {   0,  2, 3},  // 6  x 2/3
    {   0,  1, 2},  // 7  / 2
    {   0,  1, 1},  // 8  none
    {   1,  1, 1},  // 9
    {   2,  1, 1},  // 10
    {   4,  1, 1},  // 11
    {   8,  1, 1},  // 12
    {  16,  1, 1},  // 13
    {   0,  3, 2},  // 14 x 3/2
    {   0,  2, 1},  // 15 x 2
};

// ---- Types -----------------------------------------------------------------------
// What a channel plays: an instrument and the sample its note maps to.
struct ChannelSound {
  const Instrument* instrument;
  const Sample* sample;
};

// A volume column byte, decoded.
struct VolumeColumn {
  VolumeCommand command;
  uint8_t value;
};

// What the row tick gathers across the channels of a row.
struct RowState {
  bool jumpMark;       // a position jump was met in a channel to the left
  int32_t delayRows;   // pattern delay of the rightmost channel with EEx; -1 none
  bool loopJump;       // a pattern loop goes back to its start (renderer->breakRow)
  bool orderJump;      // a jump or break leaves the pattern for nextOrderPos
};

// ---- Static helpers --------------------------------------------------------------

static int32_t SongOrderCount(const Song* song) {
  return std::clamp<int32_t>(song->songLength, 0, OrderTableSize);
}

// An order index to continue at: itself when the song has it, else the first entry.
static int32_t OrderOrStart(const Song* song, int32_t order) {
  return order >= 0 && order < SongOrderCount(song) ? order : 0;
}

static const Pattern* OrderPattern(const Song* song, int32_t order) {
  if (order < 0 || order >= OrderTableSize) return nullptr;
  const int32_t index = song->orders[order];
  if (index >= song->patternCount || song->patterns == nullptr) return nullptr;
  return &song->patterns[index];
}

static int32_t OrderRowCount(const Song* song, int32_t order) {
  const Pattern* pattern = OrderPattern(song, order);
  return pattern ? pattern->rowCount : DefaultPatternRows;
}

// The notes of the current row, one per channel; null for a row without data.
static const Note* CurrentRowNotes(const XmRenderer* renderer) {
  const Song* song = renderer->song;
  const Pattern* pattern = OrderPattern(song, renderer->orderPos);
  if (pattern == nullptr || pattern->notes == nullptr) return nullptr;
  if (renderer->row < 0 || renderer->row >= pattern->rowCount) return nullptr;
  return pattern->notes + int64_t{renderer->row} * song->channelCount;
}

static int32_t SongChannelCount(const Song* song) {
  return std::clamp<int32_t>(song->channelCount, 0, MaxChannels);
}

// The tick within the current pass of the row: a row that a pattern delay
// repeats counts its ticks from 0 again on every repetition.
static int32_t RowPassTick(const XmRenderer* renderer) {
  return renderer->speed > 0 ? renderer->tick % renderer->speed : 0;
}

// The sound the channel's instrument number and note name now.
static ChannelSound ChannelSoundFind(const Song* song, const Channel* channel) {
  if (channel->instrument >= song->instrumentCount) return {&EmptyInstrument, &EmptySample};
  const Instrument* instrument = &song->instruments[channel->instrument];
  const uint8_t slot = channel->note < NoteMapSize ? instrument->sampleMap[channel->note] : 0xFF;
  const Sample* sample = slot < MaxSamplesPerInstrument ? instrument->samples[slot] : nullptr;
  return {instrument, sample ? sample : &EmptySample};
}

// The sound of the note playing on the channel: what its last note started.
static ChannelSound PlayingSound(const Channel* channel) {
  return {channel->playingInstrument ? channel->playingInstrument : &EmptyInstrument,
          channel->playingSample ? channel->playingSample : &EmptySample};
}

// E5x finetune: x = 8 is no finetune, each step is 16 (1/8 semitone).
static int8_t FinetuneOfCommand(int32_t x) {
  return static_cast<int8_t>((x - 8) * 16);
}

static bool IsPlayableNote(uint8_t note) {
  return note >= 1 && note <= NoteCount;
}

// EDx with x > 0: the cell waits for tick x. ED0 is no delay.
static bool IsNoteDelay(const Note& note) {
  return note.effect == EffectExtended && (note.param >> 4) == ExtendedNoteDelay && (note.param & 0x0F) != 0;
}

static VolumeColumn VolumeColumnDecode(uint8_t volume) {
  if (volume >= 0x10 && volume <= 0x50) return {VolumeSetVolume, static_cast<uint8_t>(volume - 0x10)};
  const uint8_t command = volume >> 4;
  return {command >= VolumeSlideDown ? static_cast<VolumeCommand>(command) : VolumeNone,
          static_cast<uint8_t>(volume & 0x0F)};
}

// A tone portamento cell: 3xx, 5xy or a volume-column Fx.
static bool IsPortaCell(const Note& note) {
  return VolumeColumnDecode(note.volume).command == VolumeTonePorta || note.effect == EffectTonePorta ||
         note.effect == EffectTonePortaVolumeSlide;
}

static void PeriodSlide(Channel* channel, int32_t amount) {
  channel->period = std::clamp(channel->period + amount, -PeriodLimit, PeriodLimit);
}

// Every change of the channel volume goes through here, which also ends the
// silence a tremor may have left.
static void VolumeSet(Channel* channel, int32_t volume) {
  channel->volume = volume;
  channel->tremorSilenced = 0;
  channel->volumeSetThisTick = 1;
  channel->updateFlags |= UpdateVolume;
}

static void VolumeAdd(Channel* channel, int32_t amount) {
  VolumeSet(channel, std::min(channel->volume + amount, VolumeMaximum));
}

static void VolumeSubtract(Channel* channel, int32_t amount) {
  VolumeSet(channel, std::max(channel->volume - amount, 0));
}

static void PanSet(Channel* channel, int32_t pan) {
  channel->pan = pan;
  channel->updateFlags |= UpdatePan;
}

// Volume-column pan slides have no limit; the pan saturates far outside 0 ... 255,
// where every value already sounds fully left or right.
static void PanAdd(Channel* channel, int32_t amount) {
  PanSet(channel, std::clamp(channel->pan + amount, -PanSlideLimit, PanSlideLimit));
}

// A slide by a parameter xy: up by x, but not past top; else down by y, but
// not below 0.
static int32_t SlideWithin(int32_t value, uint8_t param, int32_t top) {
  const int32_t up = param >> 4;
  const int32_t down = param & 0x0F;
  if (up != 0) return std::min(value + up, top);
  if (down != 0) return std::max(value - down, 0);
  return value;
}

// The volume slide of effects 5, 6 and A.
static void VolumeSlide(Channel* channel) {
  if (channel->volumeSlideMemory != 0) {
    VolumeSet(channel, SlideWithin(channel->volume, channel->volumeSlideMemory, VolumeMaximum));
  }
  channel->updateFlags |= UpdateVolume;
}

static void Remember(uint8_t* memory, uint8_t param) {
  if (param != 0) *memory = param;
}

// Vibrato and tremolo parameters xy: speed x and depth y, each when nonzero.
static void ModulationSet(uint8_t* speed, uint8_t* depth, uint8_t param) {
  Remember(speed, param >> 4);
  Remember(depth, param & 0x0F);
}

// A volume-column volume or pan, applied again by a note delay or a retrigger.
static void VolumeColumnLevelApply(Channel* channel, const VolumeColumn& column) {
  if (column.command == VolumeSetVolume) {
    VolumeSet(channel, column.value);
  } else if (column.command == VolumeSetPan) {
    PanSet(channel, column.value * NibblePanStep);
  }
}

// An envelope from its first point, giving output until its first step; the
// value stays as it is (the first step sets it).
static void EnvelopeRestart(EnvelopeState* state, int32_t output) {
  state->tick = 0;
  state->point = 0;
  state->step = 0;
  state->done = 0;
  state->output = output;
}

// The envelopes and the fadeout, once per tick.
static void EnvelopesAndFadeout(Channel* channel, const Instrument* instrument) {
  if ((instrument->volumeEnvelope.type & EnvelopeOn) && channel->volumeEnvelope.done == 0) {
    EnvelopeStep(channel, instrument->volumeEnvelope, &channel->volumeEnvelope, UpdateVolume);
  }
  if ((instrument->panningEnvelope.type & EnvelopeOn) && channel->panningEnvelope.done == 0) {
    EnvelopeStep(channel, instrument->panningEnvelope, &channel->panningEnvelope, UpdatePan);
  }
  if (channel->keyOff) ApplyFadeout(channel, instrument);
}

// A note's period with a finetune that may reach a semitone further down
// (below -128): that much is taken from the note below.
static int32_t NotePeriodAt(const Song* song, int32_t note, int32_t finetune) {
  if (finetune < -FinetuneUnits && note > 0) {
    finetune += FinetuneUnits;
    note -= 1;
  }
  return NotePeriod(static_cast<uint8_t>(note), static_cast<int8_t>(std::clamp(finetune, INT8_MIN, INT8_MAX)), song);
}

// Arpeggio: the period of the note `semitones` above the current pitch. The
// current period is first rounded to the nearest of notes 0 ... 95 (of the
// channel's finetune): the highest note whose period half a semitone lower
// lies above it. Arpeggio notes past the top of the table all play one top pitch.
static int32_t ArpeggioPeriod(const Song* song, const Channel* channel, int32_t semitones) {
  const int32_t finetune = channel->finetune;
  int32_t low = 0;                        // the note found so far
  int32_t high = NoteCount - 1;
  while (low < high) {
    const int32_t middle = (low + high + 1) / 2;
    if (channel->period < NotePeriodAt(song, middle, finetune - HalfSemitoneFinetune)) {
      low = middle;
    } else {
      high = middle - 1;
    }
  }
  const int32_t note = low + semitones;
  if (note >= ArpeggioTopNote) return NotePeriod(ArpeggioTopNote - 1, ArpeggioTopFinetune, song);
  return NotePeriod(static_cast<uint8_t>(note), channel->finetune, song);
}

// The period delta that makes the channel sound at another period: added to
// the period under Amiga periods, taken from it under the linear table.
static int32_t PeriodDeltaTo(const Song* song, const Channel* channel, int32_t period) {
  if (song->flags & SongLinearTable) return channel->period - period;
  return period - channel->period;
}

// ---- Notes and instruments ---------------------------------------------------------

// A note with its sample's relative note added, zero-based: whether the
// frequency table has it.
static bool RealNoteInRange(int32_t realNote) {
  return realNote >= 0 && realNote <= TopRealNote;
}

// A note starts: the sample the channel's instrument maps it to, at its pitch.
// effect and param are the cell's command, for an E5x finetune and a 9xx
// sample offset, which only a note of their own cell takes. A note that the
// sample's relative note takes above the table is ignored: false. One below
// it starts at no pitch at all, a constant level.
static bool NoteStart(const Song* song, Channel* channel, uint8_t note, uint8_t effect, uint8_t param) {
  const uint8_t previousNote = channel->note;
  channel->note = static_cast<uint8_t>(note - 1);
  const ChannelSound sound = ChannelSoundFind(song, channel);
  const int32_t realNote = channel->note + sound.sample->relativeNote;
  if (realNote > TopRealNote) {
    channel->note = previousNote;
    return false;
  }
  channel->playingInstrument = sound.instrument;
  channel->playingSample = sound.sample;
  channel->finetune = sound.sample->finetune;
  if (effect == EffectExtended && (param >> 4) == ExtendedFinetune) channel->finetune = FinetuneOfCommand(param & 0x0F);
  channel->realNote = static_cast<uint8_t>(std::max(realNote, 0));
  channel->notePeriod = RealNoteInRange(realNote) ? NotePeriod(channel->realNote, channel->finetune, song) : PeriodLimit;
  channel->period = channel->notePeriod;
  uint32_t offset = 0;
  if (effect == EffectSampleOffset) {
    if (param != 0) channel->sampleOffsetMemory = param;
    offset = static_cast<uint32_t>(channel->sampleOffsetMemory) * SampleOffsetUnit;
  }
  channel->voice->startOffset = offset;
  channel->updateFlags |= UpdateTrigger | UpdateFrequency;
  return true;
}

// The channel's last note starts again, as a note without a command would;
// nothing when no note has played yet.
static void NoteRestart(const Song* song, Channel* channel) {
  if (channel->playingInstrument == nullptr) return;
  NoteStart(song, channel, static_cast<uint8_t>(channel->note + 1), 0, 0);
}

// Volume and panning from the sample that plays.
static void SampleSettingsReset(Channel* channel) {
  const Sample* sample = PlayingSound(channel).sample;
  VolumeSet(channel, sample->volume);
  PanSet(channel, sample->panning);
}

// The playing instrument starts again: envelopes, fadeout, auto-vibrato and
// the modulation positions from their beginning, the note no longer released.
static void InstrumentRestart(Channel* channel) {
  EnvelopeRestart(&channel->volumeEnvelope, EnvelopeVolumeFull);
  EnvelopeRestart(&channel->panningEnvelope, EnvelopePanCentre);
  channel->keyOff = 0;
  channel->fadeoutVolume = FadeoutFull;
  channel->autoVibratoSweep = 0;
  channel->autoVibratoPosition = 0;
  if ((channel->waveControl & 0x0F) < 4) channel->vibratoPosition = 0;
  if ((channel->waveControl >> 4) < 4) channel->tremoloPosition = 0;
  channel->tremorCounter = 0;
  channel->tremorOnPhase = 0;
  channel->instrumentRestarted = 1;
  channel->updateFlags |= UpdateVolume | UpdatePan;
}

// E9x: the last note starts again as a new note does, its envelopes, fadeout
// and auto-vibrato from the beginning; the volume stays.
static void NoteRetrigger(const Song* song, Channel* channel) {
  if (channel->playingInstrument == nullptr) return;
  NoteRestart(song, channel);
  InstrumentRestart(channel);
}

// Key-off: the envelopes leave their sustain points and the fadeout starts.
// Without a volume envelope the volume also drops to 0, until something sets
// it again.
static void KeyOff(Channel* channel) {
  channel->keyOff = 1;
  if (!(PlayingSound(channel).instrument->volumeEnvelope.type & EnvelopeOn)) VolumeSet(channel, 0);
}

// Whether a one-based instrument number names another instrument than the
// one of the note playing.
static bool NamesOtherInstrument(const Song* song, const Channel* channel, uint8_t number) {
  const Instrument* named = number >= 1 && number <= song->instrumentCount ? &song->instruments[number - 1] : nullptr;
  return named != PlayingSound(channel).instrument;
}

// A tone portamento cell: its note becomes the target and does not start,
// and the direction is taken from where the pitch stands; without a note the
// target and direction stay. An instrument number counts as the playing
// instrument's.
static void PortaPrepare(const Song* song, Channel* channel, const Note& note) {
  if (note.note == KeyOffNote) {
    KeyOff(channel);
  } else if (IsPlayableNote(note.note)) {
    const int32_t realNote = note.note - 1 + PlayingSound(channel).sample->relativeNote;
    if (RealNoteInRange(realNote)) {
      channel->realNote = static_cast<uint8_t>(realNote);
      channel->notePeriod = NotePeriod(channel->realNote, channel->finetune, song);
      channel->portaTarget = channel->notePeriod;
      channel->portaDirection = channel->portaTarget == channel->period ? PortaNone
                                : channel->portaTarget > channel->period ? PortaTowardsHigher
                                                                         : PortaTowardsLower;
    }
  }
  // Without a note, a number takes effect as it does alone (CellStart).
  const bool fadesOn = note.note == 0 && channel->keyOff && NamesOtherInstrument(song, channel, note.instrument);
  if (note.instrument != 0 && !fadesOn) {
    SampleSettingsReset(channel);
    if (note.note != KeyOffNote) InstrumentRestart(channel);
  }
}

// Tick 0 of a cell without a note delay: its note, key-off and instrument number.
static void CellStart(const Song* song, Channel* channel, const Note& note) {
  const bool instrument = note.instrument != 0;
  const bool keyOffCommand = note.effect == EffectKeyOff && note.param == 0;
  if (IsPortaCell(note)) {
    // A volume-column portamento wins over 3xx in the same cell (whose speed
    // is then ignored) and over a key-off command.
    const VolumeColumn column = VolumeColumnDecode(note.volume);
    if (column.command == VolumeTonePorta) {
      if (column.value != 0) channel->portaSpeed = static_cast<uint8_t>(column.value * NibblePortaSpeed);
    } else if (note.effect == EffectTonePorta) {
      Remember(&channel->portaSpeed, note.param);
    }
    PortaPrepare(song, channel, note);
    if (keyOffCommand) KeyOff(channel);
  } else if (note.note == KeyOffNote || keyOffCommand) {
    // K00 ignores a note beside it; either key-off takes only the sample's
    // settings from an instrument number.
    KeyOff(channel);
    if (instrument) SampleSettingsReset(channel);
  } else if (IsPlayableNote(note.note) && NoteStart(song, channel, note.note, note.effect, note.param)) {
    if (instrument) {
      SampleSettingsReset(channel);
      InstrumentRestart(channel);
    }
  } else if (instrument && !(channel->keyOff && NamesOtherInstrument(song, channel, note.instrument))) {
    // An instrument number alone: the playing sample's settings, the playing
    // instrument from the start, whatever instrument the number names. A
    // note fading out under another instrument's number fades on: that
    // instrument waits for the next note.
    SampleSettingsReset(channel);
    InstrumentRestart(channel);
  }
}

// The delayed tick of EDx: the cell's note starts (a key-off releases, no note
// starts the last one again), the instrument starts from the beginning, and a
// volume-column volume or pan applies.
static void DelayedCellStart(const Song* song, Channel* channel, const Note& note) {
  if (note.note == KeyOffNote) {
    KeyOff(channel);
  } else if (IsPlayableNote(note.note)) {
    NoteStart(song, channel, note.note, 0, 0);
  } else {
    NoteRestart(song, channel);
  }
  if (note.instrument != 0) SampleSettingsReset(channel);
  InstrumentRestart(channel);
  // Beside a key-off only a volume applies.
  const VolumeColumn column = VolumeColumnDecode(note.volume);
  if (note.note != KeyOffNote || column.command == VolumeSetVolume) VolumeColumnLevelApply(channel, column);
}

// Multi retrigger, on every tick of its row, the first included. A counter
// that only Rxy cells move counts ticks; when it reaches the interval the
// volume changes, a volume-column volume or pan applies again, and the last
// note starts again. On the first tick an instrument number (without a
// key-off) sets the counter to 1, a volume-column byte holds a counter that
// has not run yet or that the instrument number has just set (a running one
// counts the tick as any other), and a note is not started twice.
static void MultiRetrigger(const Song* song, Channel* channel, const Note& note, bool firstTick) {
  int32_t count = channel->retrigCount;
  if (firstTick) {
    const bool instrumentSets = note.instrument != 0 && note.note != KeyOffNote;
    if (instrumentSets) count = 1;
    if (note.volume != 0 && (instrumentSets || count == 0)) {
      channel->retrigCount = static_cast<uint8_t>(count);
      return;
    }
  }
  if (count >= channel->retrigInterval && !(firstTick && IsPlayableNote(note.note))) {
    count = 0;
    if (channel->retrigVolume != 0) {
      const RetrigVolumeChange& change = RetrigTable[channel->retrigVolume & 0x0F];
      VolumeSet(channel, std::clamp(channel->volume * change.multiply / change.divide + change.add, 0, VolumeMaximum));
    }
    VolumeColumnLevelApply(channel, VolumeColumnDecode(note.volume));
    NoteRestart(song, channel);
  }
  channel->retrigCount = static_cast<uint8_t>(std::min(count + 1, 255));
}

// ---- Volume column -----------------------------------------------------------------

// The volume column on the other ticks of a row.
static void VolumeColumnTick(Channel* channel, uint8_t volume) {
  const VolumeColumn column = VolumeColumnDecode(volume);
  switch (column.command) {
    case VolumeSlideDown: VolumeSubtract(channel, column.value); break;
    case VolumeSlideUp: VolumeAdd(channel, column.value); break;
    case VolumeVibrato:
      channel->vibratoDepth = column.value;
      VibratoStep(channel);
      VibratoAdvance(channel);
      break;
    case VolumePanSlideLeft:
      // D0 has no speed to slide by: it puts the pan hard left.
      if (column.value == 0) {
        PanSet(channel, 0);
      } else {
        PanAdd(channel, -column.value);
      }
      break;
    case VolumePanSlideRight: PanAdd(channel, column.value); break;
    case VolumeTonePorta: TonePortaStep(channel); break;
    default: break;
  }
}

// ---- Effects, by family ------------------------------------------------------------
// Each family's row tick (tick 0) and effect tick (the other ticks) act on
// the effects of their family and return false for every other effect.

// Pitch: the portamentos and the vibrato, with the volume slides that ride on 5xy and 6xy.
static bool PitchRowTick(Channel* channel, const Note& note) {
  const uint8_t xx = note.param;
  const uint8_t x = xx >> 4;
  const uint8_t y = xx & 0x0F;
  switch (note.effect) {
    case EffectPortaUp: Remember(&channel->portaUpMemory, xx); return true;
    case EffectPortaDown: Remember(&channel->portaDownMemory, xx); return true;
    case EffectTonePorta: channel->updateFlags &= static_cast<uint8_t>(~(UpdateTrigger | UpdateFrequency)); return true;
    case EffectVibrato:
      ModulationSet(&channel->vibratoSpeed, &channel->vibratoDepth, xx);
      VibratoStep(channel);
      return true;
    case EffectTonePortaVolumeSlide:
      Remember(&channel->volumeSlideMemory, xx);
      channel->updateFlags &= static_cast<uint8_t>(~(UpdateTrigger | UpdateFrequency));
      return true;
    case EffectVibratoVolumeSlide:
      Remember(&channel->volumeSlideMemory, xx);
      VibratoStep(channel);
      return true;
    case EffectExtraFinePorta:
      if (x == 1) {
        Remember(&channel->extraFinePortaUpMemory, y);
        PeriodSlide(channel, -channel->extraFinePortaUpMemory);
      } else if (x == 2) {
        Remember(&channel->extraFinePortaDownMemory, y);
        PeriodSlide(channel, channel->extraFinePortaDownMemory);
      }
      return true;
    default: return false;
  }
}

static bool PitchEffectTick(const XmRenderer* renderer, Channel* channel, const Note& note) {
  const Song* song = renderer->song;
  const uint8_t x = note.param >> 4;
  const uint8_t y = note.param & 0x0F;
  switch (note.effect) {
    case EffectArpeggio:
      if (note.param != 0) {
        const int32_t index = std::max(renderer->speed - RowPassTick(renderer), 0);
        const int32_t phase = index < ArpeggioBaseIndex ? ArpeggioTable[index] : index == ArpeggioBaseIndex ? 0 : 2;
        if (phase != 0) {
          channel->periodDelta = PeriodDeltaTo(song, channel, ArpeggioPeriod(song, channel, phase == 1 ? x : y));
        }
        channel->updateFlags |= UpdateFrequency;
      }
      return true;
    case EffectPortaUp:
      PeriodSlide(channel, -channel->portaUpMemory * PortaPeriodStep);
      if (channel->period < PortaUpFloor) channel->period = PortaUpFloor;
      channel->updateFlags |= UpdateFrequency;
      return true;
    case EffectPortaDown:
      // No floor: the period grows on and wraps round as a 16-bit period does.
      channel->period = (std::max(channel->period, 0) + channel->portaDownMemory * PortaPeriodStep) % PeriodWrap;
      channel->updateFlags |= UpdateFrequency;
      return true;
    case EffectTonePorta: TonePortaStep(channel); return true;
    case EffectVibrato:
      // Its own nonzero speed and depth count over a volume-column vibrato's.
      ModulationSet(&channel->vibratoSpeed, &channel->vibratoDepth, note.param);
      VibratoStep(channel);
      VibratoAdvance(channel);
      return true;
    case EffectTonePortaVolumeSlide:
      TonePortaStep(channel);
      VolumeSlide(channel);
      return true;
    case EffectVibratoVolumeSlide:
      VibratoStep(channel);
      VibratoAdvance(channel);
      VolumeSlide(channel);
      return true;
    default: return false;
  }
}

// Volume and panning: set, slide, tremolo, tremor, retrigger and the envelope position.
static bool VolumeRowTick(const Song* song, Channel* channel, const Note& note) {
  const uint8_t xx = note.param;
  const uint8_t x = xx >> 4;
  const uint8_t y = xx & 0x0F;
  switch (note.effect) {
    case EffectTremolo: ModulationSet(&channel->tremoloSpeed, &channel->tremoloDepth, xx); return true;
    case EffectSetPan: PanSet(channel, xx); return true;
    case EffectVolumeSlide: Remember(&channel->volumeSlideMemory, xx); return true;
    case EffectSetVolume: VolumeSet(channel, xx); return true;
    case EffectEnvelopePosition: {
      const Instrument* instrument = PlayingSound(channel).instrument;
      SetEnvelopePosition(channel, instrument, xx);
      return true;
    }
    case EffectPanSlide:
      if (xx != 0) {
        channel->panSlideMemory = xx;
        channel->updateFlags |= UpdatePan;
      }
      return true;
    case EffectMultiRetrigger:
      // Each nibble keeps its last nonzero value.
      Remember(&channel->retrigVolume, x);
      Remember(&channel->retrigInterval, y);
      MultiRetrigger(song, channel, note, true);
      return true;
    case EffectTremor:
      if (xx != 0) {
        channel->tremorOn = x + 1;
        channel->tremorOff = y + 1;
      }
      return true;
    default: return false;
  }
}

static bool VolumeEffectTick(const XmRenderer* renderer, Channel* channel, const Note& note) {
  switch (note.effect) {
    case EffectTremolo:
      channel->tremorSilenced = 0;
      TremoloStep(channel);
      return true;
    case EffectVolumeSlide: VolumeSlide(channel); return true;
    case EffectKeyOff:
      if (RowPassTick(renderer) == note.param) KeyOff(channel);
      return true;
    case EffectPanSlide:
      channel->pan = SlideWithin(channel->pan, channel->panSlideMemory, PanMaximum);
      channel->updateFlags |= UpdatePan;
      return true;
    case EffectMultiRetrigger: MultiRetrigger(renderer->song, channel, note, false); return true;
    case EffectTremor: TremorStep(channel); return true;
    default: return false;
  }
}

// The song: position jump, pattern break, speed and tempo, global volume.
static bool SongRowTick(XmRenderer* renderer, Channel* channel, const Note& note, RowState* row) {
  const uint8_t xx = note.param;
  switch (note.effect) {
    case EffectPositionJump:
      renderer->nextOrderPos = xx < SongOrderCount(renderer->song) ? xx : 0;
      renderer->breakRow = 0;
      row->jumpMark = true;
      row->orderJump = true;
      return true;
    case EffectPatternBreak:
      renderer->breakRow = (xx >> 4) * 10 + (xx & 0x0F);
      if (renderer->breakRow > MaxPatternBreakRow) renderer->breakRow = 0;
      row->orderJump = true;
      if (!row->jumpMark) renderer->nextOrderPos = renderer->orderPos + 1;
      if (renderer->nextOrderPos >= SongOrderCount(renderer->song)) renderer->nextOrderPos = 0;
      return true;
    case EffectSpeedTempo:
      if (xx <= MaxSpeed) {
        renderer->speed = xx;
      } else {
        SetBpm(renderer, xx);
      }
      return true;
    case EffectGlobalVolume:
      renderer->globalVolume = std::min<int32_t>(xx, GlobalVolumeMaximum);
      channel->updateFlags |= UpdateVolume;
      return true;
    case EffectGlobalVolumeSlide: Remember(&renderer->globalVolumeSlideMemory, xx); return true;
    default: return false;
  }
}

static bool SongEffectTick(XmRenderer* renderer, Channel* channel, const Note& note) {
  if (note.effect != EffectGlobalVolumeSlide) return false;
  renderer->globalVolume = SlideWithin(renderer->globalVolume, renderer->globalVolumeSlideMemory, GlobalVolumeMaximum);
  channel->updateFlags |= UpdateVolume;
  return true;
}

// E commands: the fine slides, waveforms, finetune, pattern loop and delay,
// retrigger, note cut and note delay.
static void ExtendedRowTick(XmRenderer* renderer, Channel* channel, uint8_t param, RowState* row) {
  const uint8_t y = param & 0x0F;
  switch (param >> 4) {
    case ExtendedFinePortaUp:
      Remember(&channel->finePortaUpMemory, y);
      PeriodSlide(channel, -channel->finePortaUpMemory * PortaPeriodStep);
      break;
    case ExtendedFinePortaDown:
      Remember(&channel->finePortaDownMemory, y);
      PeriodSlide(channel, channel->finePortaDownMemory * PortaPeriodStep);
      break;
    case ExtendedVibratoWaveform: channel->waveControl = (channel->waveControl & 0xF0) | y; break;
    case ExtendedFinetune:
      // The channel's finetune, from E50 (lowest) to E5F (highest); a note in
      // the same cell has already taken it. The sample stays as it is.
      channel->finetune = FinetuneOfCommand(y);
      break;
    case ExtendedPatternLoop:
      if (y == 0) {
        channel->loopRow = renderer->row;
      } else {
        channel->loopCount = channel->loopCount == 0 ? y : channel->loopCount - 1;
        if (channel->loopCount != 0) {
          renderer->breakRow = channel->loopRow;
          row->loopJump = true;
        }
      }
      break;
    case ExtendedTremoloWaveform: channel->waveControl = static_cast<uint8_t>((channel->waveControl & 0x0F) | y << 4); break;
    case ExtendedSetPan: PanSet(channel, y * NibblePanStep); break;
    case ExtendedFineVolumeUp:
    case ExtendedFineVolumeDown: {
      // EAy and EBy share one memory, which keeps the direction too: EA0
      // after EB8 slides down by 8.
      if (y != 0) channel->fineVolumeSlideMemory = param;
      const int32_t amount = channel->fineVolumeSlideMemory & 0x0F;
      if ((channel->fineVolumeSlideMemory >> 4) == ExtendedFineVolumeUp) {
        VolumeAdd(channel, amount);
      } else {
        VolumeSubtract(channel, amount);
      }
      break;
    }
    case ExtendedPatternDelay: row->delayRows = y; break;
    // E90 retriggers and EC0 cuts on the row's first tick; with a nonzero
    // parameter they act on the other ticks.
    case ExtendedRetrigger:
      if (y == 0) NoteRetrigger(renderer->song, channel);
      break;
    case ExtendedNoteCut:
      if (y == 0) VolumeSet(channel, 0);
      break;
    default: break;
  }
}

static void ExtendedEffectTick(XmRenderer* renderer, Channel* channel, const Note& note) {
  const int32_t y = note.param & 0x0F;
  const int32_t tick = RowPassTick(renderer);
  switch (note.param >> 4) {
    case ExtendedRetrigger:
      if (y != 0 && tick % y == 0) NoteRetrigger(renderer->song, channel);
      break;
    case ExtendedNoteCut:
      if (tick == y) VolumeSet(channel, 0);
      break;
    case ExtendedNoteDelay:
      if (y != 0 && tick == y) DelayedCellStart(renderer->song, channel, note);
      break;
    default: break;
  }
}

// Tick 0 of an effect command. Arpeggio and key-off act on the other ticks
// (K00 in CellStart); other types do nothing.
static void EffectRowTick(XmRenderer* renderer, Channel* channel, const Note& note, RowState* row) {
  if (note.effect == EffectExtended) {
    ExtendedRowTick(renderer, channel, note.param, row);
  } else if (!PitchRowTick(channel, note) && !VolumeRowTick(renderer->song, channel, note)) {
    SongRowTick(renderer, channel, note, row);
  }
}

// Every tick but the first of a row.
static void EffectTick(XmRenderer* renderer, Channel* channel, const Note& note) {
  if (note.effect == EffectExtended) {
    ExtendedEffectTick(renderer, channel, note);
  } else if (!PitchEffectTick(renderer, channel, note) && !VolumeEffectTick(renderer, channel, note)) {
    SongEffectTick(renderer, channel, note);
  }
}

// ---- Ticks of a channel -------------------------------------------------------------

// What every tick of a channel starts with. A global volume that has changed
// since the voice's last volume update reaches it now: the channels to the
// right of the one that changed it in the same tick, the others on the next.
static void TickBegin(const XmRenderer* renderer, Channel* channel) {
  channel->volumeDelta = 0;
  channel->periodDelta = 0;
  channel->updateFlags = 0;
  channel->volumeSetThisTick = 0;
  channel->instrumentRestarted = 0;
  if (channel->globalVolumeHeard != renderer->globalVolume) channel->updateFlags |= UpdateVolume;
}

// What every tick of a channel ends with. An instrument that restarted after
// the envelope step (a delayed note, a retrigger) takes its first envelope
// step now, on its own tick. The sound is looked up again: a delayed note
// may have started.
static void TickEnd(XmRenderer* renderer, Channel* channel) {
  const ChannelSound sound = PlayingSound(channel);
  if (channel->instrumentRestarted) EnvelopesAndFadeout(channel, sound.instrument);
  AutoVibratoStep(channel, sound.instrument);
  UpdateVoice(channel, sound.sample, renderer);
  if (channel->updateFlags & UpdateVolume) channel->globalVolumeHeard = renderer->globalVolume;
}

// Where the row after this one is. A loop goes back to its start within the
// pattern; a jump or break, or the pattern's end, goes on at breakRow, which
// then returns to 0. A loop's start stays in breakRow until then, so that
// the pattern after a loop starts at the loop's row unless a break says
// otherwise; a loop row past the pattern's end ends the pattern.
static void RowNextFind(XmRenderer* renderer, const RowState& row) {
  const Song* song = renderer->song;
  int32_t next = row.loopJump ? renderer->breakRow : renderer->row + 1;
  if (next >= OrderRowCount(song, renderer->orderPos) || row.orderJump) {
    next = renderer->breakRow;
    renderer->breakRow = 0;
    if (!row.orderJump) {
      int32_t order = renderer->orderPos + 1;
      if (order >= song->songLength) order = song->restartPosition;
      renderer->nextOrderPos = OrderOrStart(song, order);
    }
  }
  renderer->nextRow = next;
}

// ---- Operations ----------------------------------------------------------------

void SetBpm(XmRenderer* renderer, int32_t bpm) {
  renderer->bpm = bpm;
  // Tempos below 1 have no tick length; they play as the slowest one.
  const double ticksPerSecond = std::max(bpm, 1) * static_cast<double>(BpmScale);
  const double frames = (1000 / ticksPerSecond) * renderer->settings.options.rate * static_cast<double>(MillisecondScale);
  renderer->samplesPerTick = static_cast<int32_t>(frames);
}

void XmTick(XmRenderer* renderer) {
  const Song* song = renderer->song;
  if (renderer->tick == 0) {
    if (renderer->nextOrderPos >= 0) renderer->orderPos = renderer->nextOrderPos;
    if (renderer->nextRow >= 0) renderer->row = renderer->nextRow;
    // A break or loop row beyond the pattern's end starts the pattern instead.
    if (renderer->row >= OrderRowCount(song, renderer->orderPos)) renderer->row = 0;
    XmRowTick(renderer);
  } else {
    XmEffectTick(renderer);
  }
  renderer->tick += 1;
  if (renderer->tick >= renderer->speed + renderer->patternDelay) {
    renderer->tick = 0;
    renderer->patternDelay = 0;
  }
}

bool XmPassEnds(const XmRenderer* renderer) {
  return renderer->tick == 0 && renderer->nextOrderPos >= 0 && renderer->nextOrderPos <= renderer->orderPos;
}

void XmRowTick(XmRenderer* renderer) {
  const Song* song = renderer->song;
  renderer->nextRow = -1;
  renderer->nextOrderPos = -1;
  RowState row = {false, -1, false, false};
  const Note* notes = CurrentRowNotes(renderer);
  const int32_t channels = SongChannelCount(song);
  for (int32_t c = 0; c < channels; c++) {
    Channel* channel = &renderer->channels[c];
    const Note note = notes ? notes[c] : Note{};

    // Leaving a tremolo keeps its last offset in the volume; a row that goes
    // on with the tremolo keeps it on its first tick, unless the volume is set.
    const bool tremoloGoesOn = channel->lastEffect == EffectTremolo && note.effect == EffectTremolo;
    const int32_t tremoloDelta = channel->volumeDelta;
    if (channel->lastEffect == EffectTremolo && note.effect != EffectTremolo) {
      channel->volume += channel->volumeDelta;
    }
    channel->lastEffect = note.effect;
    TickBegin(renderer, channel);
    channel->updateFlags |= UpdateFrequency | UpdateVolume;

    // The number counts for the next note even where this cell starts none,
    // but beside a note that a portamento glides to it is the playing
    // instrument's.
    if (note.instrument != 0 && !(IsPortaCell(note) && IsPlayableNote(note.note))) {
      channel->instrument = note.instrument - 1;
    }
    // A delayed cell does nothing before its tick.
    const bool delayed = IsNoteDelay(note);
    if (!delayed) {
      CellStart(song, channel, note);
      if (note.volume != 0) ApplyVolumeColumn(channel, note.volume);
    }

    const ChannelSound sound = PlayingSound(channel);
    EnvelopesAndFadeout(channel, sound.instrument);
    channel->instrumentRestarted = 0;
    if (!delayed) EffectRowTick(renderer, channel, note, &row);
    if (tremoloGoesOn && !channel->volumeSetThisTick) channel->volumeDelta = tremoloDelta;

    TickEnd(renderer, channel);
  }
  // The rightmost pattern delay counts, an EE0 too.
  if (row.delayRows >= 0) renderer->patternDelay = renderer->speed * row.delayRows;
  RowNextFind(renderer, row);
}

void XmEffectTick(XmRenderer* renderer) {
  const Song* song = renderer->song;
  const Note* notes = CurrentRowNotes(renderer);
  const int32_t channels = SongChannelCount(song);
  for (int32_t c = 0; c < channels; c++) {
    Channel* channel = &renderer->channels[c];
    const Note note = notes ? notes[c] : Note{};

    TickBegin(renderer, channel);
    EnvelopesAndFadeout(channel, PlayingSound(channel).instrument);
    channel->instrumentRestarted = 0;
    VolumeColumnTick(channel, note.volume);
    EffectTick(renderer, channel, note);
    TickEnd(renderer, channel);
  }
}

void TonePortaStep(Channel* channel) {
  // The slide keeps the direction its note gave it, wherever other slides
  // have taken the pitch since: at or past the target it stops there, and
  // from then on counts as going towards higher periods.
  const int32_t speed = channel->portaSpeed * PortaPeriodStep;
  if (channel->portaDirection == PortaTowardsHigher) {
    channel->period = std::min(channel->period + speed, PeriodLimit);
    if (channel->period >= channel->portaTarget) channel->period = channel->portaTarget;
  } else if (channel->portaDirection == PortaTowardsLower) {
    channel->period = std::max(channel->period - speed, -PeriodLimit);
    if (channel->period <= channel->portaTarget) {
      channel->period = channel->portaTarget;
      channel->portaDirection = PortaTowardsHigher;
    }
  }
  channel->updateFlags |= UpdateFrequency;
}

void ApplyVolumeColumn(Channel* channel, uint8_t volume) {
  const VolumeColumn column = VolumeColumnDecode(volume);
  switch (column.command) {
    case VolumeSetVolume: VolumeSet(channel, column.value); break;
    case VolumeFineSlideDown: VolumeSubtract(channel, column.value); break;
    case VolumeFineSlideUp: VolumeAdd(channel, column.value); break;
    case VolumeVibratoSpeed: channel->vibratoSpeed = column.value; break;
    case VolumeVibrato: channel->vibratoDepth = column.value; break;
    case VolumeSetPan: PanSet(channel, column.value * NibblePanStep); break;
    default: break;  // the slides and the vibrato run on the other ticks; a portamento acts in CellStart
  }
}

// Tremor, on the ticks after the first: a counter runs down the ticks of the
// current phase and on reaching zero switches to the other phase, taking its
// length from the current parameter: on for x + 1 ticks, off for y + 1. A
// tremor that ends off leaves the channel silent until its volume is set.
void TremorStep(Channel* channel) {
  if (channel->tremorCounter == 0) {
    channel->tremorOnPhase = !channel->tremorOnPhase;
    channel->tremorCounter = std::max<uint8_t>(channel->tremorOnPhase ? channel->tremorOn : channel->tremorOff, 1);
  }
  channel->tremorCounter -= 1;
  channel->tremorSilenced = !channel->tremorOnPhase;
  channel->updateFlags |= UpdateVolume;
}
