// The web back end: the back buffer goes into the page's 640 x 480 canvas
// (Module.canvas) once a flip; the page's style scales the canvas to the
// window, letterboxed, pixels kept sharp. The browser calls back for every
// display refresh (requestAnimationFrame) and DisplayWebFrameDue keeps the
// show at 60 frames per second whatever the display's rate, with the frame
// clock of the desktop. Left-button presses anywhere in the page (or a touch)
// are latched by listeners on the window, except on the page's own controls
// that are marked data-keeps-show (the full screen button).
//
// Two presenters put the picture on the canvas. With WebGL the back buffer is
// the texture of one triangle that covers the canvas: it is uploaded straight
// from the program's memory and the shader ignores the top byte, so a flip
// neither copies nor touches a pixel in the program. Where WebGL is missing
// the canvas's 2D context takes the picture with putImageData; it reads the
// top byte as alpha and shows alpha 0 black even when opaque, so each flip
// first copies the back buffer (top byte 0) with the alpha set, four pixels at
// a time where the build has SIMD. On a software renderer the 2D context is
// the cheaper of the two and is taken. The canvas says which in
// data-presenter.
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
constexpr int32_t NoPresenter = 0;       // PageCanvasOpen made none (1: WebGL)
constexpr int32_t TwoDPresenter = 2;     // PageCanvasOpen made the 2D context's

