/*
 * Serves the Debug Adapter Protocol for one process on the target at a time. handle() takes a
 * client message, fills in what is missing and lets dispatch() pick the handler, which answers
 * through respond(); events leave by the same send_. launch or attach connects the device and
 * opens a session in dbg_. From then on pending_ says what the client waits for, and poll() turns
 * the next hit into a stop, another step or a run. Stops are noticed in poll(), so it has to be
 * called while the process runs. A lost link ends the session from either entry.
 */
#include "dap/adapter.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <limits>
#include <set>

#include "browser/process_list.h"
#include "debugger/context_image.h"
#include "debugger/stepping.h"
#include "link/text_parse.h"

namespace tv::dap {

namespace {

constexpr int kConnectTimeoutMs = 3000;
// stackTrace reads this many bytes for one instruction, and disassemble reckons with it to find
// how far to read before and after an address.
constexpr int kMaxInstructionBytes = 8;  // instruction lines of 9 bytes or more never match
// In the protocol a variablesReference of 0 means no children, so the scopes count from 1. The
// references for register flags start at 100 to stay clear of them: register 3 has 103.
constexpr int kScopeRegisters = 1;
constexpr int kScopeAddressPairs = 2;
constexpr int kScopeProcessState = 3;
constexpr int kRegisterDetailsBase = 100;  // + register number: its flags
// 1048576 bytes; readMemory's error text spells the figure out and has to change with it.
constexpr uint32_t kMaxMemoryRequest = 1u << 20;

// A character's position is its 6-bit value: Base64Encode indexes the table and Base64Decode
// searches it.
const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The cast matters because isxdigit is undefined for negative values, which a plain char above
// 0x7F may have.
bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Text of nothing but blanks gives an empty string; past that test a last non-blank is sure to
// exist.
std::string trimmed(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(" \t") - a + 1);
}

// A string argument, or `fallback` when it is missing.
std::string stringArg(const Json& args, const char* name, const std::string& fallback = "") {
  auto it = args.find(name);
  return it != args.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// A value of the wrong type counts as missing: a count sent as the string "16" gives the fallback
// and no exception. Json::value() differs, since it throws on a wrong type and handle() answers
// that as malformed arguments.
int64_t intArg(const Json& args, const char* name, int64_t fallback = 0) {
  auto it = args.find(name);
  return it != args.end() && it->is_number_integer() ? it->get<int64_t>() : fallback;
}

// Hexadecimal text of 1 to `digits` digits.
std::optional<uint32_t> hexArg(const std::string& text, size_t digits) {
  // A missing argument arrives as empty text and is refused here as well. With 2 digits allowed,
  // "1F" gives 31, while "0x1F" is refused for its length and its x.
  if (text.empty() || text.size() > digits || !std::all_of(text.begin(), text.end(), isHex)) return std::nullopt;
  return static_cast<uint32_t>(HexToInt64(upper(text)));
}

// The width of the mask depends on the mode: the low byte decides in X32, the low 12 bits in X16,
// so 0x1CF0 and 0x5CF0 both count as calls. The word is the one stepOnce() noted before the step,
// and pollSession() uses it to follow the depth during a step out.
bool isCallWord(uint32_t w, bool x32) {
  return x32 ? ((w & 0xFF) == 0xC3 || (w & 0xFF) == 0xCB) : (w & 0xFFF) == 0xCF0;
}
bool isReturnWord(uint32_t w, bool x32) { return x32 ? (w & 0xFF) == 0xC8 : (w & 0xFFFF) == 0x0FF0; }

}  // namespace

// The full selector takes the upper 8 digits and the offset the lower 8: 01012345 and 10 give
// "0x0101234500000010". ParseMemoryReference() is the way back.
std::string MemoryReference(uint32_t fullSelector, uint32_t offset) {
  return "0x" + Hex(fullSelector, 8) + Hex(offset, 8);
}

std::optional<ObjectAddress> ParseMemoryReference(const std::string& text) {
  // The "0x" may be absent, and short text fills from the right: "10" means selector 0, offset
  // 0x10. More than 16 digits would not fit the two halves and are refused.
  std::string digits = text;
  if (digits.size() >= 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits = digits.substr(2);
  if (digits.empty() || digits.size() > 16 || !std::all_of(digits.begin(), digits.end(), isHex)) return std::nullopt;
  const uint64_t v = static_cast<uint64_t>(HexToInt64(upper(digits)));
  return ObjectAddress{static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(v)};
}

// Three bytes become four characters, and missing bytes of the last group count as 0 and show as
// "=". The bytes 4D 61 give the group 0x4D6100 and the text "TWE=".
std::string Base64Encode(const uint8_t* data, size_t n) {
  std::string out;
  out.reserve((n + 2) / 3 * 4);
  for (size_t i = 0; i < n; i += 3) {
    const uint32_t v = static_cast<uint32_t>(data[i]) << 16 | (i + 1 < n ? static_cast<uint32_t>(data[i + 1]) << 8 : 0) |
                       (i + 2 < n ? data[i + 2] : 0);
    out += kBase64[v >> 18 & 63];
    out += kBase64[v >> 12 & 63];
    out += i + 1 < n ? kBase64[v >> 6 & 63] : '=';
    out += i + 2 < n ? kBase64[v & 63] : '=';
  }
  return out;
}

std::optional<std::vector<uint8_t>> Base64Decode(const std::string& text) {
  std::string s = text;
  while (!s.empty() && s.back() == '=') s.pop_back();
  // Padding may be left out, but more than two "=" is refused. A remainder of one character is
  // refused as well: its 6 bits cannot make a byte.
  if (text.size() - s.size() > 2 || s.size() % 4 == 1) return std::nullopt;
  std::vector<uint8_t> out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : s) {
    const char* p = std::strchr(kBase64, c);
    // strchr also finds the terminating zero of the table, so a zero byte in the text needs its
    // own test.
    if (!p || c == '\0') return std::nullopt;
    // Old bits run out at the top of acc, which is harmless: they have been written out by then,
    // and the shift is unsigned. For "TWE" 18 bits come in, two bytes go out, and the last 2 bits
    // are dropped.
    acc = acc << 6 | static_cast<uint32_t>(p - kBase64);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>(acc >> bits));
    }
  }
  return out;
}

Adapter::Adapter(Send send) : send_(std::move(send)) {}

Adapter::~Adapter() {
  // Sessions are closed while the link and the log still exist, since members are destroyed after
  // this body has run.
  if (dbg_) dbg_->closeAllSessions();
}

// ----- messages -----

void Adapter::respond(const Json& request, bool success, Json body, const std::string& given) {
  // A request under which the connection went away is answered with the
  // loss, whatever its handler made of the exchanges that failed: nothing it
  // would claim about the target can be known.
  std::string message = given;
  if (ws_.link.connectionLost()) {
    success = false;
    message = ws_.link.lostReason();
  }
  Json r = {{"seq", seq_++},
            {"type", "response"},
            {"request_seq", request.value("seq", 0)},
            {"command", request.value("command", "")},
            {"success", success}};
  if (!body.empty()) r["body"] = std::move(body);
  // A failure replaces any body the handler gave. The message stands both in message and in the
  // error's format, so a client finds it in either place.
  if (!success) {
    r["message"] = message;
    r["body"] = {{"error", {{"id", 1}, {"format", message}, {"showUser", false}}}};
  }
  send_(r);
}

// Events take their number from the same counter as responses, so seq follows the order of sending
// across both.
void Adapter::event(const std::string& name, Json body) {
  Json e = {{"seq", seq_++}, {"type", "event"}, {"event", name}};
  if (!body.empty()) e["body"] = std::move(body);
  send_(e);
}

// Sends only what was added since the last call: with 120 characters shown and 150 in the log, the
// last 30 go. The category covers all of that new text, so callers flush before and after
// CheckReceiver() to keep the adapter's own lines apart from the target's output.
void Adapter::flushLog(const std::string& category) {
  const std::string& text = ws_.log.text();
  if (text.size() < logShown_) logShown_ = 0;  // the log dropped its oldest lines
  if (text.size() == logShown_) return;
  event("output", {{"category", category}, {"output", text.substr(logShown_)}});
  logShown_ = text.size();
}

