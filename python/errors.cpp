/*
 * Creates the Python exception classes and turns an Outcome into one of them. registerErrors() has
 * to run before the first raiseFor(), which picks a class from the outcome's kind and cause and
 * from a per-thread flag set by noteDeviceGone(), then fills in the attributes and throws.
 */
#include "python/errors.h"

#include <pybind11/pybind11.h>

#include "link/text_parse.h"

namespace tv::py {

namespace pyb = pybind11;

namespace {

// The exception classes, created once at import.
pyb::object gError, gRefused, gFailed, gPartial, gLinkError, gRefusedError, gReadBackError;

// Stays as set until the same thread calls noteDeviceGone() again; raiseFor() does not clear it.
thread_local bool tDeviceGone = false;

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

// The order matters: each class must exist before it serves as a base.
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
                         "No device, no answer from the target, or the device went away.");
  // With two bases, a handler for RefusedError catches it and so does one for Failed.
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

void noteDeviceGone(bool gone) { tDeviceGone = gone; }

// Does nothing for a good outcome and otherwise always throws, so callers need no return after it.
void raiseFor(const Outcome& o, const pyb::object& data) {
  if (o.ok()) return;
  const pyb::object* cls = &gFailed;
  if (o.kind == Outcome::Kind::Refused) cls = &gRefused;
  if (o.kind == Outcome::Kind::Partial) cls = &gPartial;
  if (o.kind == Outcome::Kind::Failed) {
    if (o.cause == Outcome::Cause::ReadBack) cls = &gReadBackError;
    // Tested last so that it wins: a read-back failure on a thread whose device is gone raises
    // LinkError. Refused and Partial keep their class even then.
    if (o.cause == Outcome::Cause::Link || tDeviceGone) cls = &gLinkError;
  }
  // Step "CP" with reason "no answer" reads "CP: no answer"; without a step the reason stands
  // alone.
  std::string message = o.step.empty() ? o.reason : o.step + ": " + o.reason;
  pyb::object error = (*cls)(message);
  error.attr("step") = o.step;
  error.attr("reason") = o.reason;
  // An unknown offset becomes None, which keeps it apart from a real offset of 0.
  error.attr("offset") = o.offset ? pyb::cast(*o.offset) : pyb::none();
  error.attr("done") = o.done;
  error.attr("total") = o.total;
  error.attr("data") = data;
  // The error must be pending in Python first, because error_already_set picks it up from there
  // when constructed.
  PyErr_SetObject(cls->ptr(), error.ptr());
  throw pyb::error_already_set();
}

}  // namespace tv::py
