// A minimal PNG encoder: one IHDR, one IDAT (filter 0 on every row), IEND,
// assembled in one buffer so that a frame is written with one call.
#include "tools/png_write.h"

#include <zlib.h>

#include <cstddef>
#include <cstring>
#include <new>

// ---- Constants ---------------------------------------------------------------------
constexpr int CompressionLevel = 1;
static const uint8_t Signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr size_t ChunkOverhead = 12;  // length, type and CRC around a chunk's data
constexpr size_t HeaderDataBytes = 13;

// ---- Types -------------------------------------------------------------------------
struct PngEncoder {
  z_stream stream;
  bool streamReady;
  std::vector<uint8_t> rows;  // filter byte and RGB triples per row
  std::vector<uint8_t> file;  // the encoded file
};

// ---- Static helpers ----------------------------------------------------------------
static void PutBig32(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value >> 24);
  at[1] = static_cast<uint8_t>(value >> 16);
  at[2] = static_cast<uint8_t>(value >> 8);
  at[3] = static_cast<uint8_t>(value);
}

// Fills in the length and CRC of the chunk whose type starts at typeAt; returns the end.
static size_t ChunkClose(std::vector<uint8_t>& file, size_t typeAt, size_t dataBytes) {
  // The caller leaves four bytes free before the type, because the length of IDAT is known only
  // after compression.
  PutBig32(&file[typeAt - 4], static_cast<uint32_t>(dataBytes));
  // The CRC covers the type and the data but not the length. For IHDR, with typeAt 12 and 13 data
  // bytes, the length goes to offset 8, the CRC of bytes 12 to 28 goes to 29, and the returned end
  // is 33.
  const uLong crc = crc32(0L, &file[typeAt], static_cast<uInt>(4 + dataBytes));
  PutBig32(&file[typeAt + 4 + dataBytes], static_cast<uint32_t>(crc));
  return typeAt + 4 + dataBytes + 4;
}

// The caller sizes rows to height * (1 + 3 * width) beforehand, as the loop writes through a bare
// pointer.
static void RowsFill(std::vector<uint8_t>& rows, const Rgb* pixels, int32_t width, int32_t height) {
  uint8_t* out = rows.data();
  for (int32_t y = 0; y < height; y++) {
    *out++ = 0;
    const Rgb* row = pixels + static_cast<ptrdiff_t>(y) * width;
    for (int32_t x = 0; x < width; x++) {
      // Red sits in the lowest byte of a pixel: 0x332211 is written as 0x11, 0x22, 0x33.
      out[0] = static_cast<uint8_t>(row[x]);
      out[1] = static_cast<uint8_t>(row[x] >> 8);
      out[2] = static_cast<uint8_t>(row[x] >> 16);
      out += 3;
    }
  }
}

// ---- Operations --------------------------------------------------------------------
PngEncoder* PngEncoderCreate() {
  PngEncoder* encoder = new (std::nothrow) PngEncoder{};
  if (!encoder) return nullptr;
  // The braces above zeroed the stream, so deflateInit finds null allocator hooks and uses zlib's
  // own.
  encoder->streamReady = deflateInit(&encoder->stream, CompressionLevel) == Z_OK;
  if (!encoder->streamReady) {
    delete encoder;
    return nullptr;
  }
  return encoder;
}

void PngEncoderFree(PngEncoder* encoder) {
  if (!encoder) return;
  if (encoder->streamReady) deflateEnd(&encoder->stream);
  delete encoder;
}

bool PngEncode(PngEncoder* encoder, const Rgb* pixels, int32_t width, int32_t height) {
  if (!encoder || !pixels || width <= 0 || height <= 0) return false;
  // Widened to size_t before multiplying; 640 by 480 gives 480 * 1921 = 922080 bytes.
  const size_t rowsBytes = static_cast<size_t>(height) * (1 + 3 * static_cast<size_t>(width));
  // zlib's avail_in and a chunk's length field are both 32 bits wide.
  if (rowsBytes > UINT32_MAX) return false;
  encoder->rows.resize(rowsBytes);
  RowsFill(encoder->rows, pixels, width, height);

  z_stream& stream = encoder->stream;
  // Reuses the memory of the last stream and sets total_out back to zero, which the IDAT length
  // below relies on.
  if (deflateReset(&stream) != Z_OK) return false;
  // With room for the worst case, a single deflate call can finish the stream.
  const size_t packedBound = deflateBound(&stream, static_cast<uLong>(rowsBytes));
  std::vector<uint8_t>& file = encoder->file;
  file.resize(sizeof Signature + 3 * ChunkOverhead + HeaderDataBytes + packedBound);

  std::memcpy(file.data(), Signature, sizeof Signature);
  const size_t headerType = sizeof Signature + 4;
  std::memcpy(&file[headerType], "IHDR", 4);
  PutBig32(&file[headerType + 4], static_cast<uint32_t>(width));
  PutBig32(&file[headerType + 8], static_cast<uint32_t>(height));
  const uint8_t format[5] = {8, 2, 0, 0, 0};  // 8 bits, RGB, deflate, filter 0, no interlace
  std::memcpy(&file[headerType + 12], format, sizeof format);
  const size_t dataType = ChunkClose(file, headerType, HeaderDataBytes) + 4;

  std::memcpy(&file[dataType], "IDAT", 4);
  stream.next_in = encoder->rows.data();
  stream.avail_in = static_cast<uInt>(rowsBytes);
  // Compresses straight into the file buffer, which must not be resized while zlib holds this
  // pointer.
  stream.next_out = &file[dataType + 4];
  stream.avail_out = static_cast<uInt>(packedBound);
  if (deflate(&stream, Z_FINISH) != Z_STREAM_END) return false;
  // The length comes from what deflate produced, not from the bound, so IEND lands right behind
  // the real data.
  const size_t endType = ChunkClose(file, dataType, stream.total_out) + 4;

  std::memcpy(&file[endType], "IEND", 4);
  // Cuts off the unused rest of the bound, so that the vector's size is the file's size.
  file.resize(ChunkClose(file, endType, 0));
  return true;
}

const std::vector<uint8_t>& PngEncoderBytes(const PngEncoder* encoder) { return encoder->file; }
