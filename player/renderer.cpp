// Renderers: one playback of a song each, from its start, into the caller's
// buffers. A renderer renders whole blocks of the ring's size and hands them
// out frame by frame, so whatever the caller asks for at a time, the frames
// are those the live ring plays.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "player/player_local.h"

// ---- Static helpers --------------------------------------------------------------
static XmRendererPosition PositionOf(const XmRenderer* renderer, const TickMark& mark, int64_t frame) {
  const Song* song = renderer->song;
  const int32_t order = mark.orderPos;
  const int32_t pattern = order >= 0 && order < OrderTableSize ? song->orders[order] : 0;
  const double seconds = static_cast<double>(frame) / RendererRate(renderer);
  return XmRendererPosition{order, pattern, mark.row, mark.tick, frame, seconds, RendererPassAt(renderer, frame)};
}

// The frame the renderer stops at: the end of its first pass (passOnly), or
// of its last pass to play; -1 while not known or for none.
static int64_t FramesLimit(const XmRenderer* renderer, bool passOnly) {
  if (passOnly) return renderer->passEndFrame;
  return renderer->repeatCount != XmRepeatForever ? renderer->endFrame : -1;
}

// Copies up to count frames of the current block, rendering the next block
// when none is left; stops where the first pass ends (passOnly) or the last
// pass to play does (known once the block that holds it is rendered).
// Frames copied.
static int32_t FramesTake(XmRenderer* renderer, int16_t* frames, int32_t count, bool passOnly) {
  const bool open = !passOnly && renderer->repeatCount == XmRepeatForever;
  int32_t copied = 0;
  while (copied < count) {
    if (renderer->blockTaken == BlockFrames && count - copied >= BlockFrames && open) {
      // A whole block wanted: rendered where it goes, without a copy.
      RenderBlock(renderer, frames + 2 * copied);
      copied += BlockFrames;
      continue;
    }
    if (renderer->blockTaken == BlockFrames) {
      RenderBlock(renderer, renderer->block);
      renderer->blockTaken = 0;
    }
    int32_t n = std::min(count - copied, BlockFrames - renderer->blockTaken);
    const int64_t limit = FramesLimit(renderer, passOnly);
    if (limit >= 0) {
      const int64_t at = renderer->blockStartFrame + renderer->blockTaken;
      n = static_cast<int32_t>(std::clamp<int64_t>(limit - at, 0, n));
    }
    if (n == 0) break;
    std::memcpy(frames + 2 * copied, renderer->block + 2 * renderer->blockTaken, sizeof(int16_t) * 2 * size_t(n));
    renderer->blockTaken += n;
    copied += n;
  }
  return copied;
}

// ---- Operations --------------------------------------------------------------------
void RendererStart(XmRenderer* renderer, const Song* song) {
  std::memset(static_cast<void*>(renderer), 0, sizeof(XmRenderer));
  renderer->song = song;
  // Every voice idle, knowing its own slot, with a step of exactly one frame.
  for (int32_t i = 0; i < VoiceCount; i++) {
    renderer->voices[i].index = i;
    renderer->voices[i].stepInteger = 1;
  }

  renderer->globalVolume = song->initialGlobalVolume;
  renderer->nextOrderPos = -1;
  renderer->nextRow = -1;
  renderer->speed = song->defaultTempo;
  renderer->row = 0;
  renderer->orderPos = 0;
  renderer->samplesToTick = 0;
  renderer->tick = 0;
  renderer->patternDelay = 0;
  SetBpm(renderer, song->defaultBpm);

  // Channels start silent: no instrument yet, so no volume and no fadeout level.
  const int32_t channels = std::clamp<int32_t>(song->channelCount, 0, MaxChannels);
  for (int32_t c = 0; c < channels; c++) renderer->channels[c].voice = &renderer->voices[c];

  renderer->blockStartFrame = -BlockFrames;
  renderer->passEndFrame = -1;
  renderer->blockTaken = BlockFrames;
  renderer->repeatCount = XmRepeatForever;
  renderer->endFrame = -1;
  renderer->passBlockStartFrame = INT64_MIN;
}

void RendererReset(XmRenderer* renderer, int32_t order) {
  const int32_t repeatCount = renderer->repeatCount;
  const bool voicesUnheard = renderer->voicesUnheard;
  RendererStart(renderer, renderer->song);
  renderer->repeatCount = repeatCount;
  renderer->voicesUnheard = voicesUnheard;
  renderer->startOrder = order;
  renderer->orderPos = order;
}

XmRenderer* XmRendererCreate(const Song* song) {
  if (!song) return nullptr;
  XmRenderer* renderer = static_cast<XmRenderer*>(std::calloc(1, sizeof(XmRenderer)));
  if (renderer) RendererStart(renderer, song);
  return renderer;
}

void XmRendererFree(XmRenderer* renderer) {
  std::free(renderer);
}

void XmRendererRestart(XmRenderer* renderer) {
  if (renderer) RendererReset(renderer, renderer->startOrder);
}

int32_t XmRendererRender(XmRenderer* renderer, int16_t* frames, int32_t count) {
  if (!renderer || !frames || count <= 0) return 0;
  return FramesTake(renderer, frames, count, false);
}

