// What tessvane-cli says about an outcome, and its exit status: the one place
// a result of the core becomes text, JSON and a status.
#include <ostream>

#include "cli/command.h"

namespace tv::cli {

int exitStatus(const Outcome& o) {
  if (o.done()) return kOk;
  // The device went away or its server would not give it: nothing was
  // learnt about the target.
  if (o.fault == LinkFault::ConnectionLost || o.fault == LinkFault::ServerBusy) return kNoDevice;
  // A host file that could not be used before anything was moved, or a name
  // the command cannot carry: the command line asked for what cannot be.
  if (o.kind == Outcome::Kind::Failed && (o.step == kStepHostFile || o.step == kStepInput)) return kUsage;
  return kExchangeFailed;
}

int reportOutcome(Context& c, const Outcome& outcome, OutcomeLines lines, const std::string& fields) {
  Outcome o = outcome;
  SettleLinkFault(o, c.link);
  if (c.json) {
    // A failure is said once, by the error object that ends the run.
    if (o.done() && lines != OutcomeLines::None) {
      std::vector<std::string> log;
      for (const std::string& line : o.log)
        if (line != ">") log.push_back(line);
      c.out << kJsonOpen << "\"outcome\":" << jsonString(OutcomeKindName(o.kind)) << ",\"log\":" << jsonList(log)
            << (fields.empty() ? "" : ",") << fields << "}\n";
    }
  } else if (lines != OutcomeLines::None) {
    std::ostream& where = o.done() && lines == OutcomeLines::ByVerdict ? c.out : c.err;
    for (const std::string& line : o.log)
      if (line != ">") where << line << "\n";
  }
  if (!o.done()) c.err << "tessvane-cli: " << o.verdict() << "\n";
  if (o.fault == LinkFault::ConnectionLost) c.lossReported = true;
  if (!o.done()) c.fault = o.fault;
  return exitStatus(o);
}

std::string withSchema(const std::string& object) {
  const size_t open = object.find('{');
  if (open == std::string::npos) return object;
  const bool empty = object.find_first_not_of(" \t\r\n", open + 1) == object.find('}', open);
  return object.substr(0, open) + (empty ? "{\"schema\":1" : kJsonOpen) + object.substr(open + 1);
}

std::string jsonErrorLine(const std::string& message, int exit, LinkFault fault) {
  return std::string(kJsonOpen) + "\"error\":{\"message\":" + jsonString(message) + ",\"exit\":" + std::to_string(exit) +
         (fault == LinkFault::None ? std::string() : ",\"fault\":" + jsonString(LinkFaultName(fault))) + "}}\n";
}

const char* jsonBool(bool value) { return value ? "true" : "false"; }

int MessageTap::overflow(int ch) {
  if (ch == traits_type::eof()) return traits_type::not_eof(ch);
  const char c = static_cast<char>(ch);
  to_.put(c);
  if (c != '\n') {
    line_ += c;
    return ch;
  }
  static const std::string kTool = "tessvane-cli: ";
  if (line_.rfind(kTool, 0) == 0) last_ = line_.substr(kTool.size());
  line_.clear();
  return ch;
}

std::streamsize MessageTap::xsputn(const char* s, std::streamsize n) {
  for (std::streamsize i = 0; i < n; ++i) overflow(static_cast<unsigned char>(s[i]));
  return n;
}

int MessageTap::sync() {
  to_.flush();
  return 0;
}

int finishJsonRun(std::ostream& out, const MessageTap& tap, int exit) {
  if (exit != kOk)
    out << jsonErrorLine(tap.lastMessage().empty() ? "the command failed" : tap.lastMessage(), exit, tap.fault);
  out.flush();
  return exit;
}

}  // namespace tv::cli
