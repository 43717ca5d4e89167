/*
 * Builds the debugger on the workspace's link and log, gives it a window, and ties both to the
 * host: a command with a tree entry, a tick listener that polls for hits and a shutdown listener
 * that closes the sessions. The command climbs from the selected node to its process and hands
 * that to the window with the CPU's prefix and the hooks. The window keeps a reference to the
 * debugger, so it is created after it and deleted before it.
 */
#include "debugger/widgets/debugger_feature.h"


#include "debugger/code_view.h"
#include "debugger/widgets/debug_form.h"
#include "workspace/workspace.h"

namespace tv {

TDebuggerFeature::TDebuggerFeature(ViewHost& host) : QObject(host.dialogParent()), host_(host) {
  setObjectName("Debugger");
  Workspace& ws = host_.workspace();
  // The explicit return type matters: without it the lambda would return a copy of the list
  // instead of a reference to it.
  debugger_ = std::make_unique<Debugger>(
      ws.link, ws.log,
      BindInstructionDecoder(cache_, [&host]() -> const InstructionSetList& { return host.instructionSets(); }));
  debugger_->installEventHook();
  form_ = new TDebugForm(*debugger_, host_.dialogParent());
  host_.registerCommand(CommandSpec::Line("debug-process", CmdDebugProcess, "Debug process", CommandGroup::Processes,
                                          [](const CommandContext& c) { return c.processToRun(); })
                            .inTree(kTreeMenuProcesses, CmdDebugProcess,
                                    [](const CommandContext& c) { return c.nodeIs(NodeProcess) && !c.processActive(); }),
                        [this] { debugProcess(); });
  // A process let go is polled for its hit on every tick, while nothing else uses the link.
  ws.supervisor.addTickListener([self = QPointer<TDebuggerFeature>(this)] {
    // The QPointer is null once this object is destroyed, so a later tick does nothing.
    if (self) self->debugger_->pollForHit();
  });
  // Every saved code word goes back before the device closes.
  host_.addShutdownListener([this] { debugger_->closeAllSessions(); });
}

TDebuggerFeature::~TDebuggerFeature() {
  // The window refers to the debugger: it goes first.
  delete form_.data();
}

void TDebuggerFeature::debugProcess() {
  const std::optional<NodeRef> selected = host_.selectedNode();
  if (!selected) return;
  const std::optional<NodeRef> found = host_.enclosingNode(*selected, NodeProcess);
  if (!found) return;
  const NodeRef& process = *found;
  Workspace& ws = host_.workspace();
  // Held until this function returns, so it covers the whole call into the window.
  BusyLease busy = ws.busy();
  Debugger::Hooks hooks;
  hooks.checkReceiver = ws.receiver();
  hooks.refreshTree = [this] { host_.refreshTree(); };
  hooks.processEvents = [&ws] { ws.letWindowRun(); };
  form_->debugProcess({process.node.selector, process.node.ref, process.node.text}, ws.prefixFor(process.cpu), hooks);
}

TDebuggerFeature* AttachDebugger(ViewHost& host) { return new TDebuggerFeature(host); }

}  // namespace tv
