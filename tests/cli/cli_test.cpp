#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli.h"
#include "cli/command.h"
#include "link/clock.h"
#include "link/text_parse.h"
#include "settings/settings.h"
#include "sim/sim_channel.h"
#include "support/cli_fixture.h"
#include "support/device_backends.h"
#include "workspace/workspace.h"
#include "support/test_paths.h"

namespace tv {
namespace {

namespace fs = std::filesystem;

using Result = test::CliResult;

class CliTest : public test::SimCliTest {
 protected:
  Result cli(std::vector<std::string> args) { return runCli(std::move(args)); }

  std::vector<uint8_t> objectBytes(uint8_t cpu, uint32_t sel, uint64_t off, size_t n) {
    std::vector<uint8_t> v(n);
    EXPECT_EQ(target->world().cpu(cpu)->readObject(sel, off, v.data(), n), sim::Access::Ok);
    return v;
  }

  // The dump lines the read command prints for these bytes.
  static std::string dumpOf(uint64_t offset, const std::vector<uint8_t>& bytes) {
    std::string s;
    for (size_t i = 0; i < bytes.size(); i += 16) {
      s += Hex(offset + i, 8) + " ";
      for (size_t j = i; j < bytes.size() && j < i + 16; ++j) s += (j > i ? " " : "") + Hex(bytes[j], 2);
      s += "\n";
    }
    return s;
  }
};

// JSON strings: well-formed UTF-8 (the tool's own texts) passes as it is,
// any other byte from the target becomes the code point of its value.
TEST(CliJson, Utf8PassesAndOtherBytesBecomeCodePoints) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"12 \xC2\xB5s", "\"12 \xC2\xB5s\""},                  // the micro sign
      {"\xE2\x82\xAC \xF0\x9F\x98\x80", "\"\xE2\x82\xAC \xF0\x9F\x98\x80\""},  // 3 and 4 bytes
      {"OK\r\n\x9B", "\"OK\\r\\n\\u009b\""},                // a lone byte from the target
      {"\xC2", "\"\\u00c2\""},                              // cut short at the end
      {"\xC2" "A", "\"\\u00c2A\""},                         // not followed by a continuation
      {"\xC0\xAF", "\"\\u00c0\\u00af\""},                   // overlong
      {"\xED\xA0\x80", "\"\\u00ed\\u00a0\\u0080\""},        // a surrogate
      {"\xF4\x90\x80\x80", "\"\\u00f4\\u0090\\u0080\\u0080\""},  // above U+10FFFF
      {"a\"b\\\x01\x7F", "\"a\\\"b\\\\\\u0001\\u007f\""},
  };
  for (const Case& c : cases) EXPECT_EQ(cli::jsonString(c.in), c.out) << c.in;
}

