// "rfc2217:HOST:PORT": a serial port behind a telnet server with serial port
// control (RFC 2217), as serial-to-network servers and board farm exporters
// offer one. The channel connects, agrees binary transmission both ways and
// serial port control, sets the line to 921600 baud 8-N-1 without flow
// control and waits until the server has confirmed each setting; only then is
// the device open. Every time-out runs on the channel's clock.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>

#include "link/posix_channels.h"
#include "link/telnet_codec.h"

namespace tv {

namespace {

using namespace telnet;

// How long the server may take to agree the options and confirm the line.
constexpr int kNegotiationTimeoutMs = 2000;

const char* settingName(uint8_t command) {
  switch (command) {
    case comport::kSetBaudRate: return "the baud rate";
    case comport::kSetDataSize: return "the word length";
    case comport::kSetParity: return "the parity";
    case comport::kSetStopSize: return "the stop bits";
    default: return "flow control";
  }
}

class Rfc2217Channel final : public Channel {
 public:
  Rfc2217Channel(std::string host, uint16_t port, Clock& clock)
      : host_(std::move(host)), port_(port), clock_(clock) {}
  ~Rfc2217Channel() override { closeFd(); }

  bool open() override {
    if (fd_ >= 0) return true;
    error_.clear();
    fd_ = ConnectTcp(host_, port_, clock_, kConnectTimeoutMs, error_);
    if (fd_ < 0) return false;
    codec_ = TelnetCodec();
    in_.clear();
    inHead_ = 0;
    peerClosed_ = false;
    owedIac_ = false;
    suspended_ = false;
    awaited_.clear();
    mismatch_.clear();
    if (!negotiate()) {
      closeFd();
      return false;
    }
    return true;
  }

  std::string openError() const override { return error_; }
  bool isOpen() const override { return fd_ >= 0; }

  void setBaudRate(uint32_t baud) override {
    if (fd_ < 0 || baud == 0 || baud == baud_) return;
    baud_ = baud;
    command(comport::kSetBaudRate, baud, 4);
  }

  // wordLength 5..8; stopBits 0 one, 2 two; parity 0 none, 1 odd, 2 even,
  // 3 mark, 4 space: the values of the serial node's line set-up.
  void setDataCharacteristics(int wordLength, int stopBits, int parity) override {
    if (fd_ < 0) return;
    const uint8_t size = static_cast<uint8_t>(wordLength >= 5 && wordLength <= 8 ? wordLength : 8);
    const uint8_t stop = stopBits == 2 ? comport::kStopBitsTwo : comport::kStopBitsOne;
    const uint8_t par = static_cast<uint8_t>(parity >= 1 && parity <= 4 ? parity + 1 : comport::kParityNone);
    if (size != dataSize_) command(comport::kSetDataSize, size, 1);
    if (par != parity_) command(comport::kSetParity, par, 1);
    if (stop != stopSize_) command(comport::kSetStopSize, stop, 1);
    dataSize_ = size;
    parity_ = par;
    stopSize_ = stop;
  }

  void setTimeouts(int readMs, int writeMs) override {
    readMs_ = std::max(readMs, 0);
    writeMs_ = std::max(writeMs, 0);
  }

  size_t queueCount() override {
    if (fd_ < 0) return 0;
    receiveAll();
    return in_.size() - inHead_;
  }

  size_t read(uint8_t* dst, size_t n) override {
    if (fd_ < 0 || dst == nullptr) return 0;
    const auto deadline = clock_.now() + std::chrono::milliseconds(readMs_);
    size_t got = take(dst, n);
    while (got < n) {
      const ssize_t r = receive();
      if (r > 0) {
        got += take(dst + got, n - got);
        continue;
      }
      if (r == 0) break;  // the server closed the connection
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) break;
      if (WaitReady(fd_, POLLIN, clock_, deadline) <= 0) break;
    }
    return got;
  }

