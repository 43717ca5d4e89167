// The channel backends against real peers on this machine: a pseudo-terminal
// whose master side plays the target (serial node, and the USB channel opened
// by port name), and a loopback TCP listener.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "link/channel.h"
#include "link/posix_channels.h"
#include "link/telnet_codec.h"
#include "link/usb_channel.h"
#include "support/device_backends.h"
#include "support/telnet_server.h"

namespace tv {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Generous bound for "did not hang"; the read time-outs in play are either
// far below it or far above it.
constexpr auto kHangBound = 10s;

// Qt's serial port wants an application object for its notifiers.
class QtApplicationEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // Only one QCoreApplication may exist per process, so an instance that is already there is
    // used and app_ stays empty.
    if (!QCoreApplication::instance()) app_ = std::make_unique<QCoreApplication>(argc_, argv_);
  }
  // Destroys the application when the test run ends, while main() is still running, instead of
  // leaving it to whenever the environment object is deleted.
  void TearDown() override { app_.reset(); }

 private:
  // QCoreApplication takes argc by reference and keeps using argv, so both are members. Declared
  // before app_, they are also destroyed after it.
  int argc_ = 1;
  char name_[16] = "channel_test";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QCoreApplication> app_;
};
// Registered during static initialization, which puts it in place before the tests run. GoogleTest
// takes ownership of the pointer, so nothing here deletes it.
[[maybe_unused]] ::testing::Environment* const kQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