TEST_F(CliTest, ConnectShowsTheLogTheAttachedCpuAndTheCpuList) {
  Result r = cli({"--device", "sim", "connect"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "Device sim opened\n"
            "Tessvane connected to the processor system\n"
            "Attached CPU: 01\n"
            "CPU list: 01 02 05\n");
  Result j = cli({"--device", "sim", "--json", "connect"});
  EXPECT_EQ(j.out,
            "{\"schema\":1,\"device\":\"sim\",\"log\":[\"Device sim opened\"],\"status\":\"Tessvane connected to the "
            "processor system\",\"attachedCpu\":1,\"cpus\":[1,2,5]}\n");
}

TEST_F(CliTest, ReadsEveryCpuInBothModes) {
  for (const char* mode : {"--text", "--binary"}) {
    for (uint8_t cpu : {0x01, 0x02, 0x05}) {
      // 40 bytes across the boundary between the first two segments.
      Result r = cli({"--device", "sim", mode, "--cpu", Hex(cpu, 2), "--block-size", "16", "read", "21", "7FF0", "40"});
      ASSERT_EQ(r.code, 0) << mode << " " << int(cpu) << r.err;
      EXPECT_EQ(r.out, dumpOf(0x7FF0, objectBytes(cpu, 0x21, 0x7FF0, 40))) << mode << " cpu " << int(cpu);
    }
  }
  Result len = cli({"--device", "sim", "--cpu", "02", "length", "3"});
  EXPECT_EQ(len.code, 0);
  EXPECT_EQ(len.out, "128\n");
}

TEST_F(CliTest, WritesAreReadBackOnEveryCpu) {
  int round = 0;
  for (const char* mode : {"--text", "--binary"}) {
    for (uint8_t cpu : {0x01, 0x02, 0x05}) {
      std::vector<uint8_t> bytes(37);
      for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(round * 31 + i * 3);
      std::string hex;
      for (uint8_t b : bytes) hex += Hex(b, 2);
      Result w = cli({"--device", "sim", mode, "--cpu", Hex(cpu, 2), "--block-size", "8", "write", "21", "7FFA", hex});
      ASSERT_EQ(w.code, 0) << w.err;
      EXPECT_EQ(w.out, "Wrote 37 bytes to selector 000021 at offset 00007FFA\n");
      EXPECT_EQ(objectBytes(cpu, 0x21, 0x7FFA, 37), bytes);
      Result r = cli({"--device", "sim", mode, "--cpu", Hex(cpu, 2), "read", "21", "7FFA", "37"});
      EXPECT_EQ(r.out, dumpOf(0x7FFA, bytes));
      ++round;
    }
  }
}

TEST_F(CliTest, DumpWritesTheWholeObjectAndKeepsAPartialReadAside) {
  const fs::path file = dir / "small.bin";
  Result r = cli({"--device", "sim", "--binary", "dump", "20", "-o", file.string()});
  ASSERT_EQ(r.code, 0) << r.err;
  std::ifstream in(file, std::ios::binary);
  std::vector<uint8_t> got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got, objectBytes(1, 0x20, 0, 1024));

  const fs::path bad = dir / "broken.bin";
  // Every third RO goes unanswered: the CPU number read at connection and the
  // first block pass, the second block fails.
  sim::Fault drop;
  drop.kind = sim::FaultKind::Drop;
  drop.word = "RO";
  target->setRecurringFault(drop, 3);
  Result f = cli({"--device", "sim", "--block-size", "256", "dump", "20", "-o", bad.string()});
  EXPECT_EQ(f.code, 1);
  EXPECT_NE(f.err.find("stopped at offset 00000100 after 256 of 1024 bytes"), std::string::npos) << f.err;
  // Nothing under the name asked for: a short file must not pass for the
  // object. What was read is kept beside it, and the message says where.
  EXPECT_FALSE(fs::exists(bad));
  EXPECT_NE(f.err.find(bad.string() + ".part"), std::string::npos) << f.err;
  std::ifstream part(bad.string() + ".part", std::ios::binary);
  std::vector<uint8_t> kept((std::istreambuf_iterator<char>(part)), std::istreambuf_iterator<char>());
  EXPECT_EQ(kept, objectBytes(1, 0x20, 0, 256));
}

