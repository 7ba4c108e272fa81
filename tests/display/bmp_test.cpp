// BMP decoding: pictures built here in every supported depth and row order,
// and malformed or truncated ones refused without reading past their size.
#include <cstring>
#include <memory>

#include "tests/display/display_fixture.h"

namespace {

// The 3 x 2 test picture, top row first: colours for 24 and 32 bits, and
// palette indices with their palette for the palettized depths.
const std::vector<Rgb> PictureColours = {0x0000FF, 0x00FF00, 0xFF0000, 0x123456, 0xFFFFFF, 0x000001};
const std::vector<uint8_t> PictureIndices = {0, 1, 2, 3, 4, 5};
const std::vector<uint8_t> PictureBits = {1, 0, 1, 1, 0, 0};  // the 1-bit picture

// Stores the low 16 bits with the lowest byte first, as BMP fields are: 0x1234 becomes 34 12.
void Put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  b[at] = v & 0xFF;
  b[at + 1] = v >> 8 & 0xFF;
}
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (size_t i = 0; i < 4; i++) b[at + i] = v >> (8 * i) & 0xFF;
}

// The fields are written without being checked against each other, so a test can describe a file
// whose header and contents disagree. The values keep picture order whatever the sign of the
// height.
struct BmpFile {
  int32_t width = 3, height = 2;  // negative height: top-down
  uint32_t bits = 24;
  std::vector<Rgb> palette;       // written as is; coloursUsed as given
  uint32_t coloursUsed = 0;
  uint32_t infoSize = 40;
  std::vector<uint32_t> values;   // per pixel, top row first: a colour or an index
};

// Lays out the 14-byte file header, the info header, the palette and the padded rows. Bytes not
// set explicitly stay 0, among them the compression field at 30, which marks the pixels as
// uncompressed.
std::vector<uint8_t> BmpBuild(const BmpFile& f) {
  const auto columns = static_cast<uint32_t>(f.width);
  const auto rows = static_cast<uint32_t>(f.height < 0 ? -f.height : f.height);
  // Rounds the row's bits up to whole 32-bit words: 3 pixels of 24 bits are 72 bits, so 3 words or
  // 12 bytes; at 4 bits they need one word.
  uint32_t stride = (columns * f.bits + 31) / 32 * 4;
  uint32_t pixelOffset = 14 + f.infoSize + 4 * static_cast<uint32_t>(f.palette.size());
  std::vector<uint8_t> b(pixelOffset + stride * rows, 0);
  b[0] = 'B';
  b[1] = 'M';
  Put32(b, 2, static_cast<uint32_t>(b.size()));
  Put32(b, 10, pixelOffset);
  Put32(b, 14, f.infoSize);
  Put32(b, 18, static_cast<uint32_t>(f.width));
  Put32(b, 22, static_cast<uint32_t>(f.height));
  Put16(b, 26, 1);
  Put16(b, 28, f.bits);
  Put32(b, 46, f.coloursUsed);
  for (size_t i = 0; i < f.palette.size(); i++) {
    // Palette entries are stored blue, green, red and a zero byte, while an Rgb has red in its
    // lowest byte.
    Rgb c = f.palette[i];
    size_t at = 14 + f.infoSize + 4 * i;
    b[at] = c >> 16 & 0xFF;
    b[at + 1] = c >> 8 & 0xFF;
    b[at + 2] = c & 0xFF;
  }
  for (uint32_t r = 0; r < rows; r++) {
    uint32_t y = f.height < 0 ? r : rows - 1 - r;  // the picture row stored r-th
    uint8_t* row = b.data() + pixelOffset + r * stride;
    for (uint32_t x = 0; x < columns; x++) {
      uint32_t v = f.values[y * columns + x];
      switch (f.bits) {
        // The leftmost pixel goes into the highest bits: 1, 0, 1 at 1 bit gives 0xA0, and the
        // indices 3, 4, 5 at 4 bits give 0x34 0x50. The values are or-ed in, which needs the
        // zero-filled buffer and indices that fit the depth.
        case 1: row[x / 8] |= static_cast<uint8_t>(v << (7 - x % 8)); break;
        case 4: row[x / 2] |= static_cast<uint8_t>(v << (x % 2 ? 0 : 4)); break;
        case 8: row[x] = static_cast<uint8_t>(v); break;
        default:
          // At 32 bits the fourth byte of the pixel stays 0.
          row[x * (f.bits / 8)] = v >> 16 & 0xFF;
          row[x * (f.bits / 8) + 1] = v >> 8 & 0xFF;
          row[x * (f.bits / 8) + 2] = v & 0xFF;
      }
    }
  }
  return b;
}

