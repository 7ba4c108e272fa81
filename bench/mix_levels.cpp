// Levels of modules as each mixing style renders them: one pass (at most
// the given seconds) of each module at 44100 Hz, 16-bit stereo, and per
// style the RMS and the peak in dB of full scale and the share of values
// clipped (at -32768 or 32767). A measuring program, not a test.
//
//   build/bench/mix_levels [--seconds S] MODULE.xm ...
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "dod/xm.h"

namespace {

struct Style {
  const char* name;
  int32_t mixing;
};

#if defined(XmMixingFt2)
// Chosen by the preprocessor, so the program also builds against a dod/xm.h without the macro
// XmMixingFt2; each module then gets one row instead of two.
const Style Styles[] = {{"default", XmMixingDefault}, {"ft2", XmMixingFt2}};
#else
// The 0 only fills the field: in this build LevelsMeasure ignores it and keeps the default
// options.
const Style Styles[] = {{"default", 0}};
#endif

struct Levels {
  double rmsDb;
  double peakDb;
  double clippedPercent;
  int64_t frames;
};

// Amplitude ratio to decibels: 1.0 gives 0 dB, 0.5 about -6.02. Silence gives minus infinity,
// since the logarithm of 0 has no finite value.
double Db(double level) {
  return level > 0 ? 20.0 * std::log10(level) : -INFINITY;
}

// Returns false only when no renderer can be created, and then leaves *levels untouched. The song
// stays the caller's; the renderer is freed here.
bool LevelsMeasure(const Song* song, const Style& style, double seconds, Levels* levels) {
  XmRenderOptions options;
  XmRenderOptionsDefault(&options);
#if defined(XmMixingFt2)
  options.mixing = style.mixing;
#else
  (void)style;
#endif
  XmRenderer* renderer = XmRendererCreateWith(song, &options);
  if (!renderer) return false;
  // A limit in frames, not values: 600 seconds at 44100 Hz are 26460000. It is tested between
  // blocks, so the last block is always counted whole.
  const int64_t most = static_cast<int64_t>(seconds * options.rate);
  // Room for 4096 stereo frames of 16-bit values; a wider output format would need a larger
  // buffer.
  std::vector<int16_t> frames(2 * 4096);
  double squares = 0;
  int32_t peak = 0;
  int64_t clipped = 0;
  int64_t total = 0;
  while (total < most) {
    const int32_t n = XmRendererRenderPass(renderer, frames.data(), 4096);
    if (n <= 0) break;
    for (int32_t k = 0; k < 2 * n; k++) {
      const int32_t value = frames[size_t(k)];
      squares += double(value) * value;
      // Widened to 32 bits before std::abs, so -32768 becomes 32768, which is exactly 0 dB below.
      peak = std::max(peak, std::abs(value));
      clipped += value == INT16_MIN || value == INT16_MAX;
    }
    total += n;
  }
  XmRendererFree(renderer);
  const double values = 2.0 * double(total);
  levels->frames = total;
  // The floor of 1 keeps a render of no frames from dividing by zero; it then reports minus
  // infinity dB and 0 % clipped.
  levels->rmsDb = Db(std::sqrt(squares / std::max(values, 1.0)) / 32768.0);
  levels->peakDb = Db(peak / 32768.0);
  levels->clippedPercent = 100.0 * double(clipped) / std::max(values, 1.0);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 600;
  int first = 1;
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::printf("usage: mix_levels [--seconds S] MODULE.xm ...\n"
                "RMS, peak (dB of full scale) and clipped share of one pass of each module, per mixing style.\n");
    return 0;
  }
  if (argc > 2 && std::strcmp(argv[1], "--seconds") == 0) {
    seconds = std::atof(argv[2]);
    first = 3;
  }
  // std::atof turns text that is no number into 0, which this rejects too; the negated test also
  // catches NaN.
  if (first >= argc || !(seconds > 0)) {
    std::fprintf(stderr, "mix_levels: give one or more modules (and a positive --seconds); see --help\n");
    return 2;
  }
  std::printf("| module | style | seconds | RMS dB | peak dB | clipped %% |\n|---|---|---:|---:|---:|---:|\n");
  int failures = 0;
  for (int a = first; a < argc; a++) {
    std::ifstream file(argv[a], std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    // Reading through buffer iterators leaves the stream's state alone, so this tests the opening;
    // an empty file still goes to SongLoadMemory.
    Song* song = file ? SongLoadMemory(bytes.data(), bytes.size()) : nullptr;
    if (!song) {
      std::fprintf(stderr, "mix_levels: %s: %s\n", argv[a], file ? XmLastError() : "cannot be read");
      failures++;
      continue;
    }
    const char* name = std::strrchr(argv[a], '/') ? std::strrchr(argv[a], '/') + 1 : argv[a];
    for (const Style& style : Styles) {
      Levels levels{};
      if (!LevelsMeasure(song, style, seconds, &levels)) {
        std::fprintf(stderr, "mix_levels: %s: %s\n", argv[a], XmLastError());
        failures++;
        // Goes on to the next style, so the song is still freed after the loop.
        continue;
      }
      std::printf("| %s | %s | %.1f | %.2f | %.2f | %.4f |\n", name, style.name, double(levels.frames) / 44100.0,
                  levels.rmsDb, levels.peakDb, levels.clippedPercent);
    }
    SongFree(song);
  }
  return failures ? 1 : 0;
}