// The first n bytes as a string, NULs included. n must not exceed bytes.size().
std::string asText(const std::vector<uint8_t>& bytes, size_t n) {
  return std::string(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
}

size_t writeText(Channel& channel, const std::string& text) {
  return channel.write(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// ----- peers -----

// The target's end of a channel.
class Peer {
 public:
  // Virtual because the fixture owns each peer through a Peer pointer. A derived destructor runs
  // first, so a TcpPeer has closed its listener by the time the channel and then the descriptor
  // go.
  virtual ~Peer() {
    channel.reset();  // before the peer's descriptor goes
    if (fd_ >= 0) ::close(fd_);
  }

  // Loops because write() may take only part of the data. A failed ASSERT marks the test as failed
  // but returns from this function only; the caller carries on.
  void send(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t r = ::write(fd_, bytes.data() + done, bytes.size() - done);
      ASSERT_GT(r, 0) << "peer write failed";
      done += static_cast<size_t>(r);
    }
  }

  // What the channel sent, up to n bytes, within two seconds.
  virtual std::string receive(size_t n) {
    std::string got;
    const auto deadline = Clock::now() + 2s;
    while (got.size() < n && Clock::now() < deadline) {
      // Waits in slices of at most 50 ms, so the deadline is looked at again even when nothing
      // arrives.
      pollfd pfd{fd_, POLLIN, 0};
      if (::poll(&pfd, 1, 50) <= 0) continue;
      char buf[256];
      // Never asks for more than is still missing; bytes beyond n stay in the kernel for the next
      // call.
      const ssize_t r = ::read(fd_, buf, std::min(sizeof buf, n - got.size()));
      // End of stream or an error ends the wait early, and the caller gets what came so far.
      if (r <= 0) break;
      got.append(buf, static_cast<size_t>(r));
    }
    return got;
  }

  // Drops the target's end while the channel stays open. Setting fd_ to -1 keeps the destructor
  // from closing a descriptor number that may by then belong to something else.
  void hangUp() {
    ::close(fd_);
    fd_ = -1;
  }

  std::unique_ptr<Channel> channel;

 protected:
  int fd_ = -1;
};

// Holds the master side of a pseudo-terminal and hands the path of the slave side to the maker, so
// the channel opens it like any serial node.
class PtyPeer : public Peer {
 public:
  using Maker = std::function<std::unique_ptr<Channel>(const std::string& path)>;
  explicit PtyPeer(const Maker& make) {
    // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process.
    fd_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    char name[128] = {};
    // The order matters: the slave has to be granted and unlocked before it can be opened by name.
    // On any failure channel stays null, which the fixture's SetUp reports.
    if (fd_ < 0 || ::grantpt(fd_) != 0 || ::unlockpt(fd_) != 0 ||
        ::ptsname_r(fd_, name, sizeof name) != 0)
      return;
    channel = make(name);
  }
};

class TcpPeer : public Peer {
 public:
  using Maker = std::function<std::unique_ptr<Channel>(uint16_t port)>;
  // With `connect` the channel is opened and its connection accepted here;
  // else that is left to the caller (acceptOne()).
  explicit TcpPeer(const Maker& make = [](uint16_t port) { return makeTcpChannel("127.0.0.1", port); },
                   bool connect = true) {
    // The port in addr is left at 0, so bind() has the kernel pick a free one and getsockname()
    // reads it back into addr. No fixed port number can then clash with another process.
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      return;
    channel = make(ntohs(addr.sin_port));
    // Connecting and then accepting on one thread works because the kernel completes the handshake
    // for a listening socket; the connection waits in the backlog until accept() takes it.
    if (connect && channel->open()) fd_ = acceptOne();
  }
  ~TcpPeer() override {
    if (listener_ >= 0) ::close(listener_);
  }

 protected:
  // Blocks until a client connects. Gives -1 on failure, the same value fd_ has when there is no
  // connection.
  int acceptOne() { return ::accept(listener_, nullptr, nullptr); }

 private:
  int listener_ = -1;
};

// A telnet server with serial port control: it agrees the open, then takes
// the line bytes out of their telnet form. (What it sends holds no FF, so it
// needs no escaping.)
class Rfc2217Peer : public TcpPeer {
 public:
  // Passes false for connect: opening this channel includes a telnet exchange, so somebody has to
  // accept and answer while open() is still running.
  Rfc2217Peer() : TcpPeer([](uint16_t port) { return makeRfc2217Channel("127.0.0.1", port); }, false) {
    if (!channel) return;
    std::thread server([this] {
      fd_ = acceptOne();
      if (fd_ >= 0) test::answerTelnetOpen(fd_);
    });
    channel->open();
    // After the join fd_ is settled and no other thread reads the socket, so send() and receive()
    // can use it without locking.
    server.join();
  }

  // n counts bytes after decoding, so the loop asks again for whatever is missing. Telnet sends a
  // data byte FF as two: for ten line bytes ending in FF, the first ten raw bytes decode to nine,
  // and the second round fetches the one raw byte that completes the tenth. The codec's replies
  // are dropped.
  std::string receive(size_t n) override {
    std::vector<uint8_t> line, replies;
    while (line.size() < n) {
      const std::string raw = Peer::receive(n - line.size());
      // Empty means that two seconds passed without data or the connection ended.
      if (raw.empty()) break;
      codec_.feed(reinterpret_cast<const uint8_t*>(raw.data()), raw.size(), line, replies);
    }
    return std::string(line.begin(), line.end());
  }

 private:
  // Kept across calls, since an escape sequence may be split between two reads.
  telnet::TelnetCodec codec_;
};

// One row of the test matrix. make runs once per test, so no connection or leftover bytes carry
// over from one test to the next.
struct Backend {
  const char* name;
  std::function<std::unique_ptr<Peer>()> make;
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of a dump of the
// struct's bytes.
void PrintTo(const Backend& backend, std::ostream* os) { *os << backend.name; }

const Backend kBackends[] = {
    {"Tty", [] { return std::make_unique<PtyPeer>(makeTtyChannel); }},
    {"UsbByPortName",
     [] {
       return std::make_unique<PtyPeer>(
           [](const std::string& path) -> std::unique_ptr<Channel> { return UsbChannel::forPortName(path); });
     }},
    {"Tcp", [] { return std::make_unique<TcpPeer>(); }},
    {"Rfc2217", [] { return std::make_unique<Rfc2217Peer>(); }},
};

class ChannelBackendTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    // Both TCP-based peers have already opened their channel by now, so the open() below also
    // requires that opening an open channel succeeds. A failed ASSERT here keeps the test body
    // from running.
    peer_ = GetParam().make();
    ASSERT_TRUE(peer_->channel) << "could not set the peer up";
    ASSERT_TRUE(peer_->channel->open());
    ASSERT_TRUE(peer_->channel->isOpen());
  }

  Channel& channel() { return *peer_->channel; }

  // queueCount() once `want` bytes have come, or what it says after two seconds.
  size_t queueCountReaching(size_t want) {
    // Polls because sent bytes take a moment to arrive. A count above want is returned as it is,
    // so the caller's equality check also catches surplus bytes.
    const auto deadline = Clock::now() + 2s;
    size_t count = channel().queueCount();
    while (count < want && Clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
      count = channel().queueCount();
    }
    return count;
  }

  std::unique_ptr<Peer> peer_;
};

TEST_P(ChannelBackendTest, ReadCollectsChunksAndReturnsOnceCountHasCome) {
  // A read time-out far above the bound: only an early return passes.
  channel().setTimeouts(60000, kWriteTimeoutMs);
  // Sends from a second thread with pauses, so the read is normally already waiting when data
  // comes. The chunks hold 4, 5 and 2 bytes, 11 together, and no single one satisfies the read.
  std::thread target([this] {
    for (const char* chunk : {"RO 0", "00003", "\r\x9B"}) {
      std::this_thread::sleep_for(30ms);
      peer_->send(chunk);
    }
  });
  // Larger than the count and zeroed, so a byte stored past the eleventh would show.
  std::vector<uint8_t> buf(64, 0);
  const auto start = Clock::now();
  const size_t got = channel().read(buf.data(), 11);
  const auto took = Clock::now() - start;
  // Joined before the first ASSERT: returning early with a joinable thread would end the whole
  // process through std::terminate.
  target.join();
  ASSERT_EQ(got, 11u);
  EXPECT_EQ(asText(buf, 11), "RO 000003\r\x9B");
  EXPECT_EQ(buf[11], 0) << "read past the count";
  EXPECT_LT(took, kHangBound);
}

// A real device keeps the host's clock, so its read time-out is a real wait:
// twice the 200 ms per backend, the price of trying the time-out itself.
TEST_P(ChannelBackendTest, ShortReadReturnsWhatCameAfterTimeout) {
  peer_->send("abc");
  std::vector<uint8_t> buf(16, 0);
  const auto start = Clock::now();
  // Asks for 10 when only 3 will ever come, so the read can end only by its time-out, here the
  // channel's default one.
  const size_t got = channel().read(buf.data(), 10);
  EXPECT_LT(Clock::now() - start, kHangBound);
  ASSERT_EQ(got, 3u);
  EXPECT_EQ(asText(buf, 3), "abc");
  // Nothing at all: the time-out ends the read with nothing.
  EXPECT_EQ(channel().read(buf.data(), 4), 0u);
}

TEST_P(ChannelBackendTest, QueueCountCountsEveryUnreadByte) {
  EXPECT_EQ(channel().queueCount(), 0u);
  peer_->send("0123456789");
  // All ten bytes have to be in before the first read; after that the plain counts below are
  // exact: 10 - 4 = 6, then 0.
  ASSERT_EQ(queueCountReaching(10), 10u);
  std::vector<uint8_t> buf(10, 0);
  ASSERT_EQ(channel().read(buf.data(), 4), 4u);
  EXPECT_EQ(asText(buf, 4), "0123");
  // What the backend already took in counts as much as what the OS holds.
  EXPECT_EQ(channel().queueCount(), 6u);
  ASSERT_EQ(channel().read(buf.data(), 6), 6u);
  EXPECT_EQ(asText(buf, 6), "456789");
  EXPECT_EQ(channel().queueCount(), 0u);
}

TEST_P(ChannelBackendTest, WriteReachesPeerUnchanged) {
  // Raw mode: no CR/LF translation, no 8th-bit stripping, no flow-control bytes eaten.
  const std::string line = std::string("WO \r\n\x11\x13\xBB\x00\xFF", 10);
  // The text was built with an explicit length of 10 because it contains a NUL; taken as a C
  // string it would stop after 8 bytes. 11 and 13 are XON and XOFF, and FF is telnet's own escape
  // byte.
  EXPECT_EQ(writeText(channel(), line), line.size());
  EXPECT_EQ(peer_->receive(line.size()), line);
}

TEST_P(ChannelBackendTest, NotAliveOncePeerHasGone) {
  EXPECT_TRUE(channel().alive());
  peer_->hangUp();
  // The hang-up may take a moment to reach the channel's side, hence the polling.
  const auto deadline = Clock::now() + 2s;
  while (channel().alive() && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(channel().alive());

  // Reads and writes on a gone device end without hanging (and without SIGPIPE).
  std::vector<uint8_t> buf(8, 0);
  const auto start = Clock::now();
  EXPECT_EQ(channel().read(buf.data(), 8), 0u);
  // Written twice because over TCP the first write after the peer has closed can still be accepted
  // and merely draws a reset; it is the next one that would raise SIGPIPE. For the same reason the
  // results are not checked.
  writeText(channel(), "RO \r");
  writeText(channel(), "RO \r");
  EXPECT_LT(Clock::now() - start, kHangBound);
  EXPECT_FALSE(channel().alive());
}

// Runs each of the five tests above against each of the four backends, 20 in all. The names become
// part of the test names, so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Backends, ChannelBackendTest, ::testing::ValuesIn(kBackends),
                         [](const auto& info) { return std::string(info.param.name); });

// ----- devices that are not there -----

uint16_t closedLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);  // bound but never listening: connections are refused
  return ntohs(addr.sin_port);
}

