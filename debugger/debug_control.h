// The debugger's operations over the session table: opening a session for a
// process (the "Debug process" command and the window's activation), reading
// its context, switching and closing sessions, the breakpoint commands
// (toggle, run, step, run to cursor) and the breakpoint-event fetch that the
// link runs whenever a reply carries the event marker.
//
// Reentrancy: the event fetch runs inside whatever exchange saw the marker,
// also in the middle of the commands below. It never adds or removes a
// session, it only records hits in free slots and refreshes the shown
// session's context, and it is only ever entered through Link::signalEvent,
// which never nests it. The commands therefore pick a free slot only after
// their last read, and look at the table again after every exchange rather
// than holding on to what they saw before it. Listeners must not start
// debugger commands; they redraw.
//
// Slots are safe against an event inside any exchange by construction: a
// command records a slot (its place and saved code) before it writes the
// breakpoint there, and a slot leaves the table only once its code is back,
// so every hit at a breakpoint this tool wrote finds its slot. A hit at any
// other place is at the process's own breakpoint instruction: its slot
// saves nothing and writes nothing back. A slot's saved code is never a
// breakpoint instruction; a restore that would write one is refused and
// reported.
//
// Failed writes are reported in the message log. A breakpoint whose code
// could not be put back keeps its slot (marked), so the saved code is never
// lost and the next toggle or close tries again.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "debugger/breakpoint_log.h"
#include "debugger/code_view.h"
#include "debugger/debug_session.h"
#include "link/cpu_route.h"

namespace tv {

class Link;
class MessageLog;

// The process the "Debug process" command works on: its tree node.
struct DebugProcessTarget {
  uint32_t codeSelector = 0;  // the process node's selector
  uint32_t psoSelector = 0;   // its ref: 0 when the process has not been created
  std::string nodeText;       // "... [active]" / "... [suspended]"
};

enum class DebugProcessOutcome {
  Opened,         // a session was opened or selected
  CreateFailed,   // the "CP" reply came short
  CreateRefused,  // the target answered "CP" with ER: no session
  ProcessActive,  // a running process is not opened
  TableFull,      // 32 sessions exist: the request is dropped
};

class Debugger {
 public:
  Debugger(Link& link, MessageLog& log, InstructionDecoder decode);
  ~Debugger();
  Debugger(const Debugger&) = delete;
  Debugger& operator=(const Debugger&) = delete;

  // Makes FetchBreakpointLog the link's event hook.
  void installEventHook();

  DebugSessionTable& sessions() { return sessions_; }
  const DebugSessionTable& sessions() const { return sessions_; }
  CodeView& codeView() { return codeView_; }
  const CodeView& codeView() const { return codeView_; }
  // What the last fetch of the code view's rows came to (the fill around the
  // instruction pointer, or the growth of a selected row); a failure is
  // also in the message log.
  const Outcome& codeOutcome() const { return codeOutcome_; }
  // What the last openSession came to: done when the session was opened and
  // its process started at the entry breakpoint (or an existing session was
  // selected); failed or refused at the step where the process could not be
  // read or started (the message log says it too).
  const Outcome& openOutcome() const { return openOutcome_; }
  // What the last read of the current session's context came to (at opening,
  // at a hit, or asked for): failed at "RO" when nothing of it was read,
  // partial there when only some of it was; the image keeps what it held for
  // the parts that did not come. The message log says it too.
  const Outcome& contextOutcome() const { return contextOutcome_; }
  const InstructionDecoder& decoder() const { return decode_; }
  void setDecoder(InstructionDecoder decode) { decode_ = std::move(decode); }

  int CurrentSession = -1;
  int ShownSession = -1;
  bool DebuggerActive = false;
  int LastHitSlot = 0;

  // ----- opening -----
  // The "Debug process" command after its parameter was asked for:
  // creates the process with "CP" when it has no PSO (routed by
  // `currentPrefix`), opens a suspended one, leaves an active one alone.
  // `checkReceiver` runs before "CP" is written; `refreshTree` and
  // `processEvents` after it was answered.
  struct Hooks {
    std::function<void()> checkReceiver;
    std::function<void()> refreshTree;
    std::function<void()> processEvents;
  };
  DebugProcessOutcome DebugProcess(const DebugProcessTarget& target, CpuRoute currentPrefix,
                                   uint32_t parameter, const Hooks& hooks = {});
  // The handover of a process's full selector: selects its session (refreshing
  // context and code) or opens a new one with the entry breakpoint and starts
  // the process. Returns the session's index, or -1 when 32 exist.
  int openSession(uint32_t fullSelector);
  // The full selector of a process node's code object on the CPU `currentPrefix` names.
  static uint32_t FullSelectorFor(uint32_t codeSelector, CpuRoute currentPrefix);