void Adapter::handle(const Json& m) {
  if (!m.is_object() || !m.contains("type") || m["type"] != "request") return;
  // The copy is put in order so that handlers can rely on an integer seq, a command string and an
  // arguments object. A message that is no request was dropped above without an answer.
  Json r = m;
  if (!r.contains("seq") || !r["seq"].is_number_integer()) r["seq"] = 0;
  if (!r.contains("command") || !r["command"].is_string()) r["command"] = "";
  if (!r.contains("arguments") || !r["arguments"].is_object()) r["arguments"] = Json::object();
  try {
    dispatch(r);
  } catch (const Json::exception& e) {
    // An argument of the wrong type.
    respond(r, false, {}, "malformed arguments: " + std::string(e.what()));
  }
  // This comes after the handler has answered, so the client gets the response to its request
  // before the events that end the session.
  if (ws_.link.connectionLost()) connectionLost();
  flushLog();
}

// Names the requests that are refused with the reason of the loss once the session has gone with
// its connection. Others, such as threads and disconnect, are still handled; a new request that
// reads the target belongs in this list.
bool Adapter::needsTarget(const std::string& command) {
  static const std::set<std::string> commands = {
      "stackTrace", "scopes",      "variables",  "evaluate", "disassemble", "readMemory",
      "writeMemory", "setInstructionBreakpoints", "continue", "next",        "stepIn",     "stepOut"};
  return commands.count(command) != 0;
}

void Adapter::dispatch(const Json& r) {
  const std::string command = r["command"];
  // The session ended with its connection: the target is not asked again.
  if (!lost_.empty() && !current() && needsTarget(command)) {
    respond(r, false, {}, lost_);
    return;
  }
  using Handler = void (*)(Adapter&, const Json&);
  // The lambdas capture nothing and so convert to plain function pointers; the adapter comes as an
  // argument, and one static table serves every instance. next and stepIn share one handler and
  // both move a single instruction, so next also goes into a called routine.
  static const std::map<std::string, Handler> handlers = {
      {"initialize", [](Adapter& a, const Json& q) { a.initialize(q); }},
      {"launch", [](Adapter& a, const Json& q) { a.launchOrAttach(q, false); }},
      {"attach", [](Adapter& a, const Json& q) { a.launchOrAttach(q, true); }},
      {"configurationDone", [](Adapter& a, const Json& q) { a.configurationDone(q); }},
      {"threads", [](Adapter& a, const Json& q) { a.threads(q); }},
      {"stackTrace", [](Adapter& a, const Json& q) { a.stackTrace(q); }},
      {"scopes", [](Adapter& a, const Json& q) { a.scopes(q); }},
      {"variables", [](Adapter& a, const Json& q) { a.variables(q); }},
      {"disassemble", [](Adapter& a, const Json& q) { a.disassemble(q); }},
      {"setInstructionBreakpoints", [](Adapter& a, const Json& q) { a.setInstructionBreakpoints(q); }},
      {"setBreakpoints", [](Adapter& a, const Json& q) { a.setBreakpoints(q); }},
      {"setExceptionBreakpoints",
       [](Adapter& a, const Json& q) { a.respond(q, true, {{"breakpoints", Json::array()}}); }},
      {"continue", [](Adapter& a, const Json& q) { a.resume(q, Pending::Continue); }},
      {"next", [](Adapter& a, const Json& q) { a.resume(q, Pending::Step); }},
      {"stepIn", [](Adapter& a, const Json& q) { a.resume(q, Pending::Step); }},
      {"stepOut", [](Adapter& a, const Json& q) { a.resume(q, Pending::StepOut); }},
      {"readMemory", [](Adapter& a, const Json& q) { a.readMemory(q); }},
      {"writeMemory", [](Adapter& a, const Json& q) { a.writeMemory(q); }},
      {"evaluate", [](Adapter& a, const Json& q) { a.evaluate(q); }},
      {"disconnect", [](Adapter& a, const Json& q) { a.disconnect(q, false); }},
      {"terminate", [](Adapter& a, const Json& q) { a.disconnect(q, true); }},
      {"pause",
       [](Adapter& a, const Json& q) {
         a.respond(q, false, {}, "a running process cannot be paused: set a breakpoint in its code");
       }},
  };
  if (auto it = handlers.find(command); it != handlers.end()) {
    it->second(*this, r);
  } else {
    // A command the table does not know is still answered, so the client does not wait for a
    // response.
    respond(r, false, {}, "unsupported request \"" + command + "\"");
  }
}

// ----- start -----

void Adapter::initialize(const Json& r) {
  // Clients go by these flags when they choose what to send. A flag set to true needs its handler
  // in dispatch(), and one set to false tells the client not to offer the feature.
  respond(r, true,
          {{"supportsConfigurationDoneRequest", true},
           {"supportsInstructionBreakpoints", true},
           {"supportsDisassembleRequest", true},
           {"supportsReadMemoryRequest", true},
           {"supportsWriteMemoryRequest", true},
           {"supportsTerminateRequest", true},
           {"supportsSteppingGranularity", true},
           {"supportsEvaluateForHovers", false},
           {"supportsSetVariable", false},
           {"supportsConditionalBreakpoints", false},
           {"supportsFunctionBreakpoints", false},
           {"supportsStepBack", false},
           {"supportsRestartRequest", false}});
}

// Returns an empty string on success, otherwise the text for the client. A settings file named in
// the arguments must exist and load, while a default file that does not load costs a log line and
// the defaults serve.
std::string Adapter::connect(const Json& args) {
  const std::string path = stringArg(args, "settings");
  std::string error;
  if (!path.empty()) {
    if (!std::filesystem::exists(path)) return "the settings file " + path + " does not exist";
    if (!settings_.loadFile(path, WindowRect{}, &error)) return "cannot read the settings file " + path + ": " + error;
  } else {
    const std::string fallback = defaultSettingsPath();
    if (std::filesystem::exists(fallback) && !settings_.loadFile(fallback, WindowRect{}, &error))
      ws_.log.addLine("cannot read the settings file " + fallback + ": " + error + "; using the defaults");
  }
  for (const std::string& line : ws_.applySettings(settings_)) ws_.log.addLine(line);
  isaFiles_ = settings_.instructionSets;
  // A list in the arguments replaces the one from the settings as a whole; an empty list therefore
  // leaves no instruction-set files.
  if (auto it = args.find("instructionSets"); it != args.end()) {
    if (!it->is_array()) return "instructionSets is a list of files";
    isaFiles_.clear();
    for (const Json& f : *it) {
      if (!f.is_string()) return "instructionSets is a list of files";
      isaFiles_.push_back(f.get<std::string>());
    }
    if (isaFiles_.size() > static_cast<size_t>(kMaxInstructionSets))
      return "at most " + std::to_string(kMaxInstructionSets) + " instruction-set files";
  }
  Supervisor& sup = ws_.supervisor;
  // What an earlier attempt met (a busy server) is not this attempt's.
  sup.restart();
  sup.deviceId = stringArg(args, "device", "sim");
  // Cleared so that the failure read after connect() belongs to this attempt and does not put an
  // old reason into its message.
  ws_.link.clearLastFailure();
  const ConnectionStateValue state = sup.connect(kConnectTimeoutMs);
  const std::string& id = sup.deviceId;
  const std::string waited = std::to_string(kConnectTimeoutMs) + " ms";
  const LinkFailure& failure = ws_.link.lastFailure();
  const std::string why = failure.failed() ? " (" + failure.text() + ")" : std::string();
  if (state != Connected) {
    std::string error;
    // The causes are tried from the most telling to the bare connection state: a busy server, a
    // loss while connecting, a device that did not open, a silent target. What remains is a target
    // that answered without giving its CPU number.
    if (sup.serverBusy()) {
      // The server's own words, as it said them.
      error = sup.openError() + " (still so after " + waited + ")";
    } else if (!sup.lostError().empty()) {
      error = sup.lostError() + " while connecting";
    } else if (state == Disconnected) {
      error = sup.openError().empty() ? "cannot open device " + id : sup.openError();
    } else if (state == PortOpened) {
      error = "the target on " + id + " does not answer (no reply to the wake-up prompt within " + waited +
              (sup.wakeInput().empty() ? std::string()
                                       : "; what came is not the target's prompt: \"" + QuoteBytes(sup.wakeInput()) + "\"") +
              ")";
    } else {
      error = "the target on " + id + " answered but its CPU number could not be read" + why;
    }
    // The link must not stay open here: launchOrAttach() calls connect() only when it is closed,
    // so a new attempt would skip connecting.
    ws_.link.closeDevice();
    return error;
  }
  // Connected is not enough, because a CPU list that came in part would hide CPUs from the client;
  // this counts as a failed connection.
  if (!sup.cpuListRead()) {
    ws_.link.closeDevice();
    return "the target on " + id + " answered but its CPU list did not come whole" + why;
  }
  // From here dispatch() no longer refuses requests for the earlier loss, so one adapter can be
  // launched again after its connection went.
  lost_.clear();
  return {};
}

