// dod-xm: inspect, render and play XM modules: the command dispatch. "play"
// is a program of its own, dod-xm-play beside this one, so that only playing
// loads the sound card's libraries and the other commands start light.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/dod_xm.h"
#include "tools/tool_text.h"

// ---- Constants -------------------------------------------------------------------
static const char UsageText[] =
    "usage: dod-xm COMMAND [ARGUMENTS]   (dod-xm COMMAND --help tells more)\n"
    "commands:\n"
    "  info FILE.xm     print a summary of the module and its instruments\n"
    "                   (its patterns too with --patterns)\n"
    "  render ...       render a module to a WAV file\n"
    "  play ...         play a module on the sound card\n"
    "FILE.xm may be - for standard input.\n";
static const char PlayProgram[] = "dod-xm-play";

// ---- Types -----------------------------------------------------------------------
struct Command {
  const char* name;
  int (*run)(int argc, char** argv);
};

// ---- Static helpers --------------------------------------------------------------
static int Usage() {
  std::fputs(UsageText, stderr);
  return 2;
}

// dod-xm play ...: runs dod-xm-play from this program's own folder with the
// same arguments; returns only when it cannot.
static int PlayRun(int argc, char** argv) {
  char self[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) {
    std::fprintf(stderr, "dod-xm: cannot find its own folder: %s\n", std::strerror(errno));
    return 1;
  }
  self[length] = '\0';
  std::string program(self);
  program = program.substr(0, program.rfind('/') + 1) + PlayProgram;
  std::string name = PlayProgram;
  std::vector<char*> arguments = {name.data()};
  for (int i = 1; i < argc; i++) arguments.push_back(argv[i]);
  arguments.push_back(nullptr);
  execv(program.c_str(), arguments.data());
  std::fprintf(stderr, "dod-xm: play needs %s: %s\n", ToolNameShown(program).c_str(), std::strerror(errno));
  return 1;
}

// ---- Entry point -------------------------------------------------------------------
int main(int argc, char** argv) {
  static const Command Commands[] = {
      {"info", XmInfoCommand},
      {"render", XmRenderCommand},
      {"play", PlayRun},
  };
  if (argc < 2) return Usage();
  if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    std::fputs(UsageText, stdout);
    return 0;
  }
  for (const Command& command : Commands) {
    if (std::strcmp(argv[1], command.name) == 0) return command.run(argc - 1, argv + 1);
  }
  std::fprintf(stderr, "dod-xm: unknown command \"%s\"\n", ToolNameShown(argv[1]).c_str());
  return Usage();
}
