// The sound card through SDL2 audio: an audio device for live playback, kept
// apart from the player core so that only hosts that want SDL2 link it. Its
// interface is the installed header dod/xm_sdl.h.
#pragma once
#include "dod/xm_sdl.h"
