// Song facts: what a loaded module holds, for hosts that show it. Everything
// is read from the song model; nothing is copied or changed.
#include "player/player_local.h"

// ---- Static helpers --------------------------------------------------------------
static int32_t LoopKindOf(uint8_t loopMode) {
  if (loopMode == LoopForward) return XmSongLoopForward;
  if (loopMode == LoopPingPong) return XmSongLoopPingPong;
  // Every mode other than the two above reads as no loop, so an unexpected stored value never
  // reaches the host.
  return XmSongLoopNone;
}

// A stored note byte as it plays: the loader keeps a key-off as KeyOffNote,
// and bytes past the last note play as none.
static uint8_t CellNoteOf(uint8_t stored) {
  // Tested before the range check below, which would turn a key-off into no note if KeyOffNote
  // lies past NoteCount.
  if (stored == KeyOffNote) return XmSongCellKeyOff;
  return stored <= NoteCount ? stored : uint8_t{0};
}

// The one range check for pattern numbers: null for a null song, a song without patterns or a
// number outside 0 to patternCount - 1. The result points into the song, so it must not be used
// after SongFree.
static const Pattern* PatternOf(const Song* song, int32_t pattern) {
  if (!song || !song->patterns || pattern < 0 || pattern >= song->patternCount) return nullptr;
  return &song->patterns[pattern];
}

// ---- Operations --------------------------------------------------------------------
bool XmSongInfoGet(const Song* song, XmSongInfo* info) {
  if (!song || !info) return false;
  *info = XmSongInfo{song->name,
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

// Gives 0 for a pattern the module does not hold, although the timeline counts DefaultPatternRows
// for an order that names one.
int32_t XmSongPatternRows(const Song* song, int32_t pattern) {
  const Pattern* stored = PatternOf(song, pattern);
  return stored ? stored->rowCount : 0;
}

bool XmSongCellGet(const Song* song, int32_t pattern, int32_t row, int32_t channel, XmSongCell* cell) {
  const Pattern* stored = PatternOf(song, pattern);
  // A pattern can have a row count but no notes; its cells then fail here, and cell is left
  // untouched as on every failure.
  if (!stored || !stored->notes || !cell || row < 0 || row >= stored->rowCount || channel < 0 ||
      channel >= song->channelCount) {
    return false;
  }
  // Cells lie row by row, one per channel: with 8 channels, row 3, channel 2 is cell 3 * 8 + 2 =
  // 26. Widening row first keeps the product from overflowing 32 bits.
  const Note& note = stored->notes[int64_t{row} * song->channelCount + channel];
  *cell = XmSongCell{CellNoteOf(note.note), note.instrument, note.volume, note.effect, note.param};
  return true;
}

bool XmSongInstrumentGet(const Song* song, int32_t instrument, XmSongInstrumentInfo* info) {
  if (!song || !info || !song->instruments || instrument < 0 || instrument >= song->instrumentCount) return false;
  const Instrument& stored = song->instruments[instrument];
  *info = XmSongInstrumentInfo{stored.name, stored.sampleCount, stored.fadeout, stored.volumeEnvelope.pointCount,
                             stored.panningEnvelope.pointCount};
  return true;
}

bool XmSongSampleGet(const Song* song, int32_t instrument, int32_t slot, XmSongSampleInfo* info) {
  if (!song || !info || !song->instruments || instrument < 0 || instrument >= song->instrumentCount) return false;
  const Instrument& stored = song->instruments[instrument];
  // sampleCount alone is no safe bound, as it may exceed the slots an instrument has;
  // InstrumentRelease applies the same double limit.
  if (slot < 0 || slot >= stored.sampleCount || slot >= MaxSamplesPerInstrument) return false;
  const Sample& sample = *stored.samples[slot];
  // The kind decides the loop fields below: without a loop the stored ones are ignored, so a
  // sample of length 1000 reports start 0 and loop length 1000.
  const int32_t loop = LoopKindOf(sample.loopMode);
  *info = XmSongSampleInfo{sample.name,
                         sample.length,
                         loop,
                         loop == XmSongLoopNone ? 0 : sample.loopStart,
                         loop == XmSongLoopNone ? sample.length : sample.loopLength,
                         sample.bits,
                         sample.volume,
                         sample.finetune,
                         sample.relativeNote,
                         sample.panning};
  return true;
}
