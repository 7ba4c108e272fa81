// dod-xm render: plays a module offline into a WAV file, by default 16-bit
// stereo at 44100 Hz: then playback starts exactly as on the sound card, and
// the blocks of the output ring are written in the order they are rendered,
// so the file holds, byte for byte, what the device would receive. Options
// choose another rate, mono, float samples, the interpolation, gain, stereo
// separation and channels silenced or soloed.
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
static const char UsageHead[] =
    "usage: dod-xm render [OPTIONS] [--] FILE.xm -o OUT.wav\n"
    "  renders the module to a WAV file (16-bit stereo 44100 Hz unless the options\n"
    "  say otherwise): one pass through the song (N with --loops; a song that\n"
    "  never ends stops after 10 minutes a pass), or S seconds. FILE.xm may be -\n"
    "  for standard input; after --, a name that starts with - is a file's.\n"
    "  -o, --output OUT.wav  the WAV file; a pipe or a device (/dev/stdout) is\n"
    "                   written as a stream, its header saying that the length is\n"
    "                   unknown (sizes 0xFFFFFFFF): readers read to the end\n"
    "  --seconds S      render S seconds (a decimal number, fractions allowed)\n"
    "  --rate N         frames per second, 8000 ... 192000 (default 44100)\n"
    "  --mono           one channel, left and right mixed together\n"
    "  --float          32-bit float samples, unclipped (1.0 is 16-bit full scale)\n";
static const char UsageTail[] =
    "  --sync           put the file on the disk before it takes its name\n"
    "  --quiet          no progress bar and no closing line on what was written\n"
    "  With both --seconds and --loops the render ends at whichever comes first.\n"
    "  Ctrl-C (SIGTERM, SIGHUP) ends the render early and keeps what was rendered.\n";
static const std::string UsageText = std::string(UsageHead) + XmPlayChoiceUsage + UsageTail;

constexpr int64_t EndlessLimitSeconds = 10 * 60; // a pass of a song that never ends stops after 10 minutes
constexpr int32_t ChunkFrames = 4096;     // frames rendered and written at a time
constexpr int ExitAfterSignal = 128;      // exit code base after a signal, as a shell reports it

// ---- Types -----------------------------------------------------------------------
struct RenderOptions {
  const char* input = nullptr;
  const char* output = nullptr;
  const char* secondsText = nullptr;  // a length was given, as given
  int64_t frames = 0;    // that length in frames
  bool sync = false;     // on the disk before the rename
  bool quiet = false;    // no bar, no closing line
  XmPlayChoice choice;   // how the song sounds
};

// ---- State -----------------------------------------------------------------------
static WavFile Wav;                        // the output
static float Chunk[2 * ChunkFrames];       // frames on their way to the file, as floats or 16-bit values

// ---- Static helpers --------------------------------------------------------------
// Seconds as a decimal number, fractions allowed, at least one frame long at
// the rate and within what a WAV file of the format holds.
static bool SecondsParse(const char* text, const WavFormat& format, int64_t* frames, std::string* problem) {
  double seconds = 0;
  const bool decimal = XmDecimalParse(text, &seconds);
  const double count = decimal ? std::nearbyint(seconds * format.rate) : 0;
  const int64_t most = WavMaximumFramesOf(format);
  if (!decimal || count < 1 || count > static_cast<double>(most)) {
    *problem = "--seconds must be a decimal number of seconds above 0 and at most " +
               std::to_string(most / format.rate) + ", not " + XmQuoted(text);
    return false;
  }
  *frames = static_cast<int64_t>(count);
  return true;
}

static WavFormat FormatOf(const XmRenderOptions& options) {
  return WavFormat{options.rate, options.channels, options.format == XmFormatF32};
}

// The command's options, one row each.
static std::vector<XmOption> OptionTable(RenderOptions* options) {
  return {
      {"--output", "-o", "the name of the WAV file",
       [options](const char* value, std::string*) { return (options->output = value) != nullptr; }},
      {"--seconds", nullptr, "a number of seconds",
       [options](const char* value, std::string*) { return (options->secondsText = value) != nullptr; }},
      XmWholeOption("--rate", "a number of frames per second", "a whole number of frames per second", XmRateMin, XmRateMax,
                    &options->choice.options.rate),
      {"--mono", nullptr, nullptr,
       [options](const char*, std::string*) { return (options->choice.options.channels = 1) != 0; }},
      {"--float", nullptr, nullptr,
       [options](const char*, std::string*) { return (options->choice.options.format = XmFormatF32) != 0; }},
      {"--sync", nullptr, nullptr, [options](const char*, std::string*) { return options->sync = true; }},
      {"--quiet", nullptr, nullptr, [options](const char*, std::string*) { return options->quiet = true; }},
  };
}

// Reads the arguments; "" or why they were refused.
static std::string OptionsParse(int argc, char** argv, RenderOptions* options, bool* help) {
  XmPlayChoiceDefault(&options->choice);
  std::vector<XmOption> table = OptionTable(options);
  const std::vector<XmOption> shared = XmPlayChoiceOptions(&options->choice);
  table.insert(table.end(), shared.begin(), shared.end());
  const XmArguments read = XmArgumentsRead(argc, argv, table);
  *help = read.help;
  if (!read.problem.empty()) return read.problem;
  if (read.operands.size() > 1) return "one module only (" + XmQuoted(read.operands[1]) + " is a second)";
  if (read.operands.empty()) return "no module given";
  options->input = read.operands[0];
  if (!options->output) return "no output given (-o OUT.wav)";
  if (options->choice.separationGiven && options->choice.options.channels == 1)
    return "--separation widens or narrows stereo: it has nothing to do with --mono";
  if (const std::string conflict = XmPlayChoiceCheck(options->choice); !conflict.empty()) return conflict;
  std::string problem;
  if (options->secondsText && !SecondsParse(options->secondsText, FormatOf(options->choice.options), &options->frames, &problem))
    return problem;
  return "";
}

