// dod-xm run as a child process by the tests: its standard input and output
// set up as a case needs, its messages caught, and a signal sent to it once it
// is under way; and the WAV files it writes, read back.
#pragma once
#include <sys/resource.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dod/xm.h"

struct ToolCall {
  std::vector<std::string> arguments;   // after the program name
  std::string inputPath = "/dev/null";  // standard input opened from this path ...
  bool inputPiped = false;              // ... or a pipe holding inputBytes, then ending
  std::vector<uint8_t> inputBytes;      // at most a pipe's capacity (64 KiB)
  int inputDescriptor = -1;             // ... or this descriptor, when not -1
  std::string outputPath;               // standard output into this file; "" caught
  rlim_t fileLimit = 0;                 // > 0: the most bytes a file it writes may hold
  int signal = 0;                       // sent once ready() says so (polled every millisecond) ...
  std::function<bool()> ready;
  size_t readyOutputBytes = 0;          // ... or once this much standard output was caught, when > 0
};

struct ToolRun {
  int exitCode = -1;     // -1 when it did not exit by itself
  int signal = 0;        // the signal that ended it, if one did
  std::string output;    // what it wrote on standard output (when caught)
  std::string errors;    // what it wrote on standard error
};

ToolRun ToolRunWith(const ToolCall& call);                                   // run dod-xm from the build folder
std::vector<uint8_t> FileBytes(const std::string& path);                     // the whole file; empty when missing
void FileBytesWrite(const std::string& path, const std::vector<uint8_t>& bytes);
// What a WAV file holds, read from its header (checked against its size and
// itself: bytes per second and per frame, the fact chunk of float files).
struct WavContent {
  uint16_t formatTag = 0;      // 1 integer, 3 float
  uint16_t channels = 0;
  uint32_t rate = 0;
  uint16_t bits = 0;
  std::vector<uint8_t> data;   // the samples' bytes
};

WavContent WavRead(const std::vector<uint8_t>& wav);
std::vector<int16_t> WavSamples(const std::vector<uint8_t>& wav);            // checks for 16-bit stereo 44100 Hz; the samples
std::vector<int16_t> RingFramesOf(const std::vector<uint8_t>& module, int64_t frames);  // what the output ring gets first
std::vector<uint8_t> PassBytesOf(const std::vector<uint8_t>& module, const XmRenderOptions& options);  // one pass with these options, as bytes
