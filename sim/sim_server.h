// Serves one simulated target on a pseudo-terminal or on a loopback TCP port,
// one client at a time, in a single-threaded poll loop. Held-back replies go
// out at their time. A TCP client that disconnects (or a target that is
// unplugged) puts the server back to accepting.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "sim/target.h"

namespace tv::sim {

// True for the loopback names the server accepts: 127.0.0.1, localhost, ::1.
bool IsLoopbackHost(const std::string& host);

class SimServer {
 public:
  explicit SimServer(std::shared_ptr<Target> target);
  ~SimServer();
  SimServer(const SimServer&) = delete;
  SimServer& operator=(const SimServer&) = delete;

  // Listens on host:port (port 0 = any free port). Refuses any host that is
  // not a loopback name. False with a reason in `error`.
  bool listenTcp(const std::string& host, uint16_t port, std::string* error = nullptr);
  // Opens a pseudo-terminal in raw mode; its slave path is ptyPath().
  bool openPty(std::string* error = nullptr);

  uint16_t port() const { return port_; }
  const std::string& ptyPath() const { return ptyPath_; }
  bool clientConnected() const { return client_ >= 0; }

  // One round of the loop: waits at most timeoutMs for input, a client, a
  // held-back reply's time or stop(). False on a fatal error.
  bool step(int timeoutMs);
  // Serves until stop(); 0 when stopped, 1 on a fatal error.
  int run();
  // Makes run() return. Safe from a signal handler and from another thread.
  void stop();
  bool stopped() const { return stopped_; }

 private:
  void closeClient();
  void pump();  // moves readable reply bytes to the peer

  std::shared_ptr<Target> target_;
  int wake_[2] = {-1, -1};
  int listener_ = -1;
  int client_ = -1;  // the TCP client, or the pty master
  int ptySlave_ = -1;
  bool pty_ = false;
  uint16_t port_ = 0;
  std::string ptyPath_;
  std::string out_;
  std::atomic<bool> stopped_{false};
};

}  // namespace tv::sim
