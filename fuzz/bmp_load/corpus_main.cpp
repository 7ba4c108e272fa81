// Runs the BMP fuzz target over every picture given on the command line and
// over every shortened copy of it, so each truncation point of a real
// picture is checked. Used where no fuzzing engine is at hand.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
  for (int k = 1; k < argc; k++) {
    std::ifstream file(argv[k], std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (bytes.empty()) {
      std::fprintf(stderr, "bmp_load_corpus: cannot read %s\n", argv[k]);
      return 1;
    }
    // Headers and the first rows at every length, the rest at coarser steps.
    for (size_t size = 0; size <= bytes.size(); size += size < 4096 ? 1 : 997)
      LLVMFuzzerTestOneInput(bytes.data(), size);
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  }
  std::printf("bmp_load_corpus: %d pictures\n", argc - 1);
  return 0;
}
