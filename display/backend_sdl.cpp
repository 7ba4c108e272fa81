// The SDL2 back end: a full-screen-desktop window that shows the back buffer
// at the largest whole-number scale that fits the display (black borders
// around it; a display smaller than the picture keeps its aspect), and a
// frame clock that holds the show at 60 frames per second whatever the
// display does.
//
// Two ways to the screen, the lighter one the machine has: an accelerated
// renderer with vsync when a graphics processor draws for it; otherwise SDL's
// software path, the back buffer scaled by our own scaler (scale.cpp)
// straight into the window's own pixels. An "accelerated" renderer that rasterises on the CPU (Mesa's
// llvmpipe, softpipe or swrast, as under Xvfb) costs several times the CPU,
// memory, threads and start-up time of the software path for the same picture.
#include <SDL.h>
#include <SDL_syswm.h>

#include <cctype>
#include <chrono>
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

// SDL's video drivers whose windows nobody sees.
constexpr const char* UnseenVideoDrivers[] = {"offscreen", "dummy"};

// ---- Types -----------------------------------------------------------------------
using Clock = std::chrono::steady_clock;

struct SdlState {
  SDL_Window* window;
  SDL_Renderer* renderer;  // the accelerated way, with its texture; null on the software path
  SDL_Texture* texture;
  SDL_Surface* picture;    // the software path on an unusual window format: the back buffer as an SDL surface
  SDL_Surface* surface;    // the software path: the window surface the scale maps were made for
  int surfaceWidth, surfaceHeight;
  ScaleMap scale;          // where and how the picture shows on it
  bool wholeUpdate;        // borders to draw and the whole window to hand on at the next flip
  bool pressLatched;       // a left-button press not yet reported by MouseLeftPoll
  Clock::time_point base;  // the frame clock: frame n is due at base + n / 60 s
  int64_t frames;
};

// ---- State -------------------------------------------------------------------------
static SdlState Sdl;

// ---- Static helpers ------------------------------------------------------------------
// Handles every waiting window event: a left-button press is latched, a
// window shown again or resized is drawn whole at the next flip, a close
// request and keys are ignored.
static void EventsPump() {
  SDL_Event event;
  while (SDL_PollEvent(&event)) {
    if (event.type == SDL_MOUSEBUTTONDOWN && event.button.button == SDL_BUTTON_LEFT) Sdl.pressLatched = true;
    if (event.type == SDL_WINDOWEVENT &&
        (event.window.event == SDL_WINDOWEVENT_EXPOSED || event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED))
      Sdl.surface = nullptr;
  }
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

static SDL_Rect RectOf(PictureRect rect) { return {rect.x, rect.y, rect.width, rect.height}; }

// The software path: the picture scaled into the window's pixels. The scale
// maps are made, and the black borders drawn, only when the window's surface
// or size changes; SDL's scaling blit remains for a window format other than
// the usual XRGB.
static bool WindowSurfaceDraw(const Rgb* pixels, int32_t width, int32_t height) {
  SDL_Surface* window = SDL_GetWindowSurface(Sdl.window);
  if (!window) return false;
  bool changed = window != Sdl.surface || window->w != Sdl.surfaceWidth || window->h != Sdl.surfaceHeight ||
                 Sdl.scale.fromWidth != width || Sdl.scale.fromHeight != height;
  if (changed) {
    Sdl.scale = ScaleMapMake(width, height, PictureFit(window->w, window->h, width, height));
    Sdl.surface = window;
    Sdl.surfaceWidth = window->w;
    Sdl.surfaceHeight = window->h;
    Sdl.wholeUpdate = true;
  }
  const PictureRect& shown = Sdl.scale.shown;
  uint32_t format = window->format->format;
  bool xrgb = format == SDL_PIXELFORMAT_RGB888 || format == SDL_PIXELFORMAT_ARGB8888;
  if (SDL_MUSTLOCK(window) && SDL_LockSurface(window) != 0) return false;
  if (Sdl.wholeUpdate) {
    const PictureRect borders[] = {
        {0, 0, window->w, shown.y},                                           // above
        {0, shown.y + shown.height, window->w, window->h - shown.y - shown.height},  // below
        {0, shown.y, shown.x, shown.height},                                  // left
        {shown.x + shown.width, shown.y, window->w - shown.x - shown.width, shown.height},  // right
    };
    for (const PictureRect& border : borders) {
      if (border.width <= 0 || border.height <= 0) continue;
      if (xrgb) {
        XrgbRectFill(static_cast<uint8_t*>(window->pixels), window->pitch, border, XrgbOf(0));
      } else {
        SDL_Rect rect = RectOf(border);
        SDL_FillRect(window, &rect, SDL_MapRGB(window->format, 0, 0, 0));
      }
    }
  }
  if (xrgb) {
    ScaleToXrgb(Sdl.scale, pixels, static_cast<uint8_t*>(window->pixels), window->pitch);
    if (SDL_MUSTLOCK(window)) SDL_UnlockSurface(window);
    return true;
  }
  if (SDL_MUSTLOCK(window)) SDL_UnlockSurface(window);
  if (!Sdl.picture || Sdl.picture->pixels != pixels || Sdl.picture->w != width || Sdl.picture->h != height) {
    SDL_FreeSurface(Sdl.picture);
    Sdl.picture = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<Rgb*>(pixels), width, height, 32,
                                                     width * static_cast<int>(sizeof(Rgb)), SDL_PIXELFORMAT_XBGR8888);
  }
  SDL_Rect rect = RectOf(shown);
  return Sdl.picture && SDL_BlitScaled(Sdl.picture, nullptr, window, &rect) == 0;
}

// Hands the window's pixels to the display: all of them after a change of
// size or an exposure, else only the picture's rectangle (the borders stay).
static void WindowSurfaceUpdate() {
  if (Sdl.wholeUpdate) {
    if (SDL_UpdateWindowSurface(Sdl.window) == 0) Sdl.wholeUpdate = false;
    return;
  }
  SDL_Rect rect = RectOf(Sdl.scale.shown);
  SDL_UpdateWindowSurfaceRects(Sdl.window, &rect, 1);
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
  // Whole-number scales on this path too, as on the software one.
  if (Sdl.renderer && SDL_RenderSetLogicalSize(Sdl.renderer, width, height) == 0 &&
      SDL_RenderSetIntegerScale(Sdl.renderer, SDL_TRUE) == 0)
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
  Sdl.surface = nullptr;
  Sdl.scale = ScaleMap{};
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
    WindowSurfaceUpdate();
  }
}

bool SdlMouseLeftPoll() {
  EventsPump();
  bool down = (SDL_GetMouseState(nullptr, nullptr) & SDL_BUTTON(SDL_BUTTON_LEFT)) != 0;
  bool pressed = down || Sdl.pressLatched;
  Sdl.pressLatched = false;
  return pressed;
}

// ---- Operations ---------------------------------------------------------------------------
bool DisplaySdlVisible() {
  if (!SDL_WasInit(SDL_INIT_VIDEO)) return false;
  const char* driver = SDL_GetCurrentVideoDriver();
  if (!driver) return false;
  for (const char* unseen : UnseenVideoDrivers)
    if (std::strcmp(driver, unseen) == 0) return false;
  return true;
}
