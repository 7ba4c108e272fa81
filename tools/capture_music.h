// The demo's music for a capture: the embedded tune rendered from its start,
// 16-bit stereo at 44100 Hz, exactly as the sound card receives it. The live
// device plays the pre-rendered ring from the song's start when the first
// frame is drawn, so the music heard while frame k (from 1) is shown starts
// at frame MusicFramesPerVideoFrame x (k - 1).
#pragma once
#include <cstdint>

#include "dod/xm.h"

constexpr int32_t VideoRate = 60;                                  // the show's frames per second
constexpr int32_t MusicFramesPerVideoFrame = XmMixRate / VideoRate; // 735, exactly
static_assert(MusicFramesPerVideoFrame * VideoRate == XmMixRate);

bool CaptureMusicStart();                              // load the tune and start at its beginning; false when it cannot
void CaptureMusicRender(int16_t* frames, int32_t count);  // the next count frames, interleaved left, right
void CaptureMusicStop();                               // release the tune
