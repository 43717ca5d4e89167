// The object browser in the main window: the process list of the tree
// (TreeExpanding, RefreshTree), the views of process nodes and their children
// (TreeChange), the memory grid, the commands "View object", "View as PSO"
// and "Delete object" (13 to 15) with their items in the tree's and the
// table's popup menus, the tree menu's "Refresh", the table menu's "Radix",
// and object deletion from its three places. One TObjectBrowser plugs into the
// view host (AttachObjectBrowser); the tree-click dispatch for the CPU node
// and its fixed children, and the descriptor table listing, are the system
// views'.
//
// Every view and operation goes to the CPU it belongs to: a node's view to
// the CPU of the node's branch, an operation started from the grid to the CPU
// of the view the grid shows.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "browser/process_list.h"
#include "host/view_host.h"
#include "views/text_view.h"
#include "views/view_line.h"

class QMenu;

namespace tv {

class TMemoryGrid;

// The browser's lines in the command list.
enum BrowserCommand : int { CmdViewObject = 13, CmdViewAsPso = 14, CmdDeleteObject = 15 };

class TObjectBrowser : public QObject {
  Q_OBJECT

 public:
  explicit TObjectBrowser(ViewHost& host);
  ~TObjectBrowser() override;

  TMemoryGrid& memoryGrid() const { return *grid_; }

  // ----- the tree -----
  // As a "Processes" node expands: its process list is rebuilt from its CPU.
  void TreeExpanding(const NodeRef& node);
  // The selection moved to a process node or one of its children: its view.
  void TreeChange(const NodeRef& node);
  // Rebuilds the first expanded process list below the node of `cpu`.
  void RefreshTree(int cpu);

  // ----- views (each for the CPU it belongs to) -----
  void showPso(uint32_t selector, int cpu);
  void showProcess(uint32_t selector, const std::string& text, int cpu);
  void showExportTable(uint32_t codeSelector, int cpu);
  void showImportTable(uint32_t codeSelector, int cpu);
  // Memory mode for `selector`.
  void viewObject(uint32_t selector, int cpu);

  // ----- the grid -----
  // A double click in the grid (and its "View object"): opens the selected
  // object row of the descriptor table listing in memory mode.
  void GridDblClick();

  // ----- deletion -----
  // "Delete object" from the table's menu, the tree's menu and command 15.
  void Deleteobject1Click();
  // The Yes/No question; a message box unless a test puts its own answer.
  std::function<bool(const QString& question)> confirm;

  // The selector of the listing's selected row (low 24 bits), 0 when none.
  uint32_t selectedGridSelector() const;
  // The CPU of what the grid shows (the memory grid's object or the listing).
  int gridCpu() const;

 private:
  void registerCommands();
  // The radix submenu of the table's menu, checked at the memory grid's radix.
  void fillRadixMenu(QMenu& radix);
  // Runs a text view on a cleared area, shows its lines and logs its outcome.
  void showView(const std::function<TextViewResult()>& view);
  void showLines(const ViewLines& lines);
  // A table is on show: the memory grid or the host's.
  bool gridShown() const;
  // The view for a node's CPU and the host's refresh of it.
  void show(int cpu, std::function<void()> view);

  ViewHost& host_;
  TMemoryGrid* grid_;
  bool building_ = false;
  // The verdict the text view on show last logged ("" when it was done).
  std::string lastVerdict_;
};

// Creates the object browser and plugs it into the host (owned by the
// host's window).
TObjectBrowser* AttachObjectBrowser(ViewHost& host);

}  // namespace tv
