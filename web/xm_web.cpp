// The module player page's program (player.html): one loaded song and one
// renderer, driven by the page. The page hands over a file's bytes, reads
// what the song holds, and renders blocks at its audio context's own rate,
// which it posts to the audio worklet; seeks, subsongs, the loop switch and
// the channel controls act on the renderer. Everything runs on the page's
// thread; nothing here plays sound by itself.
//
// Texts (names) are handed out as the module stores them, zero-terminated
// bytes: the page decodes and escapes them.
#include <emscripten.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "dod/xm.h"

// ---- Constants ---------------------------------------------------------------
constexpr int32_t BlockFramesLimit = 16384;  // the most frames one render call gives
constexpr int32_t ChannelLimit = 32;
constexpr int32_t CellBytes = 5;              // note, instrument, volume, effect, param

// ---- State -------------------------------------------------------------------
struct XmWebState {
  Song* song;
  XmRenderer* renderer;
  XmSongInfo info;
  int32_t subsong;
  bool loop;                                  // play on at the end of the pass; false: one pass, then the end
  int16_t block[2 * BlockFramesLimit];        // the last block rendered, left/right
  uint8_t* cells;                             // the last pattern asked for, row by row, channel by channel
  float levels[2 * ChannelLimit];             // per channel left, right, of the last block mixed
  double position[7];                         // orderPos, pattern, row, tick, frame, seconds, pass
  double duration[3];                         // ends (0/1), frames, seconds
};

static XmWebState Web = {nullptr, nullptr, {}, 0, true, {}, nullptr, {}, {}, {}};

// ---- Static helpers ----------------------------------------------------------
static void RendererFree() {
  XmRendererFree(Web.renderer);
  Web.renderer = nullptr;
}

static void SongRelease() {
  RendererFree();
  SongFree(Web.song);
  Web.song = nullptr;
  Web.info = XmSongInfo{};
  std::free(Web.cells);
  Web.cells = nullptr;
}

static void RepeatApply() {
  if (Web.renderer) XmRendererRepeatSet(Web.renderer, Web.loop ? XmRepeatForever : 1);
}

// ---- Operations --------------------------------------------------------------
extern "C" {

// Loads a module from size bytes at data (the page's copy, not kept), in
// place of the song before; false when it does not load (XmWebError says
// why), the song before then kept as it was, still playing.
EMSCRIPTEN_KEEPALIVE bool XmWebLoad(const uint8_t* data, int32_t size) {
  if (!data || size < 0) return false;
  Song* song = SongLoadMemory(data, static_cast<size_t>(size));
  if (!song) return false;
  SongRelease();
  Web.song = song;
  XmSongInfoGet(Web.song, &Web.info);
  Web.subsong = 0;
  return true;
}

EMSCRIPTEN_KEEPALIVE const char* XmWebError() { return XmLastError(); }    // why the last load or start failed
EMSCRIPTEN_KEEPALIVE const char* XmWebWarning() { return XmLastWarning(); }  // where a cut-off file ended

// ---- Song facts ----
EMSCRIPTEN_KEEPALIVE const char* XmWebName() { return Web.song ? Web.info.name : ""; }
EMSCRIPTEN_KEEPALIVE const char* XmWebTracker() { return Web.song ? Web.info.trackerName : ""; }
EMSCRIPTEN_KEEPALIVE int32_t XmWebChannels() { return Web.info.channelCount; }
EMSCRIPTEN_KEEPALIVE int32_t XmWebVersion() { return Web.info.version; }
EMSCRIPTEN_KEEPALIVE int32_t XmWebSongLength() { return Web.info.songLength; }
EMSCRIPTEN_KEEPALIVE int32_t XmWebPatterns() { return Web.info.patternCount; }
EMSCRIPTEN_KEEPALIVE int32_t XmWebInstruments() { return Web.info.instrumentCount; }

// The pattern order entry order names; -1 outside.
EMSCRIPTEN_KEEPALIVE int32_t XmWebOrder(int32_t order) {
  if (!Web.song || order < 0 || order >= Web.info.songLength) return -1;
  return Web.info.orders[order];
}

// Zero-based instrument's name, "" outside.
EMSCRIPTEN_KEEPALIVE const char* XmWebInstrumentName(int32_t instrument) {
  XmSongInstrumentInfo info{};
  return XmSongInstrumentGet(Web.song, instrument, &info) ? info.name : "";
}

EMSCRIPTEN_KEEPALIVE int32_t XmWebInstrumentSamples(int32_t instrument) {
  XmSongInstrumentInfo info{};
  return XmSongInstrumentGet(Web.song, instrument, &info) ? info.sampleCount : 0;
}

EMSCRIPTEN_KEEPALIVE const char* XmWebSampleName(int32_t instrument, int32_t slot) {
  XmSongSampleInfo info{};
  return XmSongSampleGet(Web.song, instrument, slot, &info) ? info.name : "";
}

// The pattern's cells, CellBytes each, row by row and in a row channel by
// channel, as many rows as XmWebPatternRows says; null outside or out of
// memory. Valid until the next call or load.
EMSCRIPTEN_KEEPALIVE const uint8_t* XmWebPatternCells(int32_t pattern) {
  std::free(Web.cells);
  Web.cells = nullptr;
  const int32_t rows = XmSongPatternRows(Web.song, pattern);
  const int32_t channels = Web.info.channelCount;
  if (rows <= 0 || channels <= 0) return nullptr;
  Web.cells = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(rows) * static_cast<size_t>(channels) * CellBytes));
  if (!Web.cells) return nullptr;
  uint8_t* out = Web.cells;
  for (int32_t row = 0; row < rows; row++) {
    for (int32_t channel = 0; channel < channels; channel++) {
      XmSongCell cell{};
      XmSongCellGet(Web.song, pattern, row, channel, &cell);
      *out++ = cell.note;
      *out++ = cell.instrument;
      *out++ = cell.volume;
      *out++ = cell.effect;
      *out++ = cell.param;
    }
  }
  return Web.cells;
}

