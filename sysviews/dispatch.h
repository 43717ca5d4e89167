// The tree-click dispatch: which system state view a click on a tree node
// shows. The front end runs the common steps around it (route the commands to
// the node's CPU first; resize and repaint after), and nothing else for kinds
// without a view.
#pragma once

#include <string_view>

namespace tv {

enum class SystemView : int {
  None,             // "Files", the process nodes and their children, the placeholder, anything else
  CoreStatus,       // a CPU node; it also becomes the current CPU node
  SystemRegisters,  // "System registers"
  DescriptorTable,  // "Descriptos table"
  InterruptTable,   // "Interrupt table"
  ErrorLog,         // "System errors"
  ProcessList,      // "Processes"
};

// By the node's `kind`.
SystemView ViewForNode(int kind);

// Whether the view fills the grid (true) or the rich-text view.
bool IsTableView(SystemView view);

// "status", "regs", "dt", "interrupts", "errors", "ps", or "" for None.
std::string_view SystemViewName(SystemView view);

}  // namespace tv
