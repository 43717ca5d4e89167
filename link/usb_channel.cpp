/*
 * Runs a serial port through QSerialPort behind the Channel interface. A channel is created
 * closed, with either a serial number or a port name; open() turns that into a system location,
 * opens the port and applies the link's settings. Reads and writes then block in timed loops until
 * they are done, time runs out or the device goes. The error handler connected in open() and those
 * loops share gone_, which stays set until the next successful open.
 */
#include "link/usb_channel.h"

#include <cerrno>
#include <QElapsedTimer>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <QString>

#include <algorithm>

#ifdef Q_OS_UNIX
#include <sys/ioctl.h>
#include <termios.h>
#endif
#ifdef Q_OS_LINUX
#include <linux/serial.h>
#endif

namespace tv {

namespace {

bool isChannelLetter(char c) { return c >= 'A' && c <= 'Z'; }

QSerialPort::DataBits dataBitsFor(int wordLength) {
  switch (wordLength) {
    case 5: return QSerialPort::Data5;
    case 6: return QSerialPort::Data6;
    case 7: return QSerialPort::Data7;
    default: return QSerialPort::Data8;
  }
}

QSerialPort::StopBits stopBitsFor(int stopBits) {
  switch (stopBits) {
    case 1: return QSerialPort::OneAndHalfStop;
    case 2: return QSerialPort::TwoStop;
    default: return QSerialPort::OneStop;
  }
}

QSerialPort::Parity parityFor(int parity) {
  switch (parity) {
    case 1: return QSerialPort::OddParity;
    case 2: return QSerialPort::EvenParity;
    case 3: return QSerialPort::MarkParity;
    case 4: return QSerialPort::SpaceParity;
    default: return QSerialPort::NoParity;
  }
}

}  // namespace

// Works in three passes, from the strictest match to the loosest, so a port listed under the full
// id is never passed over for one that matches only without its letter.
int pickUsbPort(const std::vector<std::string>& portSerials, const std::string& id) {
  if (id.empty()) return -1;
  const int count = static_cast<int>(portSerials.size());
  for (int i = 0; i < count; ++i)
    if (portSerials[i] == id) return i;

  // "SB" for ports listed as "S": the letter numbers the channels.
  if (id.size() > 1 && isChannelLetter(id.back())) {
    const std::string base = id.substr(0, id.size() - 1);
    std::vector<int> same;
    for (int i = 0; i < count; ++i)
      if (portSerials[i] == base) same.push_back(i);
    if (!same.empty()) {
      // With two ports listed as "S", "SB" gives channel 1 and so the second port; "SC" gives
      // channel 2, which is out of range, and falls back to the first.
      const size_t channel = static_cast<size_t>(id.back() - 'A');
      return channel < same.size() ? same[channel] : same.front();
    }
  }

  // "S" for ports listed as "SA", "SB": the first channel.
  int best = -1;
  // The lowest letter wins whatever the listing order: for "S", the list "SB", "SA" gives index 1.
  for (int i = 0; i < count; ++i) {
    const std::string& s = portSerials[i];
    if (s.size() == id.size() + 1 && s.compare(0, id.size(), id) == 0 &&
        isChannelLetter(s.back()) && (best < 0 || s.back() < portSerials[best].back()))
      best = i;
  }
  return best;
}

std::vector<std::string> listUsbSerialNumbers() {
  std::vector<std::string> serials;
  for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
    const std::string serial = info.serialNumber().toStdString();
    // The channels of one bridge can share a serial number, which is then listed once.
    if (serial.empty() || std::find(serials.begin(), serials.end(), serial) != serials.end())
      continue;
    serials.push_back(serial);
  }
  return serials;
}

std::unique_ptr<Channel> makeUsbChannel(const std::string& serialNumber) {
  return UsbChannel::forSerialNumber(serialNumber);
}

void installUsbBackend() {
  DeviceFactory::instance().setUsbBackend(&listUsbSerialNumbers, &makeUsbChannel);
}

// ----- UsbChannel -----

