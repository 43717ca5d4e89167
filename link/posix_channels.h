// Channels over POSIX descriptors: a serial node ("tty:PATH"), a raw TCP
// stream ("tcp:HOST:PORT") and a serial port behind a telnet server with
// serial port control ("rfc2217:HOST:PORT"), and the socket helpers they share.
#pragma once

#include <sys/types.h>

#include <functional>

#include "link/channel.h"

namespace tv {

// How long a network device may take to connect (name lookup included).
inline constexpr int kConnectTimeoutMs = 2000;

std::unique_ptr<Channel> makeTtyChannel(const std::string& path);
std::unique_ptr<Channel> makeTcpChannel(const std::string& host, uint16_t port);
// Time-outs run on `clock` (the host's clock for a real device).
std::unique_ptr<Channel> makeRfc2217Channel(const std::string& host, uint16_t port, Clock& clock = SteadyClock());
// The most line data an "rfc2217:" channel takes in ahead of its reader:
// beyond it the rest waits in the socket (and the server) until the reader
// takes some, so that a server that floods cannot make the channel grow.
inline constexpr size_t kRfc2217MaxUnread = 1 << 20;

// Splits "HOST:PORT" ("[::1]:PORT" for IPv6); false when malformed.
bool splitHostPort(const std::string& text, std::string& host, uint16_t& port);
// "HOST:PORT", an IPv6 host in brackets.
std::string HostPortText(const std::string& host, uint16_t port);

// Connects a TCP stream to host:port within timeoutMs on `clock`: a
// non-blocking descriptor without send delay, or -1 with the reason in `error`.
int ConnectTcp(const std::string& host, uint16_t port, Clock& clock, int timeoutMs, std::string& error);
// Waits until fd is ready for `events` or `deadline` on `clock` has passed.
// Returns the revents seen, 0 on time-out, -1 on error.
int WaitReady(int fd, short events, Clock& clock, Clock::time_point deadline);
// Writes n bytes through `writeSome` (a non-blocking write of fd), waiting
// while fd cannot take more, until `deadline` on `clock` (a write that is
// still taking bytes stops there too); returns how many went.
size_t WriteUntil(int fd, const uint8_t* src, size_t n, Clock& clock, Clock::time_point deadline,
                  const std::function<ssize_t(const uint8_t*, size_t)>& writeSome);
// Asks for this end's acknowledgements to go out at once. A server that holds
// the last small piece of a reply until its earlier pieces are acknowledged
// (Nagle's rule, a serial-to-network server's default) would otherwise wait
// out the delayed acknowledgement, some 40 ms an exchange. The kernel falls
// back to delaying, so a stream renews the request after every receive.
void QuickAck(int fd);
// False once the peer of a stream socket has closed or reset it.
bool StreamAlive(int fd);

}  // namespace tv
