// dod-xm under the conditions users meet: pipes, folders, devices, a full
// disk, its own module as the output, files that end early, odd numbers, and
// Ctrl-C or SIGTERM in the middle of a render. Each case pins the exit code,
// the message and what is left on disk.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <csignal>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tests/player/tool_run.h"
#include "tests/player/xm_builder.h"

namespace {

// What out.wav is after a case (Stream: the WAV went to standard output).
enum class Wav { Absent, Whole, Interrupted, Stream, StreamInterrupted };

uint32_t Le32At(const std::string& bytes, size_t at) {
  return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 | uint32_t(uint8_t(bytes[at + 2])) << 16 |
         uint32_t(uint8_t(bytes[at + 3])) << 24;
}

// A module that takes a while to render: 32 channels sounding through one
// pattern of 256 rows at the slowest speed, a pass longer than the 10
// minutes one pass may take.
std::vector<uint8_t> SlowModule() {
  XmModuleLayout layout = XmSimpleModule();
  layout.channels = 32;
  layout.tempo = 31;
  layout.bpm = 32;
  layout.patterns[0].rows = 256;
  layout.patterns[0].cells.assign(32, XmCell{});
  for (uint8_t c = 0; c < 32; c++) layout.patterns[0].cells[c] = XmCell{static_cast<uint8_t>(37 + c), 1, 0, 0, 0};
  layout.instruments[0].samples[0].type = 1;  // forward loop: every channel sounds to the end
  layout.instruments[0].samples[0].loopLength = 8;
  return XmBuild(layout);
}

// Two channels sounding a looped sample from the first row, panned apart
// (left, right), through one pattern of 4 rows at speed 6 and 125 bpm: 24
// ticks. Without channel 1 or 2: the same with that channel's cells empty.
std::vector<uint8_t> TwoVoiceModule(int without = 0) {
  XmModuleLayout layout = XmSimpleModule();
  layout.patterns[0].cells = {XmCell{49, 1, 0, 8, 0x20}, XmCell{56, 1, 0x30, 8, 0xE0}};
  if (without > 0) layout.patterns[0].cells[static_cast<size_t>(without - 1)] = XmCell{};
  layout.instruments[0].samples[0].type = 1;  // forward loop over all 8 values
  layout.instruments[0].samples[0].loopLength = 8;
  return XmBuild(layout);
}

// Two songs: order 0 plays pattern 0 (4 rows, then a jump back to order 0:
// 24 ticks, 21168 frames at 44100), which never reaches order 1; order 1
// plays pattern 1 (8 rows: 42336 frames) and goes back to the restart
// position.
std::vector<uint8_t> TwoSongModule() {
  XmModuleLayout layout = XmSimpleModule();
  layout.songLength = 2;
  layout.orders = {0, 1};
  layout.patterns[0].cells = {XmCell{49, 1, 0, 0, 0}, XmCell{}, XmCell{}, XmCell{}, XmCell{}, XmCell{}, XmCell{0, 0, 0, 0x0B, 0}};
  XmPatternLayout second;
  second.rows = 8;
  second.cells = {XmCell{53, 1, 0, 0, 0}};
  layout.patterns.push_back(second);
  layout.instruments[0].samples[0].type = 1;
  layout.instruments[0].samples[0].loopLength = 8;
  return XmBuild(layout);
}

XmRenderOptions Options(int32_t rate, int32_t channels, int32_t format) {
  XmRenderOptions options;
  XmRenderOptionsDefault(&options);
  options.rate = rate;
  options.channels = channels;
  options.format = format;
  return options;
}

struct ToolTest : ::testing::Test {
  std::string folder;
  std::vector<uint8_t> module = XmBuild(XmSimpleModule());
  std::vector<uint8_t> cut;    // the module without the last 3 bytes of its sample data
  std::vector<uint8_t> slow = SlowModule();

  void SetUp() override {
    char name[] = "/tmp/dod_tool_test_XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    folder = name;
    ASSERT_EQ(access(DOD_BINARY_DIR "/dod-xm", X_OK), 0) << "the dod-xm tool has not been built";
    cut.assign(module.begin(), module.end() - 3);
    std::vector<uint8_t> bad = module;
    bad[0] = 'e';
    FileBytesWrite(Path("in.xm"), module);
    FileBytesWrite(Path("cut.xm"), cut);
    FileBytesWrite(Path("bad.xm"), bad);
    FileBytesWrite(Path("slow.xm"), slow);
    FileBytesWrite(Path("-x.xm"), module);
    FileBytesWrite(Path("new\nline.xm"), module);
    FileBytesWrite(Path("songs.xm"), TwoSongModule());
    std::filesystem::create_directory(Path("folder"));
    std::filesystem::create_symlink("in.xm", Path("link.xm"));
    std::filesystem::create_symlink("folder/made.wav", Path("dangling.wav"));
  }
  void TearDown() override { std::filesystem::remove_all(folder); }
  std::string Path(const char* name) const { return folder + "/" + name; }

  std::set<std::string> Entries() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
    return names;
  }

  // The temporary file a render writes into has reached the disk.
  bool RenderUnderWay() const {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      std::error_code error;
      if (entry.path().filename().string().starts_with(".out.wav.") && entry.file_size(error) > 0) return true;
    }
    return false;
  }
};

