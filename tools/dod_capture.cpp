// dod-capture: runs the demo script on the headless back end, 60 frames per
// second of show, and records it: PNG frames and the music as a WAV file in a
// folder, or a video with its music as one MP4 file made by ffmpeg.
//
//   dod-capture (--seconds S | --frames N) [--seed N] (--out DIR [--every K] [--force] | --video FILE.mp4 [--verbose])
//               [--sync] [--quiet]
//
// Frames are numbered from 1; frame k is the back buffer as the k-th flip
// presents it. The music is the embedded tune from its start: the sound heard
// while frame k is shown starts at sound frame 735 x (k - 1). Every output is
// complete or absent; after Ctrl-C (or SIGTERM, SIGHUP) what was captured so
// far is finished properly and kept, and the exit code is 130 (143, 129).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "demo/script.h"
#include "tools/capture_music.h"
#include "tools/output_file.h"
#include "tools/png_frames.h"
#include "tools/progress_bar.h"
#include "tools/tool_signals.h"
#include "tools/tool_text.h"
#include "tools/video_pipe.h"
#include "tools/wav_file.h"

// ---- Constants -------------------------------------------------------------------
static const char UsageText[] =
    "usage: dod-capture (--seconds S | --frames N) [--seed N] --out DIR [--every K] [--force]\n"
    "       dod-capture (--seconds S | --frames N) [--seed N] --video FILE.mp4 [--verbose]\n"
    "  Runs the demo without a window, 60 frames per second of show, and records it:\n"
    "  --seconds S      S seconds of show (a decimal number above 0, at most 86400)\n"
    "  --frames N       N frames of show\n"
    "  --seed N         fix the random generator (0 ... 4294967295), so that the\n"
    "                   frames are the same on every run\n"
    "  --out DIR        write DIR/frame-000001.png ... and the music as DIR/audio.wav\n"
    "  --every K        write only every K-th frame as PNG (the music stays whole)\n"
    "  --force          capture into a folder that holds an earlier capture,\n"
    "                   whose frames and audio.wav are removed first\n"
    "  --video FILE     write an MP4 video (H.264 and AAC) through ffmpeg; its\n"
    "                   output is kept as FILE.log only when it fails\n"
    "  --verbose        show ffmpeg's output as it comes\n"
    "  --sync           put every file on the disk before it takes its name\n"
    "  --quiet          no progress bar and no closing line on what was written\n"
    "  Ctrl-C (SIGTERM, SIGHUP) ends early and keeps a playable result of the\n"
    "  frames captured.\n";

constexpr int64_t MaximumSeconds = 86400;                          // one day of show
constexpr int64_t MaximumFrames = MaximumSeconds * VideoRate;
constexpr int64_t FolderMaximumFrames = WavMaximumFrames / MusicFramesPerVideoFrame;  // what audio.wav can hold
constexpr int32_t MaximumPngThreads = 8;

// ---- Types -----------------------------------------------------------------------
struct CaptureOptions {
  int64_t frames = 0;        // frames of show, 0 until given
  int64_t every = 1;         // PNG of every every-th frame
  bool everyGiven = false;
  bool seedFixed = false;
  uint32_t seed = 0;
  std::string folder;        // --out
  std::string video;         // --video
  bool verbose = false;
  bool force = false;        // an earlier capture in the folder is replaced
  bool sync = false;         // files on the disk before they take their names
  bool quiet = false;        // no bar, no closing line
};

// How a capture ended.
struct CaptureResult {
  int64_t frames;            // frames captured
  std::string failure;       // why it failed, "" when it did not
  uint64_t bytes = 0;        // what the kept files hold
  int64_t pngs = 0;          // PNG files written
};

// ---- Static helpers --------------------------------------------------------------
static std::string Shown(const std::string& path) { return ToolNameShown(path); }

static int Fail(const std::string& message) {
  std::fprintf(stderr, "dod-capture: %s\n", message.c_str());
  return 1;
}

static int Usage(const char* problem) {
  if (problem) std::fprintf(stderr, "dod-capture: %s\n", problem);
  std::fputs(UsageText, stderr);
  return 2;
}

