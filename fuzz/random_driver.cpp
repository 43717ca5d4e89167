// Runs a fuzz target without libFuzzer: N inputs from a fixed-seed generator,
// biased towards the characters the parsers care about, then every file named
// on the command line (a folder stands for the files in it, the seed corpus).
// Prints a closing line so a test run shows what ran.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

void runFile(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    std::exit(1);
  }
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
  long runs = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1000;
  std::mt19937_64 rng(0x7E55BA9Eu);
  static const char interesting[] = "0123456789ABCDEFabcdef \r\n\t=[];#@ROWBGLPSC\x08\x9B\xBB";
  std::vector<uint8_t> input;
  for (long i = 0; i < runs; ++i) {
    const size_t size = rng() % (i % 10 == 0 ? 4096 : 300);
    input.resize(size);
    for (auto& b : input) {
      const uint64_t r = rng();
      b = (r & 3) ? static_cast<uint8_t>(interesting[(r >> 2) % (sizeof interesting - 1)]) : static_cast<uint8_t>(r >> 8);
    }
    LLVMFuzzerTestOneInput(input.data(), input.size());
  }
  size_t files = 0;
  for (int a = 2; a < argc; ++a) {
    const std::filesystem::path arg(argv[a]);
    std::vector<std::filesystem::path> paths;
    if (std::filesystem::is_directory(arg)) {
      for (const auto& entry : std::filesystem::directory_iterator(arg))
        if (entry.is_regular_file()) paths.push_back(entry.path());
      std::sort(paths.begin(), paths.end());
    } else {
      paths.push_back(arg);
    }
    for (const auto& p : paths) runFile(p);
    files += paths.size();
  }
  std::printf("%ld random inputs and %zu files passed, 0 failed\n", runs, files);
  return 0;
}