TEST_F(ToolTest, ExitCodesMessagesAndWhatIsLeft) {
  const std::string in = Path("in.xm"), out = Path("out.wav"), cutPath = Path("cut.xm"), slowPath = Path("slow.xm");
  const std::string dashed = Path("-x.xm"), newline = Path("new\nline.xm"), made = Path("folder/made.wav");
  const std::string secondsRange = "--seconds must be a decimal number of seconds above 0 and at most 24347, not ";
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    int exitCode;
    std::string message = "";          // in what it writes on stderr
    Wav wav = Wav::Absent;
    const std::vector<uint8_t>* rendered = nullptr;  // the module out.wav comes from
    std::string input = "/dev/null";     // standard input from this file ...
    bool moduleOnInput = false;          // ... or the module through a pipe
    std::string output = "";           // standard output into this file ("" caught)
    std::string listing = "";            // in what it writes on standard output
    int signal = 0;                      // sent once the render is under way
    rlim_t fileLimit = 0;
    std::string wavPath = "";            // where the WAV is due, when not out.wav
    const char* absent = nullptr;        // not in what it writes on stderr
  };
  const Case cases[] = {
      // Where the module comes from.
      {.name = "info reads a pipe", .arguments = {"info", "-"}, .exitCode = 0, .moduleOnInput = true,
       .listing = "channels: 2"},
      {.name = "info reads /dev/stdin on a pipe", .arguments = {"info", "--patterns", "/dev/stdin"}, .exitCode = 0,
       .moduleOnInput = true, .listing = "pattern 00: 4 rows"},
      {.name = "info of a folder", .arguments = {"info", Path("folder")}, .exitCode = 1, .message = "folder: is a folder"},
      {.name = "info of a device", .arguments = {"info", "/dev/zero"}, .exitCode = 1,
       .message = "/dev/zero: is a device, not a module file"},
      {.name = "info of a device on standard input", .arguments = {"info", "-"}, .exitCode = 1,
       .message = "standard input: is a device, not a module file", .input = "/dev/zero"},
      {.name = "info of a missing file", .arguments = {"info", Path("none.xm")}, .exitCode = 1,
       .message = "none.xm: No such file or directory"},
      {.name = "info of a file that is no module", .arguments = {"info", Path("bad.xm")}, .exitCode = 1,
       .message = "bad.xm: not an XM module"},
      {.name = "info refuses a file that ends early", .arguments = {"info", cutPath}, .exitCode = 1,
       .message = "cut.xm: file ends inside the sample data of instrument 1"},
      {.name = "info onto a full disk", .arguments = {"info", in}, .exitCode = 1,
       .message = "cannot write the listing: No space left on device", .output = "/dev/full"},
      {.name = "render reads a pipe", .arguments = {"render", "-", "-o", out}, .exitCode = 0,
       .message = "wrote " + out + ": 0.5 s, 84.7 kB\n", .wav = Wav::Whole, .rendered = &module, .moduleOnInput = true},
      {.name = "render --quiet says nothing", .arguments = {"render", "--quiet", in, "-o", out}, .exitCode = 0,
       .wav = Wav::Whole, .rendered = &module, .absent = "wrote"},
      {.name = "render --sync", .arguments = {"render", in, "-o", out, "--sync"}, .exitCode = 0,
       .message = "wrote " + out, .wav = Wav::Whole, .rendered = &module},
      {.name = "render takes -- before a name that starts with -", .arguments = {"render", "-o", out, "--", dashed},
       .exitCode = 0, .wav = Wav::Whole, .rendered = &module},
      {.name = "info gives the duration and the songs", .arguments = {"info", Path("songs.xm")}, .exitCode = 0,
       .listing = "channels: 2\nduration: 0:00.480\nsubsongs: 2\n  song 1: from order 0, 0:00.480\n"
                  "  song 2: from order 1, 0:00.960\ninstruments: 1\n"},
      {.name = "info takes -- before a name that starts with -", .arguments = {"info", "--", dashed}, .exitCode = 0,
       .listing = "module: " + dashed + "\n"},
      {.name = "info without -- takes a name that starts with - for an option", .arguments = {"info", "-x.xm"},
       .exitCode = 2, .message = "unknown option \"-x.xm\""},
      {.name = "info lists a name with a newline escaped", .arguments = {"info", newline}, .exitCode = 0,
       .listing = "module: " + Path("new\\nline.xm") + "\n"},
      {.name = "a missing name with a newline is escaped", .arguments = {"info", Path("gone\n.xm")}, .exitCode = 1,
       .message = "gone\\n.xm: No such file or directory"},
      {.name = "render through a dangling link creates the file it names",
       .arguments = {"render", in, "-o", Path("dangling.wav")}, .exitCode = 0, .wav = Wav::Whole,
       .rendered = &module, .wavPath = made},
      {.name = "render plays a file that ends early, with a warning", .arguments = {"render", cutPath, "-o", out},
       .exitCode = 0, .message = "cut.xm: warning: file ends inside the sample data of instrument 1",
       .wav = Wav::Whole, .rendered = &cut},
      {.name = "render of a missing module", .arguments = {"render", Path("none.xm"), "-o", out}, .exitCode = 1,
       .message = "none.xm: No such file or directory"},
      {.name = "play of a missing module", .arguments = {"play", "/nonexistent.xm"}, .exitCode = 1,
       .message = "/nonexistent.xm: No such file or directory"},
      {.name = "play of a folder", .arguments = {"play", Path("folder")}, .exitCode = 1, .message = "is a folder"},
      {.name = "play plays a file that ends early, with a warning", .arguments = {"play", cutPath}, .exitCode = 0,
       .message = "cut.xm: warning: file ends inside the sample data of instrument 1"},

      // Where the WAV goes.
      {.name = "render onto its own module", .arguments = {"render", in, "-o", in}, .exitCode = 1,
       .message = "in.xm: is the module being rendered; it is left as it is"},
      {.name = "render onto a link to its module", .arguments = {"render", in, "-o", Path("link.xm")}, .exitCode = 1,
       .message = "link.xm: is the module being rendered"},
      {.name = "render of standard input onto the file it comes from", .arguments = {"render", "-", "-o", in},
       .exitCode = 1, .message = "is the module being rendered", .input = in},
      {.name = "render into a folder", .arguments = {"render", in, "-o", Path("folder")}, .exitCode = 1,
       .message = "folder: is a folder"},
      {.name = "render into a folder that does not exist", .arguments = {"render", in, "-o", Path("no/out.wav")},
       .exitCode = 1, .message = "no/out.wav: No such file or directory"},
      {.name = "render onto a full disk", .arguments = {"render", in, "-o", "/dev/full"}, .exitCode = 1,
       .message = "/dev/full: cannot write: No space left on device"},
      {.name = "render into a file that cannot grow", .arguments = {"render", in, "-o", out, "--seconds", "1"},
       .exitCode = 1,
       .message = "out.wav: cannot write: File too large", .fileLimit = 100000},
      {.name = "render when not even the header fits", .arguments = {"render", in, "-o", out, "--seconds", "1"},
       .exitCode = 1, .message = "out.wav: cannot write: File too large", .fileLimit = 20},

      // Interrupted renders keep what they rendered, with a true header.
      {.name = "Ctrl-C during a render of given seconds",
       .arguments = {"render", slowPath, "-o", out, "--seconds", "20000"}, .exitCode = 130,
       .message = "interrupted: " + out + " holds the first", .wav = Wav::Interrupted, .rendered = &slow,
       .signal = SIGINT, .fileLimit = rlim_t{1} << 30},
      {.name = "SIGTERM during a render of given seconds",
       .arguments = {"render", slowPath, "-o", out, "--seconds", "20000"}, .exitCode = 143,
       .message = "interrupted: " + out + " holds the first", .wav = Wav::Interrupted, .rendered = &slow,
       .signal = SIGTERM, .fileLimit = rlim_t{1} << 30},
      {.name = "Ctrl-C during a render of one pass", .arguments = {"render", slowPath, "-o", out}, .exitCode = 130,
       .message = "interrupted: " + out + " holds the first", .wav = Wav::Interrupted, .rendered = &slow,
       .signal = SIGINT, .fileLimit = rlim_t{1} << 30},
      {.name = "SIGHUP during a render, as SIGTERM", .arguments = {"render", slowPath, "-o", out}, .exitCode = 129,
       .message = "interrupted: " + out + " holds the first", .wav = Wav::Interrupted, .rendered = &slow,
       .signal = SIGHUP, .fileLimit = rlim_t{1} << 30},
      {.name = "SIGPIPE during a render, as a failed write", .arguments = {"render", slowPath, "-o", out},
       .exitCode = 1, .message = "out.wav: cannot write: Broken pipe", .signal = SIGPIPE, .fileLimit = rlim_t{1} << 30},
      {.name = "SIGUSR1 during a render leaves no temporary file", .arguments = {"render", slowPath, "-o", out},
       .exitCode = -1, .signal = SIGUSR1, .fileLimit = rlim_t{1} << 30},

      // To a pipe the header says the length is unknown, and an interrupt is one.
      {.name = "render one pass to a pipe", .arguments = {"render", in, "-o", "/dev/stdout"}, .exitCode = 0,
       .wav = Wav::Stream, .rendered = &module},
      {.name = "render of given seconds to a pipe", .arguments = {"render", in, "-o", "/dev/stdout", "--seconds", "0.25"},
       .exitCode = 0, .wav = Wav::Stream, .rendered = &module},
      {.name = "Ctrl-C during a render to a pipe",
       .arguments = {"render", slowPath, "-o", "/dev/stdout", "--seconds", "20000"}, .exitCode = 130,
       .message = "interrupted: /dev/stdout holds the first", .wav = Wav::StreamInterrupted, .rendered = &slow,
       .signal = SIGINT},

      // Arguments.
      {.name = "seconds in hexadecimal", .arguments = {"render", in, "-o", out, "--seconds", "0x10"}, .exitCode = 2,
       .message = secondsRange + "\"0x10\""},
      {.name = "seconds negative", .arguments = {"render", in, "-o", out, "--seconds", "-1"}, .exitCode = 2,
       .message = secondsRange + "\"-1\""},
      {.name = "seconds zero", .arguments = {"render", in, "-o", out, "--seconds", "0"}, .exitCode = 2,
       .message = secondsRange + "\"0\""},
      {.name = "seconds shorter than a frame", .arguments = {"render", in, "-o", out, "--seconds", "1e-9"},
       .exitCode = 2, .message = secondsRange + "\"1e-9\""},
      {.name = "seconds not finite", .arguments = {"render", in, "-o", out, "--seconds", "inf"}, .exitCode = 2,
       .message = secondsRange + "\"inf\""},
      {.name = "seconds beyond a WAV file", .arguments = {"render", in, "-o", out, "--seconds", "30000"},
       .exitCode = 2, .message = secondsRange + "\"30000\""},
      {.name = "seconds with a space", .arguments = {"render", in, "-o", out, "--seconds", " 5"}, .exitCode = 2,
       .message = secondsRange + "\" 5\""},
      {.name = "seconds missing", .arguments = {"render", in, "-o", out, "--seconds"}, .exitCode = 2,
       .message = "--seconds needs a number of seconds"},
      {.name = "seconds beyond a WAV file of the format", .arguments = {"render", in, "-o", out, "--seconds", "20000",
       "--float", "--rate", "96000"}, .exitCode = 2,
       .message = "--seconds must be a decimal number of seconds above 0 and at most 5592, not \"20000\""},
      {.name = "rate too low", .arguments = {"render", in, "-o", out, "--rate", "7999"}, .exitCode = 2,
       .message = "--rate must be a whole number of frames per second from 8000 to 192000, not \"7999\""},
      {.name = "rate too high", .arguments = {"render", in, "-o", out, "--rate", "192001"}, .exitCode = 2,
       .message = "--rate must be a whole number of frames per second from 8000 to 192000, not \"192001\""},
      {.name = "rate with a unit", .arguments = {"render", in, "-o", out, "--rate", "48k"}, .exitCode = 2,
       .message = "not \"48k\""},
      {.name = "rate given twice", .arguments = {"render", in, "-o", out, "--rate", "48000", "--rate", "44100"},
       .exitCode = 2, .message = "--rate given twice"},
      {.name = "output given twice", .arguments = {"render", in, "-o", out, "--output", out}, .exitCode = 2,
       .message = "--output given twice"},
      {.name = "gain too high", .arguments = {"render", in, "-o", out, "--gain", "24.5"}, .exitCode = 2,
       .message = "--gain must be a number of decibels from -96 to 24, not \"24.5\""},
      {.name = "gain too low", .arguments = {"render", in, "-o", out, "--gain", "-97"}, .exitCode = 2,
       .message = "--gain must be a number of decibels from -96 to 24, not \"-97\""},
      {.name = "gain not a number", .arguments = {"render", in, "-o", out, "--gain", "nan"}, .exitCode = 2,
       .message = "not \"nan\""},
      {.name = "separation too wide", .arguments = {"render", in, "-o", out, "--separation", "201"}, .exitCode = 2,
       .message = "--separation must be a whole percentage from 0 to 200, not \"201\""},
      {.name = "separation negative", .arguments = {"render", in, "-o", out, "--separation", "-1"}, .exitCode = 2,
       .message = "--separation must be a whole percentage from 0 to 200, not \"-1\""},
      {.name = "separation of mono", .arguments = {"render", in, "-o", out, "--mono", "--separation", "50"},
       .exitCode = 2, .message = "--separation widens or narrows stereo: it has nothing to do with --mono"},
      {.name = "interpolation unknown", .arguments = {"render", in, "-o", out, "--interpolation", "cubic"},
       .exitCode = 2, .message = "--interpolation must be none, linear or sinc, not \"cubic\""},
      {.name = "mixing unknown", .arguments = {"render", in, "-o", out, "--mixing", "loud"}, .exitCode = 2,
       .message = "--mixing must be default or ft2, not \"loud\""},
      {.name = "mute channel 0", .arguments = {"render", in, "-o", out, "--mute", "0"}, .exitCode = 2,
       .message = "--mute takes channel numbers from 1 to 32 separated by commas (e.g. 2,5), not \"0\""},
      {.name = "mute list with a gap", .arguments = {"render", in, "-o", out, "--mute", "1,,2"}, .exitCode = 2,
       .message = "not \"1,,2\""},
      {.name = "mute list ending in a comma", .arguments = {"render", in, "-o", out, "--mute", "1,"}, .exitCode = 2,
       .message = "not \"1,\""},
      {.name = "mute beyond any module", .arguments = {"render", in, "-o", out, "--mute", "33"}, .exitCode = 2,
       .message = "not \"33\""},
      {.name = "mute a channel the module lacks", .arguments = {"render", in, "-o", out, "--mute", "1,3"},
       .exitCode = 2, .message = "--mute: the module has no channel 3 (it has 2)"},
      {.name = "solo a channel the module lacks", .arguments = {"render", in, "-o", out, "--solo", "9"},
       .exitCode = 2, .message = "--solo: the module has no channel 9 (it has 2)"},
      {.name = "play refuses a channel the module lacks", .arguments = {"play", "--mute", "3", in}, .exitCode = 2,
       .message = "dod-xm play: --mute: the module has no channel 3 (it has 2)"},
      {.name = "play refuses a gain out of range", .arguments = {"play", "--gain", "30", in}, .exitCode = 2,
       .message = "dod-xm play: --gain must be a number of decibels from -96 to 24"},
      {.name = "start past the end", .arguments = {"render", in, "-o", out, "--start", "0.5"}, .exitCode = 2,
       .message = "--start 0.5: target after the end of the last pass"},
      {.name = "start at the very end", .arguments = {"render", in, "-o", out, "--start", "0.48"}, .exitCode = 2,
       .message = "--start 0.48: the song ends there"},
      {.name = "start past the end of the passes asked for",
       .arguments = {"render", in, "-o", out, "--start", "1", "--loops", "2"}, .exitCode = 2,
       .message = "--start 1: target after the end of the last pass"},
      {.name = "start negative", .arguments = {"render", in, "-o", out, "--start", "-1"}, .exitCode = 2,
       .message = "--start must be a decimal number of seconds from 0 up, not \"-1\""},
      {.name = "a song the module lacks", .arguments = {"render", Path("songs.xm"), "-o", out, "--subsong", "3"},
       .exitCode = 2, .message = "--subsong 3: the module holds 2 songs"},
      {.name = "song 0", .arguments = {"render", in, "-o", out, "--subsong", "0"}, .exitCode = 2,
       .message = "--subsong must be a song number from 1 to 256, not \"0\""},
      {.name = "an order the module lacks", .arguments = {"render", in, "-o", out, "--start-order", "1"},
       .exitCode = 2, .message = "--start-order 1: the order list has 1 entries (0 ... 0)"},
      {.name = "song and order both", .arguments = {"render", in, "-o", out, "--subsong", "1", "--start-order", "0"},
       .exitCode = 2, .message = "--subsong and --start-order both say where the song starts: give one of them"},
      {.name = "no passes", .arguments = {"render", in, "-o", out, "--loops", "0"}, .exitCode = 2,
       .message = "--loops must be a whole number of passes from 1 to 1000000, not \"0\""},
      {.name = "play refuses a start past the end", .arguments = {"play", "--start", "5", "--loops", "1", in},
       .exitCode = 2, .message = "dod-xm play: --start 5: target after the end of the last pass"},
      {.name = "info refuses an option of render", .arguments = {"info", "--rate", "48000", in}, .exitCode = 2,
       .message = "unknown option \"--rate\""},
      {.name = "no output", .arguments = {"render", in}, .exitCode = 2, .message = "no output given (-o OUT.wav)"},
      {.name = "no module", .arguments = {"render", "-o", out}, .exitCode = 2, .message = "no module given"},
      {.name = "two modules", .arguments = {"render", in, in, "-o", out}, .exitCode = 2,
       .message = "one module only"},
      {.name = "unknown option", .arguments = {"render", in, "-o", out, "--loud"}, .exitCode = 2,
       .message = "unknown option \"--loud\""},
      {.name = "help", .arguments = {"render", "--help"}, .exitCode = 0, .listing = "usage: dod-xm render"},
      {.name = "unknown command", .arguments = {"frobnicate"}, .exitCode = 2, .message = "unknown command"},
  };
  const std::set<std::string> fixture = Entries();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ToolCall call;
    call.arguments = c.arguments;
    call.inputPath = c.input;
    call.inputPiped = c.moduleOnInput;
    call.inputBytes = module;
    call.outputPath = c.output;
    call.fileLimit = c.fileLimit;
    call.signal = c.signal;
    const bool stream = c.wav == Wav::Stream || c.wav == Wav::StreamInterrupted;
    // A render to a pipe has no file to watch: its first frames on the pipe
    // say it is under way (the header and a block, however slow the machine).
    if (stream) {
      call.readyOutputBytes = 44 + 4 * 884;
    } else {
      call.ready = [this] { return RenderUnderWay(); };
    }
    const ToolRun run = ToolRunWith(call);

    EXPECT_EQ(run.exitCode, c.exitCode) << run.errors;
    if (c.exitCode == -1) {
      EXPECT_EQ(run.signal, c.signal);
    }
    EXPECT_NE(run.errors.find(c.message), std::string::npos) << run.errors;
    if (c.absent) {
      EXPECT_EQ(run.errors.find(c.absent), std::string::npos) << run.errors;
    }
    EXPECT_NE(run.output.find(c.listing), std::string::npos) << run.output;
    if (c.exitCode == 1) {
      EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
    }
    EXPECT_EQ(FileBytes(Path("in.xm")), module);  // never overwritten
    std::set<std::string> left = fixture;
    const std::string wavPath = c.wavPath.empty() ? out : c.wavPath;
    if ((c.wav == Wav::Whole || c.wav == Wav::Interrupted) && c.wavPath.empty()) left.insert("out.wav");
    EXPECT_EQ(Entries(), left);  // no temporary file, and a WAV only when one is due
    std::vector<uint8_t> wav = stream ? std::vector<uint8_t>(run.output.begin(), run.output.end()) : FileBytes(wavPath);
    if (stream) {
      // A streaming reader's header: both sizes 0xFFFFFFFF, then whole frames.
      ASSERT_GE(run.output.size(), 44u);
      EXPECT_EQ(Le32At(run.output, 4), 0xFFFFFFFFu);
      EXPECT_EQ(Le32At(run.output, 40), 0xFFFFFFFFu);
      const uint32_t data = static_cast<uint32_t>(wav.size() - 44);
      for (size_t at : {size_t{4}, size_t{40}}) {
        const uint32_t size = data + (at == 4 ? 36u : 0u);
        for (size_t k = 0; k < 4; k++) wav[at + k] = static_cast<uint8_t>(size >> (8 * k));
      }
    }
    if (c.wav != Wav::Absent) {
      const std::vector<int16_t> samples = WavSamples(wav);
      const int64_t frames = static_cast<int64_t>(samples.size() / 2);
      EXPECT_GT(frames, 0);
      // The frames of an interrupted render are compared over their first second.
      const bool whole = c.wav == Wav::Whole || c.wav == Wav::Stream;
      const int64_t compared = whole ? frames : std::min<int64_t>(frames, 44100);
      const std::vector<int16_t> expected = RingFramesOf(*c.rendered, compared);
      EXPECT_TRUE(std::equal(expected.begin(), expected.end(), samples.begin()));
      std::filesystem::remove(wavPath);
    }
  }
}

