// The object browser in the main window: the process list of the tree
// (TreeExpanding, RefreshTree), the views of process nodes and their children
// (TreeChange), the memory grid, the tree's and the grid's popup menus, and
// object deletion from its three places. One TObjectBrowser is a child of the
// main window (AttachObjectBrowser); the tree-click dispatch for the CPU node
// and its fixed children, and the descriptor table listing, are the system
// views' (sysviews/sysview_presenter.h).
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <map>
#include <memory>

#include "browser/process_list.h"
#include "browser/view_line.h"

class QMenu;
class QPoint;
class QTreeWidgetItem;

namespace tv {

class TMainForm;
class TMemoryGrid;

class TObjectBrowser : public QObject {
  Q_OBJECT

 public:
  explicit TObjectBrowser(TMainForm& form);
  ~TObjectBrowser() override;

  TMemoryGrid& memoryGrid() const { return *grid_; }

  // ----- the tree -----
  // Before `item` expands (Qt: as it expands): SetCC; a "Processes" node gets
  // its process list rebuilt.
  void TreeExpanding(QTreeWidgetItem* item);
  // The selection moved to `item`: SetCC, then the view of a process node or
  // one of its children.
  void TreeChange(QTreeWidgetItem* item);
  // Rebuilds the first expanded process list below the current CPU node.
  void RefreshTree();
  // The tree popup as it opens on the selected node; `run` runs its items.
  std::unique_ptr<QMenu> TreeMenuPopup();

  // ----- views -----
  void showPso(uint32_t selector);
  void showProcess(const QTreeWidgetItem* processNode);
  void showExportTable(uint32_t codeSelector);
  void showImportTable(uint32_t codeSelector);
  // Memory mode for `selector`.
  void viewObject(uint32_t selector);

  // ----- the grid -----
  // The grid popup as it opens.
  std::unique_ptr<QMenu> GridMenuPopup();
  // A double click in the grid (and its "View object"): opens the selected
  // "Object" row of the descriptor table listing in memory mode.
  void GridDblClick();
  // The top-left cell of what the grid shows ("Selector" for the listing).
  QString gridTopLeft() const;

  // ----- deletion -----
  // "Delete object" from the grid popup, the tree popup and command 15.
  void Deleteobject1Click();
  // The Yes/No question; a message box unless a test puts its own answer.
  std::function<bool(const QString& question)> confirm;

  // Items of the tree popup that other parts of the tool carry out ("Save
  // object to file", "Run process", ...), by caption. Without one the item
  // says in the log that it is not available.
  void setTreeMenuAction(const QString& caption, std::function<void()> action);

 private:
  ViewLines run(const std::function<ViewLines()>& view);
  void showLines(const ViewLines& lines);
  std::function<void()> receiver() const;
  const TreeNode* selectedNodeData(TreeNode& storage) const;
  void notAvailable(const QString& caption);
  void treeMenuRequested(const QPoint& pos);
  void gridMenuRequested(const QPoint& pos);

  TMainForm& form_;
  TMemoryGrid* grid_;
  bool building_ = false;
  std::map<QString, std::function<void()>> treeActions_;
};

// Creates the object browser of the main window (owned by it).
TObjectBrowser* AttachObjectBrowser(TMainForm& form);
// The object browser attached to the main window, null when none.
TObjectBrowser* ObjectBrowserOf(const TMainForm& form);

}  // namespace tv
