// PNG frames written on worker threads: the caller hands over a copy of each
// frame and goes on drawing while the workers encode and write. Each file is
// written under a temporary name and renamed when whole, so a failed write
// leaves no cut PNG behind.
#pragma once
#include <cstdint>
#include <string>

#include "display/display.h"

bool PngFramesStart(const std::string& folder, int32_t threads, bool sync);  // start the workers (sync: each file on the disk before it takes its name); false when out of memory
bool PngFramesSubmit(const Rgb* pixels, int32_t width, int32_t height, int64_t frame);  // queue DIR/frame-NNNNNN.png (waits for a free slot); false once any write has failed
std::string PngFramesFinish(uint64_t* bytes);                      // wait for every queued frame, stop the workers; bytes written; "" or the first failure