// Each output option reaches the file: the header tells the format, the
// length follows the rate (24 ticks of rate * 5 / (2 * 125) frames), and the
// data are the renderer's with those options, unlike the default output.
TEST_F(ToolTest, RenderOutputOptionsReachTheFile) {
  const std::vector<uint8_t> two = TwoVoiceModule();
  FileBytesWrite(Path("two.xm"), two);
  const std::vector<uint8_t> plain = PassBytesOf(two, Options(44100, 2, XmFormatS16));
  struct Case {
    std::vector<std::string> arguments;
    XmRenderOptions options;
    int64_t frames;
  };
  auto with = [](XmRenderOptions options, auto change) {
    change(&options);
    return options;
  };
  const XmRenderOptions standard = Options(44100, 2, XmFormatS16);
  const Case cases[] = {
      {{"--rate", "48000"}, Options(48000, 2, XmFormatS16), 24 * 960},
      {{"--rate", "22050", "--mono"}, Options(22050, 1, XmFormatS16), 24 * 441},
      {{"--float"}, Options(44100, 2, XmFormatF32), 24 * 882},
      {{"--float", "--mono", "--rate", "8000"}, Options(8000, 1, XmFormatF32), 24 * 160},
      {{"--rate", "192000", "--float"}, Options(192000, 2, XmFormatF32), 24 * 3840},
      {{"--interpolation", "none"}, with(standard, [](XmRenderOptions* o) { o->interpolation = XmInterpolationNone; }), 24 * 882},
      {{"--interpolation", "sinc"}, with(standard, [](XmRenderOptions* o) { o->interpolation = XmInterpolationSinc; }), 24 * 882},
      {{"--gain", "-6.5"}, with(standard, [](XmRenderOptions* o) { o->gainDb = -6.5f; }), 24 * 882},
      {{"--mixing", "ft2"}, with(standard, [](XmRenderOptions* o) { o->mixing = XmMixingFt2; }), 24 * 882},
      {{"--mixing", "ft2", "--rate", "48000", "--float"},
       with(Options(48000, 2, XmFormatF32), [](XmRenderOptions* o) { o->mixing = XmMixingFt2; }), 24 * 960},
      {{"--separation", "0"}, with(standard, [](XmRenderOptions* o) { o->separation = 0; }), 24 * 882},
      {{"--separation", "200", "--gain", "+3"},
       with(standard, [](XmRenderOptions* o) { o->separation = 200, o->gainDb = 3.0f; }), 24 * 882},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& argument : c.arguments) shown += argument + " ";
    SCOPED_TRACE(shown);
    ToolCall call;
    call.arguments = {"render", "--quiet", Path("two.xm"), "-o", Path("out.wav")};
    call.arguments.insert(call.arguments.end(), c.arguments.begin(), c.arguments.end());
    const ToolRun run = ToolRunWith(call);
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    const WavContent wav = WavRead(FileBytes(Path("out.wav")));
    const bool isFloat = c.options.format == XmFormatF32;
    EXPECT_EQ(wav.formatTag, isFloat ? 3 : 1);
    EXPECT_EQ(wav.channels, c.options.channels);
    EXPECT_EQ(wav.rate, static_cast<uint32_t>(c.options.rate));
    EXPECT_EQ(wav.bits, isFloat ? 32 : 16);
    EXPECT_EQ(static_cast<int64_t>(wav.data.size()), c.frames * c.options.channels * (isFloat ? 4 : 2));
    EXPECT_TRUE(wav.data == PassBytesOf(two, c.options));
    EXPECT_FALSE(wav.data == plain);
  }
}