void Adapter::launchOrAttach(const Json& r, bool attach) {
  // One session per adapter; closeSession() sets session_ back to -1 and so makes room for the
  // next.
  if (session_ >= 0) {
    respond(r, false, {}, "a process is already being debugged by this connection");
    return;
  }
  const Json& args = r["arguments"];
  // The selector comes without its CPU, at most 24 bits. FullSelectorFor() adds the CPU once the
  // route is known.
  const std::optional<uint32_t> code = hexArg(stringArg(args, "process"), 6);
  if (!code) {
    respond(r, false, {}, "process: the code object's selector as 1 to 6 hexadecimal digits");
    return;
  }
  std::optional<uint32_t> cpu;
  if (args.contains("cpu")) {
    cpu = hexArg(stringArg(args, "cpu"), 2);
    if (!cpu) {
      respond(r, false, {}, "cpu: a CPU number as two hexadecimal digits");
      return;
    }
  }
  stopOnEntry_ = args.value("stopOnEntry", false);
  // The link can still be open from an earlier launch that failed after connecting, or after a
  // terminate. It is then used as it stands, and the device and settings arguments of this request
  // have no effect.
  if (!ws_.link.isOpen()) {
    if (const std::string error = connect(args); !error.empty()) {
      respond(r, false, {}, error);
      return;
    }
  }
  // The default is the CPU the link is connected to, which is known only after connect().
  ws_.selectCpu(cpu ? static_cast<int>(*cpu) : ws_.link.LocalCpu);
  const CpuRoute prefix = ws_.prefix();
  flushLog();
  ws_.supervisor.CheckReceiver();
  flushLog("stdout");
  // Each attempt gets a new Debugger. The lambda returns the adapter's own list by reference, so
  // the decoder sees the files as they are when it asks, and the adapter has to outlive dbg_.
  dbg_ = std::make_unique<Debugger>(ws_.link, ws_.log,
                                    BindInstructionDecoder(cache_, [this]() -> const InstructionSetList& {
                                      return isaFiles_;
                                    }));
  dbg_->installEventHook();

  const ProcessListBuild build = BuildProcessList(ws_.link, prefix, settings_.selectors, ws_.receiver());
  // node points into build.nodes, so build has to live as long as node is used. The search does
  // not stop at the first match: of several processes with this code object the last in the list
  // is taken.
  const TreeNode* node = nullptr;
  for (const TreeNode& n : build.nodes)
    if (n.kind == NodeProcess && n.selector == *code) node = &n;
  const std::string cpuName = Hex(static_cast<uint64_t>(ws_.selectedCpu()), 2);
  if (!node) {
    respond(r, false, {},
            "CPU " + cpuName + " lists no process with code object " + Hex(*code, 6) +
                (build.reply.headArrived ? "" : " (the process list did not come)"));
    return;
  }
  const uint32_t full = Debugger::FullSelectorFor(*code, prefix);
  if (attach) {
    // A reference of 0 marks a process that has not been created; there is nothing to attach to
    // yet.
    if (node->ref == 0) {
      respond(r, false, {}, node->text + " has not been created: launch it");
      return;
    }
    // A running process is stopped first, then debugged from where it stands.
    if (node->text.find("suspended") == std::string::npos && !ws_.link.StopProcess(full)) {
      respond(r, false, {}, "the process " + Hex(full, 8) + " could not be stopped");
      return;
    }
    if (dbg_->openSession(full) < 0) {
      respond(r, false, {}, "no debug session could be opened");
      return;
    }
  } else {
    Debugger::Hooks hooks;
    hooks.checkReceiver = ws_.receiver();
    switch (dbg_->DebugProcess({node->selector, node->ref, node->text}, prefix, 0, hooks)) {
      case DebugProcessOutcome::Opened:
        break;
      case DebugProcessOutcome::CreateFailed:
        respond(r, false, {}, "the process could not be created: the reply to CP " + Hex(*code, 6) + " came short");
        return;
      case DebugProcessOutcome::CreateRefused:
        respond(r, false, {}, "the target refused to create the process (CP " + Hex(*code, 6) + ")");
        return;
      case DebugProcessOutcome::ProcessActive:
        respond(r, false, {}, node->text + " is running; attach to it, or launch a process that is suspended or not created");
        return;
      case DebugProcessOutcome::TableFull:
        respond(r, false, {}, "no debug session could be opened");
        return;
    }
  }
  // Both ways of opening leave the new session as the current one; from here the adapter keeps its
  // own index.
  session_ = dbg_->CurrentSession;
  DebugSession& s = dbg_->sessions()[session_];
  if (const std::string why = entryBreakpointFault(s); !why.empty()) {
    flushLog();
    closeSession();
    respond(r, false, {}, why + "; the process was not started and the session was closed");
    return;
  }
  // Anything else that kept the process from being read or started.
  if (const Outcome& opened = dbg_->openOutcome(); !opened.done()) {
    // The verdict is copied before closeSession(), because opened refers to the debugger's own
    // outcome, which closing may change.
    const std::string why = opened.verdict();
    flushLog();
    closeSession();
    respond(r, false, {}, why + "; the session was closed");
    return;
  }
  // The entry stop is now awaited, and pollSession() holds it back until configurationDone. The
  // initialized event goes last, since it invites the client to send its breakpoints and they need
  // the session to exist.
  pending_ = Pending::Entry;
  respond(r, true);
  event("process", {{"name", "Process " + SessionCaption(s.ProcessSelector)},
                    {"startMethod", attach ? "attach" : "launch"},
                    {"isLocalProcess", false}});
  event("thread", {{"reason", "started"}, {"threadId", threadId()}});
  event("initialized");
}

std::string Adapter::entryBreakpointFault(DebugSession& s) {
  // An empty mask means that no slot is in use, so there is not even an entry slot to look at.
  if (s.BreakpointMask == 0) return "the code at the entry point could not be read";
  const BreakpointSlot& entry = s.Slots[0];
  // Such a slot stands on a breakpoint instruction that was in the code already, so nothing had to
  // be written and there is nothing to check.
  if (entry.Own) return {};
  // The entry breakpoint stands in the code, or the write was refused and
  // the code is as it was: then the slot has nothing to put back.
  const uint16_t n = BreakpointBytes(s.x32());
  std::vector<uint8_t> standing(n);
  if (!ws_.link.ReadObject(s.codeSelector(), entry.Offset, n, s.SessionPrefix, standing.data()))
    return "the code at the entry point " + Hex(entry.Offset, 8) + " could not be read back";
  // What stands in the target decides. The entry word means success. The saved code means the
  // write was not taken, and the slot is freed so that closing does not put back what never went.
  // Anything else is reported too, but the slot stays in use and closing still deals with it.
  if (standing == WordBytes(EntryBreakpointWord(s.x32()), n)) return {};
  if (standing == WordBytes(entry.Saved, n)) s.setInUse(0, false);
  return "the entry breakpoint at " + Hex(entry.Offset, 8) + " could not be written";
}

