#include "browser/widgets/object_browser.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QFontMetricsF>
#include <QTextBlock>
#include <QTextCursor>
#include <QMenu>
#include <QMessageBox>
#include <QTableView>
#include <QTextEdit>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include "browser/browser_views.h"
#include "browser/widgets/memory_grid.h"
#include "browser/object_deletion.h"
#include "host/view_widgets.h"
#include "link/text_parse.h"
#include "settings/settings.h"
#include "workspace/workspace.h"

namespace tv {

namespace {

int kindOf(const QTreeWidgetItem* item) { return item ? item->data(0, kNodeKindRole).toInt() : NodePlaceholder; }
uint32_t selectorOf(const QTreeWidgetItem* item) { return item ? item->data(0, kNodeSelectorRole).toUInt() : 0; }

void setExpandedTree(QTreeWidgetItem* item, bool expanded) {
  if (!expanded) {
    for (int i = 0; i < item->childCount(); ++i) setExpandedTree(item->child(i), false);
    item->setExpanded(false);
    return;
  }
  item->setExpanded(true);
  // The children are those the expansion just built.
  for (int i = 0; i < item->childCount(); ++i) setExpandedTree(item->child(i), true);
}

std::string latin1(const QString& s) { return s.toLatin1().toStdString(); }

}  // namespace

TObjectBrowser::TObjectBrowser(ViewHost& host)
    : QObject(host.dialogParent()), host_(host), grid_(new TMemoryGrid(host)) {
  setObjectName("ObjectBrowser");
  confirm = [this](const QString& question) {
    return QMessageBox::question(host_.dialogParent(), QStringLiteral("Confirm"), question,
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
  };
  QTreeWidget* tree = host_.tree();
  tree->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(tree, &QWidget::customContextMenuRequested, this, &TObjectBrowser::treeMenuRequested);
  QTableView* grid = host_.grid();
  grid->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(grid, &QWidget::customContextMenuRequested, this, &TObjectBrowser::gridMenuRequested);
  connect(grid, &QAbstractItemView::doubleClicked, this, [this] { GridDblClick(); });

  host_.registerNodeView(NodeProcesses, NodeEvent::Expanding, [this](const NodeRef& n) { TreeExpanding(n); });
  for (NodeKind kind : {NodeProcess, NodePso, NodeOwnedObject, NodeExportTable, NodeImportTable})
    host_.registerNodeView(kind, NodeEvent::Selected, [this](const NodeRef& n) { TreeChange(n); });
  host_.registerCommand(CmdViewObject, [this] { viewObject(selectedGridSelector(), gridCpu()); });
  host_.registerCommand(CmdViewAsPso, [this] { showPso(selectedGridSelector(), gridCpu()); });
  host_.registerCommand(CmdDeleteObject, [this] { Deleteobject1Click(); });
  host_.registerTreeAction(TreeAction::Refresh, [this] { RefreshTree(host_.workspace().selectedCpu()); });
  host_.registerTreeAction(TreeAction::ViewObject, [this] {
    if (auto n = host_.selectedNode()) viewObject(n->node.selector, n->cpu);
  });
  host_.registerTreeAction(TreeAction::ViewAsPso, [this] {
    if (auto n = host_.selectedNode()) showPso(n->node.selector, n->cpu);
  });
  host_.registerTreeAction(TreeAction::DeleteObject, [this] { Deleteobject1Click(); });
}

TObjectBrowser::~TObjectBrowser() = default;

QString TObjectBrowser::gridCell(int row, int column) const {
  const QAbstractItemModel* model = host_.grid()->model();
  if (!model || row < 0 || column < 0 || row >= model->rowCount() || column >= model->columnCount()) return {};
  return model->index(row, column).data(Qt::DisplayRole).toString();
}

int TObjectBrowser::gridRow() const {
  const QModelIndex current = host_.grid()->currentIndex();
  return current.isValid() ? current.row() : -1;
}

uint32_t TObjectBrowser::selectedGridSelector() const {
  const int row = gridRow();
  if (row < 0) return 0;
  return static_cast<uint32_t>(HexToInt64(latin1(gridCell(row, 0))) & 0xFFFFFFu);
}

int TObjectBrowser::gridCpu() const {
  if (grid_->active()) return grid_->cpu();
  const int cpu = host_.shownViewCpu();
  return cpu >= 0 ? cpu : host_.workspace().selectedCpu();
}

void TObjectBrowser::show(int cpu, std::function<void()> view) {
  view();
  host_.setViewRefresh(std::move(view), cpu);
}

// ----- the tree -----

void TObjectBrowser::TreeExpanding(const NodeRef& node) {
  Workspace& ws = host_.workspace();
  building_ = true;
  // The process list of the CPU whose node expands, whichever node is selected.
  const ProcessListBuild build = BuildProcessList(ws.link, ws.prefixFor(node.cpu), host_.selectors(), ws.receiver());
  const QList<QTreeWidgetItem*> old = node.item->takeChildren();
  qDeleteAll(old);
  for (const TreeNode& child : build.nodes) host_.addNode(node.item, child);
  building_ = false;
  ws.letWindowRun();
}

void TObjectBrowser::TreeChange(const NodeRef& node) {
  if (building_ || !node.item) return;
  switch (node.node.kind) {
    case NodeProcess: showProcess(node.node.selector, node.node.text, node.cpu); break;
    case NodePso: showPso(node.node.selector, node.cpu); break;
    case NodeOwnedObject: viewObject(node.node.selector, node.cpu); break;
    case NodeExportTable: showExportTable(selectorOf(node.item->parent()), node.cpu); break;
    case NodeImportTable: showImportTable(selectorOf(node.item->parent()), node.cpu); break;
    default: break;
  }
}

void TObjectBrowser::RefreshTree(int cpu) {
  QTreeWidget* tree = host_.tree();
  QTreeWidgetItem* target = nullptr;
  for (QTreeWidgetItemIterator it(tree); *it; ++it) {
    QTreeWidgetItem* item = *it;
    if (kindOf(item) != NodeProcesses || !item->isExpanded()) continue;
    if (cpu >= 0 && host_.nodeRef(item).cpu != cpu) continue;
    target = item;
    break;
  }
  if (!target) return;
  // What the user had open and chosen below the list is found again, by
  // kind and selector, once the list is read anew.
  using NodePath = std::vector<std::pair<int, uint32_t>>;
  auto pathBelow = [target](const QTreeWidgetItem* item) -> std::optional<NodePath> {
    NodePath path;
    for (; item && item != target; item = item->parent()) path.insert(path.begin(), {kindOf(item), selectorOf(item)});
    if (item != target) return std::nullopt;
    return path;
  };
  auto find = [target](const NodePath& path) {
    QTreeWidgetItem* item = target;
    for (const auto& [kind, selector] : path) {
      QTreeWidgetItem* next = nullptr;
      for (int i = 0; item && i < item->childCount() && !next; ++i)
        if (kindOf(item->child(i)) == kind && selectorOf(item->child(i)) == selector) next = item->child(i);
      item = next;
    }
    return item;
  };
  std::vector<NodePath> expanded;
  for (QTreeWidgetItemIterator it(target); *it; ++it) {
    if (*it == target) continue;
    const std::optional<NodePath> path = pathBelow(*it);
    if (!path) break;  // past the list
    if ((*it)->isExpanded()) expanded.push_back(*path);
  }
  QTreeWidgetItem* current = tree->currentItem();
  const std::optional<NodePath> currentPath = pathBelow(current);

  setExpandedTree(target, false);
  tree->setCurrentItem(target);
  target->setExpanded(true);  // reads the list again
  building_ = true;
  for (const NodePath& path : expanded)
    if (QTreeWidgetItem* item = find(path)) item->setExpanded(true);
  QTreeWidgetItem* again = currentPath ? find(*currentPath) : current;
  building_ = false;
  if (again && again != target) {
    // The view on show is already the node's; moving back runs no view.
    building_ = true;
    tree->setCurrentItem(again);
    building_ = false;
  }
}

std::unique_ptr<QMenu> TObjectBrowser::TreeMenuPopup() {
  const std::optional<NodeRef> selected = host_.selectedNode();
  const TreeNode* node = selected ? &selected->node : nullptr;
  const TreeMenuState m = tv::TreeMenuPopup(host_.workspace().supervisor.ConnectionState == Connected, node);
  auto menu = std::make_unique<QMenu>(host_.tree());
  // Each item runs what is registered for it with the host.
  auto item = [&](TreeAction action, bool enabled) {
    QAction* a = menu->addAction(TreeActionCaption(action));
    a->setEnabled(enabled);
    connect(a, &QAction::triggered, this, [this, action] { host_.runTreeAction(action); });
  };
  item(TreeAction::Refresh, m.refresh);
  menu->addSeparator();
  item(TreeAction::SaveObjectToFile, m.saveObjectToFile);
  item(TreeAction::SaveObjectToFlash, m.saveObjectToFlash);
  item(TreeAction::ViewObject, m.viewObject);
  item(TreeAction::ViewAsPso, m.viewAsPso);
  item(TreeAction::DeleteObject, m.deleteObject);
  menu->addSeparator();
  item(TreeAction::RunProcess, m.runProcess);
  item(TreeAction::CreateSuspended, m.createSuspended);
  item(TreeAction::StopProcess, m.stopProcess);
  item(TreeAction::KillProcess, m.killProcess);
  item(TreeAction::DebugProcess, m.debugProcess);
  item(TreeAction::PassParameter, m.passParameter);
  menu->addSeparator();
  item(TreeAction::SaveSnapshot, host_.workspace().supervisor.ConnectionState == Connected);
  item(TreeAction::OpenSnapshot, true);
  return menu;
}

void TObjectBrowser::treeMenuRequested(const QPoint& pos) {
  std::unique_ptr<QMenu> menu = TreeMenuPopup();
  menu->exec(host_.tree()->viewport()->mapToGlobal(pos));
}

// ----- views -----

namespace {

// A "label<tabs>value" line: one run of tabs, none after it. Returns the
// label's end (the run's start) or npos.
size_t labelledLineSplit(const ViewLine& line) {
  if (line.style != LineStyle::Body && line.style != LineStyle::Strong) return std::string::npos;
  const size_t first = line.text.find('\t');
  if (first == std::string::npos || first == 0) return std::string::npos;
  const size_t after = line.text.find_first_not_of('\t', first);
  if (after == std::string::npos || line.text.find('\t', after) != std::string::npos) return std::string::npos;
  return first;
}

}  // namespace

void TObjectBrowser::showLines(const ViewLines& lines) {
  grid_->view().leave();
  grid_->model()->relayout();
  host_.grid()->hide();
  QTextEdit* edit = host_.textView();
  QFont body(edit->font().family());
  body.setPointSize(FormatOf(LineStyle::Body).points);
  const QFontMetricsF metrics(body);
  QFont strong = body;
  strong.setBold(true);
  const QFontMetricsF strongMetrics(strong);
  // Label and value lines count their tabs for one font; shown in another,
  // a label a little wider than a tab stop pushes its value a column on. So
  // each such line gets tab stops of its own that take every tab of its run
  // to one value column past the widest label; the text keeps its tabs.
  // Lines with several columns keep stops of six and a half digits, about
  // half an inch.
  struct Labelled {
    qreal width = -1;  // -1: not a label and value line
    int tabs = 0;
  };
  std::vector<Labelled> labelled(lines.size());
  qreal widestLabel = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    const size_t split = labelledLineSplit(lines[i]);
    if (split == std::string::npos) continue;
    const QString label = QString::fromStdString(lines[i].text.substr(0, split));
    const QFontMetricsF& m = lines[i].style == LineStyle::Strong ? strongMetrics : metrics;
    labelled[i].width = m.horizontalAdvance(label);
    labelled[i].tabs = static_cast<int>(lines[i].text.find_first_not_of('\t', split) - split);
    widestLabel = std::max(widestLabel, labelled[i].width);
  }
  ShowViewLines(edit, lines);
  const qreal digit = metrics.horizontalAdvance(QLatin1Char('0'));
  const qreal valueColumn = widestLabel + 2 * digit;
  QList<QTextOption::Tab> tabs;
  for (int i = 1; i <= 32; ++i) tabs.append(QTextOption::Tab(digit * 6.5 * i, QTextOption::LeftTab));
  QTextCursor cursor(edit->document());
  cursor.beginEditBlock();
  size_t index = 0;
  for (QTextBlock b = edit->document()->begin(); b.isValid(); b = b.next(), ++index) {
    QTextBlockFormat f = b.blockFormat();
    if (index < labelled.size() && labelled[index].width >= 0) {
      QList<QTextOption::Tab> own;
      // Every tab but the last stops a hair before the column.
      for (int t = labelled[index].tabs - 1; t >= 0; --t)
        own.append(QTextOption::Tab(valueColumn - 0.1 * t, QTextOption::LeftTab));
      f.setTabPositions(own);
    } else {
      f.setTabPositions(tabs);
    }
    cursor.setPosition(b.position());
    cursor.setBlockFormat(f);
  }
  cursor.endEditBlock();
  edit->moveCursor(QTextCursor::Start);
  edit->show();
}

ViewLines TObjectBrowser::run(const std::function<ViewLines()>& view) {
  host_.textView()->clear();
  host_.showLines({});
  return view();
}

void TObjectBrowser::showPso(uint32_t selector, int cpu) {
  show(cpu, [this, selector, cpu] {
    Workspace& ws = host_.workspace();
    showLines(run([&] { return PsoView(ws.link, ws.prefixFor(cpu), selector, ws.receiver()); }));
  });
}

void TObjectBrowser::showProcess(uint32_t selector, const std::string& text, int cpu) {
  show(cpu, [this, selector, text, cpu] {
    Workspace& ws = host_.workspace();
    showLines(run([&] { return ProcessView(ws.link, ws.prefixFor(cpu), selector, text, ws.receiver()); }));
  });
}

void TObjectBrowser::showExportTable(uint32_t codeSelector, int cpu) {
  show(cpu, [this, codeSelector, cpu] {
    Workspace& ws = host_.workspace();
    showLines(run([&] { return ExportTableView(ws.link, ws.prefixFor(cpu), codeSelector, ws.receiver()); }));
  });
}

void TObjectBrowser::showImportTable(uint32_t codeSelector, int cpu) {
  show(cpu, [this, codeSelector, cpu] {
    Workspace& ws = host_.workspace();
    showLines(run([&] { return ImportTableView(ws.link, ws.prefixFor(cpu), codeSelector, ws.receiver()); }));
  });
}

void TObjectBrowser::viewObject(uint32_t selector, int cpu) {
  grid_->enter(selector, cpu);
  host_.setViewRefresh([this] { grid_->refresh(); }, cpu);
}

// ----- the grid -----

QString TObjectBrowser::gridTopLeft() const {
  if (grid_->active()) return QString::fromLatin1(grid_->view().cell(0, 0));
  // A table shows its titles in the header: "Selector" over the descriptor table listing.
  const QAbstractItemModel* model = host_.grid()->model();
  if (model && !host_.grid()->isHidden() && model->columnCount() > 0)
    return model->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString();
  return {};
}

void TObjectBrowser::GridDblClick() {
  const std::optional<NodeRef> node = host_.selectedNode();
  if (!node || node->node.kind != NodeDescriptorTable || grid_->active()) return;
  const int row = gridRow();
  if (row < 0 || gridCell(row, 1) != QStringLiteral("Object")) return;
  viewObject(static_cast<uint32_t>(HexToInt64(latin1(gridCell(row, 0)))), gridCpu());
}

std::unique_ptr<QMenu> TObjectBrowser::GridMenuPopup() {
  const int row = gridRow();
  const std::string c0 = row >= 0 ? latin1(gridCell(row, 0)) : std::string();
  const std::string c1 = row >= 0 ? latin1(gridCell(row, 1)) : std::string();
  const GridMenuState m = tv::GridMenuPopup(host_.selectedNode().has_value(), latin1(gridTopLeft()), c0, c1,
                                            grid_->active(), host_.selectors());
  auto menu = std::make_unique<QMenu>(host_.grid());
  QAction* view = menu->addAction(QStringLiteral("View object"));
  view->setEnabled(m.viewObject);
  connect(view, &QAction::triggered, this, [this] { GridDblClick(); });
  QAction* pso = menu->addAction(QStringLiteral("View as PSO"));
  pso->setEnabled(m.viewAsPso);
  const uint32_t selector = static_cast<uint32_t>(HexToInt64(c0));
  const int cpu = gridCpu();
  connect(pso, &QAction::triggered, this, [this, selector, cpu] { showPso(selector, cpu); });
  QAction* del = menu->addAction(QStringLiteral("Delete object"));
  del->setEnabled(m.deleteObject);
  connect(del, &QAction::triggered, this, [this] { Deleteobject1Click(); });
  menu->addSeparator();
  QMenu* radix = menu->addMenu(QStringLiteral("Radix"));
  radix->setEnabled(m.radix);
  auto* group = new QActionGroup(radix);
  group->setExclusive(true);
  for (const RadixInfo& info : RadixModes()) {
    QAction* a = radix->addAction(QString::fromLatin1(info.menuText.data(), static_cast<qsizetype>(info.menuText.size())));
    a->setCheckable(true);
    a->setChecked(grid_->view().radix == info.mode);
    group->addAction(a);
    const RadixMode mode = info.mode;
    connect(a, &QAction::triggered, this, [this, mode] { grid_->chooseRadix(mode); });
  }
  return menu;
}

void TObjectBrowser::gridMenuRequested(const QPoint& pos) {
  std::unique_ptr<QMenu> menu = GridMenuPopup();
  menu->exec(host_.grid()->viewport()->mapToGlobal(pos));
}

// ----- deletion -----

void TObjectBrowser::Deleteobject1Click() {
  Workspace& ws = host_.workspace();
  BusyLease busy = ws.busy();
  const std::optional<NodeRef> selected = host_.selectedNode();
  const TreeNode* node = selected ? &selected->node : nullptr;
  const int row = gridRow();
  const std::string c0 = row >= 0 ? latin1(gridCell(row, 0)) : std::string();
  const bool fromGrid = !host_.grid()->isHidden();
  const std::optional<uint32_t> selector = DeletionSelector(
      fromGrid, latin1(gridTopLeft()), row >= 0 ? std::optional<std::string_view>(c0) : std::nullopt, node);
  if (!selector || !confirm(QString::fromLatin1(DeleteConfirmationText(*selector)))) return;
  // The CPU the object belongs to: that of the view it was chosen in.
  const int cpu = fromGrid ? gridCpu() : (selected ? selected->cpu : ws.selectedCpu());
  const DeleteResult r = DeleteObject(ws.link, ws.prefixFor(cpu), *selector, ws.receiver());
  LogOutcome(ws.log, r.outcome);
  if (r.outcome.done() && grid_->active() && grid_->view().selector == *selector && grid_->cpu() == cpu) {
    // The object on show is gone: its bytes are not shown any longer.
    host_.hideDataViews();
  } else if (host_.shownViewCpu() == cpu) {
    host_.refreshView();
  }
  RefreshTree(cpu);
}

TObjectBrowser* AttachObjectBrowser(ViewHost& host) { return new TObjectBrowser(host); }

}  // namespace tv
