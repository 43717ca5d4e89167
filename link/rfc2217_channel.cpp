// "rfc2217:HOST:PORT": a serial port behind a telnet server with serial port
// control (RFC 2217), as serial-to-network servers and board farm exporters
// offer one. The channel connects, agrees binary transmission both ways and
// serial port control, sets the line to 921600 baud 8-N-1 without flow
// control and waits until the server has confirmed each setting; only then is
// the device open. Every time-out runs on the channel's clock, and no server
// can hold a call past it or make the channel grow: each wait looks at the
// clock after every receive, whatever came, and what is held for the peer
// (line data not yet read, answers it has not taken) has a cap.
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
#include "link/text_parse.h"

namespace tv {

namespace {

using namespace telnet;

// How long the server may take to agree the options and confirm the line.
constexpr int kNegotiationTimeoutMs = 2000;
// Telnet answers owed to the server beyond which nothing more is taken from
// it: a server that keeps asking and never reads the answers stalls instead.
constexpr size_t kMaxOwed = 64 * 1024;
// The most telnet bytes one queueCount() takes in, so that a server that
// never stops sending cannot hold it.
constexpr size_t kMaxTakenPerCount = 256 * 1024;
// The most of a busy server's words quoted in the open's error.
constexpr size_t kMaxQuoted = 200;

const char* settingName(uint8_t command) {
  switch (command) {
    case comport::kSetBaudRate: return "the baud rate";
    case comport::kSetDataSize: return "the word length";
    case comport::kSetParity: return "the parity";
    case comport::kSetStopSize: return "the stop bits";
    default: return "flow control";
  }
}

bool blank(uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f' || c == 0; }

class Rfc2217Channel final : public Channel {
 public:
  Rfc2217Channel(std::string host, uint16_t port, Clock& clock)
      : host_(std::move(host)), port_(port), clock_(clock) {}
  ~Rfc2217Channel() override { closeFd(); }

  bool open() override {
    if (fd_ >= 0) return true;
    error_.clear();
    busy_ = false;
    fd_ = ConnectTcp(host_, port_, clock_, kConnectTimeoutMs, error_);
    if (fd_ < 0) return false;
    codec_ = TelnetCodec();
    in_.clear();
    inHead_ = 0;
    owed_.clear();
    peerClosed_ = false;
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
  bool openBusy() const override { return busy_; }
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

  // The line data taken in and not yet read: up to kRfc2217MaxUnread, the
  // rest stays with the OS (and the server) until the reader takes some.
  size_t queueCount() override {
    if (fd_ < 0) return 0;
    receiveAll();
    return unread();
  }

  size_t read(uint8_t* dst, size_t n) override {
    if (fd_ < 0 || dst == nullptr) return 0;
    const auto deadline = clock_.now() + std::chrono::milliseconds(readMs_);
    size_t got = take(dst, n);
    while (got < n) {
      const Got r = receive();
      if (r == Got::Bytes) got += take(dst + got, n - got);
      if (r == Got::Closed || r == Got::Failed || got == n) break;
      // Telnet commands without line data, or data that trickles, count
      // against the time-out as much as silence does.
      if (clock_.now() >= deadline) break;
      if (r != Got::Bytes && !await(r, deadline)) break;
    }
    return got;
  }

  size_t write(const uint8_t* src, size_t n) override {
    if (fd_ < 0 || src == nullptr) return 0;
    const auto deadline = clock_.now() + std::chrono::milliseconds(writeMs_);
    // Held back by the server: nothing goes until it lets this end send again.
    receiveAll();
    if (suspended_ && receiveUntil([this] { return !suspended_; }, deadline) != Wait::Done) return 0;
    // What is owed goes first: telnet answers, the second half of an FF pair
    // that the last write's time-out cut.
    if (!flush(deadline)) return 0;
    out_.clear();
    EscapeData(src, n, out_);
    const size_t sent = sendUntil(out_.data(), out_.size(), deadline);
    if (sent == out_.size()) return n;
    // The line bytes that went out. A doubled FF cut in two by the time-out
    // counts as written: its second half goes first with the next bytes, so
    // that the server never takes what follows for a telnet command.
    size_t raw = 0, i = 0;
    while (i < n && raw < sent) raw += src[i++] == IAC ? 2 : 1;
    if (raw > sent) owed_.push_back(IAC);
    return i;
  }

  bool alive() override { return fd_ >= 0 && !peerClosed_ && StreamAlive(fd_); }

  void close() override { closeFd(); }

  std::string id() const override { return "rfc2217:" + HostPortText(host_, port_); }

  Clock& clock() override { return clock_; }

 private:
  // What one receive gave: telnet bytes, nothing yet, nothing because what
  // is held for the peer is at its cap, the end of the connection, an error.
  enum class Got : uint8_t { Bytes, Nothing, Full, Closed, Failed };
  // How a wait for the server ended.
  enum class Wait : uint8_t { Done, Closed, Failed, TimedOut };

  std::string where() const { return HostPortText(host_, port_); }

  void closeFd() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  size_t unread() const { return in_.size() - inHead_; }

  // Line data waiting, up to n bytes, moved to dst.
  size_t take(uint8_t* dst, size_t n) {
    const size_t count = std::min(n, unread());
    if (count > 0) std::memcpy(dst, in_.data() + inHead_, count);
    inHead_ += count;
    if (inHead_ == in_.size()) {
      in_.clear();
      inHead_ = 0;
    } else if (inHead_ >= sizeof raw_ && inHead_ * 2 >= in_.size()) {
      // A reader that never takes everything: drop what it has read.
      dropRead();
    }
    return count;
  }

  void dropRead() {
    in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(inHead_));
    inHead_ = 0;
  }

  // One receive without waiting, through the codec: line data joins in_, the
  // option answers go out (or wait in owed_), the server's serial port
  // answers are taken in. Nothing is received while in_ holds
  // kRfc2217MaxUnread bytes or owed_ kMaxOwed: the socket keeps the rest.
  Got receive(size_t* taken = nullptr) {
    flushNow();
    const size_t room = kRfc2217MaxUnread - std::min(unread(), kRfc2217MaxUnread);
    if (room == 0 || owed_.size() >= kMaxOwed) return peerClosed_ ? Got::Closed : Got::Full;
    // Line data is never longer than the telnet bytes that carry it.
    const size_t want = std::min(room, sizeof raw_);
    if (inHead_ > 0 && in_.size() + want > kRfc2217MaxUnread) dropRead();
    const ssize_t r = ::recv(fd_, raw_, want, MSG_DONTWAIT);
    if (r == 0 || (r < 0 && (errno == ECONNRESET || errno == EPIPE))) {
      peerClosed_ = true;
      return Got::Closed;
    }
    if (r < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return peerClosed_ ? Got::Closed : Got::Nothing;
      failure_ = errno;
      return Got::Failed;
    }
    QuickAck(fd_);
    codec_.feed(raw_, static_cast<size_t>(r), in_, owed_);
    flushNow();
    for (const SubnegotiationFrame& frame : codec_.takeSubnegotiations()) answer(frame);
    if (taken) *taken = static_cast<size_t>(r);
    return Got::Bytes;
  }

  // What has come, through the codec, without waiting; kMaxTakenPerCount
  // telnet bytes at most.
  void receiveAll() {
    size_t total = 0, taken = 0;
    while (total < kMaxTakenPerCount && receive(&taken) == Got::Bytes) total += taken;
  }

  // After a receive that gave nothing: waits for the server until `deadline`
  // (for its bytes, or for room to send what is owed to it). Line data at
  // its cap waits for the reader, which cannot come during this call: the
  // wait is then the rest of the time. False when nothing can come in time.
  bool await(Got why, Clock::time_point deadline) {
    if (why == Got::Full && unread() >= kRfc2217MaxUnread) {
      clock_.sleepUntil(deadline);
      return false;
    }
    return WaitReady(fd_, why == Got::Full ? POLLOUT : POLLIN, clock_, deadline) > 0;
  }

  // Receives until `done` holds, the server closes or `deadline` passes.
  Wait receiveUntil(const std::function<bool()>& done, Clock::time_point deadline) {
    while (!done()) {
      const Got r = receive();
      if (r == Got::Closed) return Wait::Closed;
      if (r == Got::Failed) return Wait::Failed;
      if (done()) break;
      // A server that never stops talking (options toggled, commands
      // without data) runs out of time as one that says nothing.
      if (clock_.now() >= deadline) return Wait::TimedOut;
      if (r != Got::Bytes && !await(r, deadline)) return Wait::TimedOut;
    }
    return Wait::Done;
  }

  // What the server says through serial port control: the value it set for
  // a command, or that this end is to hold back its data for now (its buffer
  // towards the line is full) and may send again. Line and modem state
  // notifications are not used by the link, nor is a frame too long to be
  // an answer.
  void answer(const SubnegotiationFrame& frame) {
    if (frame.option != kComPortOption || frame.truncated || frame.body.empty() ||
        frame.body[0] <= comport::kServerOffset)
      return;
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

  // A serial port command, sent until `deadline` (what does not go by then
  // goes ahead of the next bytes).
  void command(uint8_t code, uint32_t value, int width, Clock::time_point deadline) {
    const std::vector<uint8_t> frame = ComPortCommand(code, value, width);
    awaited_[code] = value;
    owed_.insert(owed_.end(), frame.begin(), frame.end());
    flush(deadline);
  }
  void command(uint8_t code, uint32_t value, int width) {
    command(code, value, width, clock_.now() + std::chrono::milliseconds(writeMs_));
  }

  // Sends raw telnet bytes until `deadline`; returns how many went.
  size_t sendUntil(const uint8_t* src, size_t n, Clock::time_point deadline) {
    return WriteUntil(fd_, src, n, clock_, deadline,
                      [this](const uint8_t* p, size_t k) { return ::send(fd_, p, k, MSG_DONTWAIT | MSG_NOSIGNAL); });
  }

  // Sends what is owed until `deadline`; true once all of it went.
  bool flush(Clock::time_point deadline) {
    const size_t sent = sendUntil(owed_.data(), owed_.size(), deadline);
    owed_.erase(owed_.begin(), owed_.begin() + static_cast<std::ptrdiff_t>(sent));
    return owed_.empty();
  }

  // Sends as much of what is owed as the socket takes now. A server that
  // has gone (the send fails) is closed for this end too, but what it sent
  // before still comes out of the socket first.
  void flushNow() {
    size_t sent = 0;
    while (sent < owed_.size()) {
      const ssize_t r = ::send(fd_, owed_.data() + sent, owed_.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (r > 0) {
        sent += static_cast<size_t>(r);
        continue;
      }
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK) peerClosed_ = true;
      break;
    }
    owed_.erase(owed_.begin(), owed_.begin() + static_cast<std::ptrdiff_t>(sent));
  }

  // A server that closed during the negotiation. One that said something
  // first is a serial server that does not give this connection its device
  // (another connection holds it): its words are quoted.
  std::string closedReason() {
    const uint8_t* from = in_.data() + inHead_;
    const uint8_t* to = in_.data() + in_.size();
    while (from < to && blank(*from)) ++from;
    while (to > from && blank(to[-1])) --to;
    if (from == to) return where() + " closed the connection during the telnet negotiation";
    busy_ = true;
    return "the serial server at " + where() + " says its device is in use by another connection: \"" +
           QuoteBytes(from, static_cast<size_t>(to - from), kMaxQuoted) + "\"";
  }

  // error_ for a wait of the negotiation that did not end Done.
  bool negotiated(Wait wait) {
    switch (wait) {
      case Wait::Done: return true;
      case Wait::Closed: error_ = closedReason(); break;
      case Wait::Failed: error_ = where() + ": " + std::strerror(failure_); break;
      case Wait::TimedOut:
        error_ = where() + " did not complete the serial port negotiation within " +
                 std::to_string(kNegotiationTimeoutMs) + " ms";
        break;
    }
    return false;
  }

  bool negotiate() {
    const auto deadline = clock_.now() + std::chrono::milliseconds(kNegotiationTimeoutMs);
    const std::vector<uint8_t> start = codec_.start();
    owed_.insert(owed_.end(), start.begin(), start.end());
    if (!flush(deadline)) {
      receiveAll();  // a server that closed at once may have said why
      error_ = peerClosed_ ? closedReason() : "cannot send to " + where();
      return false;
    }
    const auto answered = [this] {
      return codec_.local(kBinary) != OptionState::Wanted && codec_.remote(kBinary) != OptionState::Wanted &&
             codec_.local(kComPortOption) != OptionState::Wanted;
    };
    if (!negotiated(receiveUntil(answered, deadline))) return false;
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
    command(comport::kSetBaudRate, baud_, 4, deadline);
    command(comport::kSetDataSize, dataSize_, 1, deadline);
    command(comport::kSetParity, parity_, 1, deadline);
    command(comport::kSetStopSize, stopSize_, 1, deadline);
    command(comport::kSetControl, comport::kControlNoFlowControl, 1, deadline);
    if (!negotiated(receiveUntil([this] { return awaited_.empty(); }, deadline))) return false;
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
  bool busy_ = false;       // the open failed on a server that says its device is taken
  int failure_ = 0;         // errno of a receive that failed
  int readMs_ = kReadTimeoutMs;
  int writeMs_ = kWriteTimeoutMs;
  bool peerClosed_ = false;
  bool suspended_ = false;  // the server asked this end to hold its data back

  TelnetCodec codec_;
  std::vector<uint8_t> in_;  // line data received, from inHead_ on not yet read
  size_t inHead_ = 0;
  // Telnet bytes owed to the server ahead of any line data: option answers,
  // serial port commands, the second half of a doubled FF cut by a time-out.
  std::vector<uint8_t> owed_;
  std::vector<uint8_t> out_;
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
