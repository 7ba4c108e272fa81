// The demo script. Every setting is a constant here; the script looks at no
// result beyond what it needs to end cleanly when no screen exists.
#include "demo/script.h"

#include "demo/assets.h"
#include "demo/memory_stream.h"

// ---- Constants ----------------------------------------------------------------
constexpr int32_t ScreenWidth = 640;
constexpr int32_t ScreenHeight = 480;
constexpr int32_t LogoX = 30;
constexpr int32_t LogoY = 50;

// ---- State ------------------------------------------------------------------------
struct DemoState {
  SpriteHandle logo;
};

static DemoState Demo;

// ---- Operations ---------------------------------------------------------------------
bool DemoStart(const DemoOptions& options) {
  Demo = DemoState{};
  if (!DisplayInit(options.backend)) return false;
  if (!ScreenOpen(ScreenWidth, ScreenHeight, 32, "Dod")) {
    DisplayShutdown();
    return false;
  }
  Demo.logo = SurfaceLoadBmp(NewHandle, LogoPicture, SurfaceSystem);
  return true;
}

void DemoFrameDraw() {
  ScreenClear(0, 0, 20);
  SurfaceBlitKeyed(Demo.logo, LogoX, LogoY);
}

void DemoShutdown() {
  ScreenClose();
  DisplayShutdown();
}

int DemoRun(const DemoOptions& options) {
  if (!DemoStart(options)) return 0;
  do {
    DemoFrameDraw();
    ScreenFlip();
  } while (!MouseLeftPoll());
  DemoShutdown();
  return 0;
}
