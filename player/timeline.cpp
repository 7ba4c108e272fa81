// The timeline of a song: how long a pass lasts, which songs a module holds
// and where they start, and how a renderer gets to any frame or row without
// rendering everything before it.
//
// All of it runs the song's replay exactly as RenderBlock does, tick by tick
// with the same tick lengths, only without mixing. Measuring and searching
// need no voices at all: a tick's length depends on the speed and tempo
// alone. A seek plays the blocks before its target through unmixed (every
// voice moved on by arithmetic, ramps and loop turns included), then mixes
// the block that holds the target, so that what follows is byte for byte
// what a render from the start gives there.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "player/player_local.h"

// ---- Constants -------------------------------------------------------------------
// Most ticks one search plays (all of a module's songs together): hours of
// music at any tempo. A song that has not gone back by then is taken as one
// that never ends, and whatever lies beyond is out of reach.
constexpr int64_t TimelineMaxTicks = int64_t{1} << 20;
// Farthest a seek goes from the start: every frame before it is played through.
constexpr double SeekMaxSeconds = 6 * 3600;

// ---- Types -----------------------------------------------------------------------
// Where a run of ticks stopped: the frame at which the next tick starts, and
// whether the caller's test stopped it (else the tick budget ran out).
struct TickRun {
  int64_t frame;
  bool stopped;
};

// ---- Static helpers --------------------------------------------------------------
static int32_t SongOrderCount(const Song* song) {
  return std::clamp<int32_t>(song->songLength, 0, OrderTableSize);
}

static int32_t OrderRows(const Song* song, int32_t order) {
  const int32_t pattern = song->orders[order];
  if (song->patterns == nullptr || pattern >= song->patternCount) return DefaultPatternRows;
  return song->patterns[pattern].rowCount;
}

// A renderer to search with, playing the song like renderer (its settings,
// its start) from the start, with no voices to keep; null without memory.
static XmRenderer* ScratchCreate(const XmRenderer* like) {
  XmRenderer* scratch = static_cast<XmRenderer*>(std::malloc(sizeof(XmRenderer)));
  if (!scratch) return nullptr;
  std::memcpy(static_cast<void*>(scratch), like, sizeof(XmRenderer));
  RendererReset(scratch, like->startOrder);
  scratch->voicesUnheard = true;
  return scratch;
}

// Plays the scratch renderer's ticks from its start, timed as RenderBlock
// times them, while budget lasts. Before each tick, stop(frame) may end the
// run (pass ends are counted by then); after it, played(frame, tick) learns
// what it played: the tick's first frame and its number within the row (the
// renderer then stands at the tick's order and row).
template <typename Stop, typename Played>
static TickRun TicksRun(XmRenderer* scratch, int64_t* budget, Stop stop, Played played) {
  const Song* song = scratch->song;
  int64_t frame = 0;
  for (; *budget > 0; (*budget)--) {
    if (XmPassEnds(scratch)) RendererPassEnd(scratch, frame);
    if (stop(frame)) return {frame, true};
    const int32_t tick = scratch->tick;
    if (song->tickHandler) song->tickHandler(scratch);
    played(frame, tick);
    // A song without a tick length ticks again at the next block (RenderBlock).
    int32_t length = scratch->samplesPerTick;
    if (length <= 0) length = BlockFrames - static_cast<int32_t>(frame % BlockFrames);
    frame += length;
  }
  return {frame, false};
}

// One pass of the scratch renderer from its start; visited (256 entries, or
// null) marks the orders it plays.
static XmSongDuration PassRun(XmRenderer* scratch, int64_t* budget, bool* visited) {
  const TickRun run = TicksRun(
      scratch, budget, [scratch](int64_t) { return scratch->passesEnded > 0; },
      [scratch, visited](int64_t, int32_t) {
        if (visited && scratch->orderPos >= 0 && scratch->orderPos < OrderTableSize) visited[scratch->orderPos] = true;
      });
  return XmSongDuration{scratch->startOrder, run.stopped, run.frame,
                        static_cast<double>(run.frame) / RendererRate(scratch)};
}

