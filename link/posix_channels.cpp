#include "link/posix_channels.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>

#ifdef __linux__
#include <linux/serial.h>
#endif

namespace tv {

namespace {

// Milliseconds left until `deadline` on `clock`, rounded up so that a wait
// never spins with a zero time-out while time remains; 0 once it has passed.
int msLeft(Clock& clock, Clock::time_point deadline) {
  const auto left = deadline - clock.now();
  if (left <= Clock::duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

// On the host's clock the kernel does the waiting. Any other clock keeps its
// own time (virtual time in tests): what is waited for, whose other end is
// real, gets a short grace in real time, the clock's wait stands for the
// rest, and it is looked at once more at the deadline.
constexpr int kGraceMs = 50;

bool hostTime(const Clock& clock) { return &clock == &SteadyClock(); }

// The real wait for one look on `clock`: all the time left on the host's
// clock, the grace on any other.
int realWaitMs(Clock& clock, Clock::time_point deadline) {
  const int left = msLeft(clock, deadline);
  return hostTime(clock) ? left : std::min(left, kGraceMs);
}

// After a look that found nothing: on a clock other than the host's, moves
// the clock to `deadline` for the rest of the wait. False when the wait is
// over (the deadline has passed, or the clock cannot move).
bool waitOutOnClock(Clock& clock, Clock::time_point deadline) {
  if (hostTime(clock)) return msLeft(clock, deadline) > 0;  // woken a little early
  const auto before = clock.now();
  if (before >= deadline) return false;
  clock.sleepUntil(deadline);
  return clock.now() != before;
}

}  // namespace

int WaitReady(int fd, short events, Clock& clock, Clock::time_point deadline) {
  for (;;) {
    pollfd pfd{fd, events, 0};
    const int r = ::poll(&pfd, 1, realWaitMs(clock, deadline));
    if (r > 0) return pfd.revents;
    if (r < 0 && errno == EINTR) {
      if (msLeft(clock, deadline) == 0) return 0;
      continue;
    }
    if (r < 0) return -1;
    if (!waitOutOnClock(clock, deadline)) return 0;
  }
}

size_t WriteUntil(int fd, const uint8_t* src, size_t n, Clock& clock, Clock::time_point deadline,
                  const std::function<ssize_t(const uint8_t*, size_t)>& writeSome) {
  size_t done = 0;
  while (done < n) {
    const ssize_t r = writeSome(src + done, n - done);
    const int err = r < 0 ? errno : 0;
    if (r > 0) done += static_cast<size_t>(r);
    if (err != 0 && err != EINTR && err != EAGAIN && err != EWOULDBLOCK) break;  // gone, or refused
    if (done == n || clock.now() >= deadline) break;
    if (r > 0 || err == EINTR) continue;
    const int ev = WaitReady(fd, POLLOUT, clock, deadline);
    if (ev <= 0) break;
    if (!(ev & POLLOUT) && (ev & (POLLHUP | POLLERR | POLLNVAL))) break;
  }
  return done;
}

namespace {

// Shared by the serial node and the TCP stream: a non-blocking descriptor with
// timed reads and writes.
class FdChannel : public Channel {
 public:
  ~FdChannel() override { closeFd(); }

  bool isOpen() const override { return fd_ >= 0; }

  void setTimeouts(int readMs, int writeMs) override {
    readMs_ = readMs < 0 ? 0 : readMs;
    writeMs_ = writeMs < 0 ? 0 : writeMs;
  }

  size_t queueCount() override {
    if (fd_ < 0) return 0;
    int count = 0;
    if (::ioctl(fd_, FIONREAD, &count) != 0 || count < 0) return 0;
    return static_cast<size_t>(count);
  }

  size_t read(uint8_t* dst, size_t n) override {
    if (fd_ < 0 || dst == nullptr) return 0;
    Clock& time = clock();
    const auto deadline = time.now() + std::chrono::milliseconds(readMs_);
    size_t got = 0;
    bool hungUp = false;
    while (got < n) {
      const ssize_t r = readSome(dst + got, n - got);
      if (r > 0) {
        got += static_cast<size_t>(r);
        // Bytes that keep coming in pieces end the read at its time-out too.
        if (got < n && time.now() >= deadline) break;
        continue;
      }
      if (r < 0 && errno == EINTR) continue;
      if (r == 0 && zeroIsEnd_) break;  // the peer closed the stream
      if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;
      // Nothing waiting. After a hang-up was seen, one last read was allowed
      // to take what was left; then there is nothing more to wait for. Past
      // the deadline that read was the last look (a descriptor that says it
      // is ready and then gives nothing cannot hold the read).
      if (hungUp || time.now() >= deadline) break;
      const int ev = WaitReady(fd_, POLLIN, time, deadline);
      if (ev <= 0) break;  // time-out or error
      if (ev & (POLLHUP | POLLERR | POLLNVAL)) hungUp = true;
    }
    return got;
  }

  size_t write(const uint8_t* src, size_t n) override {
    if (fd_ < 0 || src == nullptr) return 0;
    Clock& time = clock();
    return WriteUntil(fd_, src, n, time, time.now() + std::chrono::milliseconds(writeMs_),
                      [this](const uint8_t* p, size_t k) { return writeSome(p, k); });
  }

  void close() override { closeFd(); }

 protected:
  virtual ssize_t readSome(uint8_t* dst, size_t n) { return ::read(fd_, dst, n); }
  virtual ssize_t writeSome(const uint8_t* src, size_t n) { return ::write(fd_, src, n); }

  void closeFd() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  int fd_ = -1;
  // A stream read returns 0 only at its end; a raw terminal returns 0 when
  // nothing is waiting.
  bool zeroIsEnd_ = false;
  int readMs_ = kReadTimeoutMs;
  int writeMs_ = kWriteTimeoutMs;
};

// ----- serial node -----

speed_t speedFor(uint32_t baud) {
  switch (baud) {
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
#ifdef B460800
    case 460800: return B460800;
#endif
#ifdef B500000
    case 500000: return B500000;
#endif
#ifdef B921600
    case 921600: return B921600;
#endif
#ifdef B1000000
    case 1000000: return B1000000;
#endif
#ifdef B2000000
    case 2000000: return B2000000;
#endif
#ifdef B3000000
    case 3000000: return B3000000;
#endif
    default: return B0;
  }
}

class TtyChannel final : public FdChannel {
 public:
  explicit TtyChannel(std::string path) : path_(std::move(path)) {}

  bool open() override {
    if (fd_ >= 0) return true;
    error_.clear();
    const int fd = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      error_ = SerialOpenError(errno, path_);
      return false;
    }
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) {  // not a terminal
      error_ = path_ + " is not a serial device";
      ::close(fd);
      return false;
    }
    fd_ = fd;
    ::cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    ::tcsetattr(fd_, TCSANOW, &tio);
    setBaudRate(kLinkBaudRate);
    setDataCharacteristics(8, 0, 0);
    setLowLatency();
    ::tcflush(fd_, TCIFLUSH);
    return true;
  }

  void setBaudRate(uint32_t baud) override {
    const speed_t speed = speedFor(baud);
    termios tio{};
    if (fd_ < 0 || speed == B0 || ::tcgetattr(fd_, &tio) != 0) return;
    ::cfsetispeed(&tio, speed);
    ::cfsetospeed(&tio, speed);
    ::tcsetattr(fd_, TCSANOW, &tio);  // a pseudo-terminal may refuse; that is fine
  }

  // wordLength 5..8; stopBits 0 one, 2 two; parity 0 none, 1 odd, 2 even,
  // 3 mark, 4 space.
  void setDataCharacteristics(int wordLength, int stopBits, int parity) override {
    termios tio{};
    if (fd_ < 0 || ::tcgetattr(fd_, &tio) != 0) return;
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | PARODD);
#ifdef CMSPAR
    tio.c_cflag &= ~static_cast<tcflag_t>(CMSPAR);
#endif
    switch (wordLength) {
      case 5: tio.c_cflag |= CS5; break;
      case 6: tio.c_cflag |= CS6; break;
      case 7: tio.c_cflag |= CS7; break;
      default: tio.c_cflag |= CS8; break;
    }
    if (stopBits == 2) tio.c_cflag |= CSTOPB;
    switch (parity) {
      case 1: tio.c_cflag |= PARENB | PARODD; break;
      case 2: tio.c_cflag |= PARENB; break;
#ifdef CMSPAR
      case 3: tio.c_cflag |= PARENB | PARODD | CMSPAR; break;
      case 4: tio.c_cflag |= PARENB | CMSPAR; break;
#endif
      default: break;
    }
    ::tcsetattr(fd_, TCSANOW, &tio);
  }

