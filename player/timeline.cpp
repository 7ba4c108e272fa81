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
// States a renderer keeps of the blocks its seeks played through from the
// start, so that the next seek back starts from the nearest one: one every
// CheckpointSeconds at first; once there are CheckpointMax, every other one
// goes and the spacing doubles. Each is a whole renderer (about 57 KB).
constexpr int32_t CheckpointMax = 16;
constexpr int32_t CheckpointSeconds = 4;

// ---- Types -----------------------------------------------------------------------
// Where a run of ticks stopped: the frame at which the next tick starts, and
// whether the caller's test stopped it (else the tick budget ran out).
struct TickRun {
  int64_t frame;
  bool stopped;
};

// The states kept, and what playback they belong to: a seek may start from
// one only while the song, the settings, the start and the repeat count are
// those they were played with (every other part of the state is in them).
struct SeekCheckpoints {
  const Song* song;
  RendererSettings settings;
  int32_t startOrder;
  int32_t repeatCount;
  int64_t spacing;                      // blocks from one kept state to the next
  int32_t count;
  int64_t blocks[CheckpointMax];        // the block each state was taken after, rising
  XmRenderer* states[CheckpointMax];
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
  scratch->checkpoints = nullptr;  // the like's own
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

// Lets go of every kept state.
static void CheckpointsClear(SeekCheckpoints* kept) {
  for (int32_t k = 0; k < kept->count; k++) std::free(kept->states[k]);
  kept->count = 0;
}

// The settings as they shape a playback: without the length of the tick
// being mixed, which the playback itself moves on.
static RendererSettings SettingsOfPlayback(const RendererSettings& settings) {
  RendererSettings made;
  std::memcpy(static_cast<void*>(&made), &settings, sizeof(RendererSettings));
  made.mixing.tickFrames = 0;
  return made;
}

// The renderer's kept states, emptied when they belong to other playback
// than it plays now; null without memory.
static SeekCheckpoints* CheckpointsFor(XmRenderer* renderer) {
  SeekCheckpoints* kept = renderer->checkpoints;
  if (!kept) {
    kept = static_cast<SeekCheckpoints*>(std::calloc(1, sizeof(SeekCheckpoints)));
    if (!kept) return nullptr;
    renderer->checkpoints = kept;
  }
  const RendererSettings settings = SettingsOfPlayback(renderer->settings);
  if (kept->spacing > 0 && kept->song == renderer->song && kept->startOrder == renderer->startOrder &&
      kept->repeatCount == renderer->repeatCount &&
      std::memcmp(&kept->settings, &settings, sizeof(RendererSettings)) == 0) {
    return kept;
  }
  CheckpointsClear(kept);
  kept->song = renderer->song;
  std::memcpy(static_cast<void*>(&kept->settings), &settings, sizeof(RendererSettings));
  kept->startOrder = renderer->startOrder;
  kept->repeatCount = renderer->repeatCount;
  kept->spacing = std::max<int64_t>(int64_t{CheckpointSeconds} * renderer->settings.options.rate / BlockFrames, 1);
  return kept;
}

// The renderer's state, as a copy of it (the kept states stay the renderer's own).
static void StateCopy(XmRenderer* to, const XmRenderer* from) {
  SeekCheckpoints* kept = to->checkpoints;
  std::memcpy(static_cast<void*>(to), from, sizeof(XmRenderer));
  to->checkpoints = kept;
}

// Keeps the renderer's state after block when that is due; on a full list
// every other state goes first, and the spacing doubles. Without memory
// nothing is kept.
static void CheckpointTake(SeekCheckpoints* kept, const XmRenderer* renderer, int64_t block) {
  if ((block + 1) % kept->spacing != 0) return;
  if (kept->count > 0 && kept->blocks[kept->count - 1] >= block) return;
  if (kept->count == CheckpointMax) {
    int32_t left = 0;
    for (int32_t k = 0; k < kept->count; k++) {
      if ((kept->blocks[k] + 1) % (2 * kept->spacing) == 0) {
        kept->blocks[left] = kept->blocks[k];
        kept->states[left++] = kept->states[k];
      } else {
        std::free(kept->states[k]);
      }
    }
    kept->count = left;
    kept->spacing *= 2;
    if ((block + 1) % kept->spacing != 0) return;
  }
  XmRenderer* state = static_cast<XmRenderer*>(std::malloc(sizeof(XmRenderer)));
  if (!state) return;
  std::memcpy(static_cast<void*>(state), renderer, sizeof(XmRenderer));
  state->checkpoints = nullptr;
  kept->blocks[kept->count] = block;
  kept->states[kept->count++] = state;
}

// The nearest kept state before block target: its index, or -1 for none.
static int32_t CheckpointNearest(const SeekCheckpoints* kept, int64_t target) {
  int32_t k = kept ? kept->count - 1 : -1;
  while (k >= 0 && kept->blocks[k] >= target) k--;
  return k;
}

// ---- Operations --------------------------------------------------------------------
void TimelineCheckpointsFree(XmRenderer* renderer) {
  if (!renderer->checkpoints) return;
  CheckpointsClear(renderer->checkpoints);
  std::free(renderer->checkpoints);
  renderer->checkpoints = nullptr;
}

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
  // A seek back starts from the nearest state kept before its target (else
  // from the start), and so does one ahead that finds a kept state past
  // where the renderer stands. What such a seek plays through is the
  // playback from the start, and is kept now and then for later seeks.
  SeekCheckpoints* checkpoints = CheckpointsFor(renderer);
  const int32_t nearest = CheckpointNearest(checkpoints, target);
  const bool fromStart = target <= current || current < 0;
  const bool keeping = fromStart || (nearest >= 0 && checkpoints->blocks[nearest] > current);
  if (keeping && nearest >= 0) {
    StateCopy(renderer, checkpoints->states[nearest]);
    current = checkpoints->blocks[nearest];
  } else if (keeping) {
    RendererReset(renderer, renderer->startOrder);
    current = -1;
  }
  for (int64_t b = current + 1; b <= target; b++) {
    RenderBlock(renderer, b < target ? nullptr : renderer->block);
    if (finite && renderer->endFrame >= 0 && renderer->endFrame < frame) {
      StateCopy(renderer, kept);
      std::free(kept);
      return XmSeekPastEnd;
    }
    if (keeping && checkpoints && b < target) CheckpointTake(checkpoints, renderer, b);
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
