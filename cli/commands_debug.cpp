// Commands of the debugger: `debug SEL` opens a session on a process as the
// window's "Debug process" does and then takes debugger commands from
// standard input, one a line; `events` prints the breakpoint log of every CPU.
#include <algorithm>
#include <chrono>
#include <fstream>
#include <istream>
#include <ostream>
#include <sstream>
#include <thread>

#include "browser/process_list.h"
#include "cli/command.h"
#include "cli/confirm.h"
#include "debugger/breakpoint_log.h"
#include "debugger/debug_control.h"
#include "link/text_parse.h"
#include "settings/instruction_sets.h"

namespace tv::cli {

namespace {

constexpr int kDefaultWaitMs = 5000;
constexpr int kPollMs = 50;


// With --json every answer of a session is one object {"command": WORD, ...}.
void printJson(Context& c, const std::string& word, const std::string& members) {
  c.out << kJsonOpen << "\"command\":" << jsonString(word) << (members.empty() ? "" : ",") << members << "}\n";
}

void printGrid(Context& c, const std::string& word, const GridRows& rows) {
  if (c.json) {
    std::string members = "\"rows\":[";
    for (size_t r = 0; r < rows.size(); ++r) members += (r ? "," : "") + jsonList(rows[r]);
    printJson(c, word, members + "]");
    return;
  }
  for (const auto& row : rows) {
    for (size_t i = 0; i < row.size(); ++i) c.out << (i ? "\t" : "") << row[i];
    c.out << "\n";
  }
}

void printRows(Context& c, const Debugger& dbg) {
  const DebugSession& s = dbg.sessions()[dbg.ShownSession];
  std::string members = "\"rows\":[";
  bool any = false;
  for (const CodeRow& r : dbg.codeView().rows()) {
    const bool atIp = r.offset == s.ip(), breakpoint = s.slotAt(r.offset) >= 0;
    if (c.json) {
      members += (any ? ",{" : "{") + ("\"offset\":" + std::to_string(r.offset)) + ",\"code\":" + jsonString(r.code) +
                 ",\"instruction\":" + jsonString(r.instruction) + ",\"ip\":" + jsonBool(atIp) +
                 ",\"breakpoint\":" + jsonBool(breakpoint) + "}";
      any = true;
      continue;
    }
    c.out << Hex(r.offset, 8) << "\t" << r.code << "\t" << r.instruction << "\t" << (atIp ? ">" : "")
          << (breakpoint ? "*" : "") << "\n";
  }
  if (c.json) printJson(c, "list", members + "]");
}

// One line of a session's answer: the text, or with --json the object.
void answer(Context& c, const std::string& word, const std::string& text, const std::string& members) {
  if (c.json)
    printJson(c, word, members);
  else
    c.out << text << "\n";
}

constexpr const char* kSessionCommands =
    "list, regs, adr, csr, break OFFSET, run, step, until OFFSET, wait [MS], close, help";

// One command line of a session. False when the session was closed; `failed`
// is set when the command could not be done.
bool runSessionCommand(Context& c, Debugger& dbg, const std::string& line, bool& restoredAll, bool& failed) {
  std::istringstream words(line);
  std::string word, arg, extra;
  words >> word >> arg >> extra;
  if (word.empty()) return true;
  const bool hasArg = !arg.empty();
  auto offsetArg = [&]() -> std::optional<uint32_t> {
    if (!hasArg || !extra.empty() || arg.size() > 8 || !std::all_of(arg.begin(), arg.end(), isHexDigit)) {
      c.err << "tessvane-cli: " << word << " takes one hexadecimal offset\n";
      failed = true;
      return std::nullopt;
    }
    return static_cast<uint32_t>(HexToInt64(arg));
  };
  DebugSession& s = dbg.sessions()[dbg.CurrentSession];
  if (word == "list") {
    printRows(c, dbg);
    // The rows shown are not all there are: the log said why.
    if (const Outcome& o = dbg.codeOutcome(); !o.done()) {
      c.err << "tessvane-cli: the code rows are incomplete: " << o.verdict() << "\n";
      failed = true;
    }
  } else if (word == "regs" || word == "adr" || word == "csr") {
    printGrid(c, word,
              word == "regs" ? DecodeGprGrid(s.Image, s.x32())
              : word == "adr" ? DecodeAdrGrid(s.Image, s.x32())
                              : DecodeCsrGrid(s.Image));
    // A context that did not come whole shows what the image held before.
    if (const Outcome& o = dbg.contextOutcome(); !o.done()) {
      c.err << "tessvane-cli: the context is not current: " << o.verdict() << "\n";
      failed = true;
    }
  } else if (word == "break") {
    if (auto offset = offsetArg()) {
      // What the toggle came to: a breakpoint that could not be written, or
      // whose code could not be put back, fails the command.
      using T = Debugger::Toggle;
      const T toggle = dbg.toggleBreakpoint(*offset);
      const char* state = toggle == T::Set       ? "set"
                          : toggle == T::Removed ? "removed"
                          : toggle == T::Kept    ? "kept"
                                                 : "not set";
      answer(c, word, "breakpoint at " + Hex(*offset, 8) + " " + state,
             "\"offset\":" + std::to_string(*offset) + ",\"breakpoint\":" + jsonString(state));
      if (toggle != T::Set && toggle != T::Removed) {
        c.err << "tessvane-cli: the breakpoint at " << Hex(*offset, 8)
              << (toggle == T::Kept ? " could not be removed (its code could not be put back)" : " could not be set")
              << "\n";
        failed = true;
      }
    }
  } else if (word == "run") {
    dbg.run();
    answer(c, word, "running", "\"running\":true");
  } else if (word == "step") {
    const int k = dbg.GetBreakpointIndex(dbg.CurrentSession);
    const uint32_t ip = s.ip();
    if (dbg.step()) {
      // The breakpoint's new place, or "stepped" when it had none of its own.
      const BreakpointSlot& slot = s.Slots[static_cast<size_t>(k)];
      const bool moved = s.inUse(k) && slot.Offset != ip;
      answer(c, word, moved ? "next " + Hex(slot.Offset, 8) : std::string("stepped"),
             "\"done\":true,\"next\":" + (moved ? std::to_string(slot.Offset) : std::string("null")));
    } else {
      // With --json the error object that ends the run says why.
      if (c.json)
        c.err << "tessvane-cli: " << (k < 0 ? "step: not at a breakpoint" : "step failed") << "\n";
      else
        c.out << (k < 0 ? "not at a breakpoint" : "step failed") << "\n";
      failed = true;
    }
  } else if (word == "until") {
    if (auto offset = offsetArg()) {
      const int k = dbg.GetBreakpointIndex(dbg.CurrentSession);
      const bool done = dbg.runToCursor(*offset);
      if (done)
        answer(c, word, "until " + Hex(*offset, 8), "\"offset\":" + std::to_string(*offset) + ",\"done\":true");
      else if (c.json)
        c.err << "tessvane-cli: until " << Hex(*offset, 8) << (k < 0 ? ": not at a breakpoint" : " failed") << "\n";
      else
        c.out << (k < 0 ? "not at a breakpoint" : "failed") << "\n";
      failed |= !done;
    }
  } else if (word == "wait") {
    int ms = kDefaultWaitMs;
    if (hasArg) {
      if (!extra.empty() || arg.size() > 7 || !std::all_of(arg.begin(), arg.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) {
        c.err << "tessvane-cli: wait takes a time in milliseconds\n";
        failed = true;
        return true;
      }
      ms = std::stoi(arg);
    }
    // A hit since the process was last let go counts, also one that came
    // inside the command that let it go.
    const uint64_t hits = s.HitsAtRelease;
    Clock& clock = c.link.clock();
    const auto end = clock.now() + std::chrono::milliseconds(ms);
    for (;;) {
      if (s.Hits != hits) break;
      c.link.signalEvent();  // fetches the breakpoint log of every CPU
      if (s.Hits != hits || clock.now() >= end) break;
      clock.sleepMs(kPollMs);
    }
    const bool hit = s.Hits != hits;
    answer(c, word, hit ? Hex(s.LastHitOffset, 8) : std::string("timeout"),
           "\"hit\":" + (hit ? std::to_string(s.LastHitOffset) : std::string("null")));
  } else if (word == "close") {
    const Outcome closed = dbg.closeSession(dbg.CurrentSession);
    restoredAll = closed.step != "WO";
    answer(c, word, "closed", std::string("\"restored\":") + jsonBool(restoredAll));
    // Code not put back is said when the session ends; a process not stopped here.
    if (!closed.done() && restoredAll) failed |= reportOutcome(c, closed, OutcomeLines::None) != kOk;
    return false;
  } else if (word == "help") {
    answer(c, word, std::string("commands: ") + kSessionCommands, "\"commands\":" + jsonString(kSessionCommands));
  } else {
    c.err << "tessvane-cli: unknown debugger command \"" << word << "\" (" << kSessionCommands << ")\n";
    failed = true;
  }
  return true;
}

Runner prepareDebug(Args& args) {
  const auto param = args.option("--param");
  const auto isa = args.option("--isa");
  const auto set = args.option("--set");
  const auto& pos = args.positional(1, 1, "debug SEL [--param HEX] [--isa FILE [--set N]]");
  const uint32_t selector = parseHex32(pos[0], "SEL");
  const uint32_t parameter = param ? parseHex32(*param, "--param") : 0;
  const int setNumber = set ? static_cast<int>(parseDecimal(*set, "--set", 0, kMaxInstructionSets - 1)) : 0;
  if (set && !isa) throw UsageError{"--set names the position of the file given with --isa"};
  // The instruction set is checked before any session opens.
  if (isa && !std::ifstream(*isa)) throw UsageError{"cannot read the instruction set file " + *isa};
  return [=](Context& c) {
    InstructionSetList files = c.settings.instructionSets;
    if (isa) {
      if (files.size() <= static_cast<size_t>(setNumber)) files.resize(static_cast<size_t>(setNumber) + 1);
      files[static_cast<size_t>(setNumber)] = *isa;
    }
    InstructionSetCache cache;
    Debugger dbg(c.link, c.log, BindInstructionDecoder(cache, [&files]() -> const InstructionSetList& { return files; }));
    dbg.installEventHook();
    size_t logShown = c.log.text().size();
    auto flushLog = [&] {
      if (c.log.text().size() > logShown) c.err << c.log.text().substr(logShown);
      logShown = c.log.text().size();
    };

    const ProcessListBuild build =
        BuildProcessList(c.link, c.prefix, c.settings.selectors, [&c] { c.supervisor.CheckReceiver(); });
    const TreeNode* node = nullptr;
    for (const TreeNode& n : build.nodes)
      if (n.kind == NodeProcess && n.selector == selector) node = &n;
    if (!node) {
      c.err << "tessvane-cli: CPU " << c.cpuName() << " lists no process with code object " << Hex(selector, 6)
            << (build.reply.headArrived ? "" : " (the process list did not come)") << "\n";
      return static_cast<int>(kExchangeFailed);
    }
    Debugger::Hooks hooks;
    hooks.checkReceiver = [&c] { c.supervisor.CheckReceiver(); };
    const DebugProcessOutcome outcome = dbg.DebugProcess({node->selector, node->ref, node->text}, c.prefix, parameter, hooks);
    flushLog();
    if (outcome == DebugProcessOutcome::CreateFailed || outcome == DebugProcessOutcome::CreateRefused) {
      c.err << "tessvane-cli: "
            << (outcome == DebugProcessOutcome::CreateRefused ? "the target refused to create the process"
                                                               : "the process could not be created")
            << " (CP " << Hex(selector, 6) << ")\n";
      return static_cast<int>(kExchangeFailed);
    }
    if (outcome != DebugProcessOutcome::Opened) {
      c.err << "tessvane-cli: " << node->text << " is running; only a process that is suspended or not yet created "
            << "can be debugged\n";
      return static_cast<int>(kExchangeFailed);
    }
    const DebugSession& s = dbg.sessions()[dbg.CurrentSession];
    if (c.json)
      c.out << kJsonOpen << "\"command\":\"open\",\"cpu\":" << c.cpu << ",\"selector\":" << selector
            << ",\"pso\":" << static_cast<uint32_t>(s.PsoSelector) << ",\"mode\":" << jsonString(s.x32() ? "X32" : "X16")
            << ",\"ip\":" << s.ip() << "}\n";
    else
      c.out << "session " << SessionCaption(s.ProcessSelector) << "\tPSO " << Hex(static_cast<uint32_t>(s.PsoSelector), 6)
          << "\t" << (s.x32() ? "X32" : "X16") << "\tIP " << Hex(s.ip(), 8) << "\n"
          << std::flush;
    // A process that could not be read or started fails the run, whatever the
    // script does next: the session is there to look at and to close.
    bool failed = reportOutcome(c, dbg.openOutcome(), OutcomeLines::None) != kOk;

    const ConfirmationInput input = confirmationInput();
    std::istream& in = *input.in;
    bool restoredAll = true;
    bool open = true;
    std::string line;
    auto prompt = [&] {
      if (input.isTerminal) c.err << "debug> " << std::flush;
    };
    prompt();
    while (open && std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      open = runSessionCommand(c, dbg, line, restoredAll, failed);
      flushLog();
      c.out << std::flush;
      if (open) prompt();
    }
    if (open) {
      // End of input closes the session the same way.
      const Outcome closed = dbg.closeSession(dbg.CurrentSession);
      restoredAll = closed.step != "WO";
      flushLog();
      if (!closed.done() && restoredAll) failed |= reportOutcome(c, closed, OutcomeLines::None) != kOk;
    }
    if (!restoredAll) c.err << "tessvane-cli: the session closed, but not all its code could be put back\n";
    // A script whose commands did not all work does not pass for one that did.
    return static_cast<int>(restoredAll && !failed ? kOk : kExchangeFailed);
  };
}

Runner prepareEvents(Args& args) {
  args.positional(0, 0, "events");
  return [](Context& c) {
    const std::vector<BreakpointRecord> records = FetchBreakpointRecords(c.link);
    if (c.json) {
      c.out << kJsonOpen << "\"events\":[";
      for (size_t i = 0; i < records.size(); ++i)
        c.out << (i ? "," : "") << "{\"cpu\":" << int{records[i].cpu} << ",\"offset\":" << records[i].offset
              << ",\"pso\":" << records[i].pso << "}";
      c.out << "]}\n";
    } else {
      for (const BreakpointRecord& r : records)
        c.out << Hex(r.cpu, 2) << "\t" << Hex(r.offset, 8) << "\t" << Hex(r.pso, 6) << "\n";
    }
    return static_cast<int>(kOk);
  };
}

}  // namespace

void addDebugCommands(CommandTable& table) {
  table.push_back({"debug", "debug SEL [--param HEX] [--isa FILE [--set N]]",
                   "debugs a process: creates or opens it, then reads list, regs, adr, csr, break OFFSET, run, step, "
                   "until OFFSET, wait [MS], close from standard input",
                   true, prepareDebug});
  table.push_back({"events", "events", "fetches and prints the breakpoint log of every CPU: CPU, code offset, PSO",
                   true, prepareEvents});
}

}  // namespace tv::cli