// A whole decimal number of at most max: digits only, no sign, no other base.
static bool WholeNumberRead(const char* text, uint64_t max, uint64_t* value) {
  if (!*text || std::strspn(text, "0123456789") != std::strlen(text)) return false;
  errno = 0;
  const unsigned long long parsed = std::strtoull(text, nullptr, 10);
  if (errno != 0 || parsed > max) return false;
  *value = parsed;
  return true;
}

// A decimal number of seconds, fractions allowed ("2", "0.5", "12."), as frames
// of show rounded to the nearest; -1 when it is no such number, 0 when it is
// shorter than half a frame.
static int64_t SecondsToFrames(const char* text) {
  const size_t digits = std::strspn(text, "0123456789.");
  const char* point = std::strchr(text, '.');
  if (!*text || digits != std::strlen(text) || (point && std::strchr(point + 1, '.')) || std::strcmp(text, ".") == 0)
    return -1;
  const double seconds = std::strtod(text, nullptr);
  if (!(seconds > 0) || seconds > static_cast<double>(MaximumSeconds)) return -1;
  return static_cast<int64_t>(std::nearbyint(seconds * VideoRate));
}

static std::string Quoted(const char* text) { return "\"" + ToolNameShown(text) + "\""; }

// Reads the options into *options; on a mistake prints why and sets *exitCode.
static bool OptionsParse(int argc, char** argv, CaptureOptions* options, int* exitCode) {
  *exitCode = 1;
  for (int i = 1; i < argc; i++) {
    const std::string option = argv[i];
    if (option == "--help" || option == "-h") {
      std::fputs(UsageText, stdout);
      *exitCode = 0;
      return false;
    }
    bool* flag = option == "--verbose" ? &options->verbose
                 : option == "--force" ? &options->force
                 : option == "--sync"  ? &options->sync
                 : option == "--quiet" ? &options->quiet
                                       : nullptr;
    if (flag) {
      *flag = true;
      continue;
    }
    const bool known = option == "--seconds" || option == "--frames" || option == "--every" || option == "--seed" ||
                       option == "--out" || option == "--video";
    if (!known) {
      *exitCode = Usage(("unknown argument " + Quoted(option.c_str())).c_str());
      return false;
    }
    if (i + 1 >= argc) {
      *exitCode = Usage((option + " needs a value").c_str());
      return false;
    }
    const char* value = argv[++i];
    uint64_t number = 0;
    if (option == "--seconds" || option == "--frames") {
      if (options->frames != 0) {
        *exitCode = Usage("give the length once: --seconds or --frames");
        return false;
      }
      if (option == "--seconds") {
        options->frames = SecondsToFrames(value);
        if (options->frames < 0) {
          Fail("--seconds must be a number of seconds above 0 and at most " + std::to_string(MaximumSeconds) +
               " (one day), not " + Quoted(value));
          return false;
        }
        if (options->frames == 0) {
          Fail("--seconds " + std::string(value) + " is shorter than one frame (1/60 s)");
          return false;
        }
      } else {
        if (!WholeNumberRead(value, MaximumFrames, &number) || number == 0) {
          Fail("--frames must be a whole number of frames from 1 to " + std::to_string(MaximumFrames) +
               " (one day), not " + Quoted(value));
          return false;
        }
        options->frames = static_cast<int64_t>(number);
      }
    } else if (option == "--every") {
      if (!WholeNumberRead(value, MaximumFrames, &number) || number == 0) {
        Fail("--every must be a whole number of frames from 1 to " + std::to_string(MaximumFrames) + ", not " +
             Quoted(value));
        return false;
      }
      options->every = static_cast<int64_t>(number);
      options->everyGiven = true;
    } else if (option == "--seed") {
      if (!WholeNumberRead(value, UINT32_MAX, &number)) {
        Fail("--seed must be a whole number from 0 to 4294967295, not " + Quoted(value));
        return false;
      }
      options->seedFixed = true;
      options->seed = static_cast<uint32_t>(number);
    } else if (!*value) {
      *exitCode = Usage((option + " needs a name").c_str());
      return false;
    } else {
      (option == "--out" ? options->folder : options->video) = value;
    }
  }
  if (options->frames == 0) {
    *exitCode = Usage("say how long: --seconds S or --frames N");
    return false;
  }
  if (options->folder.empty() == options->video.empty()) {
    *exitCode = Usage("say where to: --out DIR or --video FILE, one of them");
    return false;
  }
  if (!options->video.empty() && options->everyGiven) {
    Fail("--every chooses PNG frames; a video (--video) holds every frame");
    return false;
  }
  if (options->video.empty() && options->verbose) {
    Fail("--verbose shows ffmpeg's output; it goes with --video");
    return false;
  }
  if (!options->video.empty() && options->force) {
    Fail("--force replaces an earlier capture in a folder; it goes with --out");
    return false;
  }
  if (!options->folder.empty() && options->frames > FolderMaximumFrames) {
    Fail("a capture into a folder holds at most " + std::to_string(FolderMaximumFrames / VideoRate) +
         " seconds (" + std::to_string(FolderMaximumFrames) + " frames), the most audio.wav can hold");
    return false;
  }
  return true;
}