TEST(ChannelOpenTest, MissingDeviceFailsCleanly) {
  struct Case {
    const char* what;
    std::unique_ptr<Channel> channel;
  };
  std::vector<Case> cases;
  cases.push_back({"missing node", makeTtyChannel("/nonexistent-dir/ttyUSB9")});
  cases.push_back({"not a terminal", makeTtyChannel("/dev/null")});
  cases.push_back({"refused connection", makeTcpChannel("127.0.0.1", closedLoopbackPort())});
  cases.push_back({"refused telnet connection", makeRfc2217Channel("127.0.0.1", closedLoopbackPort())});
  cases.push_back({"unknown serial number", makeUsbChannel("NO-SUCH-SERIAL-0")});
  cases.push_back({"missing port", UsbChannel::forPortName("/nonexistent-dir/ttyUSB9")});
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    Channel& ch = *c.channel;
    const auto start = Clock::now();
    EXPECT_FALSE(ch.open());
    EXPECT_NE(ch.openError(), "");
    EXPECT_FALSE(ch.openBusy()) << "nobody said the device is taken";
    EXPECT_FALSE(ch.isOpen());
    EXPECT_FALSE(ch.alive());
    EXPECT_EQ(ch.queueCount(), 0u);
    uint8_t buf[4] = {};
    EXPECT_EQ(ch.read(buf, sizeof buf), 0u);
    EXPECT_EQ(ch.write(buf, sizeof buf), 0u);
    EXPECT_LT(Clock::now() - start, kHangBound);
  }
}

