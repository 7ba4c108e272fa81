// WAV writing: a buffer of little-endian samples in front of the output file,
// the header patched in when the length is known.
#include "tools/wav_file.h"

#include <bit>
#include <cerrno>
#include <cstring>

// ---- Static helpers ----------------------------------------------------------------
static void Put16(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}

static void Put32(uint8_t* at, uint32_t value) {
  Put16(at, value);
  Put16(at + 2, value >> 16);
}

static bool BufferFlush(WavFile* wav) {
  const bool ok = OutputFileWrite(&wav->output, wav->buffer, wav->used);
  wav->used = 0;
  return ok;
}

// ---- Operations --------------------------------------------------------------------
void WavHeaderMake(uint8_t header[WavHeaderBytes], int64_t frames) {
  const bool unknown = frames == WavUnknownFrames;
  const uint32_t dataBytes = unknown ? WavUnknownSize : static_cast<uint32_t>(frames * WavFrameBytes);
  std::memcpy(header, "RIFF", 4);
  Put32(header + 4, unknown ? WavUnknownSize : dataBytes + (WavHeaderBytes - 8));
  std::memcpy(header + 8, "WAVEfmt ", 8);
  Put32(header + 16, 16);                      // format chunk size
  Put16(header + 20, 1);                       // integer PCM
  Put16(header + 22, 2);                       // channels
  Put32(header + 24, XmMixRate);               // frames per second
  Put32(header + 28, XmMixRate * WavFrameBytes); // bytes per second
  Put16(header + 32, WavFrameBytes);           // bytes per frame
  Put16(header + 34, 16);                      // bits per sample
  std::memcpy(header + 36, "data", 4);
  Put32(header + 40, dataBytes);
}

bool WavFileOpen(WavFile* wav, const std::string& path, int64_t expected) {
  wav->frames = 0;
  wav->used = WavHeaderBytes;
  if (!OutputFileOpen(&wav->output, path)) return false;
  wav->stream = wav->output.tempPath.empty();
  wav->expected = wav->stream ? WavUnknownFrames : expected;
  WavHeaderMake(wav->buffer, wav->expected);
  return true;
}

bool WavFileWrite(WavFile* wav, const int16_t* frames, int32_t count) {
  if (wav->output.error != 0) return false;
  if (wav->frames + count > WavMaximumFrames) {
    wav->output.error = EFBIG;
    return false;
  }
  for (int32_t done = 0; done < count;) {
    if (wav->used + WavFrameBytes > sizeof wav->buffer && !BufferFlush(wav)) return false;
    const int32_t room = static_cast<int32_t>((sizeof wav->buffer - wav->used) / WavFrameBytes);
    const int32_t n = count - done < room ? count - done : room;
    uint8_t* out = wav->buffer + wav->used;
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(out, frames + 2 * done, static_cast<size_t>(n) * WavFrameBytes);
    } else {
      for (int32_t i = 0; i < 2 * n; i++) Put16(out + 2 * i, static_cast<uint16_t>(frames[2 * done + i]));
    }
    wav->used += static_cast<uint32_t>(n) * WavFrameBytes;
    done += n;
  }
  wav->frames += count;
  return true;
}

bool WavFileCommit(WavFile* wav, bool sync) {
  BufferFlush(wav);
  if (!wav->stream && wav->frames != wav->expected) {
    uint8_t header[WavHeaderBytes];
    WavHeaderMake(header, wav->frames);
    OutputFileWriteAt(&wav->output, 0, header, sizeof header);
  }
  if (sync) OutputFileSync(&wav->output);
  return OutputFileCommit(&wav->output);
}

uint64_t WavFileBytes(const WavFile* wav) {
  return WavHeaderBytes + static_cast<uint64_t>(wav->frames) * WavFrameBytes;
}

void WavFileDiscard(WavFile* wav) { OutputFileDiscard(&wav->output); }
