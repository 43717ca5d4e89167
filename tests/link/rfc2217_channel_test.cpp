// The "rfc2217:" channel against a scripted telnet server on a loopback port:
// what it sends to open the device, the answers that make the open fail (a
// busy serial server's among them), the line data both ways with telnet
// sequences cut anywhere, its time-outs on an injected clock, also against a
// server that never stops sending, and the cap on the line data it holds.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "link/posix_channels.h"
#include "link/telnet_codec.h"
#include "support/telnet_server.h"

namespace tv {
namespace {

using namespace std::chrono_literals;
using namespace telnet;
using Wall = std::chrono::steady_clock;

using test::comPortAnswer;
using test::str;
const std::string kRequests = test::telnetRequests();
const std::string kLineSetUp = test::telnetLineSetUp();
const std::string kAgree = test::telnetAgree();
const std::string kConfirm = test::telnetConfirm();

// One client on a loopback port; the script runs in a thread on its socket.
class ScriptedServer {
 public:
  ScriptedServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) == 0 && ::listen(listener_, 1) == 0 &&
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
      port = ntohs(addr.sin_port);
  }
  ~ScriptedServer() {
    if (thread_.joinable()) thread_.join();
    if (client_ >= 0) ::close(client_);
    ::close(listener_);
  }

  void run(std::function<void(ScriptedServer&)> script) {
    thread_ = std::thread([this, script] {
      client_ = ::accept(listener_, nullptr, nullptr);
      if (client_ >= 0) script(*this);
    });
  }
  void join() { thread_.join(); }

