// The player's whole interface on arbitrary modules. The first bytes of an
// input choose how it is loaded and seed the chunk sizes; the rest is the
// module. Once loaded, every song fact is read and checked against what the
// header promises, and the song is rendered in random chunks through
// XmRendererRender and XmRendererRenderPass with XmRendererPositionGet
// between, then restarted and rendered again in one piece, which must give
// the same frames. No input may crash the player, read or write outside its
// buffers, hang it, leak or break a promise.
//
// With bit 3 of the first byte the song also plays live on the virtual
// device: pumped on a threadless one at positions the seed draws, then on a
// threaded one, and freed while it plays.
//
// Input: byte 0 the load path (low two bits: memory, file callbacks, a
// stream of ours, a stream with a sample reader; bit 2: a sample reader on
// the file callbacks too; bit 3: live playback), bytes 1 ... 4 the chunk
// seed, then the module.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dod/xm.h"
#include "player/test_hooks.h"

// ---- Constants -------------------------------------------------------------------
constexpr size_t ControlBytes = 5;
constexpr int32_t RenderedFrames = XmMixRate / 4;  // rendered in random chunks
constexpr int32_t ComparedFrames = 4096;           // rendered again after the restart, in one piece
constexpr int32_t MaxChunk = 3000;                 // frames; more than a block of the ring
constexpr int32_t MaxRenderCalls = 400;            // ends a run of chunks of 0 and below

enum LoadPath : uint8_t { LoadMemory = 0, LoadCallbacks = 1, LoadStream = 2, LoadStreamWithReader = 3 };
constexpr uint8_t LoadPathMask = 0x03;
constexpr uint8_t CallbacksWithReader = 0x04;
constexpr uint8_t PlayLive = 0x08;
constexpr int32_t LivePumps = 4;
constexpr uint64_t LiveBytesDrawn = uint64_t{1} << 20;  // device positions drawn, in bytes: about three rings

// ---- Types -----------------------------------------------------------------------
// The module's bytes as the file callbacks and the stream serve them.
struct ModuleBytes {
  const uint8_t* data;
  int64_t size;
  int64_t position;
};

// ---- State -----------------------------------------------------------------------
static ModuleBytes CallbackModule;  // what the file callbacks serve; one stream at a time
static int16_t Chunk[2 * MaxChunk];
static int16_t FirstFrames[2 * ComparedFrames];
static int16_t AgainFrames[2 * ComparedFrames];

// ---- Static helpers --------------------------------------------------------------
// A broken promise is a finding, like a crash; the message names it.
static void PromiseCheck(bool holds, const char* promise) {
  if (holds) return;
  std::fprintf(stderr, "xm_api: broken: %s\n", promise);
  std::abort();
}
#define Expect(condition) PromiseCheck((condition), #condition)

static int32_t BytesRead(ModuleBytes* module, void* buffer, int32_t count) {
  int64_t n = module->size - module->position;
  if (n > count) n = count;
  if (n <= 0) return 0;
  std::memcpy(buffer, module->data + module->position, static_cast<size_t>(n));
  module->position += n;
  return static_cast<int32_t>(n);
}

static void BytesSeek(ModuleBytes* module, int64_t offset, int32_t mode) {
  const int64_t target = (mode == 0 ? 0 : module->position) + offset;
  module->position = target < 0 ? 0 : target;
}

// The file callbacks, over CallbackModule.
static StreamHandle FileOpen(const char*) {
  CallbackModule.position = 0;
  return &CallbackModule;
}
static int32_t FileClose(StreamHandle) { return 0; }
static int32_t FileRead(void* buffer, int32_t count, StreamHandle handle) {
  return BytesRead(static_cast<ModuleBytes*>(handle), buffer, count);
}
static int32_t FileSeek(StreamHandle handle, int32_t offset, int32_t mode) {
  BytesSeek(static_cast<ModuleBytes*>(handle), offset, mode);
  return 0;
}
static int32_t FileTell(StreamHandle handle) {
  const int64_t position = static_cast<ModuleBytes*>(handle)->position;
  return position > INT32_MAX ? INT32_MAX : static_cast<int32_t>(position);
}

// The stream, over the module its user pointer names.
static int32_t HostRead(void* user, void* buffer, int32_t count) {
  return BytesRead(static_cast<ModuleBytes*>(user), buffer, count);
}
static int32_t HostSeek(void* user, int64_t offset, int32_t mode) {
  BytesSeek(static_cast<ModuleBytes*>(user), offset, mode);
  return 0;
}
static int64_t HostTell(void* user) { return static_cast<ModuleBytes*>(user)->position; }

