// Every tessvane-cli operation against the simulated target under every fault
// the link can meet: noise before the echo, a truncated reply, no reply, a
// reply slower than the read time-out, a target that refuses every write and
// command ("ER", or the message "Refused" to a flash command), a read the
// target refuses ("Error"), a reply garbled where the protocol fixes its
// bytes, the device unplugged in the middle, the same operation again after a
// replug, and the connection closed in the middle of a reply; and, against
// network peers on loopback ports, a serial server whose device is busy and a
// telnet server whose negotiation never ends.
//
// Each fault of the simulated target hits one reply in the middle of the
// operation (after the connection is made). The rules, for every cell:
// - no crash, and no run longer than the time-outs allow;
// - success only with the result of a clean run (no silent failure);
// - a failure exits with "exchange failed" (1) or "no device" (3), the one
//   its fault calls for, and says why, naming the fault where the link
//   found one (a refusal, a garbled reply, a lost connection, a busy server);
// - a refused write or command is a failure, never a success;
// - an operation that writes a host file keeps what it got and says so, and
//   what it keeps is what the target holds (no byte it did not send);
// - after a replug the tool connects and works again.
//
// Run the program with TESSVANE_FAULT_MATRIX=FILE to have the matrix written
// there as a Markdown table (docs/fault-matrix.md is made that way).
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
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/confirm.h"
#include "link/channel.h"
#include "link/clock.h"
#include "link/link.h"
#include "link/telnet_codec.h"
#include "link/text_parse.h"
#include "sim/flash.h"
#include "sim/world_processes.h"
#include "support/cli_fixture.h"
#include "support/telnet_server.h"
#include "support/test_paths.h"

