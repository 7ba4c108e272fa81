// The SDL2 back end: a full-screen-desktop window that shows the back buffer
// scaled to the display with its aspect kept (black borders around it), and a
// frame clock that holds the show at 60 frames per second whatever the
// display does.
//
// Two ways to the screen, the lighter one the machine has: an accelerated
// renderer with vsync when a graphics processor draws for it; otherwise SDL's
// software path, the back buffer converted straight into the window's own
// pixels. An "accelerated" renderer that rasterises on the CPU (Mesa's
// llvmpipe, softpipe or swrast, as under Xvfb) costs several times the CPU,
// memory, threads and start-up time of the software path for the same picture.
#include <SDL.h>
#include <SDL_syswm.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>

#include "display/display_local.h"

// ---- Constants ---------------------------------------------------------------
constexpr int64_t FramesPerSecond = 60;
constexpr int64_t LagFramesLimit = 4;  // further behind than this: restart the clock instead of racing
constexpr unsigned GlRendererName = 0x1F01;  // GL_RENDERER, the query of glGetString

// Words in a GL renderer's name that mean it rasterises on the CPU.
constexpr const char* SoftwareRasterisers[] = {"llvmpipe", "softpipe", "swrast", "software rasterizer"};

// X server extensions through which GL can reach a graphics processor: direct
// rendering, or a vendor's own GLX. Without any of them GL on that server
// rasterises in software.
constexpr const char* DirectRenderingExtensions[] = {"DRI3", "DRI2", "NV-GLX"};

// ---- Types -----------------------------------------------------------------------
using Clock = std::chrono::steady_clock;

struct SdlState {
  SDL_Window* window;
  SDL_Renderer* renderer;  // the accelerated way, with its texture; null on the software path
  SDL_Texture* texture;
  SDL_Surface* picture;    // the software path: the back buffer as an SDL surface
  bool pressLatched;       // a left-button press not yet reported by MouseLeftPoll
  Clock::time_point base;  // the frame clock: frame n is due at base + n / 60 s
  int64_t frames;
};

// ---- State -------------------------------------------------------------------------
static SdlState Sdl;

// ---- Static helpers ------------------------------------------------------------------
// Handles every waiting window event: a left-button press is latched, a close
// request and keys are ignored.
static void EventsPump() {
  SDL_Event event;
  while (SDL_PollEvent(&event))
    if (event.type == SDL_MOUSEBUTTONDOWN && event.button.button == SDL_BUTTON_LEFT) Sdl.pressLatched = true;
}

static Clock::time_point FrameDue(int64_t frame) {
  return Sdl.base + std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(frame * 1000000000 / FramesPerSecond));
}

// Waits until the next frame is due; a clock that has fallen more than a few
// frames behind starts again from now.
static void FramePace() {
  Clock::time_point now = Clock::now();
  Clock::time_point due = FrameDue(Sdl.frames);
  if (now < due) {
    std::this_thread::sleep_until(due);
  } else if (now > FrameDue(Sdl.frames + LagFramesLimit)) {
    Sdl.base = now;
    Sdl.frames = 0;
  }
  Sdl.frames++;
}

// False when the window's display is an X server on which GL can only
// rasterise in software; true elsewhere (the renderer is then asked itself).
static bool DirectRenderingPossible(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return true;
  // The X library is the one SDL has loaded for the window.
  void* x11 = SDL_LoadObject("libX11.so.6");
  using Query = int (*)(Display*, const char*, int*, int*, int*);
  auto query = x11 ? reinterpret_cast<Query>(SDL_LoadFunction(x11, "XQueryExtension")) : nullptr;
  bool found = !query;  // no answer: ask the renderer
  int opcode = 0, event = 0, error = 0;
  for (const char* name : DirectRenderingExtensions)
    found = found || query(info.info.x11.display, name, &opcode, &event, &error);
  if (x11) SDL_UnloadObject(x11);
  return found;
}