// FILE "-" is standard output for every command that writes a host file:
// the bytes go there whole, the command's words go to standard error, and
// with --json (whose lines would share the stream) it is refused before any
// exchange.
TEST_F(CliTest, AFileOfDashIsStandardOutput) {
  struct Case {
    std::vector<std::string> args;
    std::function<void(const std::string& bytes)> check;
  };
  const std::vector<uint8_t> object = objectBytes(1, 0x20, 0, 1024);
  const std::vector<Case> cases = {
      {{"save-object", "20", "-"},
       [&](const std::string& b) { EXPECT_EQ(b, std::string(object.begin(), object.end())); }},
      {{"save-memory", "0", "256", "-"}, [](const std::string& b) { EXPECT_EQ(b.size(), 256u); }},
      {{"--cpu", "5", "snapshot", "-"},
       [](const std::string& b) { EXPECT_EQ(b.rfind("SQLite format 3", 0), 0u) << b.size() << " bytes"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[c.args.size() - 2]);
    std::vector<std::string> args = {"--device", "sim", "--binary"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // Standard output is a file here, as a shell's redirection makes it.
    const fs::path held = dir / "stdout.bin";
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    const int fd = ::open(held.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ::dup2(fd, STDOUT_FILENO);
    ::close(fd);
    const Result r = cli(args);
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "") << "words on standard output, among the bytes";
    EXPECT_NE(r.err.find("aved"), std::string::npos) << r.err;
    std::ifstream in(held, std::ios::binary);
    c.check(std::string(std::istreambuf_iterator<char>(in), {}));
    EXPECT_FALSE(fs::exists("-")) << "a file named - was made";

    args.insert(args.begin(), "--json");
    const uint64_t before = target->repliesSent();
    const Result j = cli(args);
    EXPECT_EQ(j.code, 2) << j.err;
    EXPECT_NE(j.err.find("standard output"), std::string::npos) << j.err;
    EXPECT_LT(target->repliesSent() - before, 8u) << "the refused command was carried out";
  }
}

// dump -o writes only the file asked for: a link's target (the link stays),
// an existing file keeping its mode, a character device in place (it stays a
// device); a folder or a missing folder is refused before any exchange.
TEST_F(CliTest, DumpWritesOnlyTheFileAskedForAndKeepsWhatIsThere) {
  const std::vector<uint8_t> object = objectBytes(1, 0x20, 0, 1024);
  auto contents = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  auto dump = [&](const fs::path& p) { return cli({"--device", "sim", "--binary", "dump", "20", "-o", p.string()}); };

  const fs::path kept = dir / "private.bin";
  std::ofstream(kept) << "old";
  fs::permissions(kept, fs::perms::owner_read | fs::perms::owner_write);
  Result r = dump(kept);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(contents(kept), object);
  EXPECT_EQ(fs::status(kept).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  const fs::path link = dir / "link.bin";
  fs::create_symlink(dir / "pointed.bin", link);
  r = dump(link);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(contents(dir / "pointed.bin"), object);

  // Written in place: /dev/null is still the device afterwards, even for root.
  r = dump("/dev/null");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  EXPECT_FALSE(fs::exists("/dev/null.part"));

  struct Refused {
    fs::path path;
    std::string why;
  };
  const Refused refused[] = {
      {dir / "missing" / "x.bin", "does not exist"},
      {dir, "is a folder"},
  };
  for (const Refused& c : refused) {
    const uint64_t before = target->repliesSent();
    r = dump(c.path);
    EXPECT_EQ(r.code, 2) << c.path;
    EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("nothing was read"), std::string::npos) << r.err;
    // Only the connection's exchanges: the object was never read.
    EXPECT_LT(target->repliesSent() - before, 8u) << c.path;
  }
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST_F(CliTest, ErrorsHaveTheirExitStatus) {
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* message;  // part of stderr
  };
  const Case cases[] = {
      {{"connect"}, 2, "no device chosen"},
      {{"--device", "sim"}, 2, "no command given"},
      {{"--device", "sim", "frobnicate"}, 2, "unknown command"},
      {{"--device", "sim", "--bogus", "connect"}, 2, "unknown option --bogus"},
      {{"--device", "sim", "read", "XYZ"}, 2, "SEL is not hexadecimal"},
      {{"--device", "sim", "read", "3", "0", "-1"}, 2, "COUNT is not a decimal number"},
      {{"--device", "sim", "--block-size", "0", "read", "3"}, 2, "--block-size 0 cannot be carried"},
      {{"--device", "sim", "--text", "--block-size", "20000", "read", "3"}, 2, "in text mode"},
      {{"--device", "sim", "--cpu", "123", "connect"}, 2, "--cpu takes"},
      {{"--device", "sim", "write", "20", "0", "ABC"}, 2, "two digits per byte"},
      {{"--device", "sim", "write", "20", "0", "GG"}, 2, "not hexadecimal"},
      {{"--device", "nosuchserial", "connect"}, 3, "cannot open device nosuchserial"},
      {{"--device", "tcp:127.0.0.1:0", "connect"}, 3, "cannot open device"},
      {{"--device", "sim:nosuchworld", "connect"}, 3, "cannot open device"},
      // The reason is the system's own.
      {{"--device", "nosuchserial", "connect"}, 3, "no USB serial bridge with the serial number nosuchserial"},
      {{"--device", "tty:/nonexistent/ttyUSB9", "connect"}, 3, "tty:/nonexistent/ttyUSB9: no such file or directory"},
      {{"--device", "tcp:127.0.0.1:1", "connect"}, 3, "connection refused (127.0.0.1:1)"},
      {{"--device", "tcp:no-such-host.invalid:5555", "connect"}, 3, "cannot look up no-such-host.invalid"},
      {{"--device", "tty:/dev/null", "connect"}, 3, "/dev/null is not a serial device"},
      // A path under /dev is a serial node, not a serial number.
      {{"--device", "/dev/null", "connect"}, 3, "cannot open device /dev/null: /dev/null is not a serial device"},
      {{"--device", "/dev/tessvane-no-such-node", "connect"}, 3,
       "cannot open device /dev/tessvane-no-such-node: no such file or directory"},
      {{"--device", "rfc2217:127.0.0.1:1", "connect"}, 3, "connection refused (127.0.0.1:1)"},
      {{"--device", "rfc2217:127.0.0.1", "connect"}, 3, "use rfc2217:HOST:PORT"},
      {{"--device", "sim", "length", "1FFF"}, 1, "no object under selector 001FFF"},
      {{"--device", "sim", "read", "20", "3FF", "2"}, 1, "pass the end of the object (length 1024)"},
      {{"--device", "sim", "write", "20", "3FF", "0102"}, 1, "nothing was written"},
      // A read-only object: the target refuses the data, so nothing was written.
      {{"--device", "sim", "write", "24", "0", "0102"}, 1, "the target refused the data (ER)"},
      {{"--device", "sim", "--binary", "write", "24", "10", "0102"}, 1, "the target refused the data (ER)"},
      {{"--device", "sim", "--cpu", "07", "length", "3"}, 1, "not in the target's CPU list"},
  };
  for (const auto& c : cases) {
    Result r = cli(c.args);
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    EXPECT_EQ(r.code, c.code) << joined << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << joined << "\n" << r.err;
  }
}

TEST(SerialOpenErrorTest, ANodeTheUserMayNotOpenNamesTheMissingGroup) {
  EXPECT_EQ(SerialOpenError(ENOENT, "/dev/ttyUSB7"), "no such file or directory");
  const std::string denied = SerialOpenError(EACCES, "/nonexistent/ttyUSB7");
  EXPECT_NE(denied.find("permission denied"), std::string::npos) << denied;
  EXPECT_NE(denied.find("group dialout"), std::string::npos) << denied;
}

// The stored settings come to the link as the window takes them: the one rule
// of the workspace, the same lines for the values it replaces.
TEST_F(CliTest, StoredSettingsApplyAsTheWindowAppliesThem) {
  std::ofstream(settings) << "[Transfer]\nRAW Data=0\n[Settings]\nBlock size=-5\nRefresh interval=99\n";
  Settings stored;
  ASSERT_TRUE(stored.loadFile(settings, WindowRect{}));
  Workspace reference;
  const std::vector<std::string> lines = reference.applySettings(stored);
  ASSERT_EQ(lines.size(), 2u);
  // Reading 300 bytes of the descriptor table moves them in blocks of the size in use.
  Result r = cli({"--device", "sim", "--trace", "read", "B", "0", "300"});
  EXPECT_EQ(r.code, 0) << r.err;
  for (const std::string& line : lines) EXPECT_NE(r.err.find("tessvane-cli: " + line), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("RO 00000B 00000000 " + std::to_string(reference.link.BlockSize)), std::string::npos) << r.err;
  EXPECT_EQ(reference.link.BlockSize, 256);
}

TEST_F(CliTest, TransferProgressRunsOnTheTargetsClock) {
  // On virtual time the link's waits cost no wall time, and the rate and the
  // time taken are those of the simulated line.
  target->setClock(std::make_shared<VirtualClock>());
  // Every reply comes 5 ms late: 256 bytes a block make 50.0 KiB/s, and the
  // 2048 blocks of 512 KiB take 10.24 s.
  sim::Fault slow;
  slow.kind = sim::FaultKind::Delay;
  slow.delay = std::chrono::milliseconds(5);
  target->setRecurringFault(slow, 1);
  const fs::path file = dir / "memory.bin";
  Result r = cli({"--device", "sim", "--text", "--block-size", "256", "--progress", "save-memory", "0", "524288",
                  file.string()});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(fs::file_size(file), 524288u);
  std::vector<std::string> lines;
  std::string line;
  for (char ch : r.err) {
    if (ch == '\r' || ch == '\n') {
      if (!line.empty()) lines.push_back(line);
      line.clear();
    } else {
      line += ch;
    }
  }
  // A line at the first block and every 5 s after it (blocks 1, 1001 and
  // 2001), then the last one.
  const std::vector<std::string> expected = {
      "256 B of 512.0 KiB (0%)",
      "250.2 KiB of 512.0 KiB (48%), 50.0 KiB/s, 00:06 left",
      "500.2 KiB of 512.0 KiB (97%), 50.0 KiB/s, 00:01 left",
      "512.0 KiB of 512.0 KiB (100%), 50.0 KiB/s, took 00:10",
  };
  EXPECT_EQ(lines, expected) << r.err;
}

TEST_F(CliTest, ABareSerialNodeNameGetsAHint) {
  struct Case {
    std::string device;
    std::string hint;  // empty: none
  };
  const Case cases[] = {
      {"ttyUSB7", "; for the serial device /dev/ttyUSB7 give --device /dev/ttyUSB7 (or tty:/dev/ttyUSB7)\n"},
      {"ttyACM0", "; for the serial device /dev/ttyACM0 give --device /dev/ttyACM0 (or tty:/dev/ttyACM0)\n"},
      {"null", "; for the serial device /dev/null give --device /dev/null (or tty:/dev/null)\n"},
      {"FT0NOSUCH", ""},
  };
  for (const Case& c : cases) {
    const Result r = cli({"--device", c.device, "connect"});
    EXPECT_EQ(r.code, cli::kNoDevice) << c.device;
    EXPECT_EQ(r.out, "");
    ASSERT_EQ(r.err.rfind("tessvane-cli: cannot open device", 0), 0u) << r.err;
    if (c.hint.empty()) {
      EXPECT_EQ(r.err.find("serial device"), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.err.size() >= c.hint.size() ? r.err.substr(r.err.size() - c.hint.size()) : r.err, c.hint) << r.err;
    }
  }
}

TEST_F(CliTest, ASilentTargetIsReportedWithinTheWait) {
  target->unplug();
  Result gone = cli({"--device", "sim", "connect"});
  EXPECT_EQ(gone.code, 3);
  target->replug();
  // A target that takes no notice of the wake-up prompt.
  sim::Fault drop;
  drop.kind = sim::FaultKind::Drop;
  target->setRecurringFault(drop, 1);
  Result silent = cli({"--device", "sim", "--timeout", "300", "connect"});
  EXPECT_EQ(silent.code, 3);
  EXPECT_NE(silent.err.find("does not answer"), std::string::npos) << silent.err;
}

TEST_F(CliTest, SendWritesTheLineAsTypedAndShowsTheAnswer) {
  Result r = cli({"--device", "sim", "--cpu", "02", "send", "GL 000020"});
  ASSERT_EQ(r.code, 0) << r.err;
  // Never routed, whatever --cpu says: the attached CPU answers.
  EXPECT_EQ(r.out, "GL 000020\\r\\n        1024\\r\\n\\x9B\n");
  ASSERT_FALSE(target->received().empty());
  EXPECT_EQ(target->received().back().raw, "GL 000020\r");
}

TEST_F(CliTest, TraceShowsEveryExchange) {
  Result r = cli({"--device", "sim", "--trace", "length", "20"});
  ASSERT_EQ(r.code, 0);
  EXPECT_NE(r.err.find("> GL 000020\\r\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("< GL 000020\\r\\n        1024\\r\\n\\x9B  (26 of 26)\n"), std::string::npos) << r.err;
}

// tessvane-sim serving the simulated target on a loopback TCP port.
class SimServer {
 public:
  SimServer() {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], STDOUT_FILENO);
      close(fds[0]);
      const std::string sim = test::ProgramPath("tessvane-sim");
      execl(sim.c_str(), sim.c_str(), "--tcp", "0", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    FILE* f = fdopen(fds[0], "r");
    char line[256] = {};
    if (f && fgets(line, sizeof line, f)) firstLine_ = line;
    if (f) fclose(f);
  }
  ~SimServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& firstLine() const { return firstLine_; }

 private:
  pid_t pid_ = -1;
  std::string firstLine_;
};

TEST_F(CliTest, ReadsAndWritesOverTcpOnEveryCpuInBothModes) {
  SimServer server;
  // The server prints the port it listens on, alone on one line.
  std::string port = server.firstLine();
  while (!port.empty() && (port.back() == '\n' || port.back() == '\r')) port.pop_back();
  ASSERT_FALSE(port.empty());
  const std::string device = "tcp:127.0.0.1:" + port;

  Result c = cli({"--device", device, "connect"});
  ASSERT_EQ(c.code, 0) << c.err;
  EXPECT_NE(c.out.find("CPU list: 01 02 05"), std::string::npos);
  int round = 0;
  for (const char* mode : {"--text", "--binary"}) {
    for (const char* cpu : {"01", "02", "05"}) {
      std::string hex;
      for (int i = 0; i < 300; ++i) hex += Hex(static_cast<uint64_t>((i * 7 + round) & 0xFF), 2);
      Result w = cli({"--device", device, mode, "--cpu", cpu, "write", "21", "7F00", hex});
      ASSERT_EQ(w.code, 0) << w.err;
      Result r = cli({"--device", device, mode, "--cpu", cpu, "--json", "read", "21", "7F00", "300"});
      ASSERT_EQ(r.code, 0) << r.err;
      EXPECT_NE(r.out.find("\"data\":\"" + hex + "\""), std::string::npos) << mode << " " << cpu;
      ++round;
    }
  }
}

}  // namespace
}  // namespace tv