// Float samples are the mix before rounding and clipping: rounded to 16 bits
// (halves to even) and clipped they are the 16-bit file, also when a high
// gain clips.
TEST_F(ToolTest, RenderFloatRoundsToTheSixteenBitFile) {
  FileBytesWrite(Path("two.xm"), TwoVoiceModule());
  for (const char* gain : {"0", "24"}) {
    SCOPED_TRACE(gain);
    std::vector<uint8_t> files[2];
    for (int k = 0; k < 2; k++) {
      ToolCall call;
      call.arguments = {"render", "--quiet", Path("two.xm"), "-o", Path("out.wav"), "--gain", gain};
      if (k == 1) call.arguments.push_back("--float");
      const ToolRun run = ToolRunWith(call);
      ASSERT_EQ(run.exitCode, 0) << run.errors;
      files[k] = WavRead(FileBytes(Path("out.wav"))).data;
    }
    ASSERT_EQ(files[1].size(), 2 * files[0].size());
    int64_t clipped = 0, different = 0;
    for (size_t i = 0; i < files[0].size() / 2; i++) {
      int16_t whole;
      float value;
      std::memcpy(&whole, files[0].data() + 2 * i, 2);
      std::memcpy(&value, files[1].data() + 4 * i, 4);
      const double scaled = std::nearbyint(static_cast<double>(value) * 32768.0);
      clipped += std::fabs(scaled) > 32767;
      different += static_cast<int16_t>(std::clamp(scaled, -32768.0, 32767.0)) != whole;
    }
    EXPECT_EQ(different, 0);
    if (std::string(gain) == "24") {
      EXPECT_GT(clipped, 0);  // the case shows clipping
    }
  }
}

