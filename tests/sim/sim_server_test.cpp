/*
 * Tests the simulator's server from the client's end of a real descriptor: loopback TCP, a
 * pseudo-terminal, and the built program as a child process. The in-process tests open the
 * endpoint first, then let Running drive the server's loop on a second thread while the test
 * writes requests and reads replies. Reads are bounded by a deadline, so a missing reply shows up
 * as a short string and not as a hang. The program tests fork, exec and poll for the exit status.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "sim/sim_server.h"
#include "sim_test_util.h"
#include "support/test_paths.h"

namespace tv::sim {
namespace {

using namespace std::chrono_literals;
using test::kReady;

// Reads n bytes from fd, giving up after `limit`.
std::string ReadFor(int fd, size_t n, std::chrono::milliseconds limit = 5000ms) {
  std::string out;
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (out.size() < n) {
    // Recomputed on each pass, so the limit covers the whole call and not each gap between chunks.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[512];
    // Capped at what is still wanted: bytes past n stay in the descriptor for the next call.
    ssize_t r = ::read(fd, buf, std::min(sizeof buf, n - out.size()));
    if (r <= 0) break;
    out.append(buf, static_cast<size_t>(r));
  }
  return out;
}

// One write must take everything; a short count fails the test. The assertion returns from this
// helper only, so the caller carries on.
void WriteAll(int fd, const std::string& s) {
  ASSERT_EQ(::write(fd, s.data(), s.size()), static_cast<ssize_t>(s.size()));
}

// Returns a connected descriptor that the caller must close, or -1 if the connection is refused.
int ConnectLoopback(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Runs a server's loop on its own thread for the life of the object.
struct Running {
  // Declared before the thread, so the reference is bound before the new thread uses it.
  SimServer& server;
  std::thread thread;
  explicit Running(SimServer& s) : server(s), thread([this] { server.run(); }) {}
  ~Running() {
    // The loop has to be told to end before the join, which would otherwise wait forever.
    server.stop();
    thread.join();
  }
};

TEST(SimServer, OnlyLoopbackHostsAreAccepted) {
  struct Case {
    std::string host;
    bool ok;
  };
  const Case cases[] = {{"127.0.0.1", true}, {"localhost", true}, {"::1", true},   {"0.0.0.0", false},
                        {"::", false},       {"192.168.1.2", false}, {"", false}, {"127.0.0.2", false}};
  for (const Case& c : cases) {
    EXPECT_EQ(IsLoopbackHost(c.host), c.ok) << c.host;
    if (c.ok) continue;
    SimServer server(Target::create("sim"));
    std::string error;
    EXPECT_FALSE(server.listenTcp(c.host, 0, &error)) << c.host;
    EXPECT_FALSE(error.empty());
  }
}

TEST(SimServer, TcpServesOneClientAfterAnother) {
  auto target = Target::create("sim");
  target->delayNextReply(50ms, "CL");  // a held-back reply still goes out
  SimServer server(target);
  std::string error;
  // Port 0 lets the kernel pick a free port, so port() is read only after listening.
  ASSERT_TRUE(server.listenTcp("127.0.0.1", 0, &error)) << error;
  ASSERT_NE(server.port(), 0);
  Running running(server);

  // The second round needs the server to accept again after its first client has closed.
  for (int round = 0; round < 2; ++round) {
    int fd = ConnectLoopback(server.port());
    ASSERT_GE(fd, 0);
    WriteAll(fd, "GL 000028\r");
    EXPECT_EQ(ReadFor(fd, 26), "GL 000028\r\n    16777216\r\n" + kReady) << round;
    WriteAll(fd, test::Routed(2, "CL \r"));
    EXPECT_EQ(ReadFor(fd, 31), "CL \r\n0000000000000008\r\n01\r\n05\r" + kReady) << round;
    ::close(fd);
  }
}

TEST(SimServer, PseudoTerminalCarriesTheExchange) {
  SimServer server(Target::create("single"));
  std::string error;
  ASSERT_TRUE(server.openPty(&error)) << error;
  ASSERT_FALSE(server.ptyPath().empty());
  Running running(server);

  int fd = ::open(server.ptyPath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  termios t{};
  ASSERT_EQ(tcgetattr(fd, &t), 0);
  // In the default mode the terminal could echo input, hold it until a line ends, and translate CR
  // and LF.
  cfmakeraw(&t);
  tcsetattr(fd, TCSANOW, &t);
  // CR, LF and the status byte pass unchanged.
  WriteAll(fd, "CL \r");
  EXPECT_EQ(ReadFor(fd, 24), "CL \r\n0000000000000000\r\n" + kReady);
  WriteAll(fd, "WO R000020 00000000 3\r");
  EXPECT_EQ(ReadFor(fd, 25), "WO R000020 00000000 3\r\r\n" + kReady);
  // Three bytes, matching the count 3 in the command before.
  WriteAll(fd, std::string("\r\n\x9B", 3));
  EXPECT_EQ(ReadFor(fd, 3), "OK" + kReady);
  ::close(fd);
}

TEST(SimServer, ProgramServesTcpAndStopsOnSigterm) {
  const std::string program = tv::test::ProgramPath("tessvane-sim");
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    execl(program.c_str(), program.c_str(), "--tcp", "0", "--world", "sim", static_cast<char*>(nullptr));
    // Reached only if exec fails. _exit skips the exit handlers copied from the test process, and
    // 127 fails the status check below.
    _exit(127);
  }
  ::close(out[1]);
  std::string line;
  // The parent has closed its write end, so a child that dies early gives end of file here and the
  // loop stops at once.
  while (line.find('\n') == std::string::npos) {
    std::string more = ReadFor(out[0], 1, 10000ms);
    if (more.empty()) break;
    line += more;
  }
  ::close(out[0]);
  unsigned long port = std::strtoul(line.c_str(), nullptr, 10);
  EXPECT_GT(port, 0u) << line;
  // Keeps the cast to 16 bits from wrapping. Expectations, not assertions, are used from here so
  // that the child is still stopped and reaped.
  if (port > 0 && port < 65536) {
    int fd = ConnectLoopback(static_cast<uint16_t>(port));
    EXPECT_GE(fd, 0);
    if (fd >= 0) {
      WriteAll(fd, "GP \r");
      std::string r = ReadFor(fd, 41);
      EXPECT_EQ(r.size(), 41u);
      EXPECT_EQ(r.substr(0, 5), "GP \r\n");
      ::close(fd);
    }
  }
  kill(pid, SIGTERM);
  int status = 0;
  pid_t done = 0;
  // 1000 polls of 10 ms give the child about ten seconds to exit.
  for (int i = 0; i < 1000 && done == 0; ++i) {
    done = waitpid(pid, &status, WNOHANG);
    if (done == 0) std::this_thread::sleep_for(10ms);
  }
  if (done == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    FAIL() << "tessvane-sim did not stop on SIGTERM";
  }
  // Death by the signal itself would fail here: the program must catch SIGTERM and return 0.
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(SimServer, ProgramRefusesOtherHostsAndBadArguments) {
  const std::string program = tv::test::ProgramPath("tessvane-sim");
  struct Case {
    std::vector<std::string> args;
    int code;
  };
  const Case cases[] = {
      {{"--help"}, 0},
      {{"--tcp", "0", "--host", "0.0.0.0"}, 2},
      {{"--tcp", "0", "--world", "nope"}, 2},
      {{"--tcp"}, 2},
      {{"--pty", "--tcp", "0"}, 2},
      {{}, 2},
  };
  for (const Case& c : cases) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int devnull = ::open("/dev/null", O_WRONLY);
      dup2(devnull, STDOUT_FILENO);
      dup2(devnull, STDERR_FILENO);
      // The pointers borrow from program and c.args, which stay alive until exec replaces the
      // process.
      std::vector<char*> argv{const_cast<char*>(program.c_str())};
      for (const std::string& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    int status = 0;
    pid_t done = 0;
    for (int i = 0; i < 1000 && done == 0; ++i) {
      done = waitpid(pid, &status, WNOHANG);
      if (done == 0) std::this_thread::sleep_for(10ms);
    }
    if (done == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      // Records the failure without leaving the test, so the remaining cases still run.
      ADD_FAILURE() << "still running: " << (c.args.empty() ? "" : c.args[0]);
      continue;
    }
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.code) << (c.args.empty() ? "(none)" : c.args[0]);
  }
}

}  // namespace
}  // namespace tv::sim
