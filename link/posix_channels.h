// Channels over POSIX descriptors: a serial node ("tty:PATH") and a raw TCP
// stream ("tcp:HOST:PORT").
#pragma once

#include "link/channel.h"

namespace tv {

std::unique_ptr<Channel> makeTtyChannel(const std::string& path);
std::unique_ptr<Channel> makeTcpChannel(const std::string& host, uint16_t port);

// Splits "HOST:PORT" ("[::1]:PORT" for IPv6); false when malformed.
bool splitHostPort(const std::string& text, std::string& host, uint16_t& port);

}  // namespace tv