// A silenced channel leaves the others' bytes as they are: muting or soloing
// gives the file of the module without the silenced channel's notes.
TEST_F(ToolTest, RenderMuteAndSoloEqualTheModuleWithoutTheChannel) {
  FileBytesWrite(Path("two.xm"), TwoVoiceModule());
  const struct {
    std::vector<std::string> arguments;
    int without;
  } cases[] = {
      {{"--mute", "2"}, 2}, {{"--mute", "1"}, 1}, {{"--solo", "1"}, 2}, {{"--solo", "2"}, 1},
      {{"--solo", "1,2", "--mute", "2"}, 2}, {{"--mute", "2", "--float", "--rate", "48000"}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments[0] + " " + c.arguments[1]);
    ToolCall call;
    call.arguments = {"render", "--quiet", Path("two.xm"), "-o", Path("out.wav")};
    call.arguments.insert(call.arguments.end(), c.arguments.begin(), c.arguments.end());
    const ToolRun run = ToolRunWith(call);
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    const WavContent wav = WavRead(FileBytes(Path("out.wav")));
    const XmRenderOptions options = Options(static_cast<int32_t>(wav.rate), 2, wav.formatTag == 3 ? XmFormatF32 : XmFormatS16);
    EXPECT_TRUE(wav.data == PassBytesOf(TwoVoiceModule(c.without), options));
    EXPECT_FALSE(wav.data == PassBytesOf(TwoVoiceModule(), options));
  }
}

