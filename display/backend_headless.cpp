// The headless back end: no window and no pacing, for tests and offline
// capture. It reports a settable desktop size, counts flips and takes mouse
// presses from the tests.

#include "display/display_local.h"

// ---- Constants ---------------------------------------------------------------
constexpr int32_t DefaultDesktopWidth = 1920;
constexpr int32_t DefaultDesktopHeight = 1080;

// ---- Types -----------------------------------------------------------------------
struct HeadlessState {
  int32_t desktopWidth = DefaultDesktopWidth;
  int32_t desktopHeight = DefaultDesktopHeight;
  bool pressLatched;  // a press not yet reported by MouseLeftPoll
  int32_t flips;      // ScreenFlip calls since HeadlessInit
};

// ---- State -------------------------------------------------------------------------
static HeadlessState Headless;

// ---- Local operations -------------------------------------------------------------------
bool HeadlessInit() {
  Headless.pressLatched = false;
  Headless.flips = 0;
  return true;
}

// The desktop size set by a test lasts until the services end.
void HeadlessShutdown() { Headless = HeadlessState{}; }

void HeadlessDesktopSize(int32_t* width, int32_t* height) {
  *width = Headless.desktopWidth;
  *height = Headless.desktopHeight;
}

void HeadlessScreenFlip() { Headless.flips++; }

bool HeadlessMouseLeftPoll() {
  bool pressed = Headless.pressLatched;
  Headless.pressLatched = false;
  return pressed;
}

// ---- Operations ---------------------------------------------------------------------------
void DisplayHeadlessDesktopSet(int32_t width, int32_t height) {
  Headless.desktopWidth = width > 0 ? width : 0;
  Headless.desktopHeight = height > 0 ? height : 0;
}

void DisplayHeadlessMousePress() { Headless.pressLatched = true; }

int32_t DisplayHeadlessFlipCount() { return Headless.flips; }
