// dod-capture: runs the demo script on the headless back end and writes its
// frames as PNG files, so a run of the demo can be looked at frame by frame.
//
//   dod-capture --frames N [--every K] [--seed S] --out DIR
//
// Frames are numbered from 1; frame n is the back buffer as the n-th flip
// presents it. --every K keeps every K-th frame; --seed fixes the random
// generator so that a capture is reproducible.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "demo/script.h"
#include "tools/png_write.h"

static int Usage() {
  std::fprintf(stderr, "usage: dod-capture --frames N [--every K] [--seed S] --out DIR\n");
  return 2;
}

// Reads a whole decimal number into value; false unless the text is exactly one.
static bool NumberRead(const char* text, uint64_t max, uint64_t* value) {
  if (!text || !*text || *text == '-' || *text == '+') return false;
  errno = 0;
  char* end = nullptr;
  unsigned long long parsed = std::strtoull(text, &end, 10);
  if (errno != 0 || *end != '\0' || parsed > max) return false;
  *value = parsed;
  return true;
}

int main(int argc, char** argv) {
  uint64_t frames = 0, every = 1, seed = 0;
  bool haveFrames = false, haveSeed = false;
  const char* outDir = nullptr;
  for (int i = 1; i < argc; i++) {
    std::string arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (arg == "--frames" && NumberRead(value, 100000000, &frames) && frames > 0) haveFrames = true;
    else if (arg == "--every" && NumberRead(value, 100000000, &every) && every > 0) {}
    else if (arg == "--seed" && NumberRead(value, UINT32_MAX, &seed)) haveSeed = true;
    else if (arg == "--out" && value && *value) outDir = value;
    else {
      std::fprintf(stderr, "dod-capture: bad argument: %s%s%s\n", arg.c_str(), value ? " " : "", value ? value : "");
      return Usage();
    }
    i++;
  }
  if (!haveFrames || !outDir) return Usage();
  if (mkdir(outDir, 0777) != 0 && errno != EEXIST) {
    std::fprintf(stderr, "dod-capture: cannot create %s: %s\n", outDir, std::strerror(errno));
    return 1;
  }
  struct stat info;
  if (stat(outDir, &info) != 0 || !S_ISDIR(info.st_mode)) {
    std::fprintf(stderr, "dod-capture: %s is not a folder\n", outDir);
    return 1;
  }

  if (!DemoStart(DemoOptionsHeadless(haveSeed, static_cast<uint32_t>(seed)))) {
    std::fprintf(stderr, "dod-capture: the demo could not start\n");
    return 1;
  }
  bool progress = isatty(STDERR_FILENO);
  int status = 0;
  for (uint64_t frame = 1; frame <= frames; frame++) {
    DemoFrameDraw();
    ScreenFlip();
    if (frame % every != 0) continue;
    int32_t width = 0, height = 0;
    const Rgb* pixels = ScreenPixels(&width, &height);
    char name[32];
    std::snprintf(name, sizeof name, "/frame-%06llu.png", static_cast<unsigned long long>(frame));
    std::string path = std::string(outDir) + name;
    if (!PngWrite(path.c_str(), pixels, width, height)) {
      std::fprintf(stderr, "%sdod-capture: cannot write %s\n", progress ? "\n" : "", path.c_str());
      status = 1;
      break;
    }
    if (progress) std::fprintf(stderr, "\rframe %llu of %llu", static_cast<unsigned long long>(frame), static_cast<unsigned long long>(frames));
  }
  if (progress) std::fprintf(stderr, "\n");
  DemoShutdown();
  return status;
}
