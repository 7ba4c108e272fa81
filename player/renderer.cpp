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
  // An order outside the table is reported with pattern 0, so the lookup never reads past
  // song->orders.
  const int32_t pattern = order >= 0 && order < OrderTableSize ? song->orders[order] : 0;
  const double seconds = static_cast<double>(frame) / RendererRate(renderer);
  return XmRendererPosition{order, pattern, mark.row, mark.tick, frame, seconds, RendererPassAt(renderer, frame)};
}

// The frame the renderer stops at: the end of its first pass (passOnly), or
// of its last pass to play; -1 while not known or for none.
static int64_t FramesLimit(const XmRenderer* renderer, bool passOnly) {
  // passEndFrame is -1 from RendererStart until the end of the first pass is known, so both
  // returns use the same "no limit yet" value that FramesTake tests for.
  if (passOnly) return renderer->passEndFrame;
  return renderer->repeatCount != XmRepeatForever ? renderer->endFrame : -1;
}

// The outputs a renderer hands out: 16-bit values from its converted block,
// or floats from its mix.
static void BlockCopy(const XmRenderer* renderer, int16_t* destination, int32_t first, int32_t values) {
  std::memcpy(destination, renderer->block + first, sizeof(int16_t) * size_t(values));
}
// The floats come straight from the mix and are scaled by FullScaleReciprocal, so they do not pass
// through the 16-bit rounding of renderer->block. The mix must still be that of the current block.
static void BlockCopy(const XmRenderer* renderer, float* destination, int32_t first, int32_t values) {
  for (int32_t k = 0; k < values; k++) destination[k] = renderer->mix[first + k] * FullScaleReciprocal;
}
static void BlockRenderInto(XmRenderer* renderer, int16_t* destination) {
  RenderBlock(renderer, destination);
}
static void BlockRenderInto(XmRenderer* renderer, float* destination) {
  // RenderBlock writes 16-bit values, which cannot go into a float buffer. They land in the
  // renderer's own block, and the caller's floats are then taken from the mix.
  RenderBlock(renderer, renderer->block);
  BlockCopy(renderer, destination, 0, BlockFrames * renderer->settings.options.channels);
}

// Copies up to count frames of the current block, rendering the next block
// when none is left; stops where the first pass ends (passOnly) or the last
// pass to play does (known once the block that holds it is rendered).
// Frames copied. Offsets into frames are 64-bit: a count may reach
// INT32_MAX, twice that many values.
template <typename Value>
static int32_t FramesTake(XmRenderer* renderer, Value* frames, int32_t count, bool passOnly) {
  const size_t channels = size_t(renderer->settings.options.channels);
  // Only playback without an end may render straight into the caller's buffer. With a limit, the
  // end could lie inside the next block, and a whole block written there would run past it.
  const bool open = !passOnly && renderer->repeatCount == XmRepeatForever;
  int32_t copied = 0;
  while (copied < count) {
    if (renderer->blockTaken == BlockFrames && count - copied >= BlockFrames && open) {
      // A whole block wanted: rendered where it goes, without a copy.
      BlockRenderInto(renderer, frames + channels * size_t(copied));
      // blockTaken stays at BlockFrames here, so the internal block still counts as used up and
      // the next turn renders a new one.
      copied += BlockFrames;
      continue;
    }
    if (renderer->blockTaken == BlockFrames) {
      RenderBlock(renderer, renderer->block);
      renderer->blockTaken = 0;
    }
    // At least 1 at this point, since the loop has frames left to fill and the block is not used
    // up. Only the limit below can bring it to 0.
    int32_t n = std::min(count - copied, BlockFrames - renderer->blockTaken);
    // Asked again on every turn and only after rendering, because rendering the block may be what
    // makes the end known.
    const int64_t limit = FramesLimit(renderer, passOnly);
    if (limit >= 0) {
      const int64_t at = renderer->blockStartFrame + renderer->blockTaken;
      // With the limit at frame 1000, the next frame at 900 and n at 256, 100 frames are copied.
      // The next turn then finds 1000 - 1000 = 0 and stops. The lower bound of 0 covers a position
      // already past the limit.
      n = static_cast<int32_t>(std::clamp<int64_t>(limit - at, 0, n));
    }
    // The rest of the block stays untaken, so a later call without this limit goes on from the
    // very next frame.
    if (n == 0) break;
    BlockCopy(renderer, frames + channels * size_t(copied), renderer->settings.options.channels * renderer->blockTaken,
              renderer->settings.options.channels * n);
    renderer->blockTaken += n;
    copied += n;
  }
  return copied;
}

