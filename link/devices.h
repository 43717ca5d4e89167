// Wires every device backend into DeviceFactory: USB serial bridges and the
// simulated target ("tty:" and "tcp:" need no registration). Front ends call
// this once at start-up, after creating their Qt application object.
#pragma once

namespace tv {

void installDeviceBackends();

}  // namespace tv
