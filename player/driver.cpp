// The output driver: SongPlay hands the audio device one ring of 100 blocks,
// renders the whole ring first, starts the device and then the player thread.
// The thread asks the device every 5 ms where it is playing and re-renders
// every block the device has left since it last asked, so each block is
// written right after it was heard and heard again one ring (2 s) later.
//
// Any thread may start, stop and free: one lock (LiveLock) makes SongPlay,
// SongStop, XmPlayerPump and XmPlayerPositionHeard take turns, and the player
// thread never takes it. The player thread and the thread that holds the lock
// hand over through three flags (stop requested, render in progress, thread
// finished), each written by one side and read by the other; the thread
// sleeps on a condition variable, so a stop wakes it at once.
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "player/player_local.h"

// ---- Constants -------------------------------------------------------------
constexpr auto ThreadPollInterval = std::chrono::milliseconds(5);   // the player thread's sleep between passes
constexpr auto CatchUpPollInterval = std::chrono::milliseconds(1);
constexpr int32_t CatchUpPolls = 60000;                             // a minute at least before PlayerThreadCatchUp gives up
constexpr size_t OutputRingBytes = size_t(RingFrames) * 2 * sizeof(int16_t);  // 353600
constexpr int NiceHighest = -20;                                    // the lowest nice value Linux knows

// A block's start position packed into one value (BlockStartPack): order
// index, pattern and row, 16 bits each, at these shifts.
constexpr int32_t BlockStartOrderShift = 0;
constexpr int32_t BlockStartPatternShift = 16;
constexpr int32_t BlockStartRowShift = 32;
constexpr uint64_t BlockStartFieldMask = 0xFFFF;

// ---- State -----------------------------------------------------------------
static std::mutex LiveLock;                // held by whoever starts, stops, pumps or reads live playback
static std::mutex WakeLock;                // guards the player thread's sleep against a missed stop
static std::condition_variable WakeSignal; // wakes the player thread when a stop is requested

// ---- Static helpers --------------------------------------------------------
// The start position of a block in one value, so the player thread
// publishes it in a single store.
static uint64_t BlockStartPack(const XmRendererPosition& position) {
  auto field = [](int32_t value, int32_t shift) {
    return (uint64_t{static_cast<uint32_t>(value)} & BlockStartFieldMask) << shift;
  };
  return field(position.orderPos, BlockStartOrderShift) | field(position.pattern, BlockStartPatternShift) |
         field(position.row, BlockStartRowShift);
}

// The field of a packed block start at the given shift.
static int32_t BlockStartField(uint64_t packed, int32_t shift) {
  return static_cast<int32_t>((packed >> shift) & BlockStartFieldMask);
}

// The ring block that holds the device's play position.
static int32_t RingBlockOf(uint64_t framesPlayed) {
  return static_cast<int32_t>((framesPlayed % RingFrames) / BlockFrames);
}

// Renders block writeBlock into the ring, first noting where in the song it
// starts, and moves on to the next block.
static void BlockRender() {
  XmRendererPosition position{};
  XmRendererPositionGet(Player.renderer, &position);
  Player.blockStarts[Player.writeBlock].store(BlockStartPack(position), std::memory_order_release);
  RenderBlock(Player.renderer, Player.outputRing + size_t(Player.writeBlock) * BlockFrames * 2);
  Player.writeBlock++;
  if (Player.writeBlock >= BlockCount) Player.writeBlock = 0;
}

