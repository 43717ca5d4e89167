/*
 * Plain lookups without state: a tree node's kind selects a view, and the view gives its display
 * form and short name. Kinds without a view become None, which is not a table and has an empty
 * name.
 */
#include "sysviews/dispatch.h"

#include "views/tree_nodes.h"

namespace tv {

SystemView ViewForNode(int kind) {
  switch (kind) {
    case NodeCpu: return SystemView::CoreStatus;
    case NodeSystemRegisters: return SystemView::SystemRegisters;
    case NodeDescriptorTable: return SystemView::DescriptorTable;
    case NodeInterruptTable: return SystemView::InterruptTable;
    case NodeSystemErrors: return SystemView::ErrorLog;
    case NodeProcesses: return SystemView::ProcessList;
    default: return SystemView::None;
  }
}

bool IsTableView(SystemView view) {
  return view == SystemView::DescriptorTable || view == SystemView::InterruptTable || view == SystemView::ErrorLog;
}

// The names are literals, so the views stay valid. The empty result has a null data pointer and
// must not be passed on as a C string.
std::string_view SystemViewName(SystemView view) {
  switch (view) {
    case SystemView::CoreStatus: return "status";
    case SystemView::SystemRegisters: return "regs";
    case SystemView::DescriptorTable: return "dt";
    case SystemView::InterruptTable: return "interrupts";
    case SystemView::ErrorLog: return "errors";
    case SystemView::ProcessList: return "ps";
    case SystemView::None: break;
  }
  return {};
}

}  // namespace tv
