// The virtual audio device: plays nothing and never advances on its own. A
// test sets the number of bytes "played" by hand and then waits for the
// player thread to catch up, so the ring arithmetic is checked without a
// sound card and without waiting on real time.
#include <atomic>

#include "player/test_hooks.h"

// ---- Constants -------------------------------------------------------------
constexpr uint64_t VirtualFrameBytes = 4;

// ---- State -----------------------------------------------------------------
struct VirtualAudioState {
  std::atomic<bool> openFails;
  std::atomic<bool> open;
  std::atomic<bool> playing;
  std::atomic<const int16_t*> ring;
  std::atomic<uint64_t> bytesPlayed;
};

static VirtualAudioState Virtual;

// ---- Static helpers --------------------------------------------------------
static bool VirtualOpen() {
  if (Virtual.openFails.load()) return false;
  Virtual.open.store(true);
  Virtual.playing.store(false);
  Virtual.ring.store(nullptr);
  Virtual.bytesPlayed.store(0);
  return true;
}

static void VirtualPlay(const int16_t* ring, int32_t ringFrames) {
  if (!Virtual.open.load() || !ring || ringFrames <= 0) return;
  Virtual.bytesPlayed.store(0);
  Virtual.ring.store(ring);
  Virtual.playing.store(true);
}

static uint64_t VirtualFramesPlayed() {
  return Virtual.bytesPlayed.fetch_add(0) / VirtualFrameBytes;
}

static void VirtualReset() {
  Virtual.playing.store(false);
  Virtual.ring.store(nullptr);
}

static void VirtualClose() {
  VirtualReset();
  Virtual.open.store(false);
}

static const XmAudioDevice VirtualDevice = {"virtual", VirtualOpen, VirtualPlay, VirtualFramesPlayed,
                                          VirtualReset, VirtualClose, false};

// ---- Operations ------------------------------------------------------------
const XmAudioDevice* XmAudioDeviceVirtual() { return &VirtualDevice; }

void AudioVirtualBytesPlayedSet(uint64_t bytes) { Virtual.bytesPlayed.store(bytes); }

void AudioVirtualOpenFailSet(bool fail) { Virtual.openFails.store(fail); }

bool AudioVirtualIsOpen() { return Virtual.open.load(); }

bool AudioVirtualIsPlaying() { return Virtual.playing.load(); }

const int16_t* AudioVirtualRing() { return Virtual.ring.load(); }
