#include <QCoreApplication>

#include <iostream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "link/usb_channel.h"
#include "sim/sim_channel.h"

int main(int argc, char** argv) {
  // The USB backend's serial port needs an application object.
  QCoreApplication app(argc, argv);
  // The device list: USB serial bridges and the simulated target ("tty:" and
  // "tcp:" are the link's own). The simulated target keeps no record of
  // what it was sent: nothing here reads it, and it would grow with every
  // block of a long transfer.
  tv::installUsbBackend();
  tv::sim::installSimBackend(tv::sim::InputRecord::Dropped);
  std::vector<std::string> args(argv + 1, argv + argc);
  std::ios::sync_with_stdio(false);
  const int code = tv::cli::run(args, std::cout, std::cerr);
  std::cout.flush();
  return code;
}