void Adapter::configurationDone(const Json& r) {
  configured_ = true;
  respond(r, true);
  // The entry stop may have come long before and been held back by configured_, so it is looked at
  // now and not on the next round.
  poll();
}

// ----- state -----

DebugSession* Adapter::current() {
  // Null covers three cases: no debugger yet, no session, and a session the table no longer holds.
  // Handlers take them all as no process being debugged.
  if (!dbg_ || session_ < 0 || !dbg_->sessions().valid(session_)) return nullptr;
  return &dbg_->sessions()[session_];
}

std::vector<uint32_t> Adapter::userBreakpoints() const {
  std::vector<uint32_t> out;
  for (const auto& [offset, id] : userBreakpoints_) out.push_back(offset);
  return out;
}

CpuRoute Adapter::prefixOf(uint32_t fullSelector) const { return SessionPrefixFor(fullSelector); }

// True while the process stands at one of its slots and has not been let go. Stepping and running
// start from that slot, so resume() asks this first.
bool Adapter::held() {
  const DebugSession* s = current();
  return s && !s->Released && dbg_->GetBreakpointIndex(session_) >= 0;
}

void Adapter::stopped(const std::string& reason) {
  // Cleared even when nothing is sent, so one stop is not reported twice. The caller must have a
  // current session, since s is used unchecked below.
  pending_ = Pending::None;
  // Where the process stands is not known once the connection is lost.
  if (ws_.link.connectionLost()) return;
  const DebugSession& s = *current();
  Json body = {{"reason", reason}, {"threadId", threadId()}, {"allThreadsStopped", true}};
  // The client's breakpoint number goes along only with the reason "breakpoint"; a step that ends
  // on a client breakpoint carries none.
  if (auto it = userBreakpoints_.find(s.ip()); it != userBreakpoints_.end() && reason == "breakpoint")
    body["hitBreakpointIds"] = Json::array({it->second});
  body["description"] = "at " + Hex(s.ip(), 8);
  event("stopped", body);
}

bool Adapter::stepOnce() {
  DebugSession& s = *current();
  const int k = dbg_->GetBreakpointIndex(session_);
  if (k < 0) return false;
  const BreakpointSlot& slot = s.Slots[static_cast<size_t>(k)];
  // The word is noted before the step, while the slot still holds it. Under a breakpoint the
  // target's code shows the breakpoint instruction, so the saved word is what will run; at a slot
  // marked Own the breakpoint instruction itself is the program's code.
  lastStepWord_ = slot.Own ? BreakpointWord(s.x32()) : slot.Saved;
  const uint32_t ip = s.ip();
  // The step moves the slot at the IP: a client breakpoint there is put back
  // once the process has left it.
  if (userBreakpoints_.count(ip)) rearm_ = ip;
  if (!dbg_->step()) {
    // The process has not moved, so its breakpoint is still in place and nothing has to be put
    // back.
    rearm_.reset();
    return false;
  }
  return true;
}

void Adapter::poll() {
  flushLog();
  if (!current()) return;
  // A device that has gone makes the link lost, also between exchanges.
  if (!ws_.link.checkLost()) pollSession();
  if (ws_.link.connectionLost()) connectionLost();
}

void Adapter::pollSession() {
  DebugSession* s = current();
  // Target output goes to the log (and a marker in it fetches the events).
  ws_.supervisor.CheckReceiver();
  flushLog("stdout");
  if (dbg_->awaitingHit()) dbg_->pollForHit();
  flushLog();
  // After a stop was reported pending_ is None, which keeps each further round from reporting it
  // again. A process that is still on its way ends the round here too.
  if (pending_ == Pending::None || !held()) return;

  if (rearm_) {
    // toggleBreakpoint() would remove a slot that is already there, hence the test first. This
    // comes before the switch, so the breakpoint stands again before anything below lets the
    // process run on.
    if (s->slotAt(*rearm_) < 0) dbg_->toggleBreakpoint(*rearm_);
    rearm_.reset();
    flushLog();
  }
  const bool atClientBreakpoint = userBreakpoints_.count(s->ip()) != 0;
  switch (pending_) {
    case Pending::Entry:
      // The stop is kept, not lost: pending_ stays Entry, and the round after configurationDone
      // takes it up with the client's breakpoints in place.
      if (!configured_) return;
      if (stopOnEntry_) {
        stopped("entry");
      } else if (atClientBreakpoint) {
        stopped("breakpoint");
      } else {
        // Set before run(), so that the next hit is taken as the end of a continue and reported as
        // a breakpoint.
        pending_ = Pending::Continue;
        dbg_->run();
      }
      break;
    case Pending::Step:
      stopped("step");
      break;
    case Pending::Continue:
      stopped("breakpoint");
      break;
    case Pending::ContinueRearm:
      // Off the client's breakpoint by one step: now run.
      if (atClientBreakpoint) {
        // The one step may have landed on another client breakpoint; running on from it would pass
        // over a stop the client asked for.
        stopped("breakpoint");
      } else {
        pending_ = Pending::Continue;
        dbg_->run();
      }
      break;
    case Pending::StepOut: {
      if (atClientBreakpoint) {
        stopped("breakpoint");
        break;
      }
      // The instruction just executed decides. Starting at depth 0, a call makes it 1, the
      // callee's return brings it back to 0, and the next return is the one that leaves the
      // routine and stops. A client breakpoint on the way ends the step out sooner.
      const bool x32 = s->x32();
      if (isReturnWord(lastStepWord_, x32)) {
        if (stepOutDepth_ == 0) {
          stopped("step");
          break;
        }
        --stepOutDepth_;
      } else if (isCallWord(lastStepWord_, x32)) {
        ++stepOutDepth_;
      }
      // The limit keeps a routine that does not return from being stepped forever. At the limit,
      // or when a step fails, the stop is reported as an ordinary step, so the client is not left
      // waiting.
      if (--stepOutLeft_ <= 0) {
        ws_.log.addLine("step out: no return after " + std::to_string(kStepOutLimit) + " steps");
        stopped("step");
      } else if (!stepOnce()) {
        stopped("step");
      }
      break;
    }
    case Pending::None:
      break;
  }
  flushLog();
}

void Adapter::resume(const Json& r, Pending how) {
  DebugSession* s = current();
  if (!s) {
    respond(r, false, {}, "no process is being debugged");
    return;
  }
  // A step or continue still under way is refused here; a second one would overwrite pending_ and
  // the first would lose its stop.
  if (!held() || pending_ != Pending::None) {
    respond(r, false, {}, "the process is running, not stopped at a breakpoint");
    return;
  }
  const uint32_t ip = s->ip();
  bool ok = true;
  if (how == Pending::Continue) {
    const int k = dbg_->GetBreakpointIndex(session_);
    // A slot marked Own is left to a plain run, since the step is needed only where the adapter's
    // breakpoint replaced the code. With such a slot the process leaves in two stages: this step,
    // then the run in pollSession().
    if (userBreakpoints_.count(ip) && !s->Slots[static_cast<size_t>(k)].Own) {
      // Run would take the client's breakpoint away for good: step off it
      // first, put it back, then run.
      ok = stepOnce();
      how = Pending::ContinueRearm;
    } else {
      // run() gives no result here, so success is read from the session: the slot at the old IP
      // has gone, or the hit count has moved. The count covers a loop that comes straight back to
      // the same address.
      const uint64_t hits = s->Hits;
      dbg_->run();
      // Let go: its slot is gone, or it has already come to the next breakpoint.
      ok = s->slotAt(ip) < 0 || s->Hits != hits;
    }
  } else {
    if (how == Pending::StepOut) {
      stepOutDepth_ = 0;
      stepOutLeft_ = kStepOutLimit;
    }
    ok = stepOnce();
  }
  flushLog();
  if (!ok) {
    respond(r, false, {}, "the process could not be let go from " + Hex(ip, 8));
    return;
  }
  // Set only after the process was let go, so a refused request leaves it stopped and the client
  // can try again.
  pending_ = how;
  respond(r, true, how == Pending::Continue || how == Pending::ContinueRearm ? Json{{"allThreadsContinued", true}}
                                                                              : Json::object());
  // The hit may have come already. Polling after the response keeps the order the client needs:
  // first the answer to its request, then the stop.
  poll();
}

