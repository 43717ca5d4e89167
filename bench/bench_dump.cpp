// Peak memory of a whole tessvane-cli process writing an object to a host
// file, for an object of 1 MiB (selector 11, the flash data array) beside one
// of 16 MiB (selector 28, four segments) of the simulated target: a dump to a
// file in both modes, a dump to standard output and a save of the object.
// The bytes go through in blocks, so the two peaks must lie within 5 MB of
// each other whatever the object's length; every file written is compared
// with the object's bytes.
//
//   bench_dump [--runs N]
//
// Exit 1 when a run fails, a file differs from the object or a pair of
// peaks lies 5 MB or more apart.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sim/target.h"
#include "sim/world.h"

#ifndef TESSVANE_CLI_BINARY
#define TESSVANE_CLI_BINARY "tessvane-cli"
#endif

namespace {

namespace fs = std::filesystem;

constexpr double kLimitMb = 5.0;

struct Object {
  const char* name;
  uint32_t selector;
  uint64_t length;
};
constexpr Object kSmall{"1 MiB", 0x11, 1u << 20};
constexpr Object kLarge{"16 MiB", tv::sim::sel::Big16M, 16u << 20};

struct Way {
  const char* name;
  std::vector<std::string> args;  // before the selector; "FILE" marks the file, none: standard output
  std::vector<std::string> after;
};

// One run: the peak resident memory in MB, or a negative number when the
// command failed.
double runOnce(const std::vector<std::string>& args, const std::string& stdoutFile) {
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    const int out = stdoutFile.empty() ? open("/dev/null", O_WRONLY)
                                       : open(stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int devnull = open("/dev/null", O_WRONLY);
    if (out < 0 || devnull < 0) _exit(126);
    dup2(out, STDOUT_FILENO);
    dup2(devnull, STDERR_FILENO);
    std::vector<std::string> a = args;
    std::vector<char*> argv;
    for (auto& s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return -1;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // KiB on Linux
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Whether `file` holds exactly the object's bytes (CPU 01 of a fresh world).
// Compared a block at a time: a forked child's peak starts from this
// process's own, which must stay small.
bool sameAsObject(const fs::path& file, const Object& o) {
  static auto target = tv::sim::Target::create("sim");
  std::error_code ec;
  if (fs::file_size(file, ec) != o.length || ec) return false;
  std::ifstream in(file, std::ios::binary);
  std::vector<char> want(64u << 10), got(want.size());
  for (uint64_t at = 0; at < o.length; at += want.size()) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(want.size(), o.length - at));
    if (target->world().cpu(1)->readObject(o.selector, at, reinterpret_cast<uint8_t*>(want.data()), n) !=
            tv::sim::Access::Ok ||
        !in.read(got.data(), static_cast<std::streamsize>(n)) || !std::equal(want.begin(), want.begin() + n, got.begin()))
      return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 3;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: bench_dump [--runs N]\n");
      return 2;
    }
  }
  const fs::path dir = fs::temp_directory_path() / ("tessvane-bench-dump-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string settings = (dir / "Tessvane.ini").string();
  std::ofstream(settings) << "; bench settings\n";
  const std::string file = (dir / "out.bin").string();

  const std::vector<Way> ways = {
      {"dump -o FILE, binary", {"--binary", "dump"}, {"-o", "FILE"}},
      {"dump -o FILE, text", {"--text", "dump"}, {"-o", "FILE"}},
      {"dump > FILE, binary", {"--binary", "dump"}, {}},
      {"save-object FILE, binary", {"--binary", "save-object"}, {"FILE"}},
  };
  std::printf("peak resident memory of tessvane-cli --device sim, median of %d runs\n", runs);
  std::printf("  %-26s %10s %10s %12s\n", "", kSmall.name, kLarge.name, "difference");
  bool ok = true;
  for (const Way& w : ways) {
    double peak[2] = {};
    for (int k = 0; k < 2; ++k) {
      const Object& o = k == 0 ? kSmall : kLarge;
      std::vector<std::string> args = {TESSVANE_CLI_BINARY, "--settings", settings, "--device", "sim"};
      args.insert(args.end(), w.args.begin(), w.args.end());
      char sel[8];
      std::snprintf(sel, sizeof sel, "%X", o.selector);
      args.push_back(sel);
      bool toStdout = true;
      for (const std::string& a : w.after) {
        args.push_back(a == "FILE" ? file : a);
        if (a == "FILE") toStdout = false;
      }
      std::vector<double> peaks;
      for (int r = 0; r < runs; ++r) {
        fs::remove(file);
        const double mb = runOnce(args, toStdout ? file : std::string());
        if (mb < 0 || !sameAsObject(file, o)) {
          std::fprintf(stderr, "%s of %s: the run failed or the file differs from the object\n", w.name, o.name);
          ok = false;
          break;
        }
        peaks.push_back(mb);
      }
      peak[k] = median(peaks);
    }
    const double diff = peak[1] - peak[0];
    const bool within = std::fabs(diff) < kLimitMb;
    ok = ok && within;
    std::printf("  %-26s %7.1f MB %7.1f MB %+9.1f MB%s\n", w.name, peak[0], peak[1], diff,
                within ? "" : "  (5 MB or more apart)");
  }
  fs::remove_all(dir);
  return ok ? 0 : 1;
}
