#include "python/debug.h"

#include <pybind11/stl.h>

#include <algorithm>
#include <chrono>

#include "browser/process_list.h"
#include "debugger/code_view.h"
#include "debugger/context_image.h"
#include "debugger/debug_session.h"
#include "link/clock.h"
#include "link/text_parse.h"

namespace tv::py {

namespace pyb = pybind11;

namespace {

// Milliseconds wait() sleeps between two polls, and so roughly how late a hit or the end of the
// timeout can be noticed.
constexpr int kPollMs = 50;

pyb::list gridList(const GridRows& rows) {
  pyb::list out;
  for (const auto& row : rows) out.append(pyb::cast(row));
  return out;
}

}  // namespace

DebugSessionHandle::DebugSessionHandle(Target& target, uint32_t selector, uint32_t parameter,
                                       std::optional<int> cpu, std::optional<std::string> isa)
    : target_(target), cpu_(0), files_(target.settings().instructionSets) {
  if (isa) {
    if (files_.empty()) files_.resize(1);
    files_[0] = *isa;
  }
  Outcome outcome = target_.exchange(cpu, [&]() -> Outcome {
    cpu_ = target_.workspace().selectedCpu();
    Workspace& ws = target_.workspace();
    dbg_ = std::make_unique<Debugger>(ws.link, ws.log,
                                      BindInstructionDecoder(cache_, [this]() -> const InstructionSetList& {
                                        return files_;
                                      }));
    dbg_->installEventHook();
    const ProcessListBuild build =
        BuildProcessList(ws.link, target_.prefix(), target_.settings().selectors, target_.receiver());
    const TreeNode* node = nullptr;
    for (const TreeNode& n : build.nodes)
      if (n.kind == NodeProcess && n.selector == selector) node = &n;
    if (!node && !build.reply.complete)
      return Outcome::failed("debug", "the process list of CPU " + target_.cpuName() + " did not come whole (PL)")
          .afterFailedExchange();
    if (!node)
      return Outcome::failed("debug", "CPU " + target_.cpuName() + " lists no process with code object " +
                                          Hex(selector, 6));
    Debugger::Hooks hooks;
    hooks.checkReceiver = target_.receiver();
    switch (dbg_->DebugProcess({node->selector, node->ref, node->text}, target_.prefix(), parameter, hooks)) {
      case DebugProcessOutcome::Opened: return Outcome::success();
      case DebugProcessOutcome::CreateRefused:
        return Outcome::refused("CP", "the target refused to create the process (CP " + Hex(selector, 6) + ")");
      case DebugProcessOutcome::CreateFailed:
        return Outcome::failed("CP", "the process could not be created (CP " + Hex(selector, 6) + ")");
      case DebugProcessOutcome::ProcessActive:
        return Outcome::failed("debug", node->text + " is running; only a process that is suspended or not yet "
                                                     "created can be debugged");
      case DebugProcessOutcome::TableFull: return Outcome::failed("debug", "32 debug sessions are open");
    }
    return Outcome::failed("debug", "the session did not open");
  });
  if (!outcome.ok()) {
    {
      pyb::gil_scoped_release release;
      dbg_.reset();
    }
    raiseFor(outcome);
  }
  open_ = true;
}

DebugSessionHandle::~DebugSessionHandle() {
  // A session left open is closed the same way: the code goes back.
  if (isOpen()) {
    try {
      close();
    } catch (pyb::error_already_set& e) {
      e.discard_as_unraisable(__func__);
    }
  }
  pyb::gil_scoped_release release;
  dbg_.reset();
}

void DebugSessionHandle::requireOpen() const {
  // What the session holds is not shown for a target that is gone.
  if (open_) return target_.requireOpen();
  forgetLink();
  raiseFor(Outcome::failed("debug", "the debug session is closed"));
}

// Looks up CurrentSession at each call and dereferences dbg_ unchecked, so callers make sure first
// that the handle is open.
DebugSession& DebugSessionHandle::session() { return dbg_->sessions()[dbg_->CurrentSession]; }

// Answers from the session as it stands, without an exchange, as do pso(), x32() and caption();
// registers() is the call that refreshes the context first.
uint32_t DebugSessionHandle::ip() {
  requireOpen();
  return session().ip();
}
uint32_t DebugSessionHandle::pso() {
  requireOpen();
  return static_cast<uint32_t>(session().PsoSelector);
}
bool DebugSessionHandle::x32() {
  requireOpen();
  return session().x32();
}
std::string DebugSessionHandle::caption() {
  requireOpen();
  return SessionCaption(session().ProcessSelector);
}

// Offsets come in slot order, not sorted by address; free slots are left out, so the list may be
// empty.
pyb::list DebugSessionHandle::breakpoints() {
  requireOpen();
  pyb::list out;
  const DebugSession& s = session();
  for (int k = 0; k < kBreakpointSlots; ++k)
    if (s.inUse(k)) out.append(s.Slots[static_cast<size_t>(k)].Offset);
  return out;
}

pyb::dict DebugSessionHandle::registers() {
  requireOpen();
  tv::Outcome read;
  target_.exchange(cpu_, [&] {
    // The refresh has to come before the grids are decoded below, since they are all built from
    // s.Image.
    read = dbg_->RefreshPSO(dbg_->CurrentSession);
    // exchange passes on what the lambda returns; the result travels in the captured variable
    // here, so 0 is only a placeholder.
    return 0;
  });
  if (!read.done()) raiseFor(fromCore(read));
  const DebugSession& s = session();
  pyb::dict d;
  d["ip"] = s.ip();
  d["x32"] = s.x32();
  d["gpr"] = gridList(DecodeGprGrid(s.Image, s.x32()));
  d["adr"] = gridList(DecodeAdrGrid(s.Image, s.x32()));
  d["csr"] = gridList(DecodeCsrGrid(s.Image));
  // The raw image goes along as a bytes copy, so it does not change with a later refresh.
  d["image"] = pyb::bytes(reinterpret_cast<const char*>(s.Image.data()), s.Image.size());
  return d;
}

pyb::list DebugSessionHandle::code() {
  requireOpen();
  pyb::list out;
  for (const CodeRow& r : dbg_->codeView().rows()) {
    pyb::dict d;
    d["offset"] = r.offset;
    d["code"] = r.code;
    d["instruction"] = r.instruction;
    out.append(d);
  }
  // Rows that could not all be fetched or decoded: the error carries the ones there are.
  if (const tv::Outcome& o = dbg_->codeOutcome(); !o.done()) raiseFor(fromCore(o), out);
  return out;
}

bool DebugSessionHandle::toggleBreakpoint(uint32_t offset) {
  requireOpen();
  Outcome outcome;
  bool set = false;
  target_.exchange(cpu_, [&] {
    using T = Debugger::Toggle;
    const T toggle = dbg_->toggleBreakpoint(offset);
    set = toggle == T::Set;
    // A breakpoint the target did not take, or one whose code could not be
    // put back, is a failure (its slot may stay until the session closes).
    if (toggle == T::NotSet || toggle == T::Kept) {
      outcome = Outcome::failed("breakpoint", toggle == T::Kept ? "the code at " + Hex(offset, 8) + " could not be put back"
                                                                : "no breakpoint could be set at " + Hex(offset, 8))
                    .afterFailedExchange();
      outcome.offset = offset;
    }
    return 0;
  });
  raiseFor(outcome);
  return set;
}

void DebugSessionHandle::run() {
  requireOpen();
  target_.exchange(cpu_, [&] {
    dbg_->run();
    return 0;
  });
}

uint32_t DebugSessionHandle::step() {
  requireOpen();
  Outcome outcome;
  uint32_t next = 0;
  target_.exchange(cpu_, [&] {
    const int k = dbg_->GetBreakpointIndex(dbg_->CurrentSession);
    if (!dbg_->step()) {
      outcome = k < 0 ? Outcome::failed("step", "the process is not at a breakpoint")
                      : Outcome::failed("step", "the step failed").afterFailedExchange();
      return 0;
    }
    const DebugSession& s = session();
    next = s.inUse(k) ? s.Slots[static_cast<size_t>(k)].Offset : s.ip();
    return 0;
  });
  raiseFor(outcome);
  return next;
}

void DebugSessionHandle::runTo(uint32_t offset) {
  requireOpen();
  Outcome outcome;
  target_.exchange(cpu_, [&] {
    const int k = dbg_->GetBreakpointIndex(dbg_->CurrentSession);
    if (!dbg_->runToCursor(offset))
      outcome = k < 0 ? Outcome::failed("run to", "the process is not at a breakpoint")
                      : Outcome::failed("run to", "the process could not be let go to " + Hex(offset, 8))
                            .afterFailedExchange();
    return 0;
  });
  raiseFor(outcome);
}

// Returns the offset of the last hit, or None on timeout. It changes neither counter itself, so a
// second wait() without letting the process go returns the same hit at once.
std::optional<uint32_t> DebugSessionHandle::wait(int timeoutMs) {
  requireOpen();
  if (timeoutMs < 0) throw pyb::value_error("timeout_ms must not be negative");
  return target_.exchange(cpu_, [&]() -> std::optional<uint32_t> {
    // A hit since the process was last let go counts, also one that came
    // inside the command that let it go.
    DebugSession& s = session();
    const uint64_t hits = s.HitsAtRelease;
    Link& link = target_.workspace().link;
    Clock& clock = link.clock();
    const auto end = clock.now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      if (s.Hits != hits) break;
      // Each round polls before it looks at the clock, so a timeout of 0 still polls once. With
      // 120 ms and instant polls, they fall at 0, 50, 100 and 150 ms, and the last one ends the
      // wait.
      link.signalEvent();
      if (s.Hits != hits || clock.now() >= end) break;
      clock.sleepMs(kPollMs);
    }
    if (s.Hits == hits) return std::nullopt;
    return s.LastHitOffset;
  });
}

