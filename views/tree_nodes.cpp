#include "views/tree_nodes.h"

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
  TreeNode processes = fixedNode(kTextProcesses, NodeProcesses);
  processes.children.push_back(PlaceholderNode());
  root.children.push_back(std::move(processes));
  return root;
}

}  // namespace tv