// Where a render starts and how long it plays: a start in seconds gives the
// frames of a whole render from that frame on; a song or an order start plays
// that song's pass; passes follow one another.
TEST_F(ToolTest, RenderStartsWhereAskedAndPlaysThePassesAsked) {
  auto render = [this](std::vector<std::string> arguments) {
    ToolCall call;
    call.arguments = {"render", "--quiet", Path("songs.xm"), "-o", Path("out.wav")};
    call.arguments.insert(call.arguments.end(), arguments.begin(), arguments.end());
    const ToolRun run = ToolRunWith(call);
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    return WavRead(FileBytes(Path("out.wav"))).data;
  };
  const std::vector<uint8_t> first = render({});
  const std::vector<uint8_t> twice = render({"--loops", "2"});
  const std::vector<uint8_t> second = render({"--subsong", "2"});
  ASSERT_EQ(first.size(), 21168u * 4);
  EXPECT_EQ(second.size(), 42336u * 4);
  EXPECT_EQ(twice.size(), 2 * first.size());
  EXPECT_TRUE(std::equal(first.begin(), first.end(), twice.begin()));
  EXPECT_TRUE(render({"--start-order", "1"}) == second);
  const std::vector<uint8_t> later = render({"--start", "0.2"});  // frame 8820
  EXPECT_TRUE(later == std::vector<uint8_t>(first.begin() + 8820 * 4, first.end()));
  const std::vector<uint8_t> laterInSecond = render({"--subsong", "2", "--start", "0.5", "--float", "--rate", "48000"});
  const std::vector<uint8_t> secondFloat = render({"--subsong", "2", "--float", "--rate", "48000"});
  EXPECT_EQ(secondFloat.size(), 24u * 2 * 960 * 8);
  EXPECT_TRUE(laterInSecond == std::vector<uint8_t>(secondFloat.begin() + 24000 * 8, secondFloat.end()));
  // Given seconds are a length of their own, cut short by passes given too.
  EXPECT_EQ(render({"--seconds", "1"}).size(), 44100u * 4);
  EXPECT_EQ(render({"--seconds", "1", "--loops", "1"}).size(), first.size());
}

