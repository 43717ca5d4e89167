// Runs a fuzz target without libFuzzer: N inputs from a fixed-seed generator,
// biased towards the characters the parsers care about, then every file named
// on the command line. Prints a closing line so a test run shows what ran.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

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
  for (int a = 2; a < argc; ++a) {
    std::ifstream f(argv[a], std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  }
  std::printf("%ld passed, 0 failed\n", runs);
  return 0;
}
