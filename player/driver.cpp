// The output driver: SongPlay hands the audio device one ring of 100 blocks,
// renders the whole ring first, starts the device and then the player thread.
// The thread asks the device every 5 ms where it is playing and re-renders
// every block the device has left since it last asked, so each block is
// written right after it was heard and heard again one ring (2 s) later.
//
// The two threads share no lock: the caller's thread and the player thread
// hand over through three flags (stop requested, render in progress, thread
// finished), each written by one side and read by the other.
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "player/player_local.h"

// ---- Constants -------------------------------------------------------------
constexpr auto ThreadPollInterval = std::chrono::milliseconds(5);   // the player thread's sleep between passes
constexpr auto StopPollInterval = std::chrono::milliseconds(10);    // SongStop's wait for the thread to end
constexpr auto RenderPollInterval = std::chrono::milliseconds(1);   // waiting for a render to finish
constexpr auto CatchUpPollInterval = std::chrono::milliseconds(1);
constexpr int32_t CatchUpPolls = 60000;                             // a minute at least before PlayerThreadCatchUp gives up
constexpr size_t OutputRingBytes = size_t(RingFrames) * 2 * sizeof(int16_t);  // 353600
constexpr size_t MixBufferBytes = size_t(RingFrames) * 2 * sizeof(float);     // 707200
constexpr size_t MixBufferSlack = 256;                              // room to move the start to a 16-byte boundary
constexpr uintptr_t MixBufferAlignment = 16;
constexpr int NiceHighest = -20;                                    // the lowest nice value Linux knows

// ---- Static helpers --------------------------------------------------------
// Order index, pattern and row packed into one value, 16 bits each, so the
// player thread publishes a block's start position in a single store.
static uint64_t BlockStartPack(const Song* song) {
  uint32_t order = static_cast<uint32_t>(song->orderPos) & 0xFFFF;
  uint32_t pattern = song->orderPos >= 0 && song->orderPos < 256 ? song->orders[song->orderPos] : 0;
  uint32_t row = static_cast<uint32_t>(song->row) & 0xFFFF;
  return uint64_t(order) | (uint64_t(pattern) << 16) | (uint64_t(row) << 32);
}

// The output ring and the mix buffer, zero-filled, the mix buffer on a
// 16-byte boundary; false when out of memory (SongStop releases either).
static bool BuffersAllocate() {
  Player.outputRing = static_cast<int16_t*>(std::calloc(OutputRingBytes, 1));
  Player.mixAllocation = std::calloc(MixBufferBytes + MixBufferSlack, 1);
  if (!Player.outputRing || !Player.mixAllocation) return false;
  uintptr_t mixStart = reinterpret_cast<uintptr_t>(Player.mixAllocation);
  mixStart = (mixStart + MixBufferAlignment - 1) & ~(MixBufferAlignment - 1);
  Player.mixBuffer = reinterpret_cast<float*>(mixStart);
  return true;
}

// Renders block writeBlock, first noting where in the song it starts.
static void BlockRender() {
  Player.blockStarts[Player.writeBlock].store(BlockStartPack(Player.currentSong), std::memory_order_release);
  RenderBlock();
}

// The highest priority the system grants: real-time FIFO scheduling when
// permitted, otherwise the lowest nice value the limits allow, otherwise the
// default. Refusals are expected for ordinary users and are not reported.
static void ThreadPriorityRaise() {
  int highest = sched_get_priority_max(SCHED_FIFO);
  int lowest = sched_get_priority_min(SCHED_FIFO);
  for (int priority = highest; priority >= lowest && priority > 0; priority--) {
    sched_param param{};
    param.sched_priority = priority;
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0) return;
  }
  pid_t thread = gettid();
  for (int nice = NiceHighest; nice < 0; nice++) {
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(thread), nice) == 0) return;
  }
}

// The player thread: poll the device, render every block it has left.
static void* PlayerThread(void*) {
  ThreadPriorityRaise();
  const AudioDevice* device = Player.openDevice;
  while (!Player.stopRequested.load(std::memory_order_acquire)) {
    uint64_t playFrame = device->framesPlayed();
    int32_t playBlock = static_cast<int32_t>((playFrame % RingFrames) / BlockFrames);
    // The stop request is not looked at here: a pass renders at most one
    // ring's worth of blocks.
    while (Player.writeBlock != playBlock) {
      Player.renderInProgress.store(true, std::memory_order_release);
      BlockRender();
      Player.renderInProgress.store(false, std::memory_order_release);
    }
    // Sequentially consistent, like the catch-up's reads of it and the
    // virtual device's position: a pass that starts after a count the
    // caller has seen also sees the position the caller set before.
    Player.threadPasses.fetch_add(1);
    std::this_thread::sleep_for(ThreadPollInterval);
  }
  // Set only after the last access to shared data.
  Player.threadFinished.store(true, std::memory_order_release);
  return nullptr;
}

