// The nodes of the object tree, as plain data. The front end mirrors them in
// its tree view; everything that decides what a node is, and what a command
// may do with it, reads these fields.
//
// A CPU branch is made when the connection step learns a CPU: the CPU node
// and its fixed children in their fixed order. Process nodes and their
// children come later, when the user expands "Processes".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tv {

// The `kind` codes of the tree nodes.
enum NodeKind : int {
  NodePlaceholder = -1,     // "<empty>"
  NodeCpu = 0,              // "Core NN"
  NodeSystemRegisters = 1,  // "System registers"
  NodeDescriptorTable = 2,  // "Descriptos table"
  NodeInterruptTable = 3,   // "Interrupt table"
  NodeSystemErrors = 4,     // "System errors"
  NodeProcesses = 5,        // "Processes"
  NodeFiles = 6,            // "Files"
  NodeProcess = 100,        // process name [+ " [active]" / " [suspended]"]
  NodePso = 101,            // "PSO " + selector
  NodeOwnedObject = 102,    // "Object " + selector
  NodeExportTable = 103,    // "Export table"
  NodeImportTable = 104,    // "Import table"
};

// The state of a process node: not created (no PSO), or created and then
// active or suspended. Other nodes have none.
enum class ProcessState : uint8_t { None, NotCreated, Active, Suspended };

inline constexpr const char* kTextSystemRegisters = "System registers";
inline constexpr const char* kTextDescriptorTable = "Descriptos table";
inline constexpr const char* kTextInterruptTable = "Interrupt table";
inline constexpr const char* kTextSystemErrors = "System errors";
inline constexpr const char* kTextFiles = "Files";
inline constexpr const char* kTextProcesses = "Processes";
inline constexpr const char* kTextPlaceholder = "<empty>";

// Names of the kinds and process states, for structured output:
// "process", "pso", "object", ...; "not_created", "active", "suspended"
// ("none" for nodes that are no process).
const char* NodeKindName(NodeKind kind);
const char* ProcessStateName(ProcessState state);

struct TreeNode {
  std::string text;
  NodeKind kind = NodePlaceholder;
  uint32_t selector = 0;
  uint32_t ref = 0;
  std::vector<TreeNode> children;
  ProcessState state = ProcessState::None;  // process nodes only

  friend bool operator==(const TreeNode&, const TreeNode&) = default;
};

// The name of a process node: its text without the state it shows.
std::string ProcessNodeName(const TreeNode& node);

// "Core " + the CPU number as two upper-case hexadecimal digits.
std::string CpuNodeText(uint8_t cpu);

// The branch of one CPU: the CPU node (`ref` = the CPU number, `selector` 0)
// with "System registers", "Descriptos table", "Interrupt table",
// "System errors", "Files" and "Processes" in this order; "Processes" holds
// the placeholder "<empty>" so that it can be expanded.
TreeNode BuildCpuBranch(uint8_t cpu);

// The placeholder child of an empty process list.
TreeNode PlaceholderNode();

}  // namespace tv
