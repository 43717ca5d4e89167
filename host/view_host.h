// The seam between the main window and the features that plug into it.
//
// The main window implements ViewHost: it owns the layout (the tree, the data
// area with the grid and the rich-text view, the flash file list, the log)
// and offers the features what they need to show their views, plus three
// registries keyed by enums: commands by their number, node views by node
// kind and tree event, tree menu actions by their id. A feature's widgets
// live in a library of their own that links this interface and the core,
// never the main window.
#pragma once

#include <QString>
#include <functional>
#include <optional>
#include <string>

#include "settings/instruction_sets.h"
#include "shell/command_list.h"
#include "views/tree_nodes.h"
#include "views/view_line.h"

class QAbstractItemModel;
class QListWidget;
class QTableView;
class QTextEdit;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace tv {

class Workspace;
struct Settings;
class PredefinedSelectors;

// The node fields carried by the items of the tree.
inline constexpr int kNodeKindRole = 0x0100 + 1;  // Qt::UserRole + 1
inline constexpr int kNodeSelectorRole = 0x0100 + 2;
inline constexpr int kNodeRefRole = 0x0100 + 3;

// When a node view runs.
enum class NodeEvent {
  Clicked,    // the user clicked the node (the system state views)
  Selected,   // the selection moved to the node (process nodes and their children)
  Expanding,  // the node is being expanded ("Processes")
};

// The items of the tree's popup menu.
enum class TreeAction {
  Refresh,
  SaveObjectToFile,
  SaveObjectToFlash,
  ViewObject,
  ViewAsPso,
  DeleteObject,
  RunProcess,
  CreateSuspended,
  StopProcess,
  KillProcess,
  DebugProcess,
  PassParameter,
  SaveSnapshot,
  OpenSnapshot,
};

// The caption of a tree menu item ("Save object to file", ...).
QString TreeActionCaption(TreeAction action);

// A node of the tree as a value: its fields and the CPU of its branch.
struct NodeRef {
  TreeNode node;  // without children
  int cpu = -1;   // the CPU number of the branch it is in
  QTreeWidgetItem* item = nullptr;
};

class ViewHost {
 public:
  virtual ~ViewHost() = default;

  virtual Workspace& workspace() = 0;
  virtual const Settings& settings() const = 0;
  virtual const PredefinedSelectors& selectors() const = 0;
  // The settings file the window reads and writes (features keep their own
  // sections in it).
  virtual const std::string& settingsFile() const = 0;
  // The instruction-set list as the user last set it.
  virtual const InstructionSetList& instructionSets() const = 0;
  // The window dialogs open over.
  virtual QWidget* dialogParent() = 0;

  // ----- the data area (one view at a time) -----
  // Styled lines in the rich-text view.
  virtual void showLines(const ViewLines& lines) = 0;
  // A table model in the grid (not owned); null empties the grid.
  virtual void showTableModel(QAbstractItemModel* model, bool visible = true) = 0;
  // A widget of the feature's own in the data area (not owned).
  virtual void showWidget(QWidget* widget) = 0;
  // Hides every data view, empties and hides the flash file list.
  virtual void hideDataViews() = 0;
  virtual QTextEdit* textView() = 0;
  virtual QTableView* grid() = 0;
  virtual QListWidget* filesBox() = 0;
  // The view on show, re-run by "Refresh" and by auto-refresh, and the CPU
  // it belongs to (-1: none); both are cleared when the data views are hidden.
  virtual void setViewRefresh(std::function<void()> refresh, int cpu = -1) = 0;
  virtual void refreshView() = 0;
  virtual int shownViewCpu() const = 0;

  // ----- the tree -----
  virtual QTreeWidget* tree() = 0;
  virtual std::optional<NodeRef> selectedNode() const = 0;
  virtual NodeRef nodeRef(QTreeWidgetItem* item) const = 0;
  // Adds `node` with its children below `parent` (top level when null).
  virtual QTreeWidgetItem* addNode(QTreeWidgetItem* parent, const TreeNode& node) = 0;
  // Commands follow the CPU of `item` (the selected node when null).
  virtual void selectCpuOf(const QTreeWidgetItem* item = nullptr) = 0;

  // ----- the registries -----
  // Commands 9 to 26 (except 14, which the host runs itself).
  virtual bool registerCommand(CommandNumberValue number, std::function<void()> run) = 0;
  virtual void registerNodeView(NodeKind kind, NodeEvent event, std::function<void(const NodeRef&)> view) = 0;
  virtual void registerTreeAction(TreeAction action, std::function<void()> run) = 0;
  // Runs a registered tree action; says in the log that it is not available
  // when none is registered.
  virtual void runTreeAction(TreeAction action) = 0;
  // Called when the device is lost (after the data views are hidden).
  virtual void addDeviceLostListener(std::function<void()> listener) = 0;
  // Called when the window closes, while the device is still open.
  virtual void addShutdownListener(std::function<void()> listener) = 0;

  // ----- the command list -----
  // Redraws the command list (availability follows the selection).
  virtual void commandsChanged() = 0;
};

}  // namespace tv