// A file an earlier capture left in a folder: a frame or the music.
static bool CaptureFile(const char* name) {
  if (std::strcmp(name, "audio.wav") == 0) return true;
  const size_t digits = std::strncmp(name, "frame-", 6) == 0 ? std::strspn(name + 6, "0123456789") : 0;
  return digits >= 6 && std::strcmp(name + 6 + digits, ".png") == 0;
}

// Creates the folder if need be; "" or why it cannot hold the capture. A
// folder with the frames or music of another capture is refused, since the
// two would mix, unless force says to remove them first.
static std::string FolderPrepare(const std::string& folder, bool force) {
  if (mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST)
    return "cannot create " + Shown(folder) + ": " + std::strerror(errno);
  struct stat status;
  if (stat(folder.c_str(), &status) != 0) return "cannot use " + Shown(folder) + ": " + std::strerror(errno);
  if (!S_ISDIR(status.st_mode)) return Shown(folder) + " is not a folder";
  DIR* entries = opendir(folder.c_str());
  if (!entries) return "cannot read " + Shown(folder) + ": " + std::strerror(errno);
  std::vector<std::string> earlier;
  while (const dirent* entry = readdir(entries))
    if (CaptureFile(entry->d_name)) earlier.push_back(entry->d_name);
  closedir(entries);
  if (earlier.empty()) return "";
  std::sort(earlier.begin(), earlier.end());
  if (!force)
    return Shown(folder) + " holds another capture (" + std::to_string(earlier.size()) + " files such as " +
           Shown(earlier.front()) + "); give an empty folder, or --force to replace it";
  for (const std::string& name : earlier) {
    const std::string path = folder + "/" + name;
    if (unlink(path.c_str()) != 0 && errno != ENOENT) return "cannot remove " + Shown(path) + ": " + std::strerror(errno);
  }
  return "";
}

// Frames to PNG files on worker threads, the music to audio.wav as it goes.
static CaptureResult FolderCapture(const CaptureOptions& options, WavFile* wav, ProgressBar* bar) {
  CaptureResult result = {0, ""};
  const int32_t threads = std::clamp(static_cast<int32_t>(std::thread::hardware_concurrency()) - 1, 1, MaximumPngThreads);
  if (!PngFramesStart(options.folder, threads, options.sync)) return {0, "cannot start the PNG writers: out of memory"};
  static int16_t music[2 * MusicFramesPerVideoFrame];
  bool pngFailed = false;
  for (int64_t frame = 1; frame <= options.frames && ToolInterruptSignal() == 0; frame++) {
    DemoFrameDraw();
    ScreenFlip();
    CaptureMusicRender(music, MusicFramesPerVideoFrame);
    if (ToolPipeBroken()) wav->output.error = EPIPE;  // as a failed write
    if (!WavFileWrite(wav, music, MusicFramesPerVideoFrame)) {
      result.failure = "cannot write " + Shown(wav->output.path) + ": " + std::strerror(wav->output.error);
      break;
    }
    if (frame % options.every == 0) {
      int32_t width = 0, height = 0;
      const Rgb* pixels = ScreenPixels(&width, &height);
      if (!PngFramesSubmit(pixels, width, height, frame)) {
        pngFailed = true;
        break;
      }
      result.pngs++;
    }
    result.frames = frame;
    ProgressBarUpdate(bar, frame);
  }
  const std::string pngFailure = PngFramesFinish(&result.bytes);
  if (result.failure.empty() && (pngFailed || !pngFailure.empty())) result.failure = pngFailure;
  return result;
}

