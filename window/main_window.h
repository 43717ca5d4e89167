// TMainForm, the main window: the command list on the left, the object tree,
// the data views (grid or rich text, one at a time) and the flash file list in
// the middle and on the right, the message log and the status bar at the
// bottom. MainTimer ticks the connection supervisor every 500 ms (not while an
// operation holds the link); RefTimer re-runs the view on show while
// auto-refresh is on.
//
// The window is the host the features plug into (host/view_host.h): it keeps
// the layout, the command list, the settings round trip and the supervisor's
// timer, draws the command list and the popup menus from the registered
// commands, and runs what the features registered for commands and tree
// nodes. It registers its own commands (1 to 8, 27, 28, 29) like any
// feature. It knows no feature.
//
// The settings are read when the window is created and written when it
// closes, after the device has been closed.
#pragma once

#include <QMainWindow>
#include <array>
#include <functional>
#include <optional>
#include <string>

#include <map>
#include <memory>
#include <vector>

#include "host/view_host.h"
#include "settings/instruction_sets.h"
#include "settings/settings.h"
#include "shell/command_list.h"
#include "shell/trace_log.h"
#include "views/tree_nodes.h"
#include "workspace/workspace.h"

class QAction;
class QLabel;
class QMenu;
class QListWidget;
class QPlainTextEdit;
class QSplitter;
class QTableView;
class QAbstractItemModel;
class QTextEdit;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

namespace tv {

class TCommandBox;
class TDeviceDlg;
class TISetDlg;
class TSelectorsDlg;
class TTraceForm;

struct MainFormOptions {
  // The settings file read at creation and written at close.
  std::string settingsFile;
  // The device for this run instead of the stored one; the stored one is kept
  // unless the user chooses another with command 3.
  std::optional<std::string> device;
};

class TMainForm : public QMainWindow, public ViewHost {
  Q_OBJECT

 public:
  // The tree node fields carried by the items of Tree.
  static constexpr int kKindRole = Qt::UserRole + 1;
  static constexpr int kSelectorRole = Qt::UserRole + 2;
  static constexpr int kRefRole = Qt::UserRole + 3;
  static constexpr int kStateRole = Qt::UserRole + 4;

  static constexpr int kMainTimerMs = 500;

  explicit TMainForm(const MainFormOptions& options, QWidget* parent = nullptr);
  ~TMainForm() override;

  // ----- state -----
  Workspace& workspace() override { return ws_; }
  Link& link() { return ws_.link; }
  Supervisor& supervisor() { return ws_.supervisor; }
  MessageLog& messageLog() { return ws_.log; }
  TraceLog& traceLog() { return trace_; }
  const Settings& settings() const override { return settings_; }
  const PredefinedSelectors& selectors() const override { return settings_.selectors; }
  const InstructionSetList& instructionSets() const override { return instructionSets_; }
  int32_t refreshInterval() const { return ws_.refreshInterval; }
  bool autoRefresh() const { return autoRefresh_; }
  const std::string& settingsFile() const override { return settingsFile_; }

  // ----- controls (the window's own; features see none of them) -----
  TCommandBox* cmdBox() const { return CmdBox; }
  QTreeWidget* tree() const { return Tree; }
  // The table the data area shows: a feature's own table while one is
  // placed there, else the window's grid.
  QTableView* grid() const;
  // Puts a model into the window's grid; the form does not take ownership.
  // Null empties it.
  void setGridModel(QAbstractItemModel* model);
  // Text of a cell of that table; empty when there is none.
  QString gridCell(int row, int column) const;
  int gridCurrentRow() const;
  QTextEdit* rEdit() const { return REdit; }
  bool filesBoxHidden() const;
  QListWidget* filesBox() const { return FilesBox; }
  QWidget* dialogParent() override { return this; }
  QPlainTextEdit* mainEdit() const { return MainEdit; }
  QLabel* mainStatus() const { return MainStatus; }
  QTimer* mainTimer() const { return MainTimer; }
  QTimer* refTimer() const { return RefTimer; }
  TISetDlg* iSetDlg() const { return ISetDlg; }
  TSelectorsDlg* selectorsDlg() const { return SelectorsDlg; }
  TDeviceDlg* deviceDlg() const { return DeviceDlg; }
  TTraceForm* traceForm() const { return TraceForm; }

  // ----- the command list -----
  CommandSettings commandSettings() const;
  CommandContext commandContext() const;
  const CommandRegistry& commands() const override { return commands_; }
  // The line of command `number` as it is drawn now.
  CommandLine commandLine(int number) const;
  // One flag per command number, as the list was last drawn or dispatched.
  CommandFlags EnabledCommands{};

  // One step of the connection supervisor, then the list is redrawn.
  void MainTimerTimer();
  // Auto-refresh: re-runs the view on show when connected and the link is idle.
  void RefTimerTimer();
  // Runs the selected command of the list when its flag allows.
  void CmdBoxDblClick();