// ----- threads, frames, variables -----

void Adapter::threads(const Json& r) {
  Json list = Json::array();
  if (const DebugSession* s = current())
    list.push_back({{"id", threadId()}, {"name", "Process " + SessionCaption(s->ProcessSelector)}});
  respond(r, true, {{"threads", list}});
}

void Adapter::stackTrace(const Json& r) {
  const DebugSession* s = current();
  if (!s || r["arguments"].value("threadId", 0) != threadId()) {
    respond(r, false, {}, "no such thread");
    return;
  }
  const uint32_t ip = s->ip();
  // The code object's selector with the CPU byte of the process. setInstructionBreakpoints()
  // builds the same value and compares with it, so the references given out here are accepted
  // there.
  const uint32_t code = s->codeSelector() | (s->ProcessSelector & 0xFF000000u);
  std::string name = Hex(ip, 8);
  std::vector<uint8_t> bytes(kMaxInstructionBytes);
  // The frame names the instruction at the IP, or says why it cannot; the
  // output says it as well.
  if (ws_.link.ReadObject(s->codeSelector(), ip, static_cast<uint16_t>(bytes.size()), s->SessionPrefix,
                          bytes.data())) {
    // Without this the decoder would see the breakpoint instruction that stands at the IP in place
    // of the program's own.
    overlaySavedCode(code, ip, bytes);
    std::string error;
    const std::vector<CodeRow> rows =
        DecodeCodeRows(bytes, ip, *s, 0, dbg_->decoder(), RowTextStyle::Fill, &error);
    if (!rows.empty()) {
      name += "  " + rows.front().instruction;
    } else if (!error.empty()) {
      name += "  (not decoded)";
      ws_.log.addLine("Process " + SessionCaption(s->ProcessSelector) + ": the instruction at IP " + Hex(ip, 8) +
                      " could not be decoded: " + error);
    }
  } else {
    name += "  (the code could not be read)";
    ws_.log.addLine("Process " + SessionCaption(s->ProcessSelector) + ": the code at IP " + Hex(ip, 8) +
                    " could not be read");
  }
  flushLog();
  Json frame = {{"id", 1},
                {"name", name},
                {"line", 0},
                {"column", 0},
                {"instructionPointerReference", MemoryReference(code, ip)}};
  respond(r, true, {{"stackFrames", Json::array({frame})}, {"totalFrames", 1}});
}

void Adapter::scopes(const Json& r) {
  if (!current()) {
    respond(r, false, {}, "no process is being debugged");
    return;
  }
  // The references are constants because there is one frame; the request's frame id is not looked
  // at.
  respond(r, true,
          {{"scopes", Json::array({{{"name", "Registers"}, {"variablesReference", kScopeRegisters}, {"expensive", false},
                                    {"presentationHint", "registers"}},
                                   {{"name", "Address pairs"}, {"variablesReference", kScopeAddressPairs},
                                    {"expensive", false}},
                                   {{"name", "Process state"}, {"variablesReference", kScopeProcessState},
                                    {"expensive", false}}})}});
}

std::string Adapter::contextFault() const {
  // After a failed read the image still holds older registers, and showing them as current would
  // mislead. variables() and the register part of evaluate() ask this before they use the image.
  const Outcome& read = dbg_->contextOutcome();
  return read.done() ? std::string() : "the registers are not current: " + read.verdict();
}

void Adapter::variables(const Json& r) {
  const DebugSession* s = current();
  if (!s) {
    respond(r, false, {}, "no process is being debugged");
    return;
  }
  if (const std::string why = contextFault(); !why.empty()) {
    respond(r, false, {}, why);
    return;
  }
  const int ref = static_cast<int>(intArg(r["arguments"], "variablesReference"));
  const bool x32 = s->x32();
  Json vars = Json::array();
  auto add = [&](const std::string& name, const std::string& value, int children = 0) {
    vars.push_back({{"name", name}, {"value", value}, {"variablesReference", children}});
  };
  if (ref == kScopeRegisters) {
    const GridRows g = DecodeGprGrid(s->Image, x32);
    // Row 0 of the grid holds the headings, so register n is in row n + 1. Column 0 is the name
    // and column 1 the value; the further columns are shown as the register's children.
    for (size_t i = 1; i < g.size(); ++i) add(g[i][0], g[i][1], kRegisterDetailsBase + static_cast<int>(i - 1));
  } else if (ref >= kRegisterDetailsBase && ref < kRegisterDetailsBase + RegisterCount(x32)) {
    const GridRows g = DecodeGprGrid(s->Image, x32);
    // Reference 103 leads to row 4, register 3. Each further column becomes a child, named by its
    // heading in row 0.
    const auto& row = g[static_cast<size_t>(ref - kRegisterDetailsBase + 1)];
    for (size_t c = 2; c < row.size(); ++c) add(g[0][c], row[c]);
  } else if (ref == kScopeAddressPairs) {
    const GridRows g = DecodeAdrGrid(s->Image, x32);
    const uint32_t cpu = s->ProcessSelector & 0xFF000000u;
    for (size_t i = 1; i < g.size(); ++i) {
      add(g[i][0], g[i][1] + ":" + g[i][2]);
      // The grid gives selectors without a usable CPU, so the lower 24 bits are kept and the CPU
      // byte of the process is put on. A memory view opened from the pair then reads on the same
      // CPU.
      const uint32_t sel = static_cast<uint32_t>(HexToInt64(g[i][1])) & 0xFFFFFFu;
      const uint32_t off = static_cast<uint32_t>(HexToInt64(g[i][2]));
      vars.back()["memoryReference"] = MemoryReference(cpu | sel, off);
    }
  } else if (ref == kScopeProcessState) {
    const GridRows g = DecodeCsrGrid(s->Image);
    add("IP", Hex(s->ip(), 8));
    add("Mode", x32 ? "X32" : "X16");
    add("Instruction set", std::to_string(s->setNumber()));
    for (size_t c = 0; c < g[0].size(); ++c) add(g[0][c], g[1][c]);
  } else {
    respond(r, false, {}, "no such variables reference " + std::to_string(ref));
    return;
  }
  respond(r, true, {{"variables", vars}});
}

