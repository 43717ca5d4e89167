// The seam between the main window and the features that plug into it.
//
// The main window implements ViewHost: it owns the layout (the tree, the data
// area, the flash file list, the log) and lends none of its widgets. What
// the data area shows is the host's state (a DataView and the CPU it belongs
// to); a feature shows its content through the host (styled lines, a table
// model, or a widget of its own that the host places) and reads the tree as
// node values. Features register their commands (shell/command_registry.h:
// the line in the command list, the items in the tree's and the table's
// popup menus, the rules that enable them) with what runs them; the host
// draws the list and the menus from what is registered. Node views are
// registered by node kind and tree event. A feature's widgets live in a
// library of their own that links this interface and the core, never the
// main window.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "settings/instruction_sets.h"
#include "shell/command_list.h"
#include "shell/command_registry.h"
#include "views/selection.h"
#include "views/tree_nodes.h"
#include "views/view_line.h"

class QAbstractItemModel;
class QMenu;
class QWidget;

namespace tv {

class Workspace;
struct Settings;
class PredefinedSelectors;

// When a node view runs.
enum class NodeEvent {
  Clicked,    // the user clicked the node (the system state views)
  Selected,   // the selection moved to the node (process nodes and their children)
  Expanding,  // the node is being expanded ("Processes")
  DoubleClicked,  // the user double-clicked the node ("Files")
};

// What the data area shows: nothing, styled lines, a table model, or a
// feature's own widget.
enum class DataView { None, Lines, Table, Widget };

// How styled lines are laid out.
enum class LineLayout {
  Plain,         // tab stops every six and a half digits
  LabelColumns,  // "label<tabs>value" lines line their values up past the widest label
};

// How a table model is shown.
struct TableLook {
  bool titles = false;     // the model's horizontal header as a bold title row
  bool wholeRows = false;  // whole rows are selected, not cells
  bool fitColumns = false; // every column as wide as its widest text
  // A listing of selectors says what each row is: the selected row then
  // travels as a ListedObject (none for a table that lists no selectors).
  std::function<std::optional<ListedObject>(int row)> listedObject;
};

// A node of the tree as a value: its fields and the CPU of its branch.
struct NodeRef {
  TreeNode node;  // without children
  int cpu = -1;   // the CPU number of the branch it is in
  uint32_t parentSelector = 0;  // the selector of the node above it (0 at the top)
  const void* id = nullptr;     // the host's handle of the node; null for none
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
  // Styled lines.
  virtual void showLines(const ViewLines& lines, LineLayout layout = LineLayout::Plain) = 0;
  // A table model (not owned); null empties the table. Hidden until shown
  // when `visible` is false.
  virtual void showTableModel(QAbstractItemModel* model, const TableLook& look = {}, bool visible = true) = 0;
  // A widget of the feature's own in the data area (not owned).
  virtual void showWidget(QWidget* widget) = 0;
  // Shows nothing in the data area (the file list and the view's refresh stay).
  virtual void clearDataArea() = 0;
  // Hides every data view, empties and hides the flash file list.
  virtual void hideDataViews() = 0;
  // What the data area shows; for a table, its model and its selected row
  // (-1: none).
  virtual DataView shownView() const = 0;
  virtual const QAbstractItemModel* shownTableModel() const = 0;
  virtual int tableRow() const = 0;
  // A listing of selectors is on show (a table whose look has `listedObject`),
  // and its selected row as a value (none when no row is selected).
  virtual bool listingShown() const = 0;
  virtual std::optional<ListedObject> selectedListing() const = 0;
  // What a double click on one of the table's rows does.
  virtual void setTableActivated(std::function<void()> activated) = 0;
  // The view on show, re-run by "Refresh" and by auto-refresh, and the CPU
  // it belongs to (-1: none); both are cleared when the data views are hidden.
  virtual void setViewRefresh(std::function<void()> refresh, int cpu = -1) = 0;
  virtual void refreshView() = 0;
  virtual int shownViewCpu() const = 0;

  // ----- the flash file list (beside the data area) -----
  // Shows the list with these names (none selected); hides and empties it.
  virtual void showFiles(const std::vector<std::string>& names) = 0;
  virtual void hideFiles() = 0;
  virtual bool filesShown() const = 0;
  // The selected file's name; none when the list is hidden or nothing is selected.
  virtual std::optional<std::string> selectedFile() const = 0;
  // An item of the list's popup menu; `needsFile`: enabled only while a file
  // is selected. An empty caption adds a separator.
  virtual void addFileAction(const QString& caption, bool needsFile, std::function<void()> run) = 0;

  // ----- the tree -----
  virtual bool hasNodes() const = 0;
  virtual std::optional<NodeRef> selectedNode() const = 0;
  // The nearest node of `kind` from `node` upwards (the node itself included).
  virtual std::optional<NodeRef> enclosingNode(const NodeRef& node, NodeKind kind) const = 0;
  // Replaces the children of `node` with `children` (and theirs).
  virtual void replaceChildren(const NodeRef& node, const std::vector<TreeNode>& children) = 0;
  // Reads the first expanded node of `kind` again (of `cpu`; any CPU when
  // -1): it is collapsed and expanded, so its Expanding view rebuilds it, and
  // what was open and selected below it is found again by kind and selector.
  // Moving the selection back runs no Selected view.
  virtual void reexpand(NodeKind kind, int cpu) = 0;
  // Commands follow `cpu` (the CPU of a node's branch).
  virtual void selectCpu(int cpu) = 0;
  // What reads the tree again ("Refresh" of the tree menu, command 28, and
  // the operations that changed what the tree shows), and running it.
  virtual void setTreeRefresh(std::function<void()> refresh) = 0;
  virtual void refreshTree() = 0;

  // ----- the registries -----
  // A command: its line in the command list and its menu items as `spec`
  // says, and what runs it (told where it was run from). False, and nothing
  // registered, when the registry refuses the spec (CommandRegistry::add).
  virtual bool registerCommand(CommandSpec spec, std::function<void(CommandPlace)> run) = 0;
  bool registerCommand(CommandSpec spec, std::function<void()> run) {
    return registerCommand(std::move(spec), run ? std::function<void(CommandPlace)>([run](CommandPlace) { run(); })
                                                : std::function<void(CommandPlace)>());
  }
  // A menu item that opens a submenu, filled by `fill` as the menu opens.
  virtual bool registerSubmenu(CommandSpec spec, std::function<void(QMenu&)> fill) = 0;
  virtual const CommandRegistry& commands() const = 0;
  // The popup menu at `place` (Tree or Table) drawn from the registry as it
  // opens now; a feature's own table shows the table's menu too.
  virtual std::unique_ptr<QMenu> popupMenu(CommandPlace place) = 0;
  virtual void registerNodeView(NodeKind kind, NodeEvent event, std::function<void(const NodeRef&)> view) = 0;
  // Called when the device is lost (after the data views are hidden).
  virtual void addDeviceLostListener(std::function<void()> listener) = 0;
  // Called when the window closes, while the device is still open.
  virtual void addShutdownListener(std::function<void()> listener) = 0;

  // ----- the command list -----
  // Redraws the command list (availability follows the selection).
  virtual void commandsChanged() = 0;
};

}  // namespace tv
