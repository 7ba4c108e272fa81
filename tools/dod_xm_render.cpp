// dod-xm render: plays a module offline into a 16-bit stereo 44100 Hz WAV
// file. Playback starts exactly as on the sound card, and the blocks of the
// output ring are written in the order they are rendered, so the file holds,
// byte for byte, what the device would receive.
//
// The file is written under a temporary name beside it and renamed when
// complete, so it is never seen half written. Ctrl-C or SIGTERM ends the
// render early: what was rendered so far becomes the file, with a header
// that says so; a second signal gives up at once and leaves no file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dod/xm.h"
#include "tools/dod_xm.h"

// ---- Constants -------------------------------------------------------------------
static const char UsageText[] =
    "usage: dod-xm render FILE.xm -o OUT.wav [--seconds S]\n"
    "  renders the module to a 16-bit stereo 44100 Hz WAV file: one pass through\n"
    "  the song's order list (at most 10 minutes), or S seconds (a decimal number,\n"
    "  fractions allowed). FILE.xm may be - for standard input. Ctrl-C ends the\n"
    "  render early and keeps what was rendered so far.\n";

constexpr int64_t DefaultLimitFrames = int64_t{10} * 60 * MixRate;  // one pass, but at most 10 minutes
constexpr int32_t FrameBytes = 4;                                   // two signed 16-bit samples
constexpr int32_t WavHeaderBytes = 44;
constexpr int64_t WavMaximumDataBytes = 0xFFFFFFFFll - (WavHeaderBytes - 8);  // RIFF sizes are 32-bit
constexpr int64_t MaximumFrames = WavMaximumDataBytes / FrameBytes;
constexpr size_t FileBufferBytes = 1 << 16;
constexpr int32_t ChunkFrames = 4096;     // frames rendered and written at a time
constexpr int32_t ProgressWidth = 40;     // characters of the progress bar
constexpr int ExitAfterSignal = 128;      // exit code base after a signal, as a shell reports it

// ---- Types -----------------------------------------------------------------------
struct RenderOptions {
  const char* input;
  const char* output;
  bool seconds;          // a length was given
  int64_t frames;        // that length in frames
};

// Where the WAV goes: a regular file (or a new one) is written under a
// temporary name beside it; a device or a pipe is written directly.
struct RenderOutput {
  std::string target;    // the file the output finally is (a symbolic link followed)
  bool direct;           // written straight to target
  FILE* file;
};

// ---- State -----------------------------------------------------------------------
static char FileBuffer[FileBufferBytes];  // the output file's stdio buffer
static int16_t Chunk[2 * ChunkFrames];     // frames on their way to the file
static char ArgumentProblem[256];          // why the arguments were refused
static volatile sig_atomic_t InterruptSignal = 0;  // SIGINT or SIGTERM, once one came
static char TemporaryPath[PATH_MAX + 16];  // the file being written; "" when none

// ---- Static helpers --------------------------------------------------------------
static bool ArgumentRefuse(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(ArgumentProblem, sizeof ArgumentProblem, format, args);
  va_end(args);
  return false;
}

// Seconds as a decimal number, fractions allowed, at least one frame long and
// within what a WAV file holds.
static bool SecondsParse(const char* text, int64_t* frames) {
  const bool decimal = text[0] != '\0' && std::strspn(text, "0123456789.eE+-") == std::strlen(text);
  char* end = nullptr;
  errno = 0;
  const double seconds = decimal ? std::strtod(text, &end) : 0;
  const double count = std::nearbyint(seconds * MixRate);
  if (!decimal || *end != '\0' || errno != 0 || !std::isfinite(seconds) || count < 1 ||
      count > static_cast<double>(MaximumFrames)) {
    return ArgumentRefuse("--seconds must be a decimal number of seconds above 0 and at most %lld, not \"%s\"",
                          static_cast<long long>(MaximumFrames / MixRate), text);
  }
  *frames = static_cast<int64_t>(count);
  return true;
}

