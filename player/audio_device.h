// Audio devices: the small interface through which the player thread hands
// its output ring to a sound back end. A device plays one ring of signed
// 16-bit stereo frames at 44100 frames per second, endlessly, from its first
// byte, and reports how many frames it has taken from the ring so far.
//
// Only the caller's thread (the one that runs SongPlay and SongStop) opens,
// starts, resets and closes a device. framesPlayed may be called from any
// thread while the device is open; it also hands everything the caller wrote
// into the ring before the call over to the device's reader, so a block
// written after the device left it is seen whole when the device comes back.
#pragma once
#include <cstdint>

struct AudioDevice {
  const char* name;                                          // short name for messages ("sdl", "virtual")
  bool (*open)();                                            // open for 16-bit stereo 44100 Hz, silent; false if no device
  void (*play)(const int16_t* ring, int32_t ringFrames);     // start looping the ring from frame 0; the count restarts at 0
  uint64_t (*framesPlayed)();                                // frames taken from the ring since play, across repetitions
  void (*reset)();                                           // stop at once: the ring is not read again
  void (*close)();                                           // release the device (reset first if still playing)
};

// ---- Back ends ---------------------------------------------------------------
const AudioDevice* AudioDeviceSdl();      // the sound card through SDL2 audio (the default)
const AudioDevice* AudioDeviceVirtual();  // no sound: a test moves the play position by hand

// ---- Virtual device controls (tests) ------------------------------------------
void AudioVirtualBytesPlayedSet(uint64_t bytes);  // the play position, in bytes since play (frames = bytes / 4)
void AudioVirtualOpenFailSet(bool fail);          // make the next opens fail, as with no sound card
bool AudioVirtualIsOpen();                        // open and not yet closed
bool AudioVirtualIsPlaying();                     // started by play and not reset since
const int16_t* AudioVirtualRing();                // the ring handed to play, null when not playing
