// PNG encoding for frame captures: 8-bit RGB, no row filters, zlib at its
// fastest level (the pixels are the same at every level; level 1 is about
// twice as fast as the default). An encoder keeps its buffers and its zlib
// stream from frame to frame; one encoder per thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "display/display.h"

struct PngEncoder;

PngEncoder* PngEncoderCreate();                    // a new encoder; null when out of memory
void PngEncoderFree(PngEncoder* encoder);          // release it and its buffers
bool PngEncode(PngEncoder* encoder, const Rgb* pixels, int32_t width, int32_t height);  // rows top-down; false on a zlib failure
const std::vector<uint8_t>& PngEncoderBytes(const PngEncoder* encoder);  // the whole file of the last PngEncode, valid until the next
