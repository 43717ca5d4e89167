/*
 * Records how an operation ended and turns that into text. The setters go through settle(), which
 * lets only the first verdict in. verdict() builds the sentence from it, OutcomeLogLines adds that
 * to the collected lines, and LogOutcome passes the result to the message log.
 */
#include "link/outcome.h"

#include "link/message_log.h"

namespace tv {

namespace {

Outcome& settle(Outcome& o, Outcome::Kind kind, std::string step, std::string reason) {
  if (o.kind != Outcome::Kind::Done) return o;
  o.kind = kind;
  o.step = std::move(step);
  o.reason = std::move(reason);
  return o;
}

}  // namespace

Outcome& Outcome::refuse(std::string atStep, std::string why) {
  return settle(*this, Kind::Refused, std::move(atStep), std::move(why));
}

Outcome& Outcome::fail(std::string atStep, std::string why) {
  return settle(*this, Kind::Failed, std::move(atStep), std::move(why));
}

Outcome& Outcome::partial(std::string atStep, std::string why, uint64_t done, uint64_t total) {
  // Checked here as well as in settle(), since the byte counts are set first and would otherwise
  // overwrite those of an earlier verdict.
  if (kind != Kind::Done) return *this;
  bytesDone = done;
  bytesTotal = total;
  return settle(*this, Kind::Partial, std::move(atStep), std::move(why));
}

Outcome& Outcome::addLog(std::string line) {
  log.push_back(std::move(line));
  return *this;
}

std::string Outcome::verdict() const {
  std::string at = step.empty() ? std::string() : " at " + step;
  std::string why = reason.empty() ? std::string() : ": " + reason;
  switch (kind) {
    case Kind::Done: return {};
    case Kind::Refused: return "refused by the target" + at + why;
    case Kind::Failed: return "failed" + at + why;
    case Kind::Partial:
      if (bytesTotal == 0) return "partial" + at + why;  // a view shown in part: no bytes to count
      return "partial" + at + " (" + std::to_string(bytesDone) + " of " + std::to_string(bytesTotal) + " bytes)" +
             why;
  }
  return {};
}

const char* OutcomeKindName(Outcome::Kind kind) {
  switch (kind) {
    case Outcome::Kind::Done: return "done";
    case Outcome::Kind::Refused: return "refused";
    case Outcome::Kind::Failed: return "failed";
    case Outcome::Kind::Partial: return "partial";
  }
  return "";
}

std::vector<std::string> OutcomeLogLines(const Outcome& outcome) {
  std::vector<std::string> lines = outcome.log;
  if (!outcome.done()) {
    std::string v = outcome.verdict();
    // Safe to index and shift: a verdict that is not done starts with a lower-case ASCII letter.
    v[0] = static_cast<char>(v[0] - 'a' + 'A');
    // Before the prompt line that closes a transfer's lines, if there is one.
    const bool prompt = !lines.empty() && lines.back() == ">";
    // The lines "a" and ">" become "a", "Failed at WO: why." and ">", so the prompt stays last.
    lines.insert(prompt ? lines.end() - 1 : lines.end(), v + ".");
  }
  return lines;
}

void LogOutcome(MessageLog& log, const Outcome& outcome) {
  for (const std::string& line : OutcomeLogLines(outcome)) log.addLine(line);
}

}  // namespace tv
