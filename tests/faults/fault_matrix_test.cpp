// Every tessvane-cli operation against the simulated target under every fault
// the link can meet: noise before the echo, a truncated reply, no reply, a
// reply slower than the read time-out, the device unplugged in the middle,
// the same operation again after a replug, and a target that refuses every
// write and command ("ER", or the message "Refused" to a flash command).
//
// Each fault hits one reply in the middle of the operation (after the
// connection is made). The rules, for every cell:
// - no crash, and no run longer than the time-outs allow;
// - success only with the result of a clean run (no silent failure);
// - a failure exits with "exchange failed" (1) or "no device" (3) and says why;
// - a refused write or command is a failure, never a success;
// - an operation that writes a host file keeps what it got and says so;
// - after a replug the tool connects and works again.
//
// OpRun the program with TESSVANE_FAULT_MATRIX=FILE to have the matrix written
// there as a Markdown table (docs/fault-matrix.md is made that way).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cli/confirm.h"
#include "link/channel.h"
#include "link/clock.h"
#include "link/text_parse.h"
#include "sim/flash.h"
#include "sim/world_processes.h"
#include "support/cli_fixture.h"

namespace tv {
namespace {

namespace fs = std::filesystem;

enum class Column { Noise, Truncate, Drop, Slow, Refused, Unplug, Replug };
constexpr Column kColumns[] = {Column::Noise,   Column::Truncate, Column::Drop,  Column::Slow,
                               Column::Refused, Column::Unplug,   Column::Replug};

// What a refusing target refuses: every word that writes or commands.
const std::vector<std::string> kRefusedWords = {"WO", "WB", "DO", "CP", "RP", "SP", "KP", "WF", "RF", "DF", "EA"};

const char* ColumnTitle(Column c) {
  switch (c) {
    case Column::Noise: return "noise before the echo";
    case Column::Truncate: return "truncated reply";
    case Column::Drop: return "no reply";
    case Column::Slow: return "reply after the time-out";
    case Column::Refused: return "target refuses (ER)";
    case Column::Unplug: return "unplugged";
    case Column::Replug: return "after a replug";
  }
  return "";
}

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
};

// Test names and failures show the operation by its name.
void PrintTo(const Operation& op, std::ostream* os) { *os << op.name; }

std::string Sel(uint32_t s) { return Hex(s, 6); }
std::string Example(const char* name) { return std::string(TESSVANE_EXAMPLES_DIR) + "/" + name; }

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
      {"perf", fixed({"perf", "--samples", "2", "--interval", "5"}), "", "", false},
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
    sim::resetSharedTargets();
    target = sim::sharedTarget("sim");
    target->executor().setRate({0});
    // Virtual time: every time-out and slow reply of the cell is waited out
    // at once, and the run's length is measured in the target's time.
    clock = std::make_shared<VirtualClock>();
    target->setClock(clock);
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

  std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
};

std::string FirstLine(const std::string& s) {
  std::string line = s.substr(0, s.find('\n'));
  const std::string prefix = "tessvane-cli: ";
  if (line.rfind(prefix, 0) == 0) line.erase(0, prefix.size());
  if (line.size() > 90) line = line.substr(0, 87) + "...";
  for (char& c : line)
    if (c == '|') c = '/';
  return line;
}

TEST_P(FaultMatrix, FailsCleanlyOrSucceedsWithTheCleanResult) {
  const Operation& op = GetParam();
  const std::vector<std::string> args = op.args(dir);

  // The clean run, and the replies the connection alone takes.
  freshWorld();
  uint64_t connectReplies = runOp({"connect"}, "").replies;
  freshWorld();
  const OpRun clean = runOp(args, op.input);
  ASSERT_EQ(clean.code, 0) << op.name << ": " << clean.err;
  // The operation's own exchanges; connect has only the connection's.
  if (op.name == "connect") connectReplies = 0;
  ASSERT_GT(clean.replies, connectReplies) << op.name;
  const std::string cleanFile = op.hostFile.empty() ? "" : [&] {
    std::ifstream f(dir / op.hostFile, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }();
  // The reply in the middle of the operation's own exchanges.
  const unsigned after = static_cast<unsigned>(connectReplies + (clean.replies - connectReplies) / 2);

  // The longest a faulty run may take, in the target's time: every exchange
  // of the operation timing out once, the delete's status-byte wait (100
  // reads), and the connection's time-out.
  const double bound = 40.0 + 2.0 * clean.replies * (kReadTimeoutMs + kWriteTimeoutMs) / 1000.0;

  for (Column column : kColumns) {
    if (column == Column::Replug) continue;  // follows the unplug
    SCOPED_TRACE(std::string(op.name) + " / " + ColumnTitle(column));
    freshWorld();
    sim::Fault fault;
    fault.after = after;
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
      case Column::Unplug:
        fault.kind = sim::FaultKind::Unplug;
        break;
      case Column::Refused:
      case Column::Replug:
        break;
    }
    if (column == Column::Refused) {
      target->setRefusedWords(kRefusedWords);
    } else {
      target->injectFault(fault);
    }
    const OpRun r = runOp(args, op.input);
    EXPECT_LT(r.seconds, bound) << "longer than the time-outs allow";
    EXPECT_EQ(target->pendingFaults(), 0u) << "the fault never came: the operation is shorter than measured";
    if (column == Column::Refused && r.code != 0) {
      // The link stays up: a refusal is an exchange that failed, never a lost device.
      EXPECT_EQ(r.code, 1) << r.err;
    }

    std::string cell;
    if (r.code == 0) {
      // Success must be the clean result, not a partial one.
      if (op.sameOutput) {
        EXPECT_EQ(r.out, clean.out) << "success with another result";
      }
      if (op.effect) {
        EXPECT_TRUE(op.effect(*target)) << "success without its effect on the target";
      }
      if (!op.hostFile.empty()) {
        std::ifstream f(dir / op.hostFile, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), cleanFile) << "success with another file";
      }
      cell = op.sameOutput ? "ok, same result" : op.effect ? "ok, done (checked on the target)" : "ok";
    } else {
      EXPECT_TRUE(r.code == 1 || r.code == 3) << "exit " << r.code << ": " << r.err;
      EXPECT_FALSE(FirstLine(r.err).empty()) << "a failure without a word";
      cell = "exit " + std::to_string(r.code) + ": " + FirstLine(r.err);
      if (!op.hostFile.empty()) {
        // What was read is kept, and the message says where and how much.
        EXPECT_NE(r.err.find(op.hostFile), std::string::npos) << r.err;
        if (fs::exists(dir / op.hostFile) || fs::exists(dir / (op.hostFile + ".part"))) cell += " (partial file kept)";
      }
    }
    Matrix()[op.name][column] = {cell};
    for (const char* link : {"dump-link.bin", "obj-link.bin"})
      if (fs::exists(fs::symlink_status(dir / link))) {
        EXPECT_TRUE(fs::is_symlink(dir / link)) << link;
      }
    EXPECT_TRUE(fs::is_character_file("/dev/null"));

    if (column == Column::Unplug) {
      EXPECT_FALSE(target->plugged());
      target->replug();
      const OpRun connect = runOp({"connect"}, "");
      EXPECT_EQ(connect.code, 0) << "no connection after the replug: " << connect.err;
      const OpRun again = runOp(args, op.input);
      std::string replug;
      if (op.repeatable) {
        // The same operation works again as on a fresh target.
        EXPECT_EQ(again.code, 0) << again.err;
        if (op.sameOutput && again.code == 0 && r.code != 0) {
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
  sim::resetSharedTargets();
  target = sim::sharedTarget("sim");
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
