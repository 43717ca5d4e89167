// Fills the device list as the programs do at start-up: USB serial bridges
// and the simulated target ("tty:" and "tcp:" are built into the link).
#pragma once

#include "link/usb_channel.h"
#include "sim/sim_channel.h"

namespace tv::test {

inline void installDeviceBackends() {
  installUsbBackend();
  sim::installSimBackend();
}

}  // namespace tv::test
