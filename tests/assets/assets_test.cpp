// The embedded pictures and texts: exact sizes, BMP headers the decoder
// relies on, and the content rules the effects depend on (black see-through
// faces in the logo, black glyph backgrounds, the DNA object's data lines).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "demo/assets.h"
#include "display/display.h"

namespace {

// Puts the value together byte by byte, low byte first, because header fields sit at offsets such
// as 2 and 10 that are not 4-byte aligned. Each byte is widened before its shift, so a top byte of
// 128 or more cannot overflow a signed int.
uint32_t Read32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t Read16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// The header fields of an uncompressed bottom-up BMP with a 40-byte info header.
struct BmpInfo {
  // BmpRead fills this struct by position, so the order of the fields here must match the order of
  // its reads.
  uint32_t fileSize, pixelOffset, infoSize;
  int32_t width, height;
  uint16_t planes, bits;
  uint32_t compression;
};

// Reads up to byte 33 without a length check, so the caller must pass at least a full header.
// Width and height become signed because a BMP marks top-down rows with a negative height.
BmpInfo BmpRead(const uint8_t* bmp) {
  return {Read32(bmp + 2), Read32(bmp + 10), Read32(bmp + 14),
          static_cast<int32_t>(Read32(bmp + 18)), static_cast<int32_t>(Read32(bmp + 22)),
          Read16(bmp + 26), Read16(bmp + 28), Read32(bmp + 30)};
}

struct Colour {
  int r, g, b;
  bool operator==(const Colour&) const = default;
};

// Pixel (x, y), y counted from the top, of a 24-bit picture.
Colour Pixel24(const uint8_t* bmp, int x, int y) {
  BmpInfo info = BmpRead(bmp);
  // Rows are padded to a multiple of 4 bytes: the logo's 585 pixels take 1755 bytes and are stored
  // in 1756.
  int stride = (info.width * 3 + 3) / 4 * 4;
  // The bottom row comes first in the file, so y = 0 reads the last stored row. Nothing checks x
  // and y; they must lie inside the picture.
  const uint8_t* p = bmp + info.pixelOffset + (info.height - 1 - y) * stride + 3 * x;
  return {p[2], p[1], p[0]};
}

// Palette index of pixel (x, y), y counted from the top, of a 4-bit picture.
int Index4(const uint8_t* bmp, int x, int y) {
  BmpInfo info = BmpRead(bmp);
  // Eight 4-bit pixels fill one 4-byte unit, so the font's 320 pixels give a stride of 160.
  int stride = (info.width + 7) / 8 * 4;
  const uint8_t* row = bmp + info.pixelOffset + (info.height - 1 - y) * stride;
  uint8_t pair = row[x / 2];
  // The left pixel of each pair, at even x, is in the high four bits.
  return x % 2 ? pair & 15 : pair >> 4;
}

const Colour Black{0, 0, 0};
const Colour LogoBackground{0, 0, 20};

TEST(Assets, EmbeddedSizesAreExact) {
  struct Case { const char* name; uint64_t size; uint64_t expected; };
  const Case cases[] = {
      {"font", FontPictureSize, 30838},
      {"logo", LogoPictureSize, 258186},
      {"bob", BobPictureSize, 3126},
      {"dna", BobObjectTextSize, 3019},
  };
  for (const Case& c : cases) EXPECT_EQ(c.size, c.expected) << c.name;
}

TEST(Assets, ScrollTextIsOneZeroTerminatedLineOfAllowedCharacters) {
  // Stops the test on a short text, so that ScrollTextSize - 1 below cannot wrap round. The count
  // includes the terminating zero.
  ASSERT_GE(ScrollTextSize, 501u);
  const std::string allowed = " ,-.4ABCDEFGHIJKLMNOPQRSTUVWY";
  EXPECT_EQ(ScrollText[ScrollTextSize - 1], 0);
  // Leaves out the terminator. A zero any earlier fails, as it is not among the allowed
  // characters.
  for (uint64_t i = 0; i + 1 < ScrollTextSize; ++i)
    EXPECT_NE(allowed.find(static_cast<char>(ScrollText[i])), std::string::npos)
        << "character " << int(ScrollText[i]) << " at " << i;
}

TEST(Assets, PictureHeadersDescribeUncompressedBottomUpBitmaps) {
  struct Case { const char* name; const uint8_t* bmp; uint64_t size; int width, height, bits; uint32_t offset; };
  // The font's pixels start at 118 because its 16 palette entries of 4 bytes follow the 54 bytes
  // of headers; the 24-bit pictures have no palette.
  const Case cases[] = {
      {"font", FontPicture, FontPictureSize, 320, 192, 4, 118},
      {"logo", LogoPicture, LogoPictureSize, 585, 147, 24, 54},
      {"bob", BobPicture, BobPictureSize, 32, 32, 24, 54},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(std::memcmp(c.bmp, "BM", 2), 0);
    BmpInfo info = BmpRead(c.bmp);
    EXPECT_EQ(info.fileSize, c.size);
    EXPECT_EQ(info.pixelOffset, c.offset);
    EXPECT_EQ(info.infoSize, 40u);
    EXPECT_EQ(info.width, c.width);
    EXPECT_EQ(info.height, c.height);  // positive: rows stored bottom-up
    EXPECT_EQ(info.planes, 1);
    EXPECT_EQ(info.bits, c.bits);
    EXPECT_EQ(info.compression, 0u);
    int stride = (c.width * c.bits / 8 + 3) / 4 * 4;
    // The pixel rows must end exactly at the end of the file: for the font 118 + 160 * 192 =
    // 30838.
    EXPECT_EQ(c.offset + uint64_t(stride) * uint64_t(c.height), c.size);
  }
}

TEST(Assets, FontPaletteHasOnlyIndexZeroBlack) {
  const uint8_t* palette = FontPicture + 54;  // 16 entries of b, g, r, 0
  EXPECT_EQ(Read32(palette), 0u);
  for (int i = 1; i < 16; ++i)
    EXPECT_NE(Read32(palette + 4 * i) & 0xFFFFFF, 0u) << "palette entry " << i;
}

TEST(Assets, FontCellsHaveBlackMarginsAndTheScrollTextHasInk) {
  // Counts the non-zero pixels of cell n in a grid of 10 by 6 cells, 32 pixels square, or just
  // those on its outermost ring. Counting indices as ink relies on index 0 being the only black
  // one, which the palette test checks.
  auto cellInk = [](int n, bool borderOnly) {
    int x0 = 32 * (n % 10), y0 = 32 * (n / 10), ink = 0;
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x)
        if (!borderOnly || x == 0 || y == 0 || x == 31 || y == 31)
          ink += Index4(FontPicture, x0 + x, y0 + y) != 0;
    return ink;
  };
  EXPECT_EQ(cellInk(0, false), 0) << "the space cell is all black";
  for (int n = 0; n < 60; ++n) EXPECT_EQ(cellInk(n, true), 0) << "cell " << n;
  for (uint64_t i = 0; i + 1 < ScrollTextSize; ++i) {
    if (ScrollText[i] == ' ') continue;
    // Cells follow the character codes from the space, 32: 'A' (65) is cell 33, column 3 of row 3,
    // with its corner at (96, 96).
    EXPECT_GT(cellInk(ScrollText[i] - 32, false), 40) << "glyph " << char(ScrollText[i]);
  }
}

