// WAV writing: a buffer of little-endian samples in front of the output file,
// the header patched in when the length is known.
#include "tools/wav_file.h"

#include <bit>
#include <cerrno>
#include <cstring>

// ---- Constants -------------------------------------------------------------------
constexpr uint16_t WavFormatPcm = 1;    // integer samples
constexpr uint16_t WavFormatFloat = 3;  // IEEE float samples

// ---- Static helpers ----------------------------------------------------------------
static void Put16(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}

static void Put32(uint8_t* at, uint32_t value) {
  Put16(at, value);
  Put16(at + 2, value >> 16);
}

// Empties the buffer into the output. used returns to 0 even when the write fails, so those bytes
// are not tried again.
static bool BufferFlush(WavFile* wav) {
  const bool ok = OutputFileWrite(&wav->output, wav->buffer, wav->used);
  wav->used = 0;
  return ok;
}

// Samples of sampleBytes each, from native to little-endian order.
static void SamplesPut(uint8_t* out, const uint8_t* in, size_t bytes, int32_t sampleBytes) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, in, bytes);
  } else {
    // Reverses the bytes within each sample and keeps the samples in order; bytes must be a
    // multiple of sampleBytes.
    for (size_t i = 0; i < bytes; i += static_cast<size_t>(sampleBytes))
      for (int32_t k = 0; k < sampleBytes; k++) out[i + static_cast<size_t>(k)] = in[i + static_cast<size_t>(sampleBytes - 1 - k)];
  }
}

// ---- Operations --------------------------------------------------------------------
int32_t WavHeaderMake(uint8_t header[WavHeaderBytesMost], const WavFormat& format, int64_t frames) {
  // With an unknown length the size fields and the float frame count all hold WavUnknownSize in
  // place of a computed value.
  const bool unknown = frames == WavUnknownFrames;
  const int32_t headerBytes = WavHeaderBytesOf(format);
  const int32_t frameBytes = WavFrameBytesOf(format);
  // The product is narrowed to 32 bits, so frames must be low enough for the data and the header
  // to fit.
  const uint32_t dataBytes = unknown ? WavUnknownSize : static_cast<uint32_t>(frames * frameBytes);
  // The float format chunk is two bytes longer, for the extension length written at offset 36.
  const uint32_t formatBytes = format.isFloat ? 18 : 16;
  std::memcpy(header, "RIFF", 4);
  // The RIFF size leaves out its own tag and size field, 8 bytes: 400 data bytes behind a 44-byte
  // header give 436.
  Put32(header + 4, unknown ? WavUnknownSize : dataBytes + static_cast<uint32_t>(headerBytes - 8));
  std::memcpy(header + 8, "WAVEfmt ", 8);
  Put32(header + 16, formatBytes);
  Put16(header + 20, format.isFloat ? WavFormatFloat : WavFormatPcm);
  Put16(header + 22, static_cast<uint32_t>(format.channels));
  Put32(header + 24, static_cast<uint32_t>(format.rate));                // frames per second
  Put32(header + 28, static_cast<uint32_t>(format.rate * frameBytes));   // bytes per second
  Put16(header + 32, static_cast<uint32_t>(frameBytes));                 // bytes per frame
  Put16(header + 34, format.isFloat ? 32 : 16);                          // bits per sample
  uint8_t* at = header + 36;
  if (format.isFloat) {
    Put16(at, 0);  // no format extension
    std::memcpy(at + 2, "fact", 4);
    Put32(at + 6, 4);
    Put32(at + 10, unknown ? WavUnknownSize : static_cast<uint32_t>(frames));  // frames in the file
    at += 14;
  }
  std::memcpy(at, "data", 4);
  Put32(at + 4, dataBytes);
  return headerBytes;
}

bool WavFileOpen(WavFile* wav, const std::string& path, int64_t expected, const WavFormat& format) {
  wav->format = format;
  wav->frames = 0;
  // Samples start behind the space kept for the header, which leaves with the first flush.
  wav->used = static_cast<uint32_t>(WavHeaderBytesOf(format));
  if (!OutputFileOpen(&wav->output, path)) return false;
  // Known only after the open, so the header is made last. A stream gets the unknown length, since
  // its header is not patched at commit.
  wav->stream = wav->output.tempPath.empty();
  wav->expected = wav->stream ? WavUnknownFrames : expected;
  WavHeaderMake(wav->buffer, format, wav->expected);
  return true;
}

bool WavFileWrite(WavFile* wav, const void* frames, int32_t count) {
  if (wav->output.error != 0) return false;
  // A block that would pass the limit is refused whole, before any of it is buffered. The stored
  // error makes later writes fail too.
  if (wav->frames + count > WavMaximumFramesOf(wav->format)) {
    wav->output.error = EFBIG;
    return false;
  }
  const int32_t frameBytes = WavFrameBytesOf(wav->format);
  const int32_t sampleBytes = wav->format.isFloat ? 4 : 2;
  const uint8_t* in = static_cast<const uint8_t*>(frames);
  for (int32_t done = 0; done < count;) {
    // Flushes only when not even one more frame fits, so a frame is never split between two
    // flushes and room below is at least 1.
    if (wav->used + static_cast<uint32_t>(frameBytes) > sizeof wav->buffer && !BufferFlush(wav)) return false;
    // Whole frames only: with 10 bytes left and 4-byte frames, room is 2, and the last 2 bytes
    // stay unused until the next pass flushes.
    const int32_t room = static_cast<int32_t>((sizeof wav->buffer - wav->used) / static_cast<uint32_t>(frameBytes));
    const int32_t n = count - done < room ? count - done : room;
    const size_t bytes = static_cast<size_t>(n) * static_cast<size_t>(frameBytes);
    SamplesPut(wav->buffer + wav->used, in + static_cast<size_t>(done) * static_cast<size_t>(frameBytes), bytes, sampleBytes);
    wav->used += static_cast<uint32_t>(bytes);
    done += n;
  }
  // Counted once the whole block has been taken, as the header and WavFileBytes rely on this
  // number.
  wav->frames += count;
  return true;
}

bool WavFileCommit(WavFile* wav, bool sync) {
  // Must come before the patch: the buffer may still hold the first header, which would otherwise
  // land after the corrected one.
  BufferFlush(wav);
  // Needed only when the count differs from the one promised at open, say 600 frames written of
  // 1000 expected. The header's size depends on the format alone, so rewriting it at offset 0
  // leaves the samples in place.
  if (!wav->stream && wav->frames != wav->expected) {
    uint8_t header[WavHeaderBytesMost];
    const int32_t size = WavHeaderMake(header, wav->format, wav->frames);
    OutputFileWriteAt(&wav->output, 0, header, static_cast<size_t>(size));
  }
  // Follows the flush and the patch so that the sync covers both, and precedes the commit.
  if (sync) OutputFileSync(&wav->output);
  return OutputFileCommit(&wav->output);
}

// Computed from the frames accepted so far, so it includes samples still waiting in the buffer.
uint64_t WavFileBytes(const WavFile* wav) {
  return static_cast<uint64_t>(WavHeaderBytesOf(wav->format)) +
         static_cast<uint64_t>(wav->frames) * static_cast<uint64_t>(WavFrameBytesOf(wav->format));
}

// Samples still in the buffer are dropped without a flush.
void WavFileDiscard(WavFile* wav) { OutputFileDiscard(&wav->output); }
