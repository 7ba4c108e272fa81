// The SDL2 audio back end. SDL's audio thread asks for the next span of
// samples; the callback copies it from the ring at a cursor that runs round
// the ring, and counts the frames it has taken in 64 bits, so the position
// never wraps (a 32-bit byte count would jump after about 6 h 46 min).
//
// The device is opened for exactly signed 16-bit stereo at 44100 Hz with no
// format changes allowed: whatever SDL's driver writes (the sound card, or
// the file of the disk driver) is the ring's bytes in order, after at most
// the silence SDL writes for a device that has not been started yet.
#include <SDL.h>

#include <atomic>
#include <cstring>

#include "player/sdl/audio_sdl.h"

// ---- Constants -------------------------------------------------------------
constexpr int SdlRate = XmMixRate;
constexpr int SdlChannels = 2;
constexpr int SdlBufferFrames = 1024;  // about 23 ms asked for at each callback
constexpr uint32_t SdlFrameBytes = 4;

// ---- State -----------------------------------------------------------------
struct SdlAudioState {
  bool subsystemUp;      // between a successful open and close
  SDL_AudioDeviceID device;
  const uint8_t* ring;   // null while not playing; changed only under the device lock
  uint32_t ringBytes;
  uint32_t cursor;       // byte offset of the next frame to copy; the callback's own
  std::atomic<uint64_t> framesPlayed;
};

static SdlAudioState Sdl;

// ---- Static helpers --------------------------------------------------------
// Runs on SDL's audio thread, with the device lock held.
static void SdlAudioCallback(void*, Uint8* stream, int length) {
  if (!Sdl.ring || Sdl.ringBytes == 0) {
    std::memset(stream, 0, static_cast<size_t>(length));
    return;
  }
  // Pairs with the read-modify-write in SdlFramesPlayed: blocks the player
  // thread wrote before its last position query are visible here.
  (void)Sdl.framesPlayed.load(std::memory_order_acquire);
  uint32_t remaining = static_cast<uint32_t>(length);
  uint8_t* out = stream;
  while (remaining > 0) {
    uint32_t chunk = Sdl.ringBytes - Sdl.cursor;
    if (chunk > remaining) chunk = remaining;
    std::memcpy(out, Sdl.ring + Sdl.cursor, chunk);
    out += chunk;
    remaining -= chunk;
    Sdl.cursor += chunk;
    if (Sdl.cursor == Sdl.ringBytes) Sdl.cursor = 0;
  }
  Sdl.framesPlayed.fetch_add(static_cast<uint32_t>(length) / SdlFrameBytes, std::memory_order_release);
}

static void SdlStopReading() {
  if (Sdl.device == 0) return;
  // Pausing takes the device lock, so no callback runs once it returns and
  // none reads the ring again: no stale audio after a stop.
  SDL_PauseAudioDevice(Sdl.device, 1);
  SDL_LockAudioDevice(Sdl.device);
  Sdl.ring = nullptr;
  Sdl.ringBytes = 0;
  Sdl.cursor = 0;
  SDL_UnlockAudioDevice(Sdl.device);
}

static SDL_AudioDeviceID SdlDeviceOpen() {
  SDL_AudioSpec want{};
  want.freq = SdlRate;
  want.format = AUDIO_S16SYS;
  want.channels = SdlChannels;
  want.samples = SdlBufferFrames;
  want.callback = SdlAudioCallback;
  SDL_AudioSpec have{};
  return SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
}

static bool SdlOpen() {
  if (Sdl.subsystemUp) return true;
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
  Sdl.device = SdlDeviceOpen();
  if (Sdl.device == 0) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return false;
  }
  Sdl.subsystemUp = true;
  Sdl.ring = nullptr;
  Sdl.ringBytes = 0;
  Sdl.cursor = 0;
  Sdl.framesPlayed.store(0, std::memory_order_relaxed);
  return true;
}

static void SdlPlay(const int16_t* ring, int32_t ringFrames) {
  if (Sdl.device == 0 || !ring || ringFrames <= 0) return;
  // SDL plays silence while a device is paused, and a device opens paused:
  // the one opened to find out whether sound is possible has been emitting
  // silence while the ring was rendered. A fresh device, started at once,
  // begins with the ring's first byte; only on a loaded machine may SDL's
  // thread get to write a silent buffer or two before the start.
  SdlStopReading();
  SDL_CloseAudioDevice(Sdl.device);
  Sdl.device = 0;
  Sdl.ring = reinterpret_cast<const uint8_t*>(ring);
  Sdl.ringBytes = static_cast<uint32_t>(ringFrames) * SdlFrameBytes;
  Sdl.cursor = 0;
  Sdl.framesPlayed.store(0, std::memory_order_release);
  Sdl.device = SdlDeviceOpen();
  if (Sdl.device == 0) {
    Sdl.ring = nullptr;
    Sdl.ringBytes = 0;
    return;
  }
  SDL_PauseAudioDevice(Sdl.device, 0);
}

static uint64_t SdlFramesPlayed() {
  // A read-modify-write rather than a load, so that it also publishes the
  // caller's earlier writes into the ring to the callback.
  return Sdl.framesPlayed.fetch_add(0, std::memory_order_acq_rel);
}

static void SdlReset() { SdlStopReading(); }

static void SdlClose() {
  if (!Sdl.subsystemUp) return;
  if (Sdl.device != 0) {
    SdlStopReading();
    SDL_CloseAudioDevice(Sdl.device);
    Sdl.device = 0;
  }
  Sdl.subsystemUp = false;
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

static const XmAudioDevice SdlDevice = {"sdl", SdlOpen, SdlPlay, SdlFramesPlayed, SdlReset, SdlClose, false};

// ---- Operations ------------------------------------------------------------
const XmAudioDevice* XmAudioDeviceSdl(void) { return &SdlDevice; }