// The settings' format decides what the untyped buffer holds, so the caller must pass memory for
// count frames of floats or of 16-bit values to match it.
static int32_t FramesTakeAny(XmRenderer* renderer, void* frames, int32_t count, bool passOnly) {
  if (!renderer || !frames || count <= 0) return 0;
  if (renderer->settings.options.format == XmFormatF32) {
    return FramesTake(renderer, static_cast<float*>(frames), count, passOnly);
  }
  return FramesTake(renderer, static_cast<int16_t*>(frames), count, passOnly);
}

// The channel's voices follow a change of its controls at once: their gains
// change, and the mixer ramps to them.
static void ChannelGainsUpdate(XmRenderer* renderer) {
  RendererSettings& settings = renderer->settings;
  bool anySoloed = false;
  // One soloed channel changes the gain of the others, so this must be known before the first gain
  // is worked out, and a change to one channel means going over them all.
  for (int32_t c = 0; c < MaxChannels; c++) anySoloed = anySoloed || settings.channelSoloed[c];
  for (int32_t c = 0; c < MaxChannels; c++) {
    // Mute wins over solo. With channel 2 soloed, channels 0 and 1 go silent; if channel 2 is
    // muted as well, nothing is heard.
    const bool silent = settings.channelMuted[c] || (anySoloed && !settings.channelSoloed[c]);
    const float gain = silent ? 0.0f : settings.channelVolume[c];
    // Voices whose gain is unchanged are left alone, so a change on one channel does not disturb
    // the others.
    if (gain == settings.channelGain[c]) continue;
    settings.channelGain[c] = gain;
    // The gain goes to two voice slots per channel, c and c + MaxChannels, so that both follow the
    // control together.
    VoiceGainsSet(&renderer->voices[c], gain, settings.mixing.style);
    VoiceGainsSet(&renderer->voices[c + MaxChannels], gain, settings.mixing.style);
  }
}

// Also covers a null renderer, so the channel functions below need no check of their own. The
// bound is the smaller of the song's channel count and MaxChannels, which keeps the index inside
// the settings' arrays.
static bool ChannelInSong(const XmRenderer* renderer, int32_t channel) {
  return renderer && channel >= 0 && channel < std::min<int32_t>(renderer->song->channelCount, MaxChannels);
}

// ---- Operations --------------------------------------------------------------------
bool RendererSettingsSet(RendererSettings* settings, const XmRenderOptions* options) {
  XmRenderOptions given;
  // Null options mean the defaults, which then go through the same checks as given ones.
  XmRenderOptionsDefault(&given);
  if (options) given = *options;
  if (given.rate < XmRateMin || given.rate > XmRateMax) {
    PlayerErrorSet("rate %d is outside %d ... %d", given.rate, XmRateMin, XmRateMax);
    return false;
  }
  if (given.channels != 1 && given.channels != 2) {
    PlayerErrorSet("output channel count %d is neither 1 nor 2", given.channels);
    return false;
  }
  if (given.format != XmFormatS16 && given.format != XmFormatF32) {
    PlayerErrorSet("format %d is neither 16-bit (%d) nor float (%d)", given.format, XmFormatS16, XmFormatF32);
    return false;
  }
  // Written as a negated range so that a gain that is not a number fails too; two separate
  // comparisons with < and > would let it through.
  if (!(given.gainDb >= XmGainDbMin && given.gainDb <= XmGainDbMax)) {
    PlayerErrorSet("gain %g dB is outside %g ... %g", static_cast<double>(given.gainDb),
                   static_cast<double>(XmGainDbMin), static_cast<double>(XmGainDbMax));
    return false;
  }
  if (given.interpolation < XmInterpolationNone || given.interpolation > XmInterpolationSinc) {
    PlayerErrorSet("interpolation %d is not none (%d), linear (%d) or sinc (%d)", given.interpolation,
                   XmInterpolationNone, XmInterpolationLinear, XmInterpolationSinc);
    return false;
  }
  if (given.separation < 0 || given.separation > XmSeparationMax) {
    PlayerErrorSet("separation %d %% is outside 0 ... %d", given.separation, XmSeparationMax);
    return false;
  }
  if (given.mixing != XmMixingDefault && given.mixing != XmMixingFt2) {
    PlayerErrorSet("mixing style %d is neither the default (%d) nor ft2 (%d)", given.mixing, XmMixingDefault,
                   XmMixingFt2);
    return false;
  }
  // Nothing is written to settings before this point, so a refused set of options leaves them as
  // they were.
  settings->options = given;
  settings->mixing = MixSettingsFor(given.rate, given.interpolation, given.mixing);
  // Decibels to an amplitude factor: -20 dB gives 10^-1 = 0.1 and +6 dB gives about 1.995. 0 dB is
  // set to exactly 1.
  settings->gain = given.gainDb == 0.0f ? 1.0f : static_cast<float>(std::pow(10.0, static_cast<double>(given.gainDb) / 20.0));
  for (int32_t c = 0; c < MaxChannels; c++) {
    settings->channelMuted[c] = 0;
    settings->channelSoloed[c] = 0;
    settings->channelVolume[c] = 1.0f;
    settings->channelGain[c] = 1.0f;
  }
  return true;
}

