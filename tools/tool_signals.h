// Signals for the tools that write files. SIGINT, SIGTERM and SIGHUP (a closed
// terminal, an ended ssh session) ask the tool to stop early and finish what
// it has; a second one gives up at once. SIGPIPE marks the output as broken,
// as the failed write that comes with it does. SIGXFSZ is ignored, so a file
// over the size limit shows as a failed write. Any other signal that would end
// the process first removes the temporary files and ends the child process,
// then ends the process as the signal would have.
#pragma once
#include <sys/types.h>

void ToolSignalsInstall();   // install the handlers (a signal ignored by whoever started the tool stays ignored)
int ToolInterruptSignal();   // the first SIGINT, SIGTERM or SIGHUP received; 0 while none came
bool ToolPipeBroken();       // a SIGPIPE came: an output has no reader any more
void ToolChildSet(pid_t pid);  // the child a signal that ends the tool kills too (0: none)
