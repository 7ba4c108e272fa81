// The display services' per-frame work at the demo's sizes, on the headless
// back end: clearing the screen, the scroller's keyed strip, the bobs' alpha
// quads and the plasma's stretched quad into its band; and the picture
// scaled into a window of the usual desktop sizes, by our scaler and by SDL's
// scaling blit.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "display/display_local.h"

namespace {

constexpr int32_t ScreenWidth = 640;
constexpr int32_t ScreenHeight = 480;

// The headless screen for one benchmark.
struct Screen {
  Screen() {
    DisplayInit(DisplayBackend::Headless);
    ScreenOpen(ScreenWidth, ScreenHeight, 32, "Dod");
  }
  ~Screen() { DisplayShutdown(); }
};

// A surface whose pixels are black on every third column and colours elsewhere.
SpriteHandle Patterned(int32_t width, int32_t height, int32_t mode) {
  SpriteHandle surface = SurfaceCreate(NewHandle, width, height, mode);
  Rgb* pixels = SurfacePixels(surface);
  for (int32_t y = 0; y < height; y++)
    for (int32_t x = 0; x < width; x++)
      pixels[y * width + x] = x % 3 == 0 ? 0 : static_cast<Rgb>(x * 7 + y * 13) & 0xFFFFFF;
  return surface;
}

void ScreenClear640x480(benchmark::State& state) {
  Screen screen;
  for (auto _ : state) {
    ScreenClear(0, 0, 20);
    benchmark::DoNotOptimize(ScreenPixels(nullptr, nullptr));
  }
  state.SetItemsProcessed(state.iterations() * ScreenWidth * ScreenHeight);
}
BENCHMARK(ScreenClear640x480);

void BlitKeyed704x32(benchmark::State& state) {
  Screen screen;
  SpriteHandle strip = Patterned(704, 32, SurfacePlain);
  for (auto _ : state) {
    SurfaceBlitKeyed(strip, 0, 370);
    benchmark::DoNotOptimize(ScreenPixels(nullptr, nullptr));
  }
  state.SetItemsProcessed(state.iterations() * ScreenWidth * 32);
}
BENCHMARK(BlitKeyed704x32);

// 98 bobs: a 32 x 32 picture stretched to 24 x 24 with alpha, spread over the screen.
void AlphaQuads98(benchmark::State& state) {
  Screen screen;
  QuadHandle quad = QuadCreate(NewHandle, Patterned(32, 32, SurfaceTexture));
  QuadZoom(quad, 24, 24);
  for (auto _ : state) {
    QuadPassBegin();
    for (int32_t i = 0; i < 98; i++) QuadDraw(quad, (i * 37) % 620 - 4, (i * 53) % 460 - 4, 200);
    QuadPassEnd();
    benchmark::DoNotOptimize(ScreenPixels(nullptr, nullptr));
  }
  state.SetItemsProcessed(state.iterations() * 98);
}
BENCHMARK(AlphaQuads98);

// The plasma's picture, 256 x 256, stretched to 762 x 130 into a 580 x 130 band.
void PlasmaQuad762x130(benchmark::State& state) {
  Screen screen;
  QuadHandle quad = QuadCreate(NewHandle, Patterned(256, 256, SurfaceTexture));
  QuadZoom(quad, 762, 130);
  SpriteHandle band = BandSurfaceCreate(580, 130);
  for (auto _ : state) {
    QuadPassBegin();
    QuadTargetSelect(band);
    QuadDraw(quad, -91, 0, 255);
    QuadPassEnd();
    benchmark::DoNotOptimize(SurfacePixels(band));
  }
  state.SetItemsProcessed(state.iterations() * 580 * 130);
}
BENCHMARK(PlasmaQuad762x130);

// A window of the size arguments, 32-bit XRGB, its pixels page-aligned as
// those of a window surface in shared memory, and a 640 x 480 picture.
struct Window {
  int32_t width, height;
  std::unique_ptr<uint32_t[], decltype(&std::free)> pixels;
  std::vector<Rgb> picture;
  explicit Window(const benchmark::State& state)
      : width(static_cast<int32_t>(state.range(0))), height(static_cast<int32_t>(state.range(1))),
        pixels(static_cast<uint32_t*>(std::aligned_alloc(PageBytes, PageRounded(size_t(width) * size_t(height) * 4))),
               &std::free),
        picture(static_cast<size_t>(ScreenWidth) * ScreenHeight) {
    for (size_t i = 0; i < picture.size(); i++) picture[i] = static_cast<Rgb>(i * 2654435761u) & 0xFFFFFF;
    std::memset(pixels.get(), 0, size_t(width) * size_t(height) * 4);
  }
  uint8_t* bytes() { return reinterpret_cast<uint8_t*>(pixels.get()); }
  // Where the picture shows: at the largest whole-number scale, or filling the height.
  PictureRect shown(bool fillHeight) const {
    if (!fillHeight) return PictureFit(width, height, ScreenWidth, ScreenHeight);
    int32_t filled = height * ScreenWidth / ScreenHeight;
    return {(width - filled) / 2, 0, filled, height};
  }
  static constexpr size_t PageBytes = 4096;
  static size_t PageRounded(size_t bytes) { return (bytes + PageBytes - 1) / PageBytes * PageBytes; }
};

// Our scaler: the largest whole-number scale that fits (1x, 2x, 2x with
// borders, 3x), or with the last argument 1 the picture stretched to fill the
// height (2.25x at 1920 x 1080: the column and row maps).
void ScaleToWindow(benchmark::State& state) {
  Window window(state);
  PictureRect shown = window.shown(state.range(2) != 0);
  ScaleMap map = ScaleMapMake(ScreenWidth, ScreenHeight, shown);
  for (auto _ : state) {
    ScaleToXrgb(map, window.picture.data(), window.bytes(), window.width * 4);
    benchmark::DoNotOptimize(window.pixels.get());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * shown.width * shown.height);
}
BENCHMARK(ScaleToWindow)
    ->Args({640, 480, 0})->Args({1280, 1024, 0})->Args({1920, 1080, 0})->Args({1920, 1440, 0})
    ->Args({1920, 1080, 1});

// SDL's nearest-neighbour scaling blit from the picture's format to the
// window's, the same rectangles as above.
void SdlBlitScaledToWindow(benchmark::State& state) {
  Window window(state);
  PictureRect shown = window.shown(state.range(2) != 0);
  SDL_Surface* from = SDL_CreateRGBSurfaceWithFormatFrom(window.picture.data(), ScreenWidth, ScreenHeight, 32,
                                                         ScreenWidth * 4, SDL_PIXELFORMAT_XBGR8888);
  SDL_Surface* to = SDL_CreateRGBSurfaceWithFormatFrom(window.pixels.get(), window.width, window.height, 32,
                                                       window.width * 4, SDL_PIXELFORMAT_RGB888);
  SDL_Rect rect = {shown.x, shown.y, shown.width, shown.height};
  for (auto _ : state) {
    SDL_BlitScaled(from, nullptr, to, &rect);
    benchmark::DoNotOptimize(window.pixels.get());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * shown.width * shown.height);
  SDL_FreeSurface(to);
  SDL_FreeSurface(from);
}
BENCHMARK(SdlBlitScaledToWindow)
    ->Args({640, 480, 0})->Args({1280, 1024, 0})->Args({1920, 1080, 0})->Args({1920, 1440, 0})
    ->Args({1920, 1080, 1});

}  // namespace