  // A hung-up terminal (unplugged adapter, closed pseudo-terminal master)
  // refuses tcgetattr.
  bool alive() override {
    termios tio{};
    return fd_ >= 0 && ::tcgetattr(fd_, &tio) == 0;
  }

  std::string id() const override { return "tty:" + path_; }

 private:
  // USB serial drivers otherwise hold short replies back for their latency
  // timer; drivers without the flag (a pseudo-terminal) refuse, which is fine.
  void setLowLatency() {
#if defined(__linux__) && defined(TIOCGSERIAL) && defined(ASYNC_LOW_LATENCY)
    serial_struct ss{};
    if (::ioctl(fd_, TIOCGSERIAL, &ss) == 0) {
      ss.flags |= ASYNC_LOW_LATENCY;
      ::ioctl(fd_, TIOCSSERIAL, &ss);
    }
#endif
  }

  std::string openError() const override { return error_; }

  std::string path_;
  std::string error_;
};

// ----- TCP stream -----

// The addresses of host:port, looked up within `deadline`; null with a
// reason when the lookup fails or takes too long. The lookup runs through the
// C library's asynchronous interface only so that it can be bounded; a
// request that cannot be cancelled in time is left to finish on its own (its
// small record is not freed then, since the library still writes to it).
addrinfo* lookUp(const std::string& host, const std::string& service, Clock& clock, Clock::time_point deadline,
                 std::string& error) {
  struct Request {
    std::string host, service;
    addrinfo hints{};
    gaicb cb{};
  };
  auto* r = new Request{host, service, {}, {}};
  r->hints.ai_family = AF_UNSPEC;
  r->hints.ai_socktype = SOCK_STREAM;
  r->hints.ai_flags = AI_NUMERICSERV;
  r->cb.ar_name = r->host.c_str();
  r->cb.ar_service = r->service.c_str();
  r->cb.ar_request = &r->hints;
  gaicb* list[1] = {&r->cb};
  if (::getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr) != 0) {
    delete r;
    error = "cannot look up " + host;
    return nullptr;
  }
  int rc = EAI_INPROGRESS;
  while ((rc = ::gai_error(&r->cb)) == EAI_INPROGRESS) {
    const int wait = realWaitMs(clock, deadline);
    if (wait <= 0) break;
    timespec ts{wait / 1000, (wait % 1000) * 1000000L};
    const gaicb* pending[1] = {&r->cb};
    // Woken early by the answer or a signal; the loop looks again. A clock
    // that keeps its own time moves on to the deadline after the grace.
    if (::gai_suspend(pending, 1, &ts) == EAI_AGAIN && ::gai_error(&r->cb) == EAI_INPROGRESS &&
        !waitOutOnClock(clock, deadline))
      break;
  }
  if (rc == EAI_INPROGRESS) {
    if (::gai_cancel(&r->cb) == EAI_CANCELED) delete r;
    error = "looking up " + host + " took longer than the connect time-out";
    return nullptr;
  }
  addrinfo* result = r->cb.ar_result;
  delete r;
  if (rc != 0) {
    error = "cannot look up " + host + ": " + ::gai_strerror(rc);
    return nullptr;
  }
  return result;
}

}  // namespace

