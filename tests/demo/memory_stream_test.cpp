// The memory streams serve the embedded tune to the player, whatever the name.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "demo/assets.h"
#include "demo/memory_stream.h"

namespace {

// Checks opening, reading, seeking and telling against the embedded tune's bytes and its length,
// held here as a signed 32-bit number to match the positions and counts. Positions are expected to
// stay between 0 and this length, which several tests use to find the end of a stream.
const int32_t Size = static_cast<int32_t>(TuneModuleSize);

// Closes the handle on every way out of a test, also when an ASSERT returns early.
struct Stream {
  void* handle = MemoryStreamOpen("");
  ~Stream() { MemoryStreamClose(handle); }
};

TEST(MemoryStream, AnyNameOpensTheTuneAtPositionZero) {
  for (const char* name : {"", "/etc/hostname", "tune.xm"}) {
    void* handle = MemoryStreamOpen(name);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(MemoryStreamTell(handle), 0);
    // Seeking past the end stops at the end, so the position told next is the stream's length,
    // which must be the tune's for each name.
    MemoryStreamSeek(handle, Size + 1000, 0);
    EXPECT_EQ(MemoryStreamTell(handle), Size) << name;
    MemoryStreamClose(handle);
  }
}

TEST(MemoryStream, WholeTuneInOneReadIsAByteExactCopy) {
  ASSERT_GT(Size, 17);
  Stream s;
  std::vector<uint8_t> copy(TuneModuleSize);
  EXPECT_EQ(MemoryStreamRead(copy.data(), Size, s.handle), Size);
  EXPECT_EQ(std::memcmp(copy.data(), TuneModule, TuneModuleSize), 0);
  EXPECT_EQ(std::memcmp(copy.data(), "Extended Module: ", 17), 0);
  EXPECT_EQ(MemoryStreamTell(s.handle), Size);
}

TEST(MemoryStream, ReadsNearTheEndDeliverOnlyWhatIsLeft) {
  Stream s;
  // The 0xEE filler shows where writing stopped: with 50 bytes left, byte 50 must still hold it.
  std::vector<uint8_t> buffer(100, 0xEE);
  MemoryStreamSeek(s.handle, Size - 50, 0);
  EXPECT_EQ(MemoryStreamRead(buffer.data(), 100, s.handle), 50);
  EXPECT_EQ(MemoryStreamTell(s.handle), Size);
  EXPECT_EQ(std::memcmp(buffer.data(), TuneModule + Size - 50, 50), 0);
  EXPECT_EQ(buffer[50], 0xEE);

  std::vector<uint8_t> after(10, 0xEE);
  EXPECT_EQ(MemoryStreamRead(after.data(), 10, s.handle), 0);
  EXPECT_EQ(after, std::vector<uint8_t>(10, 0xEE));

  // A request for exactly what is left is met in full.
  MemoryStreamSeek(s.handle, Size - 7, 0);
  EXPECT_EQ(MemoryStreamRead(buffer.data(), 7, s.handle), 7);
  EXPECT_EQ(MemoryStreamTell(s.handle), Size);
}

TEST(MemoryStream, SeekModesAndLimits) {
  struct Case { int32_t start, offset, mode, expected; };
  const Case cases[] = {
      {0, 30000000, 0, Size},  // absolute past the end stops at the end
      {60, 23, 1, 83},         // relative
      {60, 5, 2, 60},          // other modes do not move
      {60, -100, 1, 0},        // below the start stops at 0
      {60, -5, 0, 0},
      {Size - 1, 2, 1, Size},
  };
  Stream s;
  for (const Case& c : cases) {
    // Each case starts from an absolute seek, so the order of the cases does not matter. 60 + 23
    // gives 83, while 60 - 100 is below 0 and gives 0.
    MemoryStreamSeek(s.handle, c.start, 0);
    EXPECT_EQ(MemoryStreamSeek(s.handle, c.offset, c.mode), 0);
    EXPECT_EQ(MemoryStreamTell(s.handle), c.expected) << c.start << " " << c.offset << " " << c.mode;
  }
}

TEST(MemoryStream, StreamsAreIndependentAndNegativeCountsCopyNothing) {
  Stream a, b;
  uint8_t byte = 0;
  MemoryStreamSeek(a.handle, 10, 0);
  EXPECT_EQ(MemoryStreamTell(b.handle), 0);
  // The position is moved to 10 first, so a negative count that stepped back would show.
  EXPECT_EQ(MemoryStreamRead(&byte, -4, a.handle), 0);
  EXPECT_EQ(MemoryStreamTell(a.handle), 10);
}

}  // namespace
