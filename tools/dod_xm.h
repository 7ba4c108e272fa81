// dod-xm: the commands of the module tool, one per file, and what they share:
// loading a module from a file or standard input, with the reasons said.
#pragma once
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

struct Song;

// One option of a command: its names, whether a value follows, and what
// takes it (false with a reason in *problem). A command lists its options in
// one table; "--help"/"-h" and "--" are known to every command.
struct XmOption {
  const char* name;       // "--seconds"
  const char* alias;      // "-o", or nullptr
  const char* value;      // what the next argument holds ("a number of seconds"), or nullptr for a flag
  std::function<bool(const char* value, std::string* problem)> take;
};

// The outcome of reading a command's arguments.
struct XmArguments {
  bool help = false;                  // --help or -h came before any "--"
  std::vector<const char*> operands;  // everything not an option, in order; all after "--"
  std::string problem;                // why the arguments were refused; "" when they were not
};

int XmInfoCommand(int argc, char** argv);    // dod-xm info FILE.xm: header, patterns, instruments; exit code
int XmRenderCommand(int argc, char** argv);  // dod-xm render ...: exit code
int XmPlayCommand(int argc, char** argv);    // dod-xm play ... (the program dod-xm-play): exit code
XmArguments XmArgumentsRead(int argc, char** argv, const std::vector<XmOption>& options);  // argv[0] is the command
int XmFileArgumentCheck(int argc, char** argv, const char* usage, const char** path);  // COMMAND [--] FILE.xm: -1 to go on (path set), else the exit code (help 0, usage 2)
std::string XmInputName(const char* path);   // the name messages give the input: "standard input" for "-", else the path shown safely

// Reads path ("-": standard input) whole and loads the module from memory;
// status receives what the input is (its device and inode). On failure, or
// for a file that ends early when wholeOnly, says why on stderr and returns
// null; a file that ends early otherwise loads with a warning on stderr.
Song* XmModuleLoad(const char* path, bool wholeOnly, struct stat* status);