// Frames and music down the pipes to ffmpeg.
static CaptureResult VideoCapture(const CaptureOptions& options, ProgressBar* bar) {
  CaptureResult result = {0, ""};
  static int16_t music[2 * MusicFramesPerVideoFrame];
  for (int64_t frame = 1; frame <= options.frames && ToolInterruptSignal() == 0; frame++) {
    DemoFrameDraw();
    ScreenFlip();
    CaptureMusicRender(music, MusicFramesPerVideoFrame);
    int32_t width = 0, height = 0;
    const Rgb* pixels = ScreenPixels(&width, &height);
    if (ToolPipeBroken()) {
      result.failure = std::string("cannot write to ffmpeg: ") + std::strerror(EPIPE);
      break;
    }
    if (!VideoMusicWrite(music, MusicFramesPerVideoFrame) || !VideoFrameWrite(pixels)) break;
    result.frames = frame;
    ProgressBarUpdate(bar, frame);
  }
  return result;
}

// ffmpeg's output goes to a new file in the temporary folder, made so that
// no name chosen beforehand can be taken over; "" or why it cannot be made.
static std::string LogCreate(std::string* path) {
  const char* folder = std::getenv("TMPDIR");
  std::string name = std::string(folder && *folder ? folder : "/tmp") + "/dod-capture-" + std::to_string(getpid()) +
                     "-XXXXXX.log";
  const int fd = mkstemps(name.data(), 4);
  if (fd < 0) return "cannot make ffmpeg's log in " + Shown(OutputFileFolder(name)) + ": " + std::strerror(errno);
  close(fd);
  if (!OutputFileTrack(name.c_str())) {
    unlink(name.c_str());
    return "cannot make ffmpeg's log: too many files open";
  }
  *path = name;
  return "";
}

static void LogRemove(const std::string& path) {
  unlink(path.c_str());
  OutputFileUntrack(path.c_str());
}

// After a failure ffmpeg's log goes beside the video (a device has no folder
// of its own to write in: the log stays in the temporary folder); where it is.
static std::string LogKeep(const std::string& log, const std::string& video, bool device) {
  OutputFileUntrack(log.c_str());
  if (device) return log;
  const std::string beside = video + ".log";
  if (rename(log.c_str(), beside.c_str()) == 0) return beside;
  // Another file system: copied, then the temporary one removed.
  std::ifstream from(log, std::ios::binary);
  std::ofstream to(beside, std::ios::binary | std::ios::trunc);
  to << from.rdbuf();
  to.close();
  if (!to) {
    unlink(beside.c_str());
    return log;
  }
  unlink(log.c_str());
  return beside;
}

static bool DemoAndMusicStart(const CaptureOptions& options) {
  if (!DemoStart(DemoOptionsHeadless(options.seedFixed, options.seed))) return false;
  if (CaptureMusicStart()) return true;
  DemoShutdown();
  return false;
}

static void DemoAndMusicStop() {
  CaptureMusicStop();
  DemoShutdown();
}

// The exit code and the last words of a capture that ran: the reason of a
// failure or an interrupt, and what was written.
static int CaptureEnd(const CaptureOptions& options, const CaptureResult& result, const std::string& where) {
  const int signal = ToolInterruptSignal();
  if (!result.failure.empty() && signal == 0) return Fail(result.failure);
  if (signal != 0 && !result.failure.empty()) {
    std::fprintf(stderr, "dod-capture: interrupted, then failed: %s\n", result.failure.c_str());
    return 128 + signal;
  }
  if (signal != 0 && result.frames == 0) {
    std::fprintf(stderr, "dod-capture: interrupted before the first frame: nothing written\n");
    return 128 + signal;
  }
  if (signal != 0) {
    std::fprintf(stderr, "dod-capture: interrupted: %lld of %lld frames captured in %s\n",
                 static_cast<long long>(result.frames), static_cast<long long>(options.frames), Shown(where).c_str());
  }
  if (!options.quiet) {
    std::string what = ToolSecondsText(static_cast<double>(result.frames) / VideoRate) + ", " +
                       std::to_string(result.frames) + (result.frames == 1 ? " frame" : " frames");
    if (options.video.empty()) what += ", " + std::to_string(result.pngs) + " PNG" + (result.pngs == 1 ? "" : "s");
    std::fprintf(stderr, "wrote %s: %s, %s\n", Shown(where).c_str(), what.c_str(), ToolSizeText(result.bytes).c_str());
  }
  return signal != 0 ? 128 + signal : 0;
}

