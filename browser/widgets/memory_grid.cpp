#include "browser/widgets/memory_grid.h"

#include "host/view_widgets.h"
#include "workspace/workspace.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QPalette>
#include <QTableView>
#include <QTextEdit>
#include <QTimer>
#include <QWheelEvent>


namespace tv {

// ----- model -----

TMemoryGridModel::TMemoryGridModel(const MemoryView& view, QObject* parent)
    : QAbstractTableModel(parent), view_(view) {}

int TMemoryGridModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() || !view_.inMemoryMode() ? 0 : view_.rowCount();
}

int TMemoryGridModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() || !view_.inMemoryMode() ? 0 : view_.columnCount();
}

QVariant TMemoryGridModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const bool header = index.row() == 0 || index.column() == 0;
  switch (role) {
    case Qt::DisplayRole:
      return QString::fromLatin1(view_.cell(index.row(), index.column()));
    case Qt::TextAlignmentRole:
      return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
    case Qt::BackgroundRole:
      if (header) return QApplication::palette().brush(QPalette::Button);
      return {};
    case Qt::ForegroundRole:
      if (header) return QApplication::palette().brush(QPalette::ButtonText);
      return {};
    default:
      return {};
  }
}

Qt::ItemFlags TMemoryGridModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  // The header cells are fixed: they are never selected.
  if (index.row() == 0 || index.column() == 0) return Qt::ItemIsEnabled;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

void TMemoryGridModel::relayout() {
  beginResetModel();
  endResetModel();
}

void TMemoryGridModel::textsChanged() {
  if (rowCount() > 0 && columnCount() > 0) emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
}

// ----- the grid -----

TMemoryGrid::TMemoryGrid(ViewHost& host)
    : QObject(host.dialogParent()),
      host_(host),
      grid_(NewDataTable(host.dialogParent())),
      model_(new TMemoryGridModel(view_, this)) {
  setObjectName("MemoryGrid");
  grid_->setObjectName("MemoryGridTable");
  grid_->setModel(model_);
  grid_->setSelectionBehavior(QAbstractItemView::SelectItems);
  grid_->setSelectionMode(QAbstractItemView::SingleSelection);
  // Availability of the commands follows the selected cell.
  connect(grid_->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { host_.commandsChanged(); });
  grid_->installEventFilter(this);
  grid_->viewport()->installEventFilter(this);
}

// An event filter is taken off its objects when it goes; the grid may go first.
TMemoryGrid::~TMemoryGrid() = default;

bool TMemoryGrid::active() const { return view_.inMemoryMode() && !grid_->isHidden(); }

LinkMemorySource TMemoryGrid::source() {
  Workspace& ws = host_.workspace();
  LinkMemorySource src(ws.link, ws.receiver());
  src.setPrefix(ws.prefixFor(cpu_));
  return src;
}

GridMetrics TMemoryGrid::metrics() const {
  GridMetrics m;
  // The layout may run up to 12 pixels wider than the room it is given;
  // giving it that much less keeps every column in view.
  m.width = grid_->viewport()->width() - 12;
  m.height = grid_->viewport()->height();
  m.rowHeight = grid_->verticalHeader()->defaultSectionSize();
  // Columns are measured with their placeholders in the grid's font; a
  // column whose real texts come out wider is widened after the layout.
  const QFontMetrics fm = grid_->fontMetrics();
  m.textWidth = [fm](std::string_view t) {
    return fm.horizontalAdvance(QString::fromLatin1(t.data(), static_cast<qsizetype>(t.size())));
  };
  return m;
}

void TMemoryGrid::widenClippedColumns() {
  const MemoryLayout& l = view_.layout();
  // Column 0 holds the row offsets, the others the data. What a column
  // needs is what the grid's delegate asks for its rows on show, margins
  // included.
  const QAbstractItemView* view = grid_;
  for (int c = 0; c <= l.columns; ++c)
    grid_->setColumnWidth(c, std::max(c == 0 ? l.headerWidth : l.dataWidth, view->sizeHintForColumn(c)));
}

void TMemoryGrid::enter(uint32_t selector, int cpu) {
  cpu_ = cpu;
  view_.enter(selector);
  model_->relayout();
  host_.showWidget(grid_);
  scheduleRebuild();
}

void TMemoryGrid::chooseRadix(RadixMode mode) {
  view_.chooseRadix(mode);
  scheduleRebuild();
}

