/*
 * Turns expansions, selections and menu choices in the main window's tree and grid into link
 * reads, and puts the results in the text pane or the memory grid. Expanding a process list node
 * rebuilds its children from the target; selecting a node first sets CurrentPrefix from its root,
 * then runs the view for its kind. Text views pass through run and showLines, objects go to the
 * memory grid, and both leave the form a callback that repeats the view on refresh. Exchanges read
 * CurrentPrefix when they start, so it has to be set before a view runs.
 */
#include "browser/object_browser.h"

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
#include "browser/memory_grid.h"
#include "browser/object_deletion.h"
#include "link/text_parse.h"
#include "shell/main_window.h"
#include "sysviews/sysview_presenter.h"
#include "sysviews/sysview_widgets.h"

namespace tv {

namespace {

// A null item counts as a placeholder, so callers can test the kind without a null check of their
// own.
int kindOf(const QTreeWidgetItem* item) { return item ? item->data(0, TMainForm::kKindRole).toInt() : NodePlaceholder; }
uint32_t selectorOf(const QTreeWidgetItem* item) {
  return item ? item->data(0, TMainForm::kSelectorRole).toUInt() : 0;
}

const QTreeWidgetItem* rootOf(const QTreeWidgetItem* item) {
  while (item && item->parent()) item = item->parent();
  return item;
}

// Collapses from the leaves up but expands from the top down: setExpanded(true) emits itemExpanded
// at once, and TreeExpanding may replace the children during that call. Looping over the children
// before expanding would walk items that are about to be deleted.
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

// Characters outside Latin-1 do not survive this, so it suits hex cells and fixed captions, not
// arbitrary names.
std::string latin1(const QString& s) { return s.toLatin1().toStdString(); }

}  // namespace

TObjectBrowser::TObjectBrowser(TMainForm& form) : QObject(&form), form_(form), grid_(new TMemoryGrid(form)) {
  setObjectName("ObjectBrowser");
  // No is the default button, so a stray Enter declines. Anything but an explicit Yes counts as a
  // refusal.
  confirm = [this](const QString& question) {
    return QMessageBox::question(&form_, QStringLiteral("Confirm"), question, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
  };
  QTreeWidget* tree = form_.tree();
  connect(tree, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) { TreeExpanding(item); });
  connect(tree, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) { TreeChange(item); });
  tree->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(tree, &QWidget::customContextMenuRequested, this, &TObjectBrowser::treeMenuRequested);
  QTableView* grid = form_.grid();
  grid->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(grid, &QWidget::customContextMenuRequested, this, &TObjectBrowser::gridMenuRequested);
  connect(grid, &QAbstractItemView::doubleClicked, this, [this] { GridDblClick(); });

  // The selector is asked for when the command runs, so it follows the grid's selection at that
  // moment.
  form_.setCommandHandler(CmdViewObject, [this] { viewObject(form_.selectedGridSelector()); });
  form_.setCommandHandler(CmdDeleteObject, [this] { Deleteobject1Click(); });
  form_.setPsoView([this](uint32_t selector) { showPso(selector); });
  form_.setTreeRefresh([this] { RefreshTree(); });
}

TObjectBrowser::~TObjectBrowser() = default;

// The callback holds a reference to the form's supervisor and nothing of this object, so it must
// not be kept longer than the supervisor lives.
std::function<void()> TObjectBrowser::receiver() const {
  Supervisor& sup = form_.supervisor();
  return [&sup] { sup.CheckReceiver(); };
}

// The result points into the caller's storage, so it is valid only as long as that variable. Null
// means that no node is selected.
const TreeNode* TObjectBrowser::selectedNodeData(TreeNode& storage) const {
  const QTreeWidgetItem* item = form_.selectedNode();
  if (!item) return nullptr;
  storage = TMainForm::nodeOf(item);
  return &storage;
}

void TObjectBrowser::notAvailable(const QString& caption) {
  form_.messageLog().addLine("\"" + latin1(caption) + "\" is not available in this build.");
}

// A second call with the same caption replaces the first action. The popup looks the action up
// when its item is triggered, so registering one while a menu is open still takes effect.
void TObjectBrowser::setTreeMenuAction(const QString& caption, std::function<void()> action) {
  treeActions_[caption] = std::move(action);
}

// ----- the tree -----

