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

constexpr float BpmScale = 0.4f;           // ticks per second = bpm x 0.4
constexpr float MillisecondScale = 0.001f;
constexpr int32_t PortaUpFloor = 56;       // portamento up stops at this period
constexpr int32_t PeriodLimit = 1 << 24;   // slides keep periods within +-this (far below any audible change)
constexpr int32_t VolumeMaximum = 64;
constexpr int32_t PanMaximum = 255;
constexpr int32_t PanSlideLimit = 1 << 24;
constexpr int32_t GlobalVolumeMaximum = 64;
constexpr int32_t MaxPatternBreakRow = 63;
constexpr int32_t MissingPatternRows = 64;  // an order entry without a pattern plays 64 empty rows
constexpr uint8_t HighestNote = 96;         // notes 1 ... 96 play; other values but key-off do nothing
constexpr int32_t ArpeggioTopNote = 96;     // zero-based: arpeggio notes stop at this note, with finetune 0
constexpr int32_t ArpeggioSearchNotes = 96; // the arpeggio finds the current pitch among notes 0 ... 95
constexpr int32_t HalfSemitoneFinetune = 64;  // finetune units in half a semitone
constexpr int32_t FinetuneUnits = 128;      // finetune units in a semitone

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

// What the row tick gathers across the channels of a row.
struct RowState {
  bool jumpMark;       // a position jump was met in a channel to the left
  int32_t delayRows;   // pattern delay of the rightmost channel with EEx; -1 none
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
  return pattern ? pattern->rowCount : MissingPatternRows;
}

