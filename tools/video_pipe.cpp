// The ffmpeg process and its two pipes. Frames and music are written in
// step, the music of a frame before the frame, so neither input can run far
// ahead of the other; large pipe buffers keep both flowing. Frames go down
// already in the encoder's yuv420p form: converting here is several times
// faster than ffmpeg's general converter, which would otherwise set the pace.
#include "tools/video_pipe.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "tools/tool_signals.h"

extern char** environ;

// ---- Constants ---------------------------------------------------------------------
constexpr int VideoInputFd = 3;      // ffmpeg reads the frames from pipe:3
constexpr int MusicInputFd = 4;      // and the music from pipe:4
constexpr int PipeBytes = 1 << 20;   // the largest pipe an unprivileged process may ask for by default
constexpr int FirstPrivateFd = 10;   // our pipe ends lie above the numbers the child uses
constexpr int WaitSliceMs = 20;            // a wait for ffmpeg looks at its state this often
constexpr double StallSeconds = 0.5;       // a pipe that takes nothing this long while ffmpeg idles: ffmpeg waits for us
constexpr double IdleCpuSeconds = 0.005;   // "idle": less CPU than this over the stall
constexpr double StallNoClockSeconds = 30; // the stall when ffmpeg's CPU time cannot be read
constexpr double InterruptGraceSeconds = 0.5;  // after an interrupt a frame under way may finish this long
constexpr double FinishIdleSeconds = 3.0;  // ffmpeg idle this long after its inputs ended has hung: it is killed
constexpr int ChildFailed = 127;           // exit status of a child that could not start ffmpeg

// RGB to BT.601 studio-range Y'CbCr in 16.16 fixed point, rows Y', Cb, Cr;
// each row's weights are the standard ones scaled by 219/255 (Y') or 224/255
// (Cb, Cr), so that full-range RGB maps onto 16 ... 235 and 16 ... 240.
constexpr int32_t YuvWeights[3][3] = {
    {16829, 33039, 6416},
    {-9714, -19070, 28784},
    {28784, -24103, -4681},
};
constexpr int32_t YuvOffsets[3] = {16 << 16, 128 << 16, 128 << 16};
constexpr int32_t YuvHalf = 1 << 15;  // rounds to the nearest level

// ---- Types -------------------------------------------------------------------------
// Why the pipes closed before the capture ended them.
enum class PipeEnd { Open, Ended, Stalled, Interrupted, Failed };

struct VideoState {
  pid_t process = 0;   // ffmpeg, 0 when none runs or it was reaped
  int status = 0;      // its wait status once reaped
  bool reaped = false;
  bool killed = false; // the capture killed it, having found it hung
  clockid_t cpuClock = 0;
  bool cpuClockKnown = false;
  int videoFd = -1;    // write ends of the pipes, -1 when closed
  int musicFd = -1;
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> planes;  // one frame as yuv420p: Y' plane, then Cb and Cr at half size
  std::string logPath;
  PipeEnd end = PipeEnd::Open;
  int writeError = 0;  // errno of a failed write other than a closed pipe
};

// ---- State -------------------------------------------------------------------------
static VideoState Video;

// ---- Static helpers ----------------------------------------------------------------
static bool Executable(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && access(path.c_str(), X_OK) == 0;
}

// A pipe whose ends lie above the child's numbers and close on exec.
static bool PipeOpen(int ends[2]) {
  int raw[2];
  if (pipe2(raw, O_CLOEXEC) != 0) return false;
  for (int i = 0; i < 2; i++) {
    ends[i] = fcntl(raw[i], F_DUPFD_CLOEXEC, FirstPrivateFd);
    close(raw[i]);
  }
  if (ends[0] >= 0 && ends[1] >= 0) {
    fcntl(ends[1], F_SETPIPE_SZ, PipeBytes);  // a smaller pipe only costs speed
    return true;
  }
  if (ends[0] >= 0) close(ends[0]);
  if (ends[1] >= 0) close(ends[1]);
  return false;
}