// ---- Operations ------------------------------------------------------------
void PlayerAudioDeviceSet(const AudioDevice* device) { Player.audioDevice = device; }

void PlayerRenderWait() {
  while (Player.renderInProgress.load(std::memory_order_acquire)) std::this_thread::sleep_for(RenderPollInterval);
}

bool SongStop(Song* song) {
  if (!song) return false;
  Player.stopRequested.store(true, std::memory_order_release);
  PlayerRenderWait();
  if (Player.threadRunning) {
    while (!Player.threadFinished.load(std::memory_order_acquire)) std::this_thread::sleep_for(StopPollInterval);
    pthread_join(Player.thread, nullptr);
    Player.threadRunning = false;
  }
  std::free(Player.mixAllocation);
  Player.mixAllocation = nullptr;
  Player.mixBuffer = nullptr;
  // The device stops reading the ring at once and is closed right after, so
  // nothing stale is heard and nothing more is played; then the ring goes.
  if (Player.openDevice) {
    Player.openDevice->reset();
    Player.openDevice->close();
    Player.openDevice = nullptr;
  }
  std::free(Player.outputRing);
  Player.outputRing = nullptr;
  Player.currentSong = nullptr;
  Player.writeBlock = 0;
  return true;
}

bool SongPlay(Song* song) {
  if (!song) return false;
  SongStop(song);
  if (!Player.callbacks.open) return false;
  PlaybackStart(song);

  const AudioDevice* device = Player.audioDevice ? Player.audioDevice : AudioDeviceSdl();
  if (!device->open()) {
    SongStop(song);
    return false;
  }
  Player.openDevice = device;
  if (!BuffersAllocate()) {
    SongStop(song);
    return false;
  }

  // The whole ring is rendered before the device starts at block 0.
  do {
    BlockRender();
  } while (Player.writeBlock != 0);
  device->play(Player.outputRing, RingFrames);

  // Cleared before the thread exists, so a SongStop at once still waits for it.
  Player.stopRequested.store(false, std::memory_order_release);
  Player.threadFinished.store(false, std::memory_order_release);
  // Without a thread the device keeps looping the pre-rendered ring.
  Player.threadRunning = pthread_create(&Player.thread, nullptr, PlayerThread, nullptr) == 0;
  return true;
}

bool OfflineRenderStart(Song* song) {
  if (!song) return false;
  SongStop(song);
  PlaybackStart(song);
  if (BuffersAllocate()) return true;
  SongStop(song);
  return false;
}

const int16_t* OfflineRenderBlock() {
  if (!Player.outputRing || !Player.mixBuffer || !Player.currentSong) return nullptr;
  const int16_t* block = Player.outputRing + size_t(Player.writeBlock) * BlockFrames * 2;
  BlockRender();
  return block;
}

void OfflineRenderStop() {
  if (Player.currentSong) SongStop(Player.currentSong);
}

bool PlayerPositionHeard(PlayerPosition* position) {
  if (!position || !Player.openDevice || !Player.outputRing) return false;
  uint64_t frames = Player.openDevice->framesPlayed();
  int32_t block = static_cast<int32_t>((frames % RingFrames) / BlockFrames);
  uint64_t start = Player.blockStarts[block].load(std::memory_order_acquire);
  position->orderPos = static_cast<int32_t>(start & 0xFFFF);
  position->pattern = static_cast<int32_t>((start >> 16) & 0xFFFF);
  position->row = static_cast<int32_t>((start >> 32) & 0xFFFF);
  position->framesPlayed = frames;
  return true;
}

bool PlayerThreadCatchUp() {
  if (!Player.threadRunning) return false;
  // A pass under way may have read the position before it was moved; the
  // pass after it reads the position as it is now.
  uint64_t target = Player.threadPasses.load() + 2;
  for (int32_t poll = 0; poll < CatchUpPolls; poll++) {
    if (Player.threadPasses.load() >= target) return true;
    if (Player.threadFinished.load(std::memory_order_acquire)) return false;
    std::this_thread::sleep_for(CatchUpPollInterval);
  }
  return false;
}
