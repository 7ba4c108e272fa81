// The XM loader: reads a module through the stream wrappers and builds the
// song model, doing once every conversion that playback would otherwise
// repeat (key-off notes, 16-bit delta-decoded sample data, lengths in frames,
// guard values behind loops).
//
// A module is untrusted input. Values that would make the player read or
// write outside its tables, allocate without bound or divide by zero are
// refused (SongLoad then fails with the reason) or clamped to what the model
// can hold. A file that ends early loads as long as its header and patterns
// are whole: a sample it cuts off ends where the file does (so memory stays
// in proportion to the file, whatever lengths it declares), missing
// instruments are empty.
#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "player/player_local.h"

static_assert(std::endian::native == std::endian::little, "sample data is read as little-endian 16-bit values");

// ---- Constants -----------------------------------------------------------------
static const char XmIdentification[] = "Extended Module: ";
constexpr int32_t XmIdentificationSize = 17;
constexpr int32_t SongNamePosition = 17;
constexpr int32_t TrackerNamePosition = 38;
constexpr int32_t VersionPosition = 58;      // format version, 0x0104 = 1.04
constexpr int32_t HeaderSizePosition = 60;   // the header size counts from here
constexpr uint16_t OldestVersion = 0x0102;   // older layouts are not read
constexpr uint16_t SplitLayoutBefore = 0x0104;  // earlier versions keep instruments before the patterns
constexpr uint16_t ShortPatternHeaderVersion = 0x0102;  // pattern rows as one byte of rows - 1
constexpr int32_t MaxStoredPatterns = 256;
constexpr int32_t MaxInstruments = 128;
constexpr int32_t MaxPatternRows = 256;
constexpr uint16_t MinDefaultTempo = 1;      // ticks per row a song may start at
constexpr uint16_t MaxDefaultTempo = MaxSpeed;
constexpr uint8_t StoredKeyOff = 97;
constexpr uint8_t MaxInstrumentNumber = 128;
constexpr int32_t InstrumentTypeBytes = 1;  // instrument type, after the name
constexpr int32_t SampleReservedBytes = 1;   // after the relative note, before the name
constexpr uint32_t MaxSampleFrames = uint32_t{1} << 26;      // 128 MB of 16-bit data
constexpr uint64_t MaxSongSampleFrames = uint64_t{1} << 27;  // all samples of a song together
static_assert(XmSongMaxBytes == 2 * MaxSongSampleFrames * sizeof(int16_t), "a module's bytes: its largest sample data and as much again");
constexpr uint8_t PackedNoteFlag = 0x80;
constexpr uint8_t SampleLoopBits = 0x03;
constexpr uint8_t SampleForwardBit = 0x01;
constexpr uint8_t SamplePingPongBit = 0x02;
constexpr uint8_t Sample16BitFlag = 0x10;
constexpr int32_t EightBitScale = 256;       // 8-bit values are played as 16-bit ones this many times larger

// ---- Types -----------------------------------------------------------------------
struct XmReader {
  PlayerStream* stream;
  bool shortRead;         // a read delivered fewer bytes than asked
  uint64_t sampleFrames;  // frames of sample data allocated so far
  uint16_t version;       // format version from the module header
};

// The header fields after the version, as stored.
struct StoredHeader {
  uint32_t headerSize;    // bytes from HeaderSizePosition to the first pattern
  uint16_t songLength;
  uint16_t restartPosition;
  uint16_t channelCount;
  uint16_t storedPatterns;
  uint16_t instrumentCount;
  uint16_t defaultTempo;
  uint16_t defaultBpm;
};

// ---- State -----------------------------------------------------------------------
Sample EmptySample;
static constexpr Instrument EmptyInstrumentMake() {
  Instrument instrument{};
  for (Sample*& slot : instrument.samples) slot = &EmptySample;
  return instrument;
}
constinit Instrument EmptyInstrument = EmptyInstrumentMake();

// ---- Static helpers --------------------------------------------------------------
// What a read does not deliver keeps the zero the buffer was cleared to.
static void ReadBytes(XmReader& reader, void* buffer, int32_t count) {
  if (StreamRead(buffer, count, reader.stream) < count) reader.shortRead = true;
}

static uint8_t ReadU8(XmReader& reader) {
  uint8_t value = 0;
  ReadBytes(reader, &value, 1);
  return value;
}