// Puts the renderer at the song's first row with everything but its settings and checkpoints
// cleared. It reads both from the renderer first, so that memory must already hold valid values or
// zeros. The song is kept as a pointer, not copied, and must outlive the renderer.
void RendererStart(XmRenderer* renderer, const Song* song) {
  RendererSettings settings = renderer->settings;
  // A rate of 0 is what zeroed memory holds, and is taken to mean that no settings were filled in
  // yet.
  if (settings.options.rate == 0) RendererSettingsSet(&settings, nullptr);
  SeekCheckpoints* checkpoints = renderer->checkpoints;  // kept for later seeks (they know what they fit)
  std::memset(static_cast<void*>(renderer), 0, sizeof(XmRenderer));
  renderer->song = song;
  renderer->settings = settings;
  renderer->checkpoints = checkpoints;
  // Every voice idle, knowing its own slot, with a step of exactly one frame.
  for (int32_t i = 0; i < VoiceCount; i++) {
    renderer->voices[i].index = i;
    renderer->voices[i].stepInteger = 1;
  }

  renderer->globalVolume = song->initialGlobalVolume;
  // -1 means no move is pending. XmTick takes over only values from 0 up, so the first tick plays
  // orderPos and row as they are set here or by RendererReset.
  renderer->nextOrderPos = -1;
  renderer->nextRow = -1;
  renderer->speed = song->defaultTempo;
  renderer->row = 0;
  renderer->orderPos = 0;
  renderer->samplesToTick = 0;
  renderer->tick = 0;
  renderer->patternDelay = 0;
  // SetBpm works out the tick length from the output rate, so the settings must be back in place
  // by now. At 125 bpm and 48000 Hz there are 50 ticks a second, 960 frames each.
  SetBpm(renderer, song->defaultBpm);

  // Channels start silent: no instrument yet, so no volume and no fadeout level.
  const int32_t channels = std::clamp<int32_t>(song->channelCount, 0, MaxChannels);
  for (int32_t c = 0; c < channels; c++) {
    // These pointers lead into this same renderer, so a bytewise copy of it would still drive the
    // voices of the one it was copied from.
    renderer->channels[c].voice = &renderer->voices[c];
    renderer->channels[c].envelopeSlopes88 = settings.mixing.style == XmMixingFt2;
  }

  // Together with blockTaken = BlockFrames this describes a used-up block that ends at frame 0.
  // The position, always blockStartFrame + blockTaken, is therefore 0, and the first call that
  // takes frames has to render.
  renderer->blockStartFrame = -BlockFrames;
  renderer->passEndFrame = -1;
  renderer->blockTaken = BlockFrames;
  renderer->repeatCount = XmRepeatForever;
  renderer->endFrame = -1;
  renderer->passBlockStartFrame = INT64_MIN;
}

// Starts over at the given order, which the caller must have checked. The repeat count and
// voicesUnheard are carried across by hand because RendererStart clears them; the settings, with
// mutes, solos and volumes, survive there. endFrame goes back to -1, so the passes are counted
// anew.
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
  return XmRendererCreateWith(song, nullptr);
}