BmpFile Picture(uint32_t bits, bool topDown) {
  BmpFile f;
  f.bits = bits;
  f.height = topDown ? -2 : 2;
  if (bits == 1) {
    // The colour count stays 0 here, which means the full palette for the depth; at 1 bit that is
    // just these two entries.
    f.palette = {0x000001, 0x00FF00};
    for (uint8_t v : PictureBits) f.values.push_back(v);
  } else if (bits <= 8) {
    f.palette = PictureColours;
    f.coloursUsed = 6;
    for (uint8_t v : PictureIndices) f.values.push_back(v);
  } else {
    f.values.assign(PictureColours.begin(), PictureColours.end());
  }
  return f;
}

// Decodes bytes from a heap block of exactly their size, so that reading one
// byte too far is caught by the address sanitizer.
SpriteHandle Load(const std::vector<uint8_t>& bytes, size_t size, SpriteHandle handle = NewHandle) {
  // The block is zero-filled, so a size beyond the given bytes reads as zeros. It is freed on
  // return, so tests that read the surface later rely on the loader having copied the pixels.
  auto block = std::make_unique<uint8_t[]>(size ? size : 1);
  std::memcpy(block.get(), bytes.data(), std::min(size, bytes.size()));
  return SurfaceLoadBmpSized(handle, block.get(), size, SurfacePlain);
}

using BmpTest = HeadlessDisplay;

TEST_F(BmpTest, DecodesEveryDepthInBothRowOrders) {
  struct Case { uint32_t bits; bool topDown; };
  // Depths 1, 4 and 24 run in both row orders, 8 only bottom-up and 32 only top-down.
  const Case cases[] = {{4, false}, {4, true}, {24, false}, {24, true}, {8, false}, {1, false}, {1, true}, {32, true}};
  for (const Case& c : cases) {
    std::vector<uint8_t> file = BmpBuild(Picture(c.bits, c.topDown));
    SpriteHandle surface = Load(file, file.size());
    ASSERT_GT(surface, 0) << c.bits << (c.topDown ? " top-down" : " bottom-up");
    int32_t width = 0, height = 0;
    SurfaceSize(surface, &width, &height);
    EXPECT_EQ(width, 3);
    EXPECT_EQ(height, 2);
    // SurfaceRead returns the top row first, so both row orders must give the same list.
    std::vector<Rgb> expected = PictureColours;
    if (c.bits == 1) expected = {0x00FF00, 0x000001, 0x00FF00, 0x00FF00, 0x000001, 0x000001};
    EXPECT_EQ(SurfaceRead(surface), expected) << c.bits << (c.topDown ? " top-down" : " bottom-up");
  }
}

TEST_F(BmpTest, PaletteSizeAndLargerInfoHeaders) {
  // A palette of three entries; indices past it come out black.
  BmpFile f = Picture(4, false);
  // Indices 3, 4 and 5 make up the whole second row, so that row is the black one.
  f.palette.resize(3);
  f.coloursUsed = 3;
  std::vector<uint8_t> file = BmpBuild(f);
  EXPECT_EQ(SurfaceRead(Load(file, file.size())), (std::vector<Rgb>{0x0000FF, 0x00FF00, 0xFF0000, 0, 0, 0}));

  // No colour count: the full 16-entry palette is read, so it must be there.
  f.coloursUsed = 0;
  // The file has 74 bytes, but 16 entries after the headers would reach to 54 + 64 = 118.
  file = BmpBuild(f);
  EXPECT_EQ(Load(file, file.size()), 0);
  f.palette.resize(16);
  file = BmpBuild(f);
  EXPECT_GT(Load(file, file.size()), 0);

  BmpFile large = Picture(24, true);
  // The pixels now start at 14 + 124 = 138; the header bytes beyond the first 40 are zeros.
  large.infoSize = 124;
  file = BmpBuild(large);
  EXPECT_EQ(SurfaceRead(Load(file, file.size())), PictureColours);
}

