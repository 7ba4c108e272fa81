// PNG writing for frame captures: 8-bit RGB, zlib-compressed.
#pragma once
#include <cstdint>

#include "display/display.h"

bool PngWrite(const char* path, const Rgb* pixels, int32_t width, int32_t height);  // rows top-down; false on any error