static bool OptionsParse(int argc, char** argv, RenderOptions* options) {
  *options = RenderOptions{};
  for (int i = 1; i < argc; i++) {
    const char* argument = argv[i];
    const bool hasValue = i + 1 < argc;
    if (std::strcmp(argument, "-o") == 0 || std::strcmp(argument, "--output") == 0) {
      if (!hasValue) return ArgumentRefuse("%s needs the name of the WAV file", argument);
      if (options->output) return ArgumentRefuse("one output only");
      options->output = argv[++i];
    } else if (std::strcmp(argument, "--seconds") == 0) {
      if (!hasValue) return ArgumentRefuse("--seconds needs a number of seconds");
      if (options->seconds) return ArgumentRefuse("--seconds given twice");
      if (!SecondsParse(argv[++i], &options->frames)) return false;
      options->seconds = true;
    } else if (argument[0] == '-' && argument[1] != '\0') {
      return ArgumentRefuse("unknown option \"%s\"", argument);
    } else {
      if (options->input) return ArgumentRefuse("one module only (\"%s\" is a second)", argument);
      options->input = argument;
    }
  }
  if (!options->input) return ArgumentRefuse("no module given");
  if (!options->output) return ArgumentRefuse("no output given (-o OUT.wav)");
  return true;
}

static void InterruptHandle(int signal) {
  if (InterruptSignal != 0) {
    if (TemporaryPath[0] != '\0') unlink(TemporaryPath);
    _exit(ExitAfterSignal + signal);
  }
  InterruptSignal = signal;
}

// Writes restart after the handler, so the file stays whole.
static void InterruptInstall() {
  struct sigaction action{};
  action.sa_handler = InterruptHandle;
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SIGINT);
  sigaddset(&action.sa_mask, SIGTERM);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

static bool OutputRefuse(const char* path, const char* reason) {
  std::fprintf(stderr, "dod-xm: %s: %s\n", path, reason);
  return false;
}

static void TemporaryRemove() {
  if (TemporaryPath[0] == '\0') return;
  unlink(TemporaryPath);
  TemporaryPath[0] = '\0';
}

// Opens the output: never a folder or the module itself; a regular file
// (existing or new) through a temporary file in its folder that gets the
// permissions the file has or would get.
static bool OutputOpen(const char* path, const struct stat& input, RenderOutput* output) {
  *output = RenderOutput{path, false, nullptr};
  struct stat status;
  mode_t mode = 0;
  if (stat(path, &status) == 0) {
    if (S_ISDIR(status.st_mode)) return OutputRefuse(path, "is a folder");
    if (status.st_dev == input.st_dev && status.st_ino == input.st_ino) {
      return OutputRefuse(path, "is the module being rendered; it is left as it is");
    }
    if (!S_ISREG(status.st_mode)) {
      output->direct = true;
      output->file = std::fopen(path, "wb");
      return output->file || OutputRefuse(path, std::strerror(errno));
    }
    if (access(path, W_OK) != 0) return OutputRefuse(path, std::strerror(errno));
    mode = status.st_mode & 0777;
    if (char* resolved = realpath(path, nullptr)) {
      output->target = resolved;
      std::free(resolved);
    }
  } else if (errno == ENOENT) {
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  } else {
    return OutputRefuse(path, std::strerror(errno));
  }
  const size_t slash = output->target.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : output->target.substr(0, slash + 1);
  const std::string name = output->target.substr(folder.size());
  if (std::snprintf(TemporaryPath, sizeof TemporaryPath, "%s.%s.XXXXXX", folder.c_str(), name.c_str()) >=
      static_cast<int>(sizeof TemporaryPath)) {
    TemporaryPath[0] = '\0';
    return OutputRefuse(path, std::strerror(ENAMETOOLONG));
  }
  const int fd = mkstemp(TemporaryPath);
  if (fd < 0) {
    const int error = errno;
    TemporaryPath[0] = '\0';
    return OutputRefuse(path, std::strerror(error));
  }
  output->file = fdopen(fd, "wb");
  if (!output->file || fchmod(fd, mode) != 0) {
    const int error = errno;
    if (output->file) std::fclose(output->file);
    else close(fd);
    output->file = nullptr;
    TemporaryRemove();
    return OutputRefuse(path, std::strerror(error));
  }
  return true;
}

