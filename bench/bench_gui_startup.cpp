// Start-up of the tessvane main window as a whole process: from the exec to
// the first painted window, to the exit, and the peak resident memory.
//
//   bench_gui_startup [--runs N] [--device ID] [--platform NAME]
//
// Each run starts tessvane with --exit-after-paint and a fresh settings file;
// the program prints the monotonic time of its first paint and closes. The
// platform is "offscreen" unless given (use xcb with a display for a real
// X server). Goals: first paint under 300 ms, peak memory under 60 MB.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#ifndef TESSVANE_BINARY
#define TESSVANE_BINARY "tessvane"
#endif

namespace {

int64_t monotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

struct Run {
  double firstPaintMs = -1;
  double exitMs = 0;
  double peakMb = 0;
  bool ok = false;
};

Run runOnce(const std::string& settings, const std::string& device) {
  Run r;
  int out[2];
  if (pipe(out) != 0) return r;
  std::filesystem::remove(settings);
  const int64_t t0 = monotonicNs();
  const pid_t pid = fork();
  if (pid < 0) return r;
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    // Qt's start-up notes would drown the figures.
    const int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0) dup2(devnull, STDERR_FILENO);
    close(out[0]);
    close(out[1]);
    std::vector<std::string> args = {TESSVANE_BINARY, "--exit-after-paint", "--settings", settings};
    if (!device.empty()) {
      args.push_back("--device");
      args.push_back(device);
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  std::string text;
  char buf[512];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  const int64_t t1 = monotonicNs();
  r.exitMs = static_cast<double>(t1 - t0) / 1e6;
  r.peakMb = static_cast<double>(usage.ru_maxrss) / 1024.0;  // KiB on Linux
  const std::string key = "first-paint-monotonic-ns ";
  const size_t at = text.find(key);
  if (at != std::string::npos) {
    r.firstPaintMs = static_cast<double>(std::strtoll(text.c_str() + at + key.size(), nullptr, 10) - t0) / 1e6;
  }
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && r.firstPaintMs >= 0;
  return r;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 10;
  std::string device;
  std::string platform = "offscreen";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--device" && i + 1 < argc) {
      device = argv[++i];
    } else if (a == "--platform" && i + 1 < argc) {
      platform = argv[++i];
    } else {
      std::fprintf(stderr, "usage: bench_gui_startup [--runs N] [--device ID] [--platform NAME]\n");
      return 2;
    }
  }
  setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
  const std::string settings =
      (std::filesystem::temp_directory_path() / ("tessvane-bench-" + std::to_string(getpid()) + ".ini")).string();

  std::vector<double> paint, exitMs, peak;
  for (int i = 0; i < runs; ++i) {
    const Run r = runOnce(settings, device);
    if (!r.ok) {
      std::fprintf(stderr, "run %d: tessvane did not paint and exit cleanly\n", i + 1);
      std::filesystem::remove(settings);
      return 1;
    }
    paint.push_back(r.firstPaintMs);
    exitMs.push_back(r.exitMs);
    peak.push_back(r.peakMb);
  }
  std::filesystem::remove(settings);
  std::printf("tessvane start-up, %d runs, platform %s%s%s\n", runs, platform.c_str(),
              device.empty() ? "" : ", device ", device.c_str());
  std::printf("  exec to first painted window: median %.1f ms, max %.1f ms (goal < 300 ms)\n", median(paint),
              *std::max_element(paint.begin(), paint.end()));
  std::printf("  exec to exit:                 median %.1f ms, max %.1f ms\n", median(exitMs),
              *std::max_element(exitMs.begin(), exitMs.end()));
  std::printf("  peak resident memory:         median %.1f MB, max %.1f MB (goal < 60 MB)\n", median(peak),
              *std::max_element(peak.begin(), peak.end()));
  return 0;
}
