// Renderers: one playback of a song each, from its start, into the caller's
// buffers. A renderer renders whole blocks of the ring's size and hands them
// out frame by frame, so whatever the caller asks for at a time, the frames
// are those the live ring plays.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "player/player_local.h"

// ---- Static helpers --------------------------------------------------------------
static XmRendererPosition PositionOf(const XmRenderer* renderer, const TickMark& mark, int64_t frame) {
  const Song* song = renderer->song;
  const int32_t order = mark.orderPos;
  const int32_t pattern = order >= 0 && order < OrderTableSize ? song->orders[order] : 0;
  return XmRendererPosition{order, pattern, mark.row, mark.tick, frame};
}

// Copies up to count frames of the current block, rendering the next block
// when none is left; with passOnly, stops where the first pass ends (known
// once the block that holds it is rendered). Frames copied. Offsets into
// frames are 64-bit: a count may reach INT32_MAX, twice that many values.
static int32_t FramesTake(XmRenderer* renderer, int16_t* frames, int32_t count, bool passOnly) {
  int32_t copied = 0;
  while (copied < count) {
    if (renderer->blockTaken == BlockFrames && count - copied >= BlockFrames && !passOnly) {
      // A whole block wanted: rendered where it goes, without a copy.
      RenderBlock(renderer, frames + 2 * size_t(copied));
      copied += BlockFrames;
      continue;
    }
    if (renderer->blockTaken == BlockFrames) {
      RenderBlock(renderer, renderer->block);
      renderer->blockTaken = 0;
    }
    int32_t n = std::min(count - copied, BlockFrames - renderer->blockTaken);
    if (passOnly && renderer->passEndFrame >= 0) {
      const int64_t at = renderer->blockStartFrame + renderer->blockTaken;
      n = static_cast<int32_t>(std::clamp<int64_t>(renderer->passEndFrame - at, 0, n));
    }
    if (n == 0) break;
    std::memcpy(frames + 2 * size_t(copied), renderer->block + 2 * renderer->blockTaken, sizeof(int16_t) * 2 * size_t(n));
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
  if (renderer) RendererStart(renderer, renderer->song);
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
