// The Python module `tessvane`: connect to a target and run the operations of
// tessvane-cli from a script. Selectors, offsets and CPU numbers are ints;
// failures raise tessvane.Error and its subclasses.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <QCoreApplication>

#include "link/channel.h"
#include "link/usb_channel.h"
#include "python/debug.h"
#include "python/errors.h"
#include "python/target.h"
#include "sim/sim_channel.h"
#include "snapshot/diff.h"

namespace pyb = pybind11;
using namespace pybind11::literals;
using tv::py::DebugSessionHandle;
using tv::py::Target;

namespace {

// The USB backend's serial port needs an application object; a script has
// none of its own.
void ensureApplication() {
  // Qt allows one application object per process, so one that the host has already made, as in a
  // Python program with its own Qt interface, is used as it is. The check also makes a second call
  // harmless.
  if (QCoreApplication::instance()) return;
  // QCoreApplication takes argc by reference and keeps using argc and argv for as long as it
  // lives. The three variables are therefore static: as plain locals they would be gone when this
  // function returns, while the application still refers to them.
  static int argc = 1;
  static char name[] = "tessvane";
  // The array ends with a null pointer, as the argv of a main() does, and argc counts the one name
  // before it. The name sits in a writable array because argv is an array of char*, which a string
  // literal cannot initialise in C++.
  static char* argv[] = {name, nullptr};
  // The object is made once and never deleted. It lives until the process ends, so no destructor
  // of it runs among the interpreter's own teardown, and the backends can count on it at any time
  // after the import.
  static QCoreApplication* app = new QCoreApplication(argc, argv);
  (void)app;
}

}  // namespace

