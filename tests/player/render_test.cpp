// dod-xm render: the WAV file it writes holds exactly the blocks the output
// ring gets, for one pass through the song or for a given time. How it fails
// is in xm_tool_test.cpp.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "player/player_local.h"
#include "tests/player/tool_run.h"
#include "tests/player/xm_builder.h"

namespace {

constexpr int32_t FramesPerRow = 6 * 882;  // speed 6 at 125 BPM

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
  void TearDown() override { std::filesystem::remove_all(folder); }
  std::string Path(const char* name) const { return folder + "/" + name; }

  // Runs dod-xm render with these arguments.
  ToolRun Render(std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(), "render");
    ToolCall call;
    call.arguments = arguments;
    return ToolRunWith(call);
  }
};

TEST_F(RenderTest, OnePassEndsWhereTheSongGoesBack) {
  struct Case {
    const char* name;
    size_t pattern, row;  // where the effect goes (channel 1)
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
    FileBytesWrite(Path("in.xm"), module);
    const ToolRun run = Render({Path("in.xm"), "-o", Path("out.wav")});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    const std::vector<int16_t> samples = WavSamples(FileBytes(Path("out.wav")));
    EXPECT_EQ(static_cast<int64_t>(samples.size()), 2 * c.frames);
    EXPECT_TRUE(samples == RingFramesOf(module, c.frames));
  }
}

// Modules in the layout of version 1.02 (instruments first, short pattern
// headers) and 1.04 with long pattern headers render as their twin does.
TEST_F(RenderTest, OlderLayoutsRenderAsTheirTwin) {
  const std::vector<uint8_t> twin = XmBuild(RenderModule());
  const std::vector<int16_t> expected = RingFramesOf(twin, 12 * FramesPerRow);
  const uint16_t versions[] = {0x0102, 0x0103, 0x0104};
  for (uint16_t version : versions) {
    SCOPED_TRACE(version);
    XmModuleLayout layout = RenderModule();
    layout.version = version;
    if (version == 0x0104) {
      for (XmPatternLayout& pattern : layout.patterns) pattern.headerLength = 272;
    }
    FileBytesWrite(Path("in.xm"), XmBuild(layout));
    const ToolRun run = Render({Path("in.xm"), "-o", Path("out.wav")});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_TRUE(WavSamples(FileBytes(Path("out.wav"))) == expected);
  }
}

TEST_F(RenderTest, SecondsSetTheLengthAcrossRingTurns) {
  const std::vector<uint8_t> module = XmBuild(RenderModule());
  FileBytesWrite(Path("in.xm"), module);
  struct Case {
    const char* seconds;
    int64_t frames;
  };
  const Case cases[] = {{"0.5", 22050}, {"2.5", 110250}, {"1e-3", 44}, {"3", 132300}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    const ToolRun run = Render({"--seconds", c.seconds, Path("in.xm"), "-o", Path("out.wav")});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    const std::vector<int16_t> samples = WavSamples(FileBytes(Path("out.wav")));
    EXPECT_EQ(static_cast<int64_t>(samples.size()), 2 * c.frames);
    const std::vector<int16_t> expected = RingFramesOf(module, c.frames);
    EXPECT_TRUE(samples == expected);
    bool sounding = false;
    for (int16_t value : samples) sounding = sounding || value != 0;
    EXPECT_TRUE(sounding);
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
    for (int i = 0; i < 32; i++) cycle[size_t(i)] = static_cast<int8_t>(std::lrint(100 * std::sin(i * 2 * M_PI / 32)));
    XmSampleLayout sample = XmSample8(cycle);
    sample.type = 1;
    sample.loopLength = 32;
    layout.instruments[0].samples = {sample};
    const std::vector<int16_t> samples = RingFramesOf(XmBuild(layout), 2 * XmMixRate);
    // Rising zero crossings of the left side over the second second.
    int crossings = 0;
    for (size_t frame = XmMixRate; frame < 2 * XmMixRate; frame++) {
      if (samples[2 * (frame - 1)] < 0 && samples[2 * frame] >= 0) crossings++;
    }
    EXPECT_NEAR(crossings, c.hz, 1.0);
  }
}

}  // namespace