void TMemoryGrid::refresh() {
  if (!active()) return;
  view_.invalidate();
  rebuildNow();
}

void TMemoryGrid::scheduleRebuild() {
  if (rebuildPosted_) return;
  rebuildPosted_ = true;
  // After the grid has been laid out, so that its size is the real one.
  QTimer::singleShot(0, this, [this] {
    rebuildPosted_ = false;
    rebuildNow();
  });
}

void TMemoryGrid::rebuildNow() {
  if (!active() || !view_.needsRebuild() || grid_->isHidden()) return;
  const QModelIndex current = grid_->currentIndex();
  LinkMemorySource src = source();
  view_.ensureBuilt(src, metrics());
  model_->relayout();
  widenClippedColumns();
  // The selected cell stays where it was, as far as the new grid reaches.
  if (model_->rowCount() > 1 && model_->columnCount() > 1) {
    const int row = current.isValid() ? std::clamp(current.row(), 1, model_->rowCount() - 1) : 1;
    const int col = current.isValid() ? std::clamp(current.column(), 1, model_->columnCount() - 1) : 1;
    grid_->setCurrentIndex(model_->index(row, col));
  }
  grid_->viewport()->update();
}

bool TMemoryGrid::pagingKey(GridKey key) {
  const int row = grid_->currentIndex().isValid() ? grid_->currentIndex().row() : -1;
  LinkMemorySource src = source();
  const bool acted = view_.key(key, row, src);
  if (!acted) return false;
  if (view_.needsRebuild()) {
    rebuildNow();
  } else {
    model_->textsChanged();
    widenClippedColumns();
  }
  return true;
}

bool TMemoryGrid::eventFilter(QObject* watched, QEvent* event) {
  // Only these events concern the grid; the others (the grid's own
  // destruction among them) pass untouched.
  const QEvent::Type type = event->type();
  if (type != QEvent::Resize && type != QEvent::Wheel && type != QEvent::KeyPress) return false;
  if (!active()) return QObject::eventFilter(watched, event);
  if (watched == grid_->viewport() && event->type() == QEvent::Resize) {
    // Only a size that changes the layout reads the rows again.
    const MemoryLayout now = view_.layout();
    const MemoryLayout next = ComputeMemoryLayout(view_.radix, metrics());
    if (view_.needsRebuild() || now.columns != next.columns || now.visibleRows != next.visibleRows ||
        now.dataWidth != next.dataWidth) {
      view_.invalidate();
      scheduleRebuild();
    }
    return false;
  }
  if (watched == grid_->viewport() && event->type() == QEvent::Wheel) {
    const auto* wheel = static_cast<QWheelEvent*>(event);
    const int dy = wheel->angleDelta().y();
    if (dy == 0) return true;
    const GridKey key = dy < 0 ? GridKey::WheelDown : GridKey::WheelUp;
    // At the edge row the data scroll; elsewhere the selected cell moves.
    if (!pagingKey(key)) {
      const QModelIndex cur = grid_->currentIndex();
      const int row = (cur.isValid() ? cur.row() : 1) + (dy < 0 ? 1 : -1);
      if (row >= 1 && row < model_->rowCount())
        grid_->setCurrentIndex(model_->index(row, cur.isValid() ? std::max(1, cur.column()) : 1));
    }
    return true;
  }
  if (watched == grid_ && event->type() == QEvent::KeyPress) {
    const auto* k = static_cast<QKeyEvent*>(event);
    const bool ctrlAlone = k->modifiers() == Qt::ControlModifier;
    switch (k->key()) {
      case Qt::Key_Down: return pagingKey(GridKey::Down);
      case Qt::Key_Up:
        // The cursor never moves onto the header row.
        return pagingKey(GridKey::Up) || grid_->currentIndex().row() <= 1;
      case Qt::Key_Left: return grid_->currentIndex().column() <= 1;
      case Qt::Key_PageDown: pagingKey(GridKey::PageDown); return true;
      case Qt::Key_PageUp: pagingKey(GridKey::PageUp); return true;
      case Qt::Key_Home:
        if (!ctrlAlone) return false;
        pagingKey(GridKey::CtrlHome);
        return true;
      case Qt::Key_End:
        if (!ctrlAlone) return false;
        pagingKey(GridKey::CtrlEnd);
        return true;
      default: return false;
    }
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace tv
