// dod-xm: the commands of the module tool, one per file, and what they share:
// loading a module from a file or standard input, with the reasons said.
#pragma once
#include <sys/stat.h>

struct Song;

int XmInfoCommand(int argc, char** argv);    // dod-xm info FILE.xm: header, patterns, instruments; exit code
int XmRenderCommand(int argc, char** argv);  // dod-xm render ...: exit code
int XmPlayCommand(int argc, char** argv);    // dod-xm play ...: exit code
bool XmHelpAsked(int argc, char** argv);     // one of the arguments is --help or -h
int XmFileArgumentCheck(int argc, char** argv, const char* usage);  // COMMAND FILE.xm: -1 to go on, else the exit code (help 0, usage 2)
const char* XmInputName(const char* path);   // the name messages give the input: "standard input" for "-"

// Reads path ("-": standard input) whole and loads the module from memory;
// status receives what the input is (its device and inode). On failure, or
// for a file that ends early when wholeOnly, says why on stderr and returns
// null; a file that ends early otherwise loads with a warning on stderr.
Song* XmModuleLoad(const char* path, bool wholeOnly, struct stat* status);
