// File callbacks, the stream wrappers the loader reads through, and the life
// cycle of a song: SongLoad builds one from a stream, SongFree releases it.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "player/player_local.h"

// ---- State -------------------------------------------------------------------
PlayerState Player;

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

// ---- Operations --------------------------------------------------------------
void PlayerSetFileCallbacks(FileOpenCallback open, FileCloseCallback close, FileReadCallback read,
                            FileSeekCallback seek, FileTellCallback tell) {
  if (open && close && read && seek && tell) {
    Player.callbacks = FileCallbacks{open, close, read, seek, tell};
  } else {
    Player.callbacks = FileCallbacks{};
  }
}

const char* PlayerLastError() {
  return Player.lastError;
}

const char* PlayerLastWarning() {
  return Player.lastWarning;
}

void PlayerWarningSet(const char* format, ...) {
  if (Player.lastWarning[0] != '\0') return;
  va_list args;
  va_start(args, format);
  std::vsnprintf(Player.lastWarning, sizeof Player.lastWarning, format, args);
  va_end(args);
}

void PlayerErrorSet(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(Player.lastError, sizeof Player.lastError, format, args);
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

void StreamClose(PlayerStream* stream) {
  if (!stream) return;
  Player.callbacks.close(stream->handle);
  std::free(stream);
}

int32_t StreamRead(void* buffer, int32_t count, PlayerStream* stream) {
  if (!stream) return 0;
  return Player.callbacks.read(buffer, count, stream->handle);
}

void StreamSeek(PlayerStream* stream, int32_t offset, int32_t mode) {
  if (!stream) return;
  Player.callbacks.seek(stream->handle, offset, mode);
}

int32_t StreamTell(PlayerStream* stream) {
  if (!stream) return 0;
  return Player.callbacks.tell(stream->handle);
}

Song* SongLoad(const char* name, SampleReader reader) {
  Player.lastError[0] = '\0';
  Player.lastWarning[0] = '\0';
  if (!CallbacksRegistered()) {
    PlayerErrorSet("no file callbacks registered");
    return nullptr;
  }
  Song* song = static_cast<Song*>(std::calloc(1, sizeof(Song)));
  if (!song) {
    PlayerErrorSet("out of memory");
    return nullptr;
  }
  PlayerStream* stream = StreamOpen(name);
  if (!stream) {
    std::free(song);
    PlayerErrorSet("cannot open");
    return nullptr;
  }
  song->sampleReader = reader;
  bool loaded = XmLoad(song, stream);
  StreamClose(stream);
  if (!loaded) {
    SongFree(song);
    if (Player.lastError[0] == '\0') PlayerErrorSet("not a loadable module");
    return nullptr;
  }
  return song;
}

bool SongFree(Song* song) {
  if (!song) return false;
  PlayerRenderWait();
  SongStop(song);
  if (song->instruments) {
    for (int32_t i = 0; i < song->instrumentCount; i++) InstrumentRelease(&song->instruments[i]);
  }
  std::free(song->instruments);
  if (song->patterns) {
    for (int32_t i = 0; i < song->patternCount; i++) std::free(song->patterns[i].notes);
  }
  std::free(song->patterns);
  std::free(song);
  return true;
}
