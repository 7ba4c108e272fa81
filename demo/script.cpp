// The demo script. Every setting is a constant here. Start-up, the frame loop
// and shutdown run once each, in this order, on the main thread; the tune
// plays on the player's thread from the end of start-up until shutdown.
#include "demo/script.h"

#include "demo/assets.h"
#include "demo/memory_stream.h"
#include "effects/engine.h"
#include "dod/xm.h"

// ---- Constants ----------------------------------------------------------------
constexpr int32_t ScreenWidth = 640;
constexpr int32_t ScreenHeight = 480;
constexpr int32_t LogoX = 30;  // the plasma band starts here too, so it shows through the letters
constexpr int32_t LogoY = 50;
constexpr int32_t BarCount = 11;
constexpr int32_t BarBaseRow = 350;
constexpr int32_t ScrollerRow = 370;

// ---- State ------------------------------------------------------------------------
struct DemoState {
  Song* song;
  SpriteHandle logo;
};

static DemoState Demo;

// ---- Static helpers ------------------------------------------------------------------
// The colour table: one closed colour cycle, yellow, white, magenta, red and
// back to yellow, in slots 0 ... 1000.
static void ColourCycleFill() {
  ColorSlotGradient(0, 255, RgbMake(255, 255, 0), RgbMake(255, 255, 255));
  ColorSlotGradient(256, 500, RgbMake(255, 255, 255), RgbMake(255, 0, 255));
  ColorSlotGradient(501, 755, RgbMake(255, 0, 255), RgbMake(255, 0, 0));
  ColorSlotGradient(756, 1000, RgbMake(255, 0, 0), RgbMake(255, 255, 0));
}

// Every effect created and set up, each with the script's constants.
static void EffectsConfigure() {
  FontLoad(0, FontPicture);
  TextSet(0, ScrollText);
  Demo.logo = SurfaceLoadBmp(NewHandle, LogoPicture, SurfaceSystem);
  ScrollerCreate(0, 0, 0, ScrollerRow);
  ScrollerSetSpeed(0, 3);

  PlasmaBandCreate(1, LogoX, LogoY, 580, 130);
  PlasmaBandSetWaves(0, 145, 5, 20, 6, 1.5f);

  for (int32_t i = 0; i < BarCount; i++) {
    auto level = static_cast<uint32_t>(i);
    RasterBarCreate(i, RgbMake(15 * level, 15 * level, 5 * level), 12, 100, 1, 5 * i + 200, RasterMotionBounce);
  }

  StarfieldCreate(500, 50.0f);
  StarfieldSetSpin(1.5f);

  BobObjectLoad(BobObjectText, BobObjectText + BobObjectTextSize);
  BobImageSet(0, BobPicture);
  BobSetSpinZ(2.0f);
  BobSetSpinY(1.0f);
  BobSetSpinX(3.0f);
  BobSetSwingX(222, 2.1f);
  BobSetSwingZ(222, 2.1f);
}

// ---- Operations ---------------------------------------------------------------------
DemoOptions DemoOptionsHeadless(bool seedFixed, uint32_t seed) {
  DemoOptions options;
  options.backend = DisplayBackend::Headless;
  options.seedFixed = seedFixed;
  options.seed = seed;
  return options;
}

bool DemoStart(const DemoOptions& options) {
  Demo = DemoState{};
  if (!DisplayInit(options.backend)) return false;
  // A screen nobody sees could never be clicked away: no show at all.
  if (options.screenSeen && !options.screenSeen()) {
    DisplayShutdown();
    return false;
  }
  EngineInit();
  if (options.seedFixed) RandomSeed(options.seed);

  PlayerSetFileCallbacks(MemoryStreamOpen, MemoryStreamClose, MemoryStreamRead, MemoryStreamSeek,
                         MemoryStreamTell);
  Demo.song = SongLoad("", nullptr);

  if (!ScreenOpen(ScreenWidth, ScreenHeight, 32, "Dod")) {
    // Without a screen there is no show: end at once, silently.
    SongFree(Demo.song);
    DisplayShutdown();
    return false;
  }

  ColourCycleFill();
  EffectsConfigure();

  // Without sound the player still runs, on a device that plays nothing.
  XmAudioDeviceSet(options.audio ? options.audio : XmAudioDeviceVirtual());
  SongPlay(Demo.song);
  return true;
}

void DemoFrameDraw() {
  ScreenClear(0, 0, 20);
  PlasmaBandDraw();
  SurfaceBlitKeyed(Demo.logo, LogoX, LogoY);
  StarfieldDraw();
  for (int32_t i = 0; i < BarCount; i++) RasterBarDraw(i, BarBaseRow);
  ScrollerDraw(0);
  BobDraw();
}

void DemoShutdown() {
  EngineShutdown();
  SongFree(Demo.song);
  Demo.song = nullptr;
  ScreenClose();
  DisplayShutdown();
}

// The button is polled after the flip, so at least one frame is shown.
bool DemoFrame() {
  DemoFrameDraw();
  ScreenFlip();
  return !MouseLeftPoll();
}

void DemoLoop() {
  while (DemoFrame()) {
  }
}

int DemoRun(const DemoOptions& options) {
  if (!DemoStart(options)) return 0;
  DemoLoop();
  DemoShutdown();
  return 0;
}
