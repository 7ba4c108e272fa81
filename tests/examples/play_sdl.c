/* Live playback through the installed SDL2 device, set with its one call.
 * With SDL_AUDIODRIVER=dummy no sound card is needed.   usage: play_sdl TUNE.xm */
#include <dod/xm_sdl.h>

#include <stdio.h>

int main(int argc, char** argv) {
  static unsigned char module[1 << 20];
  FILE* file;
  size_t size;
  Song* song;
  bool played, stopped;
  if (argc != 2 || !(file = fopen(argv[1], "rb"))) return 2;
  size = fread(module, 1, sizeof module, file);
  fclose(file);
  song = SongLoadMemory(module, size);
  if (!song) return fprintf(stderr, "play_sdl: %s\n", XmLastError()), 1;
  XmAudioDeviceSet(XmAudioDeviceSdl());
  played = SongPlay(song);
  stopped = SongStop(song);
  SongFree(song);
  if (!played || !stopped) return fprintf(stderr, "play_sdl: the SDL device did not play\n"), 1;
  return 0;
}
