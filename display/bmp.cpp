// BMP decoding from memory: uncompressed 1-, 4- and 8-bit palettized and
// 24- and 32-bit pictures, bottom-up or top-down. The whole layout is checked
// against the given size before a surface is made, so decoding never reads
// past the data and a malformed picture leaves no surface behind.
#include <algorithm>
#include <array>
#include <cstddef>

#include "display/display_local.h"

// ---- Constants ---------------------------------------------------------------
constexpr uint64_t FileHeaderSize = 14;   // "BM", file size, two reserved words, pixel offset
constexpr uint64_t InfoHeaderSize = 40;   // the smallest info header read; larger ones are accepted
constexpr uint32_t CompressionNone = 0;

// ---- Types ---------------------------------------------------------------------
struct BmpLayout {
  int32_t width, height;  // height > 0
  bool topDown;           // rows stored top row first (negative height in the file)
  uint32_t bits;          // bits per pixel: 1, 4, 8, 24 or 32
  uint64_t pixelOffset;   // first byte of the first stored row
  uint64_t stride;        // bytes from one stored row to the next (padded to 4)
  std::array<Rgb, 256> palette;  // entries past the file's palette are black
};

// ---- Static helpers ------------------------------------------------------------------
static uint32_t Read16(const uint8_t* p) { return static_cast<uint32_t>(p[0] | p[1] << 8); }
static uint32_t Read32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// Rgb of a blue, green, red byte triple, the order of the file.
static Rgb BgrToRgb(const uint8_t* p) {
  return static_cast<Rgb>(p[2]) | static_cast<Rgb>(p[1]) << 8 | static_cast<Rgb>(p[0]) << 16;
}

static bool BmpLayoutRead(const uint8_t* bmp, uint64_t size, BmpLayout* layout) {
  if (!bmp || size < FileHeaderSize + InfoHeaderSize || bmp[0] != 'B' || bmp[1] != 'M') return false;
  uint64_t infoSize = Read32(bmp + 14);
  if (infoSize < InfoHeaderSize || FileHeaderSize + infoSize > size) return false;
  int64_t width = static_cast<int32_t>(Read32(bmp + 18));
  int64_t height = static_cast<int32_t>(Read32(bmp + 22));
  uint32_t planes = Read16(bmp + 26), bits = Read16(bmp + 28), compression = Read32(bmp + 30);
  uint32_t coloursUsed = Read32(bmp + 46);
  bool topDown = height < 0;
  if (topDown) height = -height;
  if (!SurfaceSizeFits(width, height)) return false;
  if (planes != 1 || compression != CompressionNone) return false;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return false;

  layout->palette.fill(0);
  if (bits <= 8) {
    uint64_t entries = coloursUsed == 0 ? uint64_t{1} << bits : coloursUsed;
    entries = std::min<uint64_t>(entries, uint64_t{1} << bits);  // more could never be indexed
    uint64_t paletteOffset = FileHeaderSize + infoSize;
    if (paletteOffset + 4 * entries > size) return false;
    for (size_t i = 0; i < entries; i++) layout->palette[i] = BgrToRgb(bmp + paletteOffset + 4 * i);
  }

  uint64_t rowBytes = (static_cast<uint64_t>(width) * bits + 7) / 8;
  uint64_t stride = (static_cast<uint64_t>(width) * bits + 31) / 32 * 4;
  uint64_t pixelOffset = Read32(bmp + 10);
  if (pixelOffset < FileHeaderSize + infoSize) return false;
  // The last row may come without its padding.
  if (pixelOffset + stride * static_cast<uint64_t>(height - 1) + rowBytes > size) return false;

  layout->width = static_cast<int32_t>(width);
  layout->height = static_cast<int32_t>(height);
  layout->topDown = topDown;
  layout->bits = bits;
  layout->pixelOffset = pixelOffset;
  layout->stride = stride;
  return true;
}

static void RowDecode(const BmpLayout& layout, const uint8_t* from, Rgb* to) {
  int32_t width = layout.width;
  switch (layout.bits) {
    case 1:
      for (int32_t x = 0; x < width; x++) to[x] = layout.palette[from[x >> 3] >> (7 - (x & 7)) & 1];
      break;
    case 4:
      for (int32_t x = 0; x < width; x++) to[x] = layout.palette[from[x >> 1] >> ((x & 1) ? 0 : 4) & 15];
      break;
    case 8:
      for (int32_t x = 0; x < width; x++) to[x] = layout.palette[from[x]];
      break;
    case 24:
      for (int32_t x = 0; x < width; x++) to[x] = BgrToRgb(from + 3 * x);
      break;
    default:  // 32: blue, green, red, unused
      for (int32_t x = 0; x < width; x++) to[x] = BgrToRgb(from + 4 * x);
      break;
  }
}

// ---- Operations ---------------------------------------------------------------------------
SpriteHandle SurfaceLoadBmpSized(SpriteHandle handle, const uint8_t* bmp, size_t size, int32_t mode) {
  BmpLayout layout;
  if (!BmpLayoutRead(bmp, size, &layout)) return 0;
  handle = SurfaceCreate(handle, layout.width, layout.height, mode);
  Surface* surface = SurfaceFind(handle);
  if (!surface) return 0;
  for (int32_t row = 0; row < layout.height; row++) {
    int32_t y = layout.topDown ? row : layout.height - 1 - row;
    RowDecode(layout, bmp + layout.pixelOffset + layout.stride * static_cast<uint64_t>(row),
              surface->pixels.data() + static_cast<ptrdiff_t>(y) * layout.width);
  }
  return handle;
}

// Trusted, embedded pictures only: the size comes from the file header itself.
SpriteHandle SurfaceLoadBmp(SpriteHandle handle, const uint8_t* bmp, int32_t mode) {
  if (!bmp || bmp[0] != 'B' || bmp[1] != 'M') return 0;
  return SurfaceLoadBmpSized(handle, bmp, Read32(bmp + 2), mode);
}