static int FolderRun(const CaptureOptions& options) {
  const std::string problem = FolderPrepare(options.folder, options.force);
  if (!problem.empty()) return Fail(problem);
  static WavFile wav;
  const std::string wavPath = options.folder + "/audio.wav";
  if (!WavFileOpen(&wav, wavPath, options.frames * MusicFramesPerVideoFrame))
    return Fail("cannot write " + Shown(wavPath) + ": " + std::strerror(wav.output.error));
  if (!DemoAndMusicStart(options)) {
    WavFileDiscard(&wav);
    return Fail("the demo could not start");
  }
  ProgressBar bar{};
  if (!options.quiet) ProgressBarStart(&bar, options.frames, "frames");
  CaptureResult result = FolderCapture(options, &wav, &bar);
  if (!options.quiet) ProgressBarEnd(&bar, result.frames);
  DemoAndMusicStop();
  if (!result.failure.empty() || result.frames == 0) {
    WavFileDiscard(&wav);
  } else if (!WavFileCommit(&wav, options.sync)) {
    result.failure = "cannot write " + Shown(wavPath) + ": " + std::strerror(wav.output.error);
  } else {
    result.bytes += WavFileBytes(&wav);
  }
  return CaptureEnd(options, result, options.folder);
}

static int VideoRun(const CaptureOptions& options) {
  VideoOptions video;
  video.ffmpeg = VideoFfmpegFind();
  if (video.ffmpeg.empty()) return Fail("--video needs ffmpeg, and there is none on PATH (Debian: apt-get install ffmpeg)");
  OutputFile file;
  if (!OutputFileOpen(&file, options.video))
    return Fail("cannot write " + Shown(options.video) + ": " + std::strerror(file.error));
  video.output = OutputFileWritePath(&file);
  const bool device = file.tempPath.empty();
  if (!options.verbose) {
    if (const std::string problem = LogCreate(&video.logPath); !problem.empty()) {
      OutputFileDiscard(&file);
      return Fail(problem);
    }
  }
  video.frameRate = VideoRate;
  video.musicRate = XmMixRate;
  std::string failure;
  const bool started = DemoAndMusicStart(options);
  if (started) ScreenPixels(&video.width, &video.height);
  if (!started) failure = "the demo could not start";
  else if (!VideoStart(video, &failure)) DemoAndMusicStop();
  if (!failure.empty()) {
    OutputFileDiscard(&file);
    if (!video.logPath.empty()) LogRemove(video.logPath);
    return Fail(failure);
  }
  ProgressBar bar = {};
  if (!options.verbose && !options.quiet) ProgressBarStart(&bar, options.frames, "frames");
  CaptureResult result = VideoCapture(options, &bar);
  if (!options.verbose && !options.quiet) ProgressBarEnd(&bar, result.frames);
  DemoAndMusicStop();
  const bool made = VideoFinish(&failure);
  struct stat written{};
  if (made && result.failure.empty() && result.frames > 0 && (!options.sync || OutputFileSync(&file)) &&
      fstat(file.fd, &written) == 0 && OutputFileCommit(&file)) {
    result.bytes = static_cast<uint64_t>(written.st_size);
  } else {
    // Nothing is committed without a frame: an existing file stays as it was.
    if (result.failure.empty() && (result.frames > 0 || ToolInterruptSignal() == 0))
      result.failure = !made ? failure : "cannot write " + Shown(options.video) + ": " + std::strerror(file.error);
    OutputFileDiscard(&file);
  }
  if (!video.logPath.empty()) {
    if (!result.failure.empty()) {
      result.failure += "; ffmpeg's output is in " + Shown(LogKeep(video.logPath, options.video, device));
    } else {
      LogRemove(video.logPath);
    }
  }
  return CaptureEnd(options, result, options.video);
}

// ---- Entry point -------------------------------------------------------------------
int main(int argc, char** argv) {
  CaptureOptions options;
  int exitCode = 0;
  if (!OptionsParse(argc, argv, &options, &exitCode)) return exitCode;
  ToolSignalsInstall();
  return options.video.empty() ? FolderRun(options) : VideoRun(options);
}
