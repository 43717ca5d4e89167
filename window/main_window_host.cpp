// TMainForm as the view host: the tree's nodes as values, the data area,
// and the registries the features fill.
#include <QAbstractItemModel>
#include <QAction>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLayout>
#include <QListWidget>
#include <QTableView>
#include <QTextEdit>
#include <QMenu>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include "host/view_widgets.h"
#include "window/main_window.h"

namespace tv {

// ----- the tree -----

QTreeWidgetItem* TMainForm::selectedItem() const {
  QTreeWidgetItem* item = Tree->currentItem();
  return item && item->isSelected() ? item : nullptr;
}

NodeRef TMainForm::nodeRef(QTreeWidgetItem* item) const {
  NodeRef r;
  if (!item) return r;
  r.node = nodeOf(item);
  r.id = item;
  if (item->parent()) r.parentSelector = item->parent()->data(0, kSelectorRole).toUInt();
  const QTreeWidgetItem* root = item;
  while (root->parent()) root = root->parent();
  r.cpu = root->data(0, kRefRole).toInt();
  return r;
}

std::optional<NodeRef> TMainForm::selectedNode() const {
  QTreeWidgetItem* item = selectedItem();
  if (!item) return std::nullopt;
  return nodeRef(item);
}

void TMainForm::runNodeView(QTreeWidgetItem* item, NodeEvent event) {
  if (!item || closing_) return;
  if (event == NodeEvent::Selected && quietSelection_) return;
  const auto it = nodeViews_.find({item->data(0, kKindRole).toInt(), event});
  if (it == nodeViews_.end() || !it->second) return;
  it->second(nodeRef(item));
}

TreeNode TMainForm::nodeOf(const QTreeWidgetItem* item) {
  TreeNode n;
  if (!item) return n;
  n.text = item->text(0).toStdString();
  n.kind = static_cast<NodeKind>(item->data(0, kKindRole).toInt());
  n.selector = item->data(0, kSelectorRole).toUInt();
  n.ref = item->data(0, kRefRole).toUInt();
  n.state = static_cast<ProcessState>(item->data(0, kStateRole).toInt());
  return n;
}

QTreeWidgetItem* TMainForm::addNode(QTreeWidgetItem* parent, const TreeNode& node) {
  auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(Tree);
  item->setText(0, QString::fromStdString(node.text));
  item->setData(0, kKindRole, node.kind);
  item->setData(0, kSelectorRole, node.selector);
  item->setData(0, kRefRole, node.ref);
  item->setData(0, kStateRole, static_cast<int>(node.state));
  for (const TreeNode& child : node.children) addNode(item, child);
  return item;
}

bool TMainForm::hasNodes() const { return Tree->topLevelItemCount() > 0; }

namespace {

QTreeWidgetItem* itemOf(const NodeRef& node) { return static_cast<QTreeWidgetItem*>(const_cast<void*>(node.id)); }
int kindOf(const QTreeWidgetItem* item) { return item ? item->data(0, TMainForm::kKindRole).toInt() : NodePlaceholder; }
uint32_t selectorOf(const QTreeWidgetItem* item) { return item ? item->data(0, TMainForm::kSelectorRole).toUInt() : 0; }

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

}  // namespace

std::optional<NodeRef> TMainForm::enclosingNode(const NodeRef& node, NodeKind kind) const {
  QTreeWidgetItem* item = itemOf(node);
  while (item && kindOf(item) != kind) item = item->parent();
  if (!item) return std::nullopt;
  return nodeRef(item);
}

void TMainForm::replaceChildren(const NodeRef& node, const std::vector<TreeNode>& children) {
  QTreeWidgetItem* item = itemOf(node);
  if (!item) return;
  const QList<QTreeWidgetItem*> old = item->takeChildren();
  qDeleteAll(old);
  for (const TreeNode& child : children) addNode(item, child);
}

void TMainForm::reexpand(NodeKind kind, int cpu) {
  QTreeWidgetItem* target = nullptr;
  for (QTreeWidgetItemIterator it(Tree); *it; ++it) {
    QTreeWidgetItem* item = *it;
    if (kindOf(item) != kind || !item->isExpanded()) continue;
    if (cpu >= 0 && nodeRef(item).cpu != cpu) continue;
    target = item;
    break;
  }
  if (!target) return;
  // What the user had open and chosen below the node is found again, by
  // kind and selector, once it is read anew.
  using NodePath = std::vector<std::pair<int, uint32_t>>;
  auto pathBelow = [target](const QTreeWidgetItem* item) -> std::optional<NodePath> {
    NodePath path;
    for (; item && item != target; item = item->parent()) path.insert(path.begin(), {kindOf(item), selectorOf(item)});
    if (item != target) return std::nullopt;
    return path;
  };
  auto find = [target](const NodePath& path) {
    QTreeWidgetItem* item = target;
    for (const auto& [k, selector] : path) {
      QTreeWidgetItem* next = nullptr;
      for (int i = 0; item && i < item->childCount() && !next; ++i)
        if (kindOf(item->child(i)) == k && selectorOf(item->child(i)) == selector) next = item->child(i);
      item = next;
    }
    return item;
  };
  std::vector<NodePath> expanded;
  for (QTreeWidgetItemIterator it(target); *it; ++it) {
    if (*it == target) continue;
    const std::optional<NodePath> path = pathBelow(*it);
    if (!path) break;  // past the node's branch
    if ((*it)->isExpanded()) expanded.push_back(*path);
  }
  QTreeWidgetItem* current = Tree->currentItem();
  const std::optional<NodePath> currentPath = pathBelow(current);

  setExpandedTree(target, false);
  Tree->setCurrentItem(target);
  target->setExpanded(true);  // reads the node again
  quietSelection_ = true;
  for (const NodePath& path : expanded)
    if (QTreeWidgetItem* item = find(path)) item->setExpanded(true);
  QTreeWidgetItem* again = currentPath ? find(*currentPath) : current;
  // The view on show is already the node's; moving back runs no view.
  if (again && again != target) Tree->setCurrentItem(again);
  quietSelection_ = false;
}

void TMainForm::selectCpuOf(const QTreeWidgetItem* item) {
  if (!item) item = selectedItem();
  if (!item) return;
  while (item->parent()) item = item->parent();
  selectCpu(item->data(0, kRefRole).toInt());
}

void TMainForm::selectCpu(int cpu) {
  ws_.selectCpu(cpu);
  Tree->viewport()->update();
}

void TMainForm::clearDataArea() {
  REdit->hide();
  Grid->hide();
  if (shownWidget_) shownWidget_->hide();
}

void TMainForm::hideDataViews() {
  clearDataArea();
  FilesBox->clear();
  FilesBox->hide();
  followFileSelection();
  viewRefresh_ = nullptr;
  viewCpu_ = -1;
  Tree->viewport()->update();
  updateCmdBox();
}

void TMainForm::setGridModel(QAbstractItemModel* model) {
  // A model put in directly lists no selectors until its look says so.
  listedObject_ = nullptr;
  Grid->setModel(model);
  // A new model brings a new selection model: follow its current cell.
  if (QItemSelectionModel* sel = Grid->selectionModel())
    connect(sel, &QItemSelectionModel::currentChanged, this, [this] { updateCmdBox(); });
  updateCmdBox();
}

QTableView* TMainForm::grid() const {
  auto* own = qobject_cast<QTableView*>(shownWidget_);
  return own && !own->isHidden() ? own : Grid;
}

QString TMainForm::gridCell(int row, int column) const {
  const QAbstractItemModel* model = grid()->model();
  if (!model || row < 0 || column < 0 || row >= model->rowCount() || column >= model->columnCount()) return {};
  return model->index(row, column).data(Qt::DisplayRole).toString();
}

int TMainForm::gridCurrentRowOf(const QTableView* table) {
  const QModelIndex current = table->currentIndex();
  return current.isValid() ? current.row() : -1;
}

int TMainForm::gridCurrentRow() const { return gridCurrentRowOf(grid()); }

DataView TMainForm::shownView() const {
  if (!REdit->isHidden()) return DataView::Lines;
  if (!Grid->isHidden()) return DataView::Table;
  if (shownWidget_ && !shownWidget_->isHidden()) return DataView::Widget;
  return DataView::None;
}

const QAbstractItemModel* TMainForm::shownTableModel() const { return Grid->model(); }

bool TMainForm::listingShown() const { return !Grid->isHidden() && listedObject_ != nullptr; }

std::optional<ListedObject> TMainForm::selectedListing() const {
  const int row = tableRow();
  if (!listingShown() || row < 0) return std::nullopt;
  return listedObject_(row);
}

void TMainForm::showLines(const ViewLines& lines, LineLayout layout) {
  Grid->hide();
  if (shownWidget_) shownWidget_->hide();
  if (layout == LineLayout::LabelColumns) {
    ShowAlignedViewLines(REdit, lines);
  } else {
    ShowViewLines(REdit, lines);
  }
  REdit->show();
}

void TMainForm::showTableModel(QAbstractItemModel* model, const TableLook& look, bool visible) {
  REdit->hide();
  if (shownWidget_) shownWidget_->hide();
  if (Grid->model() != model) setGridModel(model);
  listedObject_ = look.listedObject;
  Grid->setSelectionBehavior(look.wholeRows ? QAbstractItemView::SelectRows : QAbstractItemView::SelectItems);
  Grid->setSelectionMode(QAbstractItemView::SingleSelection);
  if (look.titles) {
    Grid->horizontalHeader()->show();
    Grid->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    Grid->horizontalHeader()->setStretchLastSection(false);
  } else {
    Grid->horizontalHeader()->hide();
  }
  if (look.fitColumns) AutoFitColumns(Grid);
  if (visible) Grid->show();
  Grid->viewport()->update();
}

void TMainForm::showWidget(QWidget* widget) {
  REdit->hide();
  Grid->hide();
  if (shownWidget_ && shownWidget_ != widget) shownWidget_->hide();
  shownWidget_ = widget;
  if (!widget) return;
  if (widget->parentWidget() != ViewArea) {
    widget->setParent(ViewArea);
    ViewArea->layout()->addWidget(widget);
  }
  widget->show();
  updateCmdBox();
}

bool TMainForm::filesBoxHidden() const { return FilesBox->isHidden(); }

// ----- the flash file list -----

void TMainForm::showFiles(const std::vector<std::string>& names) {
  FilesBox->clear();
  for (const std::string& name : names) FilesBox->addItem(QString::fromStdString(name));
  FilesBox->show();
  followFileSelection();
  Tree->viewport()->update();
  updateCmdBox();
}

void TMainForm::hideFiles() {
  FilesBox->clear();
  followFileSelection();
  FilesBox->hide();
  Tree->viewport()->update();
  updateCmdBox();
}

std::optional<std::string> TMainForm::selectedFile() const {
  if (FilesBox->isHidden()) return std::nullopt;
  const QList<QListWidgetItem*> items = FilesBox->selectedItems();
  if (items.isEmpty()) return std::nullopt;
  return items.front()->text().toLatin1().toStdString();
}

void TMainForm::addFileAction(const QString& caption, bool needsFile, std::function<void()> run) {
  auto* action = new QAction(caption, FilesBox);
  if (caption.isEmpty()) {
    action->setSeparator(true);
  } else {
    connect(action, &QAction::triggered, this, [run = std::move(run)] {
      if (run) run();
    });
  }
  FilesBox->addAction(action);
  if (needsFile) fileActionsNeedingFile_.push_back(action);
  followFileSelection();
}

void TMainForm::followFileSelection() {
  // The list is filled and cleared only by the window, so the places that do
  // so update the actions too (the list's model signals also come while the
  // list itself is being destroyed, when it may not be asked anything).
  const bool selected = !FilesBox->selectedItems().isEmpty();
  for (QAction* action : fileActionsNeedingFile_) action->setEnabled(selected);
}

void TMainForm::refreshView() {
  if (viewRefresh_) viewRefresh_();
}

// ----- the registries -----

void TMainForm::registerNodeView(NodeKind kind, NodeEvent event, std::function<void(const NodeRef&)> view) {
  nodeViews_[{static_cast<int>(kind), event}] = std::move(view);
}

void TMainForm::addDeviceLostListener(std::function<void()> listener) { deviceLost_.push_back(std::move(listener)); }

}  // namespace tv