namespace tv {
namespace {

namespace fs = std::filesystem;

enum class Column {
  Noise,
  Truncate,
  Drop,
  Slow,
  Refused,
  RefusedRead,
  Garbled,
  Unplug,
  Replug,
  Closed,
  Busy,
  Telnet,
};
constexpr Column kColumns[] = {Column::Noise,   Column::Truncate,    Column::Drop,    Column::Slow,
                               Column::Refused, Column::RefusedRead, Column::Garbled, Column::Unplug,
                               Column::Replug,  Column::Closed,      Column::Busy,    Column::Telnet};

// What a refusing target refuses: every word that writes or commands.
const std::vector<std::string> kRefusedWords = {"WO", "WB", "DO", "CP", "RP", "SP", "KP", "WF", "RF", "DF", "EA"};

const char* ColumnTitle(Column c) {
  switch (c) {
    case Column::Noise: return "noise before the echo";
    case Column::Truncate: return "truncated reply";
    case Column::Drop: return "no reply";
    case Column::Slow: return "reply after the time-out";
    case Column::Refused: return "target refuses (ER)";
    case Column::RefusedRead: return "refused read";
    case Column::Garbled: return "garbled reply";
    case Column::Unplug: return "unplugged";
    case Column::Replug: return "after a replug";
    case Column::Closed: return "connection lost mid-block";
    case Column::Busy: return "server busy";
    case Column::Telnet: return "endless or hostile telnet negotiation";
  }
  return "";
}

// The columns played by network peers on loopback ports rather than by the
// simulated target (NetworkPeers below).
bool NetworkColumn(Column c) { return c == Column::Busy || c == Column::Telnet; }

// One operation of the tool, as a user types it.
struct Operation {
  std::string name;
  // The arguments after --device sim; `dir` holds the operation's host files.
  std::function<std::vector<std::string>(const fs::path& dir)> args;
  std::string input = {};     // standard input (confirmations, scripts)
  std::string hostFile = {};  // a file the operation writes, in `dir`
  bool sameOutput = true;     // a clean run gives the same output each time
  bool repeatable = true;     // running it twice gives the same result
  std::vector<std::string> setup = {};  // run first on every fresh world
  // For operations whose output passes on what the target says (and so
  // differs when a reply is lost): what must hold on the target after a
  // success.
  std::function<bool(sim::Target&)> effect = {};
  // The output does not depend on how long the world has run (a replugged
  // target has run on since the clean run).
  bool timeless = true;
};

// Test names and failures show the operation by its name.
void PrintTo(const Operation& op, std::ostream* os) { *os << op.name; }

std::string Sel(uint32_t s) { return Hex(s, 6); }
std::string Example(const char* name) { return test::ExampleFile(name); }

// Selectors of the default world, the same in every fresh copy of it.
struct WorldFacts {
  std::string logger, calc, demo16, probe, monitor, monitorPso, victim;
};

WorldFacts Facts() {
  auto t = sim::Target::create("sim");
  WorldFacts f;
  for (const auto& p : sim::Processes(*t->world().cpu(1))) {
    if (p.name == "Logger") f.logger = Sel(p.codeObject);
    if (p.name == "Calc") f.calc = Sel(p.codeObject);
    if (p.name == "Demo16") f.demo16 = Sel(p.codeObject);
    if (p.name == "Monitor") {
      f.monitor = Sel(p.codeObject);
      f.monitorPso = Sel(p.pso);
      f.victim = Sel(p.pso + 7);  // an object the monitor owns
    }
  }
  for (const auto& p : sim::Processes(*t->world().cpu(2)))
    if (p.name == "Probe") f.probe = Sel(p.codeObject);
  return f;
}

bool HasFlashFile(sim::Target& t, const std::string& name) {
  for (const auto& f : sim::FlashFiles(*t.world().cpu(1)))
    if (f.name == name) return true;
  return false;
}

std::vector<Operation> Operations() {
  const WorldFacts w = Facts();
  using A = std::vector<std::string>;
  auto fixed = [](A a) { return [a](const fs::path&) { return a; }; };
  auto file = [](const fs::path& dir, const char* name) { return (dir / name).string(); };
  std::vector<Operation> ops = {
      {"connect", fixed({"connect"})},
      {"length", fixed({"length", "20"})},
      {"read", fixed({"read", "21", "7F00", "600"})},
      {"read, binary", fixed({"--binary", "read", "21", "7F00", "600"})},
      {"read on CPU 02", fixed({"--cpu", "02", "read", "21", "0", "300"})},
      {"dump", [file](const fs::path& d) { return A{"--block-size", "256", "dump", "20", "-o", file(d, "dump.bin")}; },
       "", "dump.bin"},
      // The host file by way of a link: the link's target is written, and
      // under a fault holds nothing short (the bytes read go to its .part).
      {"dump to a link",
       [file](const fs::path& d) {
         if (!fs::is_symlink(d / "dump-link.bin")) fs::create_symlink("dump-target.bin", d / "dump-link.bin");
         return A{"--block-size", "256", "dump", "20", "-o", file(d, "dump-link.bin")};
       },
       "", "dump-target.bin"},
      // A character device is written in place and stays a device.
      {"dump to /dev/null", fixed({"--block-size", "256", "dump", "20", "-o", "/dev/null"})},
      {"write", fixed({"--block-size", "16", "write", "21", "7F00", std::string(128, 'A')})},
      {"write, binary", fixed({"--binary", "--block-size", "16", "write", "21", "7F00", std::string(128, 'B')})},
      // What comes back, as it comes: only silence is a failure.
      {"send", fixed({"send", "GL 000020"}), "", "", false},
      {"regs", fixed({"regs"})},
      {"dt", fixed({"dt"})},
      {"interrupts", fixed({"interrupts"})},
      {"errors --keep", fixed({"errors", "--keep"})},
      {"errors", fixed({"errors"}), "", "", true, false},
      {"status", fixed({"status"})},
      {"ps", fixed({"ps"})},
      {"tree", fixed({"tree"})},
      {"pso", fixed({"pso", w.monitorPso})},
      {"process", fixed({"process", w.monitor})},
      {"exports", fixed({"exports", w.monitor})},
      {"imports", fixed({"imports", w.monitor})},
      {"delete", fixed({"delete", w.victim, "--yes"}), "", "", true, false},
      // Counts over the target's time: the same on a fresh world, not after a replug.
      {"perf", fixed({"perf", "--samples", "2", "--interval", "5"}), "", "", true, true, {}, {}, false},
      {"perf-setup", fixed({"perf-setup", "2", "--switching", "no"})},
      {"disasm", fixed({"disasm", w.demo16, "0", "16", "--isa", Example("x16.isa")})},
      // Demo16 killed first: "CP" creates it again, and its code takes breakpoints.
      {"debug", fixed({"debug", w.demo16, "--isa", Example("x16.isa")}), "list\nregs\nstep\nregs\nclose\n", "", true,
       true, {"kill", w.demo16, "--yes"}},
      {"events", fixed({"events"})},
      // A process not created yet: "CP", then "RP".
      {"run", fixed({"run", w.logger}), "", "", true, false},
      {"create", fixed({"create", w.logger, "--param", "1F"}), "", "", true, false},
      {"stop", fixed({"stop", w.logger, "--yes"}), "", "", true, false},
      // An active process: "SP", then "KP".
      {"kill", fixed({"kill", w.calc, "--yes"}), "", "", true, false},
      {"param", fixed({"param", w.monitor, "ABCD"})},
      {"load-object", [file](const fs::path& d) { return A{"--block-size", "64", "load-object", file(d, "in.bin")}; },
       "", "", true, false},
      {"save-object", [file](const fs::path& d) { return A{"--block-size", "256", "save-object", "20", file(d, "obj.bin")}; },
       "", "obj.bin"},
      {"save-object to a link",
       [file](const fs::path& d) {
         if (!fs::is_symlink(d / "obj-link.bin")) fs::create_symlink("obj-target.bin", d / "obj-link.bin");
         return A{"--block-size", "256", "save-object", "20", file(d, "obj-link.bin")};
       },
       "", "obj-target.bin"},
      {"save-memory",
       [file](const fs::path& d) { return A{"--block-size", "256", "save-memory", "0", "1000", file(d, "mem.bin")}; }, "",
       "mem.bin"},
      {"flash ls", fixed({"flash", "ls"})},
      {"flash put", fixed({"flash", "put", "20", "fault"}), "", "", false, false, {},
       [](sim::Target& t) { return HasFlashFile(t, "fault"); }},
      {"flash load", fixed({"flash", "load", "boot"}), "", "", false, false, {"flash", "put", "20", "boot"},
       [](sim::Target& t) { return t.world().cpu(1)->objectLength(0x4F).has_value(); }},
      {"flash rm", fixed({"flash", "rm", "boot", "--yes"}), "", "", false, false, {"flash", "put", "20", "boot"},
       [](sim::Target& t) { return !HasFlashFile(t, "boot"); }},
      {"flash erase", fixed({"flash", "erase"}), "5EC-C0DE\n", "", false, false, {"flash", "put", "20", "boot"},
       [](sim::Target& t) { return sim::FlashFiles(*t.world().cpu(1)).empty(); }},
      {"autorun show", fixed({"autorun", "show"})},
      {"autorun set", [file](const fs::path& d) { return A{"autorun", "set", file(d, "autorun.tsv"), "--yes"}; }, "", "",
       true, false},
  };
  return ops;
}

struct OpRun {
  int code = 0;
  std::string out, err;
  double seconds = 0;
  uint64_t replies = 0;
};

// What one cell of the matrix says.
struct Cell {
  std::string text;
};

std::map<std::string, std::map<Column, Cell>>& Matrix() {
  static std::map<std::string, std::map<Column, Cell>> m;
  return m;
}

class FaultMatrix : public test::SimCliTest, public ::testing::WithParamInterface<Operation> {
 protected:
  void SetUp() override {
    SimCliTest::SetUp();
    const fs::path in = dir / "in.bin";
    std::ofstream(in, std::ios::binary) << std::string(700, '\x5A');
    std::ofstream(dir / "autorun.tsv") << "Process name\tCPU\tParameter\tRun\nMonitor\t1\t17\tYes\nCalc\t02\t1000\tNo\n";
  }

