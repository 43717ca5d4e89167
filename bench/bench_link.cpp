// Figures for the link layer. Prints one line per measurement.
//
//   bench_link [--quick]
//
// 1. ParseHexDump on a 16 MiB dump against `xxd -r -p` on the same text.
// 2. A 4 MiB whole-object read from the in-process simulated target, in both
//    transfer modes, with block sizes 256 and the largest allowed: the tool's
//    own host time per byte (time inside the channel, where the simulated
//    target does its work, is taken out) against the time the same bytes take
//    on a 921600-baud 8-N-1 wire.
// 3. The median round trip of one exchange to tessvane-sim over tcp: and tty:.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench/timed_channel.h"
#include "link/link.h"
#include "link/posix_channels.h"
#include "link/text_parse.h"
#include "sim/sim_channel.h"
#include "sim/world.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// ---------------------------------------------------------------- 1
void benchParseHexDump(size_t bytes) {
  std::string dump = "RO 000026 00000000 1\rRO\r\n";
  std::string body;
  // Three characters per byte plus a two-character line end per 16 bytes, so the body never
  // reallocates while it grows.
  body.reserve(bytes * 3 + bytes / 8);
  static const char digits[] = "0123456789ABCDEF";
  for (size_t i = 0; i < bytes; ++i) {
    // A repeatable pattern that moves on by one every 512 bytes: offset 0 gives 00, offset 1 gives
    // 83, offset 512 gives 01.
    const uint8_t b = static_cast<uint8_t>(i * 131 + (i >> 9));
    body += digits[b >> 4];
    body += digits[b & 15];
    body += ' ';
    if (i % 16 == 15) body += "\r\n";
  }
  dump += body;
  dump += ">\x9B";
  std::vector<uint8_t> dest(bytes);
  // The best of three runs counts, which damps disturbance from other work on the machine.
  double best = 1e9;
  for (int run = 0; run < 3; ++run) {
    auto t0 = Clock::now();
    size_t n = tv::ParseHexDump(dump, dest.data(), dest.size());
    best = std::min(best, seconds(Clock::now() - t0));
    // A wrong count is only reported; the timing goes on.
    if (n != bytes) std::printf("ParseHexDump parsed %zu of %zu bytes!\n", n, bytes);
  }

  // mkstemp writes the final name into this array, so it must be writable and not a pointer to a
  // literal.
  char path[] = "/tmp/tessvane-bench-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return;
  // Only the body goes to xxd; the command line and the closing characters in `dump` are for the
  // parser alone.
  if (write(fd, body.data(), body.size()) != static_cast<ssize_t>(body.size())) std::perror("write");
  close(fd);
  double xxdBest = 1e9;
  for (int run = 0; run < 3; ++run) {
    // The xxd time includes fork, exec, reading the file and exit, whereas the parser works on
    // text already in memory.
    auto t0 = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
      // Redirecting the standard streams before the exec lets xxd inherit them, so it needs no
      // file arguments.
      FILE* in = freopen(path, "rb", stdin);
      FILE* out = freopen("/dev/null", "wb", stdout);
      (void)in;
      (void)out;
      execlp("xxd", "xxd", "-r", "-p", static_cast<char*>(nullptr));
      // Reached only if the exec fails. _exit leaves the stdio buffers copied from the parent
      // unflushed, and the status 127 is caught by the check below.
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    xxdBest = std::min(xxdBest, seconds(Clock::now() - t0));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::printf("xxd not available\n");
      // Zero marks a missing figure; the ratio below then prints as 0 instead of being divided by
      // it.
      xxdBest = 0;
      break;
    }
  }
  unlink(path);
  std::printf("ParseHexDump %zu MiB dump: %.1f ms (%.2f ns/byte); xxd -r -p: %.1f ms; ratio %.3f\n", bytes >> 20,
              best * 1e3, best * 1e9 / static_cast<double>(bytes), xxdBest * 1e3, xxdBest > 0 ? best / xxdBest : 0.0);
}

// ---------------------------------------------------------------- 2
using tv::bench::TimedChannel;

