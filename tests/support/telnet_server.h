// The server's side of opening an "rfc2217:" device, for tests that play the
// server on a socket: the bytes the channel sends to open, and answers that
// agree to all of it.
#pragma once

#include <poll.h>
#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <vector>

#include "link/telnet_codec.h"

namespace tv::test {

inline std::string str(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

// What the channel sends to open: its option requests, then the line set-up.
inline std::string telnetRequests() {
  using namespace telnet;
  return str({IAC, WILL, kBinary, IAC, WILL, kComPortOption, IAC, WILL, kSuppressGoAhead, IAC, DO, kBinary, IAC, DO,
              kSuppressGoAhead});
}
inline std::string telnetLineSetUp() {
  using namespace telnet;
  return str(ComPortCommand(comport::kSetBaudRate, 921600, 4)) + str(ComPortCommand(comport::kSetDataSize, 8, 1)) +
         str(ComPortCommand(comport::kSetParity, comport::kParityNone, 1)) +
         str(ComPortCommand(comport::kSetStopSize, comport::kStopBitsOne, 1)) +
         str(ComPortCommand(comport::kSetControl, comport::kControlNoFlowControl, 1));
}
// Binary both ways and serial port control agreed, go-ahead kept.
inline std::string telnetAgree() {
  using namespace telnet;
  return str({IAC, DO, kBinary, IAC, WILL, kBinary, IAC, DO, kComPortOption, IAC, DONT, kSuppressGoAhead, IAC, WONT,
              kSuppressGoAhead});
}
// The server's answer to a serial port command: the value it set.
inline std::string comPortAnswer(uint8_t command, uint32_t value, int width) {
  return str(telnet::ComPortCommand(static_cast<uint8_t>(command + telnet::comport::kServerOffset), value, width));
}
// Every line setting confirmed as asked.
inline std::string telnetConfirm() {
  using namespace telnet;
  return comPortAnswer(comport::kSetBaudRate, 921600, 4) + comPortAnswer(comport::kSetDataSize, 8, 1) +
         comPortAnswer(comport::kSetParity, 1, 1) + comPortAnswer(comport::kSetStopSize, 1, 1) +
         comPortAnswer(comport::kSetControl, 1, 1);
}

// n bytes from fd, fewer if it stops sending for two seconds.
inline std::string receiveBytes(int fd, size_t n) {
  std::string got;
  while (got.size() < n) {
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, 2000) <= 0) break;
    char buf[512];
    const ssize_t r = ::recv(fd, buf, std::min(sizeof buf, n - got.size()), 0);
    if (r <= 0) break;
    got.append(buf, static_cast<size_t>(r));
  }
  return got;
}

inline void sendBytes(int fd, const std::string& bytes) {
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t r = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (r <= 0) return;
    done += static_cast<size_t>(r);
  }
}

// Plays the server through a normal open on fd; returns what the client sent.
inline std::string answerTelnetOpen(int fd) {
  std::string got = receiveBytes(fd, telnetRequests().size());
  sendBytes(fd, telnetAgree());
  got += receiveBytes(fd, telnetLineSetUp().size());
  sendBytes(fd, telnetConfirm());
  return got;
}

}  // namespace tv::test