static uint16_t ReadU16(XmReader& reader) {
  uint8_t bytes[2] = {};
  ReadBytes(reader, bytes, 2);
  return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

static uint32_t ReadU32(XmReader& reader) {
  uint8_t bytes[4] = {};
  ReadBytes(reader, bytes, 4);
  return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
}

// Positions past what a 32-bit stream can address stop at its last one: the
// reads there find no data, as past the end of the file.
static void SeekTo(XmReader& reader, int64_t position) {
  if (position > INT32_MAX) position = INT32_MAX;
  StreamSeek(reader.stream, static_cast<int32_t>(position), 0);
}

static void Skip(XmReader& reader, int32_t count) {
  StreamSeek(reader.stream, count, 1);
}

// A stored text of size bytes, zero-terminated in name (size + 1 bytes);
// stored zero bytes end it early.
static void ReadName(XmReader& reader, char* name, int32_t size) {
  ReadBytes(reader, name, size);
  name[size] = '\0';
}

// The identification, the names and the version at the start of the file.
static bool HeaderIdentify(XmReader& reader, Song* song) {
  char identification[XmIdentificationSize] = {};
  SeekTo(reader, 0);
  ReadBytes(reader, identification, XmIdentificationSize);
  if (std::memcmp(identification, XmIdentification, XmIdentificationSize) != 0) {
    PlayerErrorSet("not an XM module");
    return false;
  }
  SeekTo(reader, SongNamePosition);
  ReadName(reader, song->name, SongNameSize);
  SeekTo(reader, TrackerNamePosition);
  ReadName(reader, song->trackerName, SongNameSize);
  SeekTo(reader, VersionPosition);
  reader.version = ReadU16(reader);
  song->version = reader.version;
  if (!reader.shortRead && reader.version < OldestVersion) {
    PlayerErrorSet("XM version %d.%02X is not supported (1.02 and later are)", reader.version >> 8,
                   reader.version & 0xFF);
    return false;
  }
  return true;
}

// The counts of the header, as stored, before any is taken.
static bool HeaderCountsCheck(const StoredHeader& header) {
  if (header.channelCount == 0 || header.channelCount > MaxChannels) {
    PlayerErrorSet("channel count %u is outside 1 ... %d", header.channelCount, MaxChannels);
    return false;
  }
  if (header.songLength == 0 || header.songLength > OrderTableSize) {
    PlayerErrorSet("song length %u is outside 1 ... %d", header.songLength, OrderTableSize);
    return false;
  }
  if (header.storedPatterns > MaxStoredPatterns) {
    PlayerErrorSet("%u patterns (at most %d)", header.storedPatterns, MaxStoredPatterns);
    return false;
  }
  if (header.instrumentCount > MaxInstruments) {
    PlayerErrorSet("%u instruments (at most %d)", header.instrumentCount, MaxInstruments);
    return false;
  }
  if (header.defaultBpm == 0 || header.defaultBpm > INT16_MAX) {
    PlayerErrorSet("default BPM %u is outside 1 ... %d", header.defaultBpm, INT16_MAX);
    return false;
  }
  return true;
}

static bool HeaderRead(XmReader& reader, Song* song, int32_t* storedPatternCount) {
  if (!HeaderIdentify(reader, song)) return false;
  song->tickHandler = XmTick;
  song->initialGlobalVolume = GlobalVolumeMaximum;

  SeekTo(reader, HeaderSizePosition);
  StoredHeader header;
  header.headerSize = ReadU32(reader);
  header.songLength = ReadU16(reader);
  header.restartPosition = ReadU16(reader);
  header.channelCount = ReadU16(reader);
  header.storedPatterns = ReadU16(reader);
  header.instrumentCount = ReadU16(reader);
  song->flags = ReadU16(reader);
  header.defaultTempo = ReadU16(reader);
  header.defaultBpm = ReadU16(reader);
  ReadBytes(reader, song->orders, OrderTableSize);
  if (reader.shortRead) {
    PlayerErrorSet("file ends inside the module header");
    return false;
  }
  if (!HeaderCountsCheck(header)) return false;
  song->songLength = static_cast<int16_t>(header.songLength);
  song->restartPosition = static_cast<int16_t>(header.restartPosition < header.songLength ? header.restartPosition : 0);
  song->channelCount = static_cast<int16_t>(header.channelCount);
  song->instrumentCount = static_cast<int16_t>(header.instrumentCount);
  song->defaultBpm = static_cast<int16_t>(header.defaultBpm);
  // A start speed the format cannot hold plays as the nearest one it can.
  song->defaultTempo = static_cast<int16_t>(std::clamp(header.defaultTempo, MinDefaultTempo, MaxDefaultTempo));

  song->usedPatternCount = 0;
  for (int32_t i = 0; i < song->songLength; i++) {
    if (song->orders[i] >= song->usedPatternCount) song->usedPatternCount = song->orders[i] + 1;
  }
  song->patternCount = std::max<int32_t>(header.storedPatterns, song->usedPatternCount);
  *storedPatternCount = header.storedPatterns;
  SeekTo(reader, int64_t{HeaderSizePosition} + header.headerSize);
  return true;
}

static Note* NotesAllocate(const Song* song, int32_t rowCount) {
  const size_t count = static_cast<size_t>(rowCount) * static_cast<size_t>(song->channelCount);
  Note* notes = static_cast<Note*>(std::calloc(count, sizeof(Note)));
  if (!notes) PlayerErrorSet("out of memory");
  return notes;
}

static void NoteRead(XmReader& reader, Note* note) {
  uint8_t first = ReadU8(reader);
  if (first & PackedNoteFlag) {
    if (first & 0x01) note->note = ReadU8(reader);
    if (first & 0x02) note->instrument = ReadU8(reader);
    if (first & 0x04) note->volume = ReadU8(reader);
    if (first & 0x08) note->effect = ReadU8(reader);
    if (first & 0x10) note->param = ReadU8(reader);
  } else {
    note->note = first;
    note->instrument = ReadU8(reader);
    note->volume = ReadU8(reader);
    note->effect = ReadU8(reader);
    note->param = ReadU8(reader);
  }
  if (note->note == StoredKeyOff) note->note = KeyOffNote;
  if (note->instrument > MaxInstrumentNumber) note->instrument = 0;
}

static bool NoteIsEmpty(const Note& note) {
  return note.note == 0 && note.instrument == 0 && note.volume == 0 && note.effect == 0 && note.param == 0;
}

// A pattern whose every cell is empty plays as 64 empty rows, whatever row
// count its header states: trackers store their blank patterns so.
static bool PatternEmptyLengthen(const Song* song, Pattern* pattern) {
  if (pattern->rowCount == DefaultPatternRows) return true;
  const int64_t noteCount = int64_t{pattern->rowCount} * song->channelCount;
  for (int64_t k = 0; k < noteCount; k++) {
    if (!NoteIsEmpty(pattern->notes[k])) return true;
  }
  std::free(pattern->notes);
  pattern->rowCount = DefaultPatternRows;
  pattern->notes = NotesAllocate(song, DefaultPatternRows);
  return pattern->notes != nullptr;
}

static bool PatternsRead(XmReader& reader, Song* song, int32_t storedPatterns) {
  song->patterns = static_cast<Pattern*>(std::calloc(static_cast<size_t>(song->patternCount), sizeof(Pattern)));
  if (!song->patterns) {
    PlayerErrorSet("out of memory");
    return false;
  }
  for (int32_t i = 0; i < storedPatterns; i++) {
    Pattern* pattern = &song->patterns[i];
    int64_t start = StreamTell(reader.stream);
    uint32_t headerLength = ReadU32(reader);
    ReadU8(reader);  // packing type
    uint16_t rowCount = reader.version == ShortPatternHeaderVersion ? ReadU8(reader) + 1 : ReadU16(reader);
    uint16_t packedSize = ReadU16(reader);
    // The packed data begins where the header says it ends, but never before
    // what has been read of it already.
    if (start + headerLength > StreamTell(reader.stream)) SeekTo(reader, start + headerLength);
    if (rowCount > MaxPatternRows) {
      PlayerErrorSet("pattern %d has %u rows (at most %d)", i, rowCount, MaxPatternRows);
      return false;
    }
    // A pattern stored with no rows plays as an empty pattern of the usual length.
    bool empty = rowCount == 0 || packedSize == 0;
    pattern->rowCount = rowCount == 0 ? DefaultPatternRows : rowCount;
    pattern->notes = NotesAllocate(song, pattern->rowCount);
    if (!pattern->notes) return false;
    if (!empty) {
      int32_t noteCount = pattern->rowCount * song->channelCount;
      for (int32_t k = 0; k < noteCount; k++) NoteRead(reader, &pattern->notes[k]);
    }
    if (reader.shortRead) {
      PlayerErrorSet("file ends inside pattern %d", i);
      return false;
    }
    if (!PatternEmptyLengthen(song, pattern)) return false;
  }
  for (int32_t i = storedPatterns; i < song->usedPatternCount; i++) {
    song->patterns[i].rowCount = DefaultPatternRows;
    song->patterns[i].notes = NotesAllocate(song, DefaultPatternRows);
    if (!song->patterns[i].notes) return false;
  }
  return true;
}

// Envelope limits: at most 12 points; a sustain or loop point that does not
// exist is no sustain or loop; fewer than 2 points is no envelope.
static void EnvelopeLimit(Envelope* envelope) {
  if (envelope->pointCount > MaxEnvelopePoints) envelope->pointCount = MaxEnvelopePoints;
  if (envelope->sustain >= envelope->pointCount) envelope->type &= static_cast<uint8_t>(~EnvelopeSustain);
  if (envelope->loopStart >= envelope->pointCount || envelope->loopEnd >= envelope->pointCount) {
    envelope->type &= static_cast<uint8_t>(~EnvelopeLoop);
  }
  if (envelope->pointCount < 2) envelope->type = 0;
}

static void EnvelopePointsRead(XmReader& reader, Envelope* envelope) {
  for (EnvelopePoint& point : envelope->points) {
    point.x = ReadU16(reader);
    point.y = ReadU16(reader);
  }
}

static void InstrumentHeaderRead(XmReader& reader, Instrument* instrument) {
  Envelope& volume = instrument->volumeEnvelope;
  Envelope& panning = instrument->panningEnvelope;
  ReadU32(reader);  // sample header size: sample headers are always 40 bytes
  ReadBytes(reader, instrument->sampleMap, NoteMapSize);
  EnvelopePointsRead(reader, &volume);
  EnvelopePointsRead(reader, &panning);
  volume.pointCount = ReadU8(reader);
  panning.pointCount = ReadU8(reader);
  volume.sustain = ReadU8(reader);
  volume.loopStart = ReadU8(reader);
  volume.loopEnd = ReadU8(reader);
  panning.sustain = ReadU8(reader);
  panning.loopStart = ReadU8(reader);
  panning.loopEnd = ReadU8(reader);
  volume.type = ReadU8(reader);
  panning.type = ReadU8(reader);
  instrument->vibratoType = ReadU8(reader);
  instrument->vibratoSweep = ReadU8(reader);
  instrument->vibratoDepth = ReadU8(reader);
  instrument->vibratoRate = ReadU8(reader);
  instrument->fadeout = static_cast<uint16_t>(ReadU16(reader) * 2);
  EnvelopeLimit(&volume);
  EnvelopeLimit(&panning);
}

// The mixer plays up to the loop end and reads one value past it, so a loop
// that reaches past the sample's length is cut back to it; a loop of no
// length is no loop.
static void SampleLoopFit(Sample* sample, uint32_t loopStart, uint32_t loopLength) {
  const uint32_t length = static_cast<uint32_t>(sample->length);
  if (loopStart >= length) loopLength = 0;
  else if (uint64_t{loopStart} + loopLength > length) loopLength = length - loopStart;
  if (loopLength == 0) {
    loopStart = 0;
    loopLength = length;
    sample->loopMode = LoopNone;
  }
  sample->loopStart = static_cast<int32_t>(loopStart);
  sample->loopLength = static_cast<int32_t>(loopLength);
}

static bool SampleHeaderRead(XmReader& reader, Sample* sample, int32_t instrumentIndex, int32_t slot) {
  uint32_t length = ReadU32(reader);
  uint32_t loopStart = ReadU32(reader);
  uint32_t loopLength = ReadU32(reader);
  sample->volume = ReadU8(reader);
  sample->finetune = static_cast<int8_t>(ReadU8(reader));
  uint8_t type = ReadU8(reader);
  sample->panning = ReadU8(reader);
  sample->relativeNote = static_cast<int8_t>(ReadU8(reader));
  Skip(reader, SampleReservedBytes);
  ReadName(reader, sample->name, ItemNameSize);

  sample->loopMode = LoopNone;
  sample->bits = 8;
  if ((type & SampleLoopBits) == SampleForwardBit) sample->loopMode = LoopForward;
  if (type & SamplePingPongBit) sample->loopMode = LoopPingPong;
  if (type & Sample16BitFlag) sample->bits = 16;
  if (sample->loopMode == LoopNone) {
    loopStart = 0;
    loopLength = length;
  }
  if (sample->bits == 16) {
    length /= 2;
    loopStart /= 2;
    loopLength /= 2;
  }
  if (length > MaxSampleFrames) {
    PlayerErrorSet("instrument %d sample %d has %u frames (at most %u)", instrumentIndex + 1, slot, length,
                   MaxSampleFrames);
    return false;
  }
  reader.sampleFrames += length;
  if (reader.sampleFrames > MaxSongSampleFrames) {
    PlayerErrorSet("sample data of more than %llu frames", static_cast<unsigned long long>(MaxSongSampleFrames));
    return false;
  }
  sample->length = static_cast<int32_t>(length);
  SampleLoopFit(sample, loopStart, loopLength);
  return true;
}

static int16_t* SampleBufferAllocate(int32_t length) {
  int16_t* buffer = static_cast<int16_t*>(std::calloc(static_cast<size_t>(length) + SampleGuardValues, sizeof(int16_t)));
  if (!buffer) PlayerErrorSet("out of memory");
  return buffer;
}

// How many of the next count bytes the stream holds: it holds every byte up
// to its end, so single bytes read in a binary search find that end. The
// position is left where it was.
static int32_t HeldBytes(XmReader& reader, int32_t count) {
  const int64_t start = StreamTell(reader.stream);
  auto holds = [&](int32_t n) {  // the stream holds n bytes from start
    uint8_t byte = 0;
    SeekTo(reader, start + n - 1);
    return StreamRead(&byte, 1, reader.stream) == 1;
  };
  int32_t held = count;
  if (count > 0 && !holds(count)) {
    int32_t low = 0, high = count;  // low bytes are held, high are not
    while (high - low > 1) {
      const int32_t middle = low + (high - low) / 2;
      if (holds(middle)) low = middle;
      else high = middle;
    }
    held = low;
  }
  SeekTo(reader, start);
  return held;
}

// A sample's data, sized by what the file holds: a sample the file cuts off
// ends where the file does (the last 16-bit value keeps its low byte alone),
// so a short file never makes the loader allocate more than it delivers.
static bool SampleDataRead(XmReader& reader, const Song* song, Sample* sample, int32_t instrumentIndex,
                           int32_t slot) {
  const int32_t valueBytes = sample->bits / 8;
  const int32_t storedBytes = sample->length * valueBytes;
  const int64_t start = StreamTell(reader.stream);
  const int32_t held = HeldBytes(reader, storedBytes);
  if (held < storedBytes) {
    PlayerWarningSet("file ends inside the sample data of instrument %d", instrumentIndex + 1);
    sample->length = (held + valueBytes - 1) / valueBytes;
    SampleLoopFit(sample, static_cast<uint32_t>(sample->loopStart), static_cast<uint32_t>(sample->loopLength));
  }
  const int32_t length = sample->length;
  if (length == 0) return true;
  sample->data = SampleBufferAllocate(length);
  if (!sample->data) return false;
  // 8-bit values go into the upper half of the buffer and are widened from
  // the front: each value lands at or before the byte it comes from.
  uint8_t* bytes = reinterpret_cast<uint8_t*>(sample->data) + (sample->bits == 8 ? length : 0);
  const int32_t byteCount = length * valueBytes;
  if (song->sampleReader) {
    // The hook delivers the data; the stream moves past it.
    song->sampleReader(bytes, byteCount, sample->bits, instrumentIndex, slot);
    SeekTo(reader, start + storedBytes);
  } else {
    // What a cut-off 16-bit value lacks keeps the buffer's zero fill.
    StreamRead(bytes, byteCount, reader.stream);
  }
  if (sample->bits == 8) {
    for (int32_t k = 0; k < length; k++) sample->data[k] = static_cast<int16_t>(static_cast<int8_t>(bytes[k]) * EightBitScale);
  }
  if (!song->sampleReader) {
    uint16_t sum = 0;
    for (int32_t k = 0; k < length; k++) {
      sum = static_cast<uint16_t>(sum + static_cast<uint16_t>(sample->data[k]));
      sample->data[k] = static_cast<int16_t>(sum);
    }
  }
  int32_t loopEnd = sample->loopStart + sample->loopLength;
  if (sample->loopMode == LoopForward) sample->data[loopEnd] = sample->data[sample->loopStart];
  if (sample->loopMode == LoopPingPong) sample->data[loopEnd] = sample->data[loopEnd - 1];
  return true;
}

// An instrument's header and its sample headers; the data follows later.
static bool InstrumentHeadersRead(XmReader& reader, Song* song, int32_t index) {
  Instrument* instrument = &song->instruments[index];
  int64_t start = StreamTell(reader.stream);
  uint32_t headerSize = ReadU32(reader);
  int64_t end = start + headerSize;
  ReadName(reader, instrument->name, ItemNameSize);
  Skip(reader, InstrumentTypeBytes);
  uint16_t sampleCount = ReadU16(reader);
  if (reader.shortRead) PlayerWarningSet("file ends early, at instrument %d", index + 1);
  if (sampleCount > MaxSamplesPerInstrument) {
    PlayerErrorSet("instrument %d has %u samples (at most %d)", index + 1, sampleCount, MaxSamplesPerInstrument);
    return false;
  }
  // The sample headers begin where the instrument header says it ends, but
  // never before what has been read of it already.
  if (sampleCount == 0) {
    for (int32_t slot = 0; slot < MaxSamplesPerInstrument; slot++) instrument->samples[slot] = &EmptySample;
    if (end > StreamTell(reader.stream)) SeekTo(reader, end);
    return true;
  }
  instrument->sampleCount = sampleCount;
  InstrumentHeaderRead(reader, instrument);
  if (end > StreamTell(reader.stream)) SeekTo(reader, end);

  for (int32_t slot = 0; slot < sampleCount; slot++) {
    Sample* sample = static_cast<Sample*>(std::calloc(1, sizeof(Sample)));
    instrument->samples[slot] = sample;
    if (!sample) {
      PlayerErrorSet("out of memory");
      return false;
    }
    if (!SampleHeaderRead(reader, sample, index, slot)) return false;
  }
  for (int32_t slot = sampleCount; slot < MaxSamplesPerInstrument; slot++) instrument->samples[slot] = &EmptySample;
  if (reader.shortRead) PlayerWarningSet("file ends early, at instrument %d", index + 1);
  return true;
}

// The data of an instrument's samples, one after the other in slot order.
static bool InstrumentDataRead(XmReader& reader, Song* song, int32_t index) {
  Instrument* instrument = &song->instruments[index];
  for (int32_t slot = 0; slot < instrument->sampleCount; slot++) {
    Sample* sample = instrument->samples[slot];
    if (!SampleDataRead(reader, song, sample, index, slot)) return false;
  }
  return true;
}

// ---- Operations --------------------------------------------------------------------
// Version 1.04 stores the patterns, then each instrument with its sample data;
// earlier versions store the instruments first, then the patterns, then the
// data of every sample in instrument order.
bool XmLoad(Song* song, PlayerStream* stream) {
  XmReader reader = {stream, false, 0, 0};
  int32_t storedPatterns = 0;
  if (!HeaderRead(reader, song, &storedPatterns)) return false;
  const bool splitLayout = reader.version < SplitLayoutBefore;
  if (!splitLayout && !PatternsRead(reader, song, storedPatterns)) return false;
  if (song->instrumentCount > 0) {
    song->instruments = static_cast<Instrument*>(std::calloc(static_cast<size_t>(song->instrumentCount), sizeof(Instrument)));
    if (!song->instruments) {
      PlayerErrorSet("out of memory");
      return false;
    }
  }
  for (int32_t i = 0; i < song->instrumentCount; i++) {
    if (!InstrumentHeadersRead(reader, song, i)) return false;
    if (!splitLayout && !InstrumentDataRead(reader, song, i)) return false;
  }
  if (!splitLayout) return true;
  if (!PatternsRead(reader, song, storedPatterns)) return false;
  for (int32_t i = 0; i < song->instrumentCount; i++) {
    if (!InstrumentDataRead(reader, song, i)) return false;
  }
  return true;
}
