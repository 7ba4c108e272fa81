// What the player's own tests and the demo's tests reach inside live
// playback: the virtual device moved by hand and the catch-up with the
// player thread. Not part of the public interface.
#pragma once
#include <cstdint>

#include "dod/xm.h"

void AudioVirtualBytesPlayedSet(uint64_t bytes);  // the virtual device's play position, in bytes since play (frames = bytes / 4)
void AudioVirtualOpenFailSet(bool fail);          // make the next opens of the virtual device fail, as with no sound card
bool AudioVirtualIsOpen();                        // the virtual device is open and not yet closed
bool AudioVirtualIsPlaying();                     // started by play and not reset since
const int16_t* AudioVirtualRing();                // the ring handed to play, null when not playing

// Waits until the player thread has acted on the device position as it is now
// (for tests that move the virtual device by hand); false when no thread runs
// or it does not answer within a minute.
bool PlayerThreadCatchUp();
