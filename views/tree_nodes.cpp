/*
 * Builds the fixed part of the object tree for one CPU and turns node kinds and states into stable
 * words. BuildCpuBranch makes each child through fixedNode, which leaves selector and ref at 0 and
 * the state at None. ProcessNodeName goes the other way, from a shown text back to the bare name.
 */
#include "views/tree_nodes.h"

#include <string_view>

#include "link/text_parse.h"

namespace tv {

namespace {

TreeNode fixedNode(const char* text, NodeKind kind) {
  TreeNode n;
  n.text = text;
  n.kind = kind;
  return n;
}

}  // namespace

const char* NodeKindName(NodeKind kind) {
  switch (kind) {
    case NodePlaceholder: return "placeholder";
    case NodeCpu: return "cpu";
    case NodeSystemRegisters: return "system_registers";
    case NodeDescriptorTable: return "descriptor_table";
    case NodeInterruptTable: return "interrupt_table";
    case NodeSystemErrors: return "system_errors";
    case NodeProcesses: return "processes";
    case NodeFiles: return "files";
    case NodeProcess: return "process";
    case NodePso: return "pso";
    case NodeOwnedObject: return "object";
    case NodeExportTable: return "export_table";
    case NodeImportTable: return "import_table";
  }
  // Reached when an int outside the listed codes was cast to NodeKind.
  return "unknown";
}

const char* ProcessStateName(ProcessState state) {
  switch (state) {
    case ProcessState::None: return "none";
    case ProcessState::NotCreated: return "not_created";
    case ProcessState::Active: return "active";
    case ProcessState::Suspended: return "suspended";
  }
  return "none";
}

// The state decides which suffix may be cut: an Active node "boot [active]" has 13 characters,
// loses 9 and gives "boot". In state NotCreated the same text comes back whole, since the brackets
// then belong to the name. A text that lacks its suffix is also returned unchanged.
std::string ProcessNodeName(const TreeNode& node) {
  const std::string_view suffix = node.state == ProcessState::Active      ? " [active]"
                                  : node.state == ProcessState::Suspended ? " [suspended]"
                                                                          : "";
  if (!suffix.empty() && node.text.ends_with(suffix)) return node.text.substr(0, node.text.size() - suffix.size());
  return node.text;
}

std::string CpuNodeText(uint8_t cpu) { return "Core " + Hex(cpu, 2); }

TreeNode PlaceholderNode() { return fixedNode(kTextPlaceholder, NodePlaceholder); }

TreeNode BuildCpuBranch(uint8_t cpu) {
  TreeNode root;
  root.text = CpuNodeText(cpu);
  root.kind = NodeCpu;
  root.selector = 0;
  root.ref = cpu;
  root.children.reserve(6);
  root.children.push_back(fixedNode(kTextSystemRegisters, NodeSystemRegisters));
  root.children.push_back(fixedNode(kTextDescriptorTable, NodeDescriptorTable));
  root.children.push_back(fixedNode(kTextInterruptTable, NodeInterruptTable));
  root.children.push_back(fixedNode(kTextSystemErrors, NodeSystemErrors));
  root.children.push_back(fixedNode(kTextFiles, NodeFiles));
  // Pushed after "Files" although its kind code is lower: the order of the calls sets the order on
  // show, not the codes.
  TreeNode processes = fixedNode(kTextProcesses, NodeProcesses);
  processes.children.push_back(PlaceholderNode());
  root.children.push_back(std::move(processes));
  return root;
}

}  // namespace tv
