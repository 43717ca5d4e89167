// tessvane-dap: the debugger of Tessvane for any editor that speaks the debug
// adapter protocol, on standard input and output or on a loopback TCP port.
#include <QCoreApplication>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "dap/server.h"
#include "link/usb_channel.h"
#include "sim/sim_channel.h"

namespace {

void usage(FILE* to) {
  std::fputs(
      "Usage: tessvane-dap [--stdio | --port N]\n"
      "Debug adapter protocol server over the Tessvane debugger.\n"
      "\n"
      "  --stdio      speak the protocol on standard input and output (default)\n"
      "  --port N     serve on 127.0.0.1 port N, one client at a time (0: any free\n"
      "               port); prints the port on standard error\n"
      "  --help       this text\n"
      "  --version    show the version\n"
      "\n"
      "The client's launch or attach request names the process: device (as\n"
      "tessvane-cli --device, default sim), settings, cpu, process (the code\n"
      "object's selector), instructionSets, stopOnEntry.\n",
      to);
}

}  // namespace

// Arguments are handled before the application object and the backends exist, so --help and
// --version need neither. The exit code is 2 for a bad argument and 1 when serving fails.
int main(int argc, char** argv) {
  // -1 stands for standard input and output, because 0 is a valid request for any free port. When
  // --stdio and --port are both given, the later one wins.
  int port = -1;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      usage(stdout);
      return 0;
    } else if (a == "--version") {
      std::printf("tessvane-dap %s\n", TESSVANE_VERSION);
      return 0;
    } else if (a == "--stdio") {
      // A --port without a value after it fails this test and ends in the bad argument branch.
      port = -1;
    } else if (a == "--port" && i + 1 < argc) {
      char* end = nullptr;
      const long v = std::strtol(argv[++i], &end, 10);
      // For an empty argument strtol returns 0 with end at the terminator, so only the last test
      // rejects it. A number too large for long comes back clamped and fails the range test.
      if (*end != '\0' || v < 0 || v > 65535 || argv[i][0] == '\0') {
        std::fprintf(stderr, "tessvane-dap: --port takes a port number 0 to 65535\n");
        return 2;
      }
      port = static_cast<int>(v);
    } else {
      std::fprintf(stderr, "tessvane-dap: bad argument %s\n", a.c_str());
      usage(stderr);
      return 2;
    }
  }
  ::signal(SIGPIPE, SIG_IGN);
  // The USB backend's serial port needs an application object.
  QCoreApplication app(argc, argv);
  // Both backends are installed before serving starts, since the device is chosen only later, by
  // the client's launch or attach.
  tv::installUsbBackend();
  tv::sim::installSimBackend();
  if (port < 0) return tv::dap::Serve(STDIN_FILENO, STDOUT_FILENO) ? 0 : 1;
  // The callback gets the port really bound, which matters for --port 0. It prints to standard
  // error and flushes, so a parent process can read the port at once.
  const std::string error = tv::dap::ServeTcp(port, [](int p) {
    std::fprintf(stderr, "tessvane-dap: listening on 127.0.0.1 port %d\n", p);
    std::fflush(stderr);
  });
  if (!error.empty()) {
    std::fprintf(stderr, "tessvane-dap: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