  // ----- sessions -----
  // Reads the session's context into its image and mode byte, then shows it.
  // What the reads came to is also kept as contextOutcome().
  Outcome RefreshPSO(int index);
  // The user chose another tab: save the shown rows, show the chosen
  // session's stored rows and context (nothing is read).
  void selectSession(int index);
  // Stops the process, puts back the code of every breakpoint (saying which
  // could not be), removes the session and shows the first one left. Failed
  // at "WO" when some code could not be put back; else failed or refused at
  // "SP" when the process could not be stopped (the code is put back all
  // the same). The message log says either.
  Outcome closeSession(int index);
  // Closes every session the same way (the tool is closing): the first
  // verdict other than done of the closes.
  Outcome closeAllSessions();
  // The window closed: the sessions stay.
  void windowClosed() { DebuggerActive = false; }

  // ----- breakpoints and stepping, on the current session -----
  // The first slot in use at the session's IP, or -1.
  int GetBreakpointIndex(int index) const;
  // What a toggle came to: a breakpoint written into the code (or the
  // process's own found there), one that could not be written (its slot
  // stays until the session closes, so the code is checked then), one
  // removed with its code put back, or one kept because its code could not
  // be put back. Nothing: no session.
  enum class Toggle { Nothing, Set, NotSet, Removed, Kept };
  Toggle toggleBreakpoint(uint32_t offset);
  void run();
  // False when nothing was done (no breakpoint at the IP, or a failed read).
  bool step();
  bool runToCursor(uint32_t target);
  // Selects a code row (growing the view at either end).
  void selectCodeRow(int row);

  // ----- events -----
  // "RB" to every CPU, matching the events to the sessions. Runs as the
  // link's event hook; other callers go through Link::signalEvent.
  void FetchBreakpointLog();
  // Whether a process was let go and its hit has not come yet.
  bool awaitingHit() const;
  // The window's tick: while the window is open, a hit is awaited and the
  // link is idle, fetches the breakpoint log. False when it did nothing.
  bool pollForHit();
  // Records of the last fetch that no session took.
  uint64_t unmatchedEvents() const { return unmatched_; }

  // ----- listeners (redraw only) -----
  std::function<void(int index)> onShowContext;  // ShowPSO
  std::function<void()> onCodeChanged;           // rows, selection or colours
  std::function<void()> onSessionsChanged;       // tabs added, removed or selected
  std::function<void()> onAllClosed;             // the last session closed

 private:
  DebugSession* current();
  // The current session while its process waits at a breakpoint: the slot at its IP.
  struct Held {
    DebugSession* session;
    int slot;
    uint32_t ip;
  };
  std::optional<Held> held();
  void showContext(int index);
  void codeChanged();
  void eventRefresh();
  void report(const DebugSession& s, const std::string& text);
  // Reports why the session's process could not be read or started and
  // settles openOutcome_ at `step` (refused: the target answered "ER").
  void notOpened(const DebugSession& s, const char* step, const std::string& why, bool refused = false);
  // Keeps the code view's outcome and reports it when it is not done.
  void codeOutcome(const DebugSession& s, Outcome outcome);
  // WriteObject or WriteBlock of code bytes; false also when the target refused them.
  bool writeCode(bool writeObject, const DebugSession& s, uint32_t selector, uint32_t offset,
                 const std::vector<uint8_t>& bytes);
  // Writes the breakpoint instruction at `offset` (WriteBlock, or WriteObject).
  bool writeBreakpoint(DebugSession& s, uint32_t offset, bool writeObject);
  // Puts back a slot's saved code; on failure marks the slot and reports.
  bool restoreSlot(DebugSession& s, int slot, bool writeObject);
  // Takes a free slot for `offset`, whose code is `saved`, before anything is
  // written there (a breakpoint instruction found there makes it the
  // process's own). -1 when all are in use.
  int recordSlot(DebugSession& s, uint32_t offset, uint32_t saved);
  // Moves the breakpoint of slot k (at the IP) to `to`: reads the code
  // there, records it in a slot, writes the breakpoint (when `place`) and
  // puts back the code at the IP. False when nothing was let go.
  bool moveHeldBreakpoint(DebugSession& s, int k, uint32_t to, bool place, bool writeObject);
  bool readWord(const DebugSession& s, uint32_t selector, uint32_t offset, uint32_t& word);
  void applyRecord(const BreakpointRecord& r);

  Link& link_;
  MessageLog& log_;
  InstructionDecoder decode_;
  DebugSessionTable sessions_;
  CodeView codeView_;
  Outcome codeOutcome_;
  Outcome openOutcome_;
  Outcome contextOutcome_;
  bool fetching_ = false;
  bool hookInstalled_ = false;
  uint64_t unmatched_ = 0;
  BreakpointLogReach reach_;  // the CPUs that never answered "RB" are not asked again
};

}  // namespace tv
