// dod-xm: the commands of the module tool, one per file, and what they share:
// loading a module from a file or standard input, with the reasons said.
#pragma once
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "dod/xm.h"

// One option of a command: its names, whether a value follows, and what
// takes it (false with a reason in *problem). A command lists its options in
// one table; "--help"/"-h" and "--" are known to every command. An option
// with a value is taken once ("--rate given twice") unless repeatable.
struct XmOption {
  const char* name;       // "--seconds"
  const char* alias;      // "-o", or nullptr
  const char* value;      // what the next argument holds ("a number of seconds"), or nullptr for a flag
  std::function<bool(const char* value, std::string* problem)> take;
  bool repeatable = false;  // each value adds to the others ("--mute 2 --mute 5")
};

// The outcome of reading a command's arguments.
struct XmArguments {
  bool help = false;                  // --help or -h came before any "--"
  std::vector<const char*> operands;  // everything not an option, in order; all after "--"
  std::string problem;                // why the arguments were refused; "" when they were not
};

// How render and play make the song's sound and where they start: the
// renderer's output options, the channels silenced or soloed, the song or
// order, a time and the passes, as their shared options set them.
struct XmPlayChoice {
  XmRenderOptions options;     // the defaults, then as the options say
  bool separationGiven = false;
  std::vector<int32_t> muted;  // channel numbers as given: 1 is the first
  std::vector<int32_t> soloed;
  int32_t subsong = 0;         // song number as given, 1 the first; 0: not given
  int32_t startOrder = -1;     // order index (0 the first); -1: not given
  const char* startText = nullptr;  // --start as given, or null
  double startSeconds = 0;     // ... as a number
  int32_t loops = 0;           // passes to play; 0: not given
};

int XmInfoCommand(int argc, char** argv);    // dod-xm info FILE.xm: summary, instruments, patterns on request; exit code
int XmRenderCommand(int argc, char** argv);  // dod-xm render ...: exit code
int XmPlayCommand(int argc, char** argv);    // dod-xm play ... (the program dod-xm-play): exit code
XmArguments XmArgumentsRead(int argc, char** argv, const std::vector<XmOption>& options);  // argv[0] is the command
int XmFileArgumentCheck(int argc, char** argv, const char* usage, const std::vector<XmOption>& options, const char** path);  // COMMAND [OPTIONS] [--] FILE.xm: -1 to go on (path set), else the exit code (help 0, usage 2)
void XmUsageRefuse(const char* command, const std::string& problem, const char* usage);  // "dod-xm COMMAND: problem" and the usage, on stderr
// An option of a whole number least ... most into *target; refused as
// "NAME must be MEANING from least to most, not "VALUE"".
XmOption XmWholeOption(const char* name, const char* value, const char* meaning, int64_t least, int64_t most, int32_t* target);
bool XmDecimalParse(const char* text, double* value);   // a plain decimal number ("2.5", "-3", "1e3"): no spaces, no hexadecimal, finite
bool XmWholeParse(const char* text, int64_t least, int64_t most, int64_t* value);  // decimal digits (a leading - allowed) within least ... most
std::string XmQuoted(const char* text);                 // the text in double quotes, shown safely
std::string XmStoredText(const char* text);             // a text the module stores, trailing spaces cut and control characters as '.', so it cannot move the terminal's cursor

// The choice's defaults, the rows of the options that set it
// (--interpolation, --mixing, --gain, --separation, --mute, --solo, --subsong,
// --start-order, --start, --loops), and what is wrong with the options
// taken together ("" when nothing).
inline constexpr char XmPlayChoiceUsage[] =  // the lines of a command's usage on these options
    "  --interpolation none|linear|sinc  how samples are read between their\n"
    "                   values: nearest, straight line (default), windowed sinc\n"
    "  --mixing default|ft2  the player's own mixing, or the levels, pan law and\n"
    "                   volume ramps of the XM format's own tracker\n"
    "  --gain DB        master gain in decibels, -96 ... 24 (default 0)\n"
    "  --separation P   stereo separation in percent, 0 (mono) ... 200 (default 100)\n"
    "  --mute LIST      silence channels, numbered from 1 (e.g. 2,5)\n"
    "  --solo LIST      sound only these channels (with any --mute ones left out)\n"
    "  --subsong N      play song N of the module (1 the first; info lists them)\n"
    "  --start-order N  start at order index N (0 the first)\n"
    "  --start S        start S seconds into the song (a seek)\n"
    "  --loops N        play the song N times\n";
void XmPlayChoiceDefault(XmPlayChoice* choice);
std::vector<XmOption> XmPlayChoiceOptions(XmPlayChoice* choice);
std::string XmPlayChoiceCheck(const XmPlayChoice& choice);
// A renderer of the song as the choice says, playing the choice's passes or
// else defaultPasses (XmRepeatForever: no end). Null with the reason in
// *problem: a choice the song refuses (a channel it does not have, a start
// past its end) sets *refused, running out of memory does not.
XmRenderer* XmPlayChoiceRendererCreate(const Song* song, const XmPlayChoice& choice, int32_t defaultPasses,
                                       std::string* problem, bool* refused);
std::string XmDurationText(const XmSongDuration& duration);  // "3:25.120" (minutes, seconds, milliseconds), or "endless" for a song that never ends
std::string XmInputName(const char* path);   // the name messages give the input: "standard input" for "-", else the path shown safely

// Reads path ("-": standard input) whole and loads the module from memory;
// status receives what the input is (its device and inode). On failure, or
// for a file that ends early when wholeOnly, says why on stderr and returns
// null; a file that ends early otherwise loads with a warning on stderr.
Song* XmModuleLoad(const char* path, bool wholeOnly, struct stat* status);
