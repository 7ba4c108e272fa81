// WAV files of 16-bit stereo 44100 Hz sound, written as the sound is made.
// The header is written last, so it always tells the frames the file holds,
// also when the writer stops early; the file is complete or absent (see
// tools/output_file.h).
#pragma once
#include <cstdint>
#include <string>

#include "tools/output_file.h"

constexpr int32_t WavFrameBytes = 4;    // two signed 16-bit samples, left then right
constexpr int32_t WavHeaderBytes = 44;
constexpr int64_t WavMaximumFrames = (0xFFFFFFFFll - (WavHeaderBytes - 8)) / WavFrameBytes;  // RIFF sizes are 32-bit

struct WavFile {
  OutputFile output;
  int64_t frames = 0;    // frames written so far
  uint32_t used = 0;     // bytes waiting in the buffer
  uint8_t buffer[1 << 16];
};

void WavHeaderMake(uint8_t header[WavHeaderBytes], int64_t frames);         // the 44-byte header of a file of that many frames
bool WavFileOpen(WavFile* wav, const std::string& path);                     // start the file; false with wav->output.error set
bool WavFileWrite(WavFile* wav, const int16_t* frames, int32_t count);       // append count interleaved frames; false after a write error
bool WavFileCommit(WavFile* wav);                                             // true header, close, take the real name; false (nothing left) on failure
void WavFileDiscard(WavFile* wav);                                            // close and remove what was written
