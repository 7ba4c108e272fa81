// Tiny XM modules made in memory for the player's tests, and file callbacks
// that serve them. Every field is written as the file stores it, so a test can
// also write values no tracker would (odd sizes, counts, loop points).
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "dod/xm.h"

// One pattern cell, as stored (note 97 is key off).
struct XmCell {
  uint8_t note = 0;
  uint8_t instrument = 0;
  uint8_t volume = 0;
  uint8_t effect = 0;
  uint8_t param = 0;
};

struct XmPatternLayout {
  uint16_t rows = 64;           // row count (version 1.02 stores rows - 1 in one byte)
  int64_t headerLength = -1;    // stored pattern header length; -1: 9 (8 in version 1.02); larger pads with zeros
  std::vector<XmCell> cells;    // row-major, rows x channels; missing cells are empty
  bool storeEmpty = false;      // packed size 0 and no note data
  bool packed = true;           // packed cells (flag byte) or all five bytes per cell
};

struct XmEnvelopePoint {
  uint16_t x = 0;
  uint16_t y = 0;
};

struct XmSampleLayout {
  std::vector<uint8_t> data;    // bytes as stored (delta-coded)
  int64_t lengthBytes = -1;     // stored length in bytes; -1: data.size()
  uint32_t loopStart = 0;       // bytes, as stored
  uint32_t loopLength = 0;      // bytes, as stored
  uint8_t type = 0;             // bits 0-1 loop kind, bit 4 16-bit
  uint8_t volume = 64;
  int8_t finetune = 0;
  uint8_t panning = 128;
  int8_t relativeNote = 0;
  std::string name;             // at most 22 characters are stored
};

struct XmInstrumentLayout {
  std::vector<XmSampleLayout> samples;
  int32_t storedSampleCount = -1;   // -1: samples.size()
  int64_t headerSize = -1;          // -1: 263 with samples, 29 without
  std::array<uint8_t, 96> sampleMap{};
  std::vector<XmEnvelopePoint> volumePoints;   // at most 12 are written
  std::vector<XmEnvelopePoint> panningPoints;
  int32_t volumePointCount = -1;    // -1: volumePoints.size()
  int32_t panningPointCount = -1;
  uint8_t volumeSustain = 0, volumeLoopStart = 0, volumeLoopEnd = 0;
  uint8_t panningSustain = 0, panningLoopStart = 0, panningLoopEnd = 0;
  uint8_t volumeType = 0, panningType = 0;
  uint8_t vibratoType = 0, vibratoSweep = 0, vibratoDepth = 0, vibratoRate = 0;
  uint16_t fadeout = 0;             // as stored (the loader doubles it)
  std::string name;                 // at most 22 characters are stored
};

struct XmModuleLayout {
  std::string identification = "Extended Module: ";  // first 17 bytes
  std::string name;                    // module name, at most 20 characters stored
  std::string trackerName;             // at most 20 characters stored
  uint16_t version = 0x0104;           // 0x0102 and 0x0103: instruments before patterns, sample data after them
  uint32_t headerSize = 276;
  uint16_t songLength = 1;
  uint16_t restartPosition = 0;
  uint16_t channels = 2;
  int32_t storedPatternCount = -1;     // -1: patterns.size()
  int32_t storedInstrumentCount = -1;  // -1: instruments.size()
  uint16_t flags = 1;                  // bit 0 linear frequency table
  uint16_t tempo = 6;
  uint16_t bpm = 125;
  std::vector<uint8_t> orders = {0};   // the rest of the 256 entries are 0
  std::vector<XmPatternLayout> patterns;
  std::vector<XmInstrumentLayout> instruments;
};

std::vector<uint8_t> XmBuild(const XmModuleLayout& layout);           // the module's bytes
XmSampleLayout XmSample8(const std::vector<int8_t>& values);        // 8-bit sample of these values (delta-coded)
XmSampleLayout XmSample16(const std::vector<int16_t>& values);      // 16-bit sample of these values (delta-coded)
XmModuleLayout XmSimpleModule();   // 2 channels, one 4-row pattern, one instrument with a short 8-bit sample

// ---- Memory-backed file callbacks ------------------------------------------------
// Every name opens the registered bytes; each handle has its own position.
struct XmMemoryLog {
  int32_t opens = 0;
  int32_t closes = 0;
  std::string lastName;
};

void XmMemoryCallbacksRegister(const std::vector<uint8_t>& bytes);  // register the five callbacks over a copy of bytes
XmMemoryLog& XmMemoryLogGet();                                      // calls since the last registration
Song* XmLoadBytes(const std::vector<uint8_t>& bytes, SampleReader reader = nullptr);  // register and SongLoad("")

// A module built and loaded from memory for the length of a test; song is
// null when the loader refuses it (XmLastError says why).
struct XmLoaded {
  std::vector<uint8_t> bytes;
  Song* song;
  explicit XmLoaded(const XmModuleLayout& layout) : bytes(XmBuild(layout)), song(SongLoadMemory(bytes.data(), bytes.size())) {}
  ~XmLoaded() { SongFree(song); }
  XmLoaded(const XmLoaded&) = delete;
  XmLoaded& operator=(const XmLoaded&) = delete;
};
