/* xmplay: plays an XM module on the sound card (SDL2's default output) until
 * Enter is pressed or the input ends, in plain C. It reads the module through
 * the player's file callbacks, here over stdio.   usage: xmplay IN.xm */
#include <dod/xm_sdl.h>

#include <stdio.h>

/* The five file callbacks over stdio streams. */
static StreamHandle FileOpen(const char* name) { return fopen(name, "rb"); }
static int32_t FileClose(StreamHandle handle) { return fclose((FILE*)handle); }
static int32_t FileRead(void* buffer, int32_t count, StreamHandle handle) {
  return count > 0 ? (int32_t)fread(buffer, 1, (size_t)count, (FILE*)handle) : 0;
}
static int32_t FileSeek(StreamHandle handle, int32_t offset, int32_t mode) {
  return fseek((FILE*)handle, offset, mode == 1 ? SEEK_CUR : SEEK_SET);
}
static int32_t FileTell(StreamHandle handle) { return (int32_t)ftell((FILE*)handle); }

int main(int argc, char** argv) {
  Song* song;
  XmSongInfo info;
  if (argc != 2) {
    fprintf(stderr, "usage: xmplay IN.xm\n");
    return 2;
  }
  PlayerSetFileCallbacks(FileOpen, FileClose, FileRead, FileSeek, FileTell);
  song = SongLoad(argv[1], NULL);
  if (!song) {
    fprintf(stderr, "xmplay: %s: %s\n", argv[1], XmLastError());
    return 1;
  }
  XmAudioDeviceSet(XmAudioDeviceSdl());
  if (!SongPlay(song)) {
    fprintf(stderr, "xmplay: no sound device to play on\n");
    SongFree(song);
    return 1;
  }
  XmSongInfoGet(song, &info);
  printf("playing \"%s\" (%d channels, player %s); Enter stops\n", info.name, (int)info.channelCount, XmVersion());
  while (getchar() != '\n' && !feof(stdin) && !ferror(stdin)) continue;
  SongFree(song); /* stops the playback first */
  return 0;
}
