// The platform services and the screen: start and end a back end, open and
// close the screen with its back buffer, flip, and poll the mouse. The back
// ends (a window, SDL2 or the page's canvas, or headless) sit behind the same
// operations.
#include "display/display_local.h"

// ---- Types -----------------------------------------------------------------------
struct ScreenState {
  bool initialised;
  DisplayBackend backend;
  const WindowBackend* window;  // null: headless
  bool open;
  int32_t width, height;  // of the open screen
};

// ---- State -------------------------------------------------------------------------
static ScreenState Screen;

// ---- Operations ---------------------------------------------------------------------------
// Starting again while running first ends the running services.
bool DisplayInit(DisplayBackend backend) {
  if (Screen.initialised) DisplayShutdown();
  const WindowBackend* window = backend == DisplayBackend::Headless ? nullptr : WindowBackendOf(backend);
  if (backend != DisplayBackend::Headless && !window) return false;
  bool started = window ? window->init() : HeadlessInit();
  if (!started) return false;
  Screen = ScreenState{};
  Screen.initialised = true;
  Screen.backend = backend;
  Screen.window = window;
  return true;
}

void DisplayShutdown() {
  ScreenClose();
  QuadsFreeAll();
  SurfacesFreeAll();
  DrawReset();
  if (Screen.initialised && Screen.window) Screen.window->shutdown();
  HeadlessShutdown();
  Screen = ScreenState{};
}

void DisplayModeSize(int32_t* width, int32_t* height) {
  int32_t w = 0, h = 0;
  if (Screen.open) {
    w = Screen.width;
    h = Screen.height;
  } else if (Screen.initialised) {
    if (Screen.window) Screen.window->desktopSize(&w, &h);
    else HeadlessDesktopSize(&w, &h);
  }
  if (width) *width = w;
  if (height) *height = h;
}

// The screen always has 32-bit colour; depth is accepted as a request for it.
bool ScreenOpen(int32_t width, int32_t height, int32_t depth, const char* title) {
  (void)depth;
  if (!Screen.initialised) return false;
  if (!SurfaceSizeFits(width, height)) return false;
  ScreenClose();
  if (!BackBufferCreate(width, height)) return false;
  if (Screen.window && !Screen.window->screenOpen(width, height, title ? title : "")) {
    BackBufferFree();
    return false;
  }
  Screen.open = true;
  Screen.width = width;
  Screen.height = height;
  return true;
}

void ScreenClose() {
  if (!Screen.open) return;
  if (Screen.window) Screen.window->screenClose();
  BackBufferFree();
  Screen.open = false;
  Screen.width = Screen.height = 0;
}

void ScreenFlip() {
  const Surface* back = BackBufferGet();
  if (!Screen.open || !back) return;
  if (Screen.window) Screen.window->screenFlip(back->pixels.data(), back->width, back->height);
  else HeadlessScreenFlip();
}

const Rgb* ScreenPixels(int32_t* width, int32_t* height) {
  const Surface* back = Screen.open ? BackBufferGet() : nullptr;
  if (width) *width = back ? back->width : 0;
  if (height) *height = back ? back->height : 0;
  return back ? back->pixels.data() : nullptr;
}

bool MouseLeftPoll() {
  if (!Screen.initialised) return false;
  return Screen.window ? Screen.window->mouseLeftPoll() : HeadlessMouseLeftPoll();
}
