#include "cli/cli.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <ostream>

#include "cli/command.h"
#include "cli/command_help.h"
#include "cli/transfer_progress.h"
#include "link/text_parse.h"

namespace tv::cli {

namespace {

constexpr int kDefaultConnectTimeoutMs = 3000;
// Reads below this size end too soon for a progress line to help.
constexpr uint64_t kTerminalProgressMinBytes = 65536;

}  // namespace

// Built on the first call and kept until the program ends, so references to its entries, such as
// those findCommand returns, stay valid.
const CommandTable& registeredCommands() {
  static const CommandTable table = [] {
    CommandTable t;
    addLinkCommands(t);
    addSysviewCommands(t);
    addBrowserCommands(t);
    addPerfmonCommands(t);
    addDebuggerCommands(t);
    addDebugCommands(t);
    addOpsCommands(t);
    addSnapshotCommands(t);
    return t;
  }();
  return table;
}

namespace {

// An empty optional means the option was not given, so the stored setting or the link's own value
// stays in force.
struct Options {
  std::optional<std::string> device;
  std::optional<int> cpu;
  std::vector<int> cpuList;  // every --cpu, for commands that take several
  std::optional<bool> binary;
  std::optional<int32_t> blockSize;
  std::optional<std::string> settingsFile;
  bool trace = false;
  bool json = false;
  bool progress = false;
  bool commandHelp = false;  // COMMAND --help: the command's own help
  int timeoutMs = kDefaultConnectTimeoutMs;
  std::string command;
  std::vector<std::string> args;  // everything after the command word that is not a global option
};

// Global options are recognised on both sides of the command word; anything else after that word
// goes to the command unjudged. In "dump --json --x 3" json is set and the command gets "--x" and
// "3". A command therefore cannot have an option spelled like a global one.
Options parseOptions(const std::vector<std::string>& args) {
  Options o;
  // Moves the caller's index on, so the loop does not read the value as an argument. The next word
  // is taken whatever it looks like: "--device --json" gives a device named "--json".
  auto value = [&](size_t& i, const std::string& name) -> const std::string& {
    if (i + 1 >= args.size()) throw UsageError{name + " needs a value"};
    return args[++i];
  };
  bool commandSeen = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--device") {
      o.device = value(i, a);
    } else if (a == "--cpu") {
      const std::string& v = value(i, a);
      // The emptiness test comes first because v[0] is read after it.
      if (v.empty() || v.size() > 2 || !isHexDigit(v[0]) || (v.size() == 2 && !isHexDigit(v[1])))
        throw UsageError{"--cpu takes a CPU number as 1 or 2 hexadecimal digits: \"" + v + "\""};
      // The last --cpu wins here while the list keeps them all: "--cpu 1 --cpu 2" gives cpu 2 and
      // the list 1, 2.
      o.cpu = static_cast<int>(HexToInt64(v));
      o.cpuList.push_back(*o.cpu);
    } else if (a == "--binary") {
      o.binary = true;
    } else if (a == "--text") {
      o.binary = false;
    } else if (a == "--block-size") {
      // Only a coarse range that fits int32_t; the real limit depends on the transfer mode, which
      // is not known until loadSettings.
      o.blockSize = static_cast<int32_t>(parseDecimal(value(i, a), "--block-size", 0, 1u << 30));
    } else if (a == "--settings") {
      o.settingsFile = value(i, a);
    } else if (a == "--trace") {
      o.trace = true;
    } else if (a == "--json") {
      o.json = true;
    } else if (a == "--progress") {
      o.progress = true;
    } else if (a == "--timeout") {
      o.timeoutMs = static_cast<int>(parseDecimal(value(i, a), "--timeout", 1, 600000));
    } else if (a == "--help" || a == "-h") {
      // Parsing ends here, so whatever follows is not checked, and a command's required arguments
      // may be absent. Before a command word the option stands for the help command without
      // arguments.
      if (commandSeen) {
        o.commandHelp = true;
      } else {
        o.command = "help";
        o.args.clear();
      }
      return o;
    } else if (a == "--version") {
      o.command = "version";
      return o;
    } else if (commandSeen) {
      o.args.push_back(a);  // the command's own, flags included
    } else if (a.size() > 1 && a[0] == '-') {
      // A lone "-" is not an option and is taken as the command word.
      throw UsageError{"unknown option " + a};
    } else {
      o.command = a;
      commandSeen = true;
    }
  }
  if (!commandSeen) throw UsageError{"no command given"};
  return o;
}

