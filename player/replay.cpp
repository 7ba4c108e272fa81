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
// What a channel plays on this tick: its instrument and the sample its note maps to.
struct ChannelSound {
  const Instrument* instrument;
  const Sample* sample;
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

static ChannelSound ChannelSoundFind(const Song* song, const Channel* channel) {
  if (channel->instrument >= song->instrumentCount) return {&EmptyInstrument, &EmptySample};
  const Instrument* instrument = &song->instruments[channel->instrument];
  const uint8_t slot = channel->note < NoteMapSize ? instrument->sampleMap[channel->note] : 0xFF;
  Sample* sample = slot < MaxSamplesPerInstrument ? instrument->samples[slot] : nullptr;
  return {instrument, sample ? sample : &EmptySample};
}

// E5x finetune: x = 8 is no finetune, each step is 16 (1/8 semitone).
static int8_t FinetuneOfCommand(int32_t x) {
  return static_cast<int8_t>((x - 8) * 16);
}

static bool IsPlayableNote(uint8_t note) {
  return note >= 1 && note <= HighestNote;
}

static void PeriodSlide(Channel* channel, int32_t amount) {
  channel->period = std::clamp(channel->period + amount, -PeriodLimit, PeriodLimit);
}

static void VolumeAdd(Channel* channel, int32_t amount) {
  channel->volume = std::min(channel->volume + amount, VolumeMaximum);
  channel->updateFlags |= UpdateVolume;
}

static void VolumeSubtract(Channel* channel, int32_t amount) {
  channel->volume = std::max(channel->volume - amount, 0);
  channel->updateFlags |= UpdateVolume;
}

// Volume-column pan slides have no limit; the pan saturates far outside 0 ... 255,
// where every value already sounds fully left or right.
static void PanAdd(Channel* channel, int32_t amount) {
  channel->pan = std::clamp(channel->pan + amount, -PanSlideLimit, PanSlideLimit);
  channel->updateFlags |= UpdatePan;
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

// The envelopes and the fadeout, once per tick; a released note without a
// volume envelope falls silent at its row tick.
static void EnvelopesAndFadeout(Channel* channel, const Instrument* instrument, bool rowTick) {
  if (instrument->volumeType & EnvelopeOn) {
    if (channel->volEnvDone == 0) EnvelopeStep(channel, VolumeEnvelope(instrument), VolumeCursor(channel), UpdateVolume);
  } else if (rowTick && channel->keyOff) {
    channel->volEnvOutput = 0;
  }
  if ((instrument->panningType & EnvelopeOn) && channel->panEnvDone == 0) {
    EnvelopeStep(channel, PanningEnvelope(instrument), PanningCursor(channel), UpdatePan);
  }
  if (channel->keyOff) ApplyFadeout(channel, instrument);
}

// Arpeggio: the period offset for a note `semitones` above the channel's note.
static int32_t ArpeggioDelta(const Song* song, const Channel* channel, int32_t semitones) {
  if (song->flags & SongLinearTable) return semitones * 64;
  return AmigaPeriod(channel->realNote + semitones, channel->finetune) -
         AmigaPeriod(channel->realNote, channel->finetune);
}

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

static void ExtendedRowTick(Renderer* renderer, Channel* channel, uint8_t param,
                            int32_t volumeBefore, int32_t periodBefore, int32_t panBefore) {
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
    case ExtendedSetPan:
      channel->pan = y * 16;
      channel->updateFlags |= UpdatePan;
      break;
    case ExtendedFineVolumeUp:
      Remember(&channel->fineVolumeSlideMemory, y);
      VolumeAdd(channel, channel->fineVolumeSlideMemory);
      break;
    case ExtendedFineVolumeDown:
      Remember(&channel->fineVolumeSlideMemory, y);
      VolumeSubtract(channel, channel->fineVolumeSlideMemory);
      break;
    case ExtendedNoteDelay:
      // The note waits for its tick: nothing of this row reaches the voice yet.
      channel->volume = volumeBefore;
      channel->period = periodBefore;
      channel->pan = panBefore;
      channel->updateFlags &= ~(UpdateFrequency | UpdateVolume | UpdatePan | UpdateTrigger);
      break;
    case ExtendedPatternDelay: renderer->patternDelay = renderer->speed * y; break;
    default: break;
  }
}

static void ExtendedEffectTick(Renderer* renderer, Channel* channel, const Sample* sample, const Note& note) {
  const int32_t y = note.param & 0x0F;
  switch (note.param >> 4) {
    case ExtendedRetrigger:
      if (y != 0 && renderer->tick % y == 0) channel->updateFlags |= UpdateTrigger | UpdateFrequency | UpdateVolume;
      break;
    case ExtendedNoteCut:
      if (renderer->tick == y) {
        channel->volume = 0;
        channel->updateFlags |= UpdateVolume;
      }
      break;
    case ExtendedNoteDelay:
      if (renderer->tick == y) {
        ResetForInstrument(channel, sample);
        channel->period = channel->notePeriod;
        channel->updateFlags |= UpdateFrequency;
        if (note.volume != 0) ApplyVolumeColumn(channel, note.volume);
        channel->updateFlags |= UpdateTrigger;
      } else {
        channel->updateFlags &= ~(UpdateFrequency | UpdateVolume | UpdatePan | UpdateTrigger);
      }
      break;
    default: break;
  }
}

// Tick 0 of an effect command. jumpMark records a position jump met earlier in this row.
static void EffectRowTick(Renderer* renderer, Channel* channel, const ChannelSound& sound, const Note& note,
                          bool* jumpMark, int32_t volumeBefore, int32_t periodBefore, int32_t panBefore) {
  const uint8_t xx = note.param;
  const uint8_t x = xx >> 4;
  const uint8_t y = xx & 0x0F;
  switch (note.effect) {
    case EffectPortaUp: Remember(&channel->portaUpMemory, xx); break;
    case EffectPortaDown: Remember(&channel->portaDownMemory, xx); break;
    case EffectTonePorta:
      Remember(&channel->portaSpeed, xx);
      channel->portaTarget = channel->notePeriod;
      channel->updateFlags &= ~(UpdateTrigger | UpdateFrequency);
      break;
    case EffectVibrato:
      if (x != 0) channel->vibratoSpeed = x;
      if (y != 0) channel->vibratoDepth = y;
      VibratoStep(channel);
      break;
    case EffectTonePortaVolumeSlide:
      channel->portaTarget = channel->notePeriod;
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
    case EffectSetPan:
      channel->pan = xx;
      channel->updateFlags |= UpdatePan;
      break;
    case EffectSampleOffset: {
      if (xx != 0) channel->sampleOffsetMemory = xx;
      const int64_t offset = int64_t{channel->sampleOffsetMemory} * 256;
      const int64_t loopEnd = int64_t{sound.sample->loopStart} + sound.sample->loopLength;
      if (offset >= loopEnd) {
        // Past the sound: no new note; the playing voice goes back to its own start.
        channel->updateFlags &= ~UpdateTrigger;
        channel->updateFlags |= UpdateRestart;
      } else {
        channel->voice->startOffset = static_cast<uint32_t>(offset);
      }
      break;
    }
    case EffectVolumeSlide: Remember(&channel->volumeSlideMemory, xx); break;
    case EffectPositionJump:
      renderer->nextOrderPos = xx < SongOrderCount(renderer->song) ? xx : 0;
      renderer->nextRow = 0;
      *jumpMark = true;
      break;
    case EffectSetVolume:
      channel->volume = xx;
      channel->updateFlags |= UpdateVolume;
      break;
    case EffectPatternBreak:
      renderer->nextRow = x * 10 + y;
      if (renderer->nextRow > MaxPatternBreakRow) renderer->nextRow = 0;
      if (!*jumpMark) renderer->nextOrderPos = renderer->orderPos + 1;
      if (renderer->nextOrderPos >= SongOrderCount(renderer->song)) renderer->nextOrderPos = 0;
      break;
    case EffectExtended:
      ExtendedRowTick(renderer, channel, xx, volumeBefore, periodBefore, panBefore);
      break;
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
      if (xx != 0) {
        channel->retrigVolume = x;
        channel->retrigInterval = y;
      }
      break;
    case EffectTremor:
      if (xx != 0) {
        channel->tremorOn = x + 1;
        channel->tremorOff = y + 1;
      }
      TremorStep(channel);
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
static void EffectTick(Renderer* renderer, Channel* channel, const ChannelSound& sound, const Note& note) {
  switch (note.effect) {
    case EffectArpeggio:
      if (note.param != 0) {
        const int32_t phase = renderer->tick % 3;
        const int32_t semitones = phase == 1 ? note.param >> 4 : note.param & 0x0F;
        if (phase != 0) channel->periodDelta = ArpeggioDelta(renderer->song, channel, semitones);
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
    case EffectTremolo: TremoloStep(channel); break;
    case EffectVolumeSlide: VolumeSlide(channel); break;
    case EffectExtended: ExtendedEffectTick(renderer, channel, sound.sample, note); break;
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
    case EffectMultiRetrigger:
      if (channel->retrigInterval != 0 && renderer->tick % channel->retrigInterval == 0) {
        if (channel->retrigVolume != 0) {
          const RetrigVolumeChange& change = RetrigTable[channel->retrigVolume & 0x0F];
          const int32_t volume = channel->volume * change.multiply / change.divide + change.add;
          channel->volume = std::clamp(volume, 0, VolumeMaximum);
          channel->updateFlags |= UpdateVolume;
        }
        channel->updateFlags |= UpdateTrigger;
      }
      break;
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
  bool jumpMark = false;
  const Note* notes = CurrentRowNotes(renderer);
  const int32_t channels = SongChannelCount(song);
  for (int32_t c = 0; c < channels; c++) {
    Channel* channel = &renderer->channels[c];
    const Note note = notes ? notes[c] : Note{};
    const bool porta = note.effect == EffectTonePorta || note.effect == EffectTonePortaVolumeSlide;
    const bool playable = IsPlayableNote(note.note);

    if (note.instrument != 0 && !porta) channel->instrument = note.instrument - 1;
    if (playable && !porta) channel->note = note.note - 1;
    const ChannelSound sound = ChannelSoundFind(song, channel);

    const int32_t volumeBefore = channel->volume;
    const int32_t periodBefore = channel->period;
    const int32_t panBefore = channel->pan;

    // Leaving a tremolo keeps its last offset in the volume.
    if (channel->lastEffect == EffectTremolo && note.effect != EffectTremolo) {
      channel->volume = volumeBefore + channel->volumeDelta;
    }
    channel->lastEffect = note.effect;
    channel->volumeDelta = 0;
    channel->updateFlags = 0;

    if (playable) {
      channel->realNote = static_cast<uint8_t>(note.note - 1 + sound.sample->relativeNote);
      channel->finetune = sound.sample->finetune;
      if (note.effect == EffectExtended && (note.param >> 4) == ExtendedFinetune) {
        channel->finetune = FinetuneOfCommand(note.param & 0x0F);
      }
      channel->notePeriod = NotePeriod(channel->realNote, channel->finetune, song);
      if (!porta) channel->period = channel->notePeriod;
      channel->updateFlags = UpdateTrigger;
    }
    channel->periodDelta = 0;
    channel->updateFlags |= UpdateFrequency | UpdateVolume;

    if (note.instrument != 0) ResetForInstrument(channel, sound.sample);
    if (note.volume != 0) ApplyVolumeColumn(channel, note.volume);
    if (note.note == KeyOffNote || note.effect == EffectKeyOff) channel->keyOff = 1;

    EnvelopesAndFadeout(channel, sound.instrument, true);
    EffectRowTick(renderer, channel, sound, note, &jumpMark, volumeBefore, periodBefore, panBefore);

    AutoVibratoStep(channel, sound.instrument);
    UpdateVoice(channel, sound.sample, renderer);
  }
}

void XmEffectTick(Renderer* renderer) {
  const Song* song = renderer->song;
  const Note* notes = CurrentRowNotes(renderer);
  const int32_t channels = SongChannelCount(song);
  for (int32_t c = 0; c < channels; c++) {
    Channel* channel = &renderer->channels[c];
    const Note note = notes ? notes[c] : Note{};
    const ChannelSound sound = ChannelSoundFind(song, channel);

    channel->volumeDelta = 0;
    channel->periodDelta = 0;
    channel->updateFlags = 0;

    EnvelopesAndFadeout(channel, sound.instrument, false);
    VolumeColumnTick(channel, note.volume);
    EffectTick(renderer, channel, sound, note);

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
    channel->volume = volume - 0x10;
    channel->updateFlags |= UpdateVolume;
    return;
  }
  switch (volume >> 4) {
    case 0x6:
    case 0x8: VolumeSubtract(channel, x); break;
    case 0x7:
    case 0x9: VolumeAdd(channel, x); break;
    case 0xA: channel->vibratoSpeed = static_cast<uint8_t>(x); break;
    case 0xB: channel->vibratoDepth = static_cast<uint8_t>(x); break;
    case 0xC:
      channel->pan = x * 16;
      channel->updateFlags |= UpdatePan;
      break;
    case 0xD: PanAdd(channel, -x); break;
    case 0xE: PanAdd(channel, x); break;
    case 0xF:
      if (x != 0) channel->portaSpeed = static_cast<uint8_t>(x * 16);
      channel->portaTarget = channel->notePeriod;
      channel->updateFlags &= ~UpdateTrigger;
      break;
    default: break;  // 0x01 ... 0x0F and 0x51 ... 0x5F do nothing
  }
}

void TremorStep(Channel* channel) {
  if (channel->tremorCounter >= channel->tremorOn) channel->volumeDelta = -channel->volume;
  channel->tremorCounter += 1;
  if (channel->tremorCounter >= channel->tremorOn + channel->tremorOff) channel->tremorCounter = 0;
  channel->updateFlags |= UpdateVolume;
}

void ResetForInstrument(Channel* channel, const Sample* sample) {
  channel->volume = sample->volume;
  channel->pan = sample->panning;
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
  channel->updateFlags |= UpdateVolume | UpdatePan;
}
