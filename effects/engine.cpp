// Effects engine state: the engine-wide tables and lists, pi, the display
// size and the random-number generator shared by the effects.
#include <algorithm>
#include <bit>
#include <chrono>

#include "effects/engine.h"

// ---- Constants -----------------------------------------------------------------
constexpr uint32_t EnginePiBits = 0x40490FDB;  // the single-precision float nearest to pi
constexpr size_t InsertionSortLimit = 256;     // longer lists are sorted with a buffer

// PCG-XSH-RR 32: multiplier and the fixed odd stream increment.
constexpr uint64_t RandomMultiplier = 6364136223846793005ULL;
constexpr uint64_t RandomIncrement = 1442695040888963407ULL;

// ---- State -----------------------------------------------------------------------
EngineState Engine{};

// ---- Static helpers ----------------------------------------------------------------
static uint32_t RandomNext() {
  uint64_t old = Engine.random.state;
  Engine.random.state = old * RandomMultiplier + RandomIncrement;
  auto xorShifted = static_cast<uint32_t>(((old >> 18u) ^ old) >> 27u);
  auto rotation = static_cast<uint32_t>(old >> 59u);
  // Rotated right by rotation (0 ... 31) bits, written out: the browser
  // build's library takes std::rotr's count unsigned, the desktop's signed.
  return xorShifted >> rotation | xorShifted << ((32u - rotation) & 31u);
}

// Milliseconds since an arbitrary fixed point (boot): differs from run to run.
static uint32_t TickCountMs() {
  auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

// ---- Operations ----------------------------------------------------------------------
// Everything starts again as at program start: the tables, the lists, every
// effect's state, the random generator and the parser's lines. The surfaces
// and quads the old state named are not released.
int32_t EngineInit() {
  Engine = EngineState{};
  Engine.enginePi = std::bit_cast<float>(EnginePiBits);
  DisplaySizeRefresh();
  Engine.scrollerTable.assign(SlotCount, Scroller{});
  Engine.rasterBarTable.assign(SlotCount, RasterBar{});
  Engine.colorSlotTable.assign(ColorSlotCount, 0);
  Engine.fontTable.assign(SlotCount, 0);
  Engine.textTable.assign(SlotCount, {});
  Engine.bobSpriteTable.assign(SlotCount, 0);
  Engine.bobQuadTable.assign(SlotCount, 0);
  return 0;
}

int32_t DisplaySizeRefresh() {
  int32_t width = 0, height = 0;
  DisplayModeSize(&width, &height);
  Engine.displayWidth = width;
  Engine.displayHeight = height;
  return 0;
}

int32_t EngineShutdown() {
  PlasmaBandFree();
  return 0;
}

void RandomSeed(uint32_t seed) {
  Engine.random.state = 0;
  RandomNext();
  Engine.random.state += seed;
  RandomNext();
  Engine.random.seeded = true;
}

int32_t RandomInt(int32_t max) {
  if (!Engine.random.seeded) RandomSeed(TickCountMs());
  if (max <= 0) return 0;
  // Multiply-and-reject: every value of 0 ... max is equally likely.
  auto range = static_cast<uint32_t>(max) + 1u;
  uint64_t product = static_cast<uint64_t>(RandomNext()) * range;
  auto low = static_cast<uint32_t>(product);
  if (low < range) {
    uint32_t threshold = (0u - range) % range;
    while (low < threshold) {
      product = static_cast<uint64_t>(RandomNext()) * range;
      low = static_cast<uint32_t>(product);
    }
  }
  return static_cast<int32_t>(product >> 32);
}

// A stable sort, so the order is the one any stable sort gives. The depths
// change little from frame to frame, so an insertion sort has almost nothing
// to move and needs no buffer; long lists, which may arrive in any order, are
// merge-sorted instead.
void ListSort(EngineList<BobPoint>& list) {
  std::vector<BobPoint>& records = list.records;
  list.cursor = 0;
  if (records.size() > InsertionSortLimit) {
    std::stable_sort(records.begin(), records.end(), [](const BobPoint& a, const BobPoint& b) { return a.depth > b.depth; });
    return;
  }
  for (size_t i = 1; i < records.size(); i++) {
    if (!(records[i].depth > records[i - 1].depth)) continue;
    BobPoint moving = records[i];
    size_t j = i;
    for (; j > 0 && moving.depth > records[j - 1].depth; j--) records[j] = records[j - 1];
    records[j] = moving;
  }
}