// The notes of the current row, one per channel; null for a row without data.
static const Note* CurrentRowNotes(const Renderer* renderer) {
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
static int32_t RowPassTick(const Renderer* renderer) {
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
  return note >= 1 && note <= HighestNote;
}

// EDx with x > 0: the cell waits for tick x. ED0 is no delay.
static bool IsNoteDelay(const Note& note) {
  return note.effect == EffectExtended && (note.param >> 4) == ExtendedNoteDelay && (note.param & 0x0F) != 0;
}

static bool IsVolumeColumnPorta(uint8_t volume) {
  return (volume >> 4) == 0xF;
}

// A tone portamento cell: 3xx, 5xy or a volume-column Fx.
static bool IsPortaCell(const Note& note) {
  return IsVolumeColumnPorta(note.volume) || note.effect == EffectTonePorta || note.effect == EffectTonePortaVolumeSlide;
}

static void PeriodSlide(Channel* channel, int32_t amount) {
  channel->period = std::clamp(channel->period + amount, -PeriodLimit, PeriodLimit);
}

// Every change of the channel volume goes through here, which also ends the
// silence a tremor may have left.
static void VolumeSet(Channel* channel, int32_t volume) {
  channel->volume = volume;
  channel->tremorSilenced = 0;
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

// The volume slide of effects 5, 6 and A: up by x, else down by y.
static void VolumeSlide(Channel* channel) {
  const int32_t up = channel->volumeSlideMemory >> 4;
  const int32_t down = channel->volumeSlideMemory & 0x0F;
  if (up != 0) {
    VolumeAdd(channel, up);
  } else if (down != 0) {
    VolumeSubtract(channel, down);
  }
  channel->updateFlags |= UpdateVolume;
}

static void VibratoAdvance(Channel* channel) {
  int32_t next = channel->vibratoPosition + channel->vibratoSpeed;
  if (next > 31) next -= 64;
  channel->vibratoPosition = static_cast<int8_t>(next);
}

static void Remember(uint8_t* memory, uint8_t param) {
  if (param != 0) *memory = param;
}

static EnvelopeShape VolumeEnvelope(const Instrument* instrument) {
  return {instrument->volumeEnvelope, instrument->volumePointCount, instrument->volumeType,
          instrument->volumeSustain, instrument->volumeLoopStart, instrument->volumeLoopEnd};
}

static EnvelopeShape PanningEnvelope(const Instrument* instrument) {
  return {instrument->panningEnvelope, instrument->panningPointCount, instrument->panningType,
          instrument->panningSustain, instrument->panningLoopStart, instrument->panningLoopEnd};
}

static EnvelopeCursor VolumeCursor(Channel* channel) {
  return {&channel->volEnvTick, &channel->volEnvPoint, &channel->volEnvValue,
          &channel->volEnvOutput, &channel->volEnvStep, &channel->volEnvDone};
}

static EnvelopeCursor PanningCursor(Channel* channel) {
  return {&channel->panEnvTick, &channel->panEnvPoint, &channel->panEnvValue,
          &channel->panEnvOutput, &channel->panEnvStep, &channel->panEnvDone};
}

// The envelopes and the fadeout, once per tick.
static void EnvelopesAndFadeout(Channel* channel, const Instrument* instrument) {
  if ((instrument->volumeType & EnvelopeOn) && channel->volEnvDone == 0) {
    EnvelopeStep(channel, VolumeEnvelope(instrument), VolumeCursor(channel), UpdateVolume);
  }
  if ((instrument->panningType & EnvelopeOn) && channel->panEnvDone == 0) {
    EnvelopeStep(channel, PanningEnvelope(instrument), PanningCursor(channel), UpdatePan);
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
  return NotePeriod(static_cast<uint8_t>(note), static_cast<int8_t>(std::clamp(finetune, -128, 127)), song);
}

// Arpeggio: the period of the note `semitones` above the current pitch. The
// current period is first rounded to the nearest note (of the channel's
// finetune): the highest note whose period half a semitone lower lies above
// it. The arpeggio note stops at the top note, with finetune 0.
static int32_t ArpeggioPeriod(const Song* song, const Channel* channel, int32_t semitones) {
  const int32_t finetune = channel->finetune;
  int32_t low = 0;                        // the note found so far
  int32_t high = ArpeggioSearchNotes - 1;
  while (low < high) {
    const int32_t middle = (low + high + 1) / 2;
    if (channel->period < NotePeriodAt(song, middle, finetune - HalfSemitoneFinetune)) {
      low = middle;
    } else {
      high = middle - 1;
    }
  }
  const int32_t note = low + semitones;
  if (note >= ArpeggioTopNote) return NotePeriod(ArpeggioTopNote, 0, song);
  return NotePeriod(static_cast<uint8_t>(note), channel->finetune, song);
}

// The period delta that makes the channel sound at another period: added to
// the period under Amiga periods, taken from it under the linear table.
static int32_t PeriodDeltaTo(const Song* song, const Channel* channel, int32_t period) {
  if (song->flags & SongLinearTable) return channel->period - period;
  return period - channel->period;
}

// ---- Notes and instruments ---------------------------------------------------------

// A note starts: the sample the channel's instrument maps it to, at its pitch.
// effect and param are the cell's command, for an E5x finetune and a 9xx
// sample offset, which only a note of their own cell takes.
static void NoteStart(const Song* song, Channel* channel, uint8_t note, uint8_t effect, uint8_t param) {
  channel->note = static_cast<uint8_t>(note - 1);
  const ChannelSound sound = ChannelSoundFind(song, channel);
  channel->playingInstrument = sound.instrument;
  channel->playingSample = sound.sample;
  channel->finetune = sound.sample->finetune;
  if (effect == EffectExtended && (param >> 4) == ExtendedFinetune) channel->finetune = FinetuneOfCommand(param & 0x0F);
  channel->realNote = static_cast<uint8_t>(channel->note + sound.sample->relativeNote);
  channel->notePeriod = NotePeriod(channel->realNote, channel->finetune, song);
  channel->period = channel->notePeriod;
  uint32_t offset = 0;
  if (effect == EffectSampleOffset) {
    if (param != 0) channel->sampleOffsetMemory = param;
    offset = static_cast<uint32_t>(channel->sampleOffsetMemory) * 256;
  }
  channel->voice->startOffset = offset;
  channel->updateFlags |= UpdateTrigger | UpdateFrequency;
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
  channel->volEnvOutput = 64;
  channel->volEnvPoint = 0;
  channel->volEnvTick = 0;
  channel->volEnvStep = 0;
  channel->panEnvOutput = 32;
  channel->panEnvPoint = 0;
  channel->panEnvTick = 0;
  channel->panEnvStep = 0;
  channel->keyOff = 0;
  channel->fadeoutVolume = 65536;
  channel->volEnvDone = 0;
  channel->panEnvDone = 0;
  channel->autoVibratoSweep = 0;
  channel->autoVibratoPosition = 0;
  if ((channel->waveControl & 0x0F) < 4) channel->vibratoPosition = 0;
  if ((channel->waveControl >> 4) < 4) channel->tremoloPosition = 0;
  channel->tremorCounter = 0;
  channel->tremorOnPhase = 0;
  channel->updateFlags |= UpdateVolume | UpdatePan;
}

// Key-off: the envelopes leave their sustain points and the fadeout starts.
// Without a volume envelope the volume also drops to 0, until something sets
// it again.
static void KeyOff(Channel* channel) {
  channel->keyOff = 1;
  if (!(PlayingSound(channel).instrument->volumeType & EnvelopeOn)) VolumeSet(channel, 0);
}

// A tone portamento cell: its note becomes the target and does not start; an
// instrument number counts as the playing instrument's.
static void PortaPrepare(const Song* song, Channel* channel, const Note& note) {
  if (note.note == KeyOffNote) {
    KeyOff(channel);
  } else if (IsPlayableNote(note.note)) {
    channel->realNote = static_cast<uint8_t>(note.note - 1 + PlayingSound(channel).sample->relativeNote);
    channel->notePeriod = NotePeriod(channel->realNote, channel->finetune, song);
  }
  channel->portaTarget = channel->notePeriod;
  if (note.instrument != 0) {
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
    if (IsVolumeColumnPorta(note.volume)) {
      if ((note.volume & 0x0F) != 0) channel->portaSpeed = static_cast<uint8_t>((note.volume & 0x0F) * 16);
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
  } else if (IsPlayableNote(note.note)) {
    NoteStart(song, channel, note.note, note.effect, note.param);
    if (instrument) {
      SampleSettingsReset(channel);
      InstrumentRestart(channel);
    }
  } else if (instrument) {
    // An instrument number alone: the playing sample's settings, the playing
    // instrument from the start, whatever instrument the number names.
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
  if (note.volume >= 0x10 && note.volume <= 0x50) {
    VolumeSet(channel, note.volume - 0x10);
  } else if ((note.volume >> 4) == 0xC && note.note != KeyOffNote) {
    PanSet(channel, (note.volume & 0x0F) * 16);
  }
}

// Multi retrigger, on every tick of its row, the first included. A counter
// that only Rxy cells move counts ticks; when it reaches the interval the
// volume changes, a volume-column volume or pan applies again, and the last
// note starts again. On the first tick an instrument number (without a
// key-off) sets the counter to 1, a volume-column byte holds it, and a note
// is not started twice.
static void MultiRetrigger(const Song* song, Channel* channel, const Note& note, bool firstTick) {
  int32_t count = channel->retrigCount;
  if (firstTick) {
    if (note.instrument != 0 && note.note != KeyOffNote) count = 1;
    if (note.volume != 0) {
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
    if (note.volume >= 0x10 && note.volume <= 0x50) {
      VolumeSet(channel, note.volume - 0x10);
    } else if ((note.volume >> 4) == 0xC) {
      PanSet(channel, (note.volume & 0x0F) * 16);
    }
    NoteRestart(song, channel);
  }
  channel->retrigCount = static_cast<uint8_t>(std::min(count + 1, 255));
}

// ---- Volume column and effects -----------------------------------------------------

// The volume column on the other ticks of a row.
static void VolumeColumnTick(Channel* channel, uint8_t volume) {
  const int32_t x = volume & 0x0F;
  switch (volume >> 4) {
    case 0x6: VolumeSubtract(channel, x); break;
    case 0x7: VolumeAdd(channel, x); break;
    case 0xB:
      channel->vibratoDepth = static_cast<uint8_t>(x);
      VibratoStep(channel);
      VibratoAdvance(channel);
      break;
    case 0xD: PanAdd(channel, -x); break;
    case 0xE: PanAdd(channel, x); break;
    case 0xF: TonePortaStep(channel); break;
    default: break;
  }
}

static void ExtendedRowTick(Renderer* renderer, Channel* channel, uint8_t param, RowState* row) {
  const uint8_t y = param & 0x0F;
  switch (param >> 4) {
    case ExtendedFinePortaUp:
      Remember(&channel->finePortaUpMemory, y);
      PeriodSlide(channel, -channel->finePortaUpMemory * 4);
      break;
    case ExtendedFinePortaDown:
      Remember(&channel->finePortaDownMemory, y);
      PeriodSlide(channel, channel->finePortaDownMemory * 4);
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
        if (channel->loopCount != 0) renderer->nextRow = channel->loopRow;
      }
      break;
    case ExtendedTremoloWaveform: channel->waveControl = (channel->waveControl & 0x0F) | (y << 4); break;
    case ExtendedSetPan: PanSet(channel, y * 16); break;
    case ExtendedFineVolumeUp:
      Remember(&channel->fineVolumeSlideMemory, y);
      VolumeAdd(channel, channel->fineVolumeSlideMemory);
      break;
    case ExtendedFineVolumeDown:
      Remember(&channel->fineVolumeSlideMemory, y);
      VolumeSubtract(channel, channel->fineVolumeSlideMemory);
      break;
    case ExtendedPatternDelay: row->delayRows = y; break;
    default: break;
  }
}

static void ExtendedEffectTick(Renderer* renderer, Channel* channel, const Note& note) {
  const int32_t y = note.param & 0x0F;
  const int32_t tick = RowPassTick(renderer);
  switch (note.param >> 4) {
    case ExtendedRetrigger:
      if (y != 0 && tick % y == 0) channel->updateFlags |= UpdateTrigger | UpdateFrequency | UpdateVolume;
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

// Tick 0 of an effect command.
static void EffectRowTick(Renderer* renderer, Channel* channel, const Note& note, RowState* row) {
  const uint8_t xx = note.param;
  const uint8_t x = xx >> 4;
  const uint8_t y = xx & 0x0F;
  const ChannelSound sound = PlayingSound(channel);
  switch (note.effect) {
    case EffectPortaUp: Remember(&channel->portaUpMemory, xx); break;
    case EffectPortaDown: Remember(&channel->portaDownMemory, xx); break;
    case EffectTonePorta: channel->updateFlags &= ~(UpdateTrigger | UpdateFrequency); break;
    case EffectVibrato:
      if (x != 0) channel->vibratoSpeed = x;
      if (y != 0) channel->vibratoDepth = y;
      VibratoStep(channel);
      break;
    case EffectTonePortaVolumeSlide:
      Remember(&channel->volumeSlideMemory, xx);
      channel->updateFlags &= ~(UpdateTrigger | UpdateFrequency);
      break;
    case EffectVibratoVolumeSlide:
      Remember(&channel->volumeSlideMemory, xx);
      VibratoStep(channel);
      break;
    case EffectTremolo:
      if (x != 0) channel->tremoloSpeed = x;
      if (y != 0) channel->tremoloDepth = y;
      break;
    case EffectSetPan: PanSet(channel, xx); break;
    case EffectVolumeSlide: Remember(&channel->volumeSlideMemory, xx); break;
    case EffectPositionJump:
      renderer->nextOrderPos = xx < SongOrderCount(renderer->song) ? xx : 0;
      renderer->nextRow = 0;
      row->jumpMark = true;
      break;
    case EffectSetVolume: VolumeSet(channel, xx); break;
    case EffectPatternBreak:
      renderer->nextRow = x * 10 + y;
      if (renderer->nextRow > MaxPatternBreakRow) renderer->nextRow = 0;
      if (!row->jumpMark) renderer->nextOrderPos = renderer->orderPos + 1;
      if (renderer->nextOrderPos >= SongOrderCount(renderer->song)) renderer->nextOrderPos = 0;
      break;
    case EffectExtended: ExtendedRowTick(renderer, channel, xx, row); break;
    case EffectSpeedTempo:
      if (xx < 32) {
        renderer->speed = xx;
      } else {
        SetBpm(renderer, xx);
      }
      break;
    case EffectGlobalVolume:
      renderer->globalVolume = std::min<int32_t>(xx, GlobalVolumeMaximum);
      channel->updateFlags |= UpdateVolume;
      break;
    case EffectGlobalVolumeSlide: Remember(&renderer->globalVolumeSlideMemory, xx); break;
    case EffectEnvelopePosition:
      if (sound.instrument->volumeType & EnvelopeOn) SetEnvelopePosition(channel, sound.instrument, xx);
      break;
    case EffectPanSlide:
      if (xx != 0) {
        channel->panSlideMemory = xx;
        channel->updateFlags |= UpdatePan;
      }
      break;
    case EffectMultiRetrigger:
      // Each nibble keeps its last nonzero value.
      Remember(&channel->retrigVolume, x);
      Remember(&channel->retrigInterval, y);
      MultiRetrigger(renderer->song, channel, note, true);
      break;
    case EffectTremor:
      if (xx != 0) {
        channel->tremorOn = x + 1;
        channel->tremorOff = y + 1;
      }
      break;
    case EffectExtraFinePorta:
      if (x == 1) {
        Remember(&channel->extraFinePortaUpMemory, y);
        PeriodSlide(channel, -channel->extraFinePortaUpMemory);
      } else if (x == 2) {
        Remember(&channel->extraFinePortaDownMemory, y);
        PeriodSlide(channel, channel->extraFinePortaDownMemory);
      }
      break;
    default: break;  // arpeggio and key-off act elsewhere; other types do nothing
  }
}

// Every tick but the first of a row.
static void EffectTick(Renderer* renderer, Channel* channel, const Note& note) {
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
      break;
    case EffectPortaUp:
      PeriodSlide(channel, -channel->portaUpMemory * 4);
      if (channel->period < PortaUpFloor) channel->period = PortaUpFloor;
      channel->updateFlags |= UpdateFrequency;
      break;
    case EffectPortaDown:
      PeriodSlide(channel, channel->portaDownMemory * 4);
      channel->updateFlags |= UpdateFrequency;
      break;
    case EffectTonePorta: TonePortaStep(channel); break;
    case EffectVibrato:
      // Its own nonzero speed and depth count over a volume-column vibrato's.
      if (x != 0) channel->vibratoSpeed = x;
      if (y != 0) channel->vibratoDepth = y;
      VibratoStep(channel);
      VibratoAdvance(channel);
      break;
    case EffectTonePortaVolumeSlide:
      TonePortaStep(channel);
      VolumeSlide(channel);
      break;
    case EffectVibratoVolumeSlide:
      VibratoStep(channel);
      VibratoAdvance(channel);
      VolumeSlide(channel);
      break;
    case EffectTremolo:
      channel->tremorSilenced = 0;
      TremoloStep(channel);
      break;
    case EffectVolumeSlide: VolumeSlide(channel); break;
    case EffectExtended: ExtendedEffectTick(renderer, channel, note); break;
    case EffectGlobalVolumeSlide: {
      const int32_t up = renderer->globalVolumeSlideMemory >> 4;
      const int32_t down = renderer->globalVolumeSlideMemory & 0x0F;
      if (up != 0) {
        renderer->globalVolume = std::min(renderer->globalVolume + up, GlobalVolumeMaximum);
      } else if (down != 0) {
        renderer->globalVolume = std::max(renderer->globalVolume - down, 0);
      }
      break;
    }
    case EffectKeyOff:
      if (RowPassTick(renderer) == note.param) KeyOff(channel);
      break;
    case EffectPanSlide: {
      const int32_t right = channel->panSlideMemory >> 4;
      const int32_t left = channel->panSlideMemory & 0x0F;
      if (right != 0) {
        channel->pan = std::min(channel->pan + right, PanMaximum);
      } else if (left != 0) {
        channel->pan = std::max(channel->pan - left, 0);
      }
      channel->updateFlags |= UpdatePan;
      break;
    }
    case EffectMultiRetrigger: MultiRetrigger(song, channel, note, false); break;
    case EffectTremor: TremorStep(channel); break;
    default: break;
  }
}

// ---- Operations ----------------------------------------------------------------

void SetBpm(Renderer* renderer, int32_t bpm) {
  renderer->bpm = bpm;
  // Tempos below 1 have no tick length; they play as the slowest one.
  const double ticksPerSecond = std::max(bpm, 1) * static_cast<double>(BpmScale);
  const double frames = (1000 / ticksPerSecond) * MixRate * static_cast<double>(MillisecondScale);
  renderer->samplesPerTick = static_cast<int32_t>(frames);
}

void XmTick(Renderer* renderer) {
  const Song* song = renderer->song;
  if (renderer->tick == 0) {
    if (renderer->nextOrderPos >= 0) renderer->orderPos = renderer->nextOrderPos;
    if (renderer->nextRow >= 0) renderer->row = renderer->nextRow;
    // A break or loop row beyond the pattern's end starts the pattern instead.
    if (renderer->row >= OrderRowCount(song, renderer->orderPos)) renderer->row = 0;
    XmRowTick(renderer);
    if (renderer->nextRow == -1) {
      renderer->nextRow = renderer->row + 1;
      if (renderer->nextRow >= OrderRowCount(song, renderer->orderPos)) {
        int32_t next = renderer->orderPos + 1;
        if (next >= song->songLength) next = song->restartPosition;
        renderer->nextOrderPos = OrderOrStart(song, next);
        renderer->nextRow = 0;
      }
    }
  } else {
    XmEffectTick(renderer);
  }
  renderer->tick += 1;
  if (renderer->tick >= renderer->speed + renderer->patternDelay) {
    renderer->tick = 0;
    renderer->patternDelay = 0;
  }
}

bool XmPassEnds(const Renderer* renderer) {
  return renderer->tick == 0 && renderer->nextOrderPos >= 0 && renderer->nextOrderPos <= renderer->orderPos;
}

void XmRowTick(Renderer* renderer) {
  const Song* song = renderer->song;
  renderer->nextRow = -1;
  renderer->nextOrderPos = -1;
  RowState row = {false, -1};
  const Note* notes = CurrentRowNotes(renderer);
  const int32_t channels = SongChannelCount(song);
  for (int32_t c = 0; c < channels; c++) {
    Channel* channel = &renderer->channels[c];
    const Note note = notes ? notes[c] : Note{};

    // Leaving a tremolo keeps its last offset in the volume.
    if (channel->lastEffect == EffectTremolo && note.effect != EffectTremolo) {
      channel->volume += channel->volumeDelta;
    }
    channel->lastEffect = note.effect;
    channel->volumeDelta = 0;
    channel->periodDelta = 0;
    channel->updateFlags = UpdateFrequency | UpdateVolume;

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
    if (!delayed) EffectRowTick(renderer, channel, note, &row);

    AutoVibratoStep(channel, sound.instrument);
    UpdateVoice(channel, sound.sample, renderer);
  }
  // The rightmost pattern delay counts, an EE0 too.
  if (row.delayRows >= 0) renderer->patternDelay = renderer->speed * row.delayRows;
}

void XmEffectTick(Renderer* renderer) {
  const Song* song = renderer->song;
  const Note* notes = CurrentRowNotes(renderer);
  const int32_t channels = SongChannelCount(song);
  for (int32_t c = 0; c < channels; c++) {
    Channel* channel = &renderer->channels[c];
    const Note note = notes ? notes[c] : Note{};

    channel->volumeDelta = 0;
    channel->periodDelta = 0;
    channel->updateFlags = 0;

    EnvelopesAndFadeout(channel, PlayingSound(channel).instrument);
    VolumeColumnTick(channel, note.volume);
    EffectTick(renderer, channel, note);

    // A delayed note may have started: the sound is looked up again.
    const ChannelSound sound = PlayingSound(channel);
    AutoVibratoStep(channel, sound.instrument);
    UpdateVoice(channel, sound.sample, renderer);
  }
}

void TonePortaStep(Channel* channel) {
  const int32_t speed = channel->portaSpeed * 4;
  if (channel->period < channel->portaTarget) {
    channel->period = std::min(channel->period + speed, channel->portaTarget);
  } else if (channel->period > channel->portaTarget) {
    channel->period = std::max(channel->period - speed, channel->portaTarget);
  }
  channel->updateFlags |= UpdateFrequency;
}

void ApplyVolumeColumn(Channel* channel, uint8_t volume) {
  const int32_t x = volume & 0x0F;
  if (volume >= 0x10 && volume <= 0x50) {
    VolumeSet(channel, volume - 0x10);
    return;
  }
  switch (volume >> 4) {
    case 0x6:
    case 0x8: VolumeSubtract(channel, x); break;
    case 0x7:
    case 0x9: VolumeAdd(channel, x); break;
    case 0xA: channel->vibratoSpeed = static_cast<uint8_t>(x); break;
    case 0xB: channel->vibratoDepth = static_cast<uint8_t>(x); break;
    case 0xC: PanSet(channel, x * 16); break;
    case 0xD: PanAdd(channel, -x); break;
    case 0xE: PanAdd(channel, x); break;
    default: break;  // 0x01 ... 0x0F and 0x51 ... 0x5F do nothing; 0xFx is a portamento (CellStart)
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
