// Renderer counts beyond 2^30 frames, whose value offsets pass 2^31: rendered
// into a buffer of more than 4 GiB of addresses that all fall on a few
// megabytes of memory, so the test needs no more.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "dod/xm.h"
#include "tests/player/xm_builder.h"

// Rendering runs on one thread: the thread checker would only make this
// test ten times slower.
#if defined(__SANITIZE_THREAD__)
constexpr bool ThreadChecked = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool ThreadChecked = true;
#else
constexpr bool ThreadChecked = false;
#endif
#else
constexpr bool ThreadChecked = false;
#endif

namespace {

constexpr size_t ChunkBytes = size_t(2) << 20;  // the memory behind every chunk of the buffer's addresses

// A buffer of bytes addresses, each ChunkBytes of them mapped onto the same
// memory, with a chunk of addresses that may not be touched before and after.
struct MirroredBuffer {
  uint8_t* reserved = nullptr;
  size_t reservedBytes = 0;
  int16_t* frames = nullptr;
  bool ok = false;
};

MirroredBuffer MirroredBufferCreate(size_t bytes) {
  MirroredBuffer buffer;
  const size_t chunks = (bytes + ChunkBytes - 1) / ChunkBytes;
  buffer.reservedBytes = (chunks + 2) * ChunkBytes;
  void* reserved = mmap(nullptr, buffer.reservedBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (reserved == MAP_FAILED) return buffer;
  buffer.reserved = static_cast<uint8_t*>(reserved);
  const int memory = memfd_create("dod_mirrored", 0);
  if (memory < 0 || ftruncate(memory, off_t(ChunkBytes)) != 0) return buffer;
  buffer.ok = true;
  for (size_t chunk = 1; chunk <= chunks && buffer.ok; chunk++) {
    void* at = mmap(buffer.reserved + chunk * ChunkBytes, ChunkBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED,
                    memory, 0);
    buffer.ok = at != MAP_FAILED;
  }
  close(memory);
  buffer.frames = reinterpret_cast<int16_t*>(buffer.reserved + ChunkBytes);
  return buffer;
}

void MirroredBufferFree(MirroredBuffer& buffer) {
  if (buffer.reserved) munmap(buffer.reserved, buffer.reservedBytes);
  buffer = MirroredBuffer{};
}

// One silent channel at the slowest tempo: rendering costs little more than
// writing the frames.
XmModuleLayout SilentModule() {
  XmModuleLayout layout;
  layout.channels = 1;
  layout.tempo = 31;
  layout.bpm = 32;
  layout.patterns.push_back(XmPatternLayout{});
  return layout;
}

TEST(XmRendererLargeCount, CountsPastTwoToTheThirtyAreRenderedInBounds) {
  if (ThreadChecked) GTEST_SKIP() << "single-threaded; checked in the other builds";
  constexpr int32_t Count = (int32_t{1} << 30) + 1000;  // whole blocks rendered in place, then a part of one
  std::vector<uint8_t> bytes = XmBuild(SilentModule());
  Song* song = SongLoadMemory(bytes.data(), bytes.size());
  ASSERT_NE(song, nullptr) << XmLastError();
  XmRenderer* renderer = XmRendererCreate(song);
  ASSERT_NE(renderer, nullptr);
  MirroredBuffer buffer = MirroredBufferCreate(size_t(INT32_MAX) * 2 * sizeof(int16_t));
  ASSERT_TRUE(buffer.ok);

  // The largest count: one pass of the song, 64 rows of 31 ticks of 3445 frames.
  EXPECT_EQ(XmRendererRenderPass(renderer, buffer.frames, INT32_MAX), 64 * 31 * 3445);
  XmRendererRestart(renderer);
  EXPECT_EQ(XmRendererRender(renderer, buffer.frames, Count), Count);
  XmRendererPosition position{};
  ASSERT_TRUE(XmRendererPositionGet(renderer, &position));
  EXPECT_EQ(position.frame, Count);

  MirroredBufferFree(buffer);
  XmRendererFree(renderer);
  SongFree(song);
}

}  // namespace
