// The ffmpeg process and its two pipes. Frames and music are written in
// step, the music of a frame before the frame, so neither input can run far
// ahead of the other; large pipe buffers keep both flowing. Frames go down
// already in the encoder's yuv420p form: converting here is several times
// faster than ffmpeg's general converter, which would otherwise set the pace.
#include "tools/video_pipe.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

extern char** environ;

// ---- Constants ---------------------------------------------------------------------
constexpr int VideoInputFd = 3;      // ffmpeg reads the frames from pipe:3
constexpr int MusicInputFd = 4;      // and the music from pipe:4
constexpr int PipeBytes = 1 << 20;   // the largest pipe an unprivileged process may ask for by default
constexpr int FirstPrivateFd = 10;   // our pipe ends lie above the numbers the child uses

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
struct VideoState {
  pid_t process;       // ffmpeg, 0 when none runs
  int videoFd;         // write ends of the pipes, -1 when closed
  int musicFd;
  int32_t width;
  int32_t height;
  std::vector<uint8_t> planes;  // one frame as yuv420p: Y' plane, then Cb and Cr at half size
  std::string logPath;
  bool broken;         // a write failed: ffmpeg has gone
};

// ---- State -------------------------------------------------------------------------
static VideoState Video = {0, -1, -1, 0, 0, {}, "", false};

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

static bool WriteAll(int fd, const void* bytes, size_t count) {
  if (Video.broken || fd < 0) return false;
  const char* at = static_cast<const char*>(bytes);
  while (count > 0) {
    const ssize_t written = write(fd, at, count);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      Video.broken = true;
      return false;
    }
    at += written;
    count -= static_cast<size_t>(written);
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

// The line of ffmpeg's output that best says why it failed: the last one
// that reports an error, else the last one.
static std::string LogReason(const std::string& path) {
  static const char* const Signs[] = {"rror", "ould not", "annot", "nvalid", "No such", "No space", "denied", "failed"};
  std::ifstream log(path);
  std::string line, last, reason;
  while (std::getline(log, line, '\n')) {
    const size_t cut = line.rfind('\r');  // progress lines overwrite each other
    if (cut != std::string::npos) line = line.substr(cut + 1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '-')) line.pop_back();
    if (line.empty()) continue;
    last = line;
    if (line == "Conversion failed!") continue;  // says only that something did
    for (const char* sign : Signs)
      if (line.find(sign) != std::string::npos && line.find(": ") != std::string::npos) reason = line;
  }
  return reason.empty() ? last : reason;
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
  Video = VideoState{0, -1, -1, options.width, options.height, {}, options.logPath, false};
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
    log = open(options.logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (log < 0) {
      *failure = "cannot write " + options.logPath + ": " + std::strerror(errno);
      for (int* fd : {&video[0], &video[1], &music[0], &music[1]}) Close(fd);
      return false;
    }
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (log >= 0) {
    posix_spawn_file_actions_adddup2(&actions, log, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, log, STDERR_FILENO);
  }
  posix_spawn_file_actions_adddup2(&actions, video[0], VideoInputFd);
  posix_spawn_file_actions_adddup2(&actions, music[0], MusicInputFd);
  posix_spawn_file_actions_addclosefrom_np(&actions, MusicInputFd + 1);  // nothing else of ours is inherited

  // Its own process group, default signal handling and no blocked signals.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int signal : {SIGINT, SIGTERM, SIGPIPE, SIGHUP}) sigaddset(&defaults, signal);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  const std::vector<std::string> arguments = Arguments(options);
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const int spawned = posix_spawn(&Video.process, options.ffmpeg.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  Close(&video[0]);
  Close(&music[0]);
  Close(&log);
  if (spawned != 0) {
    Video.process = 0;
    Close(&video[1]);
    Close(&music[1]);
    *failure = "cannot start " + options.ffmpeg + ": " + std::strerror(spawned);
    return false;
  }
  Video.videoFd = video[1];
  Video.musicFd = music[1];
  return true;
}

bool VideoFrameWrite(const Rgb* pixels) {
  if (Video.broken) return false;
  PlanesFill(pixels);
  return WriteAll(Video.videoFd, Video.planes.data(), Video.planes.size());
}

bool VideoMusicWrite(const int16_t* frames, int32_t count) {
  return WriteAll(Video.musicFd, frames, static_cast<size_t>(count) * 2 * sizeof(int16_t));
}

bool VideoFinish(std::string* failure) {
  Close(&Video.videoFd);
  Close(&Video.musicFd);
  if (Video.process == 0) return false;
  int status = 0;
  while (waitpid(Video.process, &status, 0) < 0 && errno == EINTR) {
  }
  Video.process = 0;
  const bool exited = WIFEXITED(status);
  if (exited && WEXITSTATUS(status) == 0 && !Video.broken) return true;
  std::string what = !exited                     ? "ffmpeg was ended by signal " + std::to_string(WTERMSIG(status))
                     : WEXITSTATUS(status) != 0 ? "ffmpeg failed (exit status " + std::to_string(WEXITSTATUS(status)) + ")"
                                                : "ffmpeg stopped reading before the end";
  if (!Video.logPath.empty()) {
    const std::string last = LogReason(Video.logPath);
    if (!last.empty()) what += ": " + last;
    what += "; its output is in " + Video.logPath;
  }
  *failure = what;
  return false;
}