static bool OutputRefuse(const char* path, const char* reason) {
  std::fprintf(stderr, "dod-xm: %s: %s\n", ToolNameShown(path).c_str(), reason);
  return false;
}

// Opens the WAV file, expecting that many frames: never a folder or the
// module itself.
static bool OutputOpen(const char* path, const struct stat& input, int64_t expected, const RenderOptions& options) {
  struct stat status;
  if (stat(path, &status) == 0 && status.st_dev == input.st_dev && status.st_ino == input.st_ino) {
    return OutputRefuse(path, "is the module being rendered; it is left as it is");
  }
  if (WavFileOpen(&Wav, path, expected, FormatOf(options.choice.options))) return true;
  return OutputRefuse(path, Wav.output.error == EISDIR ? "is a folder" : std::strerror(Wav.output.error));
}

// How long the render is: the frames it stops at, and those it is expected
// to take (0: not known beforehand).
struct RenderPlan {
  int64_t limit;
  int64_t expected;
};

// The given length, or the passes the renderer plays: as long as the song
// takes when it ends, else 10 minutes a pass; never more than the file holds.
static RenderPlan RenderPlanMake(const XmRenderer* renderer, const RenderOptions& options) {
  const int32_t rate = options.choice.options.rate;
  const int64_t most = WavMaximumFramesOf(FormatOf(options.choice.options));
  const int64_t passes = options.choice.loops > 0 ? options.choice.loops : 1;
  XmSongDuration duration{};
  XmRendererPosition position{};
  XmRendererDurationGet(renderer, &duration);
  XmRendererPositionGet(renderer, &position);
  const int64_t songFrames = std::min(most, passes * duration.frames - position.frame);
  if (options.secondsText) {
    const bool earlier = options.choice.loops > 0 && duration.ends && songFrames < options.frames;
    return {options.frames, earlier ? songFrames : options.frames};
  }
  if (duration.ends) return {most, songFrames};
  return {std::min(most, passes * EndlessLimitSeconds * rate), 0};
}

// Renders the song from where the renderer stands into the file until it is
// complete or a signal came. Returns the number of frames written, or -1
// after a write error. On a terminal a bar shows the seconds rendered (of
// the length expected, when known).
static int64_t SongRender(XmRenderer* renderer, const RenderOptions& options, const RenderPlan& plan) {
  const int32_t rate = options.choice.options.rate;
  const int64_t total = plan.limit;
  ProgressBar bar{};
  if (!options.quiet) ProgressBarStart(&bar, plan.expected / rate, "seconds of sound");
  int64_t written = 0;
  while (written < total && ToolInterruptSignal() == 0) {
    if (ToolPipeBroken()) {
      Wav.output.error = EPIPE;  // the reader of the output has gone
      written = -1;
      break;
    }
    const int32_t want = static_cast<int32_t>(std::min<int64_t>(ChunkFrames, total - written));
    const int32_t count = XmRendererRenderAny(renderer, Chunk, want);  // fewer where the last pass ends
    if (count > 0 && !WavFileWrite(&Wav, Chunk, count)) {
      written = -1;
      break;
    }
    written += count;
    if (count < want) break;
    if (!options.quiet) ProgressBarUpdate(&bar, written / rate);
  }
  if (!options.quiet) ProgressBarEnd(&bar, std::max<int64_t>(written, 0) / rate);
  return written;
}

// ---- Operations --------------------------------------------------------------------
int XmRenderCommand(int argc, char** argv) {
  RenderOptions options;
  bool help = false;
  const std::string problem = OptionsParse(argc, argv, &options, &help);
  if (help) {
    std::fputs(UsageText.c_str(), stdout);
    return 0;
  }
  if (!problem.empty()) {
    XmUsageRefuse(argv[0], problem, UsageText.c_str());
    return 2;
  }
  struct stat input;
  Song* song = XmModuleLoad(options.input, false, &input);
  if (!song) return 1;
  std::string refusal;
  bool refused = false;
  // Given seconds play on past the end of the song, unless passes are given too.
  const int32_t passes = options.secondsText ? XmRepeatForever : 1;
  XmRenderer* renderer = XmPlayChoiceRendererCreate(song, options.choice, passes, &refusal, &refused);
  if (!renderer) {
    if (refused) XmUsageRefuse(argv[0], refusal, UsageText.c_str());
    else std::fprintf(stderr, "dod-xm: %s\n", refusal.c_str());
    SongFree(song);
    return refused ? 2 : 1;
  }
  const double rate = options.choice.options.rate;

  int result = 1;
  ToolSignalsInstall();  // before the temporary file exists, so a signal cannot leave it behind
  const std::string shown = ToolNameShown(options.output);
  const RenderPlan plan = RenderPlanMake(renderer, options);
  if (OutputOpen(options.output, input, plan.expected, options)) {
    const int64_t frames = SongRender(renderer, options, plan);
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
                     static_cast<double>(frames) / rate);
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
                   ToolSecondsText(static_cast<double>(frames) / rate).c_str(),
                   ToolSizeText(WavFileBytes(&Wav)).c_str());
    }
  }
  XmRendererFree(renderer);
  SongFree(song);
  return result;
}
