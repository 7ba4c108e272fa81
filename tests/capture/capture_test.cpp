// dod-capture as a user runs it: the frames are the headless demo's, the
// music is the offline rendering of the tune over the same span, a video
// holds both, and every mistake, failed write and interruption ends with a
// reason, the right exit code and no output that claims more than it holds.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "demo/script.h"
#include "effects/engine.h"
#include "tests/png_read.h"

namespace {

const std::string Capture = std::string(DOD_BINARY_DIR) + "/dod-capture";
const std::string Xm = std::string(DOD_BINARY_DIR) + "/dod-xm";
constexpr uint32_t Seed = 7;

// ---- Running the tool --------------------------------------------------------------
struct RunOptions {
  std::string path;             // PATH for the child; empty keeps ours
  rlim_t fileSizeLimit = 0;     // bytes, 0 for none
  int signal = 0;               // sent once ready says so
  std::function<bool()> ready;
  std::function<pid_t(pid_t)> target;  // given the tool, the process to signal (0: none yet); the tool when unset
};

struct RunResult {
  int exitCode = -1;            // or 128 + the signal that ended it
  std::string errors;           // what it wrote on stderr
  pid_t signalled = 0;          // the process the signal went to
  double secondsAfterSignal = -1;  // from the signal to the tool's end
};

// The whole file, or what could be read of it: a file under /proc of a
// process that ends while it is read fails the read, which is no error here.
std::string Slurp(const std::string& path) {
  std::string bytes;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  char buffer[4096];
  ssize_t got = 0;
  while ((got = read(fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, size_t(got));
  close(fd);
  return bytes;
}

bool Exists(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0;
}

// Runs a program to its end (at most two minutes), stderr into a file.
RunResult ProgramRun(const std::vector<std::string>& arguments, const RunOptions& options = {}) {
  const std::string errorsPath = testing::TempDir() + "/capture-stderr-" + std::to_string(getpid());
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const std::string pathEntry = "PATH=" + options.path;
  std::vector<char*> envp;
  for (char** at = environ; *at; at++)
    if (options.path.empty() || std::strncmp(*at, "PATH=", 5) != 0) envp.push_back(*at);
  if (!options.path.empty()) envp.push_back(const_cast<char*>(pathEntry.c_str()));
  envp.push_back(nullptr);

  const pid_t child = fork();
  if (child == 0) {
    const int errors = open(errorsPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(errors, STDERR_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    if (options.fileSizeLimit) {
      struct rlimit limit = {options.fileSizeLimit, options.fileSizeLimit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  RunResult result;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  bool signalled = options.signal == 0;
  std::chrono::steady_clock::time_point signalTime;
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) {
      if (result.signalled)
        result.secondsAfterSignal = std::chrono::duration<double>(std::chrono::steady_clock::now() - signalTime).count();
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      ADD_FAILURE() << arguments[1] << ": did not end within two minutes";
      break;
    }
    if (!signalled && options.ready()) {
      const pid_t target = options.target ? options.target(child) : child;
      if (target > 0) {
        kill(target, options.signal);
        signalled = true;
        result.signalled = target;
        signalTime = std::chrono::steady_clock::now();
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(signalled ? 5 : 1));
  }
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.errors = Slurp(errorsPath);
  unlink(errorsPath.c_str());
  return result;
}

std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return names;
  while (dirent* entry = readdir(dir))
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) names.push_back(entry->d_name);
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

// A fresh, empty folder for one test.
std::string FreshFolder(const std::string& name) {
  const std::string folder = testing::TempDir() + "/dod-capture-test-" + std::to_string(getpid()) + "-" + name;
  std::system(("rm -rf '" + folder + "'").c_str());
  mkdir(folder.c_str(), 0777);
  return folder;
}

// A file of the folder whose name starts so, with at least that many bytes.
bool EntryGrown(const std::string& folder, const std::string& prefix, off_t bytes) {
  for (const std::string& name : FolderEntries(folder)) {
    struct stat status;
    if (name.rfind(prefix, 0) == 0 && stat((folder + "/" + name).c_str(), &status) == 0 && status.st_size >= bytes)
      return true;
  }
  return false;
}

// The ffmpeg the tool started, 0 while there is none.
pid_t FfmpegOf(pid_t tool) {
  DIR* proc = opendir("/proc");
  pid_t found = 0;
  while (dirent* entry = proc ? readdir(proc) : nullptr) {
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;  // processes only
    const std::string stat = Slurp(std::string("/proc/") + entry->d_name + "/stat");
    const size_t name = stat.rfind(')');
    if (name == std::string::npos || stat.find("(ffmpeg)") == std::string::npos) continue;
    int parent = 0;
    if (std::sscanf(stat.c_str() + name + 1, " %*c %d", &parent) == 1 && parent == tool) found = std::atoi(entry->d_name);
  }
  if (proc) closedir(proc);
  return found;
}

bool OnPath(const char* program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// ---- The headless demo and the WAV files ------------------------------------------
// Frames of the headless demo with the capture's seed, the frames asked for kept.
std::map<int32_t, std::vector<Rgb>> DemoFrames(const std::vector<int32_t>& wanted) {
  std::map<int32_t, std::vector<Rgb>> frames;
  if (!DemoStart(DemoOptionsHeadless(true, Seed))) return frames;
  for (int32_t frame = 1; frame <= wanted.back(); frame++) {
    DemoFrameDraw();
    ScreenFlip();
    if (std::find(wanted.begin(), wanted.end(), frame) == wanted.end()) continue;
    int32_t width = 0, height = 0;
    const Rgb* pixels = ScreenPixels(&width, &height);
    frames[frame].assign(pixels, pixels + size_t(width) * size_t(height));
  }
  DemoShutdown();
  return frames;
}

uint32_t Little32(const std::string& bytes, size_t at) {
  return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 | uint32_t(uint8_t(bytes[at + 2])) << 16 |
         uint32_t(uint8_t(bytes[at + 3])) << 24;
}

// The data bytes a WAV header claims, checked against the file's size.
void ExpectWavHeaderTrue(const std::string& path, uint32_t dataBytes) {
  const std::string wav = Slurp(path);
  ASSERT_GE(wav.size(), 44u) << path;
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_EQ(Little32(wav, 4), wav.size() - 8) << path;
  EXPECT_EQ(Little32(wav, 40), wav.size() - 44) << path;
  EXPECT_EQ(Little32(wav, 40), dataBytes) << path;
}

// ---- A capture into a folder ----------------------------------------------------------
class FolderCapture : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder = new std::string(FreshFolder("folder"));
    result = new RunResult(ProgramRun({Capture, "--frames", "90", "--every", "30", "--seed", std::to_string(Seed), "--out", *folder}));
  }
  static void TearDownTestSuite() {
    std::system(("rm -rf '" + *folder + "'").c_str());
    delete folder;
    delete result;
  }
  static std::string* folder;
  static RunResult* result;
};
std::string* FolderCapture::folder;
RunResult* FolderCapture::result;

TEST_F(FolderCapture, WritesTheChosenFramesAndTheMusicAndNothingElse) {
  EXPECT_EQ(result->exitCode, 0) << result->errors;
  const std::vector<std::string> expected = {"audio.wav", "frame-000030.png", "frame-000060.png", "frame-000090.png"};
  EXPECT_EQ(FolderEntries(*folder), expected);
  // Its last words say what it wrote.
  EXPECT_EQ(result->errors.rfind("wrote " + *folder + ": 1.5 s, 90 frames, 3 PNGs, "), 0u) << result->errors;
}

TEST_F(FolderCapture, FrameKIsFrameKOfTheHeadlessDemoWithTheSameSeed) {
  ASSERT_EQ(result->exitCode, 0) << result->errors;
  std::map<int32_t, std::vector<Rgb>> frames = DemoFrames({30, 60, 90});
  ASSERT_EQ(frames.size(), 3u);
  for (auto& [frame, pixels] : frames) {
    char name[32];
    std::snprintf(name, sizeof name, "/frame-%06d.png", frame);
    int32_t width = 0, height = 0;
    const std::vector<Rgb> captured = PngRead(*folder + name, &width, &height);
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 480);
    EXPECT_TRUE(captured == pixels) << name << " differs from frame " << frame << " of the headless demo";
  }
}

TEST_F(FolderCapture, MusicEqualsTheOfflineRenderingOfTheTuneOverTheSameSpan) {
  ASSERT_EQ(result->exitCode, 0) << result->errors;
  // 90 frames are 1.5 s: 66150 sound frames of 4 bytes.
  ExpectWavHeaderTrue(*folder + "/audio.wav", 66150 * 4);
  const std::string rendered = *folder + "/../dod-capture-test-rendered.wav";
  const RunResult render = ProgramRun({Xm, "render", std::string(DOD_SOURCE_DIR) + "/assets/tune.xm", "-o", rendered, "--seconds", "1.5"});
  ASSERT_EQ(render.exitCode, 0) << render.errors;
  EXPECT_TRUE(Slurp(*folder + "/audio.wav") == Slurp(rendered)) << "audio.wav differs from dod-xm render";
  unlink(rendered.c_str());
}

// ---- A video -----------------------------------------------------------------------------
// ffprobe's answers for one stream: key=value lines.
std::map<std::string, std::string> StreamFacts(const std::string& video, const char* stream) {
  const std::string factsPath = video + ".facts";
  const std::string command = std::string("ffprobe -v error -count_frames -select_streams ") + stream +
                              " -show_entries stream=codec_name,pix_fmt,r_frame_rate,nb_read_frames,duration,"
                              "sample_rate,channels -of default=noprint_wrappers=1 '" + video + "' > '" + factsPath + "'";
  std::map<std::string, std::string> facts;
  if (std::system(command.c_str()) != 0) return facts;
  std::ifstream lines(factsPath);
  for (std::string line; std::getline(lines, line);) {
    const size_t equals = line.find('=');
    if (equals != std::string::npos) facts[line.substr(0, equals)] = line.substr(equals + 1);
  }
  unlink(factsPath.c_str());
  return facts;
}

// Frame k (from 1) of a video, decoded to RGB.
std::vector<uint8_t> VideoFrame(const std::string& video, int32_t frame) {
  const std::string rawPath = video + ".frame";
  const std::string command = "ffmpeg -v error -y -i '" + video + "' -vf 'select=eq(n\\," + std::to_string(frame - 1) +
                              ")' -frames:v 1 -f rawvideo -pix_fmt rgb24 '" + rawPath + "'";
  if (std::system(command.c_str()) != 0) return {};
  const std::string bytes = Slurp(rawPath);
  unlink(rawPath.c_str());
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

double MeanAbsoluteDifference(const std::vector<uint8_t>& decoded, const std::vector<Rgb>& pixels) {
  if (decoded.size() != 3 * pixels.size()) return 255;
  double sum = 0;
  for (size_t i = 0; i < pixels.size(); i++)
    for (size_t c = 0; c < 3; c++) sum += std::abs(int32_t(decoded[3 * i + c]) - int32_t((pixels[i] >> (8 * c)) & 0xFF));
  return sum / double(decoded.size());
}

TEST(VideoCapture, TwoSecondsHold120FramesAt60FpsAndTwoSecondsOfMusic) {
  if (!OnPath("ffmpeg") || !OnPath("ffprobe")) GTEST_SKIP() << "ffmpeg and ffprobe are not installed: no video test";
  const std::string folder = FreshFolder("video");
  const std::string video = folder + "/show.mp4";
  const RunResult result = ProgramRun({Capture, "--seconds", "2", "--seed", std::to_string(Seed), "--video", video});
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  // ffmpeg's log is kept only after a failure.
  EXPECT_EQ(FolderEntries(folder), (std::vector<std::string>{"show.mp4"}));
  struct stat status;
  ASSERT_EQ(stat(video.c_str(), &status), 0);
  char size[32];
  std::snprintf(size, sizeof size, "%.1f kB", double(status.st_size) / 1000);
  EXPECT_EQ(result.errors, "wrote " + video + ": 2.0 s, 120 frames, " + size + "\n");

  std::map<std::string, std::string> picture = StreamFacts(video, "v:0");
  EXPECT_EQ(picture["codec_name"], "h264");
  EXPECT_EQ(picture["pix_fmt"], "yuv420p");
  EXPECT_EQ(picture["r_frame_rate"], "60/1");
  EXPECT_EQ(picture["nb_read_frames"], "120");
  std::map<std::string, std::string> music = StreamFacts(video, "a:0");
  EXPECT_EQ(music["codec_name"], "aac");
  EXPECT_EQ(music["sample_rate"], "44100");
  EXPECT_EQ(music["channels"], "2");
  EXPECT_NEAR(std::atof(music["duration"].c_str()), 2.0, 0.03);

  // Frame 60, decoded, is close to the demo's frame 60, and closer than to its neighbours.
  std::map<int32_t, std::vector<Rgb>> frames = DemoFrames({59, 60, 61});
  const std::vector<uint8_t> decoded = VideoFrame(video, 60);
  const double own = MeanAbsoluteDifference(decoded, frames[60]);
  EXPECT_LT(own, 3.5);
  EXPECT_LT(own, MeanAbsoluteDifference(decoded, frames[59]));
  EXPECT_LT(own, MeanAbsoluteDifference(decoded, frames[61]));
  std::system(("rm -rf '" + folder + "'").c_str());
}

TEST(VideoCapture, AnInterruptedVideoIsFinishedWithTheFramesCaptured) {
  if (!OnPath("ffmpeg") || !OnPath("ffprobe")) GTEST_SKIP() << "ffmpeg and ffprobe are not installed: no video test";
  const std::string folder = FreshFolder("video-interrupted");
  const std::string video = folder + "/show.mp4";
  RunOptions options;
  options.signal = SIGINT;
  // Encoded frames have reached the temporary file.
  options.ready = [&] { return EntryGrown(folder, ".show.mp4.part", 20000); };
  const RunResult result = ProgramRun({Capture, "--seconds", "600", "--video", video}, options);
  ASSERT_EQ(result.exitCode, 130) << result.errors;
  long long frames = -1, total = -1;
  ASSERT_EQ(std::sscanf(result.errors.c_str(), "dod-capture: interrupted: %lld of %lld frames", &frames, &total), 2)
      << result.errors;
  EXPECT_EQ(total, 36000);
  EXPECT_EQ(FolderEntries(folder), (std::vector<std::string>{"show.mp4"}));
  EXPECT_EQ(StreamFacts(video, "v:0")["nb_read_frames"], std::to_string(frames));
  EXPECT_NEAR(std::atof(StreamFacts(video, "a:0")["duration"].c_str()), double(frames) / 60.0, 0.03);
  std::system(("rm -rf '" + folder + "'").c_str());
}

// ---- Mistakes, failed writes and interruptions ------------------------------------------
enum class Place { Folder, RegularFile, UnwritableFolder, Nothing };

struct Case {
  const char* what;
  std::vector<std::string> arguments;  // "@" stands for the output place
  Place place;
  RunOptions options;
  int exitCode;
  const char* message;                 // part of what stderr says
  bool needsFfmpeg;
};

// An unwritable folder: one without write permission, or, for root, whom
// permissions do not stop, a read-only system folder.
std::string UnwritableFolder(const std::string& folder) {
  if (geteuid() != 0) {
    chmod(folder.c_str(), 0555);
    return folder;
  }
  return access("/sys", F_OK) == 0 ? "/sys" : "";
}

TEST(CaptureErrors, EachMistakeFailureAndInterruptEndsWithItsReasonAndCode) {
  const std::string seconds = "--seconds must be a number of seconds above 0 and at most 86400";
  RunOptions plain, noFfmpeg, smallFiles, interrupt, terminate, hangUp, brokenPipe;
  noFfmpeg.path = "/nonexistent";
  smallFiles.fileSizeLimit = 20000;
  interrupt.signal = SIGINT;
  terminate.signal = SIGTERM;
  hangUp.signal = SIGHUP;
  brokenPipe.signal = SIGPIPE;
  const std::vector<Case> cases = {
      {"zero seconds", {"--seconds", "0", "--out", "@"}, Place::Folder, plain, 1, seconds.c_str(), false},
      {"negative seconds", {"--seconds", "-1", "--out", "@"}, Place::Folder, plain, 1, seconds.c_str(), false},
      {"seconds not a number", {"--seconds", "two", "--out", "@"}, Place::Folder, plain, 1, seconds.c_str(), false},
      {"seconds in hexadecimal", {"--seconds", "0x10", "--out", "@"}, Place::Folder, plain, 1, seconds.c_str(), false},
      {"more than a day", {"--seconds", "86401", "--video", "@/v.mp4"}, Place::Folder, plain, 1, seconds.c_str(), false},
      {"zero frames", {"--frames", "0", "--out", "@"}, Place::Folder, plain, 1, "--frames must be a whole number", false},
      {"negative seed", {"--frames", "1", "--seed", "-3", "--out", "@"}, Place::Folder, plain, 1, "--seed must be", false},
      {"no length", {"--out", "@"}, Place::Folder, plain, 2, "usage:", false},
      {"two places", {"--frames", "1", "--out", "@", "--video", "@/v.mp4"}, Place::Folder, plain, 2, "usage:", false},
      {"a file as the folder", {"--frames", "1", "--out", "@"}, Place::RegularFile, plain, 1, "is not a folder", false},
      {"an unwritable folder", {"--frames", "1", "--out", "@"}, Place::UnwritableFolder, plain, 1, "cannot write", false},
      {"an unwritable video folder", {"--frames", "1", "--video", "@/v.mp4"}, Place::UnwritableFolder, plain, 1,
       "cannot write", true},
      {"a write that fails part-way", {"--frames", "5", "--out", "@"}, Place::Folder, smallFiles, 1, "File too large", false},
      {"a full disk", {"--frames", "5", "--video", "/dev/full"}, Place::Nothing, plain, 1, "No space left on device", true},
      {"no ffmpeg", {"--frames", "5", "--video", "@/v.mp4"}, Place::Folder, noFfmpeg, 1, "there is none on PATH", false},
      {"Ctrl-C", {"--seconds", "600", "--out", "@"}, Place::Folder, interrupt, 130, "interrupted:", false},
      {"SIGTERM", {"--seconds", "600", "--out", "@"}, Place::Folder, terminate, 143, "interrupted:", false},
      {"SIGHUP, as SIGTERM", {"--seconds", "600", "--out", "@"}, Place::Folder, hangUp, 129, "interrupted:", false},
      {"SIGPIPE, as a failed write", {"--seconds", "600", "--out", "@"}, Place::Folder, brokenPipe, 1,
       "audio.wav: Broken pipe", false},
      {"SIGHUP to a video", {"--seconds", "600", "--video", "@/v.mp4"}, Place::Folder, hangUp, 129, "interrupted:", true},
      {"SIGPIPE to a video", {"--seconds", "600", "--video", "@/v.mp4"}, Place::Folder, brokenPipe, 1,
       "cannot write to ffmpeg: Broken pipe", true},
  };
  const bool ffmpeg = OnPath("ffmpeg");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsFfmpeg && !ffmpeg) {
      std::printf("skipped \"%s\": ffmpeg is not installed\n", c.what);
      continue;
    }
    const std::string folder = FreshFolder("errors");
    std::string place = folder;
    if (c.place == Place::RegularFile) {
      place = folder + "/file";
      std::ofstream(place) << "x";
    } else if (c.place == Place::UnwritableFolder) {
      place = UnwritableFolder(folder);
      if (place.empty()) {
        std::printf("skipped \"%s\": no unwritable folder on this machine\n", c.what);
        continue;
      }
    }
    std::vector<std::string> arguments = {Capture};
    for (const std::string& argument : c.arguments)
      arguments.push_back(argument[0] == '@' ? place + argument.substr(1) : argument);
    RunOptions options = c.options;
    const bool video = std::find(c.arguments.begin(), c.arguments.end(), "--video") != c.arguments.end();
    // Five frames are written, or encoded frames have reached the video's temporary file.
    if (options.signal && !video) options.ready = [&] { return Exists(folder + "/frame-000005.png"); };
    if (options.signal && video) options.ready = [&] { return EntryGrown(folder, ".v.mp4.part", 20000); };
    const RunResult result = ProgramRun(arguments, options);

    EXPECT_EQ(result.exitCode, c.exitCode) << result.errors;
    EXPECT_NE(result.errors.find(c.message), std::string::npos) << result.errors;
    // A log of ffmpeg's beside a device lies in the temporary folder.
    const std::string logSaid = "ffmpeg's output is in /";
    const size_t logAt = result.errors.find(logSaid);
    if (logAt != std::string::npos) {
      const size_t from = logAt + logSaid.size() - 1;
      const std::string log = result.errors.substr(from, result.errors.find('\n', from) - from);
      if (log.rfind(folder + "/", 0) != 0) unlink(log.c_str());
    }
    chmod(folder.c_str(), 0777);
    std::vector<std::string> left = FolderEntries(folder);
    for (const std::string& name : left) EXPECT_EQ(name.find(".part"), std::string::npos) << "left behind: " << name;
    if (options.signal && video) {
      // A video of what was captured when interrupted, nothing when failed.
      const std::vector<std::string> due = {c.exitCode == 1 ? "v.mp4.log" : "v.mp4"};
      EXPECT_EQ(left, due);
    } else if (options.signal && c.exitCode > 128) {
      // Every frame captured is there, and the music of exactly those frames.
      long long frames = -1;
      ASSERT_EQ(std::sscanf(result.errors.c_str(), "dod-capture: interrupted: %lld of", &frames), 1) << result.errors;
      EXPECT_GE(frames, 5);
      EXPECT_EQ(static_cast<long long>(left.size()), frames + 1);
      ExpectWavHeaderTrue(folder + "/audio.wav", static_cast<uint32_t>(frames * 735 * 4));
      int32_t width = 0, height = 0;
      char last[32];
      std::snprintf(last, sizeof last, "/frame-%06lld.png", frames);
      EXPECT_EQ(PngRead(folder + last, &width, &height).size(), 640u * 480u);
    } else if (c.exitCode != 0) {
      // A failure leaves no music and no cut frame.
      EXPECT_FALSE(Exists(folder + "/audio.wav"));
      EXPECT_FALSE(Exists(folder + "/v.mp4"));
      for (const std::string& name : left) {
        if (name.rfind("frame-", 0) != 0) continue;
        int32_t width = 0, height = 0;
        EXPECT_EQ(PngRead(folder + "/" + name, &width, &height).size(), 640u * 480u) << "cut frame " << name;
      }
    }
    std::system(("rm -rf '" + folder + "'").c_str());
  }
}

// ---- What is already there ---------------------------------------------------------------
// A folder that holds another capture is refused, since the two would mix;
// --force empties it of the old frames and music first, and leaves other files.
TEST(CaptureErrors, AFolderWithAnotherCaptureIsRefusedUnlessForced) {
  struct Earlier {
    const char* what;
    bool force;
    int exitCode;
    std::vector<std::string> left;
  };
  const Earlier cases[] = {
      {"refused", false, 1, {"audio.wav", "frame-000001.png", "frame-000120.png", "notes.txt"}},
      {"forced", true, 0, {"audio.wav", "frame-000001.png", "frame-000002.png", "notes.txt"}},
  };
  for (const Earlier& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = FreshFolder("earlier");
    for (const char* name : {"audio.wav", "frame-000001.png", "frame-000120.png", "notes.txt"})
      std::ofstream(folder + "/" + name) << "earlier";
    std::vector<std::string> arguments = {Capture, "--frames", "2", "--out", folder};
    if (c.force) arguments.push_back("--force");
    const RunResult result = ProgramRun(arguments);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.errors;
    if (!c.force) {
      EXPECT_NE(result.errors.find("holds another capture (3 files such as audio.wav)"), std::string::npos);
    }
    EXPECT_EQ(FolderEntries(folder), c.left);
    EXPECT_EQ(Slurp(folder + "/notes.txt"), "earlier");
    EXPECT_EQ(Slurp(folder + "/frame-000001.png") == "earlier", !c.force);
    if (c.force) ExpectWavHeaderTrue(folder + "/audio.wav", 2 * 735 * 4);
    std::system(("rm -rf '" + folder + "'").c_str());
  }
}

// ---- ffmpeg ended early --------------------------------------------------------------------
// However and whenever ffmpeg ends, the capture ends soon after with the real
// reason, keeps ffmpeg's log beside the video, and leaves no video, no
// temporary file and no process behind.
TEST(VideoCapture, FfmpegEndedEarlyEndsTheCaptureWithItsReason) {
  if (!OnPath("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed: no video test";
  struct Ending {
    int signal;
    const char* moment;   // "started": as soon as it runs; "0.3 s" after; "encoding": frames in the file
    const char* reason;
  };
  const Ending cases[] = {
      {SIGTERM, "started", "ffmpeg was ended by signal 15 (SIGTERM)"},
      {SIGTERM, "0.3 s", "ffmpeg was ended by signal 15 (SIGTERM)"},
      {SIGTERM, "encoding", "ffmpeg was ended by signal 15 (SIGTERM)"},
      {SIGINT, "0.3 s", "ffmpeg was ended by signal 2 (SIGINT)"},
      {SIGINT, "encoding", "ffmpeg was ended by signal 2 (SIGINT)"},
      {SIGKILL, "0.3 s", "ffmpeg was ended by signal 9 (SIGKILL)"},
      {SIGKILL, "encoding", "ffmpeg was ended by signal 9 (SIGKILL)"},
  };
  for (const Ending& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.signal)) + " " + c.moment);
    const std::string folder = FreshFolder("ffmpeg-ended");
    RunOptions options;
    options.signal = c.signal;
    std::chrono::steady_clock::time_point found;
    options.target = [&](pid_t tool) {
      const pid_t ffmpeg = FfmpegOf(tool);
      if (ffmpeg == 0) return pid_t{0};
      if (found == std::chrono::steady_clock::time_point{}) found = std::chrono::steady_clock::now();
      const std::string moment = c.moment;
      if (moment == "0.3 s" && std::chrono::steady_clock::now() - found < std::chrono::milliseconds(300)) return pid_t{0};
      if (moment == "encoding" && !EntryGrown(folder, ".v.mp4.part", 20000)) return pid_t{0};
      return ffmpeg;
    };
    options.ready = [] { return true; };
    const RunResult result = ProgramRun({Capture, "--seconds", "20", "--video", folder + "/v.mp4"}, options);
    ASSERT_GT(result.signalled, 0) << result.errors;
    EXPECT_EQ(result.exitCode, 1) << result.errors;
    EXPECT_LT(result.secondsAfterSignal, 2.0);
    EXPECT_NE(result.errors.find(c.reason), std::string::npos) << result.errors;
    EXPECT_NE(result.errors.find("; ffmpeg's output is in " + folder + "/v.mp4.log\n"), std::string::npos)
        << result.errors;
    EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{"v.mp4.log"});
    EXPECT_NE(kill(result.signalled, 0), 0) << "ffmpeg outlived the capture";
    std::system(("rm -rf '" + folder + "'").c_str());
  }
}

// An interrupt at the start commits no video: an existing one stays as it
// was, or, when frames were captured after all, becomes a video of them.
TEST(VideoCapture, AnEarlyInterruptKeepsAnExistingVideo) {
  if (!OnPath("ffmpeg") || !OnPath("ffprobe")) GTEST_SKIP() << "ffmpeg and ffprobe are not installed: no video test";
  for (int run = 0; run < 3; run++) {
    SCOPED_TRACE(run);
    const std::string folder = FreshFolder("video-early");
    const std::string video = folder + "/v.mp4";
    std::ofstream(video) << "an earlier video";
    RunOptions options;
    options.signal = SIGTERM;
    options.ready = [&] { return EntryGrown(folder, ".v.mp4.part", 0); };  // the output is open
    const RunResult result = ProgramRun({Capture, "--seconds", "5", "--video", video}, options);
    EXPECT_EQ(result.exitCode, 143) << result.errors;
    long long frames = 0;
    if (std::sscanf(result.errors.c_str(), "dod-capture: interrupted: %lld of", &frames) == 1) {
      EXPECT_EQ(StreamFacts(video, "v:0")["nb_read_frames"], std::to_string(frames));
    } else {
      EXPECT_NE(result.errors.find("interrupted before the first frame: nothing written"), std::string::npos)
          << result.errors;
      EXPECT_EQ(Slurp(video), "an earlier video");
    }
    EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{"v.mp4"});
    std::system(("rm -rf '" + folder + "'").c_str());
  }
}