void Adapter::evaluate(const Json& r) {
  const DebugSession* s = current();
  // Case and outer blanks do not matter: " r3 " is taken as R3.
  const std::string expr = upper(trimmed(stringArg(r["arguments"], "expression")));
  if (!s) {
    respond(r, false, {}, "no process is being debugged");
    return;
  }
  if (expr == "IP") {
    respond(r, true, {{"result", Hex(s->ip(), 8)}, {"variablesReference", 0}});
    return;
  }
  // One or two decimal digits after the R keep stoi from throwing or overflowing. A number beyond
  // the last register falls through to the error below, which names the range for the present
  // mode.
  if (expr.size() >= 2 && expr[0] == 'R' && expr.size() <= 3 &&
      std::all_of(expr.begin() + 1, expr.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    const int n = std::stoi(expr.substr(1));
    if (n < RegisterCount(s->x32())) {
      if (const std::string why = contextFault(); !why.empty()) {
        respond(r, false, {}, why);
        return;
      }
      const GridRows g = DecodeGprGrid(s->Image, s->x32());
      respond(r, true, {{"result", g[static_cast<size_t>(n + 1)][1]}, {"variablesReference", kRegisterDetailsBase + n}});
      return;
    }
  }
  respond(r, false, {},
          "\"" + expr + "\" is not a register of this process (IP, R0 to R" +
              std::to_string(RegisterCount(s->x32()) - 1) + ")");
}

// ----- code and memory -----

void Adapter::overlaySavedCode(uint32_t fullSelector, uint32_t offset, std::vector<uint8_t>& bytes) {
  // Bytes read from the target show the breakpoint instructions the session wrote; this puts the
  // program's own code back into the copy. It touches bytes only when they come from the session's
  // code object on the same CPU.
  const DebugSession* s = current();
  if (!s || (fullSelector & 0xFFFFFFu) != s->codeSelector() ||
      (fullSelector & 0xFF000000u) != (s->ProcessSelector & 0xFF000000u))
    return;
  const uint16_t n = BreakpointBytes(s->x32());
  for (int i = 0; i < kBreakpointSlots; ++i) {
    const BreakpointSlot& b = s->Slots[static_cast<size_t>(i)];
    // Slots marked Own replaced nothing, so what was read is already right.
    if (!s->inUse(i) || b.Own) continue;
    for (uint16_t j = 0; j < n; ++j) {
      // A breakpoint may lie partly outside the bytes. With a slot at 0x105 and bytes from 0x106
      // on, j = 0 gives -1 and is skipped, and j = 1 gives 0 and takes bits 8 to 15 of the saved
      // word. The signed 64-bit type keeps the -1 from wrapping.
      const int64_t at = static_cast<int64_t>(b.Offset) + j - offset;
      if (at >= 0 && at < static_cast<int64_t>(bytes.size()))
        bytes[static_cast<size_t>(at)] = static_cast<uint8_t>(b.Saved >> (8 * j));
    }
  }
}

void Adapter::disassemble(const Json& r) {
  const DebugSession* s = current();
  const Json& a = r["arguments"];
  const auto ref = ParseMemoryReference(stringArg(a, "memoryReference"));
  if (!s || !ref) {
    respond(r, false, {}, s ? "memoryReference: not a memory reference" : "no process is being debugged");
    return;
  }
  const int64_t count = intArg(a, "instructionCount");
  const int64_t instructionOffset = intArg(a, "instructionOffset");
  if (count <= 0 || count > 4096) {
    respond(r, false, {}, "instructionCount: 1 to 4096");
    return;
  }
  const int64_t addr = static_cast<int64_t>(ref->offset) + intArg(a, "offset");
  const CpuRoute prefix = prefixOf(ref->fullSelector);
  const uint32_t selector = ref->fullSelector & 0xFFFFFFu;
  const int64_t length = ws_.link.GetObjectLength(prefix, selector);
  if (length <= 0) {
    respond(r, false, {}, "the length of object " + Hex(selector, 6) + " could not be read");
    return;
  }
  // Rows before the address come from a walk that starts far enough back,
  // on a 32-byte boundary as the code view's rows do; rows from the address
  // on from a walk that starts there.
  const int64_t before = std::max<int64_t>(0, -instructionOffset);
  const int64_t after = std::max<int64_t>(0, instructionOffset + count);
  const int64_t from = std::clamp<int64_t>((addr - before * kMaxInstructionBytes) & ~int64_t{31}, 0, length);
  const int64_t mid = std::clamp<int64_t>(addr, 0, length);
  const int64_t to = std::clamp<int64_t>(addr + after * kMaxInstructionBytes, 0, length);
  std::vector<uint8_t> bytes(static_cast<size_t>(std::max<int64_t>(0, to - from)));
  if (!bytes.empty() &&
      ws_.link.ReadBlocks(selector, static_cast<uint32_t>(from), bytes.size(), prefix, bytes.data()) != bytes.size()) {
    flushLog();
    respond(r, false, {}, "the code of object " + Hex(selector, 6) + " could not be read");
    return;
  }
  // Done before the split, so that neither walk decodes the session's breakpoint instructions.
  overlaySavedCode(ref->fullSelector, static_cast<uint32_t>(from), bytes);
  // Instructions differ in length, so a walk from further back need not meet the address.
  // Splitting there makes a row begin exactly at the address asked for.
  const auto head = std::span<const uint8_t>(bytes).first(static_cast<size_t>(mid - from));
  const auto tail = std::span<const uint8_t>(bytes).subspan(static_cast<size_t>(mid - from));
  std::string headError, tailError;
  std::vector<CodeRow> rows =
      DecodeCodeRows(head, static_cast<uint32_t>(from), *s, 0, dbg_->decoder(), RowTextStyle::Fill, &headError);
  // The number of rows before the address is also the index of the row at it, and the client's
  // instructionOffset counts from that row.
  const int64_t at = static_cast<int64_t>(rows.size());
  std::vector<CodeRow> rest =
      DecodeCodeRows(tail, static_cast<uint32_t>(mid), *s, 0, dbg_->decoder(), RowTextStyle::Fill, &tailError);
  rows.insert(rows.end(), rest.begin(), rest.end());
  // With some rows decoded the request succeeds, even if a walk stopped early; it fails only when
  // there is nothing to show and an error to tell.
  if (rows.empty() && !(headError.empty() && tailError.empty())) {
    respond(r, false, {}, tailError.empty() ? headError : tailError);
    return;
  }
  // A walk the decoder stopped: its rows are shown, the place holders after
  // them say so, and the output says why.
  auto stopped = [&](const CodeRow* last, int64_t walkStart, const std::string& error) {
    if (error.empty()) return;
    const std::string where = last ? "after " + MemoryReference(ref->fullSelector, last->offset)
                                   : "from " + MemoryReference(ref->fullSelector, static_cast<uint32_t>(walkStart));
    ws_.log.addLine("Disassembly: the code " + where + " could not be decoded: " + error);
  };
  // The pointers are taken after the insertion above, which may have moved the rows to new
  // storage.
  stopped(at > 0 ? &rows[static_cast<size_t>(at - 1)] : nullptr, from, headError);
  stopped(rest.empty() ? nullptr : &rows.back(), mid, tailError);
  // The row index of the first place holder past a stopped walk from the address.
  const int64_t notDecodedAt = tailError.empty() ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(rows.size());
  flushLog();
  Json list = Json::array();
  const int64_t first = at + instructionOffset;
  // Every index gives one entry, a row or a place holder, so the client gets exactly as many as it
  // asked for.
  for (int64_t i = first; i < first + count; ++i) {
    if (i >= 0 && i < static_cast<int64_t>(rows.size())) {
      const CodeRow& row = rows[static_cast<size_t>(i)];
      list.push_back({{"address", MemoryReference(ref->fullSelector, row.offset)},
                      {"instructionBytes", row.code},
                      {"instruction", row.instruction}});
    } else {
      // Outside the object (or past what decodes): a place holder, one byte apart.
      const int64_t base = rows.empty() ? addr : i < 0 ? rows.front().offset : rows.back().offset;
      // Place holders get addresses of their own. With the first row at 0x20, index -2 shows 0x1E;
      // with 10 rows and the last at 0x40, index 10 shows 0x41.
      const int64_t off = base + (i < 0 ? i : i - static_cast<int64_t>(rows.size()) + 1);
      const uint64_t v = (static_cast<uint64_t>(ref->fullSelector) << 32) + static_cast<uint64_t>(off);
      const bool notDecoded = i >= notDecodedAt;
      list.push_back({{"address", "0x" + Hex(v, 16)},
                      {"instruction", notDecoded ? "?? (not decoded)" : "??"},
                      {"presentationHint", "invalid"}});
    }
  }
  respond(r, true, {{"instructions", list}});
}

std::optional<Adapter::MemoryTarget> Adapter::memoryTarget(const Json& r) {
  std::string why;
  const std::optional<MemoryTarget> t = findMemoryTarget(r, why);
  // The failure is answered here, so a caller that gets nothing just returns; a second answer to
  // one request would be wrong.
  if (!t) respond(r, false, {}, why);
  return t;
}

std::optional<Adapter::MemoryTarget> Adapter::findMemoryTarget(const Json& r, std::string& why) {
  const Json& a = r["arguments"];
  const auto ref = ParseMemoryReference(stringArg(a, "memoryReference"));
  if (!ref) {
    why = "memoryReference: not a memory reference";
    return std::nullopt;
  }
  if (!ws_.link.isOpen()) {
    why = "no device is open";
    return std::nullopt;
  }
  MemoryTarget t;
  t.fullSelector = ref->fullSelector;
  // Added in 64 bits, so a negative offset or one past 4 GiB shows in the range test below and
  // does not wrap.
  t.start = static_cast<int64_t>(ref->offset) + intArg(a, "offset");
  t.prefix = prefixOf(ref->fullSelector);
  t.selector = ref->fullSelector & 0xFFFFFFu;
  t.length = ws_.link.GetObjectLength(t.prefix, t.selector);
  flushLog();
  if (t.length <= 0) {
    why = "object " + Hex(t.selector, 6) + " could not be reached: its length did not come";
    return std::nullopt;
  }
  // This tests only that the address fits 32 bits. It may still lie past the end of the object,
  // and the callers compare it with length in their own ways.
  if (t.start < 0 || t.start > 0xFFFFFFFFll) {
    why = "the address lies outside object " + Hex(t.selector, 6);
    return std::nullopt;
  }
  return t;
}

void Adapter::readMemory(const Json& r) {
  // A missing count becomes -1 and is refused, whereas a count of 0 is a valid request.
  const int64_t count = intArg(r["arguments"], "count", -1);
  if (count < 0 || count > kMaxMemoryRequest) {
    respond(r, false, {}, "count: 0 to 1048576 bytes");
    return;
  }
  const std::optional<MemoryTarget> t = memoryTarget(r);
  if (!t) return;
  const auto& [fullSelector, start, prefix, selector, length] = *t;
  // An object of 0x100 bytes read at 0xF0 for 32 gives 16 bytes and reports the other 16 as
  // unreadable. An address past the end gives 0 bytes and still a successful answer.
  const int64_t readable = std::clamp<int64_t>(length - start, 0, count);
  std::vector<uint8_t> bytes(static_cast<size_t>(readable));
  // Inside the object a short read is a failure; a part that did come is not passed on as if the
  // rest were beyond the end.
  if (readable > 0 &&
      ws_.link.ReadBlocks(selector, static_cast<uint32_t>(start), bytes.size(), prefix, bytes.data()) != bytes.size()) {
    flushLog();
    respond(r, false, {}, "object " + Hex(selector, 6) + " could not be read at " + Hex(static_cast<uint64_t>(start), 8));
    return;
  }
  overlaySavedCode(fullSelector, static_cast<uint32_t>(start), bytes);
  Json body = {{"address", MemoryReference(fullSelector, static_cast<uint32_t>(start))},
               {"data", Base64Encode(bytes.data(), bytes.size())}};
  if (readable < count) body["unreadableBytes"] = count - readable;
  respond(r, true, body);
}

void Adapter::writeMemory(const Json& r) {
  // Missing data is empty text and decodes to no bytes. The write then sends nothing and reports 0
  // bytes written.
  const auto data = Base64Decode(stringArg(r["arguments"], "data"));
  if (!data) {
    respond(r, false, {}, "data: not base64");
    return;
  }
  const std::optional<MemoryTarget> t = memoryTarget(r);
  if (!t) return;
  const auto& [fullSelector, start, prefix, selector, length] = *t;
  if (start + static_cast<int64_t>(data->size()) > length) {
    respond(r, false, {},
            "the write runs past the end of object " + Hex(selector, 6) + " (" + std::to_string(length) + " bytes)");
    return;
  }
  // A copy that is altered below: where a breakpoint stands, it gets the target's present bytes,
  // and the client's bytes go to the slot.
  std::vector<uint8_t> out = *data;
  // Where a breakpoint stands, its instruction stays in the target and the
  // new code becomes the slot's saved code.
  DebugSession* s = current();
  struct Patch {
    int slot;
    uint32_t saved;
  };
  // Gathered first and applied only after the whole write went through, so a request refused
  // half-way through the slots has changed none of them.
  std::vector<Patch> patches;
  const bool sameObject = s && selector == s->codeSelector() &&
                          (fullSelector & 0xFF000000u) == (s->ProcessSelector & 0xFF000000u);
  if (sameObject) {
    const uint16_t n = BreakpointBytes(s->x32());
    for (int i = 0; i < kBreakpointSlots; ++i) {
      const BreakpointSlot& b = s->Slots[static_cast<size_t>(i)];
      if (!s->inUse(i) || b.Own) continue;
      // For a write of 4 bytes at 0x100 and a 2-byte breakpoint at 0x102, rel is 2: the client's
      // bytes 2 and 3 go into the saved word, and the standing ones take their place. A negative
      // rel means that the breakpoint begins before the write.
      const int64_t rel = static_cast<int64_t>(b.Offset) - start;
      if (rel + n <= 0 || rel >= static_cast<int64_t>(out.size())) continue;
      uint8_t standing[4] = {};
      // The bytes are read and not derived, so writing them back leaves the breakpoint exactly as
      // it stands in the target.
      if (!ws_.link.ReadObject(selector, b.Offset, n, prefix, standing)) {
        flushLog();
        respond(r, false, {}, "the breakpoint at " + Hex(b.Offset, 8) + " could not be read; nothing was written");
        return;
      }
      uint32_t saved = b.Saved;
      for (uint16_t j = 0; j < n; ++j) {
        const int64_t k = rel + j;
        if (k < 0 || k >= static_cast<int64_t>(out.size())) continue;
        // Only byte j of the word is replaced: 0x1234 with 0xAB at j = 1 becomes 0xAB34. Bytes of
        // the breakpoint outside the write keep their saved value.
        saved = (saved & ~(0xFFu << (8 * j))) | static_cast<uint32_t>(out[static_cast<size_t>(k)]) << (8 * j);
        out[static_cast<size_t>(k)] = standing[j];
      }
      // The test needs the whole merged word, so it follows the byte loop. It still comes before
      // WriteBlocks(), so the request can be refused with nothing to undo.
      if (IsBreakpointCode(saved, s->x32())) {
        respond(r, false, {},
                "the write would put a breakpoint instruction under the breakpoint at " + Hex(b.Offset, 8) +
                    "; nothing was written");
        return;
      }
      patches.push_back({i, saved});
    }
  }
  const uint64_t moved =
      out.empty() ? 0 : ws_.link.WriteBlocks(selector, static_cast<uint32_t>(start), out.size(), prefix, out.data());
  flushLog();
  if (moved != out.size()) {
    const std::string why = ws_.link.lastWriteRefused() ? "the target refused the write" : "the target did not answer";
    // moved tells how far the write came, so the address named is the first one that was not
    // written.
    respond(r, false, {},
            why + " to object " + Hex(selector, 6) + " at " + Hex(static_cast<uint64_t>(start) + moved, 8) + " (" +
                std::to_string(moved) + " of " + std::to_string(out.size()) + " bytes written)");
    return;
  }
  for (const Patch& p : patches) s->Slots[static_cast<size_t>(p.slot)].Saved = p.saved;
  respond(r, true, {{"bytesWritten", out.size()}});
}

// ----- breakpoints -----

void Adapter::setBreakpoints(const Json& r) {
  // Each source breakpoint gets its own entry, not verified, because the client matches the
  // answers to its list by position.
  Json list = Json::array();
  if (auto it = r["arguments"].find("breakpoints"); it != r["arguments"].end() && it->is_array())
    for (size_t i = 0; i < it->size(); ++i)
      list.push_back({{"verified", false}, {"message", "no source lines: set instruction breakpoints in the disassembly"}});
  respond(r, true, {{"breakpoints", list}});
}

void Adapter::setInstructionBreakpoints(const Json& r) {
  DebugSession* s = current();
  const Json& a = r["arguments"];
  if (!s) {
    respond(r, false, {}, "no process is being debugged: launch or attach first");
    return;
  }
  const uint32_t code = s->codeSelector() | (s->ProcessSelector & 0xFF000000u);
  // Entries that cannot be used are kept with their reason, so the answer has one element for each
  // one asked for, in the same order.
  struct Wanted {
    std::optional<uint32_t> offset;
    std::string why;
  };
  std::vector<Wanted> wanted;
  // The request carries the full set of breakpoints the client wants now; what is not in here is
  // taken away below. Being a set, it folds an offset asked for twice.
  std::set<uint32_t> keep;
  if (auto it = a.find("breakpoints"); it != a.end() && it->is_array()) {
    for (const Json& b : *it) {
      const auto ref = b.is_object() ? ParseMemoryReference(stringArg(b, "instructionReference")) : std::nullopt;
      if (!ref) {
        wanted.push_back({std::nullopt, "instructionReference: not a memory reference"});
        continue;
      }
      // The comparison includes the CPU byte: the same code object on another CPU is not this
      // process's code.
      if (ref->fullSelector != code) {
        wanted.push_back({std::nullopt, "not in the code object " + Hex(code, 8) + " of the process"});
        continue;
      }
      const int64_t off = static_cast<int64_t>(ref->offset) + intArg(b, "offset");
      if (off < 0 || off > 0xFFFFFFFFll) {
        wanted.push_back({std::nullopt, "outside the code object"});
        continue;
      }
      wanted.push_back({static_cast<uint32_t>(off), ""});
      keep.insert(static_cast<uint32_t>(off));
    }
  }
  // Breakpoints no longer asked for go, except the one the process stands
  // at: its slot holds the process until it is let go.
  for (auto it = userBreakpoints_.begin(); it != userBreakpoints_.end();) {
    const uint32_t off = it->first;
    if (keep.count(off)) {
      ++it;
      continue;
    }
    const bool standsHere = held() && s->ip() == off;
    // A step on its way may be headed for this slot: it stays until the step has come.
    const bool stepUnderWay = s->Released && (pending_ == Pending::Step || pending_ == Pending::StepOut ||
                                              pending_ == Pending::ContinueRearm);
    // The slot is tested first because toggling an offset without one would set a breakpoint.
    // Where the slot has to stay, the offset still leaves the client's map, so a later stop there
    // is no longer the client's.
    if (!standsHere && !stepUnderWay && s->slotAt(off) >= 0) dbg_->toggleBreakpoint(off);
    // Also cancels putting the breakpoint back after a step; otherwise pollSession() would set one
    // the client has just removed.
    if (rearm_ == off) rearm_.reset();
    it = userBreakpoints_.erase(it);
  }
  Json list = Json::array();
  for (const Wanted& w : wanted) {
    if (!w.offset) {
      list.push_back({{"verified", false}, {"message", w.why}});
      continue;
    }
    const uint32_t off = *w.offset;
    // A breakpoint kept from before, or the second of two equal ones, is in the map already:
    // nothing is written and it is answered with the id it has.
    if (!userBreakpoints_.count(off)) {
      using T = Debugger::Toggle;
      // A slot left by a breakpoint the target did not take goes first, so
      // the request starts afresh.
      if (unwritten_.count(off) && (s->slotAt(off) < 0 || dbg_->toggleBreakpoint(off) == T::Removed))
        unwritten_.erase(off);
      // A slot may stand here already, such as the one that holds the process. It is taken over as
      // the client's without another write to the target.
      bool placed = !unwritten_.count(off) && s->slotAt(off) >= 0;
      if (!unwritten_.count(off) && s->slotAt(off) < 0) {
        placed = dbg_->toggleBreakpoint(off) == T::Set;
        // Not taken: its slot goes again, or stays marked when that fails too.
        if (!placed && s->slotAt(off) >= 0 && dbg_->toggleBreakpoint(off) != T::Removed) unwritten_.insert(off);
      }
      // An offset waiting in rearm_ counts as set, since pollSession() puts its slot back once the
      // step has come.
      if (placed || rearm_ == off) userBreakpoints_[off] = nextBreakpointId_++;
    }
    Json b = {{"instructionReference", MemoryReference(code, off)}, {"offset", 0}};
    if (auto it = userBreakpoints_.find(off); it != userBreakpoints_.end()) {
      b["id"] = it->second;
      b["verified"] = true;
    } else {
      b["verified"] = false;
      b["message"] = "the breakpoint at " + Hex(off, 8) + " could not be set (the code could not be read or written)";
    }
    list.push_back(b);
  }
  flushLog();
  respond(r, true, {{"breakpoints", list}});
}

// ----- end -----

Outcome Adapter::closeSession() {
  if (!dbg_ || session_ < 0 || !dbg_->sessions().valid(session_)) return {};
  Outcome ok = dbg_->closeSession(session_);
  flushLog();
  // All that belongs to the process is cleared, because the offsets mean nothing for the next one.
  // dbg_ itself stays until a new launch replaces it.
  session_ = -1;
  pending_ = Pending::None;
  userBreakpoints_.clear();
  unwritten_.clear();
  rearm_.reset();
  return ok;
}

void Adapter::disconnect(const Json& r, bool terminate) {
  // Taken before the close, after which current() gives null and the client could no longer be
  // told which thread ended.
  const bool hadSession = current() != nullptr;
  const int thread = threadId();
  const Outcome closed = closeSession();
  if (hadSession) event("thread", {{"reason", "exited"}, {"threadId", thread}});
  // The output has said it already (the message log's lines).
  if (closed.done()) {
    respond(r, true);
  } else if (closed.step == "WO") {
    respond(r, false, {}, "some code could not be put back (see the output)");
  } else {
    respond(r, false, {}, closed.verdict());
  }
  if (ws_.link.connectionLost()) {
    // Told here because the session is already closed: when handle() calls connectionLost()
    // afterwards, lost_ is set and the loss is not announced a second time.
    sayLost(hadSession, closed.step == "WO");
    flushLog();
  }
  if (terminate || hadSession) event("terminated");
  // A terminate leaves the device open, so a later launch can go on with it. A disconnect closes
  // it and marks the adapter finished.
  if (!terminate) {
    ws_.link.closeDevice();
    finished_ = true;
  }
}

void Adapter::sayLost(bool sessionEnds, bool codeStays) {
  // The loss is told once; lost_ stays set until connect() succeeds again, and dispatch() answers
  // requests with it meanwhile. The capital letter is for the log line alone.
  if (!lost_.empty()) return;
  lost_ = ws_.link.lostReason();
  std::string line = lost_;
  if (!line.empty()) line[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(line[0])));
  ws_.log.addLine(line);
  if (!sessionEnds) return;
  ws_.log.addLine(codeStays ? "The debug session ends: the code its breakpoints replaced could not be put back "
                              "because the connection was lost"
                            : "The debug session ends");
}

void Adapter::connectionLost() {
  // The session's facts are gathered first, since closeSession() wipes them: whether there was
  // one, its thread, and whether a slot in use had replaced code that now stays changed in the
  // target.
  const DebugSession* s = current();
  const bool hadSession = s != nullptr;
  const int thread = threadId();
  bool codeStays = false;
  for (int i = 0; s && i < kBreakpointSlots; ++i)
    codeStays = codeStays || (s->inUse(i) && !s->Slots[static_cast<size_t>(i)].Own);
  sayLost(hadSession, codeStays);
  // Nothing goes to the lost link: the close only says which code words it
  // could not put back.
  closeSession();
  ws_.link.closeDevice();
  flushLog();
  // Without a session the client has no thread to lose, so a further call after the first sends no
  // events.
  if (!hadSession) return;
  event("thread", {{"reason", "exited"}, {"threadId", thread}});
  event("terminated");
}

void Adapter::clientGone() {
  // The session is closed before the device, since putting back the code under the breakpoints
  // needs the link. No events are sent, as nobody is there to read them.
  closeSession();
  ws_.link.closeDevice();
  finished_ = true;
}

}  // namespace tv::dap
