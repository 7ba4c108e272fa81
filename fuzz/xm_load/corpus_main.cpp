// Runs a fuzz target (the one it is linked with) once over every file of the
// folders (or files) given on the command line; a folder that does not exist
// is skipped. Used where no fuzzing engine is at hand, as a regression test.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// ---- Static helpers --------------------------------------------------------------
static bool FileRun(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return false;
  }
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  return true;
}

// ---- Operations --------------------------------------------------------------------
int main(int argc, char** argv) {
  int32_t runs = 0;
  bool ok = true;
  for (int k = 1; k < argc; k++) {
    std::filesystem::path path(argv[k]);
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) {
      for (const auto& entry : std::filesystem::directory_iterator(path)) {
        if (!entry.is_regular_file()) continue;
        ok = FileRun(entry.path()) && ok;
        runs++;
      }
    } else if (std::filesystem::is_regular_file(path, error)) {
      ok = FileRun(path) && ok;
      runs++;
    }
  }
  std::printf("%s: %d inputs\n", std::filesystem::path(argv[0]).filename().c_str(), runs);
  return ok ? 0 : 1;
}
