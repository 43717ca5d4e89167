/*
 * Carries out the operations of a connected target for Python: it opens the link from the settings
 * and the caller's choices, runs core functions on it and turns their results into dicts, lists
 * and bytes. Nearly all methods have the same shape: check arguments, run the core call as a
 * callable inside exchange(), then build Python objects and raise errors after it returns. The
 * callables leave their findings in local variables, and link_, prefix_ and cpu_ are the state
 * they share. Core verdicts pass through fromCore() to raiseFor(), which throws unless the outcome
 * is good, so code after it runs on success only.
 */
#include "python/target.h"

#include <pybind11/stl.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <vector>

#include "browser/browser_views.h"
#include "browser/object_deletion.h"
#include "browser/process_list.h"
#include "debugger/breakpoint_log.h"
#include "link/object_write.h"
#include "link/text_parse.h"
#include "ops/autorun.h"
#include "ops/file_transfer.h"
#include "ops/flash_files.h"
#include "ops/ops_common.h"
#include "ops/process_control.h"
#include "perfmon/perf_monitor.h"
#include "snapshot/capture.h"
#include "perfmon/perf_params.h"
#include "sysviews/descriptor_table.h"
#include "sysviews/error_log.h"
#include "sysviews/interrupt_table.h"
#include "sysviews/status_views.h"
#include "sysviews/system_registers.h"
#include "views/tree_nodes.h"
#include "views/view_session.h"

namespace tv::py {

namespace {

// Milliseconds; used when the caller gives no timeout_ms. The docstring of connect() names the
// same figure and has to change with it.
constexpr int kDefaultConnectTimeoutMs = 3000;

// A Python progress callable as the cores' callback: called with the GIL
// held; an exception it raises stops the transfer and is raised again once
// the exchange is over.
class ProgressBridge {
 public:
  explicit ProgressBridge(pyb::object callable) : callable_(std::move(callable)) {}
  // Dropping a reference to a Python object needs the GIL. The reference is released here, under
  // the lock taken for it, which leaves an empty handle for the member's own destructor to deal
  // with.
  ~ProgressBridge() {
    pyb::gil_scoped_acquire gil;
    callable_ = pyb::object();
  }

  bool empty() const { return callable_.is_none(); }
  TransferProgress callback() {
    // With None as the callable an empty function is returned, so the cores see that no progress
    // is wanted and do not take the GIL for nothing.
    if (empty()) return {};
    // The function holds a pointer to this bridge, so the bridge must outlive every use of it. The
    // callers keep the bridge as a local declared before the exchange.
    return [this](uint64_t done, uint64_t total) {
      // Taken for each report, because the transfer runs in code that need not hold the GIL.
      pyb::gil_scoped_acquire gil;
      try {
        pyb::object answer = callable_(done, total);
        // A callable that returns nothing lets the transfer go on, so a simple print function will
        // do. Any other answer is read as a truth value, and False stops it.
        return answer.is_none() || answer.cast<bool>();
      } catch (pyb::error_already_set& e) {
        // A Python exception must not travel through the core's transfer code. It is stored, the
        // transfer is told to stop, and rethrow() raises it once the exchange has ended.
        error_ = std::current_exception();
        return false;
      }
    };
  }
  // With the GIL held: raises what the callable raised.
  void rethrow() const {
    // Callers use this before raiseFor(). The stopped transfer also yields a Partial outcome, and
    // raising that first would hide the script's own exception.
    if (error_) std::rethrow_exception(error_);
  }