TEST_F(BmpTest, TruncatedPicturesAreRefused) {
  for (uint32_t bits : {4u, 24u}) {
    std::vector<uint8_t> file = BmpBuild(Picture(bits, false));
    // Three pixels at 4 bits fill 2 of the row's 4 bytes, and at 24 bits 9 of 12. The 24-bit file
    // of 78 bytes must therefore load from 75 bytes on, and the 4-bit one of 86 from 84.
    size_t lastRowPadding = bits == 4 ? 2 : 3;  // the last row may come without it
    for (size_t size = 0; size < file.size(); size++) {
      SpriteHandle surface = Load(file, size);
      if (size < file.size() - lastRowPadding) EXPECT_EQ(surface, 0) << bits << " bits, " << size << " bytes";
      else EXPECT_GT(surface, 0) << bits << " bits, " << size << " bytes";
      SurfaceFree(surface);
    }
  }
}

TEST_F(BmpTest, MalformedHeadersAreRefused) {
  // Each case overwrites one header field, bytes wide, at offset at.
  struct Case { const char* what; size_t at; uint32_t value; int bytes; };
  const Case cases[] = {
      {"signature", 0, 'X', 1},
      {"info header too small", 14, 12, 4},
      {"info header past the end", 14, 4000, 4},
      {"width 0", 18, 0, 4},
      {"negative width", 18, 0xFFFFFFFD, 4},
      {"huge width", 18, 1u << 30, 4},
      {"height 0", 22, 0, 4},
      {"most negative height", 22, 0x80000000, 4},
      {"two planes", 26, 2, 2},
      {"16 bits", 28, 16, 2},
      {"2 bits", 28, 2, 2},
      {"run-length compressed", 30, 1, 4},
      {"bit fields", 30, 3, 4},
      {"pixels past the end", 10, 1000, 4},
      {"pixels inside the header", 10, 20, 4},
  };
  // The unchanged file has to load first, so that each refusal below comes from the one field
  // changed in a fresh copy.
  const std::vector<uint8_t> good = BmpBuild(Picture(24, false));
  ASSERT_GT(Load(good, good.size()), 0);
  for (const Case& c : cases) {
    std::vector<uint8_t> file = good;
    if (c.bytes == 1) file[c.at] = static_cast<uint8_t>(c.value);
    else if (c.bytes == 2) Put16(file, c.at, c.value);
    else Put32(file, c.at, c.value);
    EXPECT_EQ(Load(file, file.size()), 0) << c.what;
  }
  EXPECT_EQ(SurfaceLoadBmpSized(NewHandle, nullptr, 100, SurfacePlain), 0);
  EXPECT_EQ(SurfaceLoadBmp(NewHandle, nullptr, SurfacePlain), 0);
}

TEST_F(BmpTest, LoadWithoutSizeTrustsTheFileHeader) {
  // With no size passed, the file size field at offset 2 is the only limit the loader gets.
  std::vector<uint8_t> file = BmpBuild(Picture(24, true));
  SpriteHandle surface = SurfaceLoadBmp(NewHandle, file.data(), SurfaceTexture);
  EXPECT_EQ(SurfaceRead(surface), PictureColours);
  EXPECT_GT(QuadCreate(NewHandle, surface), 0);  // loaded in texture mode
  // The pixels start at 54 and the last one ends at 75, so a claimed size of 60 cuts them off.
  Put32(file, 2, 60);  // the header claims less than the pixels need
  EXPECT_EQ(SurfaceLoadBmp(NewHandle, file.data(), SurfacePlain), 0);
}

TEST_F(BmpTest, LoadAtAGivenHandleReplacesOnlyOnSuccess) {
  SpriteHandle surface = SurfaceFilled(1, 1, 77);
  std::vector<uint8_t> file = BmpBuild(Picture(24, true));
  // 20 bytes end inside the info header. The failed load must leave the old 1 x 1 surface and its
  // pixel in place.
  EXPECT_EQ(Load(file, 20, surface), 0);
  EXPECT_EQ(SurfaceRead(surface), std::vector<Rgb>{77});
  // On success the same handle comes back, now with the 3 x 2 picture instead of the single pixel.
  EXPECT_EQ(Load(file, file.size(), surface), surface);
  EXPECT_EQ(SurfaceRead(surface), PictureColours);
}

}  // namespace