UsbChannel::UsbChannel(std::string serialNumber, std::string portName)
    : serialNumber_(std::move(serialNumber)), portName_(std::move(portName)) {}

UsbChannel::~UsbChannel() { close(); }

std::unique_ptr<UsbChannel> UsbChannel::forSerialNumber(const std::string& serialNumber) {
  // The constructor is private, so std::make_unique cannot reach it.
  return std::unique_ptr<UsbChannel>(new UsbChannel(serialNumber, {}));
}

std::unique_ptr<UsbChannel> UsbChannel::forPortName(const std::string& portName) {
  return std::unique_ptr<UsbChannel>(new UsbChannel({}, portName));
}

// Opening an open channel changes nothing. The ports are listed anew on each real attempt, so an
// adapter plugged in after the channel was made is still found. On failure error_ holds the
// reason.
bool UsbChannel::open() {
  if (isOpen()) return true;
  error_.clear();

  QString location;
  if (!portName_.empty()) {
    location = QString::fromStdString(portName_);
  } else {
    const QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
    std::vector<std::string> serials;
    serials.reserve(static_cast<size_t>(ports.size()));
    // Empty serial numbers stay in the list, as the index that pickUsbPort returns is used on
    // `ports` as well.
    for (const QSerialPortInfo& info : ports) serials.push_back(info.serialNumber().toStdString());
    const int index = pickUsbPort(serials, serialNumber_);
    if (index < 0) {
      std::string listed;
      for (const std::string& s : serials)
        if (!s.empty()) listed += (listed.empty() ? "" : ", ") + s;
      error_ = "no USB serial bridge with the serial number " + serialNumber_ + " is attached (" +
               (listed.empty() ? "none is listed" : "listed: " + listed) + ")";
      return false;
    }
    location = ports[index].systemLocation();
  }

  // The port stays local until it has opened, so a failed attempt never ends up in port_.
  auto port = std::make_unique<QSerialPort>();
  port->setPortName(location);
  if (!port->open(QIODevice::ReadWrite)) {
    const std::string path = location.toStdString();
    // SerialOpenError takes errno values, so the two Qt errors with a plain counterpart are
    // translated; the others keep Qt's own text.
    switch (port->error()) {
      case QSerialPort::PermissionError: error_ = SerialOpenError(EACCES, path); break;
      case QSerialPort::DeviceNotFoundError: error_ = SerialOpenError(ENOENT, path); break;
      default: error_ = port->errorString().toStdString() + " (" + path + ")"; break;
    }
    return false;
  }
  // Clears what an earlier session left behind; otherwise reads and writes on the new port would
  // stop waiting at once.
  gone_ = false;
  // A direct connection: it runs inside the failing call, no event loop needed.
  QObject::connect(port.get(), &QSerialPort::errorOccurred, [this](QSerialPort::SerialPortError e) {
    if (e == QSerialPort::ResourceError) gone_ = true;
  });
  port_ = std::move(port);

  // These setters do nothing on a closed channel, so they can only follow the move into port_.
  setBaudRate(kLinkBaudRate);
  setDataCharacteristics(8, 0, 0);
  port_->setFlowControl(QSerialPort::NoFlowControl);
#ifdef Q_OS_LINUX
  // Without the flag the driver holds short replies back for its 16 ms latency timer.
  serial_struct ss{};
  if (::ioctl(port_->handle(), TIOCGSERIAL, &ss) == 0) {
    ss.flags |= ASYNC_LOW_LATENCY;
    ::ioctl(port_->handle(), TIOCSSERIAL, &ss);
  }
#endif
  // Drops what arrived before the settings were in place, so that the first read does not begin
  // with stale bytes.
  port_->clear(QSerialPort::Input);
  return true;
}

bool UsbChannel::isOpen() const { return port_ && port_->isOpen(); }

// A speed set while the channel is closed is not remembered; open() applies kLinkBaudRate in any
// case.
void UsbChannel::setBaudRate(uint32_t baud) {
  if (isOpen()) port_->setBaudRate(static_cast<qint32>(baud));
}

