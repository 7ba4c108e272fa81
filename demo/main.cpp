// Entry point: the demo on the real screen. It takes no arguments, shows no
// messages and always ends with exit code 0.
#include <fcntl.h>
#include <unistd.h>

#include "demo/script.h"
#include "player/sdl/audio_sdl.h"

// Libraries below SDL (sound and video drivers) print diagnostics of their
// own, for example when a machine has no sound card; the demo shows none.
static void OutputSilence() {
  int null = open("/dev/null", O_WRONLY);
  if (null < 0) return;
  dup2(null, STDOUT_FILENO);
  dup2(null, STDERR_FILENO);
  close(null);
}

int main() {
  OutputSilence();
  DemoOptions options;
  options.audio = XmAudioDeviceSdl();
  options.screenSeen = DisplaySdlVisible;  // no X display: SDL's offscreen driver, nobody to click
  return DemoRun(options);
}
