// The SDL2 back end: a full-screen-desktop window whose renderer scales the
// back buffer to the display with its aspect kept, vsync, and a frame clock
// that holds the show at 60 frames per second whatever the display does.
#include <SDL.h>

#include <chrono>
#include <thread>

#include "display/display_local.h"

// ---- Constants ---------------------------------------------------------------
constexpr int64_t FramesPerSecond = 60;
constexpr int64_t LagFramesLimit = 4;  // further behind than this: restart the clock instead of racing

// ---- Types -----------------------------------------------------------------------
using Clock = std::chrono::steady_clock;

struct SdlState {
  SDL_Window* window;
  SDL_Renderer* renderer;
  SDL_Texture* texture;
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

// ---- Local operations -------------------------------------------------------------------
bool SdlInit() {
  // Ctrl-C must still end the process.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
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
  if (Sdl.window) {
    Sdl.renderer = SDL_CreateRenderer(Sdl.window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
    if (!Sdl.renderer) Sdl.renderer = SDL_CreateRenderer(Sdl.window, -1, SDL_RENDERER_SOFTWARE);
  }
  if (Sdl.renderer && SDL_RenderSetLogicalSize(Sdl.renderer, width, height) == 0)
    Sdl.texture = SDL_CreateTexture(Sdl.renderer, SDL_PIXELFORMAT_XBGR8888, SDL_TEXTUREACCESS_STREAMING, width, height);
  if (!Sdl.texture) {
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
  if (Sdl.texture) SDL_DestroyTexture(Sdl.texture);
  if (Sdl.renderer) SDL_DestroyRenderer(Sdl.renderer);
  if (Sdl.window) {
    SDL_ShowCursor(SDL_ENABLE);
    SDL_DestroyWindow(Sdl.window);
  }
  Sdl.texture = nullptr;
  Sdl.renderer = nullptr;
  Sdl.window = nullptr;
}

void SdlScreenFlip(const Rgb* pixels, int32_t width, int32_t height) {
  (void)height;
  EventsPump();
  if (!Sdl.texture) return;
  SDL_UpdateTexture(Sdl.texture, nullptr, pixels, width * static_cast<int>(sizeof(Rgb)));
  SDL_SetRenderDrawColor(Sdl.renderer, 0, 0, 0, 255);
  SDL_RenderClear(Sdl.renderer);  // the letterbox borders
  SDL_RenderCopy(Sdl.renderer, Sdl.texture, nullptr, nullptr);
  FramePace();
  SDL_RenderPresent(Sdl.renderer);
}

bool SdlMouseLeftPoll() {
  EventsPump();
  bool down = (SDL_GetMouseState(nullptr, nullptr) & SDL_BUTTON(SDL_BUTTON_LEFT)) != 0;
  bool pressed = down || Sdl.pressLatched;
  Sdl.pressLatched = false;
  return pressed;
}