void XmRenderOptionsDefault(XmRenderOptions* options) {
  if (!options) return;
  *options = XmRenderOptions{XmMixRate, 2, XmFormatS16, 0.0f, XmInterpolationLinear, 100, XmMixingDefault};
}

// The options are checked before memory is taken, so a refusal has nothing to release. On success
// the caller owns the renderer and gives it back with XmRendererFree.
XmRenderer* XmRendererCreateWith(const Song* song, const XmRenderOptions* options) {
  if (!song) {
    PlayerErrorSet("no song");
    return nullptr;
  }
  RendererSettings settings;
  if (!RendererSettingsSet(&settings, options)) return nullptr;
  // Zeroed memory matters: RendererStart carries over the checkpoints pointer it finds here, which
  // must not be garbage.
  XmRenderer* renderer = static_cast<XmRenderer*>(std::calloc(1, sizeof(XmRenderer)));
  if (!renderer) {
    PlayerErrorSet("out of memory");
    return nullptr;
  }
  renderer->settings = settings;
  RendererStart(renderer, song);
  PlayerErrorSet("%s", "");
  return renderer;
}

bool XmRendererOptionsGet(const XmRenderer* renderer, XmRenderOptions* options) {
  if (!renderer || !options) return false;
  *options = renderer->settings.options;
  return true;
}

void XmRendererFree(XmRenderer* renderer) {
  // The checkpoints are reached through the renderer, so they must go before it does. The song is
  // left to its owner.
  if (renderer) TimelineCheckpointsFree(renderer);
  std::free(renderer);
}

void XmRendererRestart(XmRenderer* renderer) {
  // startOrder is passed by value, so it survives the clearing inside RendererReset, which then
  // stores it again.
  if (renderer) RendererReset(renderer, renderer->startOrder);
}

// Writes 16-bit values whatever format the options name. It returns fewer frames than asked only
// when the last pass to play ends.
int32_t XmRendererRender(XmRenderer* renderer, int16_t* frames, int32_t count) {
  if (!renderer || !frames || count <= 0) return 0;
  return FramesTake(renderer, frames, count, false);
}

// Stops at the end of the first pass even when more passes are set to play; XmRendererRender can
// then carry on from there.
int32_t XmRendererRenderPass(XmRenderer* renderer, int16_t* frames, int32_t count) {
  if (!renderer || !frames || count <= 0) return 0;
  return FramesTake(renderer, frames, count, true);
}

int32_t XmRendererRenderAny(XmRenderer* renderer, void* frames, int32_t count) {
  return FramesTakeAny(renderer, frames, count, false);
}

int32_t XmRendererRenderPassAny(XmRenderer* renderer, void* frames, int32_t count) {
  return FramesTakeAny(renderer, frames, count, true);
}

// Writes floats whatever format the options name, from the same block position as the 16-bit
// calls, so the two can be mixed freely on one renderer.
int32_t XmRendererRenderFloat(XmRenderer* renderer, float* frames, int32_t count) {
  if (!renderer || !frames || count <= 0) return 0;
  return FramesTake(renderer, frames, count, false);
}

bool XmRendererChannelMute(XmRenderer* renderer, int32_t channel, bool muted) {
  if (!ChannelInSong(renderer, channel)) return false;
  // Mute, solo and volume are stored apart and combined in ChannelGainsUpdate, so unmuting brings
  // back the volume the channel had.
  renderer->settings.channelMuted[channel] = muted;
  ChannelGainsUpdate(renderer);
  return true;
}

bool XmRendererChannelSolo(XmRenderer* renderer, int32_t channel, bool soloed) {
  if (!ChannelInSong(renderer, channel)) return false;
  renderer->settings.channelSoloed[channel] = soloed;
  ChannelGainsUpdate(renderer);
  return true;
}

bool XmRendererChannelVolumeSet(XmRenderer* renderer, int32_t channel, float volume) {
  // The negated range refuses a volume that is not a number as well as one outside 0 to 1.
  if (!ChannelInSong(renderer, channel) || !(volume >= 0.0f && volume <= 1.0f)) return false;
  renderer->settings.channelVolume[channel] = volume;
  ChannelGainsUpdate(renderer);
  return true;
}