int ConnectTcp(const std::string& host, uint16_t port, Clock& clock, int timeoutMs, std::string& error) {
  const auto deadline = clock.now() + std::chrono::milliseconds(timeoutMs);
  addrinfo* list = lookUp(host, std::to_string(port), clock, deadline, error);
  if (!list) return -1;

  int result = -1;
  int lastError = ETIMEDOUT;
  for (addrinfo* ai = list; ai != nullptr && result < 0; ai = ai->ai_next) {
    // Every address after the first only while time is left.
    if (ai != list && msLeft(clock, deadline) == 0) break;
    const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                            ai->ai_protocol);
    if (fd < 0) {
      lastError = errno;
      continue;
    }
    int rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
    if (rc != 0) lastError = errno;
    if (rc != 0 && errno == EINPROGRESS) {
      const int ev = WaitReady(fd, POLLOUT, clock, deadline);
      int soError = 0;
      socklen_t len = sizeof soError;
      lastError = ETIMEDOUT;
      if (ev > 0 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) == 0) {
        if (soError == 0) {
          rc = 0;
        } else {
          lastError = soError;
        }
      }
    }
    if (rc == 0) {
      result = fd;
    } else {
      ::close(fd);
    }
  }
  ::freeaddrinfo(list);
  if (result >= 0) {
    const int one = 1;
    ::setsockopt(result, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  } else {
    std::string reason = std::strerror(lastError);
    if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
    error = reason + " (" + host + ":" + std::to_string(port) + ")";
  }
  return result;
}

