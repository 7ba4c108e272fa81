// The sound card through SDL2 audio: an audio device for live playback, kept
// apart from the player core so that only hosts that want SDL2 link it.
#pragma once
#include "dod/xm.h"

const XmAudioDevice* XmAudioDeviceSdl(); // the SDL2 audio device (SDL's default output)