  // A fresh default world whose processes wait for the host.
  void freshWorld() {
    // Virtual time: every time-out and slow reply of the cell is waited out
    // at once, and the run's length is measured in the target's time.
    clock = std::make_shared<VirtualClock>();
    freshTarget();
    target->executor().setRate({0});
    if (!GetParam().hostFile.empty()) {
      fs::remove(dir / GetParam().hostFile);
      fs::remove(dir / (GetParam().hostFile + ".part"));
    }
    if (!GetParam().setup.empty()) {
      const OpRun r = runOp(GetParam().setup, "");
      ASSERT_EQ(r.code, 0) << r.err;
    }
  }

  OpRun runOp(const std::vector<std::string>& args, const std::string& input) {
    std::istringstream in(input);
    cli::setConfirmationInput(&in, false);
    std::vector<std::string> full = {"--device", "sim", "--timeout", "1000"};
    full.insert(full.end(), args.begin(), args.end());
    const uint64_t before = target->repliesSent();
    const auto t0 = clock->now();
    test::CliResult r = runCli(full);
    OpRun run{r.code, r.out, r.err, std::chrono::duration<double>(clock->now() - t0).count(), 0};
    run.replies = target->repliesSent() - before;
    cli::setConfirmationInput(nullptr, false);
    return run;
  }