// True for a renderer that rasterises on the CPU: a software renderer, or a
// GL renderer whose GL names a software rasteriser.
static bool RendererIsSoftware(SDL_Renderer* renderer) {
  SDL_RendererInfo info;
  if (SDL_GetRendererInfo(renderer, &info) != 0) return true;
  if (info.flags & SDL_RENDERER_SOFTWARE) return true;
  if (std::strncmp(info.name, "opengl", 6) != 0) return false;
  using GetString = const unsigned char* (*)(unsigned);
  auto getString = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
  const unsigned char* name = getString ? getString(GlRendererName) : nullptr;
  if (!name) return false;
  std::string lower(reinterpret_cast<const char*>(name));
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* word : SoftwareRasterisers)
    if (lower.find(word) != std::string::npos) return true;
  return false;
}

// The accelerated renderer when a graphics processor draws for it; null when
// there is none or it rasterises on the CPU.
static SDL_Renderer* AcceleratedRendererCreate(SDL_Window* window) {
  if (!DirectRenderingPossible(window)) return nullptr;
  SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
  if (renderer && RendererIsSoftware(renderer)) {
    SDL_DestroyRenderer(renderer);
    renderer = nullptr;
  }
  return renderer;
}

// Where a width x height picture shows on an output of outputWidth x
// outputHeight: as large as fits with its aspect kept, centred (the rule of
// SDL's logical size).
static SDL_Rect PictureRect(int outputWidth, int outputHeight, int width, int height) {
  double want = static_cast<double>(width) / height, real = static_cast<double>(outputWidth) / outputHeight;
  if (std::fabs(want - real) < 0.0001) return {0, 0, outputWidth, outputHeight};
  if (want > real) {
    int shown = static_cast<int>(std::floor(height * (static_cast<double>(outputWidth) / width)));
    return {0, (outputHeight - shown) / 2, outputWidth, shown};
  }
  int shown = static_cast<int>(std::floor(width * (static_cast<double>(outputHeight) / height)));
  return {(outputWidth - shown) / 2, 0, shown, outputHeight};
}

// One row of Rgb pixels (red in the low byte) into the X server's usual
// order, red in the third byte, opaque.
static void RowToXrgb(uint32_t* to, const Rgb* from, int count) {
  for (int i = 0; i < count; i++) {
    Rgb p = from[i];
    to[i] = 0xFF000000u | (p & 0x00FF00u) | (p & 0xFFu) << 16 | (p >> 16 & 0xFFu);
  }
}

// The software path: the picture and black borders into the window's pixels.
// A picture shown at its own size in the usual window format is converted row
// by row here; any other size or format goes through SDL's scaling blit.
static bool WindowSurfaceDraw(const Rgb* pixels, int32_t width, int32_t height) {
  SDL_Surface* window = SDL_GetWindowSurface(Sdl.window);
  if (!window) return false;
  if (!Sdl.picture || Sdl.picture->pixels != pixels || Sdl.picture->w != width || Sdl.picture->h != height) {
    SDL_FreeSurface(Sdl.picture);
    Sdl.picture = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<Rgb*>(pixels), width, height, 32,
                                                     width * static_cast<int>(sizeof(Rgb)), SDL_PIXELFORMAT_XBGR8888);
    if (!Sdl.picture) return false;
  }
  SDL_Rect shown = PictureRect(window->w, window->h, width, height);
  const SDL_Rect borders[] = {
      {0, 0, window->w, shown.y},                                           // above
      {0, shown.y + shown.h, window->w, window->h - shown.y - shown.h},     // below
      {0, shown.y, shown.x, shown.h},                                       // left
      {shown.x + shown.w, shown.y, window->w - shown.x - shown.w, shown.h}, // right
  };
  for (const SDL_Rect& border : borders)
    if (border.w > 0 && border.h > 0) SDL_FillRect(window, &border, SDL_MapRGB(window->format, 0, 0, 0));
  uint32_t format = window->format->format;
  bool direct = shown.w == width && shown.h == height &&
                (format == SDL_PIXELFORMAT_RGB888 || format == SDL_PIXELFORMAT_ARGB8888);
  if (!direct) return SDL_BlitScaled(Sdl.picture, nullptr, window, &shown) == 0;
  if (SDL_MUSTLOCK(window) && SDL_LockSurface(window) != 0) return false;
  auto* rows = static_cast<uint8_t*>(window->pixels) + static_cast<ptrdiff_t>(shown.y) * window->pitch + shown.x * 4;
  for (int32_t y = 0; y < height; y++)
    RowToXrgb(reinterpret_cast<uint32_t*>(rows + static_cast<ptrdiff_t>(y) * window->pitch), pixels + static_cast<ptrdiff_t>(y) * width, width);
  if (SDL_MUSTLOCK(window)) SDL_UnlockSurface(window);
  return true;
}

