// Memory streams over the embedded tune. The bytes belong to the executable
// and are never written; a stream record owns nothing.
#include "demo/memory_stream.h"

#include <cstring>
#include <new>

#include "demo/assets.h"

struct MemoryStream {
  int32_t streamSize;         // bytes in the stream: the tune's length
  int32_t streamPos;          // read position, 0 ... streamSize
  const uint8_t* streamData;  // first byte of the tune
};

void* MemoryStreamOpen(const char*) {
  MemoryStream* stream = new (std::nothrow) MemoryStream{};
  if (!stream) return nullptr;
  stream->streamData = TuneModule;
  stream->streamSize = static_cast<int32_t>(TuneModuleSize);
  stream->streamPos = 0;
  return stream;
}

int32_t MemoryStreamClose(void* handle) {
  delete static_cast<MemoryStream*>(handle);
  return 0;
}

int32_t MemoryStreamRead(void* buffer, int32_t count, void* handle) {
  MemoryStream* stream = static_cast<MemoryStream*>(handle);
  if (count <= 0) return 0;
  int64_t left = int64_t{stream->streamSize} - stream->streamPos;
  if (count > left) count = static_cast<int32_t>(left);
  std::memcpy(buffer, stream->streamData + stream->streamPos, static_cast<size_t>(count));
  stream->streamPos += count;
  return count;
}

int32_t MemoryStreamSeek(void* handle, int32_t offset, int32_t mode) {
  MemoryStream* stream = static_cast<MemoryStream*>(handle);
  int64_t pos = stream->streamPos;
  if (mode == 0) pos = offset;
  else if (mode == 1) pos += offset;
  // A position below the start would make the next read copy from before
  // the tune, so it stops at 0 as it stops at the end.
  if (pos < 0) pos = 0;
  if (pos > stream->streamSize) pos = stream->streamSize;
  stream->streamPos = static_cast<int32_t>(pos);
  return 0;
}

int32_t MemoryStreamTell(void* handle) {
  return static_cast<MemoryStream*>(handle)->streamPos;
}
