// What an operation or a view fetch came to, in one form for every feature:
// done, refused by the target, failed (at a step, for a reason), or partial
// (with the bytes that got through), plus the lines it leaves in the message
// log. The verdict is made here, in the core, from what the target answered;
// the front ends only show it (the command-line tool as an exit status, a
// message and JSON, the window as lines of its message log).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "link/link_fault.h"

namespace tv {

class MessageLog;

// Steps named by more than one operation.
inline constexpr const char* kStepHostFile = "host file";
// The request itself cannot be carried out (a name or code the command line
// cannot hold): nothing was sent.
inline constexpr const char* kStepInput = "input";
inline constexpr const char* kStepReadBack = "read-back";
inline constexpr const char* kStepCancel = "cancel";
// One block of a transfer ("RO", "WO", "WB" or "RR" carried it).
inline constexpr const char* kStepBlock = "block";

struct Outcome {
  enum class Kind { Done, Refused, Failed, Partial };

  Kind kind = Kind::Done;
  std::string step;         // the exchange or stage that failed or was refused ("WO", "CP", "host file", ...)
  std::string reason;       // why, in a sentence without a final full stop
  uint64_t bytesDone = 0;   // Partial: the bytes that got through
  uint64_t bytesTotal = 0;  // Partial: the bytes there were to move (0: a view shown in part, no bytes counted)
  std::vector<std::string> log;  // lines for the message log, in order
  // The link's fault behind a verdict that is not done (None: the operation
  // judged what the target answered, or nothing was exchanged).
  LinkFault fault = LinkFault::None;
  // The failed exchange behind the verdict, kept where the operation failed
  // when later exchanges (a clean-up) would hide it; else the link's last
  // failure stands for it when the verdict is settled.
  LinkFailure cause;

  bool done() const { return kind == Kind::Done; }

  // The first verdict other than Done stands: a later step of the same
  // operation cannot turn a refusal into a mere failure or a failure into
  // success. Each returns *this.
  Outcome& refuse(std::string atStep, std::string why);
  Outcome& fail(std::string atStep, std::string why);
  Outcome& partial(std::string atStep, std::string why, uint64_t done, uint64_t total);
  Outcome& addLog(std::string line);

  // One line for a front end: "" when done, else e.g.
  // "refused by the target at DO: ..." or "partial at WO (12 of 40 bytes): ...".
  std::string verdict() const;
};

// "done", "refused", "failed", "partial".
const char* OutcomeKindName(Outcome::Kind kind);

// The lines a message log shows for an outcome: its own lines, then the
// verdict when it is not done.
std::vector<std::string> OutcomeLogLines(const Outcome& outcome);
// Adds OutcomeLogLines to the log: the window's one way of showing a result.
void LogOutcome(MessageLog& log, const Outcome& outcome);

}  // namespace tv