static const XmStream HostStream = {HostRead, HostSeek, HostTell};

// Sample data of its own: a ramp that depends on where it goes.
static void SampleRamp(void* buffer, int32_t byteCount, int32_t bits, int32_t instrument, int32_t slot) {
  uint8_t* bytes = static_cast<uint8_t*>(buffer);
  for (int32_t i = 0; i < byteCount; i++) bytes[i] = static_cast<uint8_t>(i * (bits / 8) + instrument * 7 + slot);
}

static Song* ModuleLoad(uint8_t path, const uint8_t* data, size_t size) {
  ModuleBytes module{data, static_cast<int64_t>(size), 0};
  switch (path & LoadPathMask) {
    case LoadMemory:
      return SongLoadMemory(data, size);
    case LoadCallbacks:
      CallbackModule = module;
      PlayerSetFileCallbacks(FileOpen, FileClose, FileRead, FileSeek, FileTell);
      return SongLoad("", (path & CallbacksWithReader) ? SampleRamp : nullptr);
    case LoadStream:
      return XmSongLoadStream(&HostStream, &module, nullptr);
    default:
      return XmSongLoadStream(&HostStream, &module, SampleRamp);
  }
}

static bool TextFits(const char* text, size_t most) { return text && std::strlen(text) <= most; }

// Every fact the song tells, each within the range the header gives it, and
// each question outside the song refused.
static void FactsCheck(const Song* song) {
  XmSongInfo info{};
  Expect(XmSongInfoGet(song, &info));
  Expect(TextFits(info.name, 20) && TextFits(info.trackerName, 20));
  Expect(info.channelCount >= 1 && info.channelCount <= 32);
  Expect(info.songLength >= 1 && info.songLength <= 256);
  Expect(info.instrumentCount >= 0 && info.instrumentCount <= 128);
  Expect(info.defaultSpeed >= 1 && info.defaultSpeed <= 31);
  Expect(info.defaultBpm >= 1);
  Expect(info.orders != nullptr);
  for (int32_t order = 0; order < info.songLength; order++) Expect(info.orders[order] < info.patternCount);

  XmSongCell cell{};
  for (int32_t pattern = 0; pattern < info.patternCount; pattern++) {
    const int32_t rows = XmSongPatternRows(song, pattern);
    Expect(rows >= 1 && rows <= 256);
    for (int32_t row = 0; row < rows; row++) {
      for (int32_t channel = 0; channel < info.channelCount; channel++) {
        Expect(XmSongCellGet(song, pattern, row, channel, &cell));
        Expect(cell.note <= XmSongCellKeyOff);
      }
    }
    Expect(!XmSongCellGet(song, pattern, rows, 0, &cell) && !XmSongCellGet(song, pattern, 0, info.channelCount, &cell));
  }
  Expect(XmSongPatternRows(song, info.patternCount) == 0 && XmSongPatternRows(song, -1) == 0);
  Expect(!XmSongCellGet(song, info.patternCount, 0, 0, &cell) && !XmSongCellGet(song, -1, 0, 0, &cell));

  XmSongInstrumentInfo instrument{};
  XmSongSampleInfo sample{};
  for (int32_t i = 0; i < info.instrumentCount; i++) {
    Expect(XmSongInstrumentGet(song, i, &instrument));
    Expect(TextFits(instrument.name, 22));
    Expect(instrument.sampleCount >= 0 && instrument.sampleCount <= 16);
    Expect(instrument.volumePointCount >= 0 && instrument.volumePointCount <= 12);
    Expect(instrument.panningPointCount >= 0 && instrument.panningPointCount <= 12);
    for (int32_t slot = 0; slot < instrument.sampleCount; slot++) {
      Expect(XmSongSampleGet(song, i, slot, &sample));
      Expect(TextFits(sample.name, 22));
      Expect(sample.length >= 0 && (sample.bits == 8 || sample.bits == 16));
      Expect(sample.loop == XmSongLoopNone || sample.loop == XmSongLoopForward || sample.loop == XmSongLoopPingPong);
      Expect(sample.volume >= 0 && sample.volume <= 255 && sample.panning >= 0 && sample.panning <= 255);
      Expect(sample.finetune >= -128 && sample.finetune <= 127);
    }
    Expect(!XmSongSampleGet(song, i, instrument.sampleCount, &sample) && !XmSongSampleGet(song, i, -1, &sample));
  }
  Expect(!XmSongInstrumentGet(song, info.instrumentCount, &instrument) && !XmSongInstrumentGet(song, -1, &instrument));
}

// xorshift32: the chunk sizes.
static uint32_t Next(uint32_t* state) {
  uint32_t x = *state;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  return *state = x;
}

