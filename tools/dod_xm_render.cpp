// dod-xm render: plays a module offline into a 16-bit stereo 44100 Hz WAV
// file. Playback starts exactly as on the sound card, and the blocks of the
// output ring are written in the order they are rendered, so the file holds,
// byte for byte, what the device would receive.
//
// The file is written under a temporary name beside it and renamed when
// complete, so it is never seen half written. Ctrl-C, SIGTERM or SIGHUP ends
// the render early: what was rendered so far becomes the file, with a header
// that says so; a second signal gives up at once and leaves no file.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dod/xm.h"
#include "tools/dod_xm.h"
#include "tools/progress_bar.h"
#include "tools/tool_signals.h"
#include "tools/tool_text.h"
#include "tools/wav_file.h"

// ---- Constants -------------------------------------------------------------------
static const char UsageText[] =
    "usage: dod-xm render [OPTIONS] [--] FILE.xm -o OUT.wav\n"
    "  renders the module to a 16-bit stereo 44100 Hz WAV file: one pass through\n"
    "  the song's order list (at most 10 minutes), or S seconds. FILE.xm may be -\n"
    "  for standard input; after --, a name that starts with - is a file's.\n"
    "  -o, --output OUT.wav  the WAV file; a pipe or a device (/dev/stdout) is\n"
    "                   written as a stream, its header saying that the length is\n"
    "                   unknown (sizes 0xFFFFFFFF): readers read to the end\n"
    "  --seconds S      render S seconds (a decimal number, fractions allowed)\n"
    "  --sync           put the file on the disk before it takes its name\n"
    "  --quiet          no progress bar and no closing line on what was written\n"
    "  Ctrl-C (SIGTERM, SIGHUP) ends the render early and keeps what was rendered.\n";

constexpr int64_t DefaultLimitFrames = int64_t{10} * 60 * XmMixRate; // one pass, but at most 10 minutes
constexpr int32_t ChunkFrames = 4096;     // frames rendered and written at a time
constexpr int ExitAfterSignal = 128;      // exit code base after a signal, as a shell reports it

// ---- Types -----------------------------------------------------------------------
struct RenderOptions {
  const char* input = nullptr;
  const char* output = nullptr;
  bool seconds = false;  // a length was given
  int64_t frames = 0;    // that length in frames
  bool sync = false;     // on the disk before the rename
  bool quiet = false;    // no bar, no closing line
};

// ---- State -----------------------------------------------------------------------
static WavFile Wav;                        // the output
static int16_t Chunk[2 * ChunkFrames];     // frames on their way to the file

// ---- Static helpers --------------------------------------------------------------
static std::string Quoted(const char* text) {
  std::string quoted(1, '"');
  quoted += ToolNameShown(text);
  quoted += '"';
  return quoted;
}

// Seconds as a decimal number, fractions allowed, at least one frame long and
// within what a WAV file holds.
static bool SecondsParse(const char* text, int64_t* frames, std::string* problem) {
  const bool decimal = text[0] != '\0' && std::strspn(text, "0123456789.eE+-") == std::strlen(text);
  char* end = nullptr;
  errno = 0;
  const double seconds = decimal ? std::strtod(text, &end) : 0;
  const double count = std::nearbyint(seconds * XmMixRate);
  if (!decimal || *end != '\0' || errno != 0 || !std::isfinite(seconds) || count < 1 ||
      count > static_cast<double>(WavMaximumFrames)) {
    *problem = "--seconds must be a decimal number of seconds above 0 and at most " +
               std::to_string(WavMaximumFrames / XmMixRate) + ", not " + Quoted(text);
    return false;
  }
  *frames = static_cast<int64_t>(count);
  return true;
}

// The command's options, one row each.
static std::vector<XmOption> OptionTable(RenderOptions* options) {
  return {
      {"--output", "-o", "the name of the WAV file",
       [options](const char* value, std::string* problem) {
         if (options->output) {
           *problem = "one output only";
           return false;
         }
         options->output = value;
         return true;
       }},
      {"--seconds", nullptr, "a number of seconds",
       [options](const char* value, std::string* problem) {
         if (options->seconds) {
           *problem = "--seconds given twice";
           return false;
         }
         options->seconds = true;
         return SecondsParse(value, &options->frames, problem);
       }},
      {"--sync", nullptr, nullptr, [options](const char*, std::string*) { return options->sync = true; }},
      {"--quiet", nullptr, nullptr, [options](const char*, std::string*) { return options->quiet = true; }},
  };
}

// Reads the arguments; "" or why they were refused.
static std::string OptionsParse(int argc, char** argv, RenderOptions* options, bool* help) {
  const XmArguments read = XmArgumentsRead(argc, argv, OptionTable(options));
  *help = read.help;
  if (!read.problem.empty()) return read.problem;
  if (read.operands.size() > 1) return "one module only (" + Quoted(read.operands[1]) + " is a second)";
  if (read.operands.empty()) return "no module given";
  options->input = read.operands[0];
  if (!options->output) return "no output given (-o OUT.wav)";
  return "";
}