  // A fault whose count-down no run reaches: what is left of it after a run
  // says how many of the run's replies a fault of its kind could have hit (a
  // refusal only hits reads, a garble only a reply with a byte it can change).
  static constexpr unsigned kProbe = 1u << 30;
  void injectProbes() {
    for (sim::FaultKind kind : {sim::FaultKind::Refuse, sim::FaultKind::Garble}) {
      sim::Fault probe;
      probe.kind = kind;
      probe.after = kProbe;
      target->injectFault(probe);
    }
  }
  unsigned probed(sim::FaultKind kind) const {
    for (const sim::Fault& f : target->pendingFaultList())
      if (f.kind == kind && f.after <= kProbe) return kProbe - f.after;
    return 0;
  }
};

std::string ReadFile(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// What the tool says when the link to `id` went away, in its own words (the
// link's, taken from a link that lost its device).
std::string LostWords(const std::string& id) {
  auto gone = std::make_shared<sim::Target>(sim::World::make("single"));
  auto channel = std::make_unique<sim::SimChannel>(gone, id);
  channel->open();
  gone->unplug();
  Link link;
  link.DeviceHandle = std::move(channel);
  link.checkLost();
  return link.lostReason();
}

// How the tool names the fault of an exchange with `word`: "refused by the
// target at RO", "garbled reply to RO".
std::string FaultWords(LinkFault fault, const std::string& word) { return LinkFailure{fault, word, ""}.text(); }

std::string FirstLine(const std::string& s) {
  std::string line = s.substr(0, s.find('\n'));
  const std::string prefix = "tessvane-cli: ";
  if (line.rfind(prefix, 0) == 0) line.erase(0, prefix.size());
  if (line.size() > 90) line = line.substr(0, 87) + "...";
  for (char& c : line)
    if (c == '|') c = '/';
  return line;
}

// A host file after a failed run: nothing under the asked name, and what was
// kept (FILE.part) is the start of the clean file, no byte the target did not
// send. Returns whether anything was kept.
bool CheckKeptFile(const fs::path& dir, const Operation& op, const std::string& cleanFile) {
  EXPECT_FALSE(fs::exists(dir / op.hostFile)) << "a failed run left " << op.hostFile << " under its name";
  const fs::path part = dir / (op.hostFile + ".part");
  if (!fs::exists(part)) return false;
  const std::string kept = ReadFile(part);
  EXPECT_LE(kept.size(), cleanFile.size());
  EXPECT_EQ(cleanFile.compare(0, kept.size(), kept), 0) << "the kept bytes are not what the target holds";
  return true;
}

TEST_P(FaultMatrix, FailsCleanlyOrSucceedsWithTheCleanResult) {
  const Operation& op = GetParam();
  const std::vector<std::string> args = op.args(dir);

  // The clean run, and the replies the connection alone takes: all of them,
  // the reads among them and those with a byte a garble changes.
  freshWorld();
  injectProbes();
  uint64_t connectReplies = runOp({"connect"}, "").replies;
  unsigned connectReads = probed(sim::FaultKind::Refuse), connectFixed = probed(sim::FaultKind::Garble);
  freshWorld();
  injectProbes();
  const OpRun clean = runOp(args, op.input);
  const unsigned reads = probed(sim::FaultKind::Refuse), fixed = probed(sim::FaultKind::Garble);
  ASSERT_EQ(clean.code, 0) << op.name << ": " << clean.err;
  // The operation's own exchanges; connect has only the connection's.
  if (op.name == "connect") connectReplies = connectReads = connectFixed = 0;
  ASSERT_GT(clean.replies, connectReplies) << op.name;
  const std::string cleanFile = op.hostFile.empty() ? "" : ReadFile(dir / op.hostFile);
  // The reply in the middle of the operation's own exchanges (of those the
  // fault can hit); none when the operation has none of them.
  auto middle = [](uint64_t connection, uint64_t all) -> std::optional<unsigned> {
    if (all <= connection) return std::nullopt;
    return static_cast<unsigned>(connection + (all - connection) / 2);
  };
  const unsigned after = *middle(connectReplies, clean.replies);

  // The longest a faulty run may take, in the target's time: every exchange
  // of the operation timing out once, the delete's status-byte wait (100
  // reads), and the connection's time-out.
  const double bound = 40.0 + 2.0 * clean.replies * (kReadTimeoutMs + kWriteTimeoutMs) / 1000.0;
  const std::string lost = LostWords("sim");

  for (Column column : kColumns) {
    if (column == Column::Replug || NetworkColumn(column)) continue;  // after the unplug; NetworkPeers
    SCOPED_TRACE(std::string(op.name) + " / " + ColumnTitle(column));
    freshWorld();
    sim::Fault fault;
    std::optional<unsigned> at = after;
    switch (column) {
      case Column::Noise:
        fault.kind = sim::FaultKind::Noise;
        fault.bytes = std::string("\x00\xFF#>RO 00\n", 11);
        break;
      case Column::Truncate:
        fault.kind = sim::FaultKind::Truncate;
        fault.keep = 5;
        break;
      case Column::Drop:
        fault.kind = sim::FaultKind::Drop;
        break;
      case Column::Slow:
        fault.kind = sim::FaultKind::Delay;
        fault.delay = std::chrono::milliseconds(3 * kReadTimeoutMs);
        break;
      case Column::RefusedRead:
        fault.kind = sim::FaultKind::Refuse;
        at = middle(connectReads, reads);
        break;
      case Column::Garbled:
        fault.kind = sim::FaultKind::Garble;
        fault.garble = sim::GarbleAt::Data;
        at = middle(connectFixed, fixed);
        break;
      case Column::Unplug:
        fault.kind = sim::FaultKind::Unplug;
        break;
      case Column::Closed:
        fault.kind = sim::FaultKind::Close;
        fault.keep = sim::kHalfReply;
        break;
      case Column::Refused:
      case Column::Replug:
      case Column::Busy:
      case Column::Telnet:
        break;
    }
    if (!at) {
      // Nothing of the kind after the connection: the operation never meets it.
      Matrix()[op.name][column] = {column == Column::RefusedRead ? "no read after the connection"
                                                                 : "no reply to garble after the connection"};
      continue;
    }
    fault.after = *at;
    if (column == Column::Refused) {
      target->setRefusedWords(kRefusedWords);
    } else {
      target->injectFault(fault);
    }
    const OpRun r = runOp(args, op.input);
    EXPECT_LT(r.seconds, bound) << "longer than the time-outs allow";
    EXPECT_EQ(target->pendingFaults(), 0u) << "the fault never came: the operation is shorter than measured";
    // The command word of the reply the fault hit.
    const std::string word = target->faultHits().empty() ? "" : target->faultHits().front().word;

    std::string cell;
    if (r.code == 0) {
      // Success must be the clean result, not a partial one.
      const bool sameOutput = !op.sameOutput || r.out == clean.out;
      const bool effect = !op.effect || op.effect(*target);
      const bool sameFile = op.hostFile.empty() || ReadFile(dir / op.hostFile) == cleanFile;
      EXPECT_TRUE(sameOutput) << "success with another result:\n" << r.out << "instead of\n" << clean.out;
      EXPECT_TRUE(effect) << "success without its effect on the target";
      EXPECT_TRUE(sameFile) << "success with another file";
      if (!sameOutput || !effect || !sameFile) {
        cell = "exit 0, but not the clean result";
      } else {
        cell = op.sameOutput ? "ok, same result" : op.effect ? "ok, done (checked on the target)" : "ok";
      }
    } else {
      EXPECT_TRUE(r.code == 1 || r.code == 3) << "exit " << r.code << ": " << r.err;
      EXPECT_FALSE(FirstLine(r.err).empty()) << "a failure without a word";
      switch (column) {
        case Column::Refused:
          // The link stays up: a refusal is an exchange that failed, never a lost device.
          EXPECT_EQ(r.code, 1) << r.err;
          break;
        case Column::RefusedRead:
          EXPECT_EQ(r.code, 1) << r.err;
          EXPECT_NE(r.err.find(FaultWords(LinkFault::Refused, word)), std::string::npos) << "at " << word << ": " << r.err;
          break;
        case Column::Garbled:
          EXPECT_EQ(r.code, 1) << r.err;
          EXPECT_NE(r.err.find(FaultWords(LinkFault::Garbled, word)), std::string::npos) << "at " << word << ": " << r.err;
          break;
        case Column::Unplug:
        case Column::Closed:
          // Gone: nothing more is known about the target.
          EXPECT_EQ(r.code, 3) << r.err;
          EXPECT_NE(r.err.find(lost), std::string::npos) << r.err;
          break;
        default:
          break;
      }
      cell = "exit " + std::to_string(r.code) + ": " + FirstLine(r.err);
      if (!op.hostFile.empty()) {
        // What was read is kept, and the message says where and how much.
        EXPECT_NE(r.err.find(op.hostFile), std::string::npos) << r.err;
        if (CheckKeptFile(dir, op, cleanFile)) cell += " (partial file kept)";
      }
    }
    Matrix()[op.name][column] = {cell};
    for (const char* link : {"dump-link.bin", "obj-link.bin"})
      if (fs::exists(fs::symlink_status(dir / link))) {
        EXPECT_TRUE(fs::is_symlink(dir / link)) << link;
      }
    EXPECT_TRUE(fs::is_character_file("/dev/null"));

    if (column == Column::Unplug || column == Column::Closed) {
      EXPECT_FALSE(target->plugged());
    }
    if (column == Column::Unplug) {
      target->replug();
      const OpRun connect = runOp({"connect"}, "");
      EXPECT_EQ(connect.code, 0) << "no connection after the replug: " << connect.err;
      const OpRun again = runOp(args, op.input);
      std::string replug;
      if (op.repeatable) {
        // The same operation works again as on a fresh target.
        EXPECT_EQ(again.code, 0) << again.err;
        if (op.sameOutput && op.timeless && again.code == 0 && r.code != 0) {
          EXPECT_EQ(again.out, clean.out);
        }
        replug = again.code == 0 ? "ok" : "exit " + std::to_string(again.code) + ": " + FirstLine(again.err);
      } else {
        // Done once already, perhaps: the tool works, whatever the target says.
        const OpRun probe = runOp({"length", "20"}, "");
        EXPECT_EQ(probe.code, 0) << probe.err;
        replug = again.code == 0 ? "ok" : "ok (exit " + std::to_string(again.code) + ": " + FirstLine(again.err) + ")";
      }
      Matrix()[op.name][Column::Replug] = {replug};
    }
  }
}

// ----- network peers -----

// A peer on a loopback port for the columns the simulated target cannot play.
// One thread polls the listener and every client; it reads and drops what a
// client sends and ends a client's connection once the client closes it.
//   Busy: every connection gets `words` (a serial server saying another
//     connection holds its device) and then the server's end of it closes.
//   EndlessTelnet: every connection gets telnet negotiation without end:
//     options asked for and withdrawn over and over, never an answer to what
//     the client asks, and after a while a subnegotiation that never ends.
class LoopbackPeer {
 public:
  enum class Kind { Busy, EndlessTelnet };

  explicit LoopbackPeer(Kind kind, std::string words = {}) : kind_(kind), words_(std::move(words)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listener_ >= 0 && ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) == 0 &&
        ::listen(listener_, 128) == 0 && ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
      port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~LoopbackPeer() {
    stop_ = true;
    thread_.join();
    if (listener_ >= 0) ::close(listener_);
  }
  LoopbackPeer(const LoopbackPeer&) = delete;
  LoopbackPeer& operator=(const LoopbackPeer&) = delete;

  uint16_t port() const { return port_; }
  unsigned connections() const { return accepted_.load(); }

 private:
  struct Client {
    int fd;
    unsigned rounds = 0;
    std::string pending;  // what the client's socket did not take yet
  };

  // One round of the endless negotiation.
  static std::string telnetRound(unsigned round) {
    using namespace telnet;
    constexpr uint8_t kEcho = 1, kTerminalType = 24, kWindowSize = 31;
    if (round < 200)
      return test::str({IAC, DO, kEcho, IAC, WILL, kEcho, IAC, DONT, kEcho, IAC, WONT, kEcho, IAC, DO, kTerminalType,
                        IAC, WILL, kWindowSize, IAC, NOP});
    // A subnegotiation of serial port control that never comes to its end.
    std::string body(64, 'S');
    return round == 200 ? test::str({IAC, SB, kComPortOption}) + body : body;
  }

  void run() {
    std::vector<Client> clients;
    while (!stop_) {
      std::vector<pollfd> fds{{listener_, POLLIN, 0}};
      for (const Client& c : clients) fds.push_back({c.fd, POLLIN, 0});
      ::poll(fds.data(), fds.size(), 1);
      for (size_t i = clients.size(); i-- > 0;) {
        Client& c = clients[i];
        bool gone = false;
        if (fds[i + 1].revents & (POLLIN | POLLHUP | POLLERR)) {
          char buf[4096];
          for (;;) {
            const ssize_t r = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
            if (r > 0) continue;
            gone = r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
            break;
          }
        }
        if (!gone && kind_ == Kind::EndlessTelnet) {
          if (c.pending.empty()) c.pending = telnetRound(c.rounds++);
          const ssize_t w = ::send(c.fd, c.pending.data(), c.pending.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
          if (w > 0) c.pending.erase(0, static_cast<size_t>(w));
          if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) gone = true;
        }
        if (gone) {
          ::close(c.fd);
          clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(i));
        }
      }
      for (;;) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) break;
        ++accepted_;
        if (kind_ == Kind::Busy) {
          test::sendBytes(fd, words_);
          // Closed from this end; the client's bytes are still read (so that
          // the close is an orderly one) until it closes as well.
          ::shutdown(fd, SHUT_WR);
        }
        clients.push_back({fd, 0, {}});
      }
    }
    for (const Client& c : clients) ::close(c.fd);
  }