// ----- device identifiers -----

class NamedChannel final : public Channel {
 public:
  // A channel that never opens. Its id records which backend function made it and the exact string
  // that function received.
  explicit NamedChannel(std::string id) : id_(std::move(id)) {}
  bool open() override { return false; }
  bool isOpen() const override { return false; }
  void setBaudRate(uint32_t) override {}
  void setDataCharacteristics(int, int, int) override {}
  void setTimeouts(int, int) override {}
  size_t queueCount() override { return 0; }
  size_t read(uint8_t*, size_t) override { return 0; }
  size_t write(const uint8_t*, size_t) override { return 0; }
  bool alive() override { return false; }
  void close() override {}
  std::string id() const override { return id_; }

 private:
  std::string id_;
};

std::unique_ptr<Channel> fakeSim(const std::string& id) {
  return std::make_unique<NamedChannel>("made-by-sim:" + id);
}
std::unique_ptr<Channel> fakeUsb(const std::string& id) {
  return std::make_unique<NamedChannel>("made-by-usb:" + id);
}
std::vector<std::string> fakeUsbList() { return {"FT01", "FT02"}; }

// Prefixes are matched exactly and in lower case, a leading slash means a serial node, and
// anything else non-empty goes to the USB backend. Ports run from 1 to 65535, and an IPv6 host
// needs brackets, since otherwise the colon before the port could not be told from the address's
// own.
TEST(DeviceFactoryTest, IdentifiersChooseTheBackend) {
  struct Case {
    const char* id;
    const char* made;  // id() of the channel made; null when refused
  };
  const Case cases[] = {
      {"sim", "made-by-sim:sim"},
      {"sim:lab", "made-by-sim:sim:lab"},
      {"tty:/dev/ttyUSB0", "tty:/dev/ttyUSB0"},
      {"tcp:localhost:4000", "tcp:localhost:4000"},
      {"tcp:10.0.0.2:1", "tcp:10.0.0.2:1"},
      {"tcp:[::1]:65535", "tcp:[::1]:65535"},
      {"rfc2217:localhost:2217", "rfc2217:localhost:2217"},
      {"rfc2217:[::1]:1", "rfc2217:[::1]:1"},
      {"/dev/ttyUSB0", "tty:/dev/ttyUSB0"},
      {"/dev/serial/by-id/usb-FTDI_X-if00-port0", "tty:/dev/serial/by-id/usb-FTDI_X-if00-port0"},
      {"dev/ttyUSB0", "made-by-usb:dev/ttyUSB0"},
      {"RFC2217:host:1", "made-by-usb:RFC2217:host:1"},
      {"FT4ABCDE", "made-by-usb:FT4ABCDE"},
      {"simulator", "made-by-usb:simulator"},
      {"TTY:/dev/x", "made-by-usb:TTY:/dev/x"},
      {"", nullptr},
      {"tty:", nullptr},
      {"tcp:host:0", nullptr},
      {"tcp:host:65536", nullptr},
      {"tcp:host:", nullptr},
      {"tcp:host", nullptr},
      {"tcp::4000", nullptr},
      {"tcp:host:40a0", nullptr},
      {"tcp:host:-1", nullptr},
      {"tcp:::1:4000", nullptr},
      {"tcp:[::1]4000", nullptr},
      {"tcp:[]:4000", nullptr},
      {"tcp:", nullptr},
      {"rfc2217:", nullptr},
      {"rfc2217:host", nullptr},
      {"rfc2217:host:0", nullptr},
      {"rfc2217:::1:4000", nullptr},
  };
  // A local factory, so the fakes never reach the shared instance.
  DeviceFactory factory;
  factory.setUsbBackend(fakeUsbList, fakeUsb);
  factory.setSimBackend(fakeSim);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // Filled beforehand to show that make() clears the text on success and replaces it on failure.
    std::string error = "stale";
    const auto channel = factory.make(c.id, &error);
    if (c.made) {
      ASSERT_TRUE(channel) << error;
      EXPECT_EQ(channel->id(), c.made);
      EXPECT_EQ(error, "");
      EXPECT_FALSE(channel->isOpen());
    } else {
      EXPECT_FALSE(channel);
      EXPECT_NE(error, "");
      EXPECT_NE(error, "stale");
    }
  }
  std::string error;
  EXPECT_FALSE(factory.make("", &error));
  EXPECT_EQ(error, "No device chosen");
  EXPECT_FALSE(factory.make("tcp:host:0"));  // no error wanted: no crash either
}

