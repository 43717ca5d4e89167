// The system state views in the main window: the tree-click dispatch and the
// presentation of each view, the text views in the rich-text view and the
// tables in the grid.
//
// TSysViews registers itself with the view host for clicks on a CPU node and
// its fixed children. A table view puts the grid in table mode: its own
// model, the bold header row with the titles, whole-row selection, the
// columns fitted to their texts. Grid row r is then data row r (the title row
// is the header), so the descriptor table listing's selected selector is
// column 0 of the grid's current row; DescriptorListingShown() tells whether
// that listing is what the grid shows (the title "Selector" over column 0).
//
// Every view belongs to the CPU of the node that showed it: a refresh re-runs
// it for that CPU, whatever node is selected by then.
//
// What a view's reads came to goes to the message log through LogOutcome: a
// view that failed or was shown in part says so there; one that is done adds
// nothing. A refresh that comes to the same verdict as the run before it adds
// no second line, so an auto-refreshed view that keeps failing is said once.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <string>

#include "host/view_host.h"
#include "sysviews/dispatch.h"
#include "views/view_line.h"
#include "views/view_session.h"

namespace tv {

class TSysTableModel;
class TableView;

class TSysViews : public QObject {
  Q_OBJECT

 public:
  explicit TSysViews(ViewHost& host);
  ~TSysViews() override;

  // The tree-click dispatch: on the clicked node, routes the commands to its
  // CPU, runs the view of its kind, then repaints the tree.
  void TreeClick(const NodeRef& node);
  // Runs one view for `cpu` (the dispatch's step 3) as newly chosen: its
  // verdict is logged whatever the view on show came to before.
  void runView(SystemView view, int cpu);

  // The CPU node last clicked (its CPU number), -1 before the first click.
  int currentCpu() const { return currentCpu_; }
  // The CPU of the view on show, -1 before the first.
  int shownCpu() const { return shownCpu_; }
  // The grid shows the descriptor table listing.
  bool DescriptorListingShown() const;
  // Re-runs the descriptor table listing when it is on show, for its CPU.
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
  ViewSession session(int cpu) const;
  // Runs the view and sets it up as the view a refresh re-runs.
  void present(SystemView view, int cpu);
  // Logs what the view came to, unless it is what the run before came to.
  void logOutcome(const Outcome& outcome);
  void showText(const ViewLines& lines);
  // `listed`: what the rows of a listing of selectors are (none for other tables).
  void showTable(std::shared_ptr<const TableView> table, bool showGrid,
                 std::function<std::optional<ListedObject>(int row)> listed = {});
  void coreStatus(int cpu);
  void systemRegisters(int cpu);
  void descriptorTable(int cpu);
  void interruptTable(int cpu);
  void errorLog(int cpu);
  void processList(int cpu);

  ViewHost& host_;
  TSysTableModel* model_ = nullptr;
  int currentCpu_ = -1;
  int shownCpu_ = -1;
  SystemView lastView_ = SystemView::None;
  // The verdict the view on show last logged ("" when it was done).
  std::string lastVerdict_;
};

// Creates the system views and plugs them into the host (owned by the
// host's window).
TSysViews* AttachSystemViews(ViewHost& host);

}  // namespace tv
