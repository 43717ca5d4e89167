// How an operation's result reaches Python: every operation of the module
// turns what its core returned into one Outcome, and raiseFor() is the one
// place that decides which exception a caller sees.
//
//   tessvane.Error      every failure of the module
//   tessvane.Refused    the target refused the command ("ER")
//   tessvane.Failed     a step failed: .step names it, .reason says why
//   tessvane.Partial    a transfer stopped part way: .done of .total bytes
//   tessvane.LinkError  (a Failed) no device, no answer, or the device went away
//   tessvane.RefusedError  the target refused (every Refused is one) or what
//                       was written reads back otherwise (ReadBackError, also
//                       a Failed)
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <string>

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
  // no answer, the device went away) or a read-back that differs.
  enum class Cause { None, Link, ReadBack };
  Cause cause = Cause::None;

  bool ok() const { return kind == Kind::Ok; }
  static Outcome success() { return {}; }
  static Outcome refused(std::string step, std::string reason) {
    return {Kind::Refused, std::move(step), std::move(reason), 0, 0, std::nullopt, Cause::None};
  }
  static Outcome failed(std::string step, std::string reason) {
    return {Kind::Failed, std::move(step), std::move(reason), 0, 0, std::nullopt, Cause::None};
  }
  static Outcome partial(std::string step, std::string reason, uint64_t done, uint64_t total) {
    return {Kind::Partial, std::move(step), std::move(reason), done, total, std::nullopt, Cause::None};
  }
  Outcome& because(Cause c) {
    cause = c;
    return *this;
  }
};

// Creates tessvane.Error and its subclasses in the module.
void registerErrors(pybind11::module_& m);

// Does nothing for success; otherwise raises the matching exception (the GIL
// must be held). `data`, when given, is what the operation got before it stopped (.data).
void raiseFor(const Outcome& outcome, const pybind11::object& data = pybind11::none());

// Whether the last exchange this thread ran ended with the device gone: a
// failure raised after it is a LinkError.
void noteDeviceGone(bool gone);

}  // namespace tv::py
