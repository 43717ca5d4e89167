// How an operation's result reaches Python: every operation of the module
// turns what its core returned into one Outcome, and raiseFor() is the one
// place that decides which exception a caller sees.
//
//   tessvane.Error      every failure of the module
//   tessvane.Refused    the target refused the command ("ER", "Error")
//   tessvane.Failed     a step failed: .step names it, .reason says why
//   tessvane.Partial    a transfer stopped part way: .done of .total bytes
//   tessvane.LinkError  (a Failed) no device, no answer, the connection lost
//                       or the serial server busy
//   tessvane.RefusedError  the target refused (every Refused is one) or what
//                       was written reads back otherwise (ReadBackError, also
//                       a Failed)
//
// Every exception carries .fault: the link's name for what went wrong with
// the exchange behind it ("refused", "no reply", "garbled reply",
// "connection lost", "server busy"), or None.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <string>

#include "link/link_fault.h"

namespace tv {
class Link;
}

namespace tv::py {

struct Outcome {
  enum class Kind { Ok, Refused, Failed, Partial };
  Kind kind = Kind::Ok;
  std::string step;     // the step that failed or stopped ("length", "read", "connect", ...)
  std::string reason;   // what happened, in the tool's words
  uint64_t done = 0;    // Partial: bytes (or rows of a listing) moved
  uint64_t total = 0;   // Partial: bytes there were to move
  std::optional<uint64_t> offset;  // where it happened, when known
  // What lies behind a failure, when the module knows: the link (no device,
  // no answer, the connection lost) or a read-back that differs.
  enum class Cause { None, Link, ReadBack };
  Cause cause = Cause::None;
  // The link's fault behind the verdict (None: not known yet; raiseFor()
  // takes it from the call's exchanges where they explain the verdict).
  LinkFault fault = LinkFault::None;
  // The verdict is that an exchange of the call did not give its answer
  // (whatever its step is called): the call's last link failure says why.
  bool exchangeFailed = false;

  bool ok() const { return kind == Kind::Ok; }
  static Outcome success() { return {}; }
  static Outcome refused(std::string step, std::string reason) {
    Outcome o;
    o.kind = Kind::Refused;
    o.step = std::move(step);
    o.reason = std::move(reason);
    return o;
  }
  static Outcome failed(std::string step, std::string reason) {
    Outcome o;
    o.kind = Kind::Failed;
    o.step = std::move(step);
    o.reason = std::move(reason);
    return o;
  }
  static Outcome partial(std::string step, std::string reason, uint64_t done, uint64_t total) {
    Outcome o;
    o.kind = Kind::Partial;
    o.step = std::move(step);
    o.reason = std::move(reason);
    o.done = done;
    o.total = total;
    return o;
  }
  Outcome& because(Cause c) {
    cause = c;
    return *this;
  }
  Outcome& afterFailedExchange() {
    exchangeFailed = true;
    return *this;
  }
};

// Creates tessvane.Error and its subclasses in the module.
void registerErrors(pybind11::module_& m);

// Does nothing for success; otherwise raises the matching exception (the GIL
// must be held). `data`, when given, is what the operation got before it stopped (.data).
void raiseFor(const Outcome& outcome, const pybind11::object& data = pybind11::none());

// What the link came to in the call under way, for raiseFor(): noted when
// the call's exchanges are over (the link lost, its last failure), forgotten
// when a call starts, so a failure of an earlier call is never blamed.
void noteLink(const Link& link);
void forgetLink();

}  // namespace tv::py
