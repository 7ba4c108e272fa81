// The music through a renderer of the embedded tune: independent of the
// demo's own (silent) playback, rendered in spans of any length.
#include "tools/capture_music.h"

#include "demo/assets.h"

// ---- Types -------------------------------------------------------------------------
struct MusicState {
  Song* song;
  Renderer* renderer;
};

// ---- State -------------------------------------------------------------------------
static MusicState Music;

// ---- Operations --------------------------------------------------------------------
bool CaptureMusicStart() {
  Music.song = SongLoadMemory(TuneModule, TuneModuleSize);
  Music.renderer = RendererCreate(Music.song);
  if (Music.renderer) return true;
  CaptureMusicStop();
  return false;
}

void CaptureMusicRender(int16_t* frames, int32_t count) { RendererRender(Music.renderer, frames, count); }

// Freeing the song also stops the demo's silent live playback: the capture
// stops the music only as the demo shuts down.
void CaptureMusicStop() {
  RendererFree(Music.renderer);
  SongFree(Music.song);
  Music = MusicState{};
}
