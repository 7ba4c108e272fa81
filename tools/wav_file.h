// WAV files of sound as the renderer makes it (16-bit or 32-bit float, mono
// or stereo, any rate), written as the sound is made. The header goes first
// with the frames expected and is written again at the end when the frames
// written differ, so it always tells the frames the file holds, also when
// the writer stops early. A pipe, a FIFO or a device cannot be written
// again: there the header says the length is unknown (sizes 0xFFFFFFFF, as
// streaming writers put it) and a reader reads to the end. The file is
// complete or absent (see tools/output_file.h).
#pragma once
#include <cstdint>
#include <string>

#include "dod/xm.h"
#include "tools/output_file.h"

// What the samples are. Float files carry the format chunk's extension size
// and a fact chunk, as readers of non-integer formats expect.
struct WavFormat {
  int32_t rate = XmMixRate;  // frames per second
  int32_t channels = 2;      // 1 or 2 (left, right)
  bool isFloat = false;      // 32-bit IEEE float samples (1.0 full scale); else signed 16-bit
};

constexpr int32_t WavFrameBytesOf(const WavFormat& format) { return format.channels * (format.isFloat ? 4 : 2); }
constexpr int32_t WavHeaderBytesOf(const WavFormat& format) { return format.isFloat ? 58 : 44; }
// RIFF sizes are 32-bit: the most frames a file of that format holds.
constexpr int64_t WavMaximumFramesOf(const WavFormat& format) {
  return (0xFFFFFFFFll - (WavHeaderBytesOf(format) - 8)) / WavFrameBytesOf(format);
}

constexpr int32_t WavFrameBytes = WavFrameBytesOf(WavFormat{});      // 16-bit stereo: left then right
constexpr int32_t WavHeaderBytes = WavHeaderBytesOf(WavFormat{});
constexpr int32_t WavHeaderBytesMost = 58;
constexpr int64_t WavMaximumFrames = WavMaximumFramesOf(WavFormat{});
constexpr int64_t WavUnknownFrames = -1;  // a header for a stream: its sizes say "to the end"
constexpr uint32_t WavUnknownSize = 0xFFFFFFFF;

struct WavFile {
  OutputFile output;
  WavFormat format;
  int64_t expected = 0;  // frames the header written first tells
  int64_t frames = 0;    // frames written so far
  bool stream = false;   // written directly (pipe, device): the header cannot be written again
  uint32_t used = 0;     // bytes waiting in the buffer
  uint8_t buffer[1 << 16];
};

int32_t WavHeaderMake(uint8_t header[WavHeaderBytesMost], const WavFormat& format, int64_t frames);  // the header of a file of that many frames (WavUnknownFrames: of a stream); its size
bool WavFileOpen(WavFile* wav, const std::string& path, int64_t expected, const WavFormat& format = WavFormat{});  // start the file, expecting that many frames (0: unknown); false with wav->output.error set
bool WavFileWrite(WavFile* wav, const void* frames, int32_t count);  // append count interleaved frames of the format (int16_t or float values); false after a write error
bool WavFileCommit(WavFile* wav, bool sync);                         // true header, on the disk when sync, take the real name; false (nothing left) on failure
uint64_t WavFileBytes(const WavFile* wav);                           // bytes the file holds: header and frames
void WavFileDiscard(WavFile* wav);                                   // close and remove what was written
