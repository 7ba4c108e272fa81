// Builds XM bytes field by field, in the order the format stores them.
#include "tests/player/xm_builder.h"

#include <cstring>

// ---- Types -----------------------------------------------------------------------
struct MemoryFile {
  // A copy made at registration, so the caller's vector may change or go away afterwards.
  std::vector<uint8_t> bytes;
  XmMemoryLog log;
};

struct MemoryHandle {
  // Byte offset into Memory.bytes. It may lie past the end after a seek; MemoryRead then returns
  // 0.
  int64_t position;
};

// ---- State -----------------------------------------------------------------------
static MemoryFile Memory;

// ---- Static helpers --------------------------------------------------------------
static void Put8(std::vector<uint8_t>& out, uint32_t value) {
  out.push_back(static_cast<uint8_t>(value));
}

// Low byte first, with the bits above 16 dropped: 0x0104 is stored as 04 01.
static void Put16(std::vector<uint8_t>& out, uint32_t value) {
  Put8(out, value);
  Put8(out, value >> 8);
}

static void Put32(std::vector<uint8_t>& out, uint32_t value) {
  Put16(out, value);
  Put16(out, value >> 16);
}

// A count field as the file stores it: the layout's own where it gives one
// (0 or more), else the real count, cut to the field's width by the caller.
static uint32_t CountStored(int32_t stored, size_t actual) {
  // Zero is a stored count like others, so only a negative value selects the real one. With two
  // samples and a stored count of 5 the file claims 5.
  return static_cast<uint32_t>(stored >= 0 ? static_cast<size_t>(stored) : actual);
}

// A text field of size bytes, cut or padded with zero bytes.
static void TextWrite(std::vector<uint8_t>& out, const std::string& text, size_t size) {
  // A text of exactly size characters fills the field and has no terminating zero.
  for (size_t i = 0; i < size; i++) Put8(out, i < text.size() ? static_cast<uint8_t>(text[i]) : 0);
}

static void PatternWrite(std::vector<uint8_t>& out, const XmPatternLayout& pattern, uint16_t channels,
                         uint16_t version) {
  // The cells are built in a buffer of their own because the header written before them holds
  // their total size.
  std::vector<uint8_t> data;
  if (!pattern.storeEmpty) {
    size_t cellCount = size_t{pattern.rows} * channels;
    for (size_t k = 0; k < cellCount; k++) {
      XmCell cell = k < pattern.cells.size() ? pattern.cells[k] : XmCell{};
      if (!pattern.packed) {
        for (uint8_t b : {cell.note, cell.instrument, cell.volume, cell.effect, cell.param}) Put8(data, b);
        continue;
      }
      // Bit 7 marks a packed cell and bits 0 to 4 say which fields follow; a zero field is left
      // out. Note 49, instrument 1, volume 0x40 gives 87 31 01 40, and an empty cell is the single
      // byte 80.
      uint8_t flags = 0x80;
      const uint8_t fields[5] = {cell.note, cell.instrument, cell.volume, cell.effect, cell.param};
      for (int f = 0; f < 5; f++) {
        if (fields[f]) flags |= static_cast<uint8_t>(1 << f);
      }
      Put8(data, flags);
      for (int f = 0; f < 5; f++) {
        if (fields[f]) Put8(data, fields[f]);
      }
    }
  }
  const size_t start = out.size();
  const bool shortHeader = version == 0x0102;  // one byte of rows - 1
  // The fields add up to 4 + 1 + 2 + 2 = 9 bytes, or 8 when the row count takes one byte.
  const int64_t headerLength = pattern.headerLength >= 0 ? pattern.headerLength : (shortHeader ? 8 : 9);
  Put32(out, static_cast<uint32_t>(headerLength));
  Put8(out, 0);
  if (shortHeader) {
    Put8(out, pattern.rows - 1u);
  } else {
    Put16(out, pattern.rows);
  }
  Put16(out, static_cast<uint32_t>(data.size()));
  // This only pads. A stated length below the real one is stored as given, while the header fields
  // stay complete.
  if (out.size() < start + static_cast<size_t>(headerLength)) out.resize(start + static_cast<size_t>(headerLength), 0);
  out.insert(out.end(), data.begin(), data.end());
}

static void EnvelopeWrite(std::vector<uint8_t>& out, const std::vector<XmEnvelopePoint>& points) {
  // Twelve points are written whatever the layout holds, so the envelope takes 48 bytes and the
  // fields after it keep their offsets. The number in use is stored separately.
  for (size_t p = 0; p < 12; p++) {
    XmEnvelopePoint point = p < points.size() ? points[p] : XmEnvelopePoint{};
    Put16(out, point.x);
    Put16(out, point.y);
  }
}