// A bare device name such as "ttyUSB0" is taken as a USB serial number; when
// it names a serial node, say how to choose that instead.
std::string serialNodeHint(const std::string& id) {
  // A colon or a slash means the ID already spells out a device kind or a path.
  if (id.empty() || id.find(':') != std::string::npos || id.find('/') != std::string::npos) return {};
  const std::string node = "/dev/" + id;
  std::error_code ec;
  // A name starting with "tty" gets the hint even when the node is absent; another name needs an
  // existing node under /dev. The error_code overload keeps a failed lookup from throwing.
  if (id.rfind("tty", 0) != 0 && !std::filesystem::exists(node, ec)) return {};
  return "; for the serial device " + node + " give --device " + node + " (or tty:" + node + ")";
}

class Session {
 public:
  Session(const Options& o, std::ostream& out, std::ostream& err, bool errIsCerr)
      : o_(o), out_(out), err_(err), errIsCerr_(errIsCerr) {}

  int run(const CommandSpec& spec, const Runner& runner) {
    Context ctx{ws_, link_, sup_, log_, settings_, {}, 0, o_.json, out_, err_, isatty(STDOUT_FILENO) != 0};
    ctx.cpus = o_.cpuList;
    ctx.progress = o_.progress;
    // A stream of the caller's (a test's) is no terminal, whatever fd 2 is.
    ctx.stderrIsTerminal = errIsCerr_ && isatty(STDERR_FILENO) != 0;
    if (!spec.connects) return runner(ctx);
    loadSettings();
    ctx.settingsPath = settingsPath_;
    if (int rc = connect(); rc != kOk) return rc;
    if (!o_.trace && ctx.stderrIsTerminal) {
      // Any long read on a terminal shows its progress; the transfer commands
      // show theirs with --progress on a pipe too.
      ProgressStyle style;
      style.show = style.inPlace = true;
      style.minTotal = kTerminalProgressMinBytes;
      style.binaryMode = link_.BinaryMode;
      style.blockSize = link_.EffectiveBlockSize();
      progress_ = std::make_unique<ProgressLine>(err_, link_.clock(), style);
      link_.setProgress(progress_->callback());
    }
    ctx.cpu = o_.cpu.value_or(link_.LocalCpu);
    ws_.selectCpu(ctx.cpu);
    ctx.prefix = ws_.prefix();
    // Stale target output goes to the log, not into the command's reply.
    sup_.CheckReceiver();
    link_.clearLastFailure();
    int rc = runner(ctx);
    // A link that went away makes the run a lost device, whatever the
    // command made of its failed exchanges.
    if (rc != kOk && rc != kUsage && link_.connectionLost()) {
      if (!ctx.lossReported) err_ << "tessvane-cli: " << link_.lostReason() << "\n";
      rc = kNoDevice;
      ctx.fault = LinkFault::ConnectionLost;
    }
    if (rc != kOk) noteFault(ctx.fault);
    return rc;
  }

 private:
  // Settles the run's values in rising order of precedence: defaults, settings file, command line.
  // A file that is missing or unreadable only brings a message; an unusable block size or a
  // missing device throws.
  void loadSettings() {
    const std::string path = o_.settingsFile ? *o_.settingsFile : defaultSettingsPath();
    settingsPath_ = path;
    // Only a file named with --settings is reported missing here.
    if (o_.settingsFile && !std::filesystem::exists(path))
      err_ << "tessvane-cli: settings file " << path << " does not exist; using the defaults\n";
    std::string error;
    if (!settings_.loadFile(path, WindowRect{}, &error))
      err_ << "tessvane-cli: cannot read the settings file " << path << ": " << error << "; using the defaults\n";

    // The stored settings as the window applies them, then this run's options.
    for (const std::string& line : ws_.applySettings(settings_)) err_ << "tessvane-cli: " << line << "\n";
    // The mode comes before the block size because the largest block depends on it: the check
    // below uses the mode of this run, stored or given.
    if (o_.binary) link_.BinaryMode = *o_.binary;
    if (o_.blockSize) {
      const int32_t block = *o_.blockSize;
      // A 0 passes the range in parseOptions and is turned away here.
      if (block < 1 || block > Link::MaxBlockSize(link_.BinaryMode))
        throw UsageError{"--block-size " + std::to_string(block) + " cannot be carried in " +
                         (link_.BinaryMode ? "binary" : "text") + " mode: use 1 to " +
                         std::to_string(Link::MaxBlockSize(link_.BinaryMode))};
      link_.BlockSize = block;
    }
    if (o_.device) sup_.deviceId = *o_.device;
    // Checked after both sources, the settings file and --device, have had their say.
    if (sup_.deviceId.empty())
      throw UsageError{"no device chosen: give --device ID ('tessvane-cli devices' lists them) or store one in the "
                       "settings file"};
    if (o_.trace) {
      // Installed before connect, so the exchanges that set up the connection are traced as well.
      link_.setTrace([this](const TraceEvent& e) {
        if (e.kind == TraceEvent::Sent) {
          err_ << "> " << escapeBytes(e.bytes.data(), e.bytes.size()) << "\n";
        } else {
          // The two counts show a reply that fell short: "(3 of 8)" means three bytes came where
          // eight were expected.
          err_ << "< " << escapeBytes(e.bytes.data(), e.bytes.size()) << "  (" << e.bytes.size() << " of "
               << e.expected << ")\n";
        }
      });
    }
  }

