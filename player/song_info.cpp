// Song facts: what a loaded module holds, for hosts that show it. Everything
// is read from the song model; nothing is copied or changed.
#include "player/player_local.h"

// ---- Static helpers --------------------------------------------------------------
static SongLoopKind LoopKindOf(uint8_t loopMode) {
  if (loopMode == LoopForward) return SongLoopForward;
  if (loopMode == LoopPingPong) return SongLoopPingPong;
  return SongLoopNone;
}

static const Pattern* PatternOf(const Song* song, int32_t pattern) {
  if (!song || !song->patterns || pattern < 0 || pattern >= song->patternCount) return nullptr;
  return &song->patterns[pattern];
}

// ---- Operations --------------------------------------------------------------------
bool SongInfoGet(const Song* song, SongInfo* info) {
  if (!song || !info) return false;
  *info = SongInfo{song->name,
                   song->trackerName,
                   song->version,
                   song->channelCount,
                   song->songLength,
                   song->restartPosition,
                   song->patternCount,
                   song->instrumentCount,
                   (song->flags & SongLinearTable) != 0,
                   song->defaultTempo,
                   song->defaultBpm,
                   song->orders};
  return true;
}

int32_t SongPatternRows(const Song* song, int32_t pattern) {
  const Pattern* stored = PatternOf(song, pattern);
  return stored ? stored->rowCount : 0;
}

bool SongCellGet(const Song* song, int32_t pattern, int32_t row, int32_t channel, SongCell* cell) {
  const Pattern* stored = PatternOf(song, pattern);
  if (!stored || !stored->notes || !cell || row < 0 || row >= stored->rowCount || channel < 0 ||
      channel >= song->channelCount) {
    return false;
  }
  const Note& note = stored->notes[int64_t{row} * song->channelCount + channel];
  *cell = SongCell{note.note == KeyOffNote ? SongCellKeyOff : note.note, note.instrument, note.volume, note.effect,
                   note.param};
  return true;
}

bool SongInstrumentGet(const Song* song, int32_t instrument, SongInstrumentInfo* info) {
  if (!song || !info || !song->instruments || instrument < 0 || instrument >= song->instrumentCount) return false;
  const Instrument& stored = song->instruments[instrument];
  *info = SongInstrumentInfo{stored.name, stored.sampleCount, stored.fadeout, stored.volumeEnvelope.pointCount,
                             stored.panningEnvelope.pointCount};
  return true;
}

bool SongSampleGet(const Song* song, int32_t instrument, int32_t slot, SongSampleInfo* info) {
  if (!song || !info || !song->instruments || instrument < 0 || instrument >= song->instrumentCount) return false;
  const Instrument& stored = song->instruments[instrument];
  if (slot < 0 || slot >= stored.sampleCount || slot >= MaxSamplesPerInstrument) return false;
  const Sample& sample = *stored.samples[slot];
  const SongLoopKind loop = LoopKindOf(sample.loopMode);
  *info = SongSampleInfo{sample.name,
                         sample.length,
                         loop,
                         loop == SongLoopNone ? 0 : sample.loopStart,
                         loop == SongLoopNone ? sample.length : sample.loopLength,
                         sample.bits,
                         sample.volume,
                         sample.finetune,
                         sample.relativeNote,
                         sample.panning};
  return true;
}
