// Writes the benchmarks' busy-voices module to a file, for measuring other
// players on the same music:  bench_module OUT.xm
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "bench/bench_modules.h"

int main(int argc, char** argv) {
  if (argc != 2 || std::strcmp(argv[1], "--help") == 0) {
    std::fprintf(stderr, "usage: bench_module OUT.xm   (writes the 32-channel busy-voices module)\n");
    return 2;
  }
  std::vector<uint8_t> bytes = BusyVoicesModule();
  std::FILE* file = std::fopen(argv[1], "wb");
  if (!file) {
    std::fprintf(stderr, "bench_module: cannot create %s: %s\n", argv[1], std::strerror(errno));
    return 1;
  }
  bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  written = std::fclose(file) == 0 && written;
  if (!written) {
    std::fprintf(stderr, "bench_module: cannot write %s: %s\n", argv[1], std::strerror(errno));
    std::remove(argv[1]);
    return 1;
  }
  return 0;
}