// The songs of the module, each with its pass, into subsongs (up to
// capacity); the count found. The first starts at order 0, each further one
// at the lowest order no earlier pass played. -1 without memory.
static int32_t SubsongsFind(const Song* song, XmSongDuration* subsongs, int32_t capacity) {
  XmRenderer* fresh = XmRendererCreate(song);
  XmRenderer* scratch = fresh ? ScratchCreate(fresh) : nullptr;
  XmRendererFree(fresh);
  if (!scratch) return -1;
  bool visited[OrderTableSize] = {};
  int64_t budget = TimelineMaxTicks;
  int32_t count = 0;
  const int32_t orders = SongOrderCount(song);
  for (int32_t order = 0; order < orders; order++) {
    if (visited[order]) continue;
    RendererReset(scratch, order);
    const XmSongDuration pass = PassRun(scratch, &budget, visited);
    if (count < capacity) subsongs[count] = pass;
    count++;
    if (!pass.ends) break;  // the search is spent: later songs stay unknown
  }
  std::free(scratch);
  return count;
}

// XmSeekDone when playback from the renderer's start gets to frame within
// the search, else why not.
static int32_t FrameCheck(const XmRenderer* renderer, int64_t frame) {
  XmRenderer* scratch = ScratchCreate(renderer);
  if (!scratch) return XmSeekNoMemory;
  int64_t budget = TimelineMaxTicks;
  int32_t result = XmSeekUnreachable;
  TicksRun(
      scratch, &budget,
      [&](int64_t at) {
        if (scratch->endFrame >= 0) {
          result = frame > scratch->endFrame ? XmSeekPastEnd : XmSeekDone;
          return true;
        }
        if (at < frame) return false;
        result = XmSeekDone;
        return true;
      },
      [](int64_t, int32_t) {});
  std::free(scratch);
  return result;
}

// ---- Operations --------------------------------------------------------------------
double RendererRate(const XmRenderer* renderer) {
  return renderer->settings.options.rate;
}

void RendererPassEnd(XmRenderer* renderer, int64_t frame) {
  if (renderer->passBlockStartFrame != renderer->blockStartFrame) {
    renderer->passBlockStartFrame = renderer->blockStartFrame;
    renderer->passesBeforeBlock = renderer->passesEnded;
    renderer->blockPassEndCount = 0;
  }
  const int64_t inBlock = frame - renderer->blockStartFrame;
  if (inBlock >= 0 && inBlock < BlockFrames && renderer->blockPassEndCount < BlockFrames) {
    renderer->blockPassEnds[renderer->blockPassEndCount++] = static_cast<int32_t>(inBlock);
  }
  if (renderer->passEndFrame < 0) renderer->passEndFrame = frame;
  if (renderer->passesEnded < INT32_MAX) renderer->passesEnded++;
  if (renderer->repeatCount != XmRepeatForever && renderer->passesEnded == renderer->repeatCount) {
    renderer->endFrame = frame;
  }
}

int32_t RendererPassAt(const XmRenderer* renderer, int64_t frame) {
  if (renderer->passBlockStartFrame != renderer->blockStartFrame) return renderer->passesEnded;
  int32_t passes = renderer->passesBeforeBlock;
  for (int32_t k = 0; k < renderer->blockPassEndCount; k++) {
    if (renderer->blockStartFrame + renderer->blockPassEnds[k] <= frame) passes++;
  }
  return passes;
}

int32_t TimelineSubsongOrder(const Song* song, int32_t subsong) {
  if (!song || subsong < 0 || subsong >= OrderTableSize) return -1;
  XmSongDuration subsongs[OrderTableSize];
  const int32_t count = SubsongsFind(song, subsongs, OrderTableSize);
  return subsong < count ? subsongs[subsong].firstOrder : -1;
}