static bool OutputRefuse(const char* path, const char* reason) {
  std::fprintf(stderr, "dod-xm: %s: %s\n", ToolNameShown(path).c_str(), reason);
  return false;
}

// Opens the WAV file, expecting that many frames: never a folder or the
// module itself.
static bool OutputOpen(const char* path, const struct stat& input, int64_t expected) {
  struct stat status;
  if (stat(path, &status) == 0 && status.st_dev == input.st_dev && status.st_ino == input.st_ino) {
    return OutputRefuse(path, "is the module being rendered; it is left as it is");
  }
  if (WavFileOpen(&Wav, path, expected)) return true;
  return OutputRefuse(path, Wav.output.error == EISDIR ? "is a folder" : std::strerror(Wav.output.error));
}

// Renders the song from its start into the file until it is complete or a
// signal came; the length is the given one, or the frames up to the end of
// the first pass, at most the default limit. Returns the number of frames
// written, or -1 after a write error. On a terminal a bar shows the seconds
// rendered (of one pass, whose length shows only at its end, without a bar).
static int64_t SongRender(XmRenderer* renderer, const RenderOptions& options) {
  const int64_t total = options.seconds ? options.frames : DefaultLimitFrames;
  ProgressBar bar{};
  if (!options.quiet) ProgressBarStart(&bar, options.seconds ? options.frames / XmMixRate : 0, "seconds of sound");
  int64_t written = 0;
  while (written < total && ToolInterruptSignal() == 0) {
    if (ToolPipeBroken()) {
      Wav.output.error = EPIPE;  // the reader of the output has gone
      written = -1;
      break;
    }
    const int32_t want = static_cast<int32_t>(std::min<int64_t>(ChunkFrames, total - written));
    const int32_t count = options.seconds ? XmRendererRender(renderer, Chunk, want) : XmRendererRenderPass(renderer, Chunk, want);
    if (count > 0 && !WavFileWrite(&Wav, Chunk, count)) {
      written = -1;
      break;
    }
    written += count;
    if (count < want) break;
    if (!options.quiet) ProgressBarUpdate(&bar, written / XmMixRate);
  }
  if (!options.quiet) ProgressBarEnd(&bar, std::max<int64_t>(written, 0) / XmMixRate);
  return written;
}

// ---- Operations --------------------------------------------------------------------
int XmRenderCommand(int argc, char** argv) {
  RenderOptions options;
  bool help = false;
  const std::string problem = OptionsParse(argc, argv, &options, &help);
  if (help) {
    std::fputs(UsageText, stdout);
    return 0;
  }
  if (!problem.empty()) {
    std::fprintf(stderr, "dod-xm render: %s\n", problem.c_str());
    std::fputs(UsageText, stderr);
    return 2;
  }
  struct stat input;
  Song* song = XmModuleLoad(options.input, false, &input);
  if (!song) return 1;
  XmRenderer* renderer = XmRendererCreate(song);
  if (!renderer) {
    std::fprintf(stderr, "dod-xm: out of memory\n");
    SongFree(song);
    return 1;
  }

  int result = 1;
  ToolSignalsInstall();  // before the temporary file exists, so a signal cannot leave it behind
  const std::string shown = ToolNameShown(options.output);
  if (OutputOpen(options.output, input, options.seconds ? options.frames : 0)) {
    const int64_t frames = SongRender(renderer, options);
    const int signal = ToolInterruptSignal();
    // Interrupted before any sound: an existing file stays as it was.
    const bool keep = frames >= 0 && (signal == 0 || frames > 0 || Wav.stream);
    int error = frames < 0 ? Wav.output.error : 0;
    const int closeError = keep ? (WavFileCommit(&Wav, options.sync) ? 0 : Wav.output.error) : (WavFileDiscard(&Wav), 0);
    if (error == 0) error = closeError;
    if (signal != 0) {
      // An interrupt is reported as one, also when a write failed after it
      // (a reader in the same pipeline ended by the same Ctrl-C).
      if (keep && error == 0) {
        std::fprintf(stderr, "dod-xm: interrupted: %s holds the first %.1f s rendered\n", shown.c_str(),
                     static_cast<double>(frames) / XmMixRate);
      } else if (error != 0) {
        std::fprintf(stderr, "dod-xm: interrupted: %s not written whole: %s\n", shown.c_str(), std::strerror(error));
      } else {
        std::fprintf(stderr, "dod-xm: interrupted before any sound was rendered: %s not written\n", shown.c_str());
      }
      result = ExitAfterSignal + signal;
    } else if (error != 0) {
      std::fprintf(stderr, "dod-xm: %s: cannot write: %s\n", shown.c_str(), std::strerror(error));
    } else {
      result = 0;
    }
    if (keep && error == 0 && !options.quiet) {
      std::fprintf(stderr, "wrote %s: %s, %s\n", shown.c_str(),
                   ToolSecondsText(static_cast<double>(frames) / XmMixRate).c_str(),
                   ToolSizeText(WavFileBytes(&Wav)).c_str());
    }
  }
  XmRendererFree(renderer);
  SongFree(song);
  return result;
}