void TObjectBrowser::TreeExpanding(QTreeWidgetItem* item) {
  form_.SetCC();
  if (kindOf(item) != NodeProcesses) return;
  Link& link = form_.link();
  // Removing children can make Qt move the current item and emit currentItemChanged. The flag
  // makes TreeChange ignore that, or it would start a view for a node the user did not choose
  // while the list is half built.
  building_ = true;
  const ProcessListBuild build = BuildProcessList(link, link.CurrentPrefix, form_.selectors(), receiver());
  // The old children stay in place until the reads are over. They are detached first and then
  // deleted, so any pointer kept to a process node or its children dangles from here on.
  const QList<QTreeWidgetItem*> old = item->takeChildren();
  qDeleteAll(old);
  for (const TreeNode& node : build.nodes) form_.addNode(item, node);
  building_ = false;
  // Pending events are worked off with LinkIdle false. The building flag is already down, so a
  // selection change among them is handled normally.
  link.LinkIdle = false;
  QApplication::processEvents();
  link.LinkIdle = true;
}

void TObjectBrowser::TreeChange(QTreeWidgetItem* item) {
  if (building_ || !item) return;
  // The node the selection moves to decides the CPU (it may not count as
  // selected yet while the mouse button is still down).
  if (const QTreeWidgetItem* root = rootOf(item))
    form_.link().CurrentPrefix = PrefixForCpu(root->data(0, TMainForm::kRefRole).toUInt(), form_.link().LocalCpu);
  form_.tree()->viewport()->update();
  switch (kindOf(item)) {
    case NodeProcess: showProcess(item); break;
    case NodePso: showPso(selectorOf(item)); break;
    case NodeOwnedObject: viewObject(selectorOf(item)); break;
    // The table nodes carry no selector of their own; BuildProcessNodes leaves it unset. The code
    // selector comes from the process node above them.
    case NodeExportTable: showExportTable(selectorOf(item->parent())); break;
    case NodeImportTable: showImportTable(selectorOf(item->parent())); break;
    default: break;
  }
}

void TObjectBrowser::RefreshTree() {
  QTreeWidget* tree = form_.tree();
  const TSysViews* sys = SystemViewsOf(form_);
  // Without system views the CPU is -1, which switches off the CPU test below, so the first
  // expanded process list in tree order is taken.
  const int cpu = sys ? sys->currentCpu() : -1;
  QTreeWidgetItem* target = nullptr;
  for (QTreeWidgetItemIterator it(tree); *it; ++it) {
    QTreeWidgetItem* item = *it;
    if (kindOf(item) != NodeProcesses || !item->isExpanded()) continue;
    if (cpu >= 0 && rootOf(item)->data(0, TMainForm::kRefRole).toInt() != cpu) continue;
    target = item;
    break;
  }
  if (!target) return;
  // Qt emits itemExpanded only when an item goes from collapsed to expanded, so an open list has
  // to be closed first for the later expansion to rebuild it.
  setExpandedTree(target, false);
  // The selection leaves the children before the rebuild deletes them. If this changes the current
  // item, TreeChange also sets CurrentPrefix from the list's own CPU node, ahead of the expansion
  // that reads from the target.
  tree->setCurrentItem(target);
  setExpandedTree(target, true);
}

std::unique_ptr<QMenu> TObjectBrowser::TreeMenuPopup() {
  TreeNode storage;
  const TreeNode* node = selectedNodeData(storage);
  // The namespace qualifier is needed: inside this class the plain name finds the member function,
  // which hides the free one that works out the enabled states.
  const TreeMenuState m = tv::TreeMenuPopup(form_.supervisor().ConnectionState == Connected, node);
  // The two view items keep the selector the menu opened on, whereas the delete item reads the
  // selection again when it is triggered.
  const uint32_t selector = node ? node->selector : 0;
  auto menu = std::make_unique<QMenu>(form_.tree());
  auto item = [&](const QString& caption, bool enabled, std::function<void()> action) {
    QAction* a = menu->addAction(caption);
    a->setEnabled(enabled);
    connect(a, &QAction::triggered, this, [action] { action(); });
  };
  auto other = [&](const QString& caption, bool enabled) {
    item(caption, enabled, [this, caption] {
      auto it = treeActions_.find(caption);
      // An entry that holds an empty function is treated like a missing one, since calling it
      // would throw.
      if (it != treeActions_.end() && it->second) {
        it->second();
      } else {
        notAvailable(caption);
      }
    });
  };
  item(QStringLiteral("Refresh"), m.refresh, [this] { RefreshTree(); });
  menu->addSeparator();
  other(QStringLiteral("Save object to file"), m.saveObjectToFile);
  other(QStringLiteral("Save object to FLASH"), m.saveObjectToFlash);
  item(QStringLiteral("View object"), m.viewObject, [this, selector] { viewObject(selector); });
  item(QStringLiteral("View as PSO"), m.viewAsPso, [this, selector] { showPso(selector); });
  item(QStringLiteral("Delete object"), m.deleteObject, [this] { Deleteobject1Click(); });
  menu->addSeparator();
  other(QStringLiteral("Run process"), m.runProcess);
  other(QStringLiteral("Create suspended"), m.createSuspended);
  other(QStringLiteral("Stop process"), m.stopProcess);
  other(QStringLiteral("Kill process"), m.killProcess);
  other(QStringLiteral("Debug process"), m.debugProcess);
  other(QStringLiteral("Pass parameter"), m.passParameter);
  return menu;
}

