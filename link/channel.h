// The byte-stream channel to the processor system. Every backend (USB serial
// bridge, serial node, raw TCP stream, the simulated target) gives the same
// operations with the same timing:
//   - read(n) returns as soon as n bytes have come, else after the read
//     time-out with fewer;
//   - write() gives up after the write time-out;
//   - queueCount() counts every byte waiting, including bytes the OS holds;
//   - alive() fails once the device has gone away.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "link/clock.h"

namespace tv {

inline constexpr uint32_t kLinkBaudRate = 921600;
inline constexpr int kReadTimeoutMs = 200;
inline constexpr int kWriteTimeoutMs = 600;
// A network device (tcp:) answers through more hands than a serial line:
// its read time-out is longer (a setting, this by default).
inline constexpr int kNetworkReadTimeoutMs = 2000;

class Channel {
 public:
  virtual ~Channel() = default;

  // Opens the device this channel was made for. False when it cannot be
  // opened; openError() then says why, in the system's words.
  virtual bool open() = 0;
  virtual std::string openError() const { return {}; }
  // True when the open failed because the server in front of the device
  // says another connection holds it (a serial-to-network server's "in use"
  // answer): openError() then quotes the server's own words. Such an open is
  // worth trying again shortly; another failure is not.
  virtual bool openBusy() const { return false; }
  virtual bool isOpen() const = 0;
  // Line set-up; backends without a line (TCP, the simulated target) accept and ignore.
  virtual void setBaudRate(uint32_t baud) = 0;
  // wordLength 8, stopBits 0 = one stop bit, parity 0 = none.
  virtual void setDataCharacteristics(int wordLength, int stopBits, int parity) = 0;
  virtual void setTimeouts(int readMs, int writeMs) = 0;
  // Bytes waiting to be read.
  virtual size_t queueCount() = 0;
  // Timed read of n bytes; returns how many arrived.
  virtual size_t read(uint8_t* dst, size_t n) = 0;
  // Writes n bytes; returns how many were written.
  virtual size_t write(const uint8_t* src, size_t n) = 0;
  // False once the device has gone away (unplugged, hung up, peer closed).
  virtual bool alive() = 0;
  virtual void close() = 0;
  // The identifier this channel was made from ("sim", "tty:/dev/pts/3", ...).
  virtual std::string id() const = 0;
  // The time of the device: its read time-out runs on it, and so does every
  // wait of the link and the operations while this channel is open.
  virtual Clock& clock() { return SteadyClock(); }
  // Whether the device is reached over a network (its replies can come late
  // by more than a serial line's time-out).
  virtual bool network() const { return false; }
};

// The reason an open failed for the system error `err` on a serial node:
// strerror's text, and for a node the user may not open, the group whose
// membership is missing (dialout on Debian).
std::string SerialOpenError(int err, const std::string& path);

// Lists and makes channels from device identifiers:
//   "sim" or "sim:NAME"   the simulated target
//   "tty:PATH"            any serial node, a pseudo-terminal included
//   "tcp:HOST:PORT"       a raw TCP byte stream
//   "rfc2217:HOST:PORT"   a serial port behind a telnet server with serial
//                         port control (RFC 2217)
//   "/dev/..."            a serial node, as "tty:/dev/..."
//   anything else         the serial number of a USB serial bridge
// Backends register themselves so that the core needs no toolkit.
class DeviceFactory {
 public:
  using Maker = std::unique_ptr<Channel> (*)(const std::string& id);
  using Lister = std::vector<std::string> (*)();

  static DeviceFactory& instance();

  void setUsbBackend(Lister lister, Maker maker);
  void setSimBackend(Maker maker);

  // Every device that can be chosen now: USB serial numbers, then "sim".
  std::vector<std::string> list() const;
  // A closed channel for the id, or null with a reason in `error`.
  std::unique_ptr<Channel> make(const std::string& id, std::string* error = nullptr) const;

 private:
  Lister usbLister_ = nullptr;
  Maker usbMaker_ = nullptr;
  Maker simMaker_ = nullptr;
};

}  // namespace tv
