/*
 * Turns a device identifier into a channel and a failed open of a serial node into a readable
 * reason. make() tests the identifier's form in a fixed order, simulated target, serial node,
 * network address, and takes whatever is left as a USB serial number. The USB and simulated
 * backends are function pointers set beforehand; while they are null, list() leaves them out and
 * make() reports them as unavailable.
 */
#include "link/channel.h"

#include <grp.h>
#include <sys/stat.h>

#include <cstring>

#include "link/posix_channels.h"

namespace tv {

std::string SerialOpenError(int err, const std::string& path) {
  std::string reason = std::strerror(err);
  // The cast matters: tolower is undefined for a negative char.
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  if (err == EACCES || err == EPERM) {
    struct stat st {};
    // Stays the answer when the node cannot be examined or its group id has no name.
    std::string group = "dialout";
    if (::stat(path.c_str(), &st) == 0) {
      if (const struct group* g = ::getgrgid(st.st_gid)) group = g->gr_name;
    }
    reason += " (" + path + " belongs to the group " + group + "; add yourself with 'sudo adduser $USER " + group +
              "' and log in again)";
  }
  return reason;
}


namespace {

bool startsWith(const std::string& text, const char* prefix) {
  // Searching backwards from position 0 can match only at the start, so the rest of the text is
  // not scanned.
  return text.rfind(prefix, 0) == 0;
}

void setError(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

}  // namespace

DeviceFactory& DeviceFactory::instance() {
  static DeviceFactory factory;
  return factory;
}

void DeviceFactory::setUsbBackend(Lister lister, Maker maker) {
  usbLister_ = lister;
  usbMaker_ = maker;
}

void DeviceFactory::setSimBackend(Maker maker) { simMaker_ = maker; }

std::vector<std::string> DeviceFactory::list() const {
  std::vector<std::string> ids;
  if (usbLister_) ids = usbLister_();
  if (simMaker_) ids.emplace_back("sim");
  return ids;
}

std::unique_ptr<Channel> DeviceFactory::make(const std::string& id, std::string* error) const {
  // Clears what an earlier call left, so text found here afterwards belongs to this call.
  if (error) error->clear();
  if (id.empty()) {
    setError(error, "No device chosen");
    return nullptr;
  }

  // The colon is part of the test, so a serial number such as "sim42" still reaches the USB
  // branch.
  if (id == "sim" || startsWith(id, "sim:")) {
    if (!simMaker_) {
      setError(error, "The simulated target is not available in this build");
      return nullptr;
    }
    auto channel = simMaker_(id);
    if (!channel) setError(error, "Unknown simulated target \"" + id + "\"");
    return channel;
  }

  if (startsWith(id, "tty:")) {
    const std::string path = id.substr(4);
    if (path.empty()) {
      setError(error, "No device path in \"" + id + "\": use tty:PATH");
      return nullptr;
    }
    return makeTtyChannel(path);
  }

  // A device path without a prefix is a serial node.
  if (startsWith(id, "/dev/")) return makeTtyChannel(id);

  for (const char* scheme : {"tcp:", "rfc2217:"}) {
    if (!startsWith(id, scheme)) continue;
    const size_t prefix = std::strlen(scheme);
    std::string host;
    uint16_t port = 0;
    if (!splitHostPort(id.substr(prefix), host, port)) {
      const std::string name = id.substr(0, prefix);
      setError(error, "Bad network address \"" + id + "\": use " + name + "HOST:PORT (or " + name +
                          "[IPV6]:PORT) with a port from 1 to 65535");
      return nullptr;
    }
    // Length 4 is "tcp:" and 8 is "rfc2217:"; another scheme in the loop would need its own case
    // here.
    return prefix == 4 ? makeTcpChannel(host, port) : makeRfc2217Channel(host, port);
  }

  // A mistyped scheme also ends here and is reported as a USB device.
  if (!usbMaker_) {
    setError(error, "USB devices are not available in this build (\"" + id + "\")");
    return nullptr;
  }
  auto channel = usbMaker_(id);
  if (!channel) setError(error, "Cannot use the USB device \"" + id + "\"");
  return channel;
}

}  // namespace tv