int32_t XmRendererRenderPass(XmRenderer* renderer, int16_t* frames, int32_t count) {
  if (!renderer || !frames || count <= 0) return 0;
  return FramesTake(renderer, frames, count, true);
}

bool XmRendererPassEnded(const XmRenderer* renderer) {
  if (!renderer || renderer->passEndFrame < 0) return false;
  return renderer->blockStartFrame + renderer->blockTaken >= renderer->passEndFrame;
}

bool XmRendererPositionGet(const XmRenderer* renderer, XmRendererPosition* position) {
  if (!renderer || !position) return false;
  const int64_t frame = renderer->blockStartFrame + renderer->blockTaken;
  if (renderer->blockTaken == BlockFrames) {
    // The next frame starts a block not rendered yet: the song stands where
    // the next tick will find it.
    TickMark next{0, renderer->orderPos, renderer->row, renderer->tick};
    if (renderer->tick == 0) {
      if (renderer->nextOrderPos >= 0) next.orderPos = renderer->nextOrderPos;
      if (renderer->nextRow >= 0) next.row = renderer->nextRow;
    }
    if (renderer->samplesToTick != 0) {
      next = renderer->tickMarkCount > 0 ? renderer->tickMarks[renderer->tickMarkCount - 1] : renderer->lastTick;
    }
    *position = PositionOf(renderer, next, frame);
    return true;
  }
  TickMark mark = renderer->lastTick;
  for (int32_t i = 0; i < renderer->tickMarkCount && renderer->tickMarks[i].frame <= renderer->blockTaken; i++) {
    mark = renderer->tickMarks[i];
  }
  *position = PositionOf(renderer, mark, frame);
  return true;
}

// ---- Timeline ------------------------------------------------------------------------
bool XmRendererSubsongSelect(XmRenderer* renderer, int32_t subsong) {
  if (!renderer) return false;
  const int32_t order = TimelineSubsongOrder(renderer->song, subsong);
  if (order < 0) return false;
  RendererReset(renderer, order);
  return true;
}

bool XmRendererStartOrder(XmRenderer* renderer, int32_t order) {
  if (!renderer || order < 0 || order >= std::clamp<int32_t>(renderer->song->songLength, 0, OrderTableSize)) return false;
  RendererReset(renderer, order);
  return true;
}

bool XmRendererRepeatSet(XmRenderer* renderer, int32_t passes) {
  if (!renderer || passes < 0) return false;
  renderer->repeatCount = passes;
  renderer->endFrame = -1;
  if (passes == XmRepeatForever) return true;
  const int64_t now = renderer->blockStartFrame + renderer->blockTaken;
  if (RendererPassAt(renderer, now) >= passes) {
    renderer->endFrame = now;  // that many passes are over already: it ends here
  } else if (renderer->passesEnded >= passes) {
    // The last pass ends in the block being handed out, ahead of now.
    renderer->endFrame = renderer->blockStartFrame + renderer->blockPassEnds[passes - renderer->passesBeforeBlock - 1];
  }
  return true;
}

bool XmRendererEnded(const XmRenderer* renderer) {
  if (!renderer || renderer->repeatCount == XmRepeatForever || renderer->endFrame < 0) return false;
  return renderer->blockStartFrame + renderer->blockTaken >= renderer->endFrame;
}

int32_t XmRendererSeekFrame(XmRenderer* renderer, int64_t frame) {
  if (!renderer) return XmSeekInvalid;
  if (frame < 0) return XmSeekNegative;
  return TimelineSeek(renderer, frame);
}

int32_t XmRendererSeekTime(XmRenderer* renderer, double seconds) {
  if (!renderer || std::isnan(seconds)) return XmSeekInvalid;
  if (seconds < 0) return XmSeekNegative;
  const double frames = seconds * RendererRate(renderer);
  // Beyond what any seek can run to (an int64 frame count is far more).
  if (!(frames < TimelineFramesBeyondReach)) return XmSeekUnreachable;
  return XmRendererSeekFrame(renderer, static_cast<int64_t>(std::nearbyint(frames)));
}

int32_t XmRendererSeekOrderRow(XmRenderer* renderer, int32_t order, int32_t row) {
  if (!renderer) return XmSeekInvalid;
  int64_t frame = 0;
  const int32_t result = TimelineRowFind(renderer, order, row, &frame);
  return result == XmSeekDone ? TimelineSeek(renderer, frame) : result;
}

bool XmRendererDurationGet(const XmRenderer* renderer, XmSongDuration* duration) {
  if (!renderer || !duration) return false;
  return TimelinePassMeasure(renderer, duration);
}

const char* XmSeekResultText(int32_t result) {
  switch (result) {
    case XmSeekDone: return "done";
    case XmSeekNegative: return "target before the start";
    case XmSeekPastEnd: return "target after the end of the last pass";
    case XmSeekUnreachable: return "target not reached by the song";
    case XmSeekOutside: return "no such order or row";
    case XmSeekInvalid: return "no renderer, or a time that is not a number";
    case XmSeekNoMemory: return "out of memory";
    default: return "unknown seek result";
  }
}
