// The PNG workers: a fixed set of frame slots, each free, queued or being
// written. The caller fills a free slot and queues it; a worker takes the
// oldest queued slot, encodes it with its own encoder and frees it again.
#include "tools/png_frames.h"

#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "tools/output_file.h"
#include "tools/png_write.h"
#include "tools/tool_text.h"

// ---- Constants ---------------------------------------------------------------------
constexpr int32_t MaximumThreads = 16;
constexpr int32_t SpareSlots = 2;  // slots beyond one per worker, so drawing seldom waits

// ---- Types -------------------------------------------------------------------------
struct FrameSlot {
  std::vector<Rgb> pixels;
  int32_t width;
  int32_t height;
  int64_t frame;
};

struct PngFramesState {
  std::string folder;
  std::vector<FrameSlot> slots;
  std::vector<size_t> freeSlots;    // indices into slots
  std::deque<size_t> queued;        // the same, oldest first
  std::vector<std::thread> workers;
  std::mutex lock;
  std::condition_variable changed;  // a slot was queued or freed, or the workers are to stop
  bool stopping;
  bool sync;                        // each file on the disk before its rename
  uint64_t bytes;                   // in the files written
  std::string failure;              // the first failed write, "" while all went well
};

// ---- State -------------------------------------------------------------------------
static PngFramesState Frames;

// ---- Static helpers ----------------------------------------------------------------
static std::string FramePath(int64_t frame) {
  char name[40];
  std::snprintf(name, sizeof name, "/frame-%06lld.png", static_cast<long long>(frame));
  return Frames.folder + name;
}

// Encodes and writes one frame; "" or why it failed. *written: its bytes.
static std::string FrameWrite(PngEncoder* encoder, const FrameSlot& slot, uint64_t* written) {
  const std::string path = FramePath(slot.frame);
  if (!PngEncode(encoder, slot.pixels.data(), slot.width, slot.height))
    return "cannot encode " + ToolNameShown(path) + ": out of memory";
  OutputFile file;
  const std::vector<uint8_t>& bytes = PngEncoderBytes(encoder);
  if (OutputFileOpen(&file, path) && OutputFileWrite(&file, bytes.data(), bytes.size()) &&
      (!Frames.sync || OutputFileSync(&file)) && OutputFileCommit(&file)) {
    *written = bytes.size();
    return "";
  }
  OutputFileDiscard(&file);
  return "cannot write " + ToolNameShown(path) + ": " + std::strerror(file.error);
}

static void Worker() {
  PngEncoder* encoder = PngEncoderCreate();
  std::unique_lock<std::mutex> hold(Frames.lock);
  for (;;) {
    Frames.changed.wait(hold, [] { return !Frames.queued.empty() || Frames.stopping; });
    if (Frames.queued.empty()) break;
    const size_t slot = Frames.queued.front();
    Frames.queued.pop_front();
    const bool skip = !Frames.failure.empty();
    hold.unlock();
    std::string failure;
    uint64_t written = 0;
    if (!skip) failure = encoder ? FrameWrite(encoder, Frames.slots[slot], &written) : "cannot encode frames: out of memory";
    hold.lock();
    if (Frames.failure.empty()) Frames.failure = failure;
    Frames.bytes += written;
    Frames.freeSlots.push_back(slot);
    Frames.changed.notify_all();
  }
  hold.unlock();
  PngEncoderFree(encoder);
}

// ---- Operations --------------------------------------------------------------------
bool PngFramesStart(const std::string& folder, int32_t threads, bool sync) {
  threads = threads < 1 ? 1 : threads > MaximumThreads ? MaximumThreads : threads;
  Frames.folder = folder;
  const auto slotCount = static_cast<size_t>(threads + SpareSlots);
  Frames.slots.assign(slotCount, FrameSlot{});
  Frames.freeSlots.clear();
  for (size_t i = 0; i < slotCount; i++) Frames.freeSlots.push_back(i);
  Frames.queued.clear();
  Frames.stopping = false;
  Frames.sync = sync;
  Frames.bytes = 0;
  Frames.failure.clear();
  try {
    for (int32_t i = 0; i < threads; i++) Frames.workers.emplace_back(Worker);
  } catch (const std::system_error&) {
    if (Frames.workers.empty()) return false;
  }
  return true;
}

bool PngFramesSubmit(const Rgb* pixels, int32_t width, int32_t height, int64_t frame) {
  std::unique_lock<std::mutex> hold(Frames.lock);
  Frames.changed.wait(hold, [] { return !Frames.freeSlots.empty() || !Frames.failure.empty(); });
  if (!Frames.failure.empty()) return false;
  const size_t slot = Frames.freeSlots.back();
  Frames.freeSlots.pop_back();
  hold.unlock();
  // The slot is the caller's alone until it is queued.
  FrameSlot& target = Frames.slots[slot];
  target.pixels.assign(pixels, pixels + static_cast<ptrdiff_t>(width) * height);
  target.width = width;
  target.height = height;
  target.frame = frame;
  hold.lock();
  Frames.queued.push_back(slot);
  Frames.changed.notify_all();
  return true;
}

std::string PngFramesFinish(uint64_t* bytes) {
  {
    std::lock_guard<std::mutex> hold(Frames.lock);
    Frames.stopping = true;
    Frames.changed.notify_all();
  }
  for (std::thread& worker : Frames.workers) worker.join();
  Frames.workers.clear();
  *bytes += Frames.bytes;
  return Frames.failure;
}
