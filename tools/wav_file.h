// WAV files of 16-bit stereo 44100 Hz sound, written as the sound is made.
// The header goes first with the frames expected and is written again at
// the end when the frames written differ, so it always tells the frames the
// file holds, also when the writer stops early. A pipe, a FIFO or a device
// cannot be written again: there the header says the length is unknown
// (sizes 0xFFFFFFFF, as streaming writers put it) and a reader reads to the
// end. The file is complete or absent (see tools/output_file.h).
#pragma once
#include <cstdint>
#include <string>

#include "dod/xm.h"
#include "tools/output_file.h"

constexpr int32_t WavFrameBytes = 4;    // two signed 16-bit samples, left then right
constexpr int32_t WavHeaderBytes = 44;
constexpr int64_t WavMaximumFrames = (0xFFFFFFFFll - (WavHeaderBytes - 8)) / WavFrameBytes;  // RIFF sizes are 32-bit
constexpr int64_t WavUnknownFrames = -1;  // a header for a stream: its sizes say "to the end"
constexpr uint32_t WavUnknownSize = 0xFFFFFFFF;

struct WavFile {
  OutputFile output;
  int64_t expected = 0;  // frames the header written first tells
  int64_t frames = 0;    // frames written so far
  bool stream = false;   // written directly (pipe, device): the header cannot be written again
  uint32_t used = 0;     // bytes waiting in the buffer
  uint8_t buffer[1 << 16];
};

void WavHeaderMake(uint8_t header[WavHeaderBytes], int64_t frames);         // the 44-byte header of a file of that many frames (WavUnknownFrames: of a stream)
bool WavFileOpen(WavFile* wav, const std::string& path, int64_t expected);  // start the file, expecting that many frames (0: unknown); false with wav->output.error set
bool WavFileWrite(WavFile* wav, const int16_t* frames, int32_t count);       // append count interleaved frames; false after a write error
bool WavFileCommit(WavFile* wav, bool sync);                                  // true header, on the disk when sync, take the real name; false (nothing left) on failure
uint64_t WavFileBytes(const WavFile* wav);                                    // bytes the file holds: header and frames
void WavFileDiscard(WavFile* wav);                                            // close and remove what was written