  // The fault the error object of a --json run names.
  void noteFault(LinkFault fault) {
    if (auto* tap = dynamic_cast<MessageTap*>(err_.rdbuf())) tap->fault = fault;
  }

  int connect() {
    const ConnectionStateValue state = sup_.connect(o_.timeoutMs);
    if (state != Connected || !sup_.cpuListRead()) {
      LinkFault fault = link_.lastFailure().fault;
      if (sup_.serverBusy()) fault = LinkFault::ServerBusy;
      else if (!sup_.lostError().empty()) fault = LinkFault::ConnectionLost;
      else if (state == PortOpened) fault = LinkFault::NoReply;
      else if (state == Disconnected) fault = LinkFault::None;  // the device did not open
      noteFault(fault);
    }
    const std::string& id = sup_.deviceId;
    if (state == Connected && !sup_.cpuListRead()) {
      const LinkFailure& why = link_.lastFailure();
      err_ << "tessvane-cli: the target on " << id << " answered but its CPU list did not come whole"
           << (why.failed() ? " (" + why.text() + ")" : std::string()) << "\n";
      link_.closeDevice();
      return kExchangeFailed;
    }
    if (state == Connected) {
      const auto& cpus = sup_.cpus();
      if (o_.cpu && std::find(cpus.begin(), cpus.end(), static_cast<uint8_t>(*o_.cpu)) == cpus.end()) {
        std::string list;
        for (uint8_t c : cpus) list += (list.empty() ? "" : " ") + Hex(c, 2);
        err_ << "tessvane-cli: CPU " << Hex(static_cast<uint64_t>(*o_.cpu), 2) << " is not in the target's CPU list ("
             << list << "); sending anyway\n";
      }
      return kOk;
    }
    if (sup_.serverBusy()) {
      std::string message = sup_.openError();
      if (!message.empty()) message[0] = 'c';
      err_ << "tessvane-cli: " << message << " (still so after " << o_.timeoutMs << " ms)\n";
    } else if (!sup_.lostError().empty()) {
      err_ << "tessvane-cli: " << sup_.lostError() << " while connecting\n";
    } else if (state == Disconnected) {
      std::string message = sup_.openError().empty() ? "Cannot open device " + id : sup_.openError();
      message[0] = 'c';  // "cannot open device ...", as the tool's other messages start
      err_ << "tessvane-cli: " << message << serialNodeHint(id) << "\n";
    } else if (state == PortOpened) {
      err_ << "tessvane-cli: the target on " << id << " does not answer (no reply to the wake-up prompt within "
           << o_.timeoutMs << " ms"
           << (sup_.wakeInput().empty() ? std::string()
                                        : "; what came is not the target's prompt: \"" + QuoteBytes(sup_.wakeInput()) + "\"")
           << ")\n";
    } else {
      const LinkFailure& why = link_.lastFailure();
      err_ << "tessvane-cli: the target on " << id << " answered but its CPU number could not be read"
           << (why.failed() ? " (" + why.text() + ")" : std::string()) << "\n";
    }
    link_.closeDevice();
    return kNoDevice;
  }

  const Options& o_;
  std::ostream& out_;
  std::ostream& err_;
  bool errIsCerr_;
  Workspace ws_;
  // These references bind to parts of ws_, and members are initialised in the order they are
  // declared, so ws_ must stay above them.
  Link& link_ = ws_.link;
  MessageLog& log_ = ws_.log;
  Supervisor& sup_ = ws_.supervisor;
  Settings settings_;
  std::string settingsPath_;
  std::unique_ptr<ProgressLine> progress_;
};

}  // namespace

