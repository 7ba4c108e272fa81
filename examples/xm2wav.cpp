// xm2wav: renders one pass of an XM module to a 16-bit stereo WAV file with
// the dod-xm player library.   usage: xm2wav IN.xm OUT.wav
#include <dod/xm.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Appends text, or a little-endian value of `bytes` bytes.
static void Put(std::string& out, const char* text) { out += text; }
static void Put(std::string& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; i++) out += static_cast<char>(value >> (8 * i));
}

int main(int argc, char** argv) {
  if (argc != 3) return std::fprintf(stderr, "usage: xm2wav IN.xm OUT.wav\n"), 2;
  std::ifstream in(argv[1], std::ios::binary);
  std::vector<char> module((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Song* song = SongLoadMemory(module.data(), module.size());
  if (!song) return std::fprintf(stderr, "xm2wav: %s: %s\n", argv[1], XmLastError()), 1;

  std::string data;  // left, right, left, right, ... as little-endian 16-bit values
  XmRenderer* renderer = XmRendererCreate(song);
  int16_t frames[2 * 4096];
  for (int32_t n; (n = XmRendererRenderPass(renderer, frames, 4096)) > 0;) {
    for (int32_t i = 0; i < 2 * n; i++) Put(data, static_cast<uint16_t>(frames[i]), 2);
  }
  XmRendererFree(renderer);
  SongFree(song);

  std::string wav;  // RIFF header, format chunk (PCM, 2 channels, 16 bits), data chunk
  Put(wav, "RIFF"), Put(wav, 36 + static_cast<uint32_t>(data.size()), 4), Put(wav, "WAVEfmt ");
  Put(wav, 16, 4), Put(wav, 1, 2), Put(wav, 2, 2), Put(wav, XmMixRate, 4), Put(wav, 4 * XmMixRate, 4);
  Put(wav, 4, 2), Put(wav, 16, 2), Put(wav, "data"), Put(wav, static_cast<uint32_t>(data.size()), 4);
  std::ofstream out(argv[2], std::ios::binary);
  out << wav << data;
  return out.good() ? 0 : (std::fprintf(stderr, "xm2wav: %s: cannot write\n", argv[2]), 1);
}
