/* xm2wav: renders one pass of an XM module to a 16-bit stereo WAV file with
 * the dod-xm player library, in plain C.   usage: xm2wav IN.xm OUT.wav
 * On failure the output file is removed: it is complete or absent. */
#include <dod/xm.h>

#include <stdio.h>
#include <stdlib.h>

#define ChunkFrames 4096
#define WavHeaderBytes 44
#define WavDataMax (0xFFFFFFFFu - 36u) /* the RIFF chunk size must fit in 32 bits */

/* Reads the whole file (at most XmSongMaxBytes, all a load looks at) into a
 * new buffer; null when it cannot be read. */
static unsigned char* FileRead(const char* path, size_t* size) {
  FILE* file = fopen(path, "rb");
  unsigned char* data = NULL;
  size_t used = 0, capacity = 0;
  if (!file) return NULL;
  for (;;) {
    if (used == capacity) {
      size_t grown = capacity ? 2 * capacity : 65536;
      unsigned char* bigger;
      if (capacity >= XmSongMaxBytes) break;
      if (grown > XmSongMaxBytes) grown = XmSongMaxBytes;
      bigger = (unsigned char*)realloc(data, grown);
      if (!bigger) {
        free(data);
        fclose(file);
        return NULL;
      }
      data = bigger;
      capacity = grown;
    }
    {
      size_t got = fread(data + used, 1, capacity - used, file);
      used += got;
      if (got == 0) break;
    }
  }
  if (ferror(file)) {
    free(data);
    data = NULL;
  }
  fclose(file);
  *size = used;
  return data;
}

/* Stores a little-endian value of `bytes` bytes at out. */
static void Put(unsigned char* out, uint32_t value, int bytes) {
  int i;
  for (i = 0; i < bytes; i++) out[i] = (unsigned char)(value >> (8 * i));
}

/* The 44-byte header of a PCM WAV file (2 channels, 16 bits, XmMixRate). */
static void WavHeader(unsigned char* header, uint32_t dataBytes) {
  static const char* const tags = "RIFFWAVEfmt data";
  int i;
  for (i = 0; i < 4; i++) {
    header[i] = (unsigned char)tags[i];
    header[8 + i] = (unsigned char)tags[4 + i];
    header[12 + i] = (unsigned char)tags[8 + i];
    header[36 + i] = (unsigned char)tags[12 + i];
  }
  Put(header + 4, 36 + dataBytes, 4);
  Put(header + 16, 16, 4);
  Put(header + 20, 1, 2);
  Put(header + 22, 2, 2);
  Put(header + 24, XmMixRate, 4);
  Put(header + 28, 4 * XmMixRate, 4);
  Put(header + 32, 4, 2);
  Put(header + 34, 16, 2);
  Put(header + 40, dataBytes, 4);
}

/* Renders the pass into out after a header, then writes the header with the
 * real sizes. False when the file cannot be written or grows too large. */
static bool WavWrite(FILE* out, XmRenderer* renderer) {
  static int16_t frames[2 * ChunkFrames];
  static unsigned char bytes[4 * ChunkFrames];
  unsigned char header[WavHeaderBytes] = {0};
  uint32_t dataBytes = 0;
  int32_t n;
  if (fwrite(header, 1, sizeof header, out) != sizeof header) return false;
  while ((n = XmRendererRenderPass(renderer, frames, ChunkFrames)) > 0) {
    int32_t i;
    size_t length = (size_t)n * 4;
    if (length > WavDataMax - dataBytes) return false;
    for (i = 0; i < 2 * n; i++) Put(bytes + 2 * i, (uint16_t)frames[i], 2);
    if (fwrite(bytes, 1, length, out) != length) return false;
    dataBytes += (uint32_t)length;
  }
  WavHeader(header, dataBytes);
  if (fseek(out, 0, SEEK_SET) != 0) return false;
  return fwrite(header, 1, sizeof header, out) == sizeof header;
}

int main(int argc, char** argv) {
  size_t size = 0;
  unsigned char* module;
  Song* song;
  XmRenderer* renderer;
  FILE* out;
  bool written;
  if (argc != 3) {
    fprintf(stderr, "usage: xm2wav IN.xm OUT.wav\n");
    return 2;
  }
  module = FileRead(argv[1], &size);
  if (!module) {
    fprintf(stderr, "xm2wav: %s: cannot read the file\n", argv[1]);
    return 1;
  }
  song = SongLoadMemory(module, size);
  free(module);
  if (!song) {
    fprintf(stderr, "xm2wav: %s: %s\n", argv[1], XmLastError());
    return 1;
  }
  renderer = XmRendererCreate(song);
  out = renderer ? fopen(argv[2], "wb") : NULL;
  if (!out) {
    fprintf(stderr, "xm2wav: %s: %s\n", argv[2], renderer ? "cannot create the file" : "out of memory");
    XmRendererFree(renderer);
    SongFree(song);
    return 1;
  }
  written = WavWrite(out, renderer);
  written = (fclose(out) == 0) && written;
  XmRendererFree(renderer);
  SongFree(song);
  if (!written) {
    remove(argv[2]);
    fprintf(stderr, "xm2wav: %s: cannot write the file (disk full, or over 4 GiB of sound)\n", argv[2]);
    return 1;
  }
  return 0;
}