void TObjectBrowser::treeMenuRequested(const QPoint& pos) {
  std::unique_ptr<QMenu> menu = TreeMenuPopup();
  // exec returns only once the menu has closed, so the menu can be owned by this function. The
  // position of a scroll area's menu request is relative to its viewport, hence the mapping
  // through it.
  menu->exec(form_.tree()->viewport()->mapToGlobal(pos));
}

// ----- views -----

namespace {

// A "label<tabs>value" line: one run of tabs, none after it. Returns the
// label's end (the run's start) or npos.
size_t labelledLineSplit(const ViewLine& line) {
  // Only these two styles are accepted because showLines measures labels in just the body font and
  // its bold form.
  if (line.style != LineStyle::Body && line.style != LineStyle::Strong) return std::string::npos;
  const size_t first = line.text.find('\t');
  if (first == std::string::npos || first == 0) return std::string::npos;
  // For "Name", two tabs and "42", first is 4 and after is 6; no tab follows, so the split is 4. A
  // second run of tabs makes it a line of several columns, which is turned down.
  const size_t after = line.text.find_first_not_of('\t', first);
  if (after == std::string::npos || line.text.find('\t', after) != std::string::npos) return std::string::npos;
  return first;
}

}  // namespace

// Works in two passes: it measures the labels and finds the widest, then writes the text and gives
// each paragraph its tab stops. The second pass pairs paragraph i with line i, so ShowViewLines
// has to produce one paragraph per line for the stops to land correctly.
void TObjectBrowser::showLines(const ViewLines& lines) {
  grid_->view().leave();
  grid_->model()->relayout();
  form_.grid()->hide();
  QTextEdit* edit = form_.rEdit();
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
  // Two digit widths keep a gap between the widest label and its value.
  const qreal valueColumn = widestLabel + 2 * digit;
  QList<QTextOption::Tab> tabs;
  // With a digit 8 units wide the stops fall at 52, 104 and so on up to 1664.
  for (int i = 1; i <= 32; ++i) tabs.append(QTextOption::Tab(digit * 6.5 * i, QTextOption::LeftTab));
  QTextCursor cursor(edit->document());
  // One edit block groups the format changes, so the document is not laid out again after each
  // paragraph.
  cursor.beginEditBlock();
  size_t index = 0;
  for (QTextBlock b = edit->document()->begin(); b.isValid(); b = b.next(), ++index) {
    // Starts from the paragraph's present format, so that only the tab stops change and whatever
    // else ShowViewLines set is kept.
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

// Clears the old text before the exchange starts, so a slow read does not leave the previous view
// standing under the new selection.
ViewLines TObjectBrowser::run(const std::function<ViewLines()>& view) {
  form_.rEdit()->clear();
  form_.rEdit()->show();
  form_.grid()->hide();
  return view();
}

// The selector is fixed in the callback, but CurrentPrefix is read on each run, so a refresh goes
// to the CPU that is current by then. The other text views work the same way.
void TObjectBrowser::showPso(uint32_t selector) {
  auto view = [this, selector] {
    Link& link = form_.link();
    showLines(run([&] { return PsoView(link, link.CurrentPrefix, selector, receiver()); }));
  };
  view();
  form_.setViewRefresh(view);
}

void TObjectBrowser::showProcess(const QTreeWidgetItem* processNode) {
  const uint32_t selector = selectorOf(processNode);
  // Selector and text are copied because the refresh callback outlives this call, and a rebuild of
  // the process list deletes the node.
  const std::string text = processNode->text(0).toStdString();
  auto view = [this, selector, text] {
    Link& link = form_.link();
    showLines(run([&] { return ProcessView(link, link.CurrentPrefix, selector, text, receiver()); }));
  };
  view();
  form_.setViewRefresh(view);
}

void TObjectBrowser::showExportTable(uint32_t codeSelector) {
  auto view = [this, codeSelector] {
    Link& link = form_.link();
    showLines(run([&] { return ExportTableView(link, link.CurrentPrefix, codeSelector, receiver()); }));
  };
  view();
  form_.setViewRefresh(view);
}

void TObjectBrowser::showImportTable(uint32_t codeSelector) {
  auto view = [this, codeSelector] {
    Link& link = form_.link();
    showLines(run([&] { return ImportTableView(link, link.CurrentPrefix, codeSelector, receiver()); }));
  };
  view();
  form_.setViewRefresh(view);
}

void TObjectBrowser::viewObject(uint32_t selector) {
  grid_->enter(selector);
  form_.setViewRefresh([this] { grid_->refresh(); });
}

// ----- the grid -----

QString TObjectBrowser::gridTopLeft() const {
  const TSysViews* sys = SystemViewsOf(form_);
  if (sys && sys->DescriptorListingShown()) return QStringLiteral("Selector");
  if (grid_->active()) return QString::fromLatin1(grid_->view().cell(0, 0));
  return {};
}

// Memory mode does not move the tree selection, so the descriptor table node can still be selected
// while the grid shows an object's bytes. The active test keeps those cells from being taken for
// listing rows.
void TObjectBrowser::GridDblClick() {
  const QTreeWidgetItem* node = form_.selectedNode();
  if (kindOf(node) != NodeDescriptorTable || grid_->active()) return;
  const int row = form_.gridCurrentRow();
  if (row < 0 || form_.gridCell(row, 1) != QStringLiteral("Object")) return;
  viewObject(static_cast<uint32_t>(HexToInt64(latin1(form_.gridCell(row, 0)))));
}

std::unique_ptr<QMenu> TObjectBrowser::GridMenuPopup() {
  const int row = form_.gridCurrentRow();
  const std::string c0 = row >= 0 ? latin1(form_.gridCell(row, 0)) : std::string();
  const std::string c1 = row >= 0 ? latin1(form_.gridCell(row, 1)) : std::string();
  const GridMenuState m = tv::GridMenuPopup(form_.selectedNode() != nullptr, latin1(gridTopLeft()), c0, c1,
                                            grid_->active(), form_.selectors());
  auto menu = std::make_unique<QMenu>(form_.grid());
  QAction* view = menu->addAction(QStringLiteral("View object"));
  view->setEnabled(m.viewObject);
  // Goes through the double click handler, which checks the row again when the item is triggered.
  connect(view, &QAction::triggered, this, [this] { GridDblClick(); });
  QAction* pso = menu->addAction(QStringLiteral("View as PSO"));
  pso->setEnabled(m.viewAsPso);
  const uint32_t selector = static_cast<uint32_t>(HexToInt64(c0));
  connect(pso, &QAction::triggered, this, [this, selector] { showPso(selector); });
  QAction* del = menu->addAction(QStringLiteral("Delete object"));
  del->setEnabled(m.deleteObject);
  connect(del, &QAction::triggered, this, [this] { Deleteobject1Click(); });
  menu->addSeparator();
  QMenu* radix = menu->addMenu(QStringLiteral("Radix"));
  radix->setEnabled(m.radix);
  // The group is a child of the submenu, so it goes away with the menu; being exclusive, it keeps
  // one radix checked at a time.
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
  menu->exec(form_.grid()->viewport()->mapToGlobal(pos));
}

// ----- deletion -----

void TObjectBrowser::Deleteobject1Click() {
  Link& link = form_.link();
  link.LinkIdle = false;
  TreeNode storage;
  const TreeNode* node = selectedNodeData(storage);
  const int row = form_.gridCurrentRow();
  const std::string c0 = row >= 0 ? latin1(form_.gridCell(row, 0)) : std::string();
  const std::optional<uint32_t> selector =
      DeletionSelector(!form_.grid()->isHidden(), latin1(gridTopLeft()),
                       row >= 0 ? std::optional<std::string_view>(c0) : std::nullopt, node);
  // The question is asked only when there is a selector to name in it. This early way out has to
  // set LinkIdle back just as the normal end does.
  if (!selector || !confirm(QString::fromLatin1(DeleteConfirmationText(*selector)))) {
    link.LinkIdle = true;
    return;
  }
  const DeleteResult r = DeleteObject(link, link.CurrentPrefix, *selector, receiver());
  if (r.replied) form_.messageLog().addLine(r.logLine);
  // Listing and tree are read again whatever the outcome, so they show what the target holds
  // rather than what was asked of it.
  if (TSysViews* sys = SystemViewsOf(form_)) sys->RefreshDT();
  RefreshTree();
  link.LinkIdle = true;
}

// The constructor makes the form the parent, which then deletes the browser. Call it once per
// form, as each new browser connects to the tree and grid signals again.
TObjectBrowser* AttachObjectBrowser(TMainForm& form) { return new TObjectBrowser(form); }

// Finds the browser by the object name set in the constructor, so the two strings must stay the
// same.
TObjectBrowser* ObjectBrowserOf(const TMainForm& form) { return form.findChild<TObjectBrowser*>("ObjectBrowser"); }

}  // namespace tv
