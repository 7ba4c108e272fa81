/* A host whose own names are ones the player library uses inside: its
 * variables, functions and types must stay the host's, and the library must
 * still play. Built as C and as C++ (where the functions' names carry the
 * same signatures as the library's own).   usage: collide TUNE.xm */
#include <dod/xm.h>

#include <stdio.h>
#include <stdlib.h>

struct Renderer { int32_t frames; };
struct Voice;
struct PlayerStream;

int Player = 7;
int EmptySample[3] = {1, 2, 3};
int CurrentSong = 11;

struct PlayerStream* StreamOpen(const char* name) {
  (void)name;
  Player += 100;
  return NULL;
}

void MixVoices(struct Voice* voices, float* destination, int32_t count) {
  (void)voices;
  (void)destination;
  Player += count;
}

int main(int argc, char** argv) {
  static unsigned char module[1 << 20];
  static int16_t frames[2 * 44100];
  struct Renderer own = {0};
  size_t size;
  FILE* file;
  Song* song;
  XmRenderer* renderer;
  int32_t i, loud = 0;
  if (argc != 2 || !(file = fopen(argv[1], "rb"))) return 2;
  size = fread(module, 1, sizeof module, file);
  fclose(file);
  song = SongLoadMemory(module, size);
  if (!song) return fprintf(stderr, "collide: %s\n", XmLastError()), 1;
  renderer = XmRendererCreate(song);
  own.frames = XmRendererRender(renderer, frames, 44100);
  for (i = 0; i < 2 * own.frames; i++) loud |= frames[i] != 0;
  XmRendererFree(renderer);
  SongFree(song);
  if (own.frames != 44100 || !loud) return fprintf(stderr, "collide: the library rendered no sound\n"), 1;
  if (Player != 7 || EmptySample[2] != 3 || CurrentSong != 11 || StreamOpen("") || Player != 107) {
    return fprintf(stderr, "collide: the library changed or called the program's own names\n"), 1;
  }
  return 0;
}
