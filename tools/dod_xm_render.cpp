// dod-xm render: plays a module offline into a 16-bit stereo 44100 Hz WAV
// file. Playback starts exactly as on the sound card, and the blocks of the
// output ring are written in the order they are rendered, so the file holds,
// byte for byte, what the device would receive.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dod/xm.h"
#include "tools/dod_xm.h"

// ---- Constants -------------------------------------------------------------------
static const char UsageText[] =
    "usage: dod-xm render FILE.xm -o OUT.wav [--seconds S]\n"
    "  renders the module to a 16-bit stereo 44100 Hz WAV file: one pass through\n"
    "  the song's order list (at most 10 minutes), or S seconds (fractions allowed)\n";

constexpr int64_t DefaultLimitFrames = int64_t{10} * 60 * MixRate;  // one pass, but at most 10 minutes
constexpr int32_t FrameBytes = 4;                                   // two signed 16-bit samples
constexpr int32_t WavHeaderBytes = 44;
constexpr int64_t WavMaximumDataBytes = 0xFFFFFFFFll - (WavHeaderBytes - 8);  // RIFF sizes are 32-bit
constexpr int64_t MaximumFrames = WavMaximumDataBytes / FrameBytes;
constexpr size_t FileBufferBytes = 1 << 16;
constexpr int32_t ChunkFrames = 4096;     // frames rendered and written at a time
constexpr int32_t ProgressWidth = 40;     // characters of the progress bar

// ---- Types -----------------------------------------------------------------------
struct RenderOptions {
  const char* input;
  const char* output;
  bool seconds;          // a length was given
  int64_t frames;        // that length in frames
};

// ---- State -----------------------------------------------------------------------
static char FileBuffer[FileBufferBytes];  // the output file's stdio buffer
static int16_t Chunk[2 * ChunkFrames];     // frames on their way to the file

// ---- Static helpers --------------------------------------------------------------
static int Usage() {
  std::fputs(UsageText, stderr);
  return 2;
}

// Seconds as a decimal number, fractions allowed; false if it is not one or is
// not a usable length.
static bool SecondsParse(const char* text, int64_t* frames) {
  char* end = nullptr;
  errno = 0;
  const double seconds = std::strtod(text, &end);
  if (end == text || *end != '\0' || errno != 0 || !std::isfinite(seconds) || seconds <= 0) return false;
  const double count = std::nearbyint(seconds * MixRate);
  if (count < 1 || count > static_cast<double>(MaximumFrames)) return false;
  *frames = static_cast<int64_t>(count);
  return true;
}

static bool OptionsParse(int argc, char** argv, RenderOptions* options) {
  *options = RenderOptions{};
  for (int i = 1; i < argc; i++) {
    const char* argument = argv[i];
    if (std::strcmp(argument, "-o") == 0 || std::strcmp(argument, "--output") == 0) {
      if (i + 1 >= argc || options->output) return false;
      options->output = argv[++i];
    } else if (std::strcmp(argument, "--seconds") == 0) {
      if (i + 1 >= argc || options->seconds || !SecondsParse(argv[++i], &options->frames)) return false;
      options->seconds = true;
    } else if (argument[0] == '-' && argument[1] != '\0') {
      return false;
    } else {
      if (options->input) return false;
      options->input = argument;
    }
  }
  return options->input && options->output;
}

static void Put16(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}

static void Put32(uint8_t* at, uint32_t value) {
  Put16(at, value);
  Put16(at + 2, value >> 16);
}

static bool WavHeaderWrite(FILE* file, int64_t frames) {
  const uint32_t dataBytes = static_cast<uint32_t>(frames * FrameBytes);
  uint8_t header[WavHeaderBytes];
  std::memcpy(header, "RIFF", 4);
  Put32(header + 4, dataBytes + (WavHeaderBytes - 8));
  std::memcpy(header + 8, "WAVEfmt ", 8);
  Put32(header + 16, 16);                      // format chunk size
  Put16(header + 20, 1);                       // integer PCM
  Put16(header + 22, 2);                       // channels
  Put32(header + 24, MixRate);                 // frames per second
  Put32(header + 28, MixRate * FrameBytes);    // bytes per second
  Put16(header + 32, FrameBytes);              // bytes per frame
  Put16(header + 34, 16);                      // bits per sample
  std::memcpy(header + 36, "data", 4);
  Put32(header + 40, dataBytes);
  return std::fwrite(header, 1, sizeof header, file) == sizeof header;
}