void benchWholeObjectRead() {
  // About 10.85 us per byte, so 4 MiB of payload alone needs about 45.5 s on the wire.
  const double wireSecondsPerByte = 10.0 / 921600.0;  // start + 8 data + stop bits
  for (bool binary : {false, true}) {
    // The largest block depends on the transfer mode, so it is asked for inside the mode loop.
    for (int32_t block : {256, tv::Link::MaxBlockSize(binary)}) {
      // Each combination gets its own target, channel and link, so nothing carries over between
      // measurements.
      auto target = tv::sim::Target::create("sim");
      auto timed = std::make_unique<TimedChannel>(tv::sim::makeSimChannel(target));
      // Kept because ownership moves into the link below; the pointer is good only as long as the
      // link holds the channel.
      TimedChannel* ch = timed.get();
      ch->open();
      tv::Link link;
      link.DeviceHandle = std::move(timed);
      link.BinaryMode = binary;
      link.BlockSize = block;
      std::vector<uint8_t> out;
      auto t0 = Clock::now();
      int32_t got = link.ReadWholeObject(tv::sim::sel::Big4M, tv::CpuRoute(), out);
      const double total = seconds(Clock::now() - t0);
      // What remains after taking out the channel time is the link's own work: composing commands
      // and parsing replies.
      const double own = total - seconds(ch->inside);
      const double wire = static_cast<double>(ch->wireBytes) * wireSecondsPerByte;
      std::printf(
          "Whole-object read 4 MiB, %s mode, block %5d: %d bytes, %llu wire bytes; tool %.1f ms (%.2f ns/byte), "
          "wire %.1f s (%.2f us/byte); tool/wire %.4f%%  [simulated target %.1f ms]\n",
          binary ? "binary" : "text  ", block, got, static_cast<unsigned long long>(ch->wireBytes), own * 1e3,
          own * 1e9 / got, wire, wire * 1e6 / got, 100.0 * own / wire, seconds(ch->inside) * 1e3);
    }
  }
}

// ---------------------------------------------------------------- 3
struct Child {
  // Stays -1 if no process was started; stopSim() then does nothing.
  pid_t pid = -1;
  // The first line the simulator prints, without its line end: main() uses it as the TCP port or
  // the terminal path.
  std::string line;
};

Child startSim(const char* mode, const char* arg) {
  Child c;
  int fds[2];
  if (pipe(fds) != 0) return c;
  c.pid = fork();
  if (c.pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    if (arg)
      execl(TESSVANE_SIM_BINARY, TESSVANE_SIM_BINARY, mode, arg, static_cast<char*>(nullptr));
    else
      execl(TESSVANE_SIM_BINARY, TESSVANE_SIM_BINARY, mode, static_cast<char*>(nullptr));
    // If the exec fails, the child ends without printing, the parent reads end of file and `line`
    // stays empty, which makes main() skip the measurement.
    _exit(127);
  }
  // The parent must close its write end, or fgets below would wait forever when the child ends
  // without a line.
  close(fds[1]);
  FILE* f = fdopen(fds[0], "r");
  char buf[256] = {};
  // Blocks until the simulator has printed its line, so no connection is tried before the address
  // is known.
  if (f && fgets(buf, sizeof buf, f)) c.line = buf;
  if (f) fclose(f);
  while (!c.line.empty() && (c.line.back() == '\n' || c.line.back() == '\r')) c.line.pop_back();
  return c;
}

void stopSim(Child& c) {
  // The guard matters: kill with pid -1 would signal every process the user may signal. waitpid
  // then reaps the child and waits until it is gone.
  if (c.pid > 0) {
    kill(c.pid, SIGTERM);
    waitpid(c.pid, nullptr, 0);
  }
}

// Takes over the channel and accepts a null one. The link owns it from then on, so it is released
// when this function returns.
void benchRoundTrip(const char* name, std::unique_ptr<tv::Channel> channel, int rounds) {
  if (!channel || !channel->open()) {
    std::printf("Round trip over %s: cannot open\n", name);
    return;
  }
  tv::Link link;
  link.DeviceHandle = std::move(channel);
  std::vector<double> us;
  for (int i = 0; i < rounds; ++i) {
    auto t0 = Clock::now();
    int32_t len = link.GetObjectLength(tv::CpuRoute(), 3);
    // The clock is read before push_back runs, so growth of the vector is not counted in the
    // exchange.
    us.push_back(seconds(Clock::now() - t0) * 1e6);
    // Object 3 is expected to be 128 bytes long; any other answer drops the whole measurement
    // without printing a median.
    if (len != 128) {
      std::printf("Round trip over %s: bad reply\n", name);
      return;
    }
  }
  // Sorting turns positions into percentiles: of 500 samples, index 250 is the median and 450 the
  // p90. `rounds` must be above zero.
  std::sort(us.begin(), us.end());
  std::printf("Round trip over %s (GL, 10 bytes out, 26 back), %d exchanges: median %.0f us, p90 %.0f us\n", name,
              rounds, us[us.size() / 2], us[us.size() * 9 / 10]);
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  // The quick mode shortens the dump and the round trips, but the whole-object read runs in full
  // either way.
  benchParseHexDump(quick ? (1u << 20) : (16u << 20));
  benchWholeObjectRead();
  const int rounds = quick ? 50 : 500;
  Child tcp = startSim("--tcp", "0");
  if (!tcp.line.empty())
    benchRoundTrip("tcp:", tv::makeTcpChannel("127.0.0.1", static_cast<uint16_t>(std::stoi(tcp.line))), rounds);
  // Called even when no line came, so a child whose exec failed is still reaped. By now
  // benchRoundTrip() has returned and released its channel.
  stopSim(tcp);
  Child pty = startSim("--pty", nullptr);
  if (!pty.line.empty()) benchRoundTrip("tty:", tv::makeTtyChannel(pty.line), rounds);
  stopSim(pty);
  return 0;
}