// One pass of the fill-ahead rule: every block from writeBlock up to, not
// including, the block the device plays. A pass renders at most one ring's
// worth of blocks; a stop request ends it after the block under way, since
// nothing rendered after it would be heard.
static void RingFill(const XmAudioDevice* device) {
  const int32_t playBlock = RingBlockOf(device->framesPlayed());
  while (Player.writeBlock != playBlock && !Player.stopRequested.load(std::memory_order_acquire)) {
    Player.renderInProgress.store(true, std::memory_order_release);
    BlockRender();
    Player.renderInProgress.store(false, std::memory_order_release);
  }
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

// The player thread: poll the device, render every block it has left, sleep
// until the next poll or a stop request, whichever comes first.
static void* PlayerThread(void*) {
  ThreadPriorityRaise();
  const XmAudioDevice* device = Player.openDevice;
  auto stopped = [] { return Player.stopRequested.load(std::memory_order_acquire); };
  while (!stopped()) {
    RingFill(device);
    // Sequentially consistent, like the catch-up's reads of it and the
    // virtual device's position: a pass that starts after a count the
    // caller has seen also sees the position the caller set before.
    Player.threadPasses.fetch_add(1);
    std::unique_lock<std::mutex> wake(WakeLock);
    WakeSignal.wait_for(wake, ThreadPollInterval, stopped);
  }
  // Set only after the last access to shared data.
  Player.threadFinished.store(true, std::memory_order_release);
  return nullptr;
}

// Ends live playback, with LiveLock held: the player thread is woken and
// joined, the device stops reading the ring and is closed, and the ring and
// the renderer go. Does nothing when nothing plays.
static void PlaybackEnd() {
  {
    // Set under the sleep's lock, so the thread either sees it before it
    // sleeps or is woken by the signal.
    std::lock_guard<std::mutex> wake(WakeLock);
    Player.stopRequested.store(true, std::memory_order_release);
  }
  WakeSignal.notify_all();
  if (Player.threadRunning) {
    pthread_join(Player.thread, nullptr);
    Player.threadRunning = false;
  }
  // The device stops reading the ring at once and is closed right after, so
  // nothing stale is heard and nothing more is played; then the ring goes.
  if (Player.openDevice) {
    Player.openDevice->reset();
    Player.openDevice->close();
    Player.openDevice = nullptr;
  }
  std::free(Player.outputRing);
  Player.outputRing = nullptr;
  XmRendererFree(Player.renderer);
  Player.renderer = nullptr;
  Player.song.store(nullptr, std::memory_order_release);
  Player.writeBlock = 0;
}

// Starts the song on the device, with LiveLock held and nothing playing.
static bool PlaybackStart(Song* song) {
  // A song loaded through the file callbacks plays only while they are registered.
  if (!song->loadedFromMemory && !Player.callbacks.open) return false;
  const XmAudioDevice* device = Player.audioDevice.load(std::memory_order_acquire);
  if (!device) return false;
  Player.renderer = XmRendererCreate(song);
  if (!Player.renderer) return false;
  Player.song.store(song, std::memory_order_release);
  if (!device->open()) return false;
  Player.openDevice = device;
  Player.outputRing = static_cast<int16_t*>(std::calloc(OutputRingBytes, 1));
  if (!Player.outputRing) return false;

  // The whole ring is rendered before the device starts at block 0.
  do {
    BlockRender();
  } while (Player.writeBlock != 0);
  device->play(Player.outputRing, RingFrames);

  // Cleared before the thread exists, so a SongStop at once still waits for it.
  Player.stopRequested.store(false, std::memory_order_release);
  Player.threadFinished.store(false, std::memory_order_release);
  if (device->threadless) return true;
  // Without a thread the device keeps looping the pre-rendered ring.
  Player.threadRunning = pthread_create(&Player.thread, nullptr, PlayerThread, nullptr) == 0;
  return true;
}

// ---- Operations ------------------------------------------------------------
void XmAudioDeviceSet(const XmAudioDevice* device) { Player.audioDevice.store(device, std::memory_order_release); }

bool SongStop(Song* song) {
  if (!song) return false;
  std::lock_guard<std::mutex> live(LiveLock);
  PlaybackEnd();
  return true;
}

bool SongPlay(Song* song) {
  if (!song) return false;
  std::lock_guard<std::mutex> live(LiveLock);
  PlaybackEnd();
  if (PlaybackStart(song)) return true;
  // What a failed start set up goes again.
  PlaybackEnd();
  return false;
}

void PlayerStopIfPlaying(const Song* song) {
  // A song that is not playing cannot start while its owner frees it, so a
  // look without the lock tells whether there is anything to stop.
  if (Player.song.load(std::memory_order_acquire) != song) return;
  std::lock_guard<std::mutex> live(LiveLock);
  if (Player.song.load(std::memory_order_acquire) == song) PlaybackEnd();
}

bool XmPlayerPump() {
  std::lock_guard<std::mutex> live(LiveLock);
  // A threaded device is rendered by its player thread alone.
  if (!Player.renderer || !Player.openDevice || !Player.outputRing || !Player.openDevice->threadless) return false;
  RingFill(Player.openDevice);
  return true;
}

bool XmPlayerPositionHeard(XmPlayerPosition* position) {
  std::lock_guard<std::mutex> live(LiveLock);
  if (!position || !Player.openDevice || !Player.outputRing) return false;
  uint64_t frames = Player.openDevice->framesPlayed();
  const uint64_t start = Player.blockStarts[RingBlockOf(frames)].load(std::memory_order_acquire);
  position->orderPos = BlockStartField(start, BlockStartOrderShift);
  position->pattern = BlockStartField(start, BlockStartPatternShift);
  position->row = BlockStartField(start, BlockStartRowShift);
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