// Writes up to one chunk of frames as little-endian samples.
static bool FramesWrite(FILE* file, const int16_t* frames, int32_t count) {
  if constexpr (std::endian::native != std::endian::little) {
    static uint8_t bytes[ChunkFrames * FrameBytes];
    for (int32_t i = 0; i < 2 * count; i++) {
      const auto value = static_cast<uint16_t>(frames[i]);
      bytes[2 * i] = static_cast<uint8_t>(value);
      bytes[2 * i + 1] = static_cast<uint8_t>(value >> 8);
    }
    return std::fwrite(bytes, FrameBytes, static_cast<size_t>(count), file) == static_cast<size_t>(count);
  }
  return std::fwrite(frames, FrameBytes, static_cast<size_t>(count), file) == static_cast<size_t>(count);
}

// A bar towards a given length; for one pass, whose length shows only at its
// end, the time rendered so far.
static void ProgressShow(int64_t done, int64_t total, bool known) {
  if (!known) {
    std::fprintf(stderr, "\r%7.1f s rendered", static_cast<double>(done) / MixRate);
  } else {
    const int32_t filled = static_cast<int32_t>(done * ProgressWidth / total);
    char bar[ProgressWidth + 1];
    for (int32_t i = 0; i < ProgressWidth; i++) bar[i] = i < filled ? '#' : '.';
    bar[ProgressWidth] = '\0';
    std::fprintf(stderr, "\r[%s] %3d%%", bar, static_cast<int>(done * 100 / total));
  }
  std::fflush(stderr);
}

// Renders the song from its start into the file; the length is the given one,
// or the frames up to the end of the first pass, at most the default limit.
// Returns the number of frames written, or -1 after a write error.
static int64_t SongRender(Renderer* renderer, FILE* file, const RenderOptions& options, bool progress) {
  const int64_t total = options.seconds ? options.frames : DefaultLimitFrames;
  int64_t written = 0;
  int32_t shownChunks = 0;
  while (written < total) {
    const int32_t want = static_cast<int32_t>(std::min<int64_t>(ChunkFrames, total - written));
    const int32_t count = options.seconds ? RendererRender(renderer, Chunk, want) : RendererRenderPass(renderer, Chunk, want);
    if (count > 0 && !FramesWrite(file, Chunk, count)) return -1;
    written += count;
    if (count < want) break;
    if (progress && ++shownChunks % 5 == 0) ProgressShow(written, total, options.seconds);
  }
  if (progress) {
    ProgressShow(options.seconds ? total : written, total, options.seconds);
    std::fputc('\n', stderr);
  }
  return written;
}

// ---- Operations --------------------------------------------------------------------
int XmRenderCommand(int argc, char** argv) {
  RenderOptions options;
  if (!OptionsParse(argc, argv, &options)) return Usage();

  FILE* probe = std::fopen(options.input, "rb");
  if (!probe) {
    std::fprintf(stderr, "dod-xm: %s: %s\n", options.input, std::strerror(errno));
    return 1;
  }
  std::fclose(probe);
  XmFileCallbacksRegister();
  Song* song = SongLoad(options.input, nullptr);
  if (!song) {
    std::fprintf(stderr, "dod-xm: %s: %s\n", options.input, PlayerLastError());
    return 1;
  }

  FILE* file = nullptr;
  int result = 1;
  Renderer* renderer = RendererCreate(song);
  if (!renderer) {
    std::fprintf(stderr, "dod-xm: out of memory\n");
  } else if (!(file = std::fopen(options.output, "wb"))) {
    std::fprintf(stderr, "dod-xm: %s: %s\n", options.output, std::strerror(errno));
  } else {
    // Only a regular file is removed again after a failed write, never a device.
    struct stat status;
    const bool regularFile = fstat(fileno(file), &status) == 0 && S_ISREG(status.st_mode);
    std::setvbuf(file, FileBuffer, _IOFBF, sizeof FileBuffer);

    const bool progress = isatty(fileno(stderr));
    bool ok = WavHeaderWrite(file, options.seconds ? options.frames : 0);
    const int64_t frames = ok ? SongRender(renderer, file, options, progress) : -1;
    ok = frames >= 0;
    // The length of one pass is known only now: the header gets it afterwards.
    if (ok && frames != (options.seconds ? options.frames : 0)) {
      ok = std::fseek(file, 0, SEEK_SET) == 0 && WavHeaderWrite(file, frames);
    }
    ok = std::fflush(file) == 0 && ok;
    ok = std::fclose(file) == 0 && ok;
    if (ok) {
      result = 0;
    } else {
      std::fprintf(stderr, "dod-xm: %s: cannot write the file\n", options.output);
      if (regularFile) std::remove(options.output);
    }
  }
  RendererFree(renderer);
  SongFree(song);
  return result;
}
