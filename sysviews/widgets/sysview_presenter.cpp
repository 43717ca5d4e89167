/*
 * Answers clicks on a CPU node and its children by reading the matching system view and handing
 * the result to the host as text lines or as a grid table. A click goes from TreeClick through
 * runView to present, which runs the view, records what is on show and gives the host a closure
 * for refreshing it. A refresh enters at present, past the reset in runView, so lastVerdict_
 * carries over from run to run. The table views share one model, whose table each of them
 * replaces.
 */
#include "sysviews/widgets/sysview_presenter.h"

#include <QHeaderView>

#include "host/view_widgets.h"
#include "settings/settings.h"
#include "sysviews/descriptor_table.h"
#include "sysviews/error_log.h"
#include "sysviews/interrupt_table.h"
#include "sysviews/status_views.h"
#include "sysviews/system_registers.h"
#include "workspace/workspace.h"

namespace tv {

TSysViews::TSysViews(ViewHost& host) : QObject(host.dialogParent()), host_(host), model_(new TSysTableModel(this)) {
  setObjectName("SysViews");
  // The returned callback holds the BuildProgress by shared_ptr, so the progress lasts until the
  // last copy of the callback is gone.
  makeProgress = [this](const QString& label) -> ViewProgress {
    auto progress = std::make_shared<BuildProgress>(host_.dialogParent(), label);
    ViewProgress step = progress->callback();
    return [progress, step](uint64_t done, uint64_t total) { return step(done, total); };
  };
  for (NodeKind kind : {NodeCpu, NodeSystemRegisters, NodeDescriptorTable, NodeInterruptTable, NodeSystemErrors,
                        NodeProcesses}) {
    host_.registerNodeView(kind, NodeEvent::Clicked, [this](const NodeRef& node) { TreeClick(node); });
  }
}

TSysViews::~TSysViews() = default;

ViewSession TSysViews::session(int cpu) const {
  Workspace& ws = host_.workspace();
  ViewSession s(ws.link, ws.prefixFor(cpu));
  s.receiver = ws.receiver();
  return s;
}

void TSysViews::TreeClick(const NodeRef& node) {
  if (!host_.hasNodes()) return;
  host_.selectCpu(node.cpu);
  const SystemView view = ViewForNode(node.node.kind);
  // A click on another kind of node leaves currentCpu_ alone: core status on CPU 1, then the
  // process list of CPU 2, gives currentCpu_ 1 and shownCpu_ 2.
  if (view == SystemView::CoreStatus) currentCpu_ = node.cpu;
  runView(view, node.cpu);
}

void TSysViews::runView(SystemView view, int cpu) {
  lastVerdict_.clear();  // a view newly chosen says what it came to
  present(view, cpu);
}

void TSysViews::present(SystemView view, int cpu) {
  switch (view) {
    case SystemView::None: return;
    case SystemView::CoreStatus: coreStatus(cpu); break;
    case SystemView::SystemRegisters: systemRegisters(cpu); break;
    case SystemView::DescriptorTable: descriptorTable(cpu); break;
    case SystemView::InterruptTable: interruptTable(cpu); break;
    case SystemView::ErrorLog: errorLog(cpu); break;
    case SystemView::ProcessList: processList(cpu); break;
  }
  // Reached after a failed read too, so a refresh tries that view again; None returned earlier and
  // leaves the previous view's refresh in place.
  lastView_ = view;
  shownCpu_ = cpu;
  host_.setViewRefresh([this, view, cpu] { present(view, cpu); }, cpu);
}

// Compares with the run just before only: if runs 1, 2 and 4 fail alike and run 3 succeeds, runs 1
// and 4 are logged, because run 3 overwrote lastVerdict_.
void TSysViews::logOutcome(const Outcome& outcome) {
  const std::string verdict = outcome.verdict();
  if (verdict != lastVerdict_) host_.workspace().logOutcome(outcome);
  lastVerdict_ = verdict;
}

void TSysViews::showText(const ViewLines& lines) { host_.showLines(lines); }

void TSysViews::showTable(std::shared_ptr<const TableView> table, bool showGrid,
                          std::function<std::optional<ListedObject>(int row)> listed) {
  model_->setTable(std::move(table));
  TableLook look;
  look.titles = true;
  look.wholeRows = true;
  look.fitColumns = true;
  look.listedObject = std::move(listed);
  host_.showTableModel(model_, look, showGrid);
}

const TableView* TSysViews::shownTable() const {
  // The model keeps its last table while the host shows something else, so the table counts only
  // while the host shows this model.
  return host_.shownTableModel() == model_ ? model_->table() : nullptr;
}

bool TSysViews::DescriptorListingShown() const { return shownTable() && host_.listingShown(); }

void TSysViews::RefreshDT() {
  if (!DescriptorListingShown()) return;
  present(SystemView::DescriptorTable, shownCpu_);
}

// ----- the views -----

void TSysViews::coreStatus(int cpu) {
  const TextViewResult r = CoreStatusView(session(cpu));
  showText(r.lines);
  logOutcome(r.outcome);
}

void TSysViews::systemRegisters(int cpu) {
  host_.showLines({});
  const TextViewResult r =
      SystemRegistersView(session(cpu), host_.selectors().systemRegisters(), host_.workspace().decimalSeparator);
  showText(r.lines);
  logOutcome(r.outcome);
}

void TSysViews::descriptorTable(int cpu) {
  // Only text is cleared first; a grid already on show stays up while the table is read again.
  if (host_.shownView() == DataView::Lines) host_.clearDataArea();
  ViewSession s = session(cpu);
  if (makeProgress) s.progress = makeProgress(QStringLiteral("Reading the descriptor table..."));
  auto table = std::make_shared<DescriptorTableView>(BuildDescriptorTableView(s));
  s.progress = nullptr;  // the progress window goes now
  logOutcome(table->outcome);
  // Row r lists selector r; an entry read as an object can be viewed, saved and deleted.
  std::function<std::optional<ListedObject>(int)> listed = [table](int row) -> std::optional<ListedObject> {
    // The lambda has its own reference to the table, so moving `table` into showTable below is
    // harmless and the rows stay valid as long as the callback is kept.
    if (row < 0 || static_cast<size_t>(row) >= table->rowCount()) return std::nullopt;
    DescriptorEntry e;
    const uint32_t selector = static_cast<uint32_t>(row);
    // `e` is looked at only when entry() succeeded; a row whose entry could not be read still
    // gives its selector, with `object` false.
    const bool object = table->entry(static_cast<size_t>(row), e) && KindOf(e, selector) == DescriptorKind::ObjectDescriptor;
    return ListedObject{selector, object};
  };
  showTable(std::move(table), true, std::move(listed));
}

void TSysViews::interruptTable(int cpu) {
  host_.clearDataArea();
  ViewSession s = session(cpu);
  if (makeProgress) s.progress = makeProgress(QStringLiteral("Reading the interrupt table..."));
  auto table = std::make_shared<InterruptTableView>(BuildInterruptTableView(s));
  s.progress = nullptr;
  logOutcome(table->outcome);
  // A Partial table passes this test and is shown.
  if (table->outcome.kind == Outcome::Kind::Failed) return;  // the grid stays hidden
  showTable(std::move(table), true);
}

void TSysViews::errorLog(int cpu) {
  host_.clearDataArea();
  auto table = std::make_shared<ErrorLogView>(BuildErrorLogView(session(cpu), host_.selectors().errorLog()));
  logOutcome(table->outcome);
  // The log could not be read: nothing is shown. (A clearing write that
  // failed comes after the rows were read; they are shown, the records show
  // again next time.)
  if (!table->outcome.done() && table->writes.empty()) return;
  showTable(std::move(table), true);
}

void TSysViews::processList(int cpu) {
  host_.showLines({});
  const ProcessListResult r = ProcessListView(session(cpu), host_.selectors());
  // Shown whatever the outcome: a Partial result still brings the processes read before the fault.
  showText(r.lines);
  logOutcome(r.outcome);
  // The pending window events run once the last reply is in.
  host_.workspace().letWindowRun();
}

TSysViews* AttachSystemViews(ViewHost& host) { return new TSysViews(host); }

}  // namespace tv
