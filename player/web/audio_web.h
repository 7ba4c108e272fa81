// The page's sound through Web Audio: an audio device for live playback in
// the browser build. It has no thread of its own (the page has one thread):
// the host calls XmPlayerPump at every display refresh and whenever the
// device wakes it (Module.onAudioWake, every 46 ms of sound, hidden page or
// not), and each pump first asks the device how far it has played, which is
// when the device takes the next frames from the ring and hands them to the
// browser's audio thread, timed by the audio clock.
#pragma once
#include <cstdint>

#include "dod/xm.h"

const XmAudioDevice* XmAudioDeviceWeb(); // the Web Audio device (threadless); opening fails without Web Audio
void AudioWebStart();                 // from a user gesture (a click): sound may start; until then the device plays nothing and its clock stands still
uint64_t AudioWebFramesHeard();       // frames heard since play, as the last pump found them (0 before the clock runs)

// ---- Recording (tests) ----------------------------------------------------------
bool AudioWebRecord(int32_t frames);              // keep a copy of the first frames taken from the ring after each play; false when out of memory
const int16_t* AudioWebRecording(int32_t* frames);  // what has been kept so far (frames set), interleaved left/right