// The instrument header and its sample headers; the sample data goes where
// SampleDataWrite puts it.
static void InstrumentWrite(std::vector<uint8_t>& out, const XmInstrumentLayout& instrument) {
  size_t start = out.size();
  // The stored count, not the real one, decides whether the sample part of the header is written;
  // SampleDataWrite uses the same rule, so headers and data are left out together.
  uint32_t sampleCount = CountStored(instrument.storedSampleCount, instrument.samples.size());
  // Without samples the fields end at 4 + 22 + 1 + 2 = 29. With them they end at 241, and the
  // padding below adds 22 zero bytes to reach 263.
  int64_t headerSize = instrument.headerSize >= 0 ? instrument.headerSize : (sampleCount ? 263 : 29);
  Put32(out, static_cast<uint32_t>(headerSize));
  TextWrite(out, instrument.name, 22);
  Put8(out, 0);  // type
  Put16(out, sampleCount);
  if (sampleCount != 0) {
    Put32(out, 40);
    out.insert(out.end(), instrument.sampleMap.begin(), instrument.sampleMap.end());
    EnvelopeWrite(out, instrument.volumePoints);
    EnvelopeWrite(out, instrument.panningPoints);
    Put8(out, CountStored(instrument.volumePointCount, instrument.volumePoints.size()));
    Put8(out, CountStored(instrument.panningPointCount, instrument.panningPoints.size()));
    for (uint8_t b : {instrument.volumeSustain, instrument.volumeLoopStart, instrument.volumeLoopEnd,
                      instrument.panningSustain, instrument.panningLoopStart, instrument.panningLoopEnd,
                      instrument.volumeType, instrument.panningType, instrument.vibratoType,
                      instrument.vibratoSweep, instrument.vibratoDepth, instrument.vibratoRate}) {
      Put8(out, b);
    }
    Put16(out, instrument.fadeout);
  }
  // Pad (or cut) the header to its stated size.
  if (out.size() < start + static_cast<size_t>(headerSize)) out.resize(start + static_cast<size_t>(headerSize), 0);
  else if (headerSize >= 29) out.resize(start + static_cast<size_t>(headerSize));
  if (sampleCount == 0) return;
  for (const XmSampleLayout& sample : instrument.samples) {
    // Only the stated length changes here: SampleDataWrite still writes all of sample.data, so a
    // larger lengthBytes makes a file that ends early or runs into the next part.
    Put32(out, sample.lengthBytes >= 0 ? static_cast<uint32_t>(sample.lengthBytes) : static_cast<uint32_t>(sample.data.size()));
    Put32(out, sample.loopStart);
    Put32(out, sample.loopLength);
    Put8(out, sample.volume);
    Put8(out, static_cast<uint8_t>(sample.finetune));
    Put8(out, sample.type);
    Put8(out, sample.panning);
    Put8(out, static_cast<uint8_t>(sample.relativeNote));
    Put8(out, 0);  // reserved
    TextWrite(out, sample.name, 22);
  }
}

static void SampleDataWrite(std::vector<uint8_t>& out, const XmInstrumentLayout& instrument) {
  uint32_t sampleCount = CountStored(instrument.storedSampleCount, instrument.samples.size());
  if (sampleCount == 0) return;
  for (const XmSampleLayout& sample : instrument.samples) out.insert(out.end(), sample.data.begin(), sample.data.end());
}

static StreamHandle MemoryOpen(const char* name) {
  Memory.log.opens++;
  Memory.log.lastName = name;
  return new MemoryHandle{0};
}

// Frees the handle MemoryOpen allocated, so it must not be used again. Equal opens and closes in
// the log show that each handle was given back.
static int32_t MemoryClose(StreamHandle handle) {
  Memory.log.closes++;
  delete static_cast<MemoryHandle*>(handle);
  return 0;
}

static int32_t MemoryRead(void* buffer, int32_t count, StreamHandle handle) {
  MemoryHandle* h = static_cast<MemoryHandle*>(handle);
  int64_t size = static_cast<int64_t>(Memory.bytes.size());
  if (count <= 0 || h->position >= size) return 0;
  int64_t n = count;
  // A read across the end is cut short: with 10 bytes left, a count of 16 copies and returns 10.
  if (n > size - h->position) n = size - h->position;
  std::memcpy(buffer, Memory.bytes.data() + h->position, static_cast<size_t>(n));
  h->position += n;
  return static_cast<int32_t>(n);
}

static int32_t MemorySeek(StreamHandle handle, int32_t offset, int32_t mode) {
  MemoryHandle* h = static_cast<MemoryHandle*>(handle);
  if (mode == 0) h->position = offset;
  else if (mode == 1) h->position += offset;
  // A negative position would make MemoryRead copy from before the buffer, so it stops at 0.
  if (h->position < 0) h->position = 0;
  return 0;
}

static int32_t MemoryTell(StreamHandle handle) {
  return static_cast<int32_t>(static_cast<MemoryHandle*>(handle)->position);
}

