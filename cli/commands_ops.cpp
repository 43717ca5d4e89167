// Commands of the process and storage operations: process control (run,
// create, stop, kill, param), file transfers (load-object, save-object,
// save-memory), the flash file store (flash ls|put|load|rm|erase) and the
// autorun list (autorun show|set). All are routed to the CPU of --cpu except
// the autorun list, which is always the attached CPU's.
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <ostream>

#include "browser/process_list.h"
#include "cli/autorun_tsv.h"
#include "cli/command.h"
#include "cli/transfer_progress.h"
#include "cli/confirm.h"
#include "link/text_parse.h"
#include "ops/autorun.h"
#include "ops/file_transfer.h"
#include "ops/flash_files.h"
#include "ops/process_control.h"

namespace tv::cli {

namespace {

// The returned callback holds a reference to the context, so it must not outlive the command that
// asked for it. The functions below hand it to each link operation as its last or next-to-last
// argument, and collectTarget makes the same call directly.
std::function<void()> receiverCheck(Context& c) {
  return [&c] { c.supervisor.CheckReceiver(); };
}

// ----- processes -----

std::optional<TreeNode> findProcess(Context& c, uint32_t selector) {
  // Builds the process list anew on each call, so a second call after a command sees the new
  // state. The node is returned as a copy because the list ends with this function. The kind is
  // compared as well as the selector, so a node of another kind with an equal selector is passed
  // over.
  const ProcessListBuild build = BuildProcessList(c.link, c.prefix, c.settings.selectors, receiverCheck(c));
  for (const TreeNode& n : build.nodes)
    if (n.kind == NodeProcess && n.selector == selector) return n;
  return std::nullopt;
}

int noProcess(Context& c, uint32_t selector) {
  // A list that did not come says nothing of the processes the target has.
  if (c.link.connectionLost()) return kNoDevice;
  const LinkFailure& why = c.link.lastFailure();
  if (why.failed()) {
    c.err << "tessvane-cli: the process list of CPU " << c.cpuName() << " could not be read (" << why.text()
          << "): process " << Hex(selector, 6) << " was not found\n";
    return kExchangeFailed;
  }
  c.err << "tessvane-cli: no process of CPU " << c.cpuName() << " has the code object " << Hex(selector, 6)
        << " ('tessvane-cli tree --json' shows the selectors)\n";
  return kExchangeFailed;
}

// The process's line as the tree shows it after the command.
int printProcess(Context& c, uint32_t selector, int code) {
  // The node found before the command is out of date by now, so the process is looked up a second
  // time to show its state after the command.
  const auto node = findProcess(c, selector);
  if (!node) {
    c.err << "tessvane-cli: process " << Hex(selector, 6) << " is no longer listed\n";
    // A vanished process turns a success into kExchangeFailed, but a code that already tells of a
    // failure is kept, so the first cause reaches the caller.
    return code == kOk ? static_cast<int>(kExchangeFailed) : code;
  }
  if (c.json) {
    // A failed command ends with the error object alone.
    if (code == kOk)
      c.out << kJsonOpen << "\"cpu\":" << c.cpu << ",\"selector\":" << node->selector << ",\"pso\":" << node->ref
            << ",\"name\":" << jsonString(ProcessNodeName(*node)) << ",\"state\":"
            << jsonString(ProcessStateName(node->state)) << ",\"text\":" << jsonString(node->text) << "}\n";
  } else {
    // Unlike the JSON branch, the text line is printed after a failed command too, so the user
    // sees the state in which the process was left.
    c.out << node->text << "\n";
  }
  return code;
}

// A process command's verdict; the process's line follows on standard output.
int reportSteps(Context& c, const ProcessCommandResult& r) {
  // With --json the verdict prints no outcome lines of its own, because printProcess writes the
  // object of a successful command. Otherwise they go to standard error and leave standard output
  // to the process's line.
  return reportOutcome(c, r.outcome, c.json ? OutcomeLines::None : OutcomeLines::Stderr);
}

// Without --param the parameter is 0, so a command given no parameter and one given --param 0 are
// the same to the runners.
uint32_t parameterOption(Args& args) {
  const auto text = args.option("--param");
  return text ? parseHex32(*text, "--param") : 0u;
}

// Called while the arguments are still being parsed, so a script that forgot --yes ends with a
// usage error before the runner exists and before a command goes to the CPU.
void requireConfirmation(bool yes, const std::string& command) {
  if (!yes && !confirmationInput().isTerminal)
    throw UsageError{command + " asks for confirmation and standard input is not a terminal: give --yes to " +
                     command + " without asking"};
}

// Shows the pattern of the commands here: the prepare function checks the arguments and throws
// UsageError, and the returned runner does the exchange later. The runner therefore captures
// parsed values by copy and keeps no reference to args.
Runner prepareRun(Args& args) {
  const uint32_t parameter = parameterOption(args);
  const uint32_t sel = parseHex32(args.positional(1, 1, "run SEL [--param HEX]")[0], "SEL");
  return [sel, parameter](Context& c) {
    const auto node = findProcess(c, sel);
    if (!node) return noProcess(c, sel);
    // The state just read decides how RunProcessCommand is told to proceed, so the lookup has to
    // come before the command and not only serve the check that the process exists.
    const bool suspended = node->state == ProcessState::Suspended;
    const auto r = RunProcessCommand(c.link, c.prefix, sel, suspended, parameter, receiverCheck(c));
    return printProcess(c, sel, reportSteps(c, r));
  };
}

Runner prepareCreate(Args& args) {
  const uint32_t parameter = parameterOption(args);
  const uint32_t sel = parseHex32(args.positional(1, 1, "create SEL [--param HEX]")[0], "SEL");
  return [sel, parameter](Context& c) {
    const auto node = findProcess(c, sel);
    if (!node) return noProcess(c, sel);
    // A ref other than 0 is the PSO of a process that was created before. Creation is refused
    // here, before any command is sent, and the message names the PSO found.
    if (node->ref != 0) {
      c.err << "tessvane-cli: process " << Hex(sel, 6) << " already has the PSO " << Hex(node->ref, 6)
            << "; only a process without one can be created\n";
      return static_cast<int>(kExchangeFailed);
    }
    const auto r = CreateSuspendedProcess(c.link, c.prefix, sel, parameter, receiverCheck(c));
    return printProcess(c, sel, reportSteps(c, r));
  };
}

// Stop and kill differ in the name, the question and the final call, so one function serves both
// and the command table fixes the flag. The name also goes into the synopsis and the message about
// a missing --yes.
Runner prepareStopOrKill(Args& args, bool kill) {
  const std::string name = kill ? "kill" : "stop";
  const bool yes = args.flag("--yes");
  const uint32_t sel = parseHex32(args.positional(1, 1, name + " SEL [--yes]")[0], "SEL");
  requireConfirmation(yes, name);
  return [sel, yes, kill](Context& c) {
    // The lookup comes before the question, so nobody is asked to confirm an action on a process
    // that is not listed.
    const auto node = findProcess(c, sel);
    if (!node) return noProcess(c, sel);
    if (!yes && !confirm(c.err, kill ? kKillQuestion : kStopQuestion)) {
      if (c.json)
        c.out << kJsonOpen << "\"cpu\":" << c.cpu << ",\"selector\":" << sel << ",\"confirmed\":false}\n";
      else
        c.out << "Process " << Hex(sel, 6) << " was left as it is.\n";
      // A declined question is a regular end and gives kOk. A caller that must tell it from a
      // finished command has to look at the output, which with --json carries "confirmed":false.
      return static_cast<int>(kOk);
    }
    // Read from the list taken before the question. Only the kill branch uses it;
    // StopProcessCommand is called without it.
    const bool suspended = node->state == ProcessState::Suspended;
    const auto r = kill ? KillProcessCommand(c.link, c.prefix, sel, suspended, receiverCheck(c))
                        : StopProcessCommand(c.link, c.prefix, sel, receiverCheck(c));
    return printProcess(c, sel, reportSteps(c, r));
  };
}

Runner prepareParam(Args& args) {
  const auto& p = args.positional(2, 2, "param SEL HEX");
  const uint32_t sel = parseHex32(p[0], "SEL");
  const uint32_t parameter = parseHex32(p[1], "HEX");
  return [sel, parameter](Context& c) {
    const auto node = findProcess(c, sel);
    if (!node) return noProcess(c, sel);
    const auto r = PassProcessParameter(c.link, c.prefix, c.settings.selectors, sel, parameter, receiverCheck(c));
    const int code = reportOutcome(c, r.outcome, c.json ? OutcomeLines::None : OutcomeLines::Stderr);
    return printProcess(c, sel, code);
  };
}

// ----- file transfers -----

Runner prepareLoadObject(Args& args) {
  // Starts from the default properties, and each option given changes one member. Options left out
  // keep what ObjectProperties sets by itself.
  ObjectProperties props;
  if (auto dpl = args.option("--dpl")) props.dpl = static_cast<int>(parseDecimal(*dpl, "--dpl", 0, 3));
  if (args.flag("--no-read")) props.readable = false;
  if (args.flag("--no-write"))
    throw UsageError{"--no-write makes an object that takes no writes: the file's bytes could not go into it. "
                     "Load it writable, then change nothing; nothing was sent"};
  const bool verify = !args.flag("--no-verify");
  if (args.flag("--net")) props.network = true;
  // The number is parsed just to check its range; the text goes on as typed. For example, 1F gives
  // 0x1F and passes, while 12345 gives 0x12345, which is above 0xFFFF, and is refused.
  if (auto task = args.option("--task")) {
    if (parseHex32(*task, "--task") > 0xFFFF) throw UsageError{"--task takes up to 4 hexadecimal digits: " + *task};
    props.taskIdText = *task;
  }
  const std::string file =
      args.positional(1, 1, "load-object FILE [--dpl N] [--no-read] [--net] [--task HEX] [--no-verify]")[0];
  return [file, props, verify](Context& c) {
    ProgressLine progress(c);
    const TransferResult r =
        LoadObjectFromFile(c.link, c.prefix, file, props, progress.callback(), receiverCheck(c), verify);
    // The progress line is ended before any result is printed, so that the verdict does not run
    // into it.
    progress.end();
    if (c.json)
      return reportOutcome(c, r.outcome, OutcomeLines::ByVerdict,
                           "\"cpu\":" + std::to_string(c.cpu) + ",\"selector\":" + std::to_string(r.selector) +
                               ",\"file\":" + jsonString(file) + ",\"bytes\":" + std::to_string(r.done) +
                               ",\"verified\":" + jsonBool(verify));
    // In text mode standard output carries the selector alone, and just after a success. A failure
    // returns here first, and the success lines go to standard error, so a script can take the
    // whole of standard output as the new selector.
    if (!r.outcome.done()) return reportOutcome(c, r.outcome);
    reportOutcome(c, r.outcome, OutcomeLines::Stderr);
    c.out << Hex(r.selector, 6) << "\n";
    return static_cast<int>(kOk);
  };
}

Runner prepareSaveObject(Args& args) {
  const auto& p = args.positional(2, 2, "save-object SEL FILE");
  const uint32_t sel = parseHex32(p[0], "SEL");
  const std::string file = p[1];
  return [sel, file](Context& run) {
    // The outer runner only passes its context on. The work is done in the inner function with the
    // context that withOutputFile hands to it, so the code inside must use c and not run.
    return withOutputFile(run, file, "save-object", [&](Context& c) {
      ProgressLine progress(c);
      const TransferResult r = SaveObjectToFile(c.link, c.prefix, sel, file, progress.callback(), receiverCheck(c));
      progress.end();
      return reportOutcome(c, r.outcome, OutcomeLines::ByVerdict,
                           "\"cpu\":" + std::to_string(c.cpu) + ",\"selector\":" + std::to_string(sel) +
                               ",\"file\":" + jsonString(file) + ",\"bytes\":" + std::to_string(r.done));
    });
  };
}

Runner prepareSaveMemory(Args& args) {
  const auto& p = args.positional(3, 3, "save-memory ADDR LENGTH FILE");
  const auto address = ParseStartAddress(p[0]);
  if (!address) throw UsageError{"ADDR must be a physical address of up to 12 hexadecimal digits: \"" + p[0] + "\""};
  const int64_t length = ParseBlockLength(p[1]);
  // One test covers zero and negative results alike, so the runner can rely on a length of at
  // least 1.
  if (length <= 0) throw UsageError{"LENGTH must be a decimal number of bytes above 0: \"" + p[1] + "\""};
  const std::string file = p[2];
  // The optional is unwrapped here, after the check above, so the runner captures a plain number.
  const uint64_t a = *address;
  return [a, length, file](Context& run) {
    return withOutputFile(run, file, "save-memory", [&](Context& c) {
      ProgressLine progress(c);
      const TransferResult r =
          SaveMemoryBlock(c.link, c.prefix, a, length, file, progress.callback(), receiverCheck(c));
      progress.end();
      return reportOutcome(c, r.outcome, OutcomeLines::ByVerdict,
                           "\"cpu\":" + std::to_string(c.cpu) + ",\"address\":" + std::to_string(a) +
                               ",\"length\":" + std::to_string(length) + ",\"file\":" + jsonString(file) +
                               ",\"bytes\":" + std::to_string(r.done));
    });
  };
}

// ----- flash -----

// What the target printed into the log since `mark`, as lines without the
// status bytes.
std::vector<std::string> targetLines(const MessageLog& log, size_t mark) {
  // substr throws when the start lies past the end, so a log that is now shorter than the mark
  // gives an empty text and thus no lines.
  std::string text = mark <= log.text().size() ? log.text().substr(mark) : std::string();
  // The cast matters where char is signed: a byte such as 0x81 would be negative there and fail
  // the comparison. Both these bytes and each '>' are dropped wherever they stand, so "AB", 0x81,
  // ">" becomes "AB".
  text.erase(std::remove_if(text.begin(), text.end(),
                            [](char ch) { return static_cast<unsigned char>(ch) >= 0x80 || ch == '>'; }),
             text.end());
  std::vector<std::string> lines;
  for (std::string& l : splitLines(text)) {
    while (!l.empty() && (l.back() == '\r' || l.back() == ' ')) l.pop_back();
    // Carriage returns and spaces at the end were cut off above, so a line of nothing else is
    // empty by now and is left out. Leading spaces stay.
    if (!l.empty()) lines.push_back(l);
  }
  return lines;
}

// Collects what the target sends after a flash command for up to `ms`.
std::vector<std::string> collectTarget(Context& c, size_t mark, int ms) {
  // Waits the full time in steps of 50 ms, with a receiver check before each step and one after
  // the last. With 200 ms that makes four waits and five checks; with 0 the loop is skipped and
  // one check remains. Lines that arrive early do not shorten the wait.
  for (int waited = 0; waited < ms; waited += 50) {
    c.supervisor.CheckReceiver();
    c.link.clock().sleepMs(50);
  }
  c.supervisor.CheckReceiver();
  return targetLines(c.log, mark);
}

// Returns nullopt when no line could be read, such as at the end of the input. An empty line is an
// answer and comes back as an empty string, so callers must not treat the two alike.
std::optional<std::string> readSecret(std::ostream& err, const std::string& prompt) {
  const ConfirmationInput input = confirmationInput();
  std::string code;
  // Echo is switched on the terminal behind STDIN_FILENO, which makes sense only when the line is
  // read from std::cin. Any other input stream takes the second branch and leaves the terminal
  // settings alone.
  if (input.in == &std::cin && input.isTerminal) {
    err << prompt << " " << std::flush;
    termios saved{};
    const bool canHide = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (canHide) {
      termios hidden = saved;
      // Clears the echo bit alone and keeps the other modes, so the terminal still delivers whole
      // lines and Backspace works while the code is typed.
      hidden.c_lflag &= static_cast<tcflag_t>(~ECHO);
      tcsetattr(STDIN_FILENO, TCSANOW, &hidden);
    }
    const bool got = static_cast<bool>(std::getline(std::cin, code));
    // The saved settings go back before the result is looked at, so both the return for a failed
    // read and the normal one leave the terminal echoing as before.
    if (canHide) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    // The Enter key was not echoed either; without this line break the next message would follow
    // the prompt on the same line.
    err << "\n";
    if (!got) return std::nullopt;
  } else {
    if (input.isTerminal) err << prompt << " " << std::flush;
    if (!std::getline(*input.in, code)) return std::nullopt;
  }
  // getline removes the line feed only, so input with CR LF line ends would otherwise leave a
  // carriage return as the last character of the code.
  if (!code.empty() && code.back() == '\r') code.pop_back();
  return code;
}

// Has the signature of a runner and captures nothing, so prepareFlash can return it as it is. With
// --json the object appears only for a complete list; in text mode the names received are printed
// before the verdict.
int listFiles(Context& c) {
  const FlashFileList list = RefreshFiles(c.link, c.prefix, receiverCheck(c));
  if (c.json) {
    if (list.outcome.done()) c.out << kJsonOpen << "\"cpu\":" << c.cpu << ",\"files\":" << jsonList(list.names) << "}\n";
  } else {
    for (const std::string& n : list.names) c.out << n << "\n";
  }
  return reportOutcome(c, list.outcome, OutcomeLines::None);
}

bool fileListed(Context& c, const std::string& name, bool& listRead) {
  // Names are compared exactly, including case. A false result has two meanings, so listRead tells
  // the caller whether the name is missing or the list could not be read.
  const FlashFileList list = RefreshFiles(c.link, c.prefix, receiverCheck(c));
  listRead = list.outcome.done();
  return std::find(list.names.begin(), list.names.end(), name) != list.names.end();
}

// What the target printed after a flash command: its lines on standard
// output; with --json a member of the command's object.
std::string printTarget(Context& c, const std::vector<std::string>& lines, const std::string& file) {
  if (!c.json) {
    for (const std::string& l : lines) c.out << l << "\n";
    return {};
  }
  // The members come without braces and without a leading comma, so callers add theirs with a
  // comma in front, as in fields + ",\"selector\":". An empty file name leaves that member out,
  // which erase uses.
  return "\"cpu\":" + std::to_string(c.cpu) + (file.empty() ? "" : ",\"file\":" + jsonString(file)) +
         ",\"target\":" + jsonList(lines);
}

Runner prepareFlash(Args& args) {
  const bool yes = args.flag("--yes");
  const auto& p = args.positional(1, 3, "flash ls|put SEL NAME|load NAME|rm NAME [--yes]|erase");
  const std::string sub = p[0];
  // positional allows one to three words for all subcommands, so each checks its own count here.
  // The subcommand itself is counted: "rm NAME" needs 2 and "put SEL NAME" needs 3.
  auto need = [&](size_t n, const std::string& synopsis) {
    if (p.size() != n) throw UsageError{"usage: tessvane-cli flash " + synopsis};
  };
  // Runs while the arguments are parsed, so a name that CheckCommandText objects to, or an empty
  // one, is refused before any text goes to the CPU.
  auto checkName = [](const std::string& name) {
    if (auto bad = CheckCommandText(name, "file name")) throw UsageError{*bad};
    if (name.empty()) throw UsageError{"the file name is empty"};
  };
  if (sub == "ls") {
    need(1, "ls");
    return listFiles;
  }
  if (sub == "put") {
    need(3, "put SEL NAME");
    const uint32_t sel = parseHex32(p[1], "SEL");
    const std::string name = p[2];
    checkName(name);
    return [sel, name](Context& c) {
      // The mark is taken before the command, so what the log gains during the exchange counts as
      // the target's answer, as does what arrives in the 200 ms after it.
      const size_t mark = c.log.text().size();
      const auto r = FlashPut(c.link, c.prefix, Hex(sel, 6), name, receiverCheck(c));
      const std::string fields = printTarget(c, collectTarget(c, mark, 200), name);
      return reportOutcome(c, r.outcome, OutcomeLines::Stderr, fields + ",\"selector\":" + std::to_string(sel));
    };
  }
  if (sub == "load") {
    need(2, "load NAME");
    const std::string name = p[1];
    checkName(name);
    return [name](Context& c) {
      const size_t mark = c.log.text().size();
      const auto r = FlashLoad(c.link, c.prefix, c.settings.selectors.descriptorTable(), name, receiverCheck(c));
      const std::string fields = printTarget(c, collectTarget(c, mark, 200), name);
      return reportOutcome(c, r.outcome, OutcomeLines::Stderr, fields + ",\"created\":" + std::to_string(r.created));
    };
  }
  if (sub == "rm") {
    need(2, "rm NAME [--yes]");
    const std::string name = p[1];
    checkName(name);
    requireConfirmation(yes, "flash rm");
    return [name, yes](Context& c) {
      bool listRead = false;
      // The list is read even with --yes, so a name that is not stored ends with a clear message,
      // and the question is asked just for a file that exists.
      if (!fileListed(c, name, listRead)) {
        c.err << "tessvane-cli: " << (listRead ? "the flash of CPU " + c.cpuName() + " has no file " + name
                                               : std::string("the file list could not be read"))
              << "\n";
        return static_cast<int>(kExchangeFailed);
      }
      if (!yes && !confirm(c.err, DeleteFileQuestion(name))) {
        if (c.json)
          c.out << kJsonOpen << "\"cpu\":" << c.cpu << ",\"file\":" << jsonString(name) << ",\"confirmed\":false}\n";
        else
          c.out << "File " << name << " was not deleted.\n";
        return static_cast<int>(kOk);
      }
      // Taken after the list was read and the question answered, so the log text of that first
      // exchange does not show up among the lines printed for the removal.
      const size_t mark = c.log.text().size();
      const auto r = FlashRemove(c.link, c.prefix, name, receiverCheck(c));
      // FlashRemove hands back the bytes it consumed itself. They have to be in the log before
      // collectTarget runs, because that reads the target's lines from the log alone.
      if (!r.consumed.empty()) c.log.append(r.consumed);
      const std::string fields = printTarget(c, collectTarget(c, mark, 0), name);
      // A missing status byte is reported as a notice of its own when the command did go out; the
      // exit code still comes from the outcome.
      if (r.sent && !r.status) c.err << "tessvane-cli: the target's status byte did not come within the wait\n";
      return reportOutcome(c, r.outcome, OutcomeLines::Stderr, fields);
    };
  }
  if (sub == "erase") {
    need(1, "erase");
    return [](Context& c) {
      // Erase does not look at --yes; the security code has to be entered each time. It is read
      // when the runner starts, before the mark and before anything is sent.
      const auto code = readSecret(c.err, kSecurityCodePrompt);
      if (!code) {
        c.err << "tessvane-cli: no security code given: nothing erased\n";
        return static_cast<int>(kUsage);
      }
      const size_t mark = c.log.text().size();
      const auto r = FlashErase(c.link, c.prefix, c.cpu, *code, receiverCheck(c));
      const std::string fields = printTarget(c, collectTarget(c, mark, 200), "");
      return reportOutcome(c, r.outcome, OutcomeLines::Stderr, fields);
    };
  }
  throw UsageError{"unknown flash command \"" + sub + "\": ls, put, load, rm or erase"};
}

// ----- autorun -----

// A row with its CPU and parameter as numbers (texts that are no hexadecimal
// number stay texts) and Run as true or false.
std::string autorunRowJson(const AutorunRow& r) {
  auto number = [](const std::string& text) {
    // Up to 8 hexadecimal digits become a decimal JSON number, so "1A" is written as 26. An empty
    // text, one of 9 digits or one with another character, such as "0x10", stays a quoted string.
    const bool hex = !text.empty() && text.size() <= 8 && std::all_of(text.begin(), text.end(), isHexDigit);
    return hex ? std::to_string(HexToInt64(text)) : jsonString(text);
  };
  return "{\"name\":" + jsonString(r.name) + ",\"cpu\":" + number(r.cpu) + ",\"parameter\":" + number(r.parameter) +
         ",\"run\":" + jsonBool(r.run == kAutorunYes) + "}";
}

std::string autorunRowsJson(const std::vector<AutorunRow>& rows) {
  std::string out = "[";
  for (size_t i = 0; i < rows.size(); ++i) out += (i ? "," : "") + autorunRowJson(rows[i]);
  return out + "]";
}

void printAutorun(std::ostream& out, const std::vector<AutorunRow>& rows) {
  const auto& t = AutorunTitles();
  out << t[0] << "\t" << t[1] << "\t" << t[2] << "\t" << t[3] << "\n";
  for (const AutorunRow& r : rows) out << r.name << "\t" << r.cpu << "\t" << r.parameter << "\t" << r.run << "\n";
}

// Reads rows in the show format; throws UsageError for a bad line.
std::vector<AutorunRow> readAutorunFile(const std::string& path) {
  // Called while the arguments are parsed, so a file that cannot be opened or has a bad line stops
  // the command before the CPU's list is touched.
  std::ifstream in(path);
  if (!in) throw UsageError{"cannot open " + path};
  return ParseAutorunTsv(in, path);
}

Runner prepareAutorun(Args& args) {
  const bool yes = args.flag("--yes");
  const bool verify = !args.flag("--no-verify");
  const auto& p = args.positional(1, 2, "autorun show|set FILE [--yes] [--no-verify]");
  if (p[0] == "show") {
    if (p.size() != 1) throw UsageError{"usage: tessvane-cli autorun show"};
    return [](Context& c) {
      const AutorunRead r = ReadAutorunList(c.link, c.settings.selectors);
      if (!c.json)
        printAutorun(c.out, r.rows);
      else if (r.outcome.done())
        c.out << kJsonOpen << "\"cpu\":" << int{c.link.LocalCpu} << ",\"rows\":" << autorunRowsJson(r.rows) << "}\n";
      return reportOutcome(c, r.outcome, OutcomeLines::None);
    };
  }
  // The show form has returned above, so this catches both an unknown word and a set without its
  // file.
  if (p[0] != "set" || p.size() != 2)
    throw UsageError{"usage: tessvane-cli autorun show|set FILE [--yes] [--no-verify]"};
  const std::vector<AutorunRow> rows = readAutorunFile(p[1]);
  requireConfirmation(yes, "autorun set");
  return [rows, yes, verify](Context& c) {
    // The present list is needed to show the differences and to find out whether there is anything
    // to write, so a failed read ends the command before the block is touched.
    const AutorunRead old = ReadAutorunList(c.link, c.settings.selectors);
    if (!old.outcome.done()) {
      const int status = reportOutcome(c, old.outcome, OutcomeLines::None);
      c.err << "The present autorun list could not be read; nothing written.\n";
      return status;
    }
    // Whole rows are compared, so a row whose parameter goes from 0 to 1 appears once as removed
    // and once as added. Rows that only change places appear in neither list.
    std::vector<AutorunRow> removed, added;
    for (const AutorunRow& r : old.rows)
      if (std::find(rows.begin(), rows.end(), r) == rows.end()) removed.push_back(r);
    for (const AutorunRow& r : rows)
      if (std::find(old.rows.begin(), old.rows.end(), r) == old.rows.end()) added.push_back(r);
    auto json = [&](bool written, bool confirmed) {
      c.out << kJsonOpen << "\"cpu\":" << int{c.link.LocalCpu} << ",\"written\":" << jsonBool(written)
            << ",\"confirmed\":" << jsonBool(confirmed) << ",\"entries\":" << rows.size()
            << ",\"removed\":" << autorunRowsJson(removed) << ",\"added\":" << autorunRowsJson(added) << "}\n";
      return static_cast<int>(kOk);
    };
    // This comparison includes the order and the number of rows. A list that is merely reordered
    // therefore still gets written, although no differences are shown for it.
    if (old.rows == rows) {
      if (c.json) return json(false, true);
      c.out << "The autorun list is already as given; nothing written.\n";
      return static_cast<int>(kOk);
    }
    // The differences are printed before the question so that the user knows what the answer
    // applies to. With --json they are part of the final object instead.
    if (!c.json) {
      for (const AutorunRow& r : removed) c.out << "- " << r.name << "\t" << r.cpu << "\t" << r.parameter << "\t" << r.run << "\n";
      for (const AutorunRow& r : added) c.out << "+ " << r.name << "\t" << r.cpu << "\t" << r.parameter << "\t" << r.run << "\n";
    }
    if (!yes && !confirm(c.err, kAutorunWriteQuestion)) {
      if (c.json) return json(false, false);
      c.out << "Nothing written.\n";
      return static_cast<int>(kOk);
    }
    // The image is built from all the given rows and not from the differences; removed and added
    // serve the display alone.
    const AutorunImage image = BuildAutorunImage(rows);
    const AutorunWriteResult w = WriteAutorunBlock(c.link, c.settings.selectors, image.bytes, {}, verify);
    if (!w.outcome.done()) return reportOutcome(c, w.outcome, OutcomeLines::Stderr);
    if (c.json) return json(true, true);
    c.out << (verify ? "Autorun block written and read back: " : "Autorun block written (not read back): ")
          << rows.size() << " entries\n";
    return static_cast<int>(kOk);
  };
}

}  // namespace

// Each entry joins a name, its synopsis and its help text with the function that turns the
// arguments into a runner. The synopsis is also spelled out in the prepare functions, so a new
// option has to be added in both places.
void addOpsCommands(CommandTable& table) {
  table.push_back({"run", "run SEL [--param HEX]", "run a process (a process not created yet gets CP first)", true, prepareRun});
  table.push_back({"create", "create SEL [--param HEX]", "create a process suspended", true, prepareCreate});
  table.push_back({"stop", "stop SEL [--yes]", "stop a process (asks first unless --yes)", true,
                   [](Args& a) { return prepareStopOrKill(a, false); }});
  table.push_back({"kill", "kill SEL [--yes]", "kill a process, stopping it first (asks unless --yes)", true,
                   [](Args& a) { return prepareStopOrKill(a, true); }});
  table.push_back({"param", "param SEL HEX", "pass a 32-bit parameter to a process's current context", true, prepareParam});
  table.push_back({"load-object", "load-object FILE [--dpl N] [--no-read] [--net] [--task HEX] [--no-verify]",
                   "create an object from a host file, read it back and compare; prints its selector", true,
                   prepareLoadObject});
  table.push_back({"save-object", "save-object SEL FILE", "save an object, all its segments, to a host file", true,
                   prepareSaveObject});
  table.push_back({"save-memory", "save-memory ADDR LENGTH FILE", "save a block of physical memory to a host file", true,
                   prepareSaveMemory});
  table.push_back({"flash", "flash ls|put SEL NAME|load NAME|rm NAME [--yes]|erase",
                   "the flash file store (erase reads the security code from the terminal or standard input)", true,
                   prepareFlash});
  table.push_back({"autorun", "autorun show|set FILE [--yes] [--no-verify]", "the attached CPU's autorun list, tab-separated", true,
                   prepareAutorun});
}

}  // namespace tv::cli
