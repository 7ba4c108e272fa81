// File callbacks, the stream wrappers the loader reads through (over the
// callbacks, a stream of the host's or bytes in memory), and the life cycle of a song: SongLoad
// and SongLoadMemory build one from a stream, SongFree releases it.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "player/player_local.h"

// ---- Constants -----------------------------------------------------------------
constexpr size_t MessageSize = 160;

// ---- Types -------------------------------------------------------------------
// What the last load on a thread reported.
struct LoadReport {
  char error[MessageSize];    // why it failed; "" after success
  char warning[MessageSize];  // where the file ended early; "" if whole
};

// ---- State -------------------------------------------------------------------
PlayerState Player;
static thread_local LoadReport Report;

// ---- Static helpers ----------------------------------------------------------
static bool CallbacksRegistered() {
  const FileCallbacks& c = Player.callbacks;
  return c.open && c.close && c.read && c.seek && c.tell;
}

static void InstrumentRelease(Instrument* instrument) {
  for (int32_t slot = 0; slot < instrument->sampleCount && slot < MaxSamplesPerInstrument; slot++) {
    Sample* sample = instrument->samples[slot];
    if (!sample || sample == &EmptySample) continue;
    std::free(sample->data);
    std::free(sample);
  }
}

// Releases everything of a song that no playback uses.
static void SongRelease(Song* song) {
  if (song->instruments) {
    for (int32_t i = 0; i < song->instrumentCount; i++) InstrumentRelease(&song->instruments[i]);
  }
  std::free(song->instruments);
  if (song->patterns) {
    for (int32_t i = 0; i < song->patternCount; i++) std::free(song->patterns[i].notes);
  }
  std::free(song->patterns);
  std::free(song);
}

// ---- Operations --------------------------------------------------------------
void PlayerSetFileCallbacks(XmFileOpenCallback open, XmFileCloseCallback close, XmFileReadCallback read,
                            XmFileSeekCallback seek, XmFileTellCallback tell) {
  if (open && close && read && seek && tell) {
    Player.callbacks = FileCallbacks{open, close, read, seek, tell};
  } else {
    Player.callbacks = FileCallbacks{};
  }
}

const char* XmLastError() {
  return Report.error;
}

const char* XmLastWarning() {
  return Report.warning;
}

void PlayerWarningSet(const char* format, ...) {
  if (Report.warning[0] != '\0') return;
  va_list args;
  va_start(args, format);
  std::vsnprintf(Report.warning, sizeof Report.warning, format, args);
  va_end(args);
}

void PlayerErrorSet(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(Report.error, sizeof Report.error, format, args);
  va_end(args);
}

PlayerStream* StreamOpen(const char* name) {
  if (!CallbacksRegistered()) return nullptr;
  PlayerStream* stream = static_cast<PlayerStream*>(std::calloc(1, sizeof(PlayerStream)));
  if (!stream) return nullptr;
  stream->handle = Player.callbacks.open(name);
  if (!stream->handle) {
    std::free(stream);
    return nullptr;
  }
  return stream;
}

// A memory stream knows no handle: the wrappers serve it themselves. The
// host's stream is the host's to close.
void StreamClose(PlayerStream* stream) {
  if (!stream) return;
  if (!stream->memory && !stream->hostStream) Player.callbacks.close(stream->handle);
  std::free(stream);
}

// What the host's callbacks answer is kept within what the loader may take:
// no more bytes than asked for, no negative counts or positions.
int32_t StreamRead(void* buffer, int32_t count, PlayerStream* stream) {
  if (!stream) return 0;
  if (stream->hostStream) {
    if (count <= 0 || stream->hostSeekFailed) return 0;
    return std::clamp<int32_t>(stream->hostStream->read(stream->hostUser, buffer, count), 0, count);
  }
  if (!stream->memory) return Player.callbacks.read(buffer, count, stream->handle);
  const int64_t available = std::max<int64_t>(stream->memorySize - stream->memoryPosition, 0);
  const int64_t n = std::clamp<int64_t>(count, 0, available);
  if (n > 0) std::memcpy(buffer, stream->memory + stream->memoryPosition, static_cast<size_t>(n));
  stream->memoryPosition += n;
  return static_cast<int32_t>(n);
}

