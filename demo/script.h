// The demo script: start-up, the frame loop and shutdown, in the order they
// run. The real program runs it on the SDL2 back end, the browser build on
// the page's canvas; dod-capture and the tests run the same script on the
// headless back end.
#pragma once
#include <cstdint>

#include "display/display.h"

struct XmAudioDevice;

struct DemoOptions {
  DisplayBackend backend = DisplayBackend::Sdl;
  bool seedFixed = false;              // fix the random generator (reproducible starfield)
  uint32_t seed = 0;
  const XmAudioDevice* audio = nullptr; // where the tune plays (the host's sound); null: a device that plays nothing
  bool (*screenSeen)() = nullptr;      // asked once the display has started: false ends the demo at once; null: always seen
};

DemoOptions DemoOptionsHeadless(bool seedFixed, uint32_t seed);  // headless back end, no sound: capture, tests, benchmarks
bool DemoStart(const DemoOptions& options);  // every start-up step; false (with nothing left open) when no screen can be opened or seen
void DemoFrameDraw();                        // one frame's drawing, back to front, into the back buffer
bool DemoFrame();                            // one frame: draw, flip, poll; false once the left mouse button ends the show
void DemoLoop();                             // frames until the left mouse button
void DemoShutdown();                         // every shutdown step
int DemoRun(const DemoOptions& options);     // start, frames until the left mouse button, shutdown; always 0