TEST(Assets, LogoFacesAreBlackAndFramedByTheRim) {
  const int w = 585, h = 147;
  for (auto [x, y] : {std::pair{0, 0}, {w - 1, 0}, {0, h - 1}, {w - 1, h - 1}, {w / 2, 0}})
    EXPECT_EQ(Pixel24(LogoPicture, x, y), LogoBackground) << x << ", " << y;
  // Across the middle row, each of the three letters shows a left and a right
  // stroke of black face: six black runs in all.
  int runs = 0;
  // A run is counted at its first pixel: black, with no black pixel to its left.
  for (int x = 0; x < w; ++x)
    runs += Pixel24(LogoPicture, x, h / 2) == Black && (x == 0 || !(Pixel24(LogoPicture, x - 1, h / 2) == Black));
  EXPECT_EQ(runs, 6);
  // A face never touches the background directly: the rim lies between them.
  int touching = 0, black = 0;
  // The outermost pixels are left out so that all four neighbours read below exist.
  for (int y = 1; y < h - 1; ++y)
    for (int x = 1; x < w - 1; ++x) {
      if (!(Pixel24(LogoPicture, x, y) == Black)) continue;
      ++black;
      for (auto [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}})
        touching += Pixel24(LogoPicture, x + dx, y + dy) == LogoBackground;
    }
  // Without enough black pixels (more than 10749) the touching count would be 0 for want of
  // anything to check.
  EXPECT_GT(black, w * h / 8);
  EXPECT_EQ(touching, 0);
}

