#include "python/errors.h"

#include <pybind11/pybind11.h>

#include <utility>

#include "link/link.h"

namespace tv::py {

namespace pyb = pybind11;

namespace {

// The exception classes, created once at import.
pyb::object gError, gRefused, gFailed, gPartial, gLinkError, gRefusedError, gReadBackError;

// What the link came to in the call under way on this thread.
struct LinkRecord {
  bool lost = false;
  std::string lostReason;
  LinkFailure failure;
};
thread_local LinkRecord tLink;

// base may be one class or a tuple of classes. The new reference is taken over by cls, and a null
// result means Python already has an error pending, which is thrown on.
pyb::object makeClass(pyb::module_& m, const char* name, const pyb::object& base, const char* doc) {
  pyb::object cls = pyb::reinterpret_steal<pyb::object>(
      PyErr_NewExceptionWithDoc((std::string("tessvane.") + name).c_str(), doc, base.ptr(), nullptr));
  if (!cls) throw pyb::error_already_set();
  m.add_object(name, cls);
  return cls;
}

}  // namespace

void registerErrors(pyb::module_& m) {
  const pyb::object exception = pyb::reinterpret_borrow<pyb::object>(PyExc_Exception);
  gError = makeClass(m, "Error", exception, "Every failure of a Tessvane operation.");
  gRefusedError = makeClass(m, "RefusedError", gError,
                            "The target did not take what was sent: it refused (Refused) or it reads back "
                            "otherwise (ReadBackError).");
  gRefused = makeClass(m, "Refused", gRefusedError,
                       "The target refused the command (it answered \"ER\"). .step names the step.");
  gFailed = makeClass(m, "Failed", gError,
                      "A step failed: .step names it, .reason says why (.offset where, when known).");
  gPartial = makeClass(m, "Partial", gError,
                       "A transfer stopped part way: .done of .total bytes (rows for a listing) moved; "
                       ".data holds what came.");
  gLinkError = makeClass(m, "LinkError", gFailed,
                         "No device, no answer from the target, the connection lost (nothing more is sent: "
                         "every later call raises it too) or a serial server whose device another connection "
                         "holds.");
  gReadBackError = makeClass(m, "ReadBackError", pyb::make_tuple(gRefusedError, gFailed),
                             "What was written reads back otherwise: .offset is the first byte that differs.");
  // The classes outlive every module object: Python may tear the module down
  // in any order at exit.
  gError.inc_ref();
  gRefused.inc_ref();
  gFailed.inc_ref();
  gPartial.inc_ref();
  gLinkError.inc_ref();
  gRefusedError.inc_ref();
  gReadBackError.inc_ref();
}

void noteLink(const Link& link) {
  tLink.lost = link.connectionLost();
  tLink.lostReason = link.lostReason();
  tLink.failure = link.lastFailure();
}

void forgetLink() { tLink = {}; }

namespace {

// The link's fault given to the verdict it explains. After the connection
// was lost every verdict is the loss: nothing more it would claim about the
// target can be known. Otherwise the call's last failure explains a verdict
// that says an exchange failed, or one that names the failed command as its
// step (the core's verdicts do).
void settle(Outcome& o, const LinkRecord& link) {
  if (link.lost) {
    o.fault = LinkFault::ConnectionLost;
    o.reason = link.lostReason;
    return;
  }
  if (o.fault != LinkFault::None) return;
  const LinkFailure& f = link.failure;
  if (!f.failed() || !(o.exchangeFailed || (!f.command.empty() && f.command == o.step))) return;
  o.fault = f.fault;
  // A refusal said as one has said it all.
  if (o.kind == Outcome::Kind::Refused && f.fault == LinkFault::Refused) return;
  o.reason += " (" + f.text() + ")";
}

}  // namespace

void raiseFor(const Outcome& outcome, const pyb::object& data) {
  if (outcome.ok()) return;
  Outcome o = outcome;
  settle(o, std::exchange(tLink, LinkRecord{}));
  const bool lost = o.fault == LinkFault::ConnectionLost;
  const pyb::object* cls = &gFailed;
  if (o.cause == Outcome::Cause::Link || lost || o.fault == LinkFault::ServerBusy) {
    cls = &gLinkError;
  } else if (o.kind == Outcome::Kind::Refused || o.fault == LinkFault::Refused) {
    cls = &gRefused;
  } else if (o.kind == Outcome::Kind::Partial) {
    cls = &gPartial;
  } else if (o.cause == Outcome::Cause::ReadBack) {
    cls = &gReadBackError;
  }
  // The loss is the whole story, wherever the call was.
  std::string message = lost || o.step.empty() ? o.reason : o.step + ": " + o.reason;
  pyb::object error = (*cls)(message);
  error.attr("step") = o.step;
  error.attr("reason") = o.reason;
  error.attr("fault") = o.fault == LinkFault::None ? pyb::object(pyb::none())
                                                   : pyb::object(pyb::str(LinkFaultName(o.fault)));
  error.attr("offset") = o.offset ? pyb::cast(*o.offset) : pyb::none();
  error.attr("done") = o.done;
  error.attr("total") = o.total;
  error.attr("data") = data;
  PyErr_SetObject(cls->ptr(), error.ptr());
  throw pyb::error_already_set();
}

}  // namespace tv::py
