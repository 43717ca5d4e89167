/*
 * Connects clicks in the object tree to the system views and puts their results in the main
 * window. A click is mapped to a view, the view is run over a fresh session, and its result goes
 * either to the text pane or, through one shared table model, to the grid. The view that ran is
 * then registered as the window's refresh action. Listings that take long stop the main timer
 * while they read and restart it only if it was running.
 */
#include "sysviews/sysview_presenter.h"

#include <QApplication>
#include <QHeaderView>
#include <QLocale>
#include <QTableView>
#include <QTextEdit>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include "shell/main_window.h"
#include "sysviews/descriptor_table.h"
#include "sysviews/error_log.h"
#include "sysviews/interrupt_table.h"
#include "sysviews/status_views.h"
#include "sysviews/sysview_widgets.h"
#include "sysviews/system_registers.h"

namespace tv {

std::string LocaleDecimalSeparator() { return QLocale::system().decimalPoint().toStdString(); }

// Both this object and the model get a Qt parent, so the form's destruction removes them. The
// object name is the key SystemViewsOf searches by.
TSysViews::TSysViews(TMainForm& form) : QObject(&form), form_(form), model_(new TSysTableModel(this)) {
  setObjectName("SysViews");
  makeProgress = [this](const QString& label) -> ViewProgress {
    auto progress = std::make_shared<BuildProgress>(&form_, label);
    ViewProgress step = progress->callback();
    // The returned callback holds the shared pointer, so the progress window lives exactly as long
    // as copies of the callback do; clearing ViewSession::progress is what closes it.
    return [progress, step](uint64_t done, uint64_t total) { return step(done, total); };
  };
  connect(form_.tree(), &QTreeWidget::itemClicked, this, [this] { TreeClick(); });
}

TSysViews::~TSysViews() = default;

// Built anew for each view, so it carries the link's prefix as it is at that moment. The receiver
// check refers to the form's supervisor, so a session must not outlive the form.
ViewSession TSysViews::session() const {
  ViewSession s(form_.link(), form_.link().CurrentPrefix);
  Supervisor& sup = form_.supervisor();
  s.receiver = [&sup] { sup.CheckReceiver(); };
  return s;
}

void TSysViews::TreeClick() {
  QTreeWidget* tree = form_.tree();
  if (tree->topLevelItemCount() == 0) return;
  const QTreeWidgetItem* item = form_.selectedNode();
  if (!item) return;
  form_.SetCC();
  const SystemView view = ViewForNode(item->data(0, TMainForm::kKindRole).toInt());
  // Only a core status node changes the remembered CPU; other views leave it, and RefreshDT uses
  // it to choose its nodes.
  if (view == SystemView::CoreStatus) currentCpu_ = item->data(0, TMainForm::kRefRole).toInt();
  runView(view);
  tree->viewport()->update();
}

void TSysViews::runView(SystemView view) {
  switch (view) {
    // Returns rather than breaks, so a node without a view leaves the last view and the refresh
    // action as they were.
    case SystemView::None: return;
    case SystemView::CoreStatus: coreStatus(); break;
    case SystemView::SystemRegisters: systemRegisters(); break;
    case SystemView::DescriptorTable: descriptorTable(); break;
    case SystemView::InterruptTable: interruptTable(); break;
    case SystemView::ErrorLog: errorLog(); break;
    case SystemView::ProcessList: processList(); break;
  }
  lastView_ = view;
  form_.setViewRefresh([this, view] { runView(view); });
}

void TSysViews::showText(const ViewLines& lines) {
  form_.grid()->hide();
  ShowViewLines(form_.rEdit(), lines);
  form_.rEdit()->show();
}

void TSysViews::showTable(std::shared_ptr<const TableView> table, bool showGrid) {
  QTableView* grid = form_.grid();
  model_->setTable(std::move(table));
  // The grid is shared with other models, so this one is installed only when another is in place.
  if (grid->model() != model_) form_.setGridModel(model_);
  grid->setSelectionBehavior(QAbstractItemView::SelectRows);
  grid->setSelectionMode(QAbstractItemView::SingleSelection);
  grid->horizontalHeader()->show();
  grid->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  grid->horizontalHeader()->setStretchLastSection(false);
  AutoFitColumns(grid);
  if (showGrid) grid->show();
  grid->viewport()->update();
}

// Null when the grid currently shows another model, even if this model still holds an earlier
// table.
const TableView* TSysViews::shownTable() const {
  return form_.grid()->model() == model_ ? model_->table() : nullptr;
}

bool TSysViews::DescriptorListingShown() const {
  const TableView* t = shownTable();
  // The listing is recognised by its first column title, so renaming that title would turn
  // RefreshDT off. isHidden looks at the grid's own hidden state, so a grid inside a window that
  // is not on screen still counts as shown.
  return t && !form_.grid()->isHidden() && !t->titles().empty() && t->titles()[0] == "Selector";
}

void TSysViews::RefreshDT() {
  if (!DescriptorListingShown()) return;
  QTreeWidget* tree = form_.tree();
  // The nodes are gathered before any is clicked, so no tree iterator is live while the views run.
  std::vector<QTreeWidgetItem*> nodes;
  for (QTreeWidgetItemIterator it(tree); *it; ++it) {
    QTreeWidgetItem* item = *it;
    if (item->data(0, TMainForm::kKindRole).toInt() != NodeDescriptorTable) continue;
    const QTreeWidgetItem* root = item;
    while (root->parent()) root = root->parent();
    // A negative currentCpu_ means no CPU was chosen yet, and then the nodes of all CPUs are
    // taken. Otherwise the topmost ancestor must carry that CPU's number.
    if (currentCpu_ < 0 || root->data(0, TMainForm::kRefRole).toInt() == currentCpu_) nodes.push_back(item);
  }
  for (QTreeWidgetItem* item : nodes) {
    // TreeClick takes its node from the form and not from an argument, so the item has to be made
    // current first.
    tree->setCurrentItem(item);
    TreeClick();
  }
}

// ----- the views -----

void TSysViews::coreStatus() {
  form_.grid()->hide();
  const TextViewResult r = CoreStatusView(session());
  // A failed read brings no lines, which leaves the text pane shown but empty.
  showText(r.lines);
}

void TSysViews::systemRegisters() {
  // The old text goes before the read starts, so it does not stand there as if it belonged to this
  // view.
  form_.rEdit()->clear();
  form_.rEdit()->show();
  form_.grid()->hide();
  const TextViewResult r =
      SystemRegistersView(session(), form_.selectors().systemRegisters(), LocaleDecimalSeparator());
  showText(r.lines);
}

void TSysViews::descriptorTable() {
  form_.rEdit()->hide();
  QTimer* timer = form_.mainTimer();
  // Remembered so that a timer that was already stopped is not started by this view.
  const bool ticking = timer->isActive();
  timer->stop();
  ViewSession s = session();
  if (makeProgress) s.progress = makeProgress(QStringLiteral("Reading the descriptor table..."));
  auto table = std::make_shared<DescriptorTableView>(BuildDescriptorTableView(s));
  s.progress = nullptr;  // the progress window goes now
  if (ticking) timer->start();
  showTable(std::move(table), true);
}

void TSysViews::interruptTable() {
  form_.rEdit()->hide();
  form_.grid()->hide();
  QTimer* timer = form_.mainTimer();
  const bool ticking = timer->isActive();
  timer->stop();
  ViewSession s = session();
  if (makeProgress) s.progress = makeProgress(QStringLiteral("Reading the interrupt table..."));
  auto table = std::make_shared<InterruptTableView>(BuildInterruptTableView(s));
  // Releases the progress window before the outcome is looked at, so it closes on failure too.
  s.progress = nullptr;
  if (ticking) timer->start();
  if (table->outcome == ViewOutcome::Failed) return;  // the grid stays hidden
  showTable(std::move(table), true);
}

void TSysViews::errorLog() {
  form_.rEdit()->hide();
  form_.grid()->hide();
  auto table = std::make_shared<ErrorLogView>(BuildErrorLogView(session(), form_.selectors().errorLog()));
  if (table->outcome == ViewOutcome::Failed) return;  // nothing is shown
  showTable(std::move(table), true);
}

void TSysViews::processList() {
  form_.grid()->hide();
  form_.rEdit()->clear();
  form_.rEdit()->show();
  const ProcessListResult r = ProcessListView(session(), form_.selectors());
  showText(r.lines);
  // The pending window events run once the last reply is in.
  QApplication::processEvents();
}

TSysViews* AttachSystemViews(TMainForm& form) { return new TSysViews(form); }

// Null when AttachSystemViews was not called for this form.
TSysViews* SystemViewsOf(const TMainForm& form) { return form.findChild<TSysViews*>("SysViews"); }

}  // namespace tv