TEST(Assets, BobIsABrightYellowCentreOnBlack) {
  for (auto [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}})
    EXPECT_EQ(Pixel24(BobPicture, x, y), Black);
  Colour centre = Pixel24(BobPicture, 16, 16);
  EXPECT_GE(centre.r, 240);
  EXPECT_GE(centre.g, 200);
  Colour ray = Pixel24(BobPicture, 16, 4);  // on the vertical ray
  EXPECT_GT(ray.r, ray.b);
  EXPECT_GT(ray.g, ray.b);
  EXPECT_FALSE(ray == Black);
}

TEST(Assets, PicturesDecodeToTheirSizesAndColours) {
  ASSERT_TRUE(DisplayInit(DisplayBackend::Headless));
  struct Case { const char* name; const uint8_t* bmp; uint64_t size; int mode, width, height; int x, y; Rgb colour; };
  // The expected logo colour is its background's blue, 20, which a decoded pixel holds in bits 16
  // to 23.
  const Case cases[] = {
      {"font", FontPicture, FontPictureSize, SurfacePlain, 320, 192, 5, 5, 0},
      {"logo", LogoPicture, LogoPictureSize, SurfaceSystem, 585, 147, 0, 0, 20u << 16},
      {"bob", BobPicture, BobPictureSize, SurfaceTexture, 32, 32, 0, 31, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SpriteHandle surface = SurfaceLoadBmpSized(NewHandle, c.bmp, c.size, c.mode);
    ASSERT_TRUE(SurfaceIsValid(surface));
    int32_t width = 0, height = 0;
    SurfaceSize(surface, &width, &height);
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
    // Decoded rows are indexed from the top with no padding, unlike the rows in the file.
    EXPECT_EQ(SurfacePixels(surface)[c.y * width + c.x], c.colour);
  }
  DisplayShutdown();
}

// Splits only at CR LF pairs, so a lone CR or LF stays inside its line, where the caller's check
// finds it. The check in here is an EXPECT because a gtest ASSERT cannot be used in a function
// that returns a value.
std::vector<std::string> DnaLines() {
  std::string text(reinterpret_cast<const char*>(BobObjectText), BobObjectTextSize);
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(text.substr(start, end - start));
  EXPECT_EQ(start, text.size()) << "the last line ends in CR LF too";
  return lines;
}

TEST(Assets, DnaTextHoldsTheHelixDataLines) {
  std::vector<std::string> lines = DnaLines();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "FX   = 3DBobs");
  EXPECT_EQ(lines[1], "Name = DNA");
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(lines[3], "");
  std::vector<std::string> data;
  for (size_t i = 4; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << "line " << i;
    EXPECT_EQ(line.find("-0,"), std::string::npos) << line;
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    if (line.rfind("Data ", 0) == 0)
      data.push_back(line);
    else
      EXPECT_EQ(line, "") << "between runs only empty lines, line " << i;
  }
  // Must stop the test on a mismatch, since data[0] and data[72] are read next.
  ASSERT_EQ(data.size(), 99u);
  EXPECT_EQ(data[0], "Data 0, -304, 150, 0, 32, 0");
  EXPECT_EQ(data[72], "Data -121, -80, -88, 6, 32, 0");
  EXPECT_EQ(lines.size(), 4u + 99u + 17u) << "18 runs with one empty line between them";
}

}  // namespace
