// tessvane-sim: serves a simulated processor system on a pseudo-terminal or a
// loopback TCP port, for the host tool's "tty:" and "tcp:" devices.
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sim/sim_server.h"

#ifndef TESSVANE_VERSION
#define TESSVANE_VERSION "0"
#endif

namespace {

// A signal handler gets no argument of ours, so this pointer is its only way to the server. It is
// null before and after serving.
tv::sim::SimServer* g_server = nullptr;

// Runs in signal context, so it does no more than call stop(), which sets an atomic flag and
// writes one byte to a pipe.
void onSignal(int) {
  if (g_server) g_server->stop();
}

void usage(FILE* to) {
  std::fputs(
      "Usage: tessvane-sim (--pty | --tcp PORT) [options]\n"
      "Serves the simulated processor system, one client at a time.\n"
      "\n"
      "  --pty              serve on a new pseudo-terminal; prints its path\n"
      "  --tcp PORT         serve on a loopback TCP port (0: any free port); prints the port\n"
      "  --host HOST        127.0.0.1 (default), localhost or ::1; nothing else\n"
      "  --world NAME       the world to serve: sim (default), single, or a snapshot file\n"
      "  --noise-every N    send two noise bytes before every N-th reply\n"
      "  --run-before-ack   a process let go by a write or RP runs before the acknowledgement\n"
      "                     (it reaches its next breakpoint inside that exchange)\n"
      "  --refuse WORDS     take the commands of these comma-separated words (WO,WB,DO,CP,RP,\n"
      "                     SP,KP,WF,RF,DF,EA) but refuse them: \"ER\", or the message \"Refused\"\n"
      "  --reversed-messages  the flash commands' messages come with their characters reversed\n"
      "  --help             this text\n"
      "  --version          show the version\n",
      to);
}

// Accepts a decimal number up to max. The end pointer must reach the terminator, so "80x" fails,
// and a number too big for strtoul comes back as ULONG_MAX, which is above the limits used here. A
// null text, from an option without its value, fails too.
bool parseNumber(const char* text, unsigned long max, unsigned long& out) {
  if (!text || !*text) return false;
  char* end = nullptr;
  out = std::strtoul(text, &end, 10);
  return *end == '\0' && out <= max && text[0] != '-';
}

}  // namespace

int main(int argc, char** argv) {
  bool pty = false, tcp = false, runBeforeAck = false, reversedMessages = false;
  std::vector<std::string> refused;
  unsigned long port = 0, noiseEvery = 0;
  std::string host = "127.0.0.1", world = "sim";
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
    if (a == "--help" || a == "-h") {
      usage(stdout);
      return 0;
    } else if (a == "--version") {
      std::printf("tessvane-sim %s\n", TESSVANE_VERSION);
      return 0;
    } else if (a == "--pty") {
      pty = true;
    } else if (a == "--tcp" && parseNumber(next, 65535, port)) {
      tcp = true;
      // Skips the value just used. A missing or bad value never gets here but falls through to the
      // bad-argument exit.
      ++i;
    } else if (a == "--host" && next) {
      host = next;
      ++i;
    } else if (a == "--world" && next) {
      world = next;
      ++i;
    } else if (a == "--noise-every" && parseNumber(next, 1000000, noiseEvery)) {
      ++i;
    } else if (a == "--run-before-ack") {
      runBeforeAck = true;
    } else if (a == "--refuse" && next && *next) {
      std::string words = next;
      // Empty words are skipped: in "WO,,CP" the commas are found at 2 and 3, then the end at 6
      // stands in for one, which gives WO and CP. The next start, 7, is past the size and ends the
      // loop.
      for (size_t start = 0; start <= words.size();) {
        const size_t comma = std::min(words.find(',', start), words.size());
        if (comma > start) refused.push_back(words.substr(start, comma - start));
        start = comma + 1;
      }
      ++i;
    } else if (a == "--reversed-messages") {
      reversedMessages = true;
    } else {
      std::fprintf(stderr, "tessvane-sim: bad argument %s\n", a.c_str());
      usage(stderr);
      return 2;
    }
  }
  // Equal flags mean that both were given or neither.
  if (pty == tcp) {
    std::fputs("tessvane-sim: give exactly one of --pty and --tcp PORT\n", stderr);
    usage(stderr);
    return 2;
  }
  if (!tv::sim::IsLoopbackHost(host)) {
    std::fprintf(stderr, "tessvane-sim: refusing host %s: only 127.0.0.1, localhost or ::1\n", host.c_str());
    return 2;
  }
  std::string loadError;
  std::vector<std::string> warnings;
  auto target = tv::sim::Target::load(world, &loadError, &warnings);
  if (!target) {
    // Only the wording of the load error tells the two cases apart, so a change to that text
    // changes which message is printed.
    if (loadError.find("no such snapshot file") != std::string::npos)
      std::fprintf(stderr, "tessvane-sim: no world or snapshot file named %s\n", world.c_str());
    else
      std::fprintf(stderr, "tessvane-sim: cannot serve %s: %s\n", world.c_str(), loadError.c_str());
    return 2;
  }
  for (const std::string& w : warnings) std::fprintf(stderr, "tessvane-sim: %s\n", w.c_str());
  if (noiseEvery > 0) {
    tv::sim::Fault noise;
    noise.kind = tv::sim::FaultKind::Noise;
    noise.bytes = "\xFF\xFE";
    target->setRecurringFault(noise, static_cast<unsigned>(noiseEvery));
  }

  target->setRefusedWords(refused);
  target->setReversedMessages(reversedMessages);

  if (runBeforeAck) {
    // The rate is copied, changed and set back, so its other fields keep their values.
    tv::sim::ExecutionRate rate = target->executor().rate();
    rate.runBeforeAcknowledge = true;
    target->executor().setRate(rate);
  }

  tv::sim::SimServer server(target);
  std::string error;
  if (pty ? !server.openPty(&error) : !server.listenTcp(host, static_cast<uint16_t>(port), &error)) {
    std::fprintf(stderr, "tessvane-sim: %s\n", error.c_str());
    return 1;
  }

  // The pointer must be set before the handlers go in, or an early signal would find it null and
  // be lost.
  g_server = &server;
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  // A write to a peer that has gone then fails with an error instead of ending the process.
  signal(SIGPIPE, SIG_IGN);

  if (pty) {
    std::printf("%s\n", server.ptyPath().c_str());
  } else {
    std::printf("%u\n", static_cast<unsigned>(server.port()));
  }
  // Into a pipe stdout is buffered, so without the flush a script waiting for the path or port
  // would see nothing while the server runs.
  std::fflush(stdout);

  int rc = server.run();
  g_server = nullptr;
  return rc;
}