void UsbChannel::setDataCharacteristics(int wordLength, int stopBits, int parity) {
  if (!isOpen()) return;
  port_->setDataBits(dataBitsFor(wordLength));
  port_->setStopBits(stopBitsFor(stopBits));
  port_->setParity(parityFor(parity));
}

void UsbChannel::setTimeouts(int readMs, int writeMs) {
  // A negative time-out becomes 0, with which read() makes one pass and does not wait.
  readMs_ = std::max(readMs, 0);
  writeMs_ = std::max(writeMs, 0);
}

size_t UsbChannel::queueCount() {
  if (!isOpen()) return 0;
  qint64 count = port_->bytesAvailable();  // what the port has already taken in
#ifdef Q_OS_UNIX
  // Bytes still held by the kernel are not in bytesAvailable() yet, so the two counts add up
  // without overlap.
  int waiting = 0;
  if (::ioctl(port_->handle(), FIONREAD, &waiting) == 0 && waiting > 0) count += waiting;
#else
  // Take in what the driver holds, then count it.
  if (port_->waitForReadyRead(0)) count = port_->bytesAvailable();
#endif
  return count > 0 ? static_cast<size_t>(count) : 0;
}

// Returns once `n` bytes are in, or with fewer when time runs out or the device goes; the caller
// has to compare the count with what it asked for.
size_t UsbChannel::read(uint8_t* dst, size_t n) {
  if (!isOpen() || dst == nullptr || n == 0) return 0;
  QElapsedTimer clock;
  clock.start();
  size_t got = 0;
  for (;;) {
    const qint64 r = port_->read(reinterpret_cast<char*>(dst + got), static_cast<qint64>(n - got));
    if (r > 0) got += static_cast<size_t>(r);
    if (got >= n || gone_) break;
    // The clock is started once, so the time-out covers the whole read and not each wait: with 100
    // ms allowed and 70 gone, the next wait lasts at most 30.
    const qint64 left = readMs_ - clock.elapsed();
    // One wait returns after the first chunk; keep waiting until n or the time-out.
    if (left <= 0 || !port_->waitForReadyRead(static_cast<int>(left))) break;
  }
  return got;
}

size_t UsbChannel::write(const uint8_t* src, size_t n) {
  if (!isOpen() || src == nullptr || n == 0) return 0;
  const qint64 queued = port_->write(reinterpret_cast<const char*>(src), static_cast<qint64>(n));
  if (queued <= 0) return 0;
  QElapsedTimer clock;
  clock.start();
  while (port_->bytesToWrite() > 0 && !gone_) {
    const qint64 left = writeMs_ - clock.elapsed();
    if (left <= 0 || !port_->waitForBytesWritten(static_cast<int>(left))) break;
  }
  // The port may still hold bytes of an earlier write that timed out. With 100 bytes queued and 30
  // pending the result is 70; with 120 pending the cap makes it 0 instead of a negative number.
  const qint64 pending = std::min(port_->bytesToWrite(), queued);
  return static_cast<size_t>(queued - pending);
}

bool UsbChannel::alive() {
  if (!isOpen() || gone_ || port_->error() == QSerialPort::ResourceError) return false;
#ifdef Q_OS_UNIX
  // A removed adapter hangs its terminal up, and a hung-up terminal refuses tcgetattr.
  termios tio{};
  return ::tcgetattr(port_->handle(), &tio) == 0;
#else
  // Asking for the modem lines fails with ResourceError once the device is gone.
  port_->pinoutSignals();
  return !gone_;
#endif
}

void UsbChannel::close() {
  if (port_) {
    // The handler captures `this`, so it is cut off before the port closes and nothing that
    // closing reports can reach the channel. Calling close() again is harmless, as port_ is empty
    // by then.
    port_->disconnect();
    if (port_->isOpen()) port_->close();
  }
  port_.reset();
}

std::string UsbChannel::id() const { return serialNumber_.empty() ? portName_ : serialNumber_; }

}  // namespace tv
