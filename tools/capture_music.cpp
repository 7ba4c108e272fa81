// The music through a renderer of the embedded tune: independent of the
// demo's own (silent) playback, rendered in spans of any length.
#include "tools/capture_music.h"

#include "demo/assets.h"

// ---- Types -------------------------------------------------------------------------
struct MusicState {
  Song* song;
  XmRenderer* renderer;
};

// ---- State -------------------------------------------------------------------------
static MusicState Music;

// ---- Operations --------------------------------------------------------------------
bool CaptureMusicStart() {
  Music.song = SongLoadMemory(TuneModule, TuneModuleSize);
  Music.renderer = XmRendererCreate(Music.song);
  if (Music.renderer) return true;
  CaptureMusicStop();
  return false;
}

void CaptureMusicRender(int16_t* frames, int32_t count) { XmRendererRender(Music.renderer, frames, count); }

// Freeing the song also stops the demo's silent live playback: the capture
// stops the music only as the demo shuts down.
void CaptureMusicStop() {
  XmRendererFree(Music.renderer);
  SongFree(Music.song);
  Music = MusicState{};
}