void DebugSessionHandle::close() {
  if (!open_) return;
  // Closed once, also when the target is closed or its connection lost:
  // then nothing is sent and the error says why the code stays as it is.
  open_ = false;
  tv::Outcome closed;
  target_.exchange(cpu_, [&] {
    closed = dbg_->closeSession(dbg_->CurrentSession);
    return 0;
  });
  if (!closed.done()) raiseFor(fromCore(closed));
}

pybind11::list decodeInstructions(const std::string& isa, const std::string& data, uint32_t base) {
  forgetLink();
  std::optional<CompiledInstructionSet> set;
  try {
    set = CompiledInstructionSet::compile(ReadInstructionSetLines(isa), isa);
  } catch (const InstructionSetError& e) {
    raiseFor(Outcome::failed("instruction set", e.what()));
  }
  if (set->empty()) raiseFor(Outcome::failed("instruction set", isa + " is empty: it decodes nothing"));
  const DecodedRows walk = DecodeRows(*set, reinterpret_cast<const uint8_t*>(data.data()), data.size(), base);
  pybind11::list rows;
  for (const DecodedRow& r : walk.rows) {
    pybind11::dict d;
    d["offset"] = r.offset;
    d["length"] = r.length;
    d["code"] = r.code;
    d["text"] = r.text;
    rows.append(d);
  }
  if (walk.stalled)
    raiseFor(Outcome::failed("decode", "decoding stops at offset " + Hex(walk.stallOffset, 8) +
                                           ": the instruction set gives this instruction a length of 0"),
             rows);
  return rows;
}

pybind11::list disassemble(Target& target, uint32_t selector, uint32_t offset, uint32_t count, const std::string& isa,
                           std::optional<int> cpu) {
  if (count == 0) throw pybind11::value_error("count must be at least 1");
  const int64_t length = target.length(selector, cpu);
  // Also catches an empty object, where even offset 0 is refused. Past this check length is
  // greater than offset, so the subtraction below cannot wrap.
  if (offset >= length)
    raiseFor(Outcome::failed("disasm", "offset " + Hex(offset, 8) + " is past the end of the object (length " +
                                           std::to_string(length) + ")"));
  // A count that runs past the end is cut, not refused: length 100, offset 96 and count 16 give 4
  // bytes.
  const uint64_t n = std::min<uint64_t>(count, static_cast<uint64_t>(length) - offset);
  const pybind11::bytes code = target.read(selector, offset, n, cpu, pybind11::none());
  // Passing offset as the base makes the rows carry offsets within the object, not within the
  // piece that was read.
  return decodeInstructions(isa, code.cast<std::string>(), offset);
}

}  // namespace tv::py