  size_t write(const uint8_t* src, size_t n) override {
    if (fd_ < 0 || src == nullptr) return 0;
    const auto deadline = clock_.now() + std::chrono::milliseconds(writeMs_);
    // Held back by the server: nothing goes until it lets this end send again.
    receiveAll();
    if (suspended_ && !receiveUntil([this] { return !suspended_; }, deadline)) return 0;
    out_.clear();
    EscapeData(src, n, out_);
    const size_t sent = send(out_.data(), out_.size(), deadline);
    if (sent == out_.size()) return n;
    // The line bytes that went out. A doubled FF cut in two by the time-out
    // counts as written: its second half goes first with the next bytes, so
    // that the server never takes what follows for a telnet command.
    size_t raw = 0, i = 0;
    while (i < n && raw < sent) raw += src[i++] == IAC ? 2 : 1;
    if (raw > sent) owedIac_ = true;
    return i;
  }

  bool alive() override { return fd_ >= 0 && !peerClosed_ && StreamAlive(fd_); }

  void close() override { closeFd(); }

  std::string id() const override { return "rfc2217:" + HostPortText(host_, port_); }

  Clock& clock() override { return clock_; }

 private:
  std::string where() const { return HostPortText(host_, port_); }

  void closeFd() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // Line data waiting, up to n bytes, moved to dst.
  size_t take(uint8_t* dst, size_t n) {
    const size_t count = std::min(n, in_.size() - inHead_);
    if (count > 0) std::memcpy(dst, in_.data() + inHead_, count);
    inHead_ += count;
    if (inHead_ == in_.size()) {
      in_.clear();
      inHead_ = 0;
    } else if (inHead_ >= sizeof raw_ && inHead_ * 2 >= in_.size()) {
      // A reader that never takes everything: drop what it has read.
      in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(inHead_));
      inHead_ = 0;
    }
    return count;
  }

  // One receive without waiting, through the codec: line data joins in_, the
  // option answers go out, the server's serial port answers are taken in.
  // Returns what recv returned (errno set when below 0).
  ssize_t receive() {
    const ssize_t r = ::recv(fd_, raw_, sizeof raw_, MSG_DONTWAIT);
    if (r == 0 || (r < 0 && (errno == ECONNRESET || errno == EPIPE))) peerClosed_ = true;
    if (r <= 0) return r;
    QuickAck(fd_);
    replies_.clear();
    codec_.feed(raw_, static_cast<size_t>(r), in_, replies_);
    if (!replies_.empty())
      send(replies_.data(), replies_.size(), clock_.now() + std::chrono::milliseconds(writeMs_));
    for (const SubnegotiationFrame& frame : codec_.takeSubnegotiations()) answer(frame);
    errno = 0;
    return r;
  }

  // Everything that has come, through the codec, without waiting.
  void receiveAll() {
    while (receive() > 0) {
    }
  }

  // What the server says through serial port control: the value it set for
  // a command, or that this end is to hold back its data for now (its buffer
  // towards the line is full) and may send again. Line and modem state
  // notifications are not used by the link.
  void answer(const SubnegotiationFrame& frame) {
    if (frame.option != kComPortOption || frame.body.empty() || frame.body[0] <= comport::kServerOffset) return;
    const uint8_t code = static_cast<uint8_t>(frame.body[0] - comport::kServerOffset);
    if (code == comport::kFlowControlSuspend || code == comport::kFlowControlResume) {
      suspended_ = code == comport::kFlowControlSuspend;
      return;
    }
    auto it = awaited_.find(code);
    if (it == awaited_.end()) return;
    uint32_t value = 0;
    for (size_t i = 1; i < frame.body.size() && i <= 4; ++i) value = (value << 8) | frame.body[i];
    if (value != it->second && mismatch_.empty())
      mismatch_ = where() + " set " + settingName(code) + " to " + std::to_string(value) + " instead of " +
                  std::to_string(it->second);
    awaited_.erase(it);
  }

  void command(uint8_t code, uint32_t value, int width) {
    const std::vector<uint8_t> frame = ComPortCommand(code, value, width);
    awaited_[code] = value;
    send(frame.data(), frame.size(), clock_.now() + std::chrono::milliseconds(writeMs_));
  }

