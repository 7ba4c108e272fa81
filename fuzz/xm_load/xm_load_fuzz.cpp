// Loads a module from arbitrary bytes and, when it loads, renders a quarter
// of a second of it: no input may crash the player, read or write outside
// its buffers, hang it or leak.
#include <cstdint>

#include "dod/xm.h"

// ---- Constants -------------------------------------------------------------------
constexpr int32_t RenderedFrames = XmMixRate / 4;

// ---- State -----------------------------------------------------------------------
static int16_t Frames[2 * RenderedFrames];

// ---- Operations --------------------------------------------------------------------
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Song* song = SongLoadMemory(data, size);
  if (!song) return 0;
  XmRenderer* renderer = XmRendererCreate(song);
  XmRendererRender(renderer, Frames, RenderedFrames);
  XmRendererFree(renderer);
  SongFree(song);
  return 0;
}