// Completes the output when kept: flushed, on the disk, and under its own
// name. Otherwise (or when that fails) the temporary file is removed. Returns
// 0, or the errno of the step that failed.
static int OutputClose(RenderOutput* output, bool keep) {
  int error = 0;
  if (std::fflush(output->file) != 0 && keep) error = errno;
  if (keep && error == 0 && !output->direct && fsync(fileno(output->file)) != 0) error = errno;
  if (std::fclose(output->file) != 0 && keep && error == 0) error = errno;
  output->file = nullptr;
  if (!output->direct) {
    if (keep && error == 0 && std::rename(TemporaryPath, output->target.c_str()) != 0) error = errno;
    if (keep && error == 0) TemporaryPath[0] = '\0';
    TemporaryRemove();
  }
  return error;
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

// Renders the song from its start into the file until it is complete or a
// signal came; the length is the given one, or the frames up to the end of
// the first pass, at most the default limit. Returns the number of frames
// written, or -1 after a write error.
static int64_t SongRender(Renderer* renderer, FILE* file, const RenderOptions& options, bool progress) {
  const int64_t total = options.seconds ? options.frames : DefaultLimitFrames;
  int64_t written = 0;
  int32_t shownChunks = 0;
  while (written < total && InterruptSignal == 0) {
    const int32_t want = static_cast<int32_t>(std::min<int64_t>(ChunkFrames, total - written));
    const int32_t count = options.seconds ? RendererRender(renderer, Chunk, want) : RendererRenderPass(renderer, Chunk, want);
    if (count > 0 && !FramesWrite(file, Chunk, count)) return -1;
    written += count;
    if (count < want) break;
    if (progress && ++shownChunks % 5 == 0) ProgressShow(written, total, options.seconds);
  }
  if (progress) {
    ProgressShow(written, total, options.seconds);
    std::fputc('\n', stderr);
  }
  return written;
}

// The header comes first with the length expected (none for one pass, whose
// length shows only at its end) and is written again when the frames
// rendered differ. Returns 0 or the errno of the write that failed.
static int WavWrite(Renderer* renderer, FILE* file, const RenderOptions& options, int64_t* frames) {
  const int64_t expected = options.seconds ? options.frames : 0;
  *frames = 0;
  if (!WavHeaderWrite(file, expected)) return errno;
  *frames = SongRender(renderer, file, options, isatty(fileno(stderr)) != 0);
  if (*frames < 0) return errno;
  if (*frames != expected && (std::fseek(file, 0, SEEK_SET) != 0 || !WavHeaderWrite(file, *frames))) return errno;
  return 0;
}

// ---- Operations --------------------------------------------------------------------
int XmRenderCommand(int argc, char** argv) {
  if (XmHelpAsked(argc, argv)) {
    std::fputs(UsageText, stdout);
    return 0;
  }
  RenderOptions options;
  if (!OptionsParse(argc, argv, &options)) {
    std::fprintf(stderr, "dod-xm render: %s\n", ArgumentProblem);
    std::fputs(UsageText, stderr);
    return 2;
  }
  struct stat input;
  Song* song = XmModuleLoad(options.input, false, &input);
  if (!song) return 1;
  Renderer* renderer = RendererCreate(song);
  if (!renderer) {
    std::fprintf(stderr, "dod-xm: out of memory\n");
    SongFree(song);
    return 1;
  }

  int result = 1;
  RenderOutput output;
  InterruptInstall();  // before the temporary file exists, so a signal cannot leave it behind
  if (OutputOpen(options.output, input, &output)) {
    std::setvbuf(output.file, FileBuffer, _IOFBF, sizeof FileBuffer);
    int64_t frames = 0;
    int error = WavWrite(renderer, output.file, options, &frames);
    // Interrupted before any sound: an existing file stays as it was.
    const bool keep = error == 0 && (InterruptSignal == 0 || frames > 0 || output.direct);
    const int closeError = OutputClose(&output, keep);
    if (error == 0) error = closeError;
    if (error != 0) {
      std::fprintf(stderr, "dod-xm: %s: cannot write: %s\n", options.output, std::strerror(error));
    } else if (InterruptSignal != 0) {
      if (keep) {
        std::fprintf(stderr, "dod-xm: interrupted: %s holds the first %.1f s rendered\n", options.output,
                     static_cast<double>(frames) / MixRate);
      } else {
        std::fprintf(stderr, "dod-xm: interrupted before any sound was rendered: %s not written\n", options.output);
      }
      result = ExitAfterSignal + InterruptSignal;
    } else {
      result = 0;
    }
  }
  RendererFree(renderer);
  SongFree(song);
  return result;
}
