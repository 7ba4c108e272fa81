// The demo script: start-up, the frame loop and shutdown, in the order they
// run. The real program runs it on the SDL2 back end; dod-capture and the
// tests run the same script on the headless back end.
#pragma once
#include <cstdint>

#include "display/display.h"

struct DemoOptions {
  DisplayBackend backend = DisplayBackend::Sdl;
  bool seedFixed = false;  // fix the random generator (reproducible starfield)
  uint32_t seed = 0;
  bool sound = true;       // play the tune on the sound card
};

DemoOptions DemoOptionsHeadless(bool seedFixed, uint32_t seed);  // headless back end, no sound: capture, tests, benchmarks
bool DemoStart(const DemoOptions& options);  // every start-up step; false (with nothing left open) when no screen can be opened
void DemoFrameDraw();                        // one frame's drawing, back to front, into the back buffer
void DemoLoop();                             // frames (draw, flip, poll) until the left mouse button
void DemoShutdown();                         // every shutdown step
int DemoRun(const DemoOptions& options);     // start, frames until the left mouse button, shutdown; always 0
