/* dod-xm-sdl: live playback on the sound card through SDL2, for dod-xm. One
 * call makes SDL's default output the device of later SongPlay calls:
 *
 *   XmAudioDeviceSet(XmAudioDeviceSdl());
 *   SongPlay(song);                      // false: no sound device
 *
 * The device initialises SDL's audio subsystem when playback opens it and
 * ends it when playback closes it; the rest of SDL is the host's. The header
 * is plain C (C99 or later) and C++. */
#ifndef DOD_XM_SDL_H
#define DOD_XM_SDL_H

#include "dod/xm.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#pragma GCC visibility push(default)
#endif

const XmAudioDevice* XmAudioDeviceSdl(void);  /* the SDL2 audio device (SDL's default output) */

#if defined(__GNUC__)
#pragma GCC visibility pop
#endif

#ifdef __cplusplus
}
#endif

#endif /* DOD_XM_SDL_H */