  Kind kind_;
  std::string words_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<unsigned> accepted_{0};
  std::thread thread_;
};

// The connection's time-out given to the tool against a peer: what it waits
// for a busy server before it gives up.
constexpr int kPeerTimeoutMs = 500;
// Far above what a run against a peer takes (the connection's time-out, or
// the telnet negotiation's own of a few seconds), far below a hang.
constexpr auto kPeerRunBound = std::chrono::seconds(15);

// Every operation against network peers: a serial server whose device another
// connection holds (reached as tcp: and as rfc2217:, each saying so in words
// of its own: the verdict must not depend on them), and a telnet server whose
// negotiation never ends. Every run must end soon, as a device that cannot be
// had (exit 3), say why (the busy server quoted), print no result but the
// error object, which names the fault, and leave no host file. The runs go
// side by side, as each waits in real time on its peer: the whole costs
// about as much as the longest of them.
class NetworkPeers : public test::SimCliTest {};

TEST_F(NetworkPeers, EveryOperationEndsSoonWithoutTheDevice) {
  LoopbackPeer busy(LoopbackPeer::Kind::Busy, "Port's device already in use\r\n");
  LoopbackPeer busyTelnet(LoopbackPeer::Kind::Busy, "\r\n*** port 3 held by 10.0.0.7 ***\r\n");
  LoopbackPeer telnet(LoopbackPeer::Kind::EndlessTelnet);
  ASSERT_NE(busy.port(), 0);
  ASSERT_NE(busyTelnet.port(), 0);
  ASSERT_NE(telnet.port(), 0);

  struct Peer {
    Column column;
    std::string device;
    uint16_t port;
    std::string folder;
    std::string says;  // what the tool's message must hold: the server's words, or the device
    LinkFault fault;   // what the error object of --json names
    bool cell;         // this peer's run fills the column's cell
  };
  const auto at = [](const char* scheme, uint16_t port) { return std::string(scheme) + "127.0.0.1:" + std::to_string(port); };
  const std::vector<Peer> peers = {
      {Column::Busy, at("tcp:", busy.port()), busy.port(), "busy-tcp", "Port's device already in use",
       LinkFault::ServerBusy, true},
      {Column::Busy, at("rfc2217:", busyTelnet.port()), busyTelnet.port(), "busy-rfc2217",
       "*** port 3 held by 10.0.0.7 ***", LinkFault::ServerBusy, false},
      // A device that would not open: no exchange failed.
      {Column::Telnet, at("rfc2217:", telnet.port()), telnet.port(), "telnet", at("rfc2217:", telnet.port()),
       LinkFault::None, true},
  };

  struct Run {
    const Operation* op;
    const Peer* peer;
    fs::path dir;
    std::vector<std::string> args;
    test::CliResult result{-1, "", ""};
    std::chrono::steady_clock::duration took{};
  };
  const std::vector<Operation> operations = Operations();
  std::vector<Run> runs;
  for (const Peer& peer : peers) {
    const fs::path d = dir / peer.folder;
    fs::create_directories(d);
    std::ofstream(d / "in.bin", std::ios::binary) << std::string(700, '\x5A');
    std::ofstream(d / "autorun.tsv") << "Process name\tCPU\tParameter\tRun\nMonitor\t1\t17\tYes\n";
    for (const Operation& op : operations) {
      std::vector<std::string> args = {"--json", "--device", peer.device, "--timeout", std::to_string(kPeerTimeoutMs)};
      const std::vector<std::string> own = op.args(d);
      args.insert(args.end(), own.begin(), own.end());
      runs.push_back({&op, &peer, d, std::move(args)});
    }
  }
  cli::setConfirmationInput(nullptr, false);
  std::vector<std::thread> threads;
  for (Run& run : runs)
    threads.emplace_back([this, &run] {
      const auto t0 = std::chrono::steady_clock::now();
      run.result = runCli(run.args);
      run.took = std::chrono::steady_clock::now() - t0;
    });
  for (std::thread& t : threads) t.join();

  EXPECT_GE(busy.connections() + busyTelnet.connections(), 2 * operations.size());
  EXPECT_GE(telnet.connections(), operations.size());
  for (const Run& run : runs) {
    const Operation& op = *run.op;
    SCOPED_TRACE(op.name + " / " + run.peer->device);
    const test::CliResult& r = run.result;
    EXPECT_LT(run.took, kPeerRunBound) << "longer than the time-outs allow";
    EXPECT_EQ(r.code, 3) << r.err;
    EXPECT_NE(r.err.find(run.peer->says), std::string::npos) << r.err;
    // Nothing but the error object, which names the fault.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << "a result without a device: " << r.out;
    EXPECT_NE(r.out.find("\"error\":"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"exit\":3"), std::string::npos) << r.out;
    const std::string named = "\"fault\":";
    if (run.peer->fault == LinkFault::None) {
      EXPECT_EQ(r.out.find(named), std::string::npos) << r.out;
    } else {
      EXPECT_NE(r.out.find(named + "\"" + LinkFaultName(run.peer->fault) + "\""), std::string::npos) << r.out;
    }
    if (!op.hostFile.empty()) {
      EXPECT_FALSE(fs::exists(run.dir / op.hostFile)) << op.hostFile;
      EXPECT_FALSE(fs::exists(run.dir / (op.hostFile + ".part"))) << op.hostFile << ".part";
    }
    for (const char* link : {"dump-link.bin", "obj-link.bin"})
      if (fs::exists(fs::symlink_status(run.dir / link))) {
        EXPECT_TRUE(fs::is_symlink(run.dir / link)) << link;
      }
    if (!run.peer->cell) continue;
    // The port changes from run to run; the matrix names none.
    std::string cell = "exit " + std::to_string(r.code) + ": " + FirstLine(r.err);
    const std::string port = ":" + std::to_string(run.peer->port);
    for (size_t p = cell.find(port); p != std::string::npos; p = cell.find(port, p + 5)) cell.replace(p, port.size(), ":PORT");
    Matrix()[op.name][run.peer->column] = {cell};
  }
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

// A host output path that cannot be written is refused before the first
// exchange of the operation: exit 2, nothing created, nothing read.
class OutputPaths : public test::SimCliTest {};

TEST_F(OutputPaths, APathThatCannotBeWrittenIsRefusedBeforeAnyExchange) {
  fs::create_directory(dir / "folder");
  struct Path {
    const char* name;
    fs::path path;
  };
  const Path paths[] = {
      {"a missing folder", dir / "missing" / "out.bin"},
      {"a folder", dir / "folder"},
  };
  using A = std::vector<std::string>;
  struct Op {
    std::function<A(const std::string&)> args;
    int code;  // the host file's 2, as for any path the command line cannot have written
  };
  const Op operations[] = {
      {[](const std::string& p) { return A{"dump", "20", "-o", p}; }, 2},
      {[](const std::string& p) { return A{"save-object", "20", p}; }, 2},
      {[](const std::string& p) { return A{"save-memory", "0", "1000", p}; }, 2},
      {[](const std::string& p) { return A{"snapshot", p}; }, 2},
  };
  freshTarget();
  const uint64_t before = target->repliesSent();
  ASSERT_EQ(runCli({"--device", "sim", "connect"}).code, 0);
  const uint64_t connectReplies = target->repliesSent() - before;
  for (const Path& p : paths) {
    for (const auto& op : operations) {
      A args = {"--device", "sim"};
      const A tail = op.args(p.path.string());
      args.insert(args.end(), tail.begin(), tail.end());
      SCOPED_TRACE(std::string(p.name) + ": " + tail[0]);
      const uint64_t start = target->repliesSent();
      const test::CliResult r = runCli(args);
      EXPECT_EQ(r.code, op.code) << r.err;
      EXPECT_NE(r.err.find(p.path.string()), std::string::npos) << r.err;
      EXPECT_EQ(target->repliesSent() - start, connectReplies) << "exchanges beyond the connection";
      EXPECT_FALSE(fs::exists(dir / "missing"));
      EXPECT_TRUE(fs::is_directory(dir / "folder"));
      EXPECT_TRUE(fs::is_empty(dir / "folder"));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryOperation, FaultMatrix, ::testing::ValuesIn(Operations()),
                         [](const ::testing::TestParamInfo<Operation>& info) {
                           std::string name;
                           for (char c : info.param.name)
                             if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                           return name;
                         });

// Writes the matrix when asked to.
class MatrixWriter : public ::testing::Environment {
 public:
  void TearDown() override {
    const char* path = std::getenv("TESSVANE_FAULT_MATRIX");
    if (!path || Matrix().empty()) return;
    std::ofstream out(path);
    out << "| operation |";
    for (Column c : kColumns) out << " " << ColumnTitle(c) << " |";
    out << "\n|---|";
    for (size_t i = 0; i < std::size(kColumns); ++i) out << "---|";
    out << "\n";
    for (const Operation& op : Operations()) {
      auto row = Matrix().find(op.name);
      if (row == Matrix().end()) continue;
      out << "| " << op.name << " |";
      for (Column c : kColumns) out << " " << row->second[c].text << " |";
      out << "\n";
    }
  }
};

const auto* const kWriter = ::testing::AddGlobalTestEnvironment(new MatrixWriter);

}  // namespace
}  // namespace tv