// Any other signal that ends the capture first removes its temporary files
// and ends ffmpeg; the process then ends by that signal.
TEST(CaptureErrors, AnyOtherEndingSignalLeavesNoTemporaryFileAndNoFfmpeg) {
  struct Ended {
    const char* what;
    const char* place;  // --out or --video
    int signal;
  };
  const Ended cases[] = {
      {"SIGUSR1 to a folder capture", "--out", SIGUSR1},
      {"SIGUSR1 to a video", "--video", SIGUSR1},
      {"SIGALRM to a video", "--video", SIGALRM},
  };
  const bool ffmpeg = OnPath("ffmpeg");
  for (const Ended& c : cases) {
    SCOPED_TRACE(c.what);
    const bool video = std::strcmp(c.place, "--video") == 0;
    if (video && !ffmpeg) continue;
    const std::string folder = FreshFolder("ended");
    RunOptions options;
    options.signal = c.signal;
    options.ready = [&] {
      return video ? EntryGrown(folder, ".v.mp4.part", 20000) : Exists(folder + "/frame-000005.png");
    };
    pid_t encoder = 0;
    options.target = [&](pid_t tool) {
      if (video) encoder = FfmpegOf(tool);
      return tool;
    };
    const RunResult result =
        ProgramRun({Capture, "--seconds", "600", c.place, video ? folder + "/v.mp4" : folder}, options);
    EXPECT_EQ(result.exitCode, 128 + c.signal) << result.errors;
    for (const std::string& name : FolderEntries(folder)) {
      EXPECT_EQ(name.find(".part"), std::string::npos) << "left behind: " << name;
      EXPECT_NE(name, "audio.wav");
    }
    if (video) {
      ASSERT_GT(encoder, 0);
      // Killed with the capture; at most a zombie for a moment, until init
      // reaps it. A loaded machine may take a while to tear down its threads.
      bool running = true;
      for (int wait = 0; wait < 60 && running; wait++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        running = kill(encoder, 0) == 0 && Slurp("/proc/" + std::to_string(encoder) + "/stat").find(") Z ") == std::string::npos;
      }
      EXPECT_FALSE(running) << "ffmpeg outlived the capture";
    }
    std::system(("rm -rf '" + folder + "'").c_str());
  }
}

}  // namespace
