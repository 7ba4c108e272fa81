// dod-xm render: the WAV file it writes holds exactly the blocks the output
// ring gets, for one pass through the song or for a given time, and it fails
// cleanly on bad input.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "player/player_local.h"
#include "tests/player/xm_builder.h"

namespace {

constexpr int32_t FramesPerRow = 6 * 882;  // speed 6 at 125 BPM

struct ToolRun {
  int exitCode = -1;
  std::string errors;  // what it wrote on stderr
};

std::vector<uint8_t> FileRead(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void FileWrite(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

uint32_t Le32(const std::vector<uint8_t>& bytes, size_t at) {
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | uint32_t{bytes[at + 3]} << 24;
}

uint16_t Le16(const std::vector<uint8_t>& bytes, size_t at) {
  return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

// A module of three 4-row patterns; channel 0 plays notes so the output is not silent.
XmModuleLayout RenderModule() {
  XmModuleLayout layout = XmSimpleModule();
  layout.patterns.clear();
  for (int p = 0; p < 3; p++) {
    XmPatternLayout pattern;
    pattern.rows = 4;
    pattern.cells.assign(8, XmCell{});
    pattern.cells[0] = XmCell{static_cast<uint8_t>(49 + p), 1, 0x40, 0, 0};
    pattern.cells[4] = XmCell{static_cast<uint8_t>(56 + p), 1, 0, 0x04, 0x48};
    layout.patterns.push_back(pattern);
  }
  layout.instruments[0].samples[0].type = 1;  // forward loop over the 8 frames
  layout.instruments[0].samples[0].loopLength = 8;
  layout.orders = {0, 1, 2};
  layout.songLength = 3;
  return layout;
}

struct RenderTest : ::testing::Test {
  std::string folder;

  void SetUp() override {
    char name[] = "/tmp/dod_render_test_XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    folder = name;
    ASSERT_EQ(access(DOD_BINARY_DIR "/dod-xm", X_OK), 0) << "the dod-xm tool has not been built";
  }
  void TearDown() override {
    for (const char* file : {"in.xm", "out.wav", "bad.xm"}) std::remove((folder + "/" + file).c_str());
    rmdir(folder.c_str());
  }
  std::string Path(const char* name) const { return folder + "/" + name; }

  // Runs dod-xm render with these arguments, stderr caught; fileLimit > 0
  // caps the size of the files it may write, so that writing fails.
  ToolRun Render(std::vector<std::string> arguments, rlim_t fileLimit = 0) const {
    const std::string tool = std::string(DOD_BINARY_DIR) + "/dod-xm";
    arguments.insert(arguments.begin(), {tool, "render"});
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    ToolRun run;
    int errors[2];
    if (pipe(errors) != 0) return run;
    const pid_t pid = fork();
    if (pid == 0) {
      close(errors[0]);
      if (dup2(errors[1], 2) < 0) _exit(127);
      if (fileLimit > 0) {
        const rlimit limit{fileLimit, fileLimit};
        setrlimit(RLIMIT_FSIZE, &limit);
        signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails instead of ending the process
      }
      execv(tool.c_str(), argv.data());
      _exit(127);
    }
    close(errors[1]);
    char buffer[4096];
    ssize_t got;
    while ((got = read(errors[0], buffer, sizeof buffer)) > 0) run.errors.append(buffer, static_cast<size_t>(got));
    close(errors[0]);
    if (pid > 0) {
      int status = 0;
      waitpid(pid, &status, 0);
      run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return run;
  }
};

// The first frames of the module as RenderBlock renders them, block after block.
std::vector<int16_t> RingFramesOf(const std::vector<uint8_t>& module, int64_t frames) {
  std::vector<int16_t> out;
  Song* song = XmLoadBytes(module);
  Renderer* renderer = RendererCreate(song);
  if (!renderer) return out;
  int16_t block[2 * BlockFrames];
  while (static_cast<int64_t>(out.size()) < 2 * frames) {
    RenderBlock(renderer, block);
    out.insert(out.end(), block, block + 2 * BlockFrames);
  }
  out.resize(2 * frames);
  RendererFree(renderer);
  SongFree(song);
  return out;
}

// Checks the WAV header and returns its samples.
std::vector<int16_t> WavSamples(const std::vector<uint8_t>& wav) {
  EXPECT_GE(wav.size(), 44u);
  if (wav.size() < 44) return {};
  EXPECT_EQ(std::memcmp(wav.data(), "RIFF", 4), 0);
  EXPECT_EQ(Le32(wav, 4), wav.size() - 8);
  EXPECT_EQ(std::memcmp(wav.data() + 8, "WAVEfmt ", 8), 0);
  EXPECT_EQ(Le32(wav, 16), 16u);
  EXPECT_EQ(Le16(wav, 20), 1);      // integer PCM
  EXPECT_EQ(Le16(wav, 22), 2);      // stereo
  EXPECT_EQ(Le32(wav, 24), 44100u);
  EXPECT_EQ(Le32(wav, 28), 176400u);
  EXPECT_EQ(Le16(wav, 32), 4);
  EXPECT_EQ(Le16(wav, 34), 16);
  EXPECT_EQ(std::memcmp(wav.data() + 36, "data", 4), 0);
  EXPECT_EQ(Le32(wav, 40), wav.size() - 44);
  std::vector<int16_t> samples((wav.size() - 44) / 2);
  for (size_t i = 0; i < samples.size(); i++) samples[i] = static_cast<int16_t>(Le16(wav, 44 + 2 * i));
  return samples;
}

TEST_F(RenderTest, OnePassEndsWhereTheSongGoesBack) {
  struct Case {
    const char* name;
    int pattern, row;  // where the effect goes (channel 1)
    XmCell effect;
    int64_t frames;
  };
  const Case cases[] = {
      {"the wrap to the restart position", 0, 0, {}, 12 * FramesPerRow},
      {"a jump backwards", 2, 1, {0, 0, 0, 0x0B, 0x01}, 10 * FramesPerRow},
      {"a jump to its own order", 1, 2, {0, 0, 0, 0x0B, 0x01}, 7 * FramesPerRow},
      {"a jump forwards goes on", 0, 3, {0, 0, 0, 0x0B, 0x02}, 8 * FramesPerRow},
      {"a break in the last order", 2, 0, {0, 0, 0, 0x0D, 0x02}, 9 * FramesPerRow},
      {"a pattern loop does not end it", 0, 1, {0, 0, 0, 0x0E, 0x61}, 14 * FramesPerRow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XmModuleLayout layout = RenderModule();
    if (c.effect.effect != 0) layout.patterns[c.pattern].cells[c.row * 2 + 1] = c.effect;
    const std::vector<uint8_t> module = XmBuild(layout);
    FileWrite(Path("in.xm"), module);
    const ToolRun run = Render({Path("in.xm"), "-o", Path("out.wav")});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    const std::vector<int16_t> samples = WavSamples(FileRead(Path("out.wav")));
    EXPECT_EQ(static_cast<int64_t>(samples.size()), 2 * c.frames);
    EXPECT_TRUE(samples == RingFramesOf(module, c.frames));
  }
}

// Modules in the layout of version 1.02 (instruments first, short pattern
// headers) and 1.04 with long pattern headers render as their twin does.
TEST_F(RenderTest, OlderLayoutsRenderAsTheirTwin) {
  const std::vector<uint8_t> twin = XmBuild(RenderModule());
  const std::vector<int16_t> expected = RingFramesOf(twin, 12 * FramesPerRow);
  for (uint16_t version : {0x0102, 0x0103, 0x0104}) {
    SCOPED_TRACE(version);
    XmModuleLayout layout = RenderModule();
    layout.version = version;
    if (version == 0x0104) {
      for (XmPatternLayout& pattern : layout.patterns) pattern.headerLength = 272;
    }
    FileWrite(Path("in.xm"), XmBuild(layout));
    const ToolRun run = Render({Path("in.xm"), "-o", Path("out.wav")});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_TRUE(WavSamples(FileRead(Path("out.wav"))) == expected);
  }
}

TEST_F(RenderTest, SecondsSetTheLengthAcrossRingTurns) {
  const std::vector<uint8_t> module = XmBuild(RenderModule());
  FileWrite(Path("in.xm"), module);
  struct Case {
    const char* seconds;
    int64_t frames;
  };
  const Case cases[] = {{"0.5", 22050}, {"2.5", 110250}, {"1e-3", 44}, {"3", 132300}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    const ToolRun run = Render({"--seconds", c.seconds, Path("in.xm"), "-o", Path("out.wav")});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    const std::vector<int16_t> samples = WavSamples(FileRead(Path("out.wav")));
    EXPECT_EQ(static_cast<int64_t>(samples.size()), 2 * c.frames);
    const std::vector<int16_t> expected = RingFramesOf(module, c.frames);
    EXPECT_TRUE(samples == expected);
    bool sounding = false;
    for (int16_t value : samples) sounding = sounding || value != 0;
    EXPECT_TRUE(sounding);
  }
}

TEST_F(RenderTest, BadInputFailsWithAMessage) {
  FileWrite(Path("in.xm"), XmBuild(RenderModule()));
  std::vector<uint8_t> notModule = XmBuild(RenderModule());
  notModule[0] = 'e';
  FileWrite(Path("bad.xm"), notModule);
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    int exitCode;
    const char* message;
    rlim_t fileLimit = 0;
  };
  const Case cases[] = {
      {"missing file", {Path("none.xm"), "-o", Path("out.wav")}, 1, "none.xm"},
      {"not a module", {Path("bad.xm"), "-o", Path("out.wav")}, 1, "not an XM module"},
      {"output folder missing", {Path("in.xm"), "-o", Path("no/out.wav")}, 1, "out.wav"},
      {"no output", {Path("in.xm")}, 2, "usage"},
      {"no input", {"-o", Path("out.wav")}, 2, "usage"},
      {"two inputs", {Path("in.xm"), Path("in.xm"), "-o", Path("out.wav")}, 2, "usage"},
      {"unknown option", {Path("in.xm"), "-o", Path("out.wav"), "--loud"}, 2, "usage"},
      {"seconds not a number", {Path("in.xm"), "-o", Path("out.wav"), "--seconds", "ten"}, 2, "usage"},
      {"seconds negative", {Path("in.xm"), "-o", Path("out.wav"), "--seconds", "-1"}, 2, "usage"},
      {"seconds zero", {Path("in.xm"), "-o", Path("out.wav"), "--seconds", "0"}, 2, "usage"},
      {"seconds not finite", {Path("in.xm"), "-o", Path("out.wav"), "--seconds", "inf"}, 2, "usage"},
      {"seconds beyond a WAV file", {Path("in.xm"), "-o", Path("out.wav"), "--seconds", "30000"}, 2, "usage"},
      {"seconds missing", {Path("in.xm"), "-o", Path("out.wav"), "--seconds"}, 2, "usage"},
      {"the file cannot grow", {Path("in.xm"), "-o", Path("out.wav")}, 1, "cannot write", 100000},
      {"not even the header fits", {Path("in.xm"), "-o", Path("out.wav"), "--seconds", "1"}, 1, "cannot write", 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolRun run = Render(c.arguments, c.fileLimit);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_NE(run.errors.find(c.message), std::string::npos) << run.errors;
    if (c.exitCode == 1) {
      EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
    }
    EXPECT_TRUE(FileRead(Path("out.wav")).empty());  // nothing left behind
  }
}

// A looped 32-frame sine cycle: C-4 plays the sample at 8363 Hz (linear) or
// 8362 Hz (Amiga), so the tone is 261.3 Hz; each octave doubles it.
TEST_F(RenderTest, NotesSoundAtTheirPitch) {
  struct Case {
    bool linear;
    uint8_t note;
    double hz;
  };
  const Case cases[] = {{true, 49, 8363 / 32.0}, {false, 49, 8362 / 32.0}, {true, 61, 2 * 8363 / 32.0},
                        {false, 37, 8362 / 64.0}, {false, 73, 4 * 8362 / 32.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hz);
    XmModuleLayout layout = XmSimpleModule();
    layout.flags = c.linear ? 1 : 0;
    layout.patterns[0].rows = 64;  // no new start within the two seconds
    layout.patterns[0].cells = {XmCell{c.note, 1, 0, 0, 0}};
    std::vector<int8_t> cycle(32);
    for (int i = 0; i < 32; i++) cycle[i] = static_cast<int8_t>(std::lrint(100 * std::sin(i * 2 * M_PI / 32)));
    XmSampleLayout sample = XmSample8(cycle);
    sample.type = 1;
    sample.loopLength = 32;
    layout.instruments[0].samples = {sample};
    const std::vector<int16_t> samples = RingFramesOf(XmBuild(layout), 2 * MixRate);
    // Rising zero crossings of the left side over the second second.
    int crossings = 0;
    for (int64_t frame = MixRate; frame < 2 * MixRate; frame++) {
      if (samples[2 * (frame - 1)] < 0 && samples[2 * frame] >= 0) crossings++;
    }
    EXPECT_NEAR(crossings, c.hz, 1.0);
  }
}

}  // namespace