  void send(const std::string& bytes) { test::sendBytes(client_, bytes); }
  // n bytes from the client (fewer if it stops sending for two seconds).
  std::string receive(size_t n) {
    std::string got = test::receiveBytes(client_, n);
    received += got;
    return got;
  }
  // Waits until the client closes the connection.
  void drain() {
    char buf[512];
    while (client_ >= 0) {
      pollfd pfd{client_, POLLIN, 0};
      if (::poll(&pfd, 1, 5000) <= 0 || ::recv(client_, buf, sizeof buf, 0) <= 0) return;
    }
  }
  void hangUp() {
    ::close(client_);
    client_ = -1;
  }
  // Sends `chunk` over and over (the stream goes on where the last send
  // stopped), reading and dropping what the client sends meanwhile, until
  // the client closes the connection (true), or `limit` bytes have gone or
  // the client neither reads nor sends for five seconds (false).
  bool flood(const std::string& chunk, size_t limit) {
    size_t sent = 0;
    std::vector<char> buf(65536);
    while (sent < limit) {
      pollfd pfd{client_, POLLIN | POLLOUT, 0};
      if (::poll(&pfd, 1, 5000) <= 0) return false;
      if (pfd.revents & POLLIN) {
        const ssize_t r = ::recv(client_, buf.data(), buf.size(), MSG_DONTWAIT);
        if (r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return true;
      }
      if (pfd.revents & (POLLERR | POLLHUP)) return true;
      if (pfd.revents & POLLOUT) {
        const size_t at = sent % chunk.size();
        const ssize_t r = ::send(client_, chunk.data() + at, std::min(chunk.size() - at, limit - sent),
                                 MSG_DONTWAIT | MSG_NOSIGNAL);
        if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return true;
        if (r > 0) sent += static_cast<size_t>(r);
      }
    }
    return false;
  }
  // A normal open: the requests answered, the line set and confirmed.
  void agree() { received += test::answerTelnetOpen(client_); }

  uint16_t port = 0;
  std::string received;  // everything the client sent (written by the script)

 private:
  int listener_ = -1;
  int client_ = -1;
  std::thread thread_;
};

TEST(Rfc2217ChannelTest, OpenAgreesTheOptionsAndSetsTheLineBeforeItReturns) {
  ScriptedServer server;
  ASSERT_NE(server.port, 0);
  server.run([](ScriptedServer& s) {
    s.agree();
    s.drain();
  });
  auto channel = makeRfc2217Channel("127.0.0.1", server.port);
  ASSERT_TRUE(channel->open()) << channel->openError();
  EXPECT_EQ(channel->id(), "rfc2217:127.0.0.1:" + std::to_string(server.port));
  // The supervisor's set-up after the open asks for the line already set:
  // nothing more goes out.
  channel->setBaudRate(kLinkBaudRate);
  channel->setDataCharacteristics(8, 0, 0);
  channel->close();
  server.join();
  EXPECT_EQ(server.received, kRequests + kLineSetUp);
}

// A server that says something and closes before the negotiation is done
// is a serial server whose device another connection holds: the open says
// so (openBusy()) and quotes its words, whatever they are.
TEST(Rfc2217ChannelTest, AnswersThatLeaveTheLineUnusableFailTheOpenWithTheReason) {
  struct Case {
    const char* name;
    std::function<void(ScriptedServer&)> script;
    const char* reason;
    bool busy = false;
  };
  const Case cases[] = {
      {"no serial port control",
       [](ScriptedServer& s) {
         s.receive(kRequests.size());
         s.send(str({0xFF, DO, kBinary, 0xFF, WILL, kBinary, 0xFF, DONT, kComPortOption}));
       },
       "does not offer serial port control (RFC 2217)"},
      {"no binary from the server",
       [](ScriptedServer& s) {
         s.receive(kRequests.size());
         s.send(str({0xFF, DO, kBinary, 0xFF, WONT, kBinary, 0xFF, DO, kComPortOption}));
       },
       "refuses binary transmission"},
      {"another baud rate",
       [](ScriptedServer& s) {
         s.receive(kRequests.size());
         s.send(kAgree);
         s.receive(kLineSetUp.size());
         s.send(comPortAnswer(comport::kSetBaudRate, 115200, 4) + kConfirm.substr(10));
       },
       "set the baud rate to 115200 instead of 921600"},
      {"parity not confirmed as asked",
       [](ScriptedServer& s) {
         s.receive(kRequests.size());
         s.send(kAgree);
         s.receive(kLineSetUp.size());
         s.send(comPortAnswer(comport::kSetBaudRate, 921600, 4) + comPortAnswer(comport::kSetDataSize, 8, 1) +
                comPortAnswer(comport::kSetParity, comport::kParityEven, 1) + comPortAnswer(comport::kSetStopSize, 1, 1) +
                comPortAnswer(comport::kSetControl, 1, 1));
       },
       "set the parity to 3 instead of 1"},
      {"hung up in the middle",
       [](ScriptedServer& s) {
         s.receive(kRequests.size());
         s.send(kAgree);
         s.hangUp();
       },
       "closed the connection during the telnet negotiation"},
      {"words, then closed at once",
       [](ScriptedServer& s) {
         s.send("Port's device already in use\r\n");
         s.hangUp();
       },
       R"(says its device is in use by another connection: "Port's device already in use")", true},
      {"options agreed, then words with control characters, closed during the line set-up",
       [](ScriptedServer& s) {
         s.receive(kRequests.size());
         s.send(kAgree + "\r\n\t taken\x07 by \"lab-3\"\r\n");
         s.receive(kLineSetUp.size());
         s.hangUp();
       },
       R"(says its device is in use by another connection: "taken\x07 by \"lab-3\"")", true},
      {"only line ends, then closed",
       [](ScriptedServer& s) {
         s.receive(kRequests.size());
         s.send("\r\n\r\n");
         s.hangUp();
       },
       "closed the connection during the telnet negotiation"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server;
    ASSERT_NE(server.port, 0);
    server.run([&c](ScriptedServer& s) {
      c.script(s);
      s.drain();
    });
    auto channel = makeRfc2217Channel("127.0.0.1", server.port);
    EXPECT_FALSE(channel->open());
    EXPECT_FALSE(channel->isOpen());
    EXPECT_NE(channel->openError().find(c.reason), std::string::npos) << channel->openError();
    const std::string at = "127.0.0.1:" + std::to_string(server.port);
    EXPECT_EQ(channel->openError().rfind(c.busy ? "the serial server at " + at + " " : at, 0), 0u)
        << "the reason does not name the server: " << channel->openError();
    EXPECT_EQ(channel->openBusy(), c.busy) << channel->openError();
    channel.reset();
    server.join();
  }
}

TEST(Rfc2217ChannelTest, LineDataArrivesWithoutTelnetSequencesWhereverTheNetworkCutsThem) {
  // The reply of a binary read with FF bytes, an option offer and a modem
  // state notice in it, sent in pieces cut inside each sequence.
  const std::string pieces[] = {"RO\r\x01\xFF", "\xFF\x02\xFF", std::string("\xFB\x01", 2) + "\x03\xFF\xFA",
                                std::string("\x2C\x6B\x00\xFF", 4), "\xF0\xFF\xFF\x9B"};
  const std::string line = std::string("RO\r\x01\xFF\x02\x03\xFF\x9B", 9);
  ScriptedServer server;
  ASSERT_NE(server.port, 0);
  server.run([&pieces](ScriptedServer& s) {
    s.agree();
    for (const std::string& p : pieces) {
      std::this_thread::sleep_for(20ms);
      s.send(p);
    }
    s.receive(3);  // the echo refusal and the written line below
    s.receive(6);
    s.drain();
  });
  auto channel = makeRfc2217Channel("127.0.0.1", server.port);
  ASSERT_TRUE(channel->open()) << channel->openError();
  channel->setTimeouts(5000, kWriteTimeoutMs);
  std::vector<uint8_t> buf(32, 0);
  const size_t got = channel->read(buf.data(), line.size());
  EXPECT_EQ(std::string(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(got)), line);
  EXPECT_EQ(channel->queueCount(), 0u);

  const std::string written = "W\xFF\r\xFF";
  EXPECT_EQ(channel->write(reinterpret_cast<const uint8_t*>(written.data()), written.size()), written.size());
  channel->close();
  server.join();
  EXPECT_EQ(server.received.substr(kRequests.size() + kLineSetUp.size()),
            str({0xFF, DONT, 1}) + "W\xFF\xFF\r\xFF\xFF");
}

TEST(Rfc2217ChannelTest, QueueCountCountsLineBytesOnly) {
  ScriptedServer server;
  ASSERT_NE(server.port, 0);
  server.run([](ScriptedServer& s) {
    s.agree();
    s.send(std::string("ab\xFF\xFF\xFF\xF1", 6) + str({0xFF, SB, 44, 106, 0x60, 0xFF, SE}) + "c");
    s.drain();
  });
  auto channel = makeRfc2217Channel("127.0.0.1", server.port);
  ASSERT_TRUE(channel->open()) << channel->openError();
  size_t count = 0;
  for (const auto until = Wall::now() + 2s; count < 4 && Wall::now() < until; std::this_thread::sleep_for(5ms))
    count = channel->queueCount();
  EXPECT_EQ(count, 4u);
  std::vector<uint8_t> buf(8, 0);
  ASSERT_EQ(channel->read(buf.data(), 4), 4u);
  EXPECT_EQ(std::string(buf.begin(), buf.begin() + 4), "ab\xFF" "c");
  channel->close();
  server.join();
}

TEST(Rfc2217ChannelTest, ALongStreamReadInSmallPiecesArrivesWhole) {
  std::string line(300000, '\0');
  for (size_t i = 0; i < line.size(); ++i) line[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  std::string wire;
  for (char c : line) {
    wire += c;
    if (c == '\xFF') wire += c;
  }
  ScriptedServer server;
  ASSERT_NE(server.port, 0);
  server.run([&wire](ScriptedServer& s) {
    s.agree();
    s.send(wire);
    s.drain();
  });
  auto channel = makeRfc2217Channel("127.0.0.1", server.port);
  ASSERT_TRUE(channel->open()) << channel->openError();
  channel->setTimeouts(5000, kWriteTimeoutMs);
  std::string got;
  std::vector<uint8_t> buf(1000);
  while (got.size() < line.size()) {
    channel->queueCount();  // takes in everything that has come, ahead of the reads
    const size_t n = channel->read(buf.data(), std::min(buf.size(), line.size() - got.size()));
    if (n == 0) break;
    got.append(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
  }
  EXPECT_EQ(got.size(), line.size());
  EXPECT_TRUE(got == line) << "the stream came back altered";
  channel->close();
  server.join();
}

// A write that the server does not take in time ends short, wherever the cut
// falls (inside a doubled FF too): the bytes reported written and the next
// write reach the server as line data, nothing taken for a telnet command.
TEST(Rfc2217ChannelTest, AWriteCutByItsTimeOutLeavesTheStreamIntact) {
  std::string first(4 << 20, '\xFF');
  first[0] = 'A';
  std::promise<void> written;
  std::string line;
  ScriptedServer server;
  ASSERT_NE(server.port, 0);
  server.run([&](ScriptedServer& s) {
    s.agree();
    written.get_future().wait();  // nothing is read until the writes are done
    const std::string wire = s.receive(2 * first.size() + 1);
    TelnetCodec codec;
    std::vector<uint8_t> data, replies;
    codec.feed(reinterpret_cast<const uint8_t*>(wire.data()), wire.size(), data, replies);
    line.assign(data.begin(), data.end());
    s.drain();
  });
  auto channel = makeRfc2217Channel("127.0.0.1", server.port);
  ASSERT_TRUE(channel->open()) << channel->openError();
  channel->setTimeouts(kReadTimeoutMs, 100);
  const size_t n = channel->write(reinterpret_cast<const uint8_t*>(first.data()), first.size());
  ASSERT_GT(n, 0u);
  ASSERT_LT(n, first.size()) << "the socket took all of it: nothing was cut";
  channel->setTimeouts(kReadTimeoutMs, 5000);
  const std::string next = "Z\r";
  std::thread finish([&] {
    std::this_thread::sleep_for(50ms);
    written.set_value();
  });
  EXPECT_EQ(channel->write(reinterpret_cast<const uint8_t*>(next.data()), next.size()), next.size());
  finish.join();
  channel->close();
  server.join();
  EXPECT_EQ(line.size(), n + next.size());
  EXPECT_TRUE(line == first.substr(0, n) + next) << "the stream after the cut is altered";
}

// The server's flow control: while it holds this end back a write sends
// nothing (and fails at its time-out); once it lets go, the write goes.
TEST(Rfc2217ChannelTest, WritesWaitWhileTheServerHoldsThemBack) {
  const std::string suspend = comPortAnswer(comport::kFlowControlSuspend, 0, 0);
  const std::string resume = comPortAnswer(comport::kFlowControlResume, 0, 0);
  std::promise<void> refused;
  ScriptedServer server;
  ASSERT_NE(server.port, 0);
  server.run([&](ScriptedServer& s) {
    s.agree();
    s.send(suspend);
    refused.get_future().wait();
    s.send("x" + resume);
    s.receive(3);
    s.drain();
  });
  auto channel = makeRfc2217Channel("127.0.0.1", server.port);
  ASSERT_TRUE(channel->open()) << channel->openError();
  const std::string line = "RO\r";
  const auto* bytes = reinterpret_cast<const uint8_t*>(line.data());
  channel->setTimeouts(kReadTimeoutMs, 300);
  uint8_t byte = 0;
  EXPECT_EQ(channel->read(&byte, 1), 0u);  // takes the hold-back in
  EXPECT_EQ(channel->write(bytes, line.size()), 0u);
  refused.set_value();
  channel->setTimeouts(kReadTimeoutMs, 5000);
  EXPECT_EQ(channel->write(bytes, line.size()), line.size());
  EXPECT_EQ(channel->read(&byte, 1), 1u);
  EXPECT_EQ(byte, 'x');
  channel->close();
  server.join();
  EXPECT_EQ(server.received, kRequests + kLineSetUp + line) << "bytes went out while held back";
}

// On a virtual clock the time-outs cost no wall time and move the clock by
// exactly their length.
TEST(Rfc2217ChannelTest, TimeOutsRunOnTheChannelsClock) {
  VirtualClock clock;
  ScriptedServer server;
  ASSERT_NE(server.port, 0);
  server.run([](ScriptedServer& s) {
    s.agree();
    s.drain();
  });
  auto channel = makeRfc2217Channel("127.0.0.1", server.port, clock);
  EXPECT_EQ(&channel->clock(), &clock);
  const auto wallStart = Wall::now();
  ASSERT_TRUE(channel->open()) << channel->openError();
  const auto opened = clock.now();
  uint8_t byte = 0;
  EXPECT_EQ(channel->read(&byte, 1), 0u);
  EXPECT_EQ(clock.now() - opened, std::chrono::milliseconds(kReadTimeoutMs));
  channel->setTimeouts(30000, kWriteTimeoutMs);
  EXPECT_EQ(channel->read(&byte, 1), 0u);
  EXPECT_EQ(clock.now() - opened, std::chrono::milliseconds(kReadTimeoutMs + 30000));
  EXPECT_LT(Wall::now() - wallStart, 5s);
  channel->close();
  server.join();

  // A server that accepts and never answers: the negotiation gives up after
  // its time-out on the same clock.
  ScriptedServer silent;
  ASSERT_NE(silent.port, 0);
  silent.run([](ScriptedServer& s) { s.drain(); });
  channel = makeRfc2217Channel("127.0.0.1", silent.port, clock);
  const auto before = clock.now();
  EXPECT_FALSE(channel->open());
  EXPECT_NE(channel->openError().find("did not complete the serial port negotiation within 2000 ms"),
            std::string::npos)
      << channel->openError();
  EXPECT_GE(clock.now() - before, 2s);
  channel.reset();
  silent.join();
}

// Time that moves on at every look, as real time does while a server keeps
// sending: a call that looks at the clock reaches its deadline without ever
// waiting, and one that never looks stands still.
class TickingClock final : public Clock {
 public:
  explicit TickingClock(duration step) : step_(step.count()) {}
  time_point now() const override { return time_point(duration(ticks_.fetch_add(step_) + step_)); }
  void sleepUntil(time_point t) override {
    auto cur = ticks_.load();
    while (t.time_since_epoch().count() > cur && !ticks_.compare_exchange_weak(cur, t.time_since_epoch().count())) {
    }
  }

 private:
  duration::rep step_;
  mutable std::atomic<duration::rep> ticks_{std::chrono::duration_cast<duration>(std::chrono::hours(1)).count()};
};

std::string repeated(const std::string& piece, size_t atLeast) {
  std::string out;
  while (out.size() < atLeast) out += piece;
  return out;
}

// A server that never stops sending (options toggled over and over, telnet
// commands without line data) cannot hold a call: each returns while the
// server is still at it, by its own time-out on the channel's clock, and a
// call without a time-out returns without waiting.
TEST(Rfc2217ChannelTest, AServerThatNeverStopsSendingCannotHoldACall) {
  constexpr auto kStep = 20ms;               // the clock's move at every look
  constexpr size_t kFloodLimit = 64u << 20;  // where the server gives up on its own
  const std::string toggles =
      repeated(str({IAC, WILL, kSuppressGoAhead, IAC, WONT, kSuppressGoAhead, IAC, DO, 1, IAC, DONT, 1}), 65536);
  const std::string nops = repeated(str({IAC, NOP}), 65536);
  const std::string holdBack = comPortAnswer(comport::kFlowControlSuspend, 0, 0);
  const std::string line = "RO\r";
  struct Case {
    const char* name;
    bool opened;           // the server agrees the open before the flood
    std::string first;     // sent ahead of its last confirmation
    const std::string& flood;
    std::function<size_t(Channel&)> call;  // 0 expected
    int timeoutMs;         // the call's time-out on the clock; 0 for none
    const char* error;     // what the open says, for an open
  };
  const Case cases[] = {
      {"options toggled during the open", false, "", toggles,
       [](Channel& ch) { return static_cast<size_t>(ch.open()); }, 2000,
       "did not complete the serial port negotiation within 2000 ms"},
      {"commands without data during a read", true, "", nops,
       [](Channel& ch) {
         uint8_t buf[16];
         return ch.read(buf, sizeof buf);
       },
       kReadTimeoutMs, nullptr},
      {"commands without data while the server holds writes back", true, holdBack, nops,
       [&line](Channel& ch) { return ch.write(reinterpret_cast<const uint8_t*>(line.data()), line.size()); },
       kWriteTimeoutMs, nullptr},
      {"commands without data during a queue count", true, "", nops, [](Channel& ch) { return ch.queueCount(); }, 0,
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TickingClock clock(kStep);
    std::atomic<bool> gaveUp{false};  // the server stopped before the client closed
    ScriptedServer server;
    ASSERT_NE(server.port, 0);
    server.run([&c, &gaveUp](ScriptedServer& s) {
      if (c.opened) {
        s.receive(kRequests.size());
        s.send(kAgree);
        s.receive(kLineSetUp.size());
        s.send(c.first + kConfirm);
      }
      gaveUp = !s.flood(c.flood, kFloodLimit);
    });
    auto channel = makeRfc2217Channel("127.0.0.1", server.port, clock);
    if (c.opened) {
      ASSERT_TRUE(channel->open()) << channel->openError();
    }
    const auto before = clock.now();
    EXPECT_EQ(c.call(*channel), 0u);
    const auto took = clock.now() - before;
    EXPECT_FALSE(gaveUp) << "the call returned only once the server stopped sending";
    EXPECT_GE(took, std::chrono::milliseconds(c.timeoutMs));
    EXPECT_LE(took, std::chrono::milliseconds(c.timeoutMs) + 10 * kStep);
    if (c.error) {
      EXPECT_NE(channel->openError().find(c.error), std::string::npos) << channel->openError();
    }
    channel.reset();  // which ends the flood
    server.join();
  }
}

// A server that sends more line data than the reader takes: the channel
// holds kRfc2217MaxUnread bytes of it and leaves the rest with the socket
// (and the server) until the reader takes some; not a byte is lost.
TEST(Rfc2217ChannelTest, LineDataAheadOfTheReaderStopsAtItsCap) {
  std::string chunk(251 * 261, '\0');  // no FF: the stream is byte i = i mod 251
  for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i % 251);
  constexpr size_t kTotal = 3 * kRfc2217MaxUnread + 12345;
  VirtualClock clock;
  ScriptedServer server;
  ASSERT_NE(server.port, 0);
  server.run([&chunk](ScriptedServer& s) {
    s.agree();
    if (!s.flood(chunk, kTotal)) s.drain();
  });
  auto channel = makeRfc2217Channel("127.0.0.1", server.port, clock);
  ASSERT_TRUE(channel->open()) << channel->openError();
  size_t most = 0;
  for (const auto until = Wall::now() + 5s; most < kRfc2217MaxUnread && Wall::now() < until;
       std::this_thread::sleep_for(1ms))
    most = std::max(most, channel->queueCount());
  EXPECT_EQ(most, kRfc2217MaxUnread);
  EXPECT_EQ(channel->queueCount(), kRfc2217MaxUnread) << "took more in while the reader took nothing";

  std::string got;
  std::vector<uint8_t> buf(100000);
  while (got.size() < kTotal) {
    const size_t n = channel->read(buf.data(), std::min(buf.size(), kTotal - got.size()));
    if (n == 0) break;
    got.append(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
  }
  EXPECT_EQ(got.size(), kTotal);
  size_t same = 0;
  while (same < got.size() && got[same] == static_cast<char>(same % 251)) ++same;
  EXPECT_EQ(same, got.size()) << "the stream differs from byte " << same;
  channel->close();
  server.join();
}

}  // namespace
}  // namespace tv
