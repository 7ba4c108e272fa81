// dod-xm as a child process: a fork that sets up standard input, output and
// error, then a loop that collects what it writes until it ends.
#include "tests/player/tool_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>

#include "player/player_local.h"
#include "tests/player/xm_builder.h"

// ---- Constants -------------------------------------------------------------------
constexpr auto ReadyWait = std::chrono::seconds(60);  // the signal goes out after this even if not ready

// ---- Static helpers --------------------------------------------------------------
static uint32_t Le32(const std::vector<uint8_t>& bytes, size_t at) {
  // Each byte is widened to 32 bits before its shift, so a top byte of 0x80 or more does not reach
  // the sign bit of an int. The bytes 44 AC 00 00 read as 0xAC44, which is 44100. at + 3 must lie
  // inside bytes.
  return uint32_t{bytes[at]} | uint32_t{bytes[at + 1]} << 8 | uint32_t{bytes[at + 2]} << 16 | uint32_t{bytes[at + 3]} << 24;
}

static uint16_t Le16(const std::vector<uint8_t>& bytes, size_t at) {
  return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

// In the child: standard input, output and error as the call says, then the tool.
[[noreturn]] static void ChildRun(const ToolCall& call, int inputPipe, int outputPipe, int errorPipe) {
  // A descriptor wins over a pipe, and a pipe over the path, so inputPath is not opened in the
  // first two cases.
  int input = call.inputDescriptor >= 0 ? call.inputDescriptor
              : call.inputPiped         ? inputPipe
                                        : open(call.inputPath.c_str(), O_RDONLY);
  int output = call.outputPath.empty() ? outputPipe : open(call.outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // dup2 leaves close-on-exec off on its copies, so 0, 1 and 2 survive execv while the pipe ends
  // they came from close. 127 is the code a shell gives for a command it could not run.
  if (input < 0 || output < 0 || dup2(input, 0) < 0 || dup2(output, 1) < 0 || dup2(errorPipe, 2) < 0) _exit(127);
  // Set after the fork, the limit holds for the tool and not for the tests; the limit and the
  // ignored signal both carry over execv.
  if (call.fileLimit > 0) {
    const rlimit limit{call.fileLimit, call.fileLimit};
    setrlimit(RLIMIT_FSIZE, &limit);
    signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails instead of ending the process
  }
  const std::string tool = std::string(DOD_BINARY_DIR) + "/dod-xm";
  std::vector<std::string> arguments = call.arguments;
  arguments.insert(arguments.begin(), tool);
  // argv points into the strings of arguments, so that vector must not change from here on. execv
  // finds the end of the list by the null pointer.
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  execv(tool.c_str(), argv.data());
  // Reached when execv fails. _exit skips the exit handlers and the buffered output copied from
  // the test process, which could otherwise run or print a second time.
  _exit(127);
}

// ---- Operations --------------------------------------------------------------------
ToolRun ToolRunWith(const ToolCall& call) {
  ToolRun run;
  // Every descriptor closes on exec, so the child holds no write end of a
  // pipe it reads and sees the end of its input.
  int input[2] = {-1, -1}, output[2] = {-1, -1}, errors[2] = {-1, -1};
  if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0 || pipe2(errors, O_CLOEXEC) != 0) return run;
  // The input is written before a child exists to read it, so more bytes than the pipe holds would
  // block here for good.
  if (call.inputPiped &&
      write(input[1], call.inputBytes.data(), call.inputBytes.size()) != static_cast<ssize_t>(call.inputBytes.size())) {
    return run;
  }
  close(input[1]);
  const pid_t pid = fork();
  if (pid == 0) ChildRun(call, input[0], output[1], errors[1]);
  // The parent drops its copies of the write ends: while it held one, read would never return 0
  // and the loop below would not end.
  for (int fd : {input[0], output[1], errors[1]}) close(fd);

  const auto start = std::chrono::steady_clock::now();
  bool signalPending = call.signal != 0 && pid > 0;
  pollfd streams[2] = {{output[0], POLLIN, 0}, {errors[0], POLLIN, 0}};
  std::string* texts[2] = {&run.output, &run.errors};
  while (streams[0].fd >= 0 || streams[1].fd >= 0) {
    const bool outputReady = call.readyOutputBytes > 0 && run.output.size() >= call.readyOutputBytes;
    if (signalPending && ((call.ready && call.ready()) || outputReady || std::chrono::steady_clock::now() - start > ReadyWait)) {
      kill(pid, call.signal);
      // Cleared after one kill, so the signal goes out at most once and poll can wait without a
      // timeout again.
      signalPending = false;
    }
    // With a signal pending, poll wakes after a millisecond so that ready() is asked again even
    // while the tool writes nothing. Without one it sleeps until a stream has data or ends.
    if (poll(streams, 2, signalPending ? 1 : -1) < 0 && errno != EINTR) break;
    for (int k = 0; k < 2; k++) {
      // revents also reports a hang-up, so the read below still runs at the end of a stream and
      // gets 0.
      if (streams[k].fd < 0 || streams[k].revents == 0) continue;
      char buffer[4096];
      const ssize_t got = read(streams[k].fd, buffer, sizeof buffer);
      if (got > 0) {
        texts[k]->append(buffer, static_cast<size_t>(got));
      } else {
        close(streams[k].fd);
        // poll skips a negative descriptor, so the other stream is still served; the loop ends
        // when both are -1.
        streams[k].fd = -1;
      }
    }
  }
  if (pid > 0) {
    int status = 0;
    // The wait comes after both streams have ended: a tool blocked on a full pipe would never exit
    // if nobody read from it.
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  }
  return run;
}

std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void FileBytesWrite(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

WavContent WavRead(const std::vector<uint8_t>& wav) {
  WavContent content;
  EXPECT_GE(wav.size(), 44u);
  // EXPECT records a failure and goes on, so a file shorter than the 44-byte header needs this
  // return as well.
  if (wav.size() < 44) return content;
  EXPECT_EQ(std::memcmp(wav.data(), "RIFF", 4), 0);
  EXPECT_EQ(Le32(wav, 4), wav.size() - 8);
  EXPECT_EQ(std::memcmp(wav.data() + 8, "WAVEfmt ", 8), 0);
  content.formatTag = Le16(wav, 20);
  content.channels = Le16(wav, 22);
  content.rate = Le32(wav, 24);
  content.bits = Le16(wav, 34);
  // 16-bit stereo gives 2 * 16 / 8 = 4 bytes, 32-bit float stereo 8.
  const uint32_t frameBytes = content.channels * content.bits / 8u;
  EXPECT_EQ(Le32(wav, 28), content.rate * frameBytes);  // bytes per second
  EXPECT_EQ(Le16(wav, 32), frameBytes);
  size_t at = 36;
  if (content.formatTag == 3) {
    // Float: the format chunk's extension (none), then the frame count.
    EXPECT_EQ(Le32(wav, 16), 18u);
    EXPECT_EQ(Le16(wav, 36), 0);
    EXPECT_EQ(std::memcmp(wav.data() + 38, "fact", 4), 0);
    EXPECT_EQ(Le32(wav, 42), 4u);
    // 36, plus 2 for the extension size and 12 for the fact chunk's name, size and count; float
    // samples thus start at 58, integer ones at 44.
    at = 50;
  } else {
    EXPECT_EQ(Le32(wav, 16), 16u);
  }
  EXPECT_EQ(std::memcmp(wav.data() + at, "data", 4), 0);
  const size_t start = at + 8;
  EXPECT_EQ(Le32(wav, at + 4), wav.size() - start);
  // Keeps a zero channel or bit count from reaching the modulo and the division below.
  if (frameBytes == 0 || wav.size() < start) return content;
  EXPECT_EQ((wav.size() - start) % frameBytes, 0u);  // whole frames
  if (content.formatTag == 3) {
    EXPECT_EQ(Le32(wav, 46), (wav.size() - start) / frameBytes);
  }
  content.data.assign(wav.begin() + static_cast<std::ptrdiff_t>(start), wav.end());
  return content;
}

std::vector<int16_t> WavSamples(const std::vector<uint8_t>& wav) {
  const WavContent content = WavRead(wav);
  EXPECT_EQ(content.formatTag, 1);  // integer PCM
  EXPECT_EQ(content.channels, 2);
  EXPECT_EQ(content.rate, 44100u);
  EXPECT_EQ(content.bits, 16);
  std::vector<int16_t> samples(content.data.size() / 2);
  // The cast restores the sign: bytes FF FF read as 65535 and become -1.
  for (size_t i = 0; i < samples.size(); i++) samples[i] = static_cast<int16_t>(Le16(content.data, 2 * i));
  return samples;
}

std::vector<uint8_t> PassBytesOf(const std::vector<uint8_t>& module, const XmRenderOptions& options) {
  std::vector<uint8_t> out;
  Song* song = XmLoadBytes(module);
  XmRenderer* renderer = XmRendererCreateWith(song, &options);
  if (renderer) {
    const size_t frameBytes = static_cast<size_t>(options.channels) * (options.format == XmFormatF32 ? 4 : 2);
    std::vector<uint8_t> chunk(4096 * frameBytes);
    // n counts frames, not bytes, and may be less than 4096, so just the first n * frameBytes of
    // the chunk are kept. Zero or a negative result ends the pass.
    for (int32_t n; (n = XmRendererRenderPassAny(renderer, chunk.data(), 4096)) > 0;)
      out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(n) * frameBytes));
  }
  XmRendererFree(renderer);
  SongFree(song);
  return out;
}

// The first frames of the module as RenderBlock renders them, block after block.
std::vector<int16_t> RingFramesOf(const std::vector<uint8_t>& module, int64_t frames) {
  std::vector<int16_t> out;
  Song* song = XmLoadBytes(module);
  XmRenderer* renderer = XmRendererCreate(song);
  if (!renderer) return out;
  int16_t block[2 * BlockFrames];
  // out counts samples, two a frame. Whole blocks are added, so the loop may overshoot, and the
  // resize below cuts the surplus.
  while (static_cast<int64_t>(out.size()) < 2 * frames) {
    RenderBlock(renderer, block);
    out.insert(out.end(), block, block + 2 * BlockFrames);
  }
  out.resize(static_cast<size_t>(2 * frames));
  XmRendererFree(renderer);
  SongFree(song);
  return out;
}