// ---- Types -----------------------------------------------------------------------
struct WebState {
  bool opaqueCopy;                // the presenter needs the alpha set: the 2D context
  std::vector<Rgb> canvasPixels;  // the back buffer with the alpha set, for the 2D context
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

// The presenter on Module.dodPresenter: put(pixels) shows the picture at
// pixels (width x height, r, g, b, top byte in memory order); close() stops
// it. WebGL's is kept on Module.dodWebgl for the next screen on the same
// canvas, as a canvas gives only one context; its drawing is kept between
// frames, so the canvas can be read and shows the last frame after the show;
// a lost context is built again when the browser restores it. Returns 0 when no presenter could be made,
// 1 for WebGL, 2 for the 2D context.
EM_JS(int32_t, PageCanvasOpen, (int32_t width, int32_t height, const char* title), {
  document.title = UTF8ToString(title);
  const webglOpen = (canvas) => {
    const gl = canvas.getContext('webgl', {alpha: false, antialias: false, depth: false, stencil: false,
                                           premultipliedAlpha: false, preserveDrawingBuffer: true,
                                           powerPreference: 'low-power'});
    if (!gl) return null;
    const presenter = {canvas, gl, width: 0, height: 0, open: false, ready: false};
    const shader = (type, source) => {
      const made = gl.createShader(type);
      gl.shaderSource(made, source);
      gl.compileShader(made);
      return made;
    };
    // A triangle twice the canvas covers it; texture row 0 is the top row.
    const vertexSource = 'attribute vec2 corner; varying highp vec2 at;' +
                         'void main() { at = vec2(corner.x, -corner.y) * 0.5 + 0.5; gl_Position = vec4(corner, 0.0, 1.0); }';
    const fragmentSource = '#ifdef GL_FRAGMENT_PRECISION_HIGH\nprecision highp float;\n#else\nprecision mediump float;\n#endif\n' +
                           'uniform sampler2D picture; varying vec2 at;' +
                           'void main() { gl_FragColor = vec4(texture2D(picture, at).rgb, 1.0); }';
    presenter.build = () => {
      const program = gl.createProgram();
      gl.attachShader(program, shader(gl.VERTEX_SHADER, vertexSource));
      gl.attachShader(program, shader(gl.FRAGMENT_SHADER, fragmentSource));
      gl.bindAttribLocation(program, 0, 'corner');
      gl.linkProgram(program);
      if (!gl.getProgramParameter(program, gl.LINK_STATUS)) return false;
      gl.useProgram(program);
      gl.bindBuffer(gl.ARRAY_BUFFER, gl.createBuffer());
      gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 3, -1, -1, 3]), gl.STATIC_DRAW);
      gl.enableVertexAttribArray(0);
      gl.vertexAttribPointer(0, 2, gl.FLOAT, false, 0, 0);
      gl.bindTexture(gl.TEXTURE_2D, gl.createTexture());
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.NEAREST);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.NEAREST);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
      gl.pixelStorei(gl.UNPACK_ALIGNMENT, 4);
      presenter.width = presenter.height = 0;
      return gl.getError() === gl.NO_ERROR;
    };
    presenter.size = (w, h) => {
      canvas.width = w;
      canvas.height = h;
      gl.viewport(0, 0, w, h);
      gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, w, h, 0, gl.RGBA, gl.UNSIGNED_BYTE, null);
      presenter.width = w;
      presenter.height = h;
    };
    presenter.put = (pixels) => {
      if (!presenter.open || !presenter.ready) return;
      gl.texSubImage2D(gl.TEXTURE_2D, 0, 0, 0, presenter.width, presenter.height, gl.RGBA, gl.UNSIGNED_BYTE,
                       HEAPU8.subarray(pixels, pixels + presenter.width * presenter.height * 4));
      gl.drawArrays(gl.TRIANGLES, 0, 3);
    };
    presenter.close = () => { presenter.open = false; };
    canvas.addEventListener('webglcontextlost', (event) => {
      event.preventDefault();
      presenter.ready = false;
    });
    canvas.addEventListener('webglcontextrestored', () => {
      const w = presenter.width, h = presenter.height;
      presenter.ready = presenter.build();
      if (presenter.ready) presenter.size(w, h);
    });
    presenter.ready = presenter.build();
    return presenter;
  };
  const twoDOpen = (canvas) => {
    const context = canvas.getContext('2d', {alpha: false});
    if (!context) return null;
    const presenter = {open: true};
    presenter.size = (w, h) => {
      canvas.width = w;
      canvas.height = h;
      presenter.width = w;
      presenter.height = h;
    };
    presenter.put = (pixels) => {
      if (!presenter.open) return;
      const bytes = new Uint8ClampedArray(HEAPU8.buffer, pixels, presenter.width * presenter.height * 4);
      context.putImageData(new ImageData(bytes, presenter.width, presenter.height), 0, 0);
    };
    presenter.close = () => { presenter.open = false; };
    return presenter;
  };

  // WebGL where a graphics processor draws it; a software renderer takes
  // longer over the upload and the draw than the 2D context over its copy.
  // Module.dodPresenterAsked ('webgl' or '2d') overrides.
  const webglWanted = () => {
    if (Module.dodPresenterAsked) return Module.dodPresenterAsked === 'webgl';
    const gl = document.createElement('canvas').getContext('webgl', {failIfMajorPerformanceCaveat: true});
    if (!gl) return false;
    const info = gl.getExtension('WEBGL_debug_renderer_info');
    const renderer = String(gl.getParameter(info ? info.UNMASKED_RENDERER_WEBGL : gl.RENDERER));
    const lose = gl.getExtension('WEBGL_lose_context');
    if (lose) lose.loseContext();
    return !/swiftshader|llvmpipe|softpipe|software|microsoft basic render/i.test(renderer);
  };

  let canvas = Module.canvas;
  let webgl = Module.dodWebgl && Module.dodWebgl.canvas === canvas ? Module.dodWebgl : null;
  if (!webgl && !Module.dodTwoD && webglWanted()) {
    webgl = webglOpen(canvas);
    if (webgl && !webgl.ready) {
      // WebGL is there but cannot draw: the 2D context on a fresh canvas,
      // as this one is WebGL's for good.
      webgl = null;
      const fresh = canvas.cloneNode(false);
      canvas.replaceWith(fresh);
      canvas = Module.canvas = fresh;
    }
    Module.dodWebgl = webgl;
  }
  if (webgl && webgl.ready) {
    webgl.size(width, height);
    webgl.open = true;
    Module.dodPresenter = webgl;
    canvas.dataset.presenter = 'webgl';
    return 1;
  }
  const twoD = twoDOpen(canvas);
  if (!twoD) return 0;
  Module.dodTwoD = true;
  twoD.size(width, height);
  Module.dodPresenter = twoD;
  canvas.dataset.presenter = '2d';
  return 2;
});

EM_JS(void, PageCanvasClose, (), {
  if (Module.dodPresenter) Module.dodPresenter.close();
  Module.dodPresenter = null;
});

EM_JS(void, PageCanvasPut, (const Rgb* pixels), {
  if (Module.dodPresenter) Module.dodPresenter.put(pixels);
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
  int32_t presenter = PageCanvasOpen(width, height, title);
  Web.opaqueCopy = presenter == TwoDPresenter;
  if (Web.opaqueCopy) Web.canvasPixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), OpaqueAlpha);
  return presenter != NoPresenter;
}

// The canvas keeps the last frame, which the page shows under its end of show.
static void WebScreenClose() {
  PageCanvasClose();
  Web.canvasPixels.clear();
}

static void WebScreenFlip(const Rgb* pixels, int32_t width, int32_t height) {
  if (!Web.opaqueCopy) {
    PageCanvasPut(pixels);
    return;
  }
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
  PageCanvasPut(Web.canvasPixels.data());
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