  // ----- the view host -----
  using ViewHost::registerCommand;
  bool registerCommand(CommandSpec spec, std::function<void(CommandPlace)> run) override;
  bool registerSubmenu(CommandSpec spec, std::function<void(QMenu&)> fill) override;
  std::unique_ptr<QMenu> popupMenu(CommandPlace place) override;
  // Runs the registered command `id` as if chosen at `place`, whether or not
  // it is enabled there; says in the log that it is not available when
  // nothing runs it.
  void runCommandAt(std::string_view id, CommandPlace place);
  void registerNodeView(NodeKind kind, NodeEvent event, std::function<void(const NodeRef&)> view) override;
  void addDeviceLostListener(std::function<void()> listener) override;
  void addShutdownListener(std::function<void()> listener) override { shutdown_.push_back(std::move(listener)); }
  void commandsChanged() override { updateCmdBox(); }
  void showLines(const ViewLines& lines, LineLayout layout = LineLayout::Plain) override;
  void showTableModel(QAbstractItemModel* model, const TableLook& look = {}, bool visible = true) override;
  void showWidget(QWidget* widget) override;
  void clearDataArea() override;
  DataView shownView() const override;
  const QAbstractItemModel* shownTableModel() const override;
  int tableRow() const override { return gridCurrentRowOf(Grid); }
  bool listingShown() const override;
  std::optional<ListedObject> selectedListing() const override;
  void setTableActivated(std::function<void()> activated) override { tableActivated_ = std::move(activated); }
  // The view on show, re-run by command 28 and by auto-refresh. Cleared when
  // the data views are hidden.
  void setViewRefresh(std::function<void()> refresh, int cpu = -1) override {
    viewRefresh_ = std::move(refresh);
    viewCpu_ = viewRefresh_ ? cpu : -1;
  }
  void refreshView() override;
  int shownViewCpu() const override { return viewCpu_; }

  // ----- the flash file list -----
  void showFiles(const std::vector<std::string>& names) override;
  void hideFiles() override;
  bool filesShown() const override { return !filesBoxHidden(); }
  std::optional<std::string> selectedFile() const override;
  void addFileAction(const QString& caption, bool needsFile, std::function<void()> run) override;

  // ----- the tree -----
  // The selected node, null when none.
  QTreeWidgetItem* selectedItem() const;
  bool hasNodes() const override;
  std::optional<NodeRef> selectedNode() const override;
  std::optional<NodeRef> enclosingNode(const NodeRef& node, NodeKind kind) const override;
  void replaceChildren(const NodeRef& node, const std::vector<TreeNode>& children) override;
  void reexpand(NodeKind kind, int cpu) override;
  void selectCpu(int cpu) override;
  void setTreeRefresh(std::function<void()> refresh) override { treeRefresh_ = std::move(refresh); }
  void refreshTree() override;
  NodeRef nodeRef(QTreeWidgetItem* item) const;
  // The node fields of an item (children not included).
  static TreeNode nodeOf(const QTreeWidgetItem* item);
  // Adds `node` with its children below `parent` (a top-level node when null).
  QTreeWidgetItem* addNode(QTreeWidgetItem* parent, const TreeNode& node);
  // The route of the commands follows the CPU of the selected node.
  void SetCC() { selectCpuOf(nullptr); }
  void selectCpuOf(const QTreeWidgetItem* item);

  // Hides REdit and Grid, empties and hides FilesBox.
  void hideDataViews() override;

  // Opens the protocol trace window.
  void showTrace();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void buildLayout();
  void readSettings();
  void runNodeView(QTreeWidgetItem* item, NodeEvent event);
  void writeSettings();
  void wireSupervisor();
  void syncLog();
  void updateCmdBox();
  static int gridCurrentRowOf(const QTableView* table);
  // "Load to memory" and "Delete" of the file list follow its selection.
  void followFileSelection();
  void runCommand(int number);
  void notAvailable(const std::string& caption);
  void registerHostCommands();
  // Says in the log that a command waits for the running operation; true when one runs.
  bool refusedWhileRunning();

  // The commands that work in this window itself.
  void selectorsCommand();
  void instructionSetsCommand();
  void useDeviceCommand();
  void pcieCommand();
  void binaryModeCommand();
  void refreshIntervalCommand();
  void autorefreshCommand();
  void blockSizeCommand();
  void sendCommand();
  void refreshCommand();

  std::string settingsFile_;
  std::optional<std::string> deviceOverride_;
  Settings settings_;
  Workspace ws_;
  TraceLog trace_;
  InstructionSetList instructionSets_;
  bool autoRefresh_ = false;
  bool closing_ = false;
  bool refreshing_ = false;
  std::string shownLog_;

  CommandRegistry commands_;
  std::map<std::string, std::function<void(CommandPlace)>, std::less<>> runs_;
  std::map<std::string, std::function<void(QMenu&)>, std::less<>> submenus_;
  std::map<std::pair<int, NodeEvent>, std::function<void(const NodeRef&)>> nodeViews_;
  std::vector<std::function<void()>> deviceLost_;
  std::vector<std::function<void()>> shutdown_;
  std::function<void()> viewRefresh_;
  int viewCpu_ = -1;
  QWidget* shownWidget_ = nullptr;
  std::function<void()> treeRefresh_;
  std::function<void()> tableActivated_;
  // What the rows of the table on show are (none: not a selector listing).
  std::function<std::optional<ListedObject>(int row)> listedObject_;
  std::vector<QAction*> fileActionsNeedingFile_;
  // Set while the tree is read again: moving the selection back runs no view.
  bool quietSelection_ = false;

  TCommandBox* CmdBox = nullptr;
  QSplitter* Splitter1 = nullptr;
  QSplitter* Splitter2 = nullptr;
  QSplitter* Splitter3 = nullptr;
  QSplitter* FileSplitter = nullptr;
  QTreeWidget* Tree = nullptr;
  QTableView* Grid = nullptr;
  QTextEdit* REdit = nullptr;
  QListWidget* FilesBox = nullptr;
  QWidget* ViewArea = nullptr;
  QPlainTextEdit* MainEdit = nullptr;
  QLabel* MainStatus = nullptr;
  QTimer* MainTimer = nullptr;
  QTimer* RefTimer = nullptr;
  TISetDlg* ISetDlg = nullptr;
  TSelectorsDlg* SelectorsDlg = nullptr;
  TDeviceDlg* DeviceDlg = nullptr;
  TTraceForm* TraceForm = nullptr;
};

}  // namespace tv
