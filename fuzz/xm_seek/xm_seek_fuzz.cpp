// Arbitrary bytes as a module and a handful of targets: the module's songs
// and durations, a start at a song or an order, a repeat count, seeks to a
// frame, a time and a row (odd ones included), each followed by a little
// rendering. No input may crash the player, read or write outside its
// buffers, hang it or leak.
//
// The first Parameters bytes choose the calls, the rest is the module:
// 0 song, 1 start kind, 2 start, 3 repeat count, 4-7 frame target, 8 its
// kind, 9 a near time, 10 order, 11-12 row, 13 the last repeat count,
// 16-23 a time (a double).
#include <cmath>
#include <cstdint>
#include <cstring>

#include "dod/xm.h"

// ---- Constants -------------------------------------------------------------------
constexpr size_t Parameters = 24;
constexpr int32_t RenderedFrames = 2000;
// Seeks go at most this far (about 95 s) unless an extreme target is chosen:
// every seek plays all frames before its target.
constexpr int64_t NearFrames = int64_t{1} << 22;

// ---- State -----------------------------------------------------------------------
static int16_t Frames[2 * RenderedFrames];

// ---- Static helpers --------------------------------------------------------------
static int64_t FrameTarget(uint8_t choice, uint32_t value) {
  static const int64_t extremes[] = {INT64_MIN, -1, 0, INT64_MAX, int64_t{1} << 40, 883, 884, 885};
  if (choice < 32) return extremes[choice % 8];
  return static_cast<int64_t>(value % (2 * NearFrames)) - NearFrames / 8;
}

static void RenderALittle(XmRenderer* renderer) {
  XmRendererRender(renderer, Frames, 1 + RenderedFrames / 2);
  XmRendererPosition position{};
  XmRendererPositionGet(renderer, &position);
  XmRendererEnded(renderer);
  XmRendererRenderPass(renderer, Frames, RenderedFrames / 2);
}

// ---- Operations --------------------------------------------------------------------
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < Parameters) return 0;
  const uint8_t* p = data;
  Song* song = SongLoadMemory(data + Parameters, size - Parameters);
  if (!song) return 0;

  XmSongDuration subsongs[4];
  const int32_t count = XmSongSubsongsGet(song, subsongs, 4);
  XmSongDuration duration{};
  XmSongDurationGet(song, static_cast<int8_t>(p[0]) % (count + 2), &duration);

  XmRenderer* renderer = XmRendererCreate(song);
  if (p[1] & 1) {
    XmRendererSubsongSelect(renderer, static_cast<int8_t>(p[2]) % (count + 2));
  } else {
    XmRendererStartOrder(renderer, static_cast<int8_t>(p[2]));
  }
  XmRendererRepeatSet(renderer, static_cast<int8_t>(p[3]) % 4);
  XmRendererDurationGet(renderer, &duration);
  RenderALittle(renderer);

  uint32_t value;
  std::memcpy(&value, p + 4, sizeof value);
  XmRendererSeekFrame(renderer, FrameTarget(p[8], value));
  RenderALittle(renderer);

  // Any double that is refused at once or lies near: NaN, infinities,
  // negative, far beyond any seek; others as a few seconds either side of 0.
  double seconds;
  std::memcpy(&seconds, p + 16, sizeof seconds);
  const bool quick = std::isnan(seconds) || seconds < 0 || seconds * XmMixRate < static_cast<double>(NearFrames) ||
                     seconds > 1.0e6;
  if (!quick) seconds = static_cast<double>(p[9]) - 8.0;
  XmRendererSeekTime(renderer, seconds);
  RenderALittle(renderer);

  XmRendererSeekOrderRow(renderer, static_cast<int8_t>(p[10]), static_cast<int16_t>(p[11] | p[12] << 8) % 300);
  RenderALittle(renderer);
  XmRendererRepeatSet(renderer, p[13] % 3);
  RenderALittle(renderer);

  XmRendererFree(renderer);
  SongFree(song);
  return 0;
}