// Keys come from standard input too: a channel key mutes, arrows seek, space
// pauses and goes on, q ends the play; off a terminal each is a plain line.
TEST_F(ToolTest, PlayTakesKeysAndSaysWhatTheyDid) {
  ToolCall call;
  call.arguments = {"play", Path("songs.xm")};
  call.inputPiped = true;
  const std::string keys = "2  72\033[C\033[D\033[B\033[Aq x";
  call.inputBytes.assign(keys.begin(), keys.end());
  const ToolRun run = ToolRunWith(call);
  EXPECT_EQ(run.exitCode, 0) << run.errors;
  size_t at = 0;
  for (const char* line : {"playing \"\": 2 channels, 0:00.480\n", "channel 2 muted: 0:00.0 / 0:00.4  order   0/2",
                           "paused: ", "playing: ", "channel 2 sounding: ", "10 s on: 0:10.0 / 0:00.4",
                           "10 s back: 0:00.0 /", "previous order, not done (no such order or row): ",
                           "next order, not done (target not reached by the song): ", "stopped: "}) {
    at = run.errors.find(line, at);
    EXPECT_NE(at, std::string::npos) << line << " in " << run.errors;
  }
  EXPECT_EQ(run.errors.find("channel 7"), std::string::npos) << run.errors;  // the module has 2
}

// Play with a number of passes ends by itself once they have been heard.
TEST_F(ToolTest, PlayEndsAfterThePassesAsked) {
  int input[2];
  ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);  // never written, never ended
  ToolCall call;
  call.arguments = {"play", "--loops", "2", Path("in.xm")};
  call.inputDescriptor = input[0];
  const ToolRun run = ToolRunWith(call);
  close(input[0]);
  close(input[1]);
  EXPECT_EQ(run.exitCode, 0) << run.errors;
  EXPECT_NE(run.errors.find("ended: 0:00.9 / 0:00.4  order   0/1  pattern   0  row   3  pass 2\n"), std::string::npos)
      << run.errors;
}

// dod-xm play on a terminal of its own (a pseudo-terminal), in the
// foreground of a session as a shell would start it: a process between
// makes the session and waits for play, so that play's process group is not
// orphaned and Ctrl-Z stops it. Polls every millisecond, for at most 20 s.
struct TerminalPlay {
  int master = -1;
  int terminal = -1;     // the terminal's other end, to read its modes
  pid_t between = -1;    // the process that made the session
  pid_t play = -1;
  std::string screen;    // what play wrote on the terminal