EMSCRIPTEN_KEEPALIVE int32_t XmWebPatternRows(int32_t pattern) { return XmSongPatternRows(Web.song, pattern); }

// ---- Timeline ----
EMSCRIPTEN_KEEPALIVE int32_t XmWebSubsongs() { return XmSongSubsongCount(Web.song); }

// One pass of the subsong at 44100 frames a second: [ends (0 or 1), frames,
// seconds], null outside.
EMSCRIPTEN_KEEPALIVE const double* XmWebSubsongDuration(int32_t subsong) {
  XmSongDuration duration{};
  if (!XmSongDurationGet(Web.song, subsong, &duration)) return nullptr;
  Web.duration[0] = duration.ends ? 1 : 0;
  Web.duration[1] = static_cast<double>(duration.frames);
  Web.duration[2] = duration.seconds;
  return Web.duration;
}

// ---- Playback ----
// A renderer of the song at rate frames a second (the audio context's),
// 16-bit stereo, at the start of subsong, in place of the one before, the
// loop switch and no channel muted or soloed; false when the rate is out of
// range (XmWebError says so) or there is no song or memory.
EMSCRIPTEN_KEEPALIVE bool XmWebStart(int32_t rate, int32_t subsong) {
  RendererFree();
  if (!Web.song) return false;
  XmRenderOptions options;
  XmRenderOptionsDefault(&options);
  options.rate = rate;
  Web.renderer = XmRendererCreateWith(Web.song, &options);
  if (!Web.renderer) return false;
  if (!XmRendererSubsongSelect(Web.renderer, subsong)) subsong = 0;
  Web.subsong = subsong;
  RepeatApply();
  return true;
}

// The next frames (at most BlockFramesLimit) into the block (XmWebBlock);
// the frames rendered, 0 once a pass without loop has ended.
EMSCRIPTEN_KEEPALIVE int32_t XmWebRender(int32_t frames) {
  if (!Web.renderer) return 0;
  return XmRendererRender(Web.renderer, Web.block, std::clamp(frames, 0, BlockFramesLimit));
}

EMSCRIPTEN_KEEPALIVE const int16_t* XmWebBlock() { return Web.block; }

EMSCRIPTEN_KEEPALIVE bool XmWebEnded() { return !Web.renderer || XmRendererEnded(Web.renderer); }

// To seconds since the subsong's start: XmSeekDone or the reason it refused
// (XmWebSeekText names it).
EMSCRIPTEN_KEEPALIVE int32_t XmWebSeek(double seconds) { return XmRendererSeekTime(Web.renderer, seconds); }

// The same to a frame of the renderer's rate.
EMSCRIPTEN_KEEPALIVE int32_t XmWebSeekFrame(double frame) {
  if (!(frame >= 0 && frame < 9.0e15)) return XmRendererSeekFrame(Web.renderer, -1);
  return XmRendererSeekFrame(Web.renderer, static_cast<int64_t>(frame));
}

EMSCRIPTEN_KEEPALIVE const char* XmWebSeekText(int32_t result) { return XmSeekResultText(result); }

// One pass from the renderer's start at its rate: [ends, frames, seconds].
EMSCRIPTEN_KEEPALIVE const double* XmWebDuration() {
  XmSongDuration duration{};
  if (!XmRendererDurationGet(Web.renderer, &duration)) return nullptr;
  Web.duration[0] = duration.ends ? 1 : 0;
  Web.duration[1] = static_cast<double>(duration.frames);
  Web.duration[2] = duration.seconds;
  return Web.duration;
}

// Play on after the pass (true), or end there.
EMSCRIPTEN_KEEPALIVE void XmWebLoopSet(bool loop) {
  Web.loop = loop;
  RepeatApply();
}

// Where the next frame lies: [orderPos, pattern, row, tick, frame, seconds,
// pass]; null without a renderer.
EMSCRIPTEN_KEEPALIVE const double* XmWebPosition() {
  XmRendererPosition position{};
  if (!XmRendererPositionGet(Web.renderer, &position)) return nullptr;
  Web.position[0] = position.orderPos;
  Web.position[1] = position.pattern;
  Web.position[2] = position.row;
  Web.position[3] = position.tick;
  Web.position[4] = static_cast<double>(position.frame);
  Web.position[5] = position.seconds;
  Web.position[6] = position.pass;
  return Web.position;
}

EMSCRIPTEN_KEEPALIVE bool XmWebMute(int32_t channel, bool muted) {
  return XmRendererChannelMute(Web.renderer, channel, muted);
}

EMSCRIPTEN_KEEPALIVE bool XmWebSolo(int32_t channel, bool soloed) {
  return XmRendererChannelSolo(Web.renderer, channel, soloed);
}

// Every channel's peak in the last block mixed: left, right per channel,
// 0 ... 1 of full scale.
EMSCRIPTEN_KEEPALIVE const float* XmWebLevels() {
  const int32_t channels = std::min(Web.info.channelCount, ChannelLimit);
  for (int32_t channel = 0; channel < channels; channel++) {
    float left = 0;
    float right = 0;
    XmRendererChannelLevelGet(Web.renderer, channel, &left, &right);
    Web.levels[2 * channel] = left;
    Web.levels[2 * channel + 1] = right;
  }
  return Web.levels;
}

}  // extern "C"
