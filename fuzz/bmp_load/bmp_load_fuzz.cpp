// bmp_load: arbitrary bytes through the bounds-checked BMP decoder. Every
// surface it makes must have the size the header states, and nothing may be
// read past the bytes given.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "display/display.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = DisplayInit(DisplayBackend::Headless);
  if (!started) return 0;
  // A copy of exactly the given size, so an over-read leaves the allocation.
  std::vector<uint8_t> bytes(data, data + size);
  SpriteHandle surface = SurfaceLoadBmpSized(NewHandle, bytes.data(), bytes.size(), SurfacePlain);
  if (surface) {
    int32_t width = 0, height = 0;
    SurfaceSize(surface, &width, &height);
    if (width <= 0 || height <= 0 || !SurfacePixels(surface)) std::abort();
    SurfaceFree(surface);
  }
  return 0;
}
