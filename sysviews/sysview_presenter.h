// The system state views in the main window: the tree-click dispatch and the
// presentation of each view, the text views in REdit and the tables in Grid.
//
// The main window creates one TSysViews (AttachSystemViews) as its child; it
// listens to the tree's clicks. A table view puts the grid in table mode: its
// own model, the bold header row with the titles, whole-row selection, the
// columns fitted to their texts. Grid row r is then data row r (the title row
// is the header), so the descriptor table listing's selected selector is
// column 0 of the grid's current row; DescriptorListingShown() tells whether
// that listing is what the grid shows (the title "Selector" over column 0).
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

#include "browser/view_line.h"
#include "sysviews/dispatch.h"
#include "sysviews/view_session.h"

class QTreeWidgetItem;

namespace tv {

class TMainForm;
class TSysTableModel;
class TableView;

class TSysViews : public QObject {
  Q_OBJECT

 public:
  explicit TSysViews(TMainForm& form);
  ~TSysViews() override;

  // The tree-click dispatch: on the selected node, routes the commands to its
  // CPU, runs the view of its kind, then repaints the tree. Nothing when the
  // tree is empty or no node is selected.
  void TreeClick();
  // Runs one view for the CPU of the selected node (the dispatch's step 3).
  void runView(SystemView view);

  // The CPU node last clicked (its CPU number), -1 before the first click.
  int currentCpu() const { return currentCpu_; }
  // The grid shows the descriptor table listing.
  bool DescriptorListingShown() const;
  // Re-runs the descriptor table listing when it is on show: for each
  // descriptor table node below the current CPU node, select it and dispatch.
  void RefreshDT();

  // The table the grid shows in table mode (null when none).
  const TableView* shownTable() const;
  TSysTableModel* model() const { return model_; }
  // The view last run (None before the first).
  SystemView lastView() const { return lastView_; }

  // The progress of long listings; by default a modal progress window over
  // the main window. Tests replace it.
  std::function<ViewProgress(const QString& label)> makeProgress;

 private:
  ViewSession session() const;
  void showText(const ViewLines& lines);
  void showTable(std::shared_ptr<const TableView> table, bool showGrid);
  void coreStatus();
  void systemRegisters();
  void descriptorTable();
  void interruptTable();
  void errorLog();
  void processList();

  TMainForm& form_;
  TSysTableModel* model_ = nullptr;
  int currentCpu_ = -1;
  SystemView lastView_ = SystemView::None;
};

// Creates the system views of the main window (owned by it).
TSysViews* AttachSystemViews(TMainForm& form);
// The system views attached to the main window, null when none.
TSysViews* SystemViewsOf(const TMainForm& form);

// The decimal separator of the user's locale.
std::string LocaleDecimalSeparator();

}  // namespace tv