TEST(DeviceFactoryTest, MissingBackendsAreReportedAndNotListed) {
  DeviceFactory factory;
  std::string error;
  // The built-in serial and TCP kinds can be made from an identifier but are not listed.
  EXPECT_TRUE(factory.list().empty());
  EXPECT_FALSE(factory.make("sim", &error));
  EXPECT_NE(error, "");
  EXPECT_FALSE(factory.make("FT4ABCDE", &error));
  EXPECT_NE(error, "");
  EXPECT_TRUE(factory.make("tty:/dev/ttyS0", &error));  // built in

  factory.setSimBackend(fakeSim);
  EXPECT_EQ(factory.list(), (std::vector<std::string>{"sim"}));
  factory.setUsbBackend(fakeUsbList, fakeUsb);
  // USB devices come before the simulator, although the simulator was set first.
  EXPECT_EQ(factory.list(), (std::vector<std::string>{"FT01", "FT02", "sim"}));
}

TEST(DeviceFactoryTest, SplitHostPort) {
  struct Case {
    const char* text;
    const char* host;
    uint16_t port;
  };
  const Case cases[] = {
      {"localhost:23", "localhost", 23},
      {"192.168.1.10:65535", "192.168.1.10", 65535},
      {"[::1]:1", "::1", 1},
      {"[fe80::1%eth0]:4000", "fe80::1%eth0", 4000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string host;
    uint16_t port = 0;
    ASSERT_TRUE(splitHostPort(c.text, host, port));
    EXPECT_EQ(host, c.host);
    EXPECT_EQ(port, c.port);
  }
  // 123456 does not fit in 16 bits and would wrap to 57920 if merely cast. It has to be refused,
  // with both outputs left as they were.
  std::string host = "kept";
  uint16_t port = 7;
  EXPECT_FALSE(splitHostPort("host:123456", host, port));
  EXPECT_EQ(host, "kept");
  EXPECT_EQ(port, 7);
}

TEST(DeviceFactoryTest, InstalledBackendsListAndMakeTheirDevices) {
  // This fills the process-wide factory, and the backends stay installed for tests that run later
  // in the same process.
  test::installDeviceBackends();
  DeviceFactory& factory = DeviceFactory::instance();
  const auto ids = factory.list();
  ASSERT_FALSE(ids.empty());
  // Only the last entry is fixed; real USB bridges on the machine may be listed before it.
  EXPECT_EQ(ids.back(), "sim");
  std::string error;
  EXPECT_TRUE(factory.make("sim", &error)) << error;
  // A serial number goes to the USB backend, which finds no such bridge on open.
  const auto usb = factory.make("NO-SUCH-SERIAL-0", &error);
  ASSERT_TRUE(usb) << error;
  EXPECT_EQ(usb->id(), "NO-SUCH-SERIAL-0");
  // Making the channel does not look for the device, so an unknown serial number is noticed only
  // here.
  EXPECT_FALSE(usb->open());
}

// ----- serial numbers -----

TEST(UsbSerialNumberTest, PickPortBySerialNumber) {
  // index is the position in ports, or -1 when nothing matches.
  struct Case {
    std::vector<std::string> ports;
    const char* id;
    int index;
  };
  // An exact match comes first, then one that differs by a single trailing channel letter. When
  // several ports share one bare serial number the letter counts through them: B takes index 1 of
  // two, while D would be the fourth and falls back to index 0. An empty serial number matches
  // nothing, not even when the id is only a letter.
  const Case cases[] = {
      {{"S"}, "S", 0},
      {{"X", "S"}, "S", 1},
      {{"S"}, "SA", 0},          // stored on one system, listed without the letter
      {{"SA"}, "S", 0},          // and the other way round
      {{"SB", "SA"}, "S", 1},    // the first channel
      {{"SA", "S"}, "S", 1},     // an exact match wins
      {{"S", "S"}, "SA", 0},     // two channels listed under one serial number
      {{"S", "S"}, "SB", 1},
      {{"S", "S"}, "SD", 0},
      {{"SA", "SB"}, "SB", 1},
      {{"S"}, "SAB", -1},        // only one letter
      {{"SAB"}, "S", -1},
      {{"S"}, "Sa", -1},         // channel letters are upper case
      {{"S1"}, "S", -1},
      {{"S"}, "T", -1},
      {{"S"}, "", -1},
      {{""}, "", -1},
      {{""}, "A", -1},
      {{}, "S", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "id \"" << c.id << "\" among " << c.ports.size());
    EXPECT_EQ(pickUsbPort(c.ports, c.id), c.index);
  }
}

}  // namespace
}  // namespace tv
