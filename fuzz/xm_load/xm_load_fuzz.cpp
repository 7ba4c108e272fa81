// Loads a module from arbitrary bytes and, when it loads, renders a quarter
// of a second of it, then a short stretch with other output options (the
// windowed sinc reads around every position, also past loop ends): no input
// may crash the player, read or write outside its buffers, hang it or leak.
#include <cstdint>

#include "dod/xm.h"

// ---- Constants -------------------------------------------------------------------
constexpr int32_t RenderedFrames = XmMixRate / 4;
constexpr int32_t OptionFrames = 2000;

// ---- State -----------------------------------------------------------------------
static int16_t Frames[2 * RenderedFrames];
static float FloatFrames[2 * OptionFrames];

// ---- Operations --------------------------------------------------------------------
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Song* song = SongLoadMemory(data, size);
  if (!song) return 0;
  XmRenderer* renderer = XmRendererCreate(song);
  XmRendererRender(renderer, Frames, RenderedFrames);
  XmRendererFree(renderer);
  // Options picked by the input's length, so that each kind meets every module.
  XmRenderOptions options;
  XmRenderOptionsDefault(&options);
  const int32_t rates[] = {XmRateMin, 22050, 48000, XmRateMax};
  options.rate = rates[size % 4];
  options.interpolation = static_cast<int32_t>(size / 4 % 3);
  options.channels = static_cast<int32_t>(size / 12 % 2) + 1;
  options.mixing = static_cast<int32_t>(size / 24 % 2) == 0 ? XmMixingDefault : XmMixingFt2;
  options.format = XmFormatF32;
  renderer = XmRendererCreateWith(song, &options);
  XmRendererChannelMute(renderer, 1, true);
  XmRendererRenderAny(renderer, FloatFrames, OptionFrames);
  XmRendererFree(renderer);
  SongFree(song);
  return 0;
}