bool XmRendererChannelLevelGet(const XmRenderer* renderer, int32_t channel, float* left, float* right) {
  if (!ChannelInSong(renderer, channel)) return false;
  // Levels are capped at 1 on the way out only; the stored value stays. Either side may be left
  // out by passing null.
  if (left) *left = std::min(renderer->channelLevels[channel][0], 1.0f);
  if (right) *right = std::min(renderer->channelLevels[channel][1], 1.0f);
  return true;
}

bool XmRendererPassEnded(const XmRenderer* renderer) {
  if (!renderer || renderer->passEndFrame < 0) return false;
  // The end can be known while frames before it still wait in the block, so this compares against
  // the frames handed out, not those rendered.
  return renderer->blockStartFrame + renderer->blockTaken >= renderer->passEndFrame;
}

bool XmRendererPositionGet(const XmRenderer* renderer, XmRendererPosition* position) {
  if (!renderer || !position) return false;
  const int64_t frame = renderer->blockStartFrame + renderer->blockTaken;
  if (renderer->blockTaken == BlockFrames) {
    // The next frame starts a block not rendered yet: the song stands where
    // the next tick will find it.
    TickMark next{0, renderer->orderPos, renderer->row, renderer->tick};
    // Between rows the pending move has not been made yet, so it is applied here to a copy, the
    // way XmTick will apply it to the renderer.
    if (renderer->tick == 0) {
      if (renderer->nextOrderPos >= 0) next.orderPos = renderer->nextOrderPos;
      if (renderer->nextRow >= 0) next.row = renderer->nextRow;
    }
    // Frames of the current tick are still to be rendered, so the next block goes on with that
    // tick: the last one marked in this block, or the earlier one when none began in it.
    if (renderer->samplesToTick != 0) {
      next = renderer->tickMarkCount > 0 ? renderer->tickMarks[renderer->tickMarkCount - 1] : renderer->lastTick;
    }
    *position = PositionOf(renderer, next, frame);
    return true;
  }
  TickMark mark = renderer->lastTick;
  // Marks are counted from the start of the block and stand in rising order, so the last one not
  // past blockTaken wins. With marks at 0 and 300 and 200 frames taken, the first holds; at 300
  // the second does. Before the first mark, lastTick still applies.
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
  // songLength is clamped to the table's size first, so a larger length in the song cannot let an
  // order past the end of the table through.
  if (!renderer || order < 0 || order >= std::clamp<int32_t>(renderer->song->songLength, 0, OrderTableSize)) return false;
  RendererReset(renderer, order);
  return true;
}

bool XmRendererRepeatSet(XmRenderer* renderer, int32_t passes) {
  if (!renderer || passes < 0) return false;
  renderer->repeatCount = passes;
  // An end found for the former count no longer holds. If neither case below applies, it stays -1,
  // meaning not known yet.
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
  // A time that is not a number is caught first, because it would fail the comparison with 0 and
  // slip past as if it were not negative.
  if (!renderer || std::isnan(seconds)) return XmSeekInvalid;
  if (seconds < 0) return XmSeekNegative;
  const double frames = seconds * RendererRate(renderer);
  // Beyond what any seek can run to (an int64 frame count is far more).
  if (!(frames < TimelineFramesBeyondReach)) return XmSeekUnreachable;
  // Rounds to the nearest frame: 1.00001 s at 48000 Hz is 48000.48 and gives frame 48000. The
  // conversion must come after the range check, as a double too large for int64_t has no defined
  // result.
  return XmRendererSeekFrame(renderer, static_cast<int64_t>(std::nearbyint(frames)));
}

int32_t XmRendererSeekOrderRow(XmRenderer* renderer, int32_t order, int32_t row) {
  if (!renderer) return XmSeekInvalid;
  int64_t frame = 0;
  const int32_t result = TimelineRowFind(renderer, order, row, &frame);
  // The row is first turned into a frame, and only a row that was found leads to a seek; otherwise
  // the reason is passed on unchanged.
  return result == XmSeekDone ? TimelineSeek(renderer, frame) : result;
}

bool XmRendererDurationGet(const XmRenderer* renderer, XmSongDuration* duration) {
  if (!renderer || !duration) return false;
  return TimelinePassMeasure(renderer, duration);
}

const char* XmSeekResultText(int32_t result) {
  // The texts are string literals, so the caller must not free them, and an unknown code gets a
  // text too rather than null.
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
