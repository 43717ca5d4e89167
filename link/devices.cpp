/*
 * Registers the USB and simulated backends; until this runs, the factory cannot make their
 * channels.
 */
#include "link/devices.h"

#include "link/channel.h"
#include "link/usb_channel.h"
#include "sim/sim_channel.h"

namespace tv {

void installDeviceBackends() {
  installUsbBackend();
  DeviceFactory::instance().setSimBackend(
      [](const std::string& id) -> std::unique_ptr<Channel> { return sim::makeSimChannel(id); });
}

}  // namespace tv