  explicit TerminalPlay(const std::string& module) {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
    const std::string name = ptsname(master);
    terminal = open(name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    int report[2];
    if (terminal < 0 || pipe2(report, O_CLOEXEC) != 0) return;
    between = fork();
    if (between == 0) {
      close(master);  // play's output ends once the test stops reading
      close(terminal);
      setsid();
      const int controlling = open(name.c_str(), O_RDWR);  // the session's terminal
      const pid_t child = fork();
      if (child == 0) {
        setpgid(0, 0);
        sigset_t hold, before;
        sigemptyset(&hold);
        sigaddset(&hold, SIGTTOU);
        sigprocmask(SIG_BLOCK, &hold, &before);
        tcsetpgrp(controlling, getpgrp());
        sigprocmask(SIG_SETMASK, &before, nullptr);
        for (int fd = 0; fd < 3; fd++) dup2(controlling, fd);
        setenv("SDL_AUDIODRIVER", "dummy", 0);  // headless unless told otherwise
        const std::string tool = DOD_BINARY_DIR "/dod-xm";
        execl(tool.c_str(), tool.c_str(), "play", module.c_str(), nullptr);
        _exit(127);
      }
      setpgid(child, child);
      (void)!write(report[1], &child, sizeof child);
      int status = 0;
      while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
      _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }
    close(report[1]);
    if (read(report[0], &play, sizeof play) != sizeof play) play = -1;
    close(report[0]);
  }
  ~TerminalPlay() {
    if (play > 0) kill(play, SIGKILL);
    if (between > 0) waitpid(between, nullptr, 0);
    for (int fd : {master, terminal})
      if (fd >= 0) close(fd);
  }

  bool KeysOn() const {  // no echo, a key at a time
    termios modes{};
    return tcgetattr(terminal, &modes) == 0 && (modes.c_lflag & (ECHO | ICANON)) == 0;
  }
  bool ModesBack() const {
    termios modes{};
    return tcgetattr(terminal, &modes) == 0 && (modes.c_lflag & (ECHO | ICANON)) == (ECHO | ICANON);
  }
  char State() const {  // R, S, T (stopped) ... from /proc
    const std::vector<uint8_t> stat = FileBytes("/proc/" + std::to_string(play) + "/stat");
    const std::string text(stat.begin(), stat.end());
    const size_t close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
  }
  // Reads what play writes until done() says so; false after 20 s, or once
  // play has ended (unless waited for).
  bool Until(const std::function<bool()>& done, bool ending = false) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end || (!ending && State() == '?')) return false;
      pollfd output{master, POLLIN, 0};
      if (poll(&output, 1, 1) > 0) {
        char buffer[4096];
        const ssize_t got = read(master, buffer, sizeof buffer);
        if (got > 0) screen.append(buffer, static_cast<size_t>(got));
      }
    }
    return true;
  }
  int Exit() {  // play's exit code, 128 + the signal that ended it
    int status = 0;
    Until([&] { return waitpid(between, &status, WNOHANG) == between; }, true);
    between = -1;
    play = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

// On a terminal play draws its status in place and takes keys; whichever way
// it ends, the terminal's modes are back as they were; a Ctrl-Z gives them
// back while play is stopped and takes keys again after.
TEST_F(ToolTest, PlayPutsTheTerminalBackOnEveryWayOut) {
  const struct {
    const char* name;
    const char* key;  // typed, or
    int signal;       // sent
    int exitCode;
  } cases[] = {
      {"q", "q", 0, 0},
      {"Ctrl-C typed", "\003", 0, 0},
      {"SIGTERM", nullptr, SIGTERM, 0},
      {"SIGHUP", nullptr, SIGHUP, 0},
      {"SIGQUIT", nullptr, SIGQUIT, 0},
      {"SIGUSR1 ends it as it would have", nullptr, SIGUSR1, 128 + SIGUSR1},
      {"Ctrl-Z, continue, then q", "\032", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TerminalPlay run(Path("in.xm"));
    ASSERT_GT(run.play, 0);
    ASSERT_TRUE(run.Until([&] { return run.screen.find("keys:") != std::string::npos && run.KeysOn(); })) << run.screen;
    // The status in place: title, time of the total, position; under it a
    // meter a channel, '-' for a muted one.
    EXPECT_TRUE(run.Until([&] { return run.screen.find("\"\"  0:00.") != std::string::npos; })) << run.screen;
    EXPECT_NE(run.screen.find(" / 0:00.4  order   0/1  pattern   0  row "), std::string::npos) << run.screen;
    ASSERT_EQ(write(run.master, "1", 1), 1);
    EXPECT_TRUE(run.Until([&] { return run.screen.find("\n-") != std::string::npos; })) << run.screen;
    if (c.key && c.key[0] == '\032') {
      ASSERT_EQ(write(run.master, c.key, 1), 1);
      EXPECT_TRUE(run.Until([&] { return run.State() == 'T'; }));
      EXPECT_TRUE(run.ModesBack());
      kill(run.play, SIGCONT);
      EXPECT_TRUE(run.Until([&] { return run.KeysOn(); }));
      ASSERT_EQ(write(run.master, "q", 1), 1);
    } else if (c.key) {
      ASSERT_EQ(write(run.master, c.key, 1), 1);
    } else {
      kill(run.play, c.signal);
    }
    EXPECT_EQ(run.Exit(), c.exitCode) << run.screen;
    EXPECT_TRUE(run.ModesBack());
  }
}

// Standard input that is always readable (here a full pipe that never ends)
// is read once per 100 ms status interval, not as fast as it comes.
TEST_F(ToolTest, PlayKeepsItsPaceOnInputThatIsAlwaysThere) {
  int input[2];
  ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
  ASSERT_EQ(fcntl(input[1], F_SETFL, O_NONBLOCK), 0);
  const std::vector<char> block(4096, 'x');
  int filled = 0;
  for (ssize_t wrote; (wrote = write(input[1], block.data(), block.size())) > 0;) filled += static_cast<int>(wrote);
  // Once play has begun to read, it is given 300 ms more.
  int unread = filled;
  std::chrono::steady_clock::time_point begun{};
  ToolCall call;
  call.arguments = {"play", Path("in.xm")};
  call.inputDescriptor = input[0];
  call.signal = SIGINT;
  call.ready = [&] {
    ioctl(input[0], FIONREAD, &unread);
    if (unread < filled && begun == std::chrono::steady_clock::time_point{}) begun = std::chrono::steady_clock::now();
    return unread < filled && std::chrono::steady_clock::now() - begun > std::chrono::milliseconds(300);
  };
  const ToolRun run = ToolRunWith(call);
  close(input[0]);
  close(input[1]);
  EXPECT_EQ(run.exitCode, 0) << run.errors;
  EXPECT_GT(unread, filled / 2) << "of " << filled << " bytes";
}

}  // namespace