bool StreamAlive(int fd) {
  if (fd < 0) return false;
  short events = POLLIN;
#ifdef POLLRDHUP
  events |= POLLRDHUP;
#endif
  pollfd pfd{fd, events, 0};
  if (::poll(&pfd, 1, 0) < 0) return errno == EINTR;
  if (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) return false;
#ifdef POLLRDHUP
  if (pfd.revents & POLLRDHUP) return false;
#endif
  if (pfd.revents & POLLIN) {
    uint8_t byte = 0;
    const ssize_t r = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (r == 0) return false;
  }
  return true;
}

void QuickAck(int fd) {
#ifdef TCP_QUICKACK
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
#else
  (void)fd;
#endif
}

std::string HostPortText(const std::string& host, uint16_t port) {
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

namespace {

class TcpChannel final : public FdChannel {
 public:
  TcpChannel(std::string host, uint16_t port) : host_(std::move(host)), port_(port) {
    zeroIsEnd_ = true;
  }

  bool open() override {
    if (fd_ >= 0) return true;
    error_.clear();
    fd_ = ConnectTcp(host_, port_, clock(), kConnectTimeoutMs, error_);
    return fd_ >= 0;
  }

  std::string openError() const override { return error_; }
  bool network() const override { return true; }

  void setBaudRate(uint32_t) override {}
  void setDataCharacteristics(int, int, int) override {}

  // Gone once the peer has closed or reset the connection.
  bool alive() override { return StreamAlive(fd_); }

  std::string id() const override { return "tcp:" + HostPortText(host_, port_); }

 protected:
  ssize_t readSome(uint8_t* dst, size_t n) override {
    const ssize_t r = ::recv(fd_, dst, n, MSG_DONTWAIT);
    if (r > 0) QuickAck(fd_);
    return r;
  }
  // MSG_NOSIGNAL: a peer that has gone makes the write fail instead of raising SIGPIPE.
  ssize_t writeSome(const uint8_t* src, size_t n) override {
    return ::send(fd_, src, n, MSG_DONTWAIT | MSG_NOSIGNAL);
  }

 private:
  std::string host_;
  uint16_t port_;
  std::string error_;
};

}  // namespace

std::unique_ptr<Channel> makeTtyChannel(const std::string& path) {
  return std::make_unique<TtyChannel>(path);
}

std::unique_ptr<Channel> makeTcpChannel(const std::string& host, uint16_t port) {
  return std::make_unique<TcpChannel>(host, port);
}

bool splitHostPort(const std::string& text, std::string& host, uint16_t& port) {
  std::string h;
  size_t colon;
  if (!text.empty() && text.front() == '[') {
    const size_t close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':')
      return false;
    h = text.substr(1, close - 1);
    colon = close + 1;
  } else {
    colon = text.find(':');
    if (colon == std::string::npos || text.find(':', colon + 1) != std::string::npos)
      return false;  // none, or an IPv6 address without brackets
    h = text.substr(0, colon);
  }
  const std::string digits = text.substr(colon + 1);
  if (h.empty() || digits.empty() || digits.size() > 5) return false;
  unsigned value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value < 1 || value > 65535) return false;
  host = std::move(h);
  port = static_cast<uint16_t>(value);
  return true;
}

}  // namespace tv