  // Sends raw telnet bytes until `deadline`; returns how many went.
  size_t send(const uint8_t* src, size_t n, Clock::time_point deadline) {
    const auto sendSome = [this](const uint8_t* p, size_t k) {
      return ::send(fd_, p, k, MSG_DONTWAIT | MSG_NOSIGNAL);
    };
    if (owedIac_) {
      const uint8_t iac = IAC;
      if (WriteUntil(fd_, &iac, 1, clock_, deadline, sendSome) != 1) return 0;
      owedIac_ = false;
    }
    return WriteUntil(fd_, src, n, clock_, deadline, sendSome);
  }

  // Receives until `done` holds, the server closes or `deadline` passes.
  // Receives until `done` holds, the server closes or `deadline` passes;
  // `reason` then says why it gave up (for the open's error).
  bool receiveUntil(const std::function<bool()>& done, Clock::time_point deadline, std::string* reason = nullptr) {
    std::string why;
    while (!done()) {
      const ssize_t r = receive();
      if (r > 0) continue;
      if (peerClosed_) {
        why = where() + " closed the connection during the telnet negotiation";
      } else if (errno == EINTR) {
        continue;
      } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
        why = where() + ": " + std::strerror(errno);
      } else if (WaitReady(fd_, POLLIN, clock_, deadline) > 0) {
        continue;
      } else {
        why = where() + " did not complete the serial port negotiation within " +
              std::to_string(kNegotiationTimeoutMs) + " ms";
      }
      if (reason) *reason = why;
      return false;
    }
    return true;
  }

  bool negotiate() {
    const auto deadline = clock_.now() + std::chrono::milliseconds(kNegotiationTimeoutMs);
    const std::vector<uint8_t> start = codec_.start();
    if (send(start.data(), start.size(), deadline) != start.size()) {
      error_ = "cannot send to " + where();
      return false;
    }
    const auto answered = [this] {
      return codec_.local(kBinary) != OptionState::Wanted && codec_.remote(kBinary) != OptionState::Wanted &&
             codec_.local(kComPortOption) != OptionState::Wanted;
    };
    if (!receiveUntil(answered, deadline, &error_)) return false;
    if (codec_.local(kComPortOption) != OptionState::On) {
      error_ = where() + " does not offer serial port control (RFC 2217)";
      return false;
    }
    if (codec_.local(kBinary) != OptionState::On || codec_.remote(kBinary) != OptionState::On) {
      error_ = where() + " refuses binary transmission";
      return false;
    }

    baud_ = kLinkBaudRate;
    dataSize_ = 8;
    parity_ = comport::kParityNone;
    stopSize_ = comport::kStopBitsOne;
    command(comport::kSetBaudRate, baud_, 4);
    command(comport::kSetDataSize, dataSize_, 1);
    command(comport::kSetParity, parity_, 1);
    command(comport::kSetStopSize, stopSize_, 1);
    command(comport::kSetControl, comport::kControlNoFlowControl, 1);
    if (!receiveUntil([this] { return awaited_.empty(); }, deadline, &error_)) return false;
    if (!mismatch_.empty()) {
      error_ = mismatch_;
      return false;
    }
    return true;
  }

  std::string host_;
  uint16_t port_;
  Clock& clock_;
  int fd_ = -1;
  std::string error_;
  int readMs_ = kReadTimeoutMs;
  int writeMs_ = kWriteTimeoutMs;
  bool peerClosed_ = false;
  bool owedIac_ = false;    // the second half of a doubled FF is still to go
  bool suspended_ = false;  // the server asked this end to hold its data back

  TelnetCodec codec_;
  std::vector<uint8_t> in_;  // line data received, from inHead_ on not yet read
  size_t inHead_ = 0;
  std::vector<uint8_t> out_;
  std::vector<uint8_t> replies_;
  uint8_t raw_[65536];

  // The line as last set, and the settings whose confirmation is awaited.
  uint32_t baud_ = 0;
  uint8_t dataSize_ = 0, parity_ = 0, stopSize_ = 0;
  std::map<uint8_t, uint32_t> awaited_;
  std::string mismatch_;
};

}  // namespace

std::unique_ptr<Channel> makeRfc2217Channel(const std::string& host, uint16_t port, Clock& clock) {
  return std::make_unique<Rfc2217Channel>(host, port, clock);
}

}  // namespace tv
