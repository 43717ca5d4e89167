// Where the programs and the example files are, found when a test runs: no
// path of the checkout or of the build folder is compiled into a test, so a
// fresh checkout's build is served from the compiler cache.
//   - the programs are built beside the test programs (build/bin);
//   - the examples are under $TESSVANE_SOURCE_DIR (ctest sets it), else
//     under the first folder above the test program that holds them (a build
//     folder inside the checkout).
#pragma once

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace tv::test {

// The folder of the running test program.
inline std::filesystem::path ProgramFolder() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return std::filesystem::current_path();
  return std::filesystem::path(std::string(buf, static_cast<size_t>(n))).parent_path();
}

// A program of the build ("tessvane-cli", "tessvane-sim", ...).
inline std::string ProgramPath(const char* name) { return (ProgramFolder() / name).string(); }

// The examples folder of the checkout, without a slash at the end.
inline std::string ExamplesDir() {
  if (const char* source = std::getenv("TESSVANE_SOURCE_DIR"); source && *source)
    return (std::filesystem::path(source) / "examples").string();
  std::error_code ec;
  for (std::filesystem::path p = ProgramFolder(); !p.empty(); p = p.parent_path()) {
    if (std::filesystem::exists(p / "examples" / "x16.isa", ec)) return (p / "examples").string();
    if (p == p.parent_path()) break;
  }
  return "examples";
}

// A file of the examples folder.
inline std::string ExampleFile(const std::string& name) { return ExamplesDir() + "/" + name; }

}  // namespace tv::test