static void Close(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

static double Now(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// ffmpeg's CPU time so far, seconds; -1 when it cannot be read.
static double FfmpegCpu() {
  if (!Video.cpuClockKnown) return -1;
  timespec used{};
  if (clock_gettime(Video.cpuClock, &used) != 0) return -1;
  return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) * 1e-9;
}

// True once ffmpeg has ended (and is reaped).
static bool FfmpegEnded() {
  if (Video.reaped) return true;
  if (Video.process == 0) return true;
  int status = 0;
  const pid_t done = waitpid(Video.process, &status, WNOHANG);
  if (done != Video.process) return false;
  Video.status = status;
  Video.reaped = true;
  Video.process = 0;
  ToolChildSet(0);
  return true;
}

// Both pipes close, so that ffmpeg sees the end of each input.
static bool PipesEnd(PipeEnd end) {
  if (Video.end == PipeEnd::Open) Video.end = end;
  Close(&Video.videoFd);
  Close(&Video.musicFd);
  return false;
}

// Tells when ffmpeg has neither read for a while nor used any CPU in it: it
// waits for something only we could give, so it will never read again.
struct StallWatch {
  double since;  // the last progress, or the last time ffmpeg was seen busy
  double cpu;    // ffmpeg's CPU time then
};

static void StallWatchReset(StallWatch* watch) {
  watch->since = Now(CLOCK_MONOTONIC);
  watch->cpu = FfmpegCpu();
}

// Some thread of ffmpeg runs, waits for a CPU or for the disk: it is not
// waiting for us (also when a loaded machine has not let it run for a while).
static bool FfmpegActive() {
  const std::string tasks = "/proc/" + std::to_string(Video.process) + "/task";
  DIR* folder = opendir(tasks.c_str());
  if (!folder) return false;
  bool active = false;
  while (const dirent* entry = readdir(folder)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream stat(tasks + "/" + entry->d_name + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t name = line.rfind(')');  // the state follows the command name in parentheses
    if (name != std::string::npos && name + 2 < line.size() && (line[name + 2] == 'R' || line[name + 2] == 'D'))
      active = true;
  }
  closedir(folder);
  return active;
}

static bool StallWatchHung(StallWatch* watch, double stall) {
  const double now = Now(CLOCK_MONOTONIC);
  if (watch->cpu < 0) return now - watch->since > StallNoClockSeconds;
  const double cpu = FfmpegCpu();
  if (cpu >= 0 && cpu - watch->cpu >= IdleCpuSeconds) {
    watch->since = now;  // busy: it is working on what it has
    watch->cpu = cpu;
    return false;
  }
  if (now - watch->since < stall) return false;
  if (!FfmpegActive()) return true;
  watch->since = now;
  return false;
}

// Writes every byte to a non-blocking pipe, waiting in slices; false once
// the pipes have ended (Video.end says why).
static bool WriteAll(int fd, const void* bytes, size_t count) {
  if (Video.end != PipeEnd::Open || fd < 0) return false;
  const char* at = static_cast<const char*>(bytes);
  StallWatch watch{};
  StallWatchReset(&watch);
  double interruptSeen = 0;
  while (count > 0) {
    const ssize_t written = write(fd, at, count);
    if (written > 0) {
      at += written;
      count -= static_cast<size_t>(written);
      StallWatchReset(&watch);
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && errno != EAGAIN) {
      if (errno != EPIPE) Video.writeError = errno;
      return PipesEnd(errno == EPIPE ? PipeEnd::Ended : PipeEnd::Failed);
    }
    pollfd ready{fd, POLLOUT, 0};
    poll(&ready, 1, WaitSliceMs);
    if (FfmpegEnded()) return PipesEnd(PipeEnd::Ended);
    if (ToolInterruptSignal() != 0) {
      // The frame under way may finish while ffmpeg takes it; not for long.
      if (interruptSeen == 0) interruptSeen = Now(CLOCK_MONOTONIC);
      if (Now(CLOCK_MONOTONIC) - interruptSeen > InterruptGraceSeconds) return PipesEnd(PipeEnd::Interrupted);
    }
    if (StallWatchHung(&watch, StallSeconds)) return PipesEnd(PipeEnd::Stalled);
  }
  return true;
}

static uint8_t YuvLevel(int32_t component, uint32_t r, uint32_t g, uint32_t b) {
  const int32_t* weights = YuvWeights[component];
  const int32_t level = weights[0] * static_cast<int32_t>(r) + weights[1] * static_cast<int32_t>(g) +
                        weights[2] * static_cast<int32_t>(b) + YuvOffsets[component] + YuvHalf;
  return static_cast<uint8_t>(level >> 16);
}

// One frame to yuv420p: Y' for every pixel, Cb and Cr of the mean colour of
// each 2 x 2 block (width and height are even).
static void PlanesFill(const Rgb* pixels) {
  const auto width = static_cast<size_t>(Video.width), height = static_cast<size_t>(Video.height);
  const size_t count = width * height;
  uint8_t* luma = Video.planes.data();
  uint8_t* blue = luma + count;
  uint8_t* red = blue + count / 4;
  for (size_t i = 0; i < count; i++) {
    const Rgb pixel = pixels[i];
    luma[i] = YuvLevel(0, pixel & 0xFF, (pixel >> 8) & 0xFF, (pixel >> 16) & 0xFF);
  }
  for (size_t y = 0; y < height; y += 2) {
    const Rgb* top = pixels + y * width;
    const Rgb* bottom = top + width;
    for (size_t x = 0; x < width; x += 2) {
      // Sums of the four pixels, red and blue side by side in one word (each
      // sum fits in 16 bits); weights times sums are four times the mean's.
      const Rgb a = top[x], c = top[x + 1], d = bottom[x], e = bottom[x + 1];
      const uint32_t redBlue = (a & 0xFF00FF) + (c & 0xFF00FF) + (d & 0xFF00FF) + (e & 0xFF00FF);
      const uint32_t green = ((a & 0xFF00) + (c & 0xFF00) + (d & 0xFF00) + (e & 0xFF00)) >> 8;
      const int32_t r = static_cast<int32_t>(redBlue & 0xFFFF), g = static_cast<int32_t>(green),
                    b = static_cast<int32_t>(redBlue >> 16);
      const size_t at = y / 2 * (width / 2) + x / 2;
      blue[at] = static_cast<uint8_t>((YuvWeights[1][0] * r + YuvWeights[1][1] * g + YuvWeights[1][2] * b +
                                       4 * (YuvOffsets[1] + YuvHalf)) >> 18);
      red[at] = static_cast<uint8_t>((YuvWeights[2][0] * r + YuvWeights[2][1] * g + YuvWeights[2][2] * b +
                                      4 * (YuvOffsets[2] + YuvHalf)) >> 18);
    }
  }
}

// The last line of ffmpeg's output that reports an error; "" when none does
// (a progress line or a farewell says nothing of why it ended).
static std::string LogReason(const std::string& path) {
  static const char* const Signs[] = {"rror", "ould not", "annot", "nvalid", "No such", "No space", "denied", "failed"};
  std::ifstream log(path);
  std::string line, reason;
  while (std::getline(log, line, '\n')) {
    const size_t cut = line.rfind('\r');  // progress lines overwrite each other
    if (cut != std::string::npos) line = line.substr(cut + 1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '-')) line.pop_back();
    if (line.empty() || line == "Conversion failed!") continue;  // says only that something did
    for (const char* sign : Signs)
      if (line.find(sign) != std::string::npos && line.find(": ") != std::string::npos) reason = line;
  }
  return reason;
}

// The signal ffmpeg caught before it ended: it says so in its last words
// ("Exiting normally, received signal 15."); 0 when it did not.
static int LogSignal(const std::string& path) {
  static const char Farewell[] = "received signal ";
  std::ifstream log(path);
  int signal = 0;
  for (std::string line; std::getline(log, line, '\n');) {
    const size_t at = line.find(Farewell);
    if (at != std::string::npos) signal = std::atoi(line.c_str() + at + sizeof Farewell - 1);
  }
  return signal;
}

static std::string SignalName(int signal) {
  const char* abbreviation = sigabbrev_np(signal);
  return "signal " + std::to_string(signal) + (abbreviation ? std::string(" (SIG") + abbreviation + ")" : "");
}

static std::vector<std::string> Arguments(const VideoOptions& options) {
  const bool little = std::endian::native == std::endian::little;
  const std::string size = std::to_string(options.width) + "x" + std::to_string(options.height);
  return {
      options.ffmpeg, "-hide_banner", "-nostdin", "-y",
      // The frames, in the encoder's own form.
      "-f", "rawvideo", "-pix_fmt", "yuv420p", "-video_size", size,
      "-framerate", std::to_string(options.frameRate), "-thread_queue_size", "64",
      // Raw inputs need no probing; probing would wait for data not yet sent.
      "-probesize", "32", "-analyzeduration", "0",
      "-i", "pipe:" + std::to_string(VideoInputFd),
      // The music: interleaved signed 16-bit stereo.
      "-f", little ? "s16le" : "s16be", "-ar", std::to_string(options.musicRate), "-ac", "2",
      "-thread_queue_size", "64", "-probesize", "32", "-analyzeduration", "0",
      "-i", "pipe:" + std::to_string(MusicInputFd),
      "-map", "0:v", "-map", "1:a",
      // A fixed pattern of B-frames: choosing them frame by frame is the
      // encoder's one serial step and would halve its speed.
      "-c:v", "libx264", "-preset", "veryfast", "-crf", "18", "-x264-params", "b-adapt=0",
      "-colorspace", "smpte170m", "-color_range", "tv",
      "-c:a", "aac", "-aac_coder", "fast", "-b:a", "192k",
      "-movflags", "+faststart", "-f", "mp4",
      // "file:" so that no name is read as another protocol or an option.
      "file:" + options.output,
  };
}

// ---- Operations --------------------------------------------------------------------
std::string VideoFfmpegFind() {
  // An empty entry would mean the current folder; it is skipped, so that no
  // ffmpeg lying where the capture runs is started unasked.
  const char* path = std::getenv("PATH");
  const std::string folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
  for (size_t start = 0; start <= folders.size();) {
    size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    const std::string candidate = folders.substr(start, end - start) + "/ffmpeg";
    if (end > start && Executable(candidate)) return candidate;
    start = end + 1;
  }
  return "";
}

bool VideoStart(const VideoOptions& options, std::string* failure) {
  Video = VideoState{};
  Video.width = options.width;
  Video.height = options.height;
  Video.logPath = options.logPath;
  Video.planes.resize(static_cast<size_t>(options.width) * static_cast<size_t>(options.height) * 3 / 2);
  int video[2], music[2];
  if (!PipeOpen(video)) {
    *failure = std::string("cannot make a pipe: ") + std::strerror(errno);
    return false;
  }
  if (!PipeOpen(music)) {
    *failure = std::string("cannot make a pipe: ") + std::strerror(errno);
    Close(&video[0]);
    Close(&video[1]);
    return false;
  }

  int log = -1;
  if (!options.logPath.empty()) {
    log = open(options.logPath.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (log < 0) {
      *failure = "cannot write " + options.logPath + ": " + std::strerror(errno);
      for (int* fd : {&video[0], &video[1], &music[0], &music[1]}) Close(fd);
      return false;
    }
  }

  // Everything the child needs is made before the fork: after it the child
  // makes only calls that are safe in a copy of a threaded process.
  const std::vector<std::string> arguments = Arguments(options);
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const pid_t parent = getpid();
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);  // no handler of ours runs in the child
  const pid_t child = fork();
  if (child == 0) {
    // Its own process group, killed when the capture ends however it ends,
    // default signal handling, no blocked signals.
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(ChildFailed);
    struct sigaction defaults{};
    defaults.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; signal++) sigaction(signal, &defaults, nullptr);
    const int input = open("/dev/null", O_RDONLY);
    if (input < 0 || dup2(input, STDIN_FILENO) < 0) _exit(ChildFailed);
    if (log >= 0 && (dup2(log, STDOUT_FILENO) < 0 || dup2(log, STDERR_FILENO) < 0)) _exit(ChildFailed);
    if (dup2(video[0], VideoInputFd) < 0 || dup2(music[0], MusicInputFd) < 0) _exit(ChildFailed);
    close_range(MusicInputFd + 1, ~0u, 0);  // nothing else of ours is inherited
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(options.ffmpeg.c_str(), argv.data(), environ);
    _exit(ChildFailed);
  }
  const int forkError = errno;
  if (child > 0) {
    Video.process = child;
    ToolChildSet(child);
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  Close(&video[0]);
  Close(&music[0]);
  Close(&log);
  if (child < 0) {
    Video.process = 0;
    Close(&video[1]);
    Close(&music[1]);
    *failure = "cannot start " + options.ffmpeg + ": " + std::strerror(forkError);
    return false;
  }
  Video.cpuClockKnown = clock_getcpuclockid(child, &Video.cpuClock) == 0;
  Video.videoFd = video[1];
  Video.musicFd = music[1];
  for (int fd : {Video.videoFd, Video.musicFd}) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  return true;
}

bool VideoFrameWrite(const Rgb* pixels) {
  if (Video.end != PipeEnd::Open) return false;
  PlanesFill(pixels);
  return WriteAll(Video.videoFd, Video.planes.data(), Video.planes.size());
}

bool VideoMusicWrite(const int16_t* frames, int32_t count) {
  return WriteAll(Video.musicFd, frames, static_cast<size_t>(count) * 2 * sizeof(int16_t));
}

// Waits for ffmpeg to end after its inputs closed; one that idles for long
// without ending has hung and is killed.
static void FfmpegWait() {
  StallWatch watch{};
  StallWatchReset(&watch);
  while (!FfmpegEnded()) {
    if (StallWatchHung(&watch, FinishIdleSeconds)) {
      kill(Video.process, SIGKILL);
      Video.killed = true;
      while (waitpid(Video.process, &Video.status, 0) < 0 && errno == EINTR) {
      }
      Video.reaped = true;
      Video.process = 0;
      ToolChildSet(0);
      return;
    }
    const timespec slice{0, WaitSliceMs * 1000000L};
    nanosleep(&slice, nullptr);
  }
}

bool VideoFinish(std::string* failure) {
  const bool interrupted = Video.end == PipeEnd::Interrupted;
  PipesEnd(PipeEnd::Ended);
  if (Video.process == 0 && !Video.reaped) return false;
  const bool stalled = Video.end == PipeEnd::Stalled;
  FfmpegWait();
  const int status = Video.status;
  const bool exited = WIFEXITED(status);
  // An interrupt that cut a frame short still leaves a playable file.
  const bool cleanEnd = Video.end == PipeEnd::Ended || interrupted;
  if (exited && WEXITSTATUS(status) == 0 && cleanEnd && !Video.killed) return true;
  const int caught = Video.logPath.empty() ? 0 : LogSignal(Video.logPath);
  std::string what;
  if (Video.killed) {
    what = "ffmpeg stopped working after its input ended and was killed";
  } else if (!exited) {
    what = "ffmpeg was ended by " + SignalName(WTERMSIG(status));
  } else if (WEXITSTATUS(status) != 0 && caught != 0) {
    what = "ffmpeg was ended by " + SignalName(caught);
  } else if (WEXITSTATUS(status) == ChildFailed && Video.logPath.empty()) {
    what = "ffmpeg could not be started";
  } else if (WEXITSTATUS(status) != 0) {
    what = "ffmpeg failed (exit status " + std::to_string(WEXITSTATUS(status)) + ")";
  } else if (Video.end == PipeEnd::Failed) {
    what = std::string("cannot write to ffmpeg: ") + std::strerror(Video.writeError);
  } else {
    what = stalled ? "ffmpeg stopped reading its input" : "ffmpeg stopped reading before the end";
  }
  if (!Video.logPath.empty()) {
    const std::string reason = LogReason(Video.logPath);
    if (!reason.empty()) what += ": " + reason;
  }
  *failure = what;
  return false;
}