// Runs once, when a script first imports the module, and sets up in a fixed order: the error
// classes, the application object, the two device backends, then the functions and classes. The
// functions may be defined before the classes they return, because pybind11 looks up the Python
// type of a returned object when the call is made, and by then the whole body has run. An
// exception that leaves this body makes the import itself fail.
PYBIND11_MODULE(tessvane, m) {
  m.doc() =
      "Tessvane for scripts: connect to a processor system and read, write and control it with the operations of "
      "tessvane-cli.\n\n"
      "    import tessvane\n"
      "    with tessvane.connect(\"sim\") as t:\n"
      "        print(t.cpus, t.length(0x24), t.read(0x24, 0, 16).hex())\n";

  // Comes before the rest so that the exception classes exist by the time anything bound below can
  // raise them. Nearly every method of Target ends in raiseFor(), which depends on them.
  tv::py::registerErrors(m);
  // The device list as the programs fill it: USB serial bridges and the
  // simulated target ("tty:" and "tcp:" are the link's own).
  ensureApplication();
  // Needs the application object made on the line above, so the two calls must keep their order.
  // Both backends are installed at import and not in connect(), because devices() has to list
  // their devices before any Target exists.
  tv::installUsbBackend();
  tv::sim::installSimBackend();

  // The list is asked from the factory at each call and nothing is kept here, so a script that
  // waits for an adapter to be plugged in can simply call it again.
  m.def(
      "devices", [] { return tv::DeviceFactory::instance().list(); },
      "The devices that can be chosen now (as tessvane-cli devices lists them).");

  // Works on bytes alone and needs no connection. The base only shifts the offsets reported: with
  // base 0x100 and a first instruction of 2 bytes, the rows start at 0x100 and 0x102. Leaving it
  // out numbers the bytes from 0.
  m.def("decode", &tv::py::decodeInstructions, "isa"_a, "data"_a, "base"_a = 0,
        "Decodes bytes (in memory order, the first at offset `base`) with an instruction-set file, as tessvane-cli "
        "decode does: dicts with offset, length, code (the bytes, last first) and text. An instruction of length 0 "
        "stops the walk and raises tessvane.Failed with the rows so far in .data.");

  // Bound as a lambda because the work has three stages that no single core function covers: open
  // both files, compare them, and turn the result into Python objects. The GIL stays held
  // throughout, so other Python threads wait while two large files are compared.
  m.def(
      "diff",
      [](const std::string& first, const std::string& second) {
        tv::snapshot::SnapshotFile a, b;
        std::string error;
        // The files are opened left to right and the second is not tried once the first has
        // failed, so the error text belongs to the file that failed first. Both share one string
        // for it, which is enough because at most one of them can fail here.
        if (!a.open(first, &error) || !b.open(second, &error)) {
          // A comparison takes place without a device. The link noted by an earlier failed call is
          // dropped first, so that raiseFor() has no old connection fault to add to a plain file
          // error.
          tv::py::forgetLink();
          // Throws, as the outcome is a failure, so the comparison below is reached only with both
          // snapshots open.
          tv::py::raiseFor(tv::py::Outcome::failed("diff", error));
        }
        // The result takes the way through JSON text: DiffJson() writes it and Python's own json
        // module parses it into dicts and lists. A script thus sees the structure that the JSON
        // output has, and a member added to DiffJson() appears here without a second conversion to
        // maintain.
        return pyb::module_::import("json").attr("loads")(tv::snapshot::DiffJson(tv::snapshot::DiffSnapshots(a, b)));
      },
      "first"_a, "second"_a,
      "Compares two snapshot files (no device) as tessvane-cli diff --json does: per CPU the registers that "
      "differ, objects created, deleted and changed with their byte ranges, process state changes and new "
      "error-log records.");

  // The optional arguments default to None and arrive as empty std::optional values. That lets the
  // Target constructor tell \"not given\", where the settings file decides, from a value such as
  // binary=False, which overrides it.
  m.def(
      "connect",
      [](const std::string& device, std::optional<std::string> settings, std::optional<bool> binary,
         std::optional<int32_t> blockSize, std::optional<int> timeoutMs) {
        // The braces fill ConnectOptions member by member, so their order must follow its
        // declaration. The constructor connects and throws when that fails, so a script gets
        // either a connected Target or an exception. The unique_ptr passes ownership to Python,
        // which destroys the Target with its last reference.
        return std::make_unique<Target>(tv::py::ConnectOptions{device, settings, binary, blockSize, timeoutMs});
      },
      "device"_a, "settings"_a = pyb::none(), "binary"_a = pyb::none(), "block_size"_a = pyb::none(),
      "timeout_ms"_a = pyb::none(),
      "Connects to a device (\"sim\", \"sim:FILE\", \"tcp:HOST:PORT\", \"tty:PATH\" or a USB serial number; \"\" "
      "takes the settings file's) and returns a Target. settings: the settings file (default: the stored one); "
      "binary, block_size: the transfer mode and bytes per command (None: the settings file's); timeout_ms: how "
      "long to wait for the target to answer (default 3000). Raises tessvane.LinkError (a Failed) when it cannot "
      "connect, saying why (a busy serial server's words, what came instead of the target's prompt).");

  // Entering a with block hands back the same object by reference, so no second owner of the link
  // comes into being. The exit handler ignores the exception details it is given and returns None,
  // which means that an error raised inside the block goes on to the caller after the device is
  // closed. Arguments named cpu default to None and reach the methods as an empty optional. Where
  // a method returns less than was asked, the docstrings name the exception whose .data holds the
  // rest, so callers should catch it and not test for short results.
  pyb::class_<Target>(m, "Target", "A connected processor system. Use it as a context manager or call close().")
      .def("__enter__", [](Target& t) -> Target& { return t; }, pyb::return_value_policy::reference)
      .def("__exit__", [](Target& t, const pyb::args&) { t.close(); })
      .def("close", &Target::close, "Closes the device; the Target cannot be used afterwards.")
      .def_property_readonly("is_open", &Target::isOpen,
                             "False once closed, and once the connection was lost: every call then raises "
                             "tessvane.LinkError with the loss.")
      .def_property_readonly("device", &Target::device, "The device connected to.")
      .def_property_readonly("binary", &Target::binary, "Whether transfers are in binary mode.")
      .def_property_readonly("block_size", &Target::blockSize, "Bytes per read or write command.")
      .def_property_readonly("attached_cpu", &Target::attachedCpu, "The number of the CPU the link is attached to.")
      .def_property_readonly("cpus", &Target::cpus, "The CPU numbers of the target, as ints.")
      .def("length", &Target::length, "selector"_a, "cpu"_a = pyb::none(), "The length of an object in bytes.")
      .def("read", &Target::read, "selector"_a, "offset"_a = 0, "count"_a = pyb::none(), "cpu"_a = pyb::none(),
           "progress"_a = pyb::none(),
           "Reads `count` bytes of an object from `offset` (default: to its end) and returns bytes. A read that "
           "stops short raises tessvane.Partial with what came in .data. progress(done, total) is called between "
           "blocks; returning False stops the read.")
      .def("write", &Target::write, "selector"_a, "offset"_a, "data"_a, "cpu"_a = pyb::none(), "verify"_a = true,
           "progress"_a = pyb::none(),
           "Writes bytes into an object at `offset` and returns the count. verify reads them back: a difference "
           "raises tessvane.Failed naming the first differing offset. A refusal raises tessvane.Refused.")
      .def("tree", &Target::tree, "cpu"_a = pyb::none(),
           "The processes as the object tree shows them: dicts with text, kind (\"process\", \"pso\", \"object\", "
           "\"export_table\", \"import_table\"), selector, ref and children.")
      .def("registers", &Target::registers, "cpu"_a = pyb::none(),
           "The system register block: raw (128 bytes), its decoded lines (style, text) and registers (name, "
           "offset in the block, fields of name and value).")
      .def("descriptor_table", &Target::descriptorTable, "cpu"_a = pyb::none(), "progress"_a = pyb::none(),
           "The descriptor table: one dict per entry (selector, kind, base, task_id, dpl, links, limits, owner, "
           "state and the listing's cells).")
      .def("processes", &Target::processes, "cpu"_a = pyb::none(),
           "The processes with a PSO (tessvane-cli ps): dicts with name, selector (the code object), pso and state "
           "(\"active\" or \"suspended\").")
      .def("status", &Target::status, "cpu"_a = pyb::none(),
           "The CPU's status report: title (its first line), fields (name, value) and lines.")
      .def("interrupt_table", &Target::interruptTable, "cpu"_a = pyb::none(),
           "The interrupt table: table_selector, entries and rows (interrupt, the listing's cells, state).")
      .def("error_log", &Target::errorLog, "cpu"_a = pyb::none(), "keep"_a = true,
           "The system error log, newest first: start, end, rows (slot, cells, state) and cleared. keep=False "
           "clears the records shown; records that could not be cleared raise tessvane.Failed.")
      .def("object_view", &Target::objectView, "view"_a, "selector"_a, "name"_a = pyb::none(), "cpu"_a = pyb::none(),
           "A view of the object browser as lines (style, text): \"pso\" (of a PSO), \"process\" (the process "
           "description of a code object; name: the title's process name, default from the process list), "
           "\"exports\" or \"imports\" (of a code object).")
      .def("send", &Target::send, "text"_a,
           "Sends a raw command line exactly as given (with a CR, never routed to another CPU) and returns the "
           "bytes that came back within the read time-out; nothing raises tessvane.Failed.")
      .def("disassemble", &tv::py::disassemble, "selector"_a, "offset"_a = 0, "count"_a = 256, "isa"_a,
           "cpu"_a = pyb::none(),
           "Reads `count` bytes of a code object from `offset` (to its end at most) and decodes them with an "
           "instruction-set file, as tessvane-cli disasm does: dicts with offset, length, code and text.")
      .def("events", &Target::breakpointEvents,
           "Fetches the breakpoint log of every CPU: dicts with cpu, offset (the code offset) and pso.")
      .def("delete", &Target::deleteObject, "selector"_a, "cpu"_a = pyb::none(),
           "Deletes an object (\"DO\"): selector and the target's reply. A refusal raises tessvane.Refused, a reply "
           "that did not come whole tessvane.Failed.")
      .def("create", &Target::createProcess, "selector"_a, "parameter"_a = 0, "cpu"_a = pyb::none(),
           "Creates a process suspended (by its code object's selector); returns its node.")
      .def("run", &Target::runProcess, "selector"_a, "parameter"_a = 0, "cpu"_a = pyb::none(),
           "Runs a process (creating it first unless suspended); returns its node.")
      .def("stop", &Target::stopProcess, "selector"_a, "cpu"_a = pyb::none(), "Stops a process; returns its node.")
      .def("kill", &Target::killProcess, "selector"_a, "cpu"_a = pyb::none(), "Kills a process; returns its node.")
      .def("pass_parameter", &Target::passParameter, "selector"_a, "parameter"_a, "cpu"_a = pyb::none(),
           "Writes a parameter into the current context of a process: pso, offset, written, message.")
      .def("save_object", &Target::saveObject, "selector"_a, "path"_a, "cpu"_a = pyb::none(),
           "progress"_a = pyb::none(), "Saves an object to a host file; returns the bytes saved.")
      .def("load_object", &Target::loadObject, "path"_a, "cpu"_a = pyb::none(), "dpl"_a = 3, "readable"_a = true,
           "writable"_a = true, "network"_a = false, "task_id"_a = 0, "progress"_a = pyb::none(),
           "Creates an object from a host file; returns its selector.")
      .def("save_memory", &Target::saveMemory, "address"_a, "length"_a, "path"_a, "cpu"_a = pyb::none(),
           "progress"_a = pyb::none(), "Saves a physical memory block to a host file; returns the bytes saved.")
      .def("flash_files", &Target::flashFiles, "cpu"_a = pyb::none(), "The names in the flash file store.")
      .def("flash_put", &Target::flashPut, "selector"_a, "name"_a, "cpu"_a = pyb::none(),
           "Saves an object to the flash as file `name`; raises unless the file list shows it afterwards.")
      .def("flash_load", &Target::flashLoad, "name"_a, "cpu"_a = pyb::none(),
           "Loads a flash file into a new object and returns its selector.")
      .def("flash_rm", &Target::flashRemove, "name"_a, "cpu"_a = pyb::none(),
           "Deletes a flash file; raises unless the file list no longer shows it.")
      .def("flash_erase", &Target::flashErase, "security_code"_a, "cpu"_a = pyb::none(),
           "Erases the whole flash store; raises unless the file list reads back empty.")
      .def("perf_sample", &Target::perfSample, "cpu"_a = pyb::none(),
           "One sample of a CPU's performance counters: max, avg and min, as ints.")
      .def("perf_setup", &Target::perfSetup, "cpu"_a, "accumulation_us"_a = pyb::none(), "state"_a = pyb::none(),
           "switching_included"_a = pyb::none(), "process"_a = pyb::none(), "code"_a = pyb::none(),
           "Writes the performance monitor set-up of a CPU (tessvane-cli perf-setup): what is not given stays as "
           "the settings file has it; stored in the settings file (CPU 00 has no keys there). state: \"Ever\", "
           "\"Sleep state\", \"Exception\", \"Interrupt\", \"System messages\" or \"Regular messages\". Returns "
           "the set-up written (accumulation_us, state, switching_included, process, code, pmcr, stored).")
      .def("snapshot", &Target::snapshot, "path"_a, "cpus"_a = pyb::none(), "resume"_a = false,
           "progress"_a = pyb::none(),
           "Reads every CPU (or those of `cpus`) into one snapshot file: path, cpus, objects, bytes_read, failures. "
           "Failed reads raise tessvane.Failed (the file is written; .data lists them); a stopped capture raises "
           "tessvane.Partial and resume=True continues it.")
      .def(
          "debug",
          [](Target& t, uint32_t selector, uint32_t parameter, std::optional<int> cpu, std::optional<std::string> isa) {
            // The session is built on a reference to the Target and must not outlive it. The
            // keep_alive policy below ties the two: the returned object (0) holds the first
            // argument (1), so the Target stays in memory while the session exists even if the
            // script drops its own variable. It does not stop the script from closing the Target,
            // which is why the session has an is_open of its own.
            return std::make_unique<DebugSessionHandle>(t, selector, parameter, cpu, isa);
          },
          "selector"_a, "parameter"_a = 0, "cpu"_a = pyb::none(), "isa"_a = pyb::none(), pyb::keep_alive<0, 1>(),
          "Opens a debug session on a process (creating it suspended when it has no PSO; a running process is "
          "refused). isa: an instruction-set file for the code view (default: the settings file's). Returns a "
          "DebugSession.")
      .def("autorun", &Target::autorun,
           "The autorun list of the attached CPU: dicts with name, cpu, parameter and run.")
      .def("set_autorun", &Target::setAutorun, "rows"_a,
           "Writes the autorun list of the attached CPU (dicts with name, cpu, parameter, run) and reads it back: "
           "a difference raises tessvane.Failed.");

  // Instances come from Target.debug() alone, as no constructor is bound. Leaving a with block
  // calls close(), also when the block ends by an exception, so breakpoint code is put back on
  // that way out too. Since close() can raise, a with block may end with tessvane.Failed although
  // its body ran through. A wait() that returns None has only run out of time, and can be called
  // again.
  pyb::class_<DebugSessionHandle>(m, "DebugSession",
                                  "A process under the debugger. Use it as a context manager or call close(), "
                                  "which stops the process and puts back the code of every breakpoint.")
      .def("__enter__", [](DebugSessionHandle& d) -> DebugSessionHandle& { return d; },
           pyb::return_value_policy::reference)
      .def("__exit__", [](DebugSessionHandle& d, const pyb::args&) { d.close(); })
      .def_property_readonly("is_open", &DebugSessionHandle::isOpen,
                             "False once closed, and once its target is closed or its connection lost.")
      .def_property_readonly("ip", &DebugSessionHandle::ip, "The instruction pointer of the current context.")
      .def_property_readonly("pso", &DebugSessionHandle::pso, "The selector of the process's PSO.")
      .def_property_readonly("x32", &DebugSessionHandle::x32, "Whether the context is in X32 mode.")
      .def_property_readonly("caption", &DebugSessionHandle::caption)
      .def_property_readonly("breakpoints", &DebugSessionHandle::breakpoints, "The offsets of the breakpoints.")
      .def("registers", &DebugSessionHandle::registers,
           "Reads the context again: ip, x32, gpr, adr and csr (rows of cells as the register display shows "
           "them) and the raw image.")
      .def("code", &DebugSessionHandle::code, "The rows of the code view: offset, code, instruction.")
      .def("toggle_breakpoint", &DebugSessionHandle::toggleBreakpoint, "offset"_a,
           "Sets a breakpoint at a code offset, or removes the one there; True when one is set afterwards.")
      .def("run", &DebugSessionHandle::run, "Lets the process run from its breakpoint.")
      .def("step", &DebugSessionHandle::step, "Steps one instruction; returns the offset it stops at next.")
      .def("run_to", &DebugSessionHandle::runTo, "offset"_a, "Runs the process to a code offset.")
      .def("wait", &DebugSessionHandle::wait, "timeout_ms"_a = 5000,
           "Waits for the process to reach a breakpoint: its offset, or None when none was reached in time.")
      .def("close", &DebugSessionHandle::close,
           "Stops the process and puts back the code of every breakpoint; raises tessvane.Failed when some "
           "could not be put back.");
}