int32_t TimelineRowFind(const XmRenderer* renderer, int32_t order, int32_t row, int64_t* frame) {
  const Song* song = renderer->song;
  if (order < 0 || order >= SongOrderCount(song) || row < 0 || row >= OrderRows(song, order)) return XmSeekOutside;
  XmRenderer* scratch = ScratchCreate(renderer);
  if (!scratch) return XmSeekNoMemory;
  int64_t budget = TimelineMaxTicks;
  bool found = false;
  TicksRun(
      scratch, &budget, [&](int64_t) { return found || scratch->passesEnded > 0; },
      [&](int64_t at, int32_t tick) {
        if (!found && tick == 0 && scratch->orderPos == order && scratch->row == row) {
          found = true;
          *frame = at;
        }
      });
  std::free(scratch);
  return found ? XmSeekDone : XmSeekUnreachable;
}

int32_t TimelineSeek(XmRenderer* renderer, int64_t frame) {
  const bool finite = renderer->repeatCount != XmRepeatForever;
  if (finite && renderer->endFrame >= 0 && renderer->endFrame < frame) return XmSeekPastEnd;
  if (static_cast<double>(frame) > SeekMaxSeconds * RendererRate(renderer)) {
    // Too far to play through; with an end to the playback, the target may lie beyond it.
    if (!finite) return XmSeekUnreachable;
    return FrameCheck(renderer, frame) == XmSeekPastEnd ? XmSeekPastEnd : XmSeekUnreachable;
  }
  // The renderer stands where a render from the start would, so a target in
  // the block at hand or after it is reached from here; one before it from
  // the start.
  const int64_t target = frame / BlockFrames;
  int64_t current = renderer->blockStartFrame / BlockFrames;  // -1 before the first block
  const bool held = renderer->blockTaken < BlockFrames;       // the current block's frames are at hand
  if (target == current && held) {
    renderer->blockTaken = static_cast<int32_t>(frame - renderer->blockStartFrame);
    return XmSeekDone;
  }
  // Kept as it is, to be put back if the playback ends before the frame.
  XmRenderer* kept = nullptr;
  if (finite) {
    kept = static_cast<XmRenderer*>(std::malloc(sizeof(XmRenderer)));
    if (!kept) return XmSeekNoMemory;
    std::memcpy(static_cast<void*>(kept), renderer, sizeof(XmRenderer));
  }
  if (target <= current) {
    RendererReset(renderer, renderer->startOrder);
    current = -1;
  }
  for (int64_t b = current + 1; b <= target; b++) {
    RenderBlock(renderer, b < target ? nullptr : renderer->block);
    if (finite && renderer->endFrame >= 0 && renderer->endFrame < frame) {
      std::memcpy(static_cast<void*>(renderer), kept, sizeof(XmRenderer));
      std::free(kept);
      return XmSeekPastEnd;
    }
  }
  renderer->blockTaken = static_cast<int32_t>(frame - target * BlockFrames);
  std::free(kept);
  return XmSeekDone;
}

bool TimelinePassMeasure(const XmRenderer* renderer, XmSongDuration* duration) {
  XmRenderer* scratch = ScratchCreate(renderer);
  if (!scratch) return false;
  int64_t budget = TimelineMaxTicks;
  *duration = PassRun(scratch, &budget, nullptr);
  std::free(scratch);
  return true;
}

int32_t XmSongSubsongsGet(const Song* song, XmSongDuration* subsongs, int32_t capacity) {
  if (!song) return 0;
  return std::max(SubsongsFind(song, subsongs, subsongs ? capacity : 0), 0);
}

int32_t XmSongSubsongCount(const Song* song) {
  return XmSongSubsongsGet(song, nullptr, 0);
}

bool XmSongDurationGet(const Song* song, int32_t subsong, XmSongDuration* duration) {
  if (!song || !duration || subsong < 0 || subsong >= OrderTableSize) return false;
  XmSongDuration subsongs[OrderTableSize];
  const int32_t count = SubsongsFind(song, subsongs, OrderTableSize);
  if (subsong >= count) return false;
  *duration = subsongs[subsong];
  return true;
}