 private:
  pyb::object callable_;
  std::exception_ptr error_;
};

}  // namespace

// The cores' verdict as the module's Outcome: the one mapping (raiseFor()
// gives it the link's fault where the core has not).
Outcome fromCore(const tv::Outcome& o) {
  Outcome out;
  switch (o.kind) {
    // Returns at once, as a success has no fault to carry over.
    case tv::Outcome::Kind::Done: return Outcome::success();
    case tv::Outcome::Kind::Refused: out = Outcome::refused(o.step, o.reason); break;
    case tv::Outcome::Kind::Partial: out = Outcome::partial(o.step, o.reason, o.bytesDone, o.bytesTotal); break;
    case tv::Outcome::Kind::Failed:
      out = Outcome::failed(o.step, o.reason);
      // A failure in the read-back step means that the target answered but holds other data.
      // Marking the cause keeps it apart from a failure of the link.
      if (o.step == kStepReadBack) out.cause = Outcome::Cause::ReadBack;
      break;
  }
  // Shared by the three kinds that are not Done, so whatever fault the core has already found is
  // kept.
  out.fault = o.fault;
  return out;
}

namespace {

Outcome outcomeOf(const TransferResult& r, const char*) { return fromCore(r.outcome); }
Outcome outcomeOf(const ProcessCommandResult& r, uint32_t) { return fromCore(r.outcome); }
Outcome outcomeOf(const PassParameterResult& r) { return fromCore(r.outcome); }

// A name as it can be shown: bytes outside printable ASCII as \xNN.
std::string escapedText(const std::string& text) {
  std::string out;
  // The loop variable is unsigned so that bytes from 80h up compare as large values and not as
  // negative ones. Byte 7, for example, comes out as the four characters \x07, while a letter
  // passes unchanged.
  for (unsigned char c : text) out += c >= 0x20 && c < 0x7F ? std::string(1, static_cast<char>(c)) : "\\x" + Hex(c, 2);
  return out;
}

Outcome outcomeOf(const AutorunWriteResult& w) {
  Outcome o = fromCore(w.outcome);
  // The offset is filled in only when all steps ran and the read-back still differs; it is then
  // the first mismatch. When a step failed, there is no position to report.
  if (!o.ok() && w.failedStep == AutorunStep::None && w.readBack && !w.mismatches.empty()) o.offset = w.mismatches.front();
  return o;
}

// Calls itself for the children, so a process comes out with its whole subtree. The keys active
// and suspended exist on process nodes only; a script must look at kind before it reads them. Both
// can be False.
pyb::dict nodeDict(const TreeNode& n) {
  pyb::dict d;
  d["text"] = n.text;
  d["kind"] = NodeKindName(n.kind);
  d["selector"] = n.selector;
  d["ref"] = n.ref;
  if (n.kind == NodeProcess) {
    d["active"] = n.state == ProcessState::Active;
    d["suspended"] = n.state == ProcessState::Suspended;
  }
  pyb::list children;
  for (const TreeNode& c : n.children) children.append(nodeDict(c));
  d["children"] = children;
  return d;
}

pyb::list nodeList(const std::vector<TreeNode>& nodes) {
  pyb::list out;
  for (const TreeNode& n : nodes) out.append(nodeDict(n));
  return out;
}

pyb::list lineList(const ViewLines& lines) {
  pyb::list out;
  for (const ViewLine& l : lines) {
    pyb::dict d;
    d["style"] = std::string(LineStyleName(l.style));
    d["text"] = l.text;
    out.append(d);
  }
  return out;
}

pyb::list fieldList(const std::vector<ViewField>& fields) {
  pyb::list out;
  for (const ViewField& f : fields) {
    pyb::dict d;
    d["name"] = f.name;
    d["value"] = f.value;
    out.append(d);
  }
  return out;
}

// A listing as rows {"cells": {title: text}, "state": ...}; `row` adds typed
// members to a row.
pyb::list tableRows(const TableView& t, const std::function<void(size_t, pyb::dict&)>& row = {}) {
  // Turns a core table view into plain Python rows, which stay valid after the view is gone. Cells
  // are keyed by column title, so a script does not depend on the order of the columns.
  pyb::list rows;
  const auto& titles = t.titles();
  for (size_t r = 0; r < t.rowCount(); ++r) {
    pyb::dict d;
    // Runs before the common members are set, so a callback cannot replace state or cells: a key
    // of that name would be overwritten below.
    if (row) row(r, d);
    d["state"] = std::string(RowStateName(t.rowState(r)));
    pyb::dict cells;
    for (size_t c = 0; c < titles.size(); ++c) cells[pyb::str(titles[c])] = t.cell(r, c);
    d["cells"] = cells;
    rows.append(d);
  }
  return rows;
}

// A view that failed raises its error; one shown in part raises Partial with
// what it has (.data).
void raiseForView(const tv::Outcome& outcome, const pyb::object& data) {
  if (outcome.done()) return;
  // Data goes along with a Partial outcome only. For any other failure None is passed, so
  // half-filled results are not taken for an answer.
  raiseFor(fromCore(outcome), outcome.kind == tv::Outcome::Kind::Partial ? data : pyb::object(pyb::none()));
}

}  // namespace

// ----- the session -----

Target::Target(const ConnectOptions& o) {
  // Clears the link noted by an earlier call before anything here can fail, so an error about the
  // settings file does not carry the fault of another connection.
  forgetLink();
  std::string path = o.settingsFile.value_or(defaultSettingsPath());
  settingsPath_ = path;
  std::string error;
  // Only a file the caller named has to exist. A missing file at the default path is left to
  // loadFile() to judge.
  if (o.settingsFile && !std::filesystem::exists(path))
    raiseFor(Outcome::failed("settings", "the settings file " + path + " does not exist"));
  if (!settings_.loadFile(path, WindowRect{}, &error))
    raiseFor(Outcome::failed("settings", "cannot read the settings file " + path + ": " + error));
  // Must come before the overrides below. The settings give the starting values, and the arguments
  // of connect() then replace them.
  ws_.applySettings(settings_);
  // Set before the block size is checked, because the largest block allowed depends on the mode.
  if (o.binary) link_.BinaryMode = *o.binary;
  if (o.blockSize) {
    const int32_t block = *o.blockSize;
    // Checked against the mode now in force, which may come from the settings file and not from
    // the caller. The error text names that mode, so the limit makes sense to someone who gave
    // only block_size.
    if (block < 1 || block > Link::MaxBlockSize(link_.BinaryMode))
      throw pyb::value_error("block_size " + std::to_string(block) + " cannot be carried in " +
                             (link_.BinaryMode ? "binary" : "text") + " mode: use 1 to " +
                             std::to_string(Link::MaxBlockSize(link_.BinaryMode)));
    link_.BlockSize = block;
  }
  // An empty device leaves the one from the settings in place. If that is empty too, the next
  // check raises ValueError before any port is touched.
  if (!o.device.empty()) sup_.deviceId = o.device;
  if (sup_.deviceId.empty())
    throw pyb::value_error("no device chosen: give one (\"sim\", \"tcp:HOST:PORT\", \"tty:PATH\", ...) or store one "
                           "in the settings file");
  const int timeoutMs = o.timeoutMs.value_or(kDefaultConnectTimeoutMs);
  if (timeoutMs < 1) throw pyb::value_error("timeout_ms must be at least 1");

  // Declared outside the block because raiseFor() makes Python exceptions and must wait until the
  // GIL is back. It stays as constructed when the connection succeeds.
  Outcome outcome;
  {
    // The GIL is given up before the mutex is awaited. A thread that holds the mutex may need the
    // GIL for a progress call, and waiting for one while holding the other would stop both for
    // good. On leaving the block the mutex is freed first and the GIL taken back afterwards.
    pyb::gil_scoped_release release;
    std::lock_guard lock(mutex_);
    // The state says how far the connection got. The branches below turn each stage into its own
    // message, so the order of the tests matters: a busy server or a lost connection is reported
    // as such before the state itself is looked at.
    const ConnectionStateValue state = sup_.connect(timeoutMs);
    const std::string& id = sup_.deviceId;
    if (state == Connected) {
      // A connected link is not yet enough: without the whole CPU list the target counts as not
      // connected, as the cpus property and snapshot() rely on it.
      if (!sup_.cpuListRead())
        outcome = Outcome::failed("connect", "the target on " + id + " answered but its CPU list did not come whole")
                      .afterFailedExchange();
    } else if (sup_.serverBusy()) {
      // The server's own words, as it said them.
      std::string message = sup_.openError();
      // The text is joined into a longer sentence, so its capital is made small. The check for an
      // empty message comes first, as there would be no character to replace.
      if (!message.empty()) message[0] = 'c';
      outcome = Outcome::failed("connect", message + " (still so after " + std::to_string(timeoutMs) + " ms)");
      outcome.fault = LinkFault::ServerBusy;
    } else if (!sup_.lostError().empty()) {
      outcome = Outcome::failed("connect", sup_.lostError() + " while connecting");
      outcome.fault = LinkFault::ConnectionLost;
    } else if (state == Disconnected) {
      // The supervisor's own reason is preferred, and the general text is used when it has none.
      // Either way the message is not empty, so its first character can be replaced.
      std::string message = sup_.openError().empty() ? "Cannot open device " + id : sup_.openError();
      message[0] = 'c';
      outcome = Outcome::failed("connect", message);
    } else if (state == PortOpened) {
      // Bytes that came but were no prompt are quoted in the message, since they often show what
      // is wrong, such as a different device at the other end. With nothing received, that part is
      // left out.
      const std::string& came = sup_.wakeInput();
      outcome = Outcome::failed("connect", "the target on " + id + " does not answer (no reply to the wake-up prompt "
                                           "within " + std::to_string(timeoutMs) + " ms" +
                                           (came.empty() ? std::string()
                                                         : "; what came is not the target's prompt: \"" +
                                                               QuoteBytes(came) + "\"") +
                                           ")");
      outcome.fault = LinkFault::NoReply;
    } else {
      // The state left over: the port is open and the target spoke, but the connection did not
      // reach the point where the CPU is known.
      outcome = Outcome::failed("connect", "the target on " + id + " answered but its CPU number could not be read")
                    .afterFailedExchange();
    }
    if (!outcome.ok()) {
      outcome.cause = Outcome::Cause::Link;
      // The link is noted before it is closed, so that the error can still draw on the state it
      // was in when it failed.
      noteLink(link_);
      // Closed here because raiseFor() will throw out of the constructor, and C++ does not run
      // ~Target() for an object whose constructor did not finish.
      link_.closeDevice();
    } else {
      // Work starts on the CPU the link is attached to; ws_ is told of the same choice so that the
      // two agree.
      cpu_ = link_.LocalCpu;
      ws_.selectCpu(cpu_);
      // Stale target output goes to the log, not into the first reply.
      sup_.CheckReceiver();
    }
  }
  raiseFor(outcome);
}

Target::~Target() {
  // Python destroys the object with the GIL held. It is released before the mutex is awaited, for
  // the same reason as in the constructor.
  pyb::gil_scoped_release release;
  std::lock_guard lock(mutex_);
  link_.closeDevice();
}

void Target::close() {
  // Waits for the mutex, so the device is not closed under a thread that holds it. The object
  // itself stays, and later operations meet the check in requireOpen().
  pyb::gil_scoped_release release;
  std::lock_guard lock(mutex_);
  link_.closeDevice();
}

// Both tests are needed, as a link can still be open on this side when its connection has been
// lost.
bool Target::isOpen() const { return link_.isOpen() && !link_.connectionLost(); }
std::string Target::device() const { return sup_.deviceId; }
bool Target::binary() const { return link_.BinaryMode; }
int32_t Target::blockSize() const { return link_.EffectiveBlockSize(); }
int Target::attachedCpu() const { return link_.LocalCpu; }

pyb::list Target::cpus() const {
  pyb::list out;
  for (uint8_t c : sup_.cpus()) out.append(static_cast<int>(c));
  return out;
}

void Target::requireOpen() const {
  forgetLink();
  // A loss is looked at before the closed state, so the script is told the reason for it and not
  // merely that the target is closed.
  if (link_.connectionLost()) {
    Outcome lost = Outcome::failed("link", link_.lostReason()).because(Outcome::Cause::Link);
    lost.fault = LinkFault::ConnectionLost;
    raiseFor(lost);
  }
  if (!link_.isOpen()) raiseFor(Outcome::failed("link", "the target is closed").because(Outcome::Cause::Link));
}

std::function<void()> Target::receiver() {
  // The function holds a pointer to this Target and must not be kept beyond it. The core functions
  // take it to have output handled that the target sends on its own account.
  return [this] { sup_.CheckReceiver(); };
}

ViewSession Target::viewSession() {
  // Made inside the exchange callable by its users, so that it takes the prefix_ that holds for
  // the CPU of that exchange. A session made earlier could carry the prefix of another CPU.
  ViewSession s(link_, prefix_);
  s.receiver = receiver();
  return s;
}

// Two hex digits without a prefix: CPU 5 gives 05 and CPU 16 gives 10. noLength() reads the same
// text back as hex.
std::string Target::cpuName() const { return Hex(static_cast<uint64_t>(cpu_), 2); }


// ----- objects -----

namespace {

Outcome noLength(const Link& link, uint32_t selector, const std::string& cpu) {
  // The core finds out why there is no length. Its step is renamed so that the error names the
  // operation the script asked for.
  Outcome o = fromCore(NoObjectLength(link, selector, static_cast<int>(HexToInt64(cpu))));
  o.step = "length";
  return o;
}

}  // namespace

int64_t Target::length(uint32_t selector, std::optional<int> cpu) {
  int32_t len = 0;
  std::string cpuText;
  exchange(cpu, [&] {
    len = link_.GetObjectLength(prefix_, selector);
    // Taken inside the exchange, because another thread may choose a different CPU as soon as it
    // is over, and the message would then name the wrong one.
    cpuText = cpuName();
    return 0;
  });
  // Zero counts as no length as well as a negative value, so a returned length is at least 1.
  if (len <= 0) raiseFor(noLength(link_, selector, cpuText));
  return len;
}

pyb::bytes Target::read(uint32_t selector, uint32_t offset, std::optional<uint64_t> count, std::optional<int> cpu,
                        const pyb::object& progress) {
  ProgressBridge bridge(progress);
  std::vector<uint8_t> data;
  const Outcome outcome = exchange(cpu, [&]() -> Outcome {
    // Where the object's length settles the read, or explains why it fell short.
    auto checkBounds = [&](int32_t len, uint64_t n) -> Outcome {
      if (len <= 0) return noLength(link_, selector, cpuName());
      const uint64_t length = static_cast<uint64_t>(len);
      // An offset equal to the length passes: it is the end of the object, from which zero bytes
      // can be read. With a length of 100, offset 100 is accepted and 101 is not.
      if (offset > length)
        return Outcome::failed("read", "offset " + Hex(offset, 8) + " is past the end of the object (length " +
                                           std::to_string(len) + ")");
      // With a length of 100 and offset 90, a count of 10 just fits, while 20 would end at 110 and
      // is refused.
      if (offset + n > length)
        return Outcome::failed("read", std::to_string(n) + " bytes from offset " + Hex(offset, 8) +
                                           " pass the end of the object (length " + std::to_string(len) + ")");
      return Outcome::success();
    };
    uint64_t n = 0;
    if (count && *count > 0) {
      // A range given: read it at once; the length is asked only when the
      // reply falls short, to say why.
      n = *count;
    } else {
      const int32_t len = link_.GetObjectLength(prefix_, selector);
      // Without a count the rest of the object is read: length 100 and offset 40 give 60. A
      // missing length or an offset past the end gives 0 here, and checkBounds() then turns it
      // into the proper error.
      n = count.value_or(len > 0 && offset <= static_cast<uint64_t>(len) ? static_cast<uint64_t>(len) - offset : 0);
      if (Outcome o = checkBounds(len, n); !o.ok()) return o;
      // Reached for a count of 0, or an offset exactly at the end, once the bounds have been
      // checked. The result is empty bytes and no read command is sent.
      if (n == 0) return Outcome::success();
    }
    // The buffer gets its full size beforehand because ReadBlocks() writes through a bare pointer.
    data.assign(n, 0);
    link_.setProgress(bridge.callback());
    const uint64_t got = link_.ReadBlocks(selector, offset, n, prefix_, data.data());
    // The callback refers to the local bridge, so it is taken off the link before this method
    // ends. Left in place, a later transfer would call into an object that no longer exists.
    link_.setProgress({});
    data.resize(got);
    if (got == n) return Outcome::success();
    if (count) {
      // Only a caller's own count can be out of range, as the other case was worked out from the
      // length. If the length explains the short read, the bytes are dropped and the bounds error
      // takes the place of a Partial.
      if (Outcome o = checkBounds(link_.GetObjectLength(prefix_, selector), n); !o.ok()) {
        data.clear();
        return o;
      }
    }
    // Example: 256 bytes wanted from offset 10h with 64 received stops at offset 50h. The bytes so
    // far go along as .data, so a script can go on from there.
    Outcome o = Outcome::partial("read", "the read of selector " + Hex(selector, 6) + " stopped at offset " +
                                             Hex(offset + got, 8) + " after " + std::to_string(got) + " of " +
                                             std::to_string(n) + " bytes",
                                 got, n);
    o.offset = offset + got;
    return o.afterFailedExchange();
  });
  // Comes first, so that an exception from the progress callable is what the script sees, and not
  // the Partial that its stop produced.
  bridge.rethrow();
  pyb::bytes bytes(reinterpret_cast<const char*>(data.data()), data.size());
  raiseFor(outcome, bytes);
  return bytes;
}

uint64_t Target::write(uint32_t selector, uint32_t offset, const pyb::bytes& bytes, std::optional<int> cpu,
                       bool verify, const pyb::object& progress) {
  // The bytes are copied into a C++ string, so the exchange works on memory of its own and touches
  // no Python object.
  const std::string data = bytes;
  ProgressBridge bridge(progress);
  const Outcome outcome = exchange(cpu, [&]() -> Outcome {
    const ObjectWrite w = WriteWithinObject(link_, selector, offset, reinterpret_cast<const uint8_t*>(data.data()),
                                            data.size(), prefix_, verify, bridge.callback());
    Outcome o = fromCore(w.outcome);
    // A failure at the step GL is passed on as it stands, without a stopping offset or byte
    // counts.
    if (o.ok() || w.outcome.step == "GL") return o;
    o.offset = w.stoppedAt;
    if (w.readBack) {
      // A read-back that differs is the target not taking the data; one that
      // stopped is the link's failure.
      if (!w.readBack->differs) {
        // fromCore() marks each failure of the read-back step as a difference. Here the read-back
        // did not finish and showed no difference, so the mark is taken off and the failure is
        // treated as one of the exchange.
        o.cause = Outcome::Cause::None;
        o.afterFailedExchange();
      }
    } else {
      // Without a read-back the write itself stopped, and the counts tell how much of the data was
      // written.
      o.done = w.written;
      o.total = data.size();
    }
    return o;
  });
  bridge.rethrow();
  raiseFor(outcome);
  // Anything short of a full success has thrown by now, so the size of the input is also the
  // number of bytes written.
  return data.size();
}

// ----- views -----

pyb::list Target::tree(std::optional<int> cpu) {
  ProcessListBuild build;
  std::string cpuText;
  exchange(cpu, [&] {
    build = BuildProcessList(link_, prefix_, settings_.selectors, receiver());
    cpuText = cpuName();
    return 0;
  });
  // The defects are tested from worst to mildest and the first one found is raised. With no answer
  // at all there is nothing to hand over; the three that follow pass the nodes along, so a script
  // can still use the part that arrived.
  if (!build.reply.headArrived)
    raiseFor(Outcome::failed("tree", "CPU " + cpuText + " did not answer the process list command (PL)")
                 .afterFailedExchange());
  pyb::list nodes = nodeList(build.nodes);
  if (!build.reply.complete)
    raiseFor(Outcome::failed("tree", "the process list reply came short; the list ends with the processes parsed so "
                                     "far")
                 .afterFailedExchange(),
             nodes);
  // The processes are complete in this case but the objects they own are missing, so the list must
  // not be taken to mean that they own none.
  if (!build.ownersRead)
    raiseFor(Outcome::failed("tree", "the descriptor table could not be read: no owned objects shown")
                 .afterFailedExchange(),
             nodes);
  // Raised because the nodes would otherwise look valid while running processes do not show as
  // active.
  if (!build.activeSet)
    raiseFor(Outcome::failed("tree", "the process table could not be read: no process shows as active")
                 .afterFailedExchange(),
             nodes);
  return nodes;
}

pyb::dict Target::registers(std::optional<int> cpu) {
  SystemRegisterBlock block{};
  bool ok = false;
  std::string cpuText;
  exchange(cpu, [&] {
    ViewSession s = viewSession();
    ok = ReadSystemRegisters(s, settings_.selectors.systemRegisters(), block);
    cpuText = cpuName();
    return 0;
  });
  if (!ok)
    raiseFor(Outcome::failed("registers", "the system registers of CPU " + cpuText + " could not be read")
                 .afterFailedExchange());
  pyb::dict d;
  d["cpu"] = cpu_;
  d["raw"] = pyb::bytes(reinterpret_cast<const char*>(block.data()), block.size());
  const ViewLines lines = DecodeSystemRegisters(block, ws_.decimalSeparator);
  d["lines"] = lineList(lines);
  pyb::list registers;
  for (const DecodedRegister& r : GroupRegisterLines(lines)) {
    pyb::dict reg;
    reg["name"] = r.name;
    // A negative offset stands for a register without a place in the block, and becomes None so
    // that a script cannot use it as an index.
    reg["offset"] = r.offset >= 0 ? pyb::object(pyb::int_(r.offset)) : pyb::object(pyb::none());
    reg["fields"] = fieldList(r.fields);
    registers.append(reg);
  }
  d["registers"] = registers;
  return d;
}

pyb::list Target::descriptorTable(std::optional<int> cpu, const pyb::object& progress) {
  ProgressBridge bridge(progress);
  DescriptorTableView t;
  exchange(cpu, [&] {
    ViewSession s = viewSession();
    // Set only for a real callable, so that the session keeps its own default otherwise.
    if (!bridge.empty()) s.progress = bridge.callback();
    t = BuildDescriptorTableView(s);
    return 0;
  });
  bridge.rethrow();
  // A failed table has no rows worth giving. A partial one goes on, and its rows are handed over
  // further down.
  if (t.outcome.kind == tv::Outcome::Kind::Failed) raiseFor(fromCore(t.outcome));
  pyb::list rows = tableRows(t, [&t](size_t r, pyb::dict& row) {
    const auto index = static_cast<uint32_t>(r);
    // The row number is the selector: row 36 describes selector 24h. It is set even when the entry
    // could not be read, so each row can be identified.
    row["selector"] = index;
    DescriptorEntry e;
    // When there is no entry for the row, the typed keys are left out altogether. A script should
    // test for kind before it uses base or the limits.
    if (t.entry(r, e)) {
      row["kind"] = std::string(DescriptorTypeText(KindOf(e, index)));
      row["base"] = e.base;
      row["task_id"] = e.taskId;
      row["type_byte"] = e.typeByte;
      row["dpl"] = e.dpl();
      row["lower_link"] = e.lowerLink;
      row["upper_link"] = e.upperLink;
      row["lower_limit"] = e.lowerLimit;
      row["upper_limit"] = e.upperLimit;
      row["owner"] = e.owner;
    }
  });
  if (!t.outcome.done()) {
    // A listing counts rows: those read of those there are.
    Outcome o = fromCore(t.outcome);
    // The counts are given in rows to suit a listing: with 512 rows of which 12 are marked, the
    // error says 500 of 512.
    o.done = t.rowCount() - t.markedRows();
    o.total = t.rowCount();
    raiseFor(o, rows);
  }
  return rows;
}

pyb::list Target::processes(std::optional<int> cpu) {
  ProcessListResult r;
  exchange(cpu, [&] {
    r = ProcessListView(viewSession(), settings_.selectors);
    return 0;
  });
  pyb::list out;
  for (const ProcessRecord& p : r.records) {
    // Processes without a PSO are neither active nor suspended, so they are left out; tree() is
    // the way to see them.
    if (p.psoSelector == 0) continue;
    // The state is worked out by looking for the PSO in the list of active ones. One that is not
    // found there counts as suspended.
    const bool active = std::find(r.active.begin(), r.active.end(), p.psoSelector) != r.active.end();
    pyb::dict d;
    d["name"] = p.name;
    d["selector"] = p.codeSelector;
    d["pso"] = p.psoSelector;
    d["state"] = ProcessStateName(active ? ProcessState::Active : ProcessState::Suspended);
    out.append(d);
  }
  // Raised after the list is built, because a Partial outcome takes it along as .data.
  raiseForView(r.outcome, out);
  return out;
}

pyb::dict Target::status(std::optional<int> cpu) {
  TextViewResult r;
  exchange(cpu, [&] {
    r = CoreStatusView(viewSession());
    return 0;
  });
  const StatusFields f = StatusReportFields(r.lines);
  pyb::dict d;
  d["title"] = f.title;
  d["fields"] = fieldList(f.fields);
  d["lines"] = lineList(r.lines);
  raiseForView(r.outcome, d);
  return d;
}

pyb::dict Target::interruptTable(std::optional<int> cpu) {
  InterruptTableView t;
  exchange(cpu, [&] {
    t = BuildInterruptTableView(viewSession());
    return 0;
  });
  // Tested before the members are read, as a failed view has no table to describe. A partial one
  // is raised at the end with the finished dict.
  if (t.outcome.kind == tv::Outcome::Kind::Failed) raiseFor(fromCore(t.outcome));
  pyb::dict d;
  d["table_selector"] = t.tableSelector;
  d["entries"] = t.entries;
  d["rows"] = tableRows(t, [](size_t r, pyb::dict& row) { row["interrupt"] = r; });
  raiseForView(t.outcome, d);
  return d;
}

pyb::dict Target::errorLog(std::optional<int> cpu, bool keep) {
  ErrorLogView t;
  exchange(cpu, [&] {
    t = BuildErrorLogView(viewSession(), settings_.selectors.errorLog(), keep);
    return 0;
  });
  if (t.outcome.kind == tv::Outcome::Kind::Failed) raiseFor(fromCore(t.outcome));
  // The test for an empty list is needed because all_of() is true for no elements: without it, a
  // call that wrote nothing would claim to have cleared the log.
  const bool cleared = !t.writes.empty() && std::all_of(t.writes.begin(), t.writes.end(),
                                                        [](const ErrorLogWrite& w) { return w.written; });
  pyb::dict d;
  d["start"] = t.run.start;
  d["end"] = t.run.end;
  d["cleared"] = cleared;
  d["rows"] = tableRows(t, [&t](size_t r, pyb::dict& row) {
    // The list of slots can be shorter than the table, so a row beyond it simply has no slot key.
    if (r < t.rowSlots.size()) row["slot"] = t.rowSlots[r];
  });
  raiseForView(t.outcome, d);
  // Comes after the verdict on the view, so a log that could not be read is reported as that. The
  // records go along, since the reading itself succeeded.
  if (!t.writes.empty() && !cleared)
    raiseFor(Outcome::failed("error log", "the shown records could not all be cleared; they will show again"), d);
  return d;
}

pyb::list Target::objectView(const std::string& view, uint32_t selector, std::optional<std::string> name,
                             std::optional<int> cpu) {
  // Checked before the exchange, so a misspelt view costs no traffic. The last branch below relies
  // on this and takes whatever is left to be \"process\".
  if (view != "pso" && view != "process" && view != "exports" && view != "imports")
    throw pyb::value_error("view must be \"pso\", \"process\", \"exports\" or \"imports\": \"" + view + "\"");
  TextViewResult r;
  exchange(cpu, [&] {
    if (view == "pso") {
      r = PsoView(link_, prefix_, selector, receiver());
    } else if (view == "exports") {
      r = ExportTableView(link_, prefix_, selector, receiver());
    } else if (view == "imports") {
      r = ImportTableView(link_, prefix_, selector, receiver());
    } else {
      std::string title = name.value_or("");
      // A name that was given is used even when it is empty, which saves reading the process list.
      // Without one, the last record with this code object sets the title, and the title stays
      // empty if there is none.
      if (!name) {
        // The title names the process: found in the process list.
        const ProcessListReply reply = ReadProcessList(link_, prefix_, receiver());
        for (const ProcessRecord& p : reply.records)
          if (p.codeSelector == selector) title = p.name;
      }
      r = ProcessView(link_, prefix_, selector, title, receiver());
    }
    return 0;
  });
  pyb::list out = lineList(r.lines);
  raiseForView(r.outcome, out);
  return out;
}

pyb::list Target::breakpointEvents() {
  std::vector<BreakpointRecord> records;
  // No CPU is passed, as the fetch gathers the records of all CPUs itself and each record says
  // which one it belongs to.
  exchange(std::nullopt, [&] {
    records = FetchBreakpointRecords(link_);
    return 0;
  });
  pyb::list out;
  for (const BreakpointRecord& r : records) {
    pyb::dict d;
    d["cpu"] = r.cpu;
    d["offset"] = r.offset;
    d["pso"] = r.pso;
    out.append(d);
  }
  return out;
}

pyb::bytes Target::send(const std::string& text) {
  // A line break inside the text would make several commands of it, while the reply is gathered
  // for one.
  if (text.find_first_of("\r\n") != std::string::npos) throw pyb::value_error("text is one line: no CR or LF in it");
  const std::string got = exchange(std::nullopt, [&] { return SendRawLine(link_, text); });
  if (got.empty())
    raiseFor(Outcome::failed("send", "nothing came back within the read time-out (" + std::to_string(kReadTimeoutMs) +
                                         " ms)")
                 .afterFailedExchange());
  // Returned as bytes because a raw reply need not be valid text in any encoding.
  return pyb::bytes(got);
}

pyb::dict Target::deleteObject(uint32_t selector, std::optional<int> cpu) {
  DeleteResult r;
  exchange(cpu, [&] {
    // The lease is a named variable so that it lasts to the end of the callable and covers both
    // the deletion and its check. A temporary would end on the same line.
    BusyLease busy = ws_.busy();
    r = DeleteObjectAndCheck(link_, prefix_, selector, receiver());
    return 0;
  });
  raiseFor(fromCore(r.outcome));
  pyb::dict d;
  d["selector"] = selector;
  d["reply"] = pyb::bytes(r.reply);
  return d;
}

// ----- processes -----

namespace {

// Looks at the top level of the list only, where the processes are. It returns a copy, so the node
// stays usable after the list it came from is gone.
std::optional<TreeNode> findProcess(const ProcessListBuild& build, uint32_t selector) {
  for (const TreeNode& n : build.nodes)
    if (n.kind == NodeProcess && n.selector == selector) return n;
  return std::nullopt;
}

}  // namespace

// A process command: the process is looked up in the list first (what is
// sent depends on whether it is suspended and has a PSO); the answer is its
// node as the list shows it afterwards.
pyb::dict Target::processCommand(uint32_t selector, std::optional<int> cpu,
                                 const std::function<Outcome(const TreeNode&)>& command) {
  std::optional<TreeNode> after;
  const Outcome outcome = exchange(cpu, [&]() -> Outcome {
    // Read afresh for each command, since the state of a process may have changed since the script
    // last looked.
    const ProcessListBuild before = BuildProcessList(link_, prefix_, settings_.selectors, receiver());
    const auto node = findProcess(before, selector);
    // A list that did not come whole says nothing of the processes missing from it.
    if (!node && !before.reply.complete)
      return Outcome::failed("process", "the process list of CPU " + cpuName() + " did not come whole (PL)")
          .afterFailedExchange();
    if (!node)
      return Outcome::failed("process", "no process of CPU " + cpuName() + " has the code object " + Hex(selector, 6));
    const Outcome o = command(*node);
    // Read after the command within the same exchange, so that no other call of this Target comes
    // between the command and the state reported for it.
    after = findProcess(BuildProcessList(link_, prefix_, settings_.selectors, receiver()), selector);
    return o;
  });
  // The verdict on the command goes first. Only after a good one is a missing node an error of its
  // own, and then there is no node to return.
  raiseFor(outcome);
  if (!after) raiseFor(Outcome::failed("process", "process " + Hex(selector, 6) + " is no longer listed"));
  return nodeDict(*after);
}

pyb::dict Target::createProcess(uint32_t selector, uint32_t parameter, std::optional<int> cpu) {
  return processCommand(selector, cpu, [&](const TreeNode& node) {
    // A PSO means that the process has already been created, so the command is refused here before
    // it is sent.
    if (node.ref != 0)
      return Outcome::failed("create", "process " + Hex(selector, 6) + " already has the PSO " + Hex(node.ref, 6) +
                                           "; only a process without one can be created");
    return outcomeOf(CreateSuspendedProcess(link_, prefix_, selector, parameter, receiver()), selector);
  });
}

pyb::dict Target::runProcess(uint32_t selector, uint32_t parameter, std::optional<int> cpu) {
  // The state just read decides how the process is started, so a script need not know whether it
  // is suspended. The parameter is handed over in either case.
  return processCommand(selector, cpu, [&](const TreeNode& node) {
    return outcomeOf(
        RunProcessCommand(link_, prefix_, selector, node.state == ProcessState::Suspended, parameter, receiver()), selector);
  });
}

pyb::dict Target::stopProcess(uint32_t selector, std::optional<int> cpu) {
  return processCommand(selector, cpu, [&](const TreeNode&) {
    return outcomeOf(StopProcessCommand(link_, prefix_, selector, receiver()), selector);
  });
}

pyb::dict Target::killProcess(uint32_t selector, std::optional<int> cpu) {
  return processCommand(selector, cpu, [&](const TreeNode& node) {
    // Killing also depends on whether the process is suspended, which is taken from the list read
    // just before.
    return outcomeOf(KillProcessCommand(link_, prefix_, selector, node.state == ProcessState::Suspended, receiver()), selector);
  });
}

pyb::dict Target::passParameter(uint32_t selector, uint32_t parameter, std::optional<int> cpu) {
  PassParameterResult r;
  const Outcome outcome = exchange(cpu, [&] {
    r = PassProcessParameter(link_, prefix_, settings_.selectors, selector, parameter, receiver());
    return outcomeOf(r);
  });
  raiseFor(outcome);
  pyb::dict d;
  d["pso"] = r.pso;
  d["offset"] = r.offset;
  d["written"] = r.what == ParameterOutcome::Written;
  std::string message;
  // The lines are joined with a newline between them and none at the start or end; with no lines
  // the message is empty.
  for (const std::string& line : r.outcome.log) message += (message.empty() ? "" : "\n") + line;
  d["message"] = message;
  return d;
}

// ----- transfers -----

TransferResult Target::transfer(std::optional<int> cpu, const pyb::object& progress, const char* step,
                                const std::function<TransferResult(const TransferProgress&)>& run) {
  // The common frame of the file transfers: callers supply only the core function to run, and get
  // back a result that has already been checked. The bridge lives here, so the callback given to
  // run() is valid for the duration of the exchange.
  ProgressBridge bridge(progress);
  TransferResult r;
  const Outcome outcome = exchange(cpu, [&] {
    r = run(bridge.callback());
    return outcomeOf(r, step);
  });
  bridge.rethrow();
  raiseFor(outcome);
  return r;
}

uint64_t Target::saveObject(uint32_t selector, const std::string& path, std::optional<int> cpu,
                            const pyb::object& progress) {
  return transfer(cpu, progress, "save object", [&](const TransferProgress& p) {
           return SaveObjectToFile(link_, prefix_, selector, path, p, receiver());
         }).done;
}

uint32_t Target::loadObject(const std::string& path, std::optional<int> cpu, int dpl, bool readable, bool writable,
                            bool network, uint32_t taskId, const pyb::object& progress) {
  // The argument checks come before the transfer, so that a wrong value raises ValueError without
  // an object being created on the target.
  if (dpl < 0 || dpl > 3) throw pyb::value_error("dpl must be 0 to 3");
  if (taskId > 0xFFFF) throw pyb::value_error("task_id must be 0 to FFFF");
  ObjectProperties properties;
  properties.dpl = dpl;
  properties.readable = readable;
  properties.writable = writable;
  properties.network = network;
  // The core takes the task number as text of four hex digits, so 24h becomes 0024. The range
  // check above makes sure that it fits.
  properties.taskIdText = Hex(taskId, 4);
  return transfer(cpu, progress, "load object", [&](const TransferProgress& p) {
           return LoadObjectFromFile(link_, prefix_, path, properties, p, receiver());
         }).selector;
}

uint64_t Target::saveMemory(uint64_t address, int64_t length, const std::string& path, std::optional<int> cpu,
                            const pyb::object& progress) {
  if (length < 1) throw pyb::value_error("length must be at least 1");
  return transfer(cpu, progress, "save memory", [&](const TransferProgress& p) {
           return SaveMemoryBlock(link_, prefix_, address, length, path, p, receiver());
         }).done;
}

// ----- flash and autorun -----

pyb::list Target::flashFiles(std::optional<int> cpu) {
  FlashFileList list;
  exchange(cpu, [&] {
    list = RefreshFiles(link_, prefix_, receiver());
    return 0;
  });
  pyb::list names;
  for (const std::string& n : list.names) names.append(n);
  // The names read so far go along with the error, for a list that came only in part.
  if (!list.outcome.done()) raiseFor(fromCore(list.outcome), names);
  return names;
}

namespace {

std::string checkedName(const std::string& text, const char* what) {
  // For text that will stand in a command line. The check returns a complaint or nothing, and what
  // it complains of becomes a ValueError before anything is sent. An empty text is refused
  // separately.
  if (auto bad = CheckCommandText(text, what)) throw pyb::value_error(*bad);
  if (text.empty()) throw pyb::value_error(std::string("the ") + what + " is empty");
  return text;
}

}  // namespace

// The verdicts of the flash commands are the core's, from what the target
// holds afterwards (its file list, its objects), never from its words.
void Target::flashPut(uint32_t selector, const std::string& name, std::optional<int> cpu) {
  checkedName(name, "file name");
  raiseFor(exchange(cpu, [&] { return fromCore(FlashPut(link_, prefix_, Hex(selector, 6), name, receiver()).outcome); }));
}

uint32_t Target::flashLoad(const std::string& name, std::optional<int> cpu) {
  checkedName(name, "file name");
  uint32_t created = 0;
  raiseFor(exchange(cpu, [&] {
    const FlashCommandResult r = FlashLoad(link_, prefix_, settings_.selectors.descriptorTable(), name, receiver());
    // Copied out because the result ends with the callable. It is returned only if raiseFor() does
    // not throw, so a script never gets the selector of a failed load.
    created = r.created;
    return fromCore(r.outcome);
  }));
  return created;
}

void Target::flashRemove(const std::string& name, std::optional<int> cpu) {
  checkedName(name, "file name");
  raiseFor(exchange(cpu, [&] {
    const FlashCommandResult r = FlashRemove(link_, prefix_, name, receiver());
    // Output that the command took in on its way is added to the log, as it would otherwise be
    // lost with the result.
    if (!r.consumed.empty()) ws_.log.append(r.consumed);
    return fromCore(r.outcome);
  }));
}

void Target::flashErase(const std::string& securityCode, std::optional<int> cpu) {
  checkedName(securityCode, "security code");
  // The erase command gets the CPU number as well as the prefix. cpu_ is read inside the callable,
  // so it is the CPU of this exchange.
  raiseFor(exchange(cpu, [&] { return fromCore(FlashErase(link_, prefix_, cpu_, securityCode, receiver()).outcome); }));
}

// ----- performance and snapshots -----

pyb::dict Target::perfSample(std::optional<int> cpu) {
  std::optional<PerfSample> sample;
  std::string cpuText;
  exchange(cpu, [&] {
    sample = ReadPerfSample(link_, prefix_);
    cpuText = cpuName();
    return 0;
  });
  // Throws when there is no sample, which makes it correct to read through the optional below.
  if (!sample)
    raiseFor(Outcome::failed("GP", "the performance counters of CPU " + cpuText + " did not come").afterFailedExchange());
  pyb::dict d;
  d["max"] = sample->max;
  d["avg"] = sample->avg;
  d["min"] = sample->min;
  return d;
}

pyb::dict Target::perfSetup(int cpu, std::optional<double> accumulationUs, std::optional<std::string> state,
                            std::optional<bool> switchingIncluded, std::optional<uint32_t> process,
                            std::optional<uint32_t> code) {
  if (cpu < 0 || cpu > 0xFF) throw pyb::value_error("cpu must be 0 to 255");
  PerfSetupChange change;
  if (accumulationUs) {
    // The register counts in hundredths of a microsecond: 2.5 becomes 250 units.
    const double units = *accumulationUs * 100.0;
    // Written as a negated range test so that NaN is refused too, since each comparison with it is
    // false.
    if (!(units >= 1.0 && units <= static_cast<double>(kPmcrAccumulationMask)))
      throw pyb::value_error("accumulation_us must be from 0.01 to " + AccumulationText(kPmcrAccumulationMask));
    // Adding a half before the cut rounds to the nearest unit, so 1.4 units become 1 and 1.6
    // become 2. The upper limit stays within the mask, as its half is cut off again.
    change.accumulation = static_cast<uint32_t>(units + 0.5);
  }
  if (state) {
    // The texts are compared exactly, including upper and lower case, and the search ends with the
    // first match. The list of names in the error comes from the same table, so it cannot differ
    // from what is accepted.
    for (unsigned i = 0; i < kStateMaskCount && !change.stateMask; ++i)
      if (*state == StateMaskText(i)) change.stateMask = static_cast<uint8_t>(i);
    if (!change.stateMask) {
      std::string names;
      for (unsigned i = 0; i < kStateMaskCount; ++i) names += std::string(i ? ", " : "") + std::string(StateMaskText(i));
      throw pyb::value_error("state must be one of " + names + ": \"" + *state + "\"");
    }
  }
  // These are passed on as optionals. An empty one means no change, which differs from False or
  // selector 0.
  change.switchingIncluded = switchingIncluded;
  change.processSelector = process;
  change.codeSelector = code;
  PerfSetupResult r;
  // No CPU is given to the exchange, because the set-up takes its own route from the attached CPU
  // to the one named.
  exchange(std::nullopt, [&] {
    r = SetUpPerfMonitor(link_, CpuRoute::To(static_cast<uint8_t>(cpu), link_.LocalCpu), static_cast<uint8_t>(cpu),
                         settingsPath_, change);
    return 0;
  });
  raiseFor(fromCore(r.outcome));
  // The answer is built from the settings that were written, not from the arguments, so it also
  // shows the values the caller left out. The time is turned back into microseconds: 250 gives
  // 2.5.
  const PerfSettings& s = r.settings;
  pyb::dict d;
  d["cpu"] = cpu;
  d["accumulation_us"] = s.accumulation / 100.0;
  d["state"] = std::string(StateMaskText(s.stateMask));
  d["switching_included"] = s.switchingIncluded;
  d["process"] = s.processSelector;
  d["code"] = s.codeSelector;
  d["pmcr"] = PmcrWord(s);
  d["stored"] = r.stored;
  d["default_accumulation"] = r.defaultAccumulation;
  return d;
}

pyb::dict Target::snapshot(const std::string& path, std::optional<std::vector<int>> cpus, bool resume,
                           const pyb::object& progress) {
  if (path.empty()) throw pyb::value_error("the snapshot path is empty");
  snapshot::CaptureOptions o;
  if (cpus) {
    for (int n : *cpus) {
      if (n < 0 || n > 0xFF) throw pyb::value_error("cpu numbers are 0 to 255");
      const auto c = static_cast<uint8_t>(n);
      // Numbers given twice are taken once, in the order of their first mention: 2, 0, 2 becomes
      // 2, 0. No CPU is then captured twice into the same file.
      if (std::find(o.cpus.begin(), o.cpus.end(), c) == o.cpus.end()) o.cpus.push_back(c);
    }
  } else {
    o.cpus = sup_.cpus();
  }
  o.localCpu = link_.LocalCpu;
  o.errorLogSelector = settings_.selectors.errorLog();
  o.device = sup_.deviceId;
  o.resume = resume;
  ProgressBridge bridge(progress);
  // The callback is made once and used for every report. It is empty when no callable was given,
  // and the lambda below then answers true so that the capture runs on.
  const TransferProgress report = bridge.callback();
  snapshot::CaptureResult r;
  exchange(std::nullopt, [&] {
    r = snapshot::CaptureSnapshot(
        link_, path, o, [&](const snapshot::CaptureProgress& p) { return !report || report(p.done, p.total); },
        receiver());
    return 0;
  });
  // Raised before the result is put together. A script that wants the summary of a stopped capture
  // should return False from its callable and not raise.
  bridge.rethrow();
  pyb::dict d;
  d["path"] = path;
  d["cpus"] = pyb::cast(std::vector<int>(o.cpus.begin(), o.cpus.end()));
  d["objects"] = r.objects;
  d["bytes_read"] = r.bytesRead;
  pyb::list failures;
  for (const snapshot::FailureRow& f : r.failures) {
    pyb::dict row;
    row["cpu"] = f.cpu;
    row["what"] = f.what;
    row["message"] = f.message;
    failures.append(row);
  }
  d["failures"] = failures;
  // The full dict goes along as .data, so the failures can be read from the exception in the same
  // form as from a return value.
  if (!r.outcome.done()) raiseFor(fromCore(r.outcome), d);
  return d;
}

pyb::list Target::autorun() {
  AutorunRead read;
  // The autorun list is always the attached CPU's.
  exchange(std::nullopt, [&] {
    read = ReadAutorunList(link_, settings_.selectors);
    return 0;
  });
  pyb::list rows;
  for (const AutorunRow& row : read.rows) {
    pyb::dict d;
    d["name"] = row.name;
    // The list holds its numbers as hex text; they are turned into ints here, so 10 in the list
    // becomes 16. setAutorun() makes the opposite conversion, so rows read here can be changed and
    // passed back.
    d["cpu"] = static_cast<int>(HexToInt64(row.cpu));
    d["parameter"] = static_cast<uint32_t>(HexToInt64(row.parameter));
    d["run"] = row.run == "Yes";
    rows.append(d);
  }
  if (!read.outcome.done()) raiseFor(fromCore(read.outcome), rows);
  return rows;
}

void Target::setAutorun(const pyb::list& rows) {
  // All rows are checked and converted before the exchange begins. A mistake in the last row
  // therefore leaves the list on the target as it was.
  std::vector<AutorunRow> table;
  for (const pyb::handle& item : rows) {
    const pyb::dict row = pyb::cast<pyb::dict>(item);
    AutorunRow r;
    // The name is the one key that must be there; a row without it raises KeyError. The others
    // fall back to CPU 0, parameter 0 and no automatic start.
    r.name = pyb::cast<std::string>(row["name"]);
    if (!AutorunNameFits(r.name))
      throw pyb::value_error("the autorun name \"" + escapedText(r.name) +
                             "\" cannot be stored: 1 to 56 characters, no NUL, not starting with byte FFh");
    const int cpu = row.contains("cpu") ? pyb::cast<int>(row["cpu"]) : 0;
    if (cpu < 0 || cpu > 0xFF) throw pyb::value_error("an autorun cpu must be 0 to 255");
    r.cpu = Hex(static_cast<uint64_t>(cpu), 2);
    // Eight hex digits, so parameter 255 is stored as 000000FF. Converting to a 32-bit unsigned
    // type refuses negative and larger numbers.
    r.parameter = Hex(row.contains("parameter") ? pyb::cast<uint32_t>(row["parameter"]) : 0u, 8);
    r.run = row.contains("run") && pyb::cast<bool>(row["run"]) ? "Yes" : "No";
    table.push_back(r);
  }
  const AutorunImage image = BuildAutorunImage(table);
  // The image builder may leave out rows that it cannot store. Writing the rest would silently
  // shorten the list, so nothing is written at all.
  if (!image.droppedRows.empty()) throw pyb::value_error("an autorun row cannot be stored");
  const Outcome outcome = exchange(std::nullopt, [&] {
    const AutorunWriteResult w = WriteAutorunBlock(link_, settings_.selectors, image.bytes);
    // Turns the write and its read-back into one verdict; if the two differ, the error carries the
    // first offset at which they do.
    return outcomeOf(w);
  });
  raiseFor(outcome);
}

}  // namespace tv::py
