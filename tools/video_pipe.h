// Video files through ffmpeg: raw frames and raw music go down two pipes to
// an ffmpeg process, which encodes H.264 (yuv420p) with AAC sound into an MP4
// file. ffmpeg runs in a process group of its own, so a Ctrl-C reaches only
// the capture, which then closes the pipes: ffmpeg sees the end of both
// streams and finishes a playable file of what it was given. ffmpeg never
// outlives the capture: it is killed when the capture's process ends.
//
// The writes never wait for good: they wait in short slices, and give up
// when ffmpeg has ended, when it has stopped reading without using any CPU
// (waiting for input that the other pipe would bring: a deadlock), or soon
// after an interrupt (tools/tool_signals.h). Whenever one side ends, both
// pipes close.
#pragma once
#include <cstdint>
#include <string>

#include "display/display.h"

struct VideoOptions {
  std::string ffmpeg;   // the ffmpeg executable
  std::string output;   // the MP4 file to write
  std::string logPath;  // where ffmpeg's own output goes; empty for stderr
  int32_t width;        // pixels, even
  int32_t height;       // pixels, even
  int32_t frameRate;    // frames per second
  int32_t musicRate;    // sound frames per second, 16-bit stereo
};

std::string VideoFfmpegFind();                                   // ffmpeg's path from PATH; "" when there is none
bool VideoStart(const VideoOptions& options, std::string* failure);  // start ffmpeg; false (why in failure) when it cannot start
bool VideoFrameWrite(const Rgb* pixels);                         // the next frame, width x height pixels; false once ffmpeg has gone
bool VideoMusicWrite(const int16_t* frames, int32_t count);      // the next count sound frames, interleaved; false once ffmpeg has gone
bool VideoFinish(std::string* failure);                          // end both streams, wait for ffmpeg; true when it wrote the file