void StreamSeek(PlayerStream* stream, int32_t offset, int32_t mode) {
  if (!stream) return;
  if (stream->hostStream) {
    const int32_t hostMode = mode == 0 ? XmStreamSeekSet : XmStreamSeekCurrent;
    stream->hostSeekFailed = stream->hostStream->seek(stream->hostUser, offset, hostMode) != 0;
    return;
  }
  if (!stream->memory) {
    Player.callbacks.seek(stream->handle, offset, mode);
    return;
  }
  const int64_t target = mode == 0 ? int64_t{offset} : stream->memoryPosition + offset;
  stream->memoryPosition = std::max<int64_t>(target, 0);
}

int32_t StreamTell(PlayerStream* stream) {
  if (!stream) return 0;
  if (stream->hostStream) {
    return static_cast<int32_t>(std::clamp<int64_t>(stream->hostStream->tell(stream->hostUser), 0, INT32_MAX));
  }
  if (!stream->memory) return Player.callbacks.tell(stream->handle);
  return static_cast<int32_t>(std::min<int64_t>(stream->memoryPosition, INT32_MAX));
}

// Runs the loader over an open stream and closes it; the song is released
// again when the loader refuses the module.
static Song* SongLoadFrom(PlayerStream* stream, Song* song) {
  bool loaded = XmLoad(song, stream);
  StreamClose(stream);
  if (!loaded) {
    // Never played, so live playback is left alone.
    SongRelease(song);
    if (Report.error[0] == '\0') PlayerErrorSet("not a loadable module");
    return nullptr;
  }
  return song;
}

static Song* SongAllocate() {
  Report.error[0] = '\0';
  Report.warning[0] = '\0';
  Song* song = static_cast<Song*>(std::calloc(1, sizeof(Song)));
  if (!song) PlayerErrorSet("out of memory");
  return song;
}

// A zeroed stream record for a load of song; without memory for it the
// song goes again and the load fails.
static PlayerStream* StreamRecordNew(Song* song) {
  PlayerStream* stream = static_cast<PlayerStream*>(std::calloc(1, sizeof(PlayerStream)));
  if (!stream) {
    std::free(song);
    PlayerErrorSet("out of memory");
  }
  return stream;
}

Song* SongLoad(const char* name, SampleReader reader) {
  Report.error[0] = '\0';
  Report.warning[0] = '\0';
  if (!CallbacksRegistered()) {
    PlayerErrorSet("no file callbacks registered");
    return nullptr;
  }
  Song* song = SongAllocate();
  if (!song) return nullptr;
  PlayerStream* stream = StreamOpen(name);
  if (!stream) {
    std::free(song);
    PlayerErrorSet("cannot open");
    return nullptr;
  }
  song->sampleReader = reader;
  return SongLoadFrom(stream, song);
}

Song* SongLoadMemory(const void* data, size_t size) {
  Song* song = SongAllocate();
  if (!song) return nullptr;
  PlayerStream* stream = StreamRecordNew(song);
  if (!stream) return nullptr;
  // Bytes are never read from a null pointer: no data reads as an empty file.
  static const uint8_t NoBytes[1] = {};
  stream->memory = data ? static_cast<const uint8_t*>(data) : NoBytes;
  stream->memorySize = data ? static_cast<int64_t>(std::min(size, XmSongMaxBytes)) : 0;
  song->loadedFromMemory = true;
  return SongLoadFrom(stream, song);
}

Song* XmSongLoadStream(const XmStream* hostStream, void* user, SampleReader reader) {
  Report.error[0] = '\0';
  Report.warning[0] = '\0';
  if (!hostStream || !hostStream->read || !hostStream->seek || !hostStream->tell) {
    PlayerErrorSet("no stream callbacks");
    return nullptr;
  }
  Song* song = SongAllocate();
  if (!song) return nullptr;
  PlayerStream* stream = StreamRecordNew(song);
  if (!stream) return nullptr;
  stream->hostStream = hostStream;
  stream->hostUser = user;
  song->sampleReader = reader;
  song->loadedFromMemory = true;
  return SongLoadFrom(stream, song);
}

bool SongFree(Song* song) {
  if (!song) return false;
  PlayerStopIfPlaying(song);
  SongRelease(song);
  return true;
}
