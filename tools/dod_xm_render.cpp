// dod-xm render: plays a module offline into a 16-bit stereo 44100 Hz WAV
// file. Playback starts exactly as on the sound card, and the blocks of the
// output ring are written in the order they are rendered, so the file holds,
// byte for byte, what the device would receive.
//
// The file is written under a temporary name beside it and renamed when
// complete, so it is never seen half written. Ctrl-C or SIGTERM ends the
// render early: what was rendered so far becomes the file, with a header
// that says so; a second signal gives up at once and leaves no file.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dod/xm.h"
#include "tools/dod_xm.h"
#include "tools/progress_bar.h"
#include "tools/wav_file.h"

// ---- Constants -------------------------------------------------------------------
static const char UsageText[] =
    "usage: dod-xm render FILE.xm -o OUT.wav [--seconds S]\n"
    "  renders the module to a 16-bit stereo 44100 Hz WAV file: one pass through\n"
    "  the song's order list (at most 10 minutes), or S seconds (a decimal number,\n"
    "  fractions allowed). FILE.xm may be - for standard input. Ctrl-C ends the\n"
    "  render early and keeps what was rendered so far.\n";

constexpr int64_t DefaultLimitFrames = int64_t{10} * 60 * XmMixRate; // one pass, but at most 10 minutes
constexpr int32_t ChunkFrames = 4096;     // frames rendered and written at a time
constexpr int ExitAfterSignal = 128;      // exit code base after a signal, as a shell reports it

// ---- Types -----------------------------------------------------------------------
struct RenderOptions {
  const char* input;
  const char* output;
  bool seconds;          // a length was given
  int64_t frames;        // that length in frames
};

// ---- State -----------------------------------------------------------------------
static WavFile Wav;                        // the output
static int16_t Chunk[2 * ChunkFrames];     // frames on their way to the file
static char ArgumentProblem[256];          // why the arguments were refused
static volatile sig_atomic_t InterruptSignal = 0;  // SIGINT or SIGTERM, once one came
static char TemporaryPath[PATH_MAX + 64];  // the output's temporary file, for a second signal to remove; "" when none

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
  const double count = std::nearbyint(seconds * XmMixRate);
  if (!decimal || *end != '\0' || errno != 0 || !std::isfinite(seconds) || count < 1 ||
      count > static_cast<double>(WavMaximumFrames)) {
    return ArgumentRefuse("--seconds must be a decimal number of seconds above 0 and at most %lld, not \"%s\"",
                          static_cast<long long>(WavMaximumFrames / XmMixRate), text);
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

// Signals wait while the temporary file comes and goes, so the handler of a
// second one never misses it or removes a name that has been taken.
static void SignalsHold(bool hold) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigprocmask(hold ? SIG_BLOCK : SIG_UNBLOCK, &signals, nullptr);
}

static bool OutputRefuse(const char* path, const char* reason) {
  std::fprintf(stderr, "dod-xm: %s: %s\n", path, reason);
  return false;
}

// Opens the WAV file, expecting that many frames: never a folder or the
// module itself.
static bool OutputOpen(const char* path, const struct stat& input, int64_t expected) {
  struct stat status;
  if (stat(path, &status) == 0 && status.st_dev == input.st_dev && status.st_ino == input.st_ino) {
    return OutputRefuse(path, "is the module being rendered; it is left as it is");
  }
  SignalsHold(true);
  bool opened = WavFileOpen(&Wav, path, expected);
  if (opened && std::snprintf(TemporaryPath, sizeof TemporaryPath, "%s", Wav.output.tempPath.c_str()) >=
                    static_cast<int>(sizeof TemporaryPath)) {
    TemporaryPath[0] = '\0';
    WavFileDiscard(&Wav);
    Wav.output.error = ENAMETOOLONG;
    opened = false;
  }
  SignalsHold(false);
  if (opened) return true;
  return OutputRefuse(path, Wav.output.error == EISDIR ? "is a folder" : std::strerror(Wav.output.error));
}

// Completes the file when kept, else removes it; 0 or the errno of the step
// that failed (nothing is left then).
static int OutputClose(bool keep) {
  SignalsHold(true);
  const bool done = keep ? WavFileCommit(&Wav) : (WavFileDiscard(&Wav), true);
  TemporaryPath[0] = '\0';
  SignalsHold(false);
  return done ? 0 : Wav.output.error;
}

// Renders the song from its start into the file until it is complete or a
// signal came; the length is the given one, or the frames up to the end of
// the first pass, at most the default limit. Returns the number of frames
// written, or -1 after a write error. On a terminal a bar shows the seconds
// rendered (of one pass, whose length shows only at its end, without a bar).
static int64_t SongRender(XmRenderer* renderer, const RenderOptions& options) {
  const int64_t total = options.seconds ? options.frames : DefaultLimitFrames;
  ProgressBar bar;
  ProgressBarStart(&bar, options.seconds ? options.frames / XmMixRate : 0, "seconds of sound");
  int64_t written = 0;
  while (written < total && InterruptSignal == 0) {
    const int32_t want = static_cast<int32_t>(std::min<int64_t>(ChunkFrames, total - written));
    const int32_t count = options.seconds ? XmRendererRender(renderer, Chunk, want) : XmRendererRenderPass(renderer, Chunk, want);
    if (count > 0 && !WavFileWrite(&Wav, Chunk, count)) {
      written = -1;
      break;
    }
    written += count;
    if (count < want) break;
    ProgressBarUpdate(&bar, written / XmMixRate);
  }
  ProgressBarEnd(&bar, std::max<int64_t>(written, 0) / XmMixRate);
  return written;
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
  XmRenderer* renderer = XmRendererCreate(song);
  if (!renderer) {
    std::fprintf(stderr, "dod-xm: out of memory\n");
    SongFree(song);
    return 1;
  }

  int result = 1;
  InterruptInstall();  // before the temporary file exists, so a signal cannot leave it behind
  if (OutputOpen(options.output, input, options.seconds ? options.frames : 0)) {
    const int64_t frames = SongRender(renderer, options);
    // Interrupted before any sound: an existing file stays as it was.
    const bool keep = frames >= 0 && (InterruptSignal == 0 || frames > 0 || Wav.output.tempPath.empty());
    int error = frames < 0 ? Wav.output.error : 0;
    const int closeError = OutputClose(keep);
    if (error == 0) error = closeError;
    if (error != 0) {
      std::fprintf(stderr, "dod-xm: %s: cannot write: %s\n", options.output, std::strerror(error));
    } else if (InterruptSignal != 0) {
      if (keep) {
        std::fprintf(stderr, "dod-xm: interrupted: %s holds the first %.1f s rendered\n", options.output,
                     static_cast<double>(frames) / XmMixRate);
      } else {
        std::fprintf(stderr, "dod-xm: interrupted before any sound was rendered: %s not written\n", options.output);
      }
      result = ExitAfterSignal + InterruptSignal;
    } else {
      result = 0;
    }
  }
  XmRendererFree(renderer);
  SongFree(song);
  return result;
}
