// What tessvane-cli says about an outcome, and its exit status: the one place
// a result of the core becomes text, JSON and a status.
#include <ostream>

#include "cli/command.h"

namespace tv::cli {

int exitStatus(const Outcome& o) {
  if (o.done()) return kOk;
  // A host file that could not be used before anything was moved, or a name
  // the command cannot carry: the command line asked for what cannot be.
  if (o.kind == Outcome::Kind::Failed && (o.step == kStepHostFile || o.step == kStepInput)) return kUsage;
  return kExchangeFailed;
}

int reportOutcome(Context& c, const Outcome& o, OutcomeLines lines) {
  if (c.json && lines != OutcomeLines::None) {
    std::vector<std::string> log;
    for (const std::string& line : o.log)
      if (line != ">") log.push_back(line);
    c.out << "{\"outcome\":" << jsonString(OutcomeKindName(o.kind)) << ",\"step\":" << jsonString(o.step)
          << ",\"reason\":" << jsonString(o.reason);
    if (o.kind == Outcome::Kind::Partial)
      c.out << ",\"bytesDone\":" << o.bytesDone << ",\"bytesTotal\":" << o.bytesTotal;
    c.out << ",\"log\":" << jsonList(log) << "}\n";
  } else if (lines != OutcomeLines::None) {
    std::ostream& where = o.done() && lines == OutcomeLines::ByVerdict ? c.out : c.err;
    for (const std::string& line : o.log)
      if (line != ">") where << line << "\n";
  }
  if (!o.done()) c.err << "tessvane-cli: " << o.verdict() << "\n";
  return exitStatus(o);
}

}  // namespace tv::cli