// ---- Local operations -------------------------------------------------------------------
bool SdlInit() {
  // Ctrl-C must still end the process.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // The software path writes the window's own pixels, which SDL would
  // otherwise hand on through a GL texture: the software rasteriser again.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
  if (SDL_GetNumVideoDisplays() < 1) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return false;
  }
  Sdl = SdlState{};
  return true;
}

void SdlShutdown() {
  SdlScreenClose();
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  Sdl = SdlState{};
}

void SdlDesktopSize(int32_t* width, int32_t* height) {
  SDL_DisplayMode mode;
  if (SDL_GetDesktopDisplayMode(0, &mode) != 0) mode.w = mode.h = 0;
  *width = mode.w;
  *height = mode.h;
}

bool SdlScreenOpen(int32_t width, int32_t height, const char* title) {
  Sdl.window = SDL_CreateWindow(title, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width, height,
                                SDL_WINDOW_FULLSCREEN_DESKTOP);
  if (Sdl.window) Sdl.renderer = AcceleratedRendererCreate(Sdl.window);
  if (Sdl.renderer && SDL_RenderSetLogicalSize(Sdl.renderer, width, height) == 0)
    Sdl.texture = SDL_CreateTexture(Sdl.renderer, SDL_PIXELFORMAT_XBGR8888, SDL_TEXTUREACCESS_STREAMING, width, height);
  if (Sdl.renderer && !Sdl.texture) {
    SDL_DestroyRenderer(Sdl.renderer);
    Sdl.renderer = nullptr;
  }
  if (!Sdl.window || (!Sdl.renderer && !SDL_GetWindowSurface(Sdl.window))) {
    SdlScreenClose();
    return false;
  }
  SDL_ShowCursor(SDL_DISABLE);
  Sdl.pressLatched = false;
  Sdl.base = Clock::now();
  Sdl.frames = 0;
  return true;
}

void SdlScreenClose() {
  SDL_FreeSurface(Sdl.picture);
  if (Sdl.texture) SDL_DestroyTexture(Sdl.texture);
  if (Sdl.renderer) SDL_DestroyRenderer(Sdl.renderer);
  if (Sdl.window) {
    SDL_ShowCursor(SDL_ENABLE);
    SDL_DestroyWindow(Sdl.window);
  }
  Sdl.picture = nullptr;
  Sdl.texture = nullptr;
  Sdl.renderer = nullptr;
  Sdl.window = nullptr;
}

void SdlScreenFlip(const Rgb* pixels, int32_t width, int32_t height) {
  EventsPump();
  if (!Sdl.window) return;
  if (Sdl.renderer) {
    SDL_UpdateTexture(Sdl.texture, nullptr, pixels, width * static_cast<int>(sizeof(Rgb)));
    SDL_SetRenderDrawColor(Sdl.renderer, 0, 0, 0, 255);
    SDL_RenderClear(Sdl.renderer);  // the letterbox borders
    SDL_RenderCopy(Sdl.renderer, Sdl.texture, nullptr, nullptr);
    FramePace();
    SDL_RenderPresent(Sdl.renderer);
  } else if (WindowSurfaceDraw(pixels, width, height)) {
    FramePace();
    SDL_UpdateWindowSurface(Sdl.window);
  }
}

bool SdlMouseLeftPoll() {
  EventsPump();
  bool down = (SDL_GetMouseState(nullptr, nullptr) & SDL_BUTTON(SDL_BUTTON_LEFT)) != 0;
  bool pressed = down || Sdl.pressLatched;
  Sdl.pressLatched = false;
  return pressed;
}
