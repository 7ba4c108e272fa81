// The browser build's entry points, called by the page (index.html). There
// is no main: the page opens the demo on its first frame, starts the show at
// a click (browsers start sound only after a user gesture), is told when the
// left mouse button has ended it, and may open it again. The show runs from
// the browser's display refresh callback on the page's only thread: every
// callback tops up the music (the player has no thread here), and a frame is
// drawn whenever one is due.
#include <emscripten.h>
#include <emscripten/html5.h>

#include <cstdint>

#include "demo/script.h"
#include "dod/xm.h"
#include "player/web/audio_web.h"

// ---- Constants ---------------------------------------------------------------
constexpr int32_t RecordSecondsLimit = 10;
constexpr int64_t MusicLeadFramesLimit = 4; // the picture this far behind the music or more draws the missed frames unseen
constexpr double CatchUpRefreshMs = 8;     // time a display refresh may spend on unseen frames (half a frame)
constexpr double CatchUpWakeMs = 20;        // the same for a wake of the sound device on a hidden page

// ---- State -------------------------------------------------------------------------
struct WebShowState {
  bool open;     // started up, not yet shut down
  bool running;  // the refresh callback runs
  int64_t frames; // drawn since the show started
};

static WebShowState Show;

// ---- Static helpers ------------------------------------------------------------------
EM_JS(void, PageShowEnded, (), {
  if (Module.onShowEnded) Module.onShowEnded();
});

EM_JS(bool, PageHidden, (), { return document.hidden; });

// The frames the show has due by the music heard so far.
static int64_t ShowFramesHeard() {
  return DisplayWebFramesIn(static_cast<double>(AudioWebFramesHeard()) / XmMixRate);
}

// Draws, without showing them, the frames the picture lags behind the music
// beyond keep, for at most budget ms, so that the page stays responsive and
// a machine too slow for 60 frames a second drops frames instead of falling
// further behind.
static void ShowCatchUp(int64_t keep, double budgetMs) {
  const double until = emscripten_get_now() + budgetMs;
  int64_t behind = ShowFramesHeard() - Show.frames - keep;
  for (int64_t i = 0; i < behind && emscripten_get_now() < until; i++) {
    DemoFrameDraw();
    Show.frames++;
  }
}

static EM_BOOL ShowRefresh(double now, void*) {
  XmPlayerPump();
  if (!DisplayWebFrameDue(now)) return EM_TRUE;
  if (ShowFramesHeard() - Show.frames >= MusicLeadFramesLimit) ShowCatchUp(1, CatchUpRefreshMs);
  Show.frames++;
  if (DemoFrame()) return EM_TRUE;
  DemoShutdown();
  Show = WebShowState{};
  PageShowEnded();
  return EM_FALSE;
}

// ---- Operations ---------------------------------------------------------------------------
extern "C" {

// Every start-up step on the page's canvas, the random generator fixed when
// seedFixed is nonzero; false when the page has no canvas. Nothing is drawn yet.
EMSCRIPTEN_KEEPALIVE bool DodOpen(int32_t seedFixed, uint32_t seed) {
  if (Show.running) return false;
  if (Show.open) DemoShutdown();
  DemoOptions options;
  options.backend = DisplayBackend::Web;
  options.seedFixed = seedFixed != 0;
  options.seed = seed;
  options.audio = XmAudioDeviceWeb();
  Show.open = DemoStart(options);
  return Show.open;
}

// Draws and presents frames at once, without the frame clock: the first frame
// under the page's start overlay, or the frames of the page's test mode.
EMSCRIPTEN_KEEPALIVE void DodStep(int32_t frames) {
  if (!Show.open || Show.running) return;
  for (int32_t i = 0; i < frames; i++) {
    DemoFrameDraw();
    ScreenFlip();
  }
}

// The show, from now until the left mouse button: music, and frames at 60
// per second. Called from the page's click handler, so that sound may start.
EMSCRIPTEN_KEEPALIVE void DodRun() {
  if (!Show.open || Show.running) return;
  Show.running = true;
  Show.frames = 0;
  AudioWebStart();
  DisplayWebShowStart();
  emscripten_request_animation_frame_loop(ShowRefresh, nullptr);
}

// The sound device's wake: the music topped up, also while the page is
// hidden, where the frames the music has passed are drawn unseen.
EMSCRIPTEN_KEEPALIVE void DodWake() {
  if (!Show.running) return;
  XmPlayerPump();
  if (PageHidden()) ShowCatchUp(0, CatchUpWakeMs);
}

// The row of the music heard now, -1 when none plays (tests: asking must
// not disturb the sound).
EMSCRIPTEN_KEEPALIVE int32_t DodRowHeard() {
  XmPlayerPosition position{};
  return XmPlayerPositionHeard(&position) ? position.row : -1;
}

// The frames of music heard since the show started (tests).
EMSCRIPTEN_KEEPALIVE double DodAudioHeard() { return static_cast<double>(AudioWebFramesHeard()); }

// The frames drawn since the show started (tests).
EMSCRIPTEN_KEEPALIVE double DodShowFrames() { return static_cast<double>(Show.frames); }

// Test mode: the sound device keeps the first seconds (1 to 10) it takes
// from the ring after each start; false when out of range or out of memory.
EMSCRIPTEN_KEEPALIVE bool DodRecord(int32_t seconds) {
  if (seconds < 1 || seconds > RecordSecondsLimit) return false;
  return AudioWebRecord(seconds * XmMixRate);
}

// What the sound device has kept so far: interleaved left/right 16-bit
// frames, as many as DodRecordedFrames says.
EMSCRIPTEN_KEEPALIVE const int16_t* DodRecording() {
  int32_t frames = 0;
  return AudioWebRecording(&frames);
}

EMSCRIPTEN_KEEPALIVE int32_t DodRecordedFrames() {
  int32_t frames = 0;
  AudioWebRecording(&frames);
  return frames;
}

}  // extern "C"