// Random chunks, sometimes of 0 or less, through both render calls, the
// position checked between; the first frames are kept for the restart.
static void ChunksRender(XmRenderer* renderer, const Song* song, uint32_t seed) {
  XmSongInfo info{};
  XmSongInfoGet(song, &info);
  uint32_t state = seed ? seed : 1;
  int64_t frames = 0;
  for (int32_t call = 0; call < MaxRenderCalls && frames < RenderedFrames; call++) {
    const uint32_t draw = Next(&state);
    const int32_t count = static_cast<int32_t>(draw % (MaxChunk + 2)) - 1;  // -1 ... MaxChunk
    const bool passOnly = (draw >> 20) & 1;
    const bool endedBefore = XmRendererPassEnded(renderer);
    const int32_t got = passOnly ? XmRendererRenderPass(renderer, Chunk, count) : XmRendererRender(renderer, Chunk, count);
    Expect(got >= 0 && got <= (count > 0 ? count : 0));
    if (!passOnly) Expect(got == (count > 0 ? count : 0));
    if (passOnly && count > 0 && got < count) Expect(XmRendererPassEnded(renderer));
    if (endedBefore) Expect(XmRendererPassEnded(renderer));
    for (int64_t i = 0; i < got && frames + i < ComparedFrames; i++) {
      FirstFrames[2 * (frames + i)] = Chunk[2 * i];
      FirstFrames[2 * (frames + i) + 1] = Chunk[2 * i + 1];
    }
    frames += got;
    XmRendererPosition position{};
    Expect(XmRendererPositionGet(renderer, &position));
    Expect(position.frame == frames);
    Expect(position.orderPos >= 0 && position.orderPos < info.songLength);
    Expect(position.pattern == info.orders[position.orderPos]);
    Expect(position.row >= 0 && position.row < 256 && position.tick >= 0);
  }
  if (frames < ComparedFrames) return;
  XmRendererRestart(renderer);
  Expect(XmRendererRender(renderer, AgainFrames, ComparedFrames) == ComparedFrames);
  Expect(std::memcmp(FirstFrames, AgainFrames, sizeof FirstFrames) == 0);
}

// Live playback of the song: pumped on a threadless device at drawn
// positions, then on a threaded one (where the pump must refuse), freed
// while it plays. Frees the song.
static void LivePlay(Song* song, uint32_t seed) {
  static XmAudioDevice threadless = [] {
    XmAudioDevice device = *XmAudioDeviceVirtual();
    device.threadless = true;
    return device;
  }();
  XmSongInfo info{};
  XmSongInfoGet(song, &info);
  uint32_t state = seed ^ 0x5BD1E995u;
  if (state == 0) state = 1;
  XmPlayerPosition position{};
  XmAudioDeviceSet(&threadless);
  Expect(SongPlay(song));
  for (int32_t pump = 0; pump < LivePumps; pump++) {
    const uint64_t bytes = Next(&state) % LiveBytesDrawn;
    AudioVirtualBytesPlayedSet(bytes);
    Expect(XmPlayerPump());
    Expect(XmPlayerPositionHeard(&position));
    Expect(position.framesPlayed == bytes / 4);
    Expect(position.orderPos >= 0 && position.orderPos < info.songLength);
    Expect(position.pattern == info.orders[position.orderPos]);
  }
  Expect(SongStop(song));
  Expect(!XmPlayerPump() && !XmPlayerPositionHeard(&position));
  XmAudioDeviceSet(XmAudioDeviceVirtual());
  Expect(SongPlay(song));
  Expect(!XmPlayerPump());
  Expect(SongFree(song));
  Expect(!XmPlayerPositionHeard(&position));
  XmAudioDeviceSet(nullptr);
}

// ---- Operations --------------------------------------------------------------------
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < ControlBytes) return 0;
  const uint8_t path = data[0];
  const uint32_t seed = uint32_t{data[1]} | uint32_t{data[2]} << 8 | uint32_t{data[3]} << 16 | uint32_t{data[4]} << 24;
  Song* song = ModuleLoad(path, data + ControlBytes, size - ControlBytes);
  if (!song) {
    Expect(XmLastError()[0] != '\0');
    return 0;
  }
  Expect(XmLastError()[0] == '\0' && XmLastWarning() != nullptr);
  FactsCheck(song);
  XmRenderer* renderer = XmRendererCreate(song);
  Expect(renderer != nullptr);
  ChunksRender(renderer, song, seed);
  XmRendererFree(renderer);
  if (path & PlayLive) {
    LivePlay(song, seed);
  } else {
    Expect(SongFree(song));
  }
  return 0;
}
