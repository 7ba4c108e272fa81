// Loads a module from arbitrary bytes through memory callbacks and, when it
// loads, renders a few blocks of it: no input may crash the player, read or
// write outside its buffers, hang it or leak.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "player/player_local.h"

// ---- Constants -------------------------------------------------------------------
constexpr int32_t RenderedBlocks = 12;  // about a quarter of a second

// ---- Types -----------------------------------------------------------------------
struct FuzzStream {
  int64_t position;
};

// ---- State -----------------------------------------------------------------------
static const uint8_t* FuzzData;
static int64_t FuzzSize;

// ---- Static helpers --------------------------------------------------------------
static StreamHandle FuzzOpen(const char*) {
  return new FuzzStream{0};
}

static int32_t FuzzClose(StreamHandle handle) {
  delete static_cast<FuzzStream*>(handle);
  return 0;
}

static int32_t FuzzRead(void* buffer, int32_t count, StreamHandle handle) {
  FuzzStream* stream = static_cast<FuzzStream*>(handle);
  if (count <= 0 || stream->position >= FuzzSize) return 0;
  int64_t n = count;
  if (n > FuzzSize - stream->position) n = FuzzSize - stream->position;
  std::memcpy(buffer, FuzzData + stream->position, static_cast<size_t>(n));
  stream->position += n;
  return static_cast<int32_t>(n);
}

static int32_t FuzzSeek(StreamHandle handle, int32_t offset, int32_t mode) {
  FuzzStream* stream = static_cast<FuzzStream*>(handle);
  if (mode == 0) stream->position = offset;
  else if (mode == 1) stream->position += offset;
  if (stream->position < 0) stream->position = 0;
  return 0;
}

static int32_t FuzzTell(StreamHandle handle) {
  return static_cast<int32_t>(static_cast<FuzzStream*>(handle)->position);
}

// ---- Operations --------------------------------------------------------------------
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzData = data;
  FuzzSize = static_cast<int64_t>(size);
  PlayerSetFileCallbacks(FuzzOpen, FuzzClose, FuzzRead, FuzzSeek, FuzzTell);
  Song* song = SongLoad("", nullptr);
  if (!song) return 0;

  if (OfflineRenderStart(song)) {
    for (int32_t block = 0; block < RenderedBlocks; block++) OfflineRenderBlock();
    OfflineRenderStop();
  }
  SongFree(song);
  return 0;
}
