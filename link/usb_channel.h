// USB serial bridges (FTDI and alike) through Qt SerialPort, chosen by the
// serial number of the bridge.
//
// QSerialPort works without an application object (its timed waits poll the
// port directly), but it then warns once per port that its notifiers have no
// event loop. Front ends create a QCoreApplication (or QApplication) first.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "link/channel.h"

class QSerialPort;

namespace tv {

class UsbChannel final : public Channel {
 public:
  // The bridge whose serial number matches `serialNumber` (see pickUsbPort).
  static std::unique_ptr<UsbChannel> forSerialNumber(const std::string& serialNumber);
  // A port named by the system ("ttyUSB0", "COM3") or by its path ("/dev/ttyUSB0").
  static std::unique_ptr<UsbChannel> forPortName(const std::string& portName);

  ~UsbChannel() override;
  UsbChannel(const UsbChannel&) = delete;
  UsbChannel& operator=(const UsbChannel&) = delete;

  bool open() override;
  std::string openError() const override { return error_; }
  bool isOpen() const override;
  void setBaudRate(uint32_t baud) override;
  // wordLength 5..8; stopBits 0 one, 1 one and a half, 2 two;
  // parity 0 none, 1 odd, 2 even, 3 mark, 4 space.
  void setDataCharacteristics(int wordLength, int stopBits, int parity) override;
  void setTimeouts(int readMs, int writeMs) override;
  size_t queueCount() override;
  size_t read(uint8_t* dst, size_t n) override;
  size_t write(const uint8_t* src, size_t n) override;
  bool alive() override;
  void close() override;
  // The serial number, or the port name for a channel made from one.
  std::string id() const override;

 private:
  UsbChannel(std::string serialNumber, std::string portName);

  std::string serialNumber_;
  std::string portName_;
  std::unique_ptr<QSerialPort> port_;
  bool gone_ = false;  // the port reported that the device was removed
  std::string error_;
  int readMs_ = kReadTimeoutMs;
  int writeMs_ = kWriteTimeoutMs;
};

// Which of the ports, given by their serial numbers in listing order, the id
// names; -1 for none. An exact match wins. Otherwise one trailing channel
// letter ('A'..'Z') on either side is ignored, as one driver appends it to
// the serial number of each channel of a multi-channel bridge: "S" and "SA"
// name each other. When several ports share the serial number "S", the
// letter of "SB" picks the second of them (the first when there are fewer).
int pickUsbPort(const std::vector<std::string>& portSerials, const std::string& id);

// Serial numbers of the USB serial ports present now, without empties or repeats.
std::vector<std::string> listUsbSerialNumbers();

// A closed channel for the bridge with that serial number.
std::unique_ptr<Channel> makeUsbChannel(const std::string& serialNumber);

// Registers listUsbSerialNumbers and makeUsbChannel with DeviceFactory.
void installUsbBackend();

}  // namespace tv
