#include "debugger/debug_control.h"

#include "debugger/stepping.h"
#include "link/link.h"
#include "link/message_log.h"
#include "link/text_parse.h"

namespace tv {

namespace {

constexpr uint32_t kPsoSelectorField = 0x48;  // in the code object
constexpr uint32_t kContextStackField = 0x34;  // in the PSO: offset, length, pointer

uint32_t le32(const uint8_t* b) { return ImageWord(std::span<const uint8_t>(b, 4), 0); }

std::string hexBytes(const std::vector<uint8_t>& bytes) {
  std::string out;
  for (uint8_t b : bytes) {
    if (!out.empty()) out += ' ';
    out += Hex(b, 2);
  }
  return out;
}

}  // namespace

Debugger::Debugger(Link& link, MessageLog& log, InstructionDecoder decode)
    : link_(link), log_(log), decode_(std::move(decode)) {}

Debugger::~Debugger() {
  if (hookInstalled_) link_.setEventHook(nullptr);
}

void Debugger::installEventHook() {
  link_.setEventHook([this] { FetchBreakpointLog(); });
  hookInstalled_ = true;
}

DebugSession* Debugger::current() { return sessions_.valid(CurrentSession) ? &sessions_[CurrentSession] : nullptr; }

void Debugger::showContext(int index) {
  if (onShowContext) onShowContext(index);
}

void Debugger::codeChanged() {
  if (onCodeChanged) onCodeChanged();
}

void Debugger::report(const DebugSession& s, const std::string& text) {
  log_.addLine("Debugger " + SessionCaption(s.ProcessSelector) + ": " + text);
}

void Debugger::notOpened(const DebugSession& s, const char* step, const std::string& why, bool refused) {
  report(s, why);
  if (refused)
    openOutcome_.refuse(step, why);
  else
    openOutcome_.fail(step, why);
}

void Debugger::codeOutcome(const DebugSession& s, Outcome outcome) {
  if (!outcome.done()) report(s, "the code view: " + outcome.verdict());
  codeOutcome_ = std::move(outcome);
}

bool Debugger::readWord(const DebugSession& s, uint32_t selector, uint32_t offset, uint32_t& word) {
  uint8_t b[4];
  if (!link_.ReadObject(selector, offset, 4, s.SessionPrefix, b)) return false;
  word = le32(b);
  return true;
}

bool Debugger::writeCode(bool writeObject, const DebugSession& s, uint32_t selector, uint32_t offset,
                         const std::vector<uint8_t>& bytes) {
  const uint16_t n = static_cast<uint16_t>(bytes.size());
  const bool ok = writeObject ? link_.WriteObject(selector, offset, n, s.SessionPrefix, bytes.data())
                              : link_.WriteBlock(selector, offset, n, s.SessionPrefix, bytes.data());
  return ok && !link_.lastWriteRefused();
}

bool Debugger::writeBreakpoint(DebugSession& s, uint32_t offset, bool writeObject) {
  const uint16_t n = BreakpointBytes(s.x32());
  const std::vector<uint8_t> bytes = WordBytes(BreakpointWord(s.x32()), n);
  const uint32_t selector = s.codeSelector();
  const bool ok = writeCode(writeObject, s, selector, offset, bytes);
  if (!ok) report(s, "the breakpoint at " + Hex(offset, 8) + " could not be written");
  return ok;
}

bool Debugger::restoreSlot(DebugSession& s, int slot, bool writeObject) {
  BreakpointSlot& b = s.Slots[static_cast<size_t>(slot)];
  if (b.Own) return true;  // the process's own instruction stands there: nothing to put back
  const uint16_t n = BreakpointBytes(s.x32());
  const std::vector<uint8_t> bytes = WordBytes(b.Saved, n);
  if (IsBreakpointCode(b.Saved, s.x32())) {
    // Writing it would leave a breakpoint in the code for good.
    b.restoreFailed = true;
    report(s, "the saved code at " + Hex(b.Offset, 8) + " is a breakpoint instruction (" + hexBytes(bytes) +
                  "); it was not written back");
    return false;
  }
  const uint32_t selector = s.codeSelector();
  const bool ok = writeCode(writeObject, s, selector, b.Offset, bytes);
  b.restoreFailed = !ok;
  if (!ok)
    report(s, "the code at " + Hex(b.Offset, 8) + " could not be put back (saved bytes " + hexBytes(bytes) +
                  "); the breakpoint stays set");
  return ok;
}

int Debugger::recordSlot(DebugSession& s, uint32_t offset, uint32_t saved) {
  const int j = s.firstFree();
  if (j < 0) return -1;
  BreakpointSlot& b = s.Slots[static_cast<size_t>(j)];
  b = {};
  b.Offset = offset;
  // A breakpoint instruction found there is not ours to save: it stays.
  b.Own = IsBreakpointCode(saved, s.x32());
  b.Saved = b.Own ? 0 : saved;
  s.setInUse(j, true);
  return j;
}

bool Debugger::moveHeldBreakpoint(DebugSession& s, int k, uint32_t to, bool place, bool writeObject) {
  const uint32_t selector = s.codeSelector();
  uint32_t toSaved = 0;
  if (!readWord(s, selector, to, toSaved)) return false;
  // The event fetch may have run inside the read: look at the table again.
  if (!s.inUse(k)) return false;
  // At its own breakpoint instruction the process stays where it is.
  const bool letsGo = !s.Slots[static_cast<size_t>(k)].Own;
  if (s.slotAt(to) >= 0) {
    // A breakpoint already stands there: let the process go on to it.
    if (letsGo) s.letGo();
    if (restoreSlot(s, k, false)) {
      s.setInUse(k, false);
    } else {
      s.Released = false;
    }
    return true;
  }
  // The new place is recorded before anything is written, so an event that
  // comes inside any of the writes below finds it.
  const int j = recordSlot(s, to, toSaved);
  if (j < 0) {
    report(s, "no free breakpoint slot for " + Hex(to, 8) + "; the process stays where it is");
    return false;
  }
  BreakpointSlot& moved = s.Slots[static_cast<size_t>(j)];
  if (place && !moved.Own && !writeBreakpoint(s, to, writeObject)) {
    // The write may have landed without its acknowledgement.
    const std::vector<uint8_t> bytes = WordBytes(moved.Saved, BreakpointBytes(s.x32()));
    if (writeCode(writeObject, s, selector, to, bytes)) s.setInUse(j, false);
    return false;
  }
  if (letsGo) s.letGo();
  if (!restoreSlot(s, k, false)) {
    // The old place still holds its breakpoint: both slots stay.
    s.Released = false;
    return true;
  }
  // Slot k moves to the new place.
  s.Slots[static_cast<size_t>(k)] = s.Slots[static_cast<size_t>(j)];
  s.setInUse(j, false);
  if (LastHitSlot == j) LastHitSlot = k;
  return true;
}

// ----- opening -----

uint32_t Debugger::FullSelectorFor(uint32_t codeSelector, CpuRoute currentPrefix) {
  uint32_t full = codeSelector & 0xFFFFFFu;
  full |= currentPrefix.topByte() << 24;
  return full;
}

DebugProcessOutcome Debugger::DebugProcess(const DebugProcessTarget& target, CpuRoute currentPrefix,
                                           uint32_t parameter, const Hooks& hooks) {
  BusyLease busy(link_);
  const uint32_t full = FullSelectorFor(target.codeSelector, currentPrefix);
  if (target.psoSelector == 0) {
    std::string command = "CP " + Hex(target.codeSelector & 0xFFFFFFu, 6);
    if (parameter != 0) command += " " + Hex(parameter, 8);
    command += "\r";
    const size_t expected = parameter != 0 ? 25 : 16;
    if (hooks.checkReceiver) hooks.checkReceiver();
    if (link_.Exchange(command, currentPrefix, expected) < expected) return DebugProcessOutcome::CreateFailed;
    const bool marker = link_.RxBuffer[expected - 1] == EventMarker;
    // The acknowledgement stands before the line end and the status byte.
    const bool accepted = link_.RxBuffer[expected - 5] == 'O' && link_.RxBuffer[expected - 4] == 'K';
    if (!accepted) {
      log_.addLine("Debug process " + Hex(full, 8) + ": the target refused to create the process");
      if (marker) link_.signalEvent();
      return DebugProcessOutcome::CreateRefused;
    }
    if (hooks.refreshTree) hooks.refreshTree();
    if (hooks.processEvents) hooks.processEvents();
    const int index = openSession(full);
    if (marker) link_.signalEvent();
    return index >= 0 ? DebugProcessOutcome::Opened : DebugProcessOutcome::TableFull;
  }
  if (target.nodeText.find("suspended") == std::string::npos) return DebugProcessOutcome::ProcessActive;
  return openSession(full) >= 0 ? DebugProcessOutcome::Opened : DebugProcessOutcome::TableFull;
}

int Debugger::openSession(uint32_t fullSelector) {
  DebuggerActive = true;
  openOutcome_ = {};
  if (fullSelector == 0 || sessions_.full()) return -1;
  if (sessions_.valid(ShownSession)) sessions_[ShownSession].CodeRows = codeView_.saveRows();
  int t = sessions_.find(fullSelector);
  const bool isNew = t < 0;
  if (isNew) t = sessions_.add(fullSelector);
  CurrentSession = t;
  if (onSessionsChanged) onSessionsChanged();
  DebugSession& s = sessions_[t];
  if (isNew) {
    uint8_t b[4];
    if (link_.ReadObject(fullSelector & 0xFFFFFFu, kPsoSelectorField, 4, s.SessionPrefix, b)) {
      s.PsoSelector = static_cast<int32_t>(le32(b) & 0xFFFFFFu);
    } else {
      notOpened(s, "RO", "the PSO selector could not be read from the code object");
    }
  }
  const bool contextRead = RefreshPSO(t).done();
  codeOutcome(s, codeView_.fill(link_, s, decode_));
  if (isNew) {
    const uint32_t ip = s.ip();
    const uint32_t selector = s.codeSelector();
    uint32_t saved = 0;
    if (!contextRead) {
      // Without its context the entry point is not known: nothing is written.
      if (openOutcome_.done()) notOpened(s, "RO", "the context could not be read; the process was not started");
    } else if (!readWord(s, selector, ip, saved)) {
      notOpened(s, "RO", "the code at the entry point " + Hex(ip, 8) + " could not be read; the process was not started");
    } else if (const int k = recordSlot(s, ip, saved); k >= 0) {
      const uint16_t n = BreakpointBytes(s.x32());
      const std::vector<uint8_t> bytes = WordBytes(EntryBreakpointWord(s.x32()), n);
      if (!s.Slots[static_cast<size_t>(k)].Own && !writeCode(false, s, selector, ip, bytes)) {
        notOpened(s, "WB", "the entry breakpoint at " + Hex(ip, 8) + " could not be written; the process was not started",
                  link_.lastWriteRefused());
      } else {
        // The X16 entry stop spins without an event; the X32 one reports its hit.
        s.HitsAtRelease = s.Hits;
        s.Released = IsBreakpointCode(EntryBreakpointWord(s.x32()), s.x32());
        const bool answered = link_.RunProcess(s.ProcessSelector);
        if (!answered || link_.lastCommandRefused()) {
          s.Released = false;
          notOpened(s, "RP", answered ? "the target refused to start the process" : "the process could not be started",
                    answered);
        }
      }
    }
  }
  ShownSession = t;
  CurrentSession = t;
  if (onSessionsChanged) onSessionsChanged();
  codeChanged();
  return t;
}

// ----- sessions -----

Outcome Debugger::RefreshPSO(int index) {
  if (!sessions_.valid(index)) return {};
  DebugSession& s = sessions_[index];
  Outcome outcome;
  const std::string whose = "the context of process " + SessionCaption(s.ProcessSelector);
  if (s.PsoSelector < 0) {
    outcome.fail("RO", whose + " was not read: its PSO selector is not known");
  } else {
    const uint32_t pso = static_cast<uint32_t>(s.PsoSelector);
    uint8_t head[12];
    if (!link_.ReadObject(pso, kContextStackField, 12, s.SessionPrefix, head)) {
      outcome.fail("RO", whose + " could not be read: the context stack of PSO " + Hex(pso, 6) + " did not come");
    } else {
      const uint32_t frame = le32(head) + le32(head + 8) + 8;
      // The mode word, then the context image: what came of them is counted.
      uint8_t mode[4];
      size_t got = 0;
      if (link_.ReadObject(pso, frame, 4, s.SessionPrefix, mode)) {
        s.ModeByte = mode[3] & 0xF8;
        got += 4;
      }
      const size_t image = ContextBytes(s.x32());
      uint8_t buf[256];
      for (size_t at = 0; at < image; at += 256) {
        const uint16_t n = static_cast<uint16_t>(std::min<size_t>(256, image - at));
        if (!link_.ReadObject(pso, frame + static_cast<uint32_t>(at), n, s.SessionPrefix, buf)) continue;
        std::copy(buf, buf + n, s.Image.begin() + static_cast<ptrdiff_t>(at));
        got += n;
      }
      const size_t total = image + 4;
      if (got == 0)
        outcome.fail("RO", whose + " could not be read from PSO " + Hex(pso, 6));
      else if (got < total)
        outcome.partial("RO", whose + " was read in part; the rest is as it was", got, total);
    }
  }
  if (!outcome.done()) report(s, "the context: " + outcome.verdict());
  contextOutcome_ = outcome;
  showContext(index);
  return outcome;
}

void Debugger::selectSession(int index) {
  if (sessions_.valid(ShownSession)) sessions_[ShownSession].CodeRows = codeView_.saveRows();
  if (sessions_.valid(index)) {
    codeView_.restoreRows(sessions_[index].CodeRows);
    codeOutcome_ = {};  // the rows as they were kept
    codeView_.selectOffset(sessions_[index].ip());
    showContext(index);
    ShownSession = CurrentSession = index;
  } else {
    codeView_.clear();
    ShownSession = CurrentSession = -1;
  }
  codeChanged();
}

Outcome Debugger::closeSession(int index) {
  if (!sessions_.valid(index)) {
    CurrentSession = -1;
    return {};
  }
  BusyLease busy(link_);
  DebugSession& s = sessions_[index];
  const bool stopAnswered = link_.StopProcess(s.ProcessSelector);
  const bool stopRefused = stopAnswered && link_.lastCommandRefused();
  std::vector<std::string> failed;
  for (int i = 0; i < kBreakpointSlots; ++i) {
    if (!s.inUse(i)) continue;
    const BreakpointSlot& b = s.Slots[static_cast<size_t>(i)];
    if (b.Own) continue;
    const std::vector<uint8_t> bytes = WordBytes(b.Saved, BreakpointBytes(s.x32()));
    if (IsBreakpointCode(b.Saved, s.x32()) || !writeCode(true, s, s.codeSelector(), b.Offset, bytes))
      failed.push_back(Hex(b.Offset, 8) + " (" + hexBytes(bytes) + ")");
  }
  // Code left with a breakpoint in it weighs more than a process that went on running.
  Outcome outcome;
  if (!failed.empty()) {
    std::string list;
    for (const std::string& f : failed) list += (list.empty() ? "" : ", ") + f;
    report(s, "closed; the code could not be put back at " + list);
    outcome.fail("WO", "the code could not be put back at " + list);
  }
  if (!stopAnswered || stopRefused) {
    const std::string why = stopRefused ? "the target refused to stop the process" : "the process could not be stopped";
    report(s, "closed; " + why);
    if (stopRefused)
      outcome.refuse("SP", why);
    else
      outcome.fail("SP", why);
  }
  sessions_.remove(index);
  ShownSession = -1;
  if (sessions_.count() == 0) {
    CurrentSession = -1;
    codeView_.clear();
    codeChanged();
    if (onSessionsChanged) onSessionsChanged();
    if (onAllClosed) onAllClosed();
  } else {
    CurrentSession = 0;
    if (onSessionsChanged) onSessionsChanged();
    selectSession(0);
  }
  return outcome;
}

Outcome Debugger::closeAllSessions() {
  Outcome outcome;
  while (sessions_.count() > 0) {
    Outcome one = closeSession(sessions_.count() - 1);
    if (outcome.done()) outcome = std::move(one);
  }
  return outcome;
}

// ----- breakpoints and stepping -----

int Debugger::GetBreakpointIndex(int index) const {
  if (!sessions_.valid(index)) return -1;
  const DebugSession& s = sessions_[index];
  return s.slotAt(s.ip());
}

Debugger::Toggle Debugger::toggleBreakpoint(uint32_t offset) {
  DebugSession* s = current();
  if (!s) return Toggle::Nothing;
  BusyLease busy(link_);
  if (const int k = s->slotAt(offset); k >= 0) {
    // The slot stays in the table until its code is back, so an event that
    // comes inside the write still finds it.
    const bool held = offset == s->ip() && !s->Slots[static_cast<size_t>(k)].Own;
    if (held) s->letGo();
    const bool refused = IsBreakpointCode(s->Slots[static_cast<size_t>(k)].Saved, s->x32());
    const bool restored = restoreSlot(*s, k, false);
    // A refused slot holds nothing sound to put back: it is given up, the refusal said.
    if (restored || refused) s->setInUse(k, false);
    if (held && !restored) s->Released = false;
    codeChanged();
    return restored || refused ? Toggle::Removed : Toggle::Kept;
  }
  if (s->firstFree() < 0) return Toggle::NotSet;
  uint32_t saved = 0;
  if (!readWord(*s, s->codeSelector(), offset, saved)) return Toggle::NotSet;
  Toggle result = Toggle::Set;
  // The event fetch may have run inside the read and taken slots.
  if (s->slotAt(offset) < 0) {
    const int k = recordSlot(*s, offset, saved);
    if (k < 0) return Toggle::NotSet;
    if (!s->Slots[static_cast<size_t>(k)].Own && !writeBreakpoint(*s, offset, false)) result = Toggle::NotSet;
  }
  codeChanged();
  return result;
}

void Debugger::run() {
  DebugSession* s = current();
  if (!s) return;
  BusyLease busy(link_);
  const int k = GetBreakpointIndex(CurrentSession);
  if (k >= 0) {
    // At its own breakpoint instruction the process stays where it is.
    if (!s->Slots[static_cast<size_t>(k)].Own) s->letGo();
    if (restoreSlot(*s, k, false)) {
      s->setInUse(k, false);
    } else {
      s->Released = false;
    }
  }
  codeChanged();
}

std::optional<Debugger::Held> Debugger::held() {
  DebugSession* s = current();
  const int k = GetBreakpointIndex(CurrentSession);
  if (!s || k < 0) return std::nullopt;
  return Held{s, k, s->Slots[static_cast<size_t>(k)].Offset};
}

bool Debugger::step() {
  const std::optional<Held> at = held();
  if (!at) return false;
  BusyLease busy(link_);
  const auto [s, k, ip] = *at;
  const BreakpointSlot& slot = s->Slots[static_cast<size_t>(k)];
  const bool x32 = s->x32();
  const uint32_t w = slot.Own ? BreakpointWord(x32) : slot.Saved;
  const uint32_t selector = s->codeSelector();
  const ContextImage image = s->Image;  // the event fetch may refresh the session's own copy
  DebugSession& session = *s;  // a named reference: clang does not capture structured bindings
  const std::optional<uint32_t> next = NextAddress(ip, w, x32, image, [&](uint32_t sel, uint32_t off) {
    uint32_t v = 0;
    return readWord(session, sel, off, v) ? std::optional<uint32_t>(v) : std::nullopt;
  });
  if (!next) {
    report(*s, "step: the return address could not be read from the stack");
    return false;
  }
  uint32_t unused = 0;
  if (*next == ip) {
    // An instruction that branches to itself: the breakpoint stays where it is.
    readWord(*s, selector, ip, unused);
    codeChanged();
    return true;
  }
  if (!moveHeldBreakpoint(*s, k, *next, StepPlacesBreakpoint(w, x32), false)) {
    codeChanged();
    return false;
  }
  readWord(*s, selector, ip, unused);
  codeChanged();
  return true;
}

bool Debugger::runToCursor(uint32_t target) {
  const std::optional<Held> at = held();
  if (!at) return false;
  BusyLease busy(link_);
  const auto [s, k, ip] = *at;
  if (target == ip) return true;  // already there
  const uint32_t selector = s->codeSelector();
  if (!moveHeldBreakpoint(*s, k, target, true, true)) {
    codeChanged();
    return false;
  }
  uint32_t unused = 0;
  readWord(*s, selector, 0, unused);
  codeChanged();
  return true;
}

void Debugger::selectCodeRow(int row) {
  if (!sessions_.valid(ShownSession)) return;
  const DebugSession& s = sessions_[ShownSession];
  BusyLease busy(link_);
  codeOutcome(s, codeView_.select(link_, s, decode_, row));
  codeChanged();
}

// ----- events -----

void Debugger::eventRefresh() {
  RefreshPSO(CurrentSession);
  if (sessions_.valid(ShownSession)) {
    DebugSession& shown = sessions_[ShownSession];
    // The selection follows the instruction pointer; the rows are made
    // afresh around it when it has left them.
    if (!codeView_.selectOffset(shown.ip())) {
      codeOutcome(shown, codeView_.fill(link_, shown, decode_));
    }
  }
  codeChanged();
}

void Debugger::applyRecord(const BreakpointRecord& r) {
  bool matched = false;
  for (int i = 0; i < sessions_.count(); ++i) {
    DebugSession& s = sessions_[i];
    if (s.PsoSelector < 0 || static_cast<uint32_t>(s.PsoSelector) != r.pso) continue;
    // Events of a CPU belong to the sessions of that CPU only.
    if (s.SessionPrefix != r.prefix) continue;
    matched = true;
    int k = s.slotAt(r.offset);
    if (k < 0) {
      // Every breakpoint this tool writes has its slot before it is written,
      // so a hit elsewhere is at a breakpoint instruction of the process's
      // own: recorded, and never written back.
      k = s.firstFree();
      if (k >= 0) {
        BreakpointSlot& b = s.Slots[static_cast<size_t>(k)];
        b = {};
        b.Offset = r.offset;
        b.Own = true;
        s.setInUse(k, true);
      }
    }
    if (k >= 0) LastHitSlot = k;
    ++s.Hits;
    s.LastHitOffset = r.offset;
    s.Released = false;
    if (i == CurrentSession && DebuggerActive) eventRefresh();
  }
  if (!matched) ++unmatched_;
}

bool Debugger::awaitingHit() const {
  for (int i = 0; i < sessions_.count(); ++i)
    if (sessions_[i].Released) return true;
  return false;
}

bool Debugger::pollForHit() {
  if (!DebuggerActive || !awaitingHit() || link_.busyDepth() > 0 || fetching_ || !link_.isOpen()) return false;
  BusyLease busy(link_);
  link_.signalEvent();  // the event fetch, as a reply with the marker runs it
  return true;
}

void Debugger::FetchBreakpointLog() {
  if (fetching_) return;
  fetching_ = true;
  // A CPU with a session is asked whatever it answered before: its events are awaited.
  auto needed = [this](uint8_t cpu) {
    for (int i = 0; i < sessions_.count(); ++i)
      if (sessions_[i].PsoSelector >= 0 && sessions_[i].SessionPrefix.reaches(cpu, link_.LocalCpu)) return true;
    return false;
  };
  const std::vector<BreakpointRecord> records = FetchBreakpointRecords(link_, &reach_, needed);
  for (const BreakpointRecord& r : records) applyRecord(r);
  fetching_ = false;
}

}  // namespace tv
