/*
 * Runs the message loop between a client's byte stream and an adapter. Bytes read go through a
 * FrameReader and a JSON parser into Adapter::handle(), and the adapter's messages come back
 * through its send callback, framed and written at once. The TCP variant accepts connections in
 * turn and runs the same loop on each, so a second client waits until the first is done.
 */
#include "dap/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "dap/adapter.h"
#include "dap/framing.h"

namespace tv::dap {

namespace {

// A pipe or socket may take only part of the bytes, so writing goes on from done until everything
// is out.
bool writeAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool Serve(int in, int out, int pollMs, const std::function<void(Adapter&)>& setup) {
  bool broken = false;
  Adapter adapter([&](const Json& m) {
    // The callback cannot return a failure, so it sets broken, which drops later messages and ends
    // the loop. The replace handler keeps dump() from throwing on text that is not valid UTF-8.
    if (!broken && !writeAll(out, Frame(m.dump(-1, ' ', false, Json::error_handler_t::replace)))) broken = true;
  });
  if (setup) setup(adapter);
  FrameReader reader;
  char buf[65536];
  while (!adapter.finished() && !broken) {
    pollfd p{in, POLLIN, 0};
    const int ready = ::poll(&p, 1, pollMs);
    // A timeout or an interrupted wait falls through to adapter.poll(), so target events are
    // fetched even while the client is silent.
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0) {
      const ssize_t n = ::read(in, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // the client went away
      reader.feed(std::string_view(buf, static_cast<size_t>(n)));
      // One read may bring several messages or only part of one, so every complete body is handled
      // before more input is awaited.
      while (auto body = reader.next()) {
        const Json m = Json::parse(*body, nullptr, false);
        if (m.is_discarded()) continue;  // not JSON: nothing to answer
        adapter.handle(m);
        if (adapter.finished()) break;
      }
      // Checked after the loop, so messages that came ahead of the bad header have still been
      // handled.
      if (!reader.error().empty()) {
        broken = true;
        break;
      }
    }
    adapter.poll();
  }
  if (!adapter.finished()) adapter.clientGone();
  return !broken;
}

std::string ServeTcp(int port, const std::function<void(int port)>& listening, int connections) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return std::string("socket: ") + std::strerror(errno);
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0) {
    // The text is built before close(), which could change errno.
    const std::string error = std::string("port ") + std::to_string(port) + ": " + std::strerror(errno);
    ::close(fd);
    return error;
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  if (listening) listening(ntohs(addr.sin_port));
  for (int served = 0; connections == 0 || served < connections; ++served) {
    const int conn = ::accept(fd, nullptr, nullptr);
    if (conn < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // The result is ignored: a broken stream ends this connection but not the server.
    Serve(conn, conn);
    ::close(conn);
  }
  ::close(fd);
  return {};
}

}  // namespace tv::dap
