// The debugger in the main window: "Debug process" (command 20 and the tree
// menu) opens or selects a session for the process of the selected node and
// shows TDebugForm; breakpoint events are fetched wherever a reply carries
// the event marker; closing the tool puts back every breakpoint's code.
#pragma once

#include <QObject>
#include <QPointer>
#include <memory>

#include "debugger/debug_control.h"
#include "debugger/instruction_decoder.h"
#include "debugger/widgets/debug_form.h"
#include "host/view_host.h"

namespace tv {

// The debugger's line in the command list.
enum DebuggerCommand : int { CmdDebugProcess = 20 };

class TDebuggerFeature : public QObject {
  Q_OBJECT

 public:
  explicit TDebuggerFeature(ViewHost& host);
  ~TDebuggerFeature() override;

  Debugger& debugger() { return *debugger_; }
  TDebugForm* form() const { return form_.data(); }
  // Command 20 on the selected node (or one of its parents) of kind process.
  void debugProcess();

 private:
  ViewHost& host_;
  InstructionSetCache cache_;
  std::unique_ptr<Debugger> debugger_;
  QPointer<TDebugForm> form_;
};

TDebuggerFeature* AttachDebugger(ViewHost& host);

}  // namespace tv
