// TMainForm, the main window: the command list on the left, the object tree,
// the data views (grid or rich text, one at a time) and the flash file list in
// the middle and on the right, the message log and the status bar at the
// bottom. MainTimer ticks the connection supervisor every 500 ms; RefTimer
// re-runs the view on show while auto-refresh is on.
//
// The settings are read when the window is created and written when it
// closes, after the device has been closed.
#pragma once

#include <QMainWindow>
#include <array>
#include <functional>
#include <optional>
#include <string>

#include "browser/tree_nodes.h"
#include "debugger/instruction_sets.h"
#include "link/link.h"
#include "link/message_log.h"
#include "link/supervisor.h"
#include "shell/command_list.h"
#include "shell/settings.h"
#include "shell/trace_log.h"

class QLabel;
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

class TMainForm : public QMainWindow {
  Q_OBJECT

 public:
  // The tree node fields carried by the items of Tree.
  static constexpr int kKindRole = Qt::UserRole + 1;
  static constexpr int kSelectorRole = Qt::UserRole + 2;
  static constexpr int kRefRole = Qt::UserRole + 3;

  static constexpr int kMainTimerMs = 500;

  explicit TMainForm(const MainFormOptions& options, QWidget* parent = nullptr);
  ~TMainForm() override;

  // ----- state -----
  Link& link() { return link_; }
  Supervisor& supervisor() { return sup_; }
  MessageLog& messageLog() { return log_; }
  TraceLog& traceLog() { return trace_; }
  const Settings& settings() const { return settings_; }
  const PredefinedSelectors& selectors() const { return settings_.selectors; }
  const InstructionSetList& instructionSets() const { return instructionSets_; }
  int32_t refreshInterval() const { return refreshInterval_; }
  bool autoRefresh() const { return autoRefresh_; }
  const std::string& settingsFile() const { return settingsFile_; }

  // ----- controls -----
  TCommandBox* cmdBox() const { return CmdBox; }
  QTreeWidget* tree() const { return Tree; }
  QTableView* grid() const { return Grid; }
  // Puts a model into Grid (table mode or memory mode); the form does not
  // take ownership. Null empties the grid.
  void setGridModel(QAbstractItemModel* model);
  // Text of a grid cell of the current model; empty when there is none.
  QString gridCell(int row, int column) const;
  int gridCurrentRow() const;
  QTextEdit* rEdit() const { return REdit; }
  QListWidget* filesBox() const { return FilesBox; }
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
  // One flag per command number, as the list was last drawn or dispatched.
  CommandFlags EnabledCommands{};

  // One step of the connection supervisor, then the list is redrawn.
  void MainTimerTimer();
  // Auto-refresh: re-runs the view on show when connected and the link is idle.
  void RefTimerTimer();
  // Runs the selected command of the list when its flag allows.
  void CmdBoxDblClick();

  // Commands 9 to 26 (except 14) run the operation registered here; false for
  // other numbers. With none registered a line in the log says so.
  bool setCommandHandler(int number, std::function<void()> handler);
  // The view on show, re-run by command 28 and by auto-refresh. Cleared when
  // the data views are hidden.
  void setViewRefresh(std::function<void()> refresh) { viewRefresh_ = std::move(refresh); }
  // The process list rebuild (RefreshTree), run by command 28.
  void setTreeRefresh(std::function<void()> refresh) { treeRefresh_ = std::move(refresh); }
  // The PSO view of a selector, run by command 14 for the selected row of the
  // descriptor table listing.
  void setPsoView(std::function<void(uint32_t selector)> show) { psoView_ = std::move(show); }
  // Closes the performance monitor window when the device is lost.
  void setPerformanceMonitorCloser(std::function<void()> close) { closePerfMon_ = std::move(close); }

  // ----- the tree -----
  // The selected node, null when none.
  QTreeWidgetItem* selectedNode() const;
  // The node fields of an item (children not included).
  static TreeNode nodeOf(const QTreeWidgetItem* item);
  // Adds `node` with its children below `parent` (a top-level node when null).
  QTreeWidgetItem* addNode(QTreeWidgetItem* parent, const TreeNode& node);
  // CurrentPrefix follows the CPU of the selected node.
  void SetCC();

  // Hides REdit and Grid, empties and hides FilesBox.
  void hideDataViews();
  // The selector in column 0 of the grid's selected row (hexadecimal, low 24 bits).
  uint32_t selectedGridSelector() const;

  // Opens the protocol trace window.
  void showTrace();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void buildLayout();
  void readSettings();
  void writeSettings();
  void wireSupervisor();
  void syncLog();
  void updateCmdBox();
  void runCommand(int number);
  void notAvailable(int number);

  // The commands that work in this window itself.
  void selectorsCommand();
  void instructionSetsCommand();
  void useDeviceCommand();
  void pcieCommand();
  void binaryModeCommand();
  void refreshIntervalCommand();
  void autorefreshCommand();
  void blockSizeCommand();
  void viewAsPsoCommand();
  void sendCommand();
  void refreshCommand();

  std::string settingsFile_;
  std::optional<std::string> deviceOverride_;
  Settings settings_;
  Link link_;
  MessageLog log_;
  Supervisor sup_;
  TraceLog trace_;
  InstructionSetList instructionSets_;
  int32_t refreshInterval_ = 1;
  bool autoRefresh_ = false;
  bool closing_ = false;
  bool refreshing_ = false;
  std::string shownLog_;

  std::array<std::function<void()>, kCommandNumbers> handlers_{};
  std::function<void()> viewRefresh_;
  std::function<void()> treeRefresh_;
  std::function<void(uint32_t)> psoView_;
  std::function<void()> closePerfMon_;

  TCommandBox* CmdBox = nullptr;
  QSplitter* Splitter1 = nullptr;
  QSplitter* Splitter2 = nullptr;
  QSplitter* Splitter3 = nullptr;
  QSplitter* FileSplitter = nullptr;
  QTreeWidget* Tree = nullptr;
  QTableView* Grid = nullptr;
  QTextEdit* REdit = nullptr;
  QListWidget* FilesBox = nullptr;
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
