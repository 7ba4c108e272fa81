// Reads the PNG files our writer makes (8-bit RGB, one IDAT stream, filter 0
// on every row) back into pixels, for tests that compare frames.
#pragma once
#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "display/display.h"

// The pixels of a PNG file, rows top-down; empty when it is not one our writer made.
inline std::vector<Rgb> PngRead(const std::string& path, int32_t* width, int32_t* height) {
  std::ifstream file(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), {});
  auto be32 = [&](size_t at) {
    return uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
  };
  std::vector<uint8_t> packed;
  *width = *height = 0;
  for (size_t at = 8; at + 12 <= bytes.size();) {
    uint32_t length = be32(at);
    std::string type(bytes.data() + at + 4, bytes.data() + at + 8);
    if (at + 12 + length > bytes.size()) break;
    if (type == "IHDR") {
      *width = int32_t(be32(at + 8));
      *height = int32_t(be32(at + 12));
    } else if (type == "IDAT") {
      packed.insert(packed.end(), bytes.data() + at + 8, bytes.data() + at + 8 + length);
    }
    at += 12 + length;
  }
  std::vector<uint8_t> raw(size_t(*height) * (1 + 3 * size_t(*width)));
  uLongf rawSize = raw.size();
  if (raw.empty() || uncompress(raw.data(), &rawSize, packed.data(), packed.size()) != Z_OK || rawSize != raw.size())
    return {};
  std::vector<Rgb> pixels;
  for (int32_t y = 0; y < *height; y++) {
    const uint8_t* row = &raw[size_t(y) * (1 + 3 * size_t(*width))];
    if (row[0] != 0) return {};  // our writer uses no filters
    for (int32_t x = 0; x < *width; x++)
      pixels.push_back(Rgb(row[1 + 3 * x] | row[2 + 3 * x] << 8 | row[3 + 3 * x] << 16));
  }
  return pixels;
}
