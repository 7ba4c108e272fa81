// The web back end: the back buffer goes into the page's 640 x 480 canvas
// (Module.canvas) with one putImageData a flip; the page's style scales the
// canvas to the window, letterboxed, pixels kept sharp. The browser calls
// back for every display refresh (requestAnimationFrame) and DisplayWebFrameDue
// keeps the show at 60 frames per second whatever the display's rate, with
// the frame clock of the desktop. Left-button presses anywhere in the page
// (or a touch) are latched by listeners on the window, except on the page's
// own controls that are marked data-keeps-show (the full screen button).
//
// The canvas takes r, g, b, alpha bytes and shows a pixel of alpha 0 black
// even when opaque, so each flip copies the back buffer (top byte 0) with the
// alpha set, four pixels at a time where the build has SIMD.
#include <emscripten.h>

#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "display/display_local.h"

// ---- Constants ---------------------------------------------------------------
constexpr double FramesPerSecond = 60;
constexpr double FrameMs = 1000 / FramesPerSecond;
constexpr double EarlyMs = FrameMs / 4;  // a display of 60 Hz calls back a little before or after each deadline
constexpr int64_t LagFramesLimit = 4;   // further behind than this: restart the clock instead of racing
constexpr Rgb OpaqueAlpha = 0xFF000000u; // canvas pixels are r, g, b, alpha in memory order

// ---- Types -----------------------------------------------------------------------
struct WebState {
  std::vector<Rgb> canvasPixels;  // the back buffer as the canvas takes it: alpha opaque
  bool clockStarted;
  double base;                    // the frame clock: frame n is due at base + n / 60 s
  int64_t frames;
};

// ---- State -------------------------------------------------------------------------
static WebState Web;

// ---- Static helpers ------------------------------------------------------------------
// The page's side: the canvas, its 2D context and the mouse latch live on Module.
EM_JS(bool, PageInputAttach, (), {
  if (!Module.canvas || !Module.canvas.getContext) return false;
  const input = {down: false, latched: false};
  input.press = (event) => {
    if (event.button !== 0 || (event.target.closest && event.target.closest('[data-keeps-show]'))) return;
    input.down = true;
    input.latched = true;
  };
  input.release = (event) => { if (event.button === 0) input.down = false; };
  window.addEventListener('pointerdown', input.press);
  window.addEventListener('pointerup', input.release);
  window.addEventListener('pointercancel', input.release);
  Module.dodInput = input;
  return true;
});

EM_JS(void, PageInputDetach, (), {
  const input = Module.dodInput;
  if (!input) return;
  window.removeEventListener('pointerdown', input.press);
  window.removeEventListener('pointerup', input.release);
  window.removeEventListener('pointercancel', input.release);
  Module.dodInput = null;
});

EM_JS(void, PageInputForget, (), {
  if (Module.dodInput) Module.dodInput.latched = false;
});

EM_JS(bool, PageInputPoll, (), {
  const input = Module.dodInput;
  if (!input) return false;
  const pressed = input.down || input.latched;
  input.latched = false;
  return pressed;
});

EM_JS(int32_t, PageScreenWidth, (), { return window.screen.width | 0; });
EM_JS(int32_t, PageScreenHeight, (), { return window.screen.height | 0; });

EM_JS(bool, PageCanvasOpen, (int32_t width, int32_t height, const char* title), {
  const canvas = Module.canvas;
  canvas.width = width;
  canvas.height = height;
  Module.dodContext = canvas.getContext('2d', {alpha: false});
  document.title = UTF8ToString(title);
  return !!Module.dodContext;
});

EM_JS(void, PageCanvasClose, (), { Module.dodContext = null; });

EM_JS(void, PageCanvasPut, (const Rgb* pixels, int32_t width, int32_t height), {
  if (!Module.dodContext) return;
  const bytes = new Uint8ClampedArray(HEAPU8.buffer, pixels, width * height * 4);
  Module.dodContext.putImageData(new ImageData(bytes, width, height), 0, 0);
});

static bool WebInit() {
  Web = WebState{};
  return PageInputAttach();
}

static void WebShutdown() {
  PageInputDetach();
  Web = WebState{};
}

static void WebDesktopSize(int32_t* width, int32_t* height) {
  *width = PageScreenWidth();
  *height = PageScreenHeight();
}

static bool WebScreenOpen(int32_t width, int32_t height, const char* title) {
  Web.canvasPixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), OpaqueAlpha);
  return PageCanvasOpen(width, height, title);
}

// The canvas keeps the last frame, which the page shows under its end of show.
static void WebScreenClose() {
  PageCanvasClose();
  Web.canvasPixels.clear();
}

static void WebScreenFlip(const Rgb* pixels, int32_t width, int32_t height) {
  size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
  if (Web.canvasPixels.size() != count) return;
  Rgb* out = Web.canvasPixels.data();
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(OpaqueAlpha));
  for (; i + 4 <= count; i += 4) {
    __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_or_si128(four, alpha));
  }
#endif
  for (; i < count; i++) out[i] = pixels[i] | OpaqueAlpha;
  PageCanvasPut(Web.canvasPixels.data(), width, height);
}

static bool WebMouseLeftPoll() { return PageInputPoll(); }

static const WindowBackend WebWindow = {WebInit,        WebShutdown,   WebDesktopSize,  WebScreenOpen,
                                        WebScreenClose, WebScreenFlip, WebMouseLeftPoll};

// ---- Local operations -------------------------------------------------------------------
const WindowBackend* WindowBackendOf(DisplayBackend backend) {
  return backend == DisplayBackend::Web ? &WebWindow : nullptr;
}

// ---- Operations ---------------------------------------------------------------------------
void DisplayWebShowStart() {
  PageInputForget();
  Web.clockStarted = false;
}

int64_t DisplayWebFramesIn(double seconds) { return static_cast<int64_t>(seconds * FramesPerSecond); }

// A frame is due from a quarter frame before its deadline on; a clock that
// has fallen more than a few frames behind starts again from now.
bool DisplayWebFrameDue(double now) {
  if (!Web.clockStarted) {
    Web.clockStarted = true;
    Web.base = now;
    Web.frames = 0;
  }
  double due = Web.base + static_cast<double>(Web.frames) * FrameMs;
  if (now < due - EarlyMs) return false;
  if (now > due + LagFramesLimit * FrameMs) {
    Web.base = now;
    Web.frames = 0;
  }
  Web.frames++;
  return true;
}