// ---- Operations --------------------------------------------------------------------
std::vector<uint8_t> XmBuild(const XmModuleLayout& layout) {
  std::vector<uint8_t> out;
  TextWrite(out, layout.identification, 17);
  TextWrite(out, layout.name, 20);
  Put8(out, 0x1A);
  TextWrite(out, layout.trackerName, 20);
  Put16(out, layout.version);
  Put32(out, layout.headerSize);
  Put16(out, layout.songLength);
  Put16(out, layout.restartPosition);
  Put16(out, layout.channels);
  Put16(out, CountStored(layout.storedPatternCount, layout.patterns.size()));
  Put16(out, CountStored(layout.storedInstrumentCount, layout.instruments.size()));
  Put16(out, layout.flags);
  Put16(out, layout.tempo);
  Put16(out, layout.bpm);
  for (size_t i = 0; i < 256; i++) Put8(out, i < layout.orders.size() ? layout.orders[i] : 0);
  // The size counts from offset 60 (17 + 20 + 1 + 20 + 2) and includes its own 4 bytes: 276 is 4 +
  // 16 + 256, ending at 336. A smaller size cuts the order table, a larger one pads with zeros.
  out.resize(60 + size_t{layout.headerSize}, 0);
  // No offsets are written, so a reader finds each part by this order and the sizes stored before
  // it.
  if (layout.version >= 0x0104) {
    for (const XmPatternLayout& pattern : layout.patterns) PatternWrite(out, pattern, layout.channels, layout.version);
    for (const XmInstrumentLayout& instrument : layout.instruments) {
      InstrumentWrite(out, instrument);
      SampleDataWrite(out, instrument);
    }
  } else {
    for (const XmInstrumentLayout& instrument : layout.instruments) InstrumentWrite(out, instrument);
    for (const XmPatternLayout& pattern : layout.patterns) PatternWrite(out, pattern, layout.channels, layout.version);
    for (const XmInstrumentLayout& instrument : layout.instruments) SampleDataWrite(out, instrument);
  }
  return out;
}

XmSampleLayout XmSample8(const std::vector<int8_t>& values) {
  XmSampleLayout sample;
  int8_t previous = 0;
  for (int8_t value : values) {
    // Each byte is the step from the value before, starting from 0: 0, 40, 80, 40 become 0, 40,
    // 40, 216. The cast wraps modulo 256, so a step from 127 to -128 is stored as 1 and still
    // decodes.
    sample.data.push_back(static_cast<uint8_t>(value - previous));
    previous = value;
  }
  return sample;
}

XmSampleLayout XmSample16(const std::vector<int16_t>& values) {
  XmSampleLayout sample;
  sample.type = 0x10;
  int16_t previous = 0;
  for (int16_t value : values) {
    // The subtraction runs in int and then wraps to 16 bits: from -32768 to 32767 is 65535, stored
    // as FF FF.
    uint16_t delta = static_cast<uint16_t>(value - previous);
    sample.data.push_back(static_cast<uint8_t>(delta));
    sample.data.push_back(static_cast<uint8_t>(delta >> 8));
    previous = value;
  }
  return sample;
}

XmModuleLayout XmSimpleModule() {
  XmModuleLayout layout;
  XmPatternLayout pattern;
  pattern.rows = 4;
  // With two channels these are rows 0 and 1: a note and then a key off with an effect, both in
  // the first channel. PatternWrite fills rows 2 and 3 with empty cells.
  pattern.cells = {XmCell{49, 1, 0x40, 0, 0}, XmCell{}, XmCell{97, 0, 0, 0x0F, 0x06}, XmCell{}};
  layout.patterns.push_back(pattern);
  XmInstrumentLayout instrument;
  instrument.samples.push_back(XmSample8({0, 40, 80, 40, 0, -40, -80, -40}));
  layout.instruments.push_back(instrument);
  return layout;
}

void XmMemoryCallbacksRegister(const std::vector<uint8_t>& bytes) {
  // Open handles hold just a position, so one left from an earlier registration would go on
  // reading in the new bytes.
  Memory.bytes = bytes;
  Memory.log = XmMemoryLog{};
  PlayerSetFileCallbacks(MemoryOpen, MemoryClose, MemoryRead, MemorySeek, MemoryTell);
}

XmMemoryLog& XmMemoryLogGet() {
  // A reference to the live log: later callbacks change it, and the next registration resets it,
  // so copy it to keep the counts.
  return Memory.log;
}

Song* XmLoadBytes(const std::vector<uint8_t>& bytes, SampleReader reader) {
  // The registration outlasts this call and replaces the one before, so later opens through the
  // callbacks get these bytes too.
  XmMemoryCallbacksRegister(bytes);
  return SongLoad("", reader);
}
