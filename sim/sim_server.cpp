/*
 * Runs a poll loop that passes bytes between one peer and the simulated target. After listenTcp()
 * or openPty(), which exclude each other, run() repeats step(): it sends what is readable, sleeps
 * until input, a client, a due reply or the wake pipe, hands input to the target and sends again.
 * client_ is the TCP connection or the pty master, and out_ holds bytes already taken from the
 * target that the peer has not accepted yet. stop() sets a flag and writes to the wake pipe so
 * that a sleeping poll returns.
 */
#include "sim/sim_server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace tv::sim {

namespace {

void fail(std::string* error, const std::string& what) {
  if (error) *error = what;
}

std::string errnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

bool setNonBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL, 0);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

}  // namespace

bool IsLoopbackHost(const std::string& host) { return host == "127.0.0.1" || host == "localhost" || host == "::1"; }

// The pipe lets stop() end a poll that is asleep. Both ends are non-blocking: the drain loop in
// step() must finish when the pipe is empty, and a full pipe must not hang stop().
SimServer::SimServer(std::shared_ptr<Target> target) : target_(std::move(target)) {
  if (pipe(wake_) == 0) {
    setNonBlocking(wake_[0]);
    setNonBlocking(wake_[1]);
    fcntl(wake_[0], F_SETFD, FD_CLOEXEC);
    fcntl(wake_[1], F_SETFD, FD_CLOEXEC);
  }
}

SimServer::~SimServer() {
  closeClient();
  for (int fd : {listener_, ptySlave_, wake_[0], wake_[1]}) {
    if (fd >= 0) ::close(fd);
  }
}

bool SimServer::listenTcp(const std::string& host, uint16_t port, std::string* error) {
  if (!IsLoopbackHost(host)) {
    fail(error, "refusing to listen on " + host + ": only 127.0.0.1, localhost or ::1");
    return false;
  }
  if (listener_ >= 0 || pty_) {
    fail(error, "already serving");
    return false;
  }
  const bool v6 = host == "::1";
  int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    fail(error, errnoText("socket"));
    return false;
  }
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  int rc;
  if (v6) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    a.sin6_port = htons(port);
    rc = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    rc = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  if (rc != 0 || listen(fd, 1) != 0 || !setNonBlocking(fd)) {
    fail(error, errnoText("bind/listen"));
    ::close(fd);
    return false;
  }
  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  // With port 0 the system picks the port, so the real number has to be read back from the socket.
  getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
  port_ = v6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
             : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  listener_ = fd;
  return true;
}

bool SimServer::openPty(std::string* error) {
  if (listener_ >= 0 || pty_) {
    fail(error, "already serving");
    return false;
  }
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) {
    fail(error, errnoText("posix_openpt"));
    return false;
  }
  char name[256];
  if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0) {
    fail(error, errnoText("pty set-up"));
    ::close(master);
    return false;
  }
  // Keep the slave open ourselves: the master then never sees a hang-up when
  // a client closes, and the line stays raw between clients.
  int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios t{};
  if (slave < 0 || tcgetattr(slave, &t) != 0) {
    fail(error, errnoText("pty slave"));
    if (slave >= 0) ::close(slave);
    ::close(master);
    return false;
  }
  cfmakeraw(&t);
  cfsetispeed(&t, B921600);
  cfsetospeed(&t, B921600);
  tcsetattr(slave, TCSANOW, &t);
  fcntl(master, F_SETFD, FD_CLOEXEC);
  setNonBlocking(master);
  client_ = master;
  ptySlave_ = slave;
  ptyPath_ = name;
  pty_ = true;
  return true;
}

// The pty master stays open because it is the line itself, but unsent output is dropped in both
// modes.
void SimServer::closeClient() {
  if (client_ >= 0 && !pty_) {
    ::close(client_);
    client_ = -1;
  }
  out_.clear();
}

void SimServer::pump() {
  if (client_ < 0) return;
  // New bytes are taken only when the last batch is fully sent, so out_ stays in order and the
  // rest waits in the target.
  if (out_.empty()) {
    size_t n = target_->readable();
    if (n > 0) {
      out_.resize(n);
      out_.resize(target_->read(reinterpret_cast<uint8_t*>(out_.data()), n));
    }
  }
  while (!out_.empty()) {
    ssize_t w = pty_ ? ::write(client_, out_.data(), out_.size())
                     : ::send(client_, out_.data(), out_.size(), MSG_NOSIGNAL);
    if (w > 0) {
      out_.erase(0, static_cast<size_t>(w));
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (!pty_) closeClient();
    return;
  }
}

bool SimServer::step(int timeoutMs) {
  if (stopped_) return true;
  if (!target_->plugged() && !pty_ && client_ >= 0) closeClient();  // the device has gone away
  pump();

  // Wake for the next held-back reply too.
  auto now = Clock::now();
  if (auto next = target_->nextReady(now)) {
    // Rounded up, so that poll does not return just before the reply is due: 0.3 ms left becomes 1
    // ms, not a 0 that would spin.
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(*next - now).count();
    long long cap = timeoutMs < 0 ? 3600000 : timeoutMs;
    timeoutMs = static_cast<int>(std::clamp<long long>(ms, 0, cap));
  }

  pollfd fds[2];
  nfds_t n = 0;
  fds[n++] = {wake_[0], POLLIN, 0};
  // While a client is connected the listener is not polled, so another one waits in the backlog.
  int peer = client_ >= 0 ? client_ : listener_;
  if (peer >= 0) {
    short events = POLLIN;
    // An idle socket is nearly always writable, so asking for POLLOUT with nothing to send would
    // make poll return at once.
    if (client_ >= 0 && !out_.empty()) events |= POLLOUT;
    fds[n++] = {peer, events, 0};
  }
  int rc = poll(fds, n, timeoutMs);
  // An interrupted poll counts as a normal round, since a signal may have called stop() and run()
  // looks at the flag next.
  if (rc < 0) return errno == EINTR;
  if (fds[0].revents & POLLIN) {
    char drain[64];
    while (::read(wake_[0], drain, sizeof drain) > 0) {
    }
  }
  if (stopped_) return true;
  if (n > 1 && fds[1].revents) {
    if (peer == listener_) {
      int c = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (c >= 0) {
        int one = 1;
        setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // With the device unplugged a client is accepted and closed at once; left in the backlog
        // it would keep waking poll.
        if (!target_->plugged()) {
          ::close(c);
        } else {
          client_ = c;
          target_->resetLink();  // a new client starts from a clean line
        }
      }
    } else {
      if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
        uint8_t buf[4096];
        ssize_t r = ::read(client_, buf, sizeof buf);
        if (r > 0) {
          target_->receive(buf, static_cast<size_t>(r));
        } else if (!pty_ && (r == 0 || (errno != EAGAIN && errno != EINTR && errno != EWOULDBLOCK))) {
          // End of file or a real error ends a TCP client, while the pty carries on.
          closeClient();
        }
      }
    }
  }
  pump();
  return true;
}

int SimServer::run() {
  while (!stopped_) {
    if (!step(1000)) return 1;
  }
  return 0;
}

void SimServer::stop() {
  // The flag goes first: the byte only wakes poll, and the loop then has to find the flag set.
  stopped_ = true;
  if (wake_[1] >= 0) {
    char b = 1;
    ssize_t ignored = ::write(wake_[1], &b, 1);
    (void)ignored;
  }
}

}  // namespace tv::sim
