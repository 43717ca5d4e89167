// TMainForm as the view host: the tree's nodes as values, the data area,
// and the registries the features fill.
#include <QAbstractItemModel>
#include <QItemSelectionModel>
#include <QLayout>
#include <QListWidget>
#include <QTableView>
#include <QTextEdit>
#include <QTreeWidget>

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
  r.item = item;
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
  return n;
}

QTreeWidgetItem* TMainForm::addNode(QTreeWidgetItem* parent, const TreeNode& node) {
  auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(Tree);
  item->setText(0, QString::fromStdString(node.text));
  item->setData(0, kKindRole, node.kind);
  item->setData(0, kSelectorRole, node.selector);
  item->setData(0, kRefRole, node.ref);
  for (const TreeNode& child : node.children) addNode(item, child);
  return item;
}

void TMainForm::selectCpuOf(const QTreeWidgetItem* item) {
  if (!item) item = selectedItem();
  if (!item) return;
  while (item->parent()) item = item->parent();
  ws_.selectCpu(item->data(0, kRefRole).toInt());
  Tree->viewport()->update();
}

void TMainForm::hideDataViews() {
  REdit->hide();
  Grid->hide();
  if (shownWidget_) shownWidget_->hide();
  FilesBox->clear();
  FilesBox->hide();
  viewRefresh_ = nullptr;
  viewCpu_ = -1;
  Tree->viewport()->update();
  updateCmdBox();
}

void TMainForm::setGridModel(QAbstractItemModel* model) {
  Grid->setModel(model);
  // A new model brings a new selection model: follow its current cell.
  if (QItemSelectionModel* sel = Grid->selectionModel())
    connect(sel, &QItemSelectionModel::currentChanged, this, [this] { updateCmdBox(); });
  updateCmdBox();
}

QString TMainForm::gridCell(int row, int column) const {
  const QAbstractItemModel* model = Grid->model();
  if (!model || row < 0 || column < 0 || row >= model->rowCount() || column >= model->columnCount()) return {};
  return model->index(row, column).data(Qt::DisplayRole).toString();
}

int TMainForm::gridCurrentRow() const {
  const QModelIndex current = Grid->currentIndex();
  return current.isValid() ? current.row() : -1;
}

void TMainForm::showLines(const ViewLines& lines) {
  Grid->hide();
  if (shownWidget_) shownWidget_->hide();
  ShowViewLines(REdit, lines);
  REdit->show();
}

void TMainForm::showTableModel(QAbstractItemModel* model, bool visible) {
  REdit->hide();
  if (shownWidget_) shownWidget_->hide();
  if (Grid->model() != model) setGridModel(model);
  if (visible) Grid->show();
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
}

bool TMainForm::filesBoxHidden() const { return FilesBox->isHidden(); }

void TMainForm::refreshView() {
  if (viewRefresh_) viewRefresh_();
}

// ----- the registries -----

bool TMainForm::registerCommand(CommandNumberValue number, std::function<void()> run) {
  if (number < CmdLoadObject || number > CmdPerformanceMonitor) return false;
  handlers_[static_cast<size_t>(number)] = std::move(run);
  return true;
}

void TMainForm::registerNodeView(NodeKind kind, NodeEvent event, std::function<void(const NodeRef&)> view) {
  nodeViews_[{static_cast<int>(kind), event}] = std::move(view);
}

void TMainForm::registerTreeAction(TreeAction action, std::function<void()> run) {
  treeActions_[action] = std::move(run);
}

void TMainForm::runTreeAction(TreeAction action) {
  const auto it = treeActions_.find(action);
  if (it != treeActions_.end() && it->second) {
    it->second();
  } else {
    ws_.log.addLine("\"" + TreeActionCaption(action).toStdString() + "\" is not available in this build.");
  }
  updateCmdBox();
}

void TMainForm::addDeviceLostListener(std::function<void()> listener) { deviceLost_.push_back(std::move(listener)); }

}  // namespace tv