std::string usage() {
  std::string text =
      "Usage: tessvane-cli [OPTIONS] COMMAND [ARGS]\n"
      "  or:  tessvane-cli help COMMAND\n"
      "\n"
      "Options:\n"
      "  --device ID       the device: a USB serial number, sim, sim:FILE, tty:PATH\n"
      "                    (or a path under /dev), tcp:HOST:PORT or rfc2217:HOST:PORT\n"
      "                    (default: \"Device\" in the settings file)\n"
      "  --cpu NN          send every command to CPU NN (hexadecimal)\n"
      "  --binary, --text  transfer mode (default: \"RAW Data\" in the settings file)\n"
      "  --block-size N    bytes per read or write command (default: the settings file)\n"
      "  --settings FILE   settings file to use (default: Tessvane.ini beside the\n"
      "                    program, else in $XDG_CONFIG_HOME/Tessvane)\n"
      "  --timeout MS      how long to wait for the target when connecting\n"
      "                    (default 3000)\n"
      "  --progress        show the progress of dump, save-object, save-memory,\n"
      "                    load-object and snapshot on standard error even when it is\n"
      "                    not a terminal\n"
      "  --trace           print every exchange on standard error\n"
      "  --json            JSON Lines on standard output: one object a line, each\n"
      "                    with \"schema\": 1; a failure is the one line\n"
      "                    {\"schema\": 1, \"error\": {\"message\": ..., \"exit\": N}}\n"
      "  --help, --version\n"
      "\n"
      "Commands (selectors and offsets hexadecimal, counts decimal):\n";
  // The list comes from the registered table, so a new command appears here without an edit to the
  // fixed text.
  text += commandListText(registeredCommands());
  text +=
      "\n"
      "'tessvane-cli help COMMAND' or 'tessvane-cli COMMAND --help' shows the\n"
      "command's arguments, its options and an example.\n"
      "\n"
      "Exit status: 0 success, 1 an exchange failed, 2 usage error, 3 no device or\n"
      "no answer.\n";
  return text;
}

namespace {

const CommandSpec& findCommand(const std::string& name) {
  const auto& table = registeredCommands();
  auto it = std::find_if(table.begin(), table.end(), [&](const CommandSpec& c) { return c.name == name; });
  if (it == table.end()) throw UsageError{"unknown command \"" + name + "\""};
  return *it;
}

}  // namespace

namespace {

// A text the tool shows as it is (help, version): one line of its own with --json.
void printText(std::ostream& out, bool json, const std::string& member, const std::string& text,
               const std::string& fields = {}) {
  // The extra fields are written directly before the member, so a non-empty text must end in its
  // own comma, as in "command":"dump", with the comma included.
  if (json) {
    out << kJsonOpen << fields << jsonString(member) << ":" << jsonString(text) << "}\n";
  } else {
    out << text;
  }
}

int runCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool errIsCerr) {
  Options o = parseOptions(args);
  if (o.command == "help") {
    if (o.args.empty()) {
      printText(out, o.json, "help", usage());
    } else if (o.args.size() == 1) {
      const CommandSpec& spec = findCommand(o.args[0]);
      printText(out, o.json, "help", commandHelpText(spec), "\"command\":" + jsonString(spec.name) + ",");
    } else {
      throw UsageError{"help takes one command name"};
    }
    return kOk;
  }
  if (o.command == "version") {
    if (o.json) {
      out << kJsonOpen << "\"version\":" << jsonString(TESSVANE_VERSION) << "}\n";
    } else {
      out << "tessvane-cli " TESSVANE_VERSION "\n";
    }
    return kOk;
  }
  const CommandSpec& spec = findCommand(o.command);
  // Answered before prepare sees the arguments, so help can be had without the ones the command
  // requires.
  if (o.commandHelp) {
    printText(out, o.json, "help", commandHelpText(spec), "\"command\":" + jsonString(spec.name) + ",");
    return kOk;
  }
  Args commandArgs(o.args);
  // The arguments are checked before a Session exists, so a mistake in them ends the run without
  // the device being opened.
  Runner runner = spec.prepare(commandArgs);
  Session session(o, out, err, errIsCerr);
  return session.run(spec, runner);
}

}  // namespace

// Catches UsageError alone; any other exception passes on to the caller.
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  // With --json standard error still says everything; what the tool said last
  // before a failure also ends standard output as the error object.
  const bool json = std::find(args.begin(), args.end(), "--json") != args.end();
  MessageTap tap(err);
  std::ostream tapped(&tap);
  std::ostream& messages = json ? tapped : err;
  int code = kOk;
  try {
    // The test is on err and not on messages, which with --json is the tapped stream and would not
    // compare equal to std::cerr.
    code = runCommand(args, out, messages, &err == &std::cerr);
  } catch (const UsageError& e) {
    messages << "tessvane-cli: " << e.message << "\n"
             << "Try 'tessvane-cli --help'.\n";
    code = kUsage;
  }
  // Flushed before finishJsonRun uses the tap, so that the last message has reached it.
  messages.flush();
  return json ? finishJsonRun(out, tap, code) : code;
}

}  // namespace tv::cli
