#include "browser/widgets/memory_grid.h"

#include "host/progress_window.h"
#include "host/view_widgets.h"
#include "link/text_parse.h"
#include "workspace/workspace.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QFontMetrics>
#include <QHeaderView>
#include <QInputDialog>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QTableView>
#include <QTextEdit>
#include <QTimer>
#include <QWheelEvent>


namespace tv {

// ----- model -----

TMemoryGridModel::TMemoryGridModel(const MemoryView& view, QObject* parent)
    : QAbstractTableModel(parent), view_(view) {}

// A table has no child rows, hence 0 for a valid parent. Outside memory mode the table is empty,
// whatever the view still holds.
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
      if (index.column() == view_.textColumn()) return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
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

// Nothing stands between the two calls because the view has changed already. A reset makes Qt drop
// the current cell, so a caller that wants to keep it must save it first, as `rebuildNow` does.
void TMemoryGridModel::relayout() {
  beginResetModel();
  endResetModel();
}

// For new texts in a grid of the same shape. Unlike `relayout` it leaves the current cell alone.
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
  // Both objects need the filter: key presses arrive at the table, while wheel and resize events
  // are taken from its viewport.
  grid_->installEventFilter(this);
  grid_->viewport()->installEventFilter(this);
}

// An event filter is taken off its objects when it goes; the grid may go first.
TMemoryGrid::~TMemoryGrid() = default;

// `isHidden()` is not the opposite of `isVisible()`: a grid that is out of sight just because its
// parent is hidden still counts as active.
bool TMemoryGrid::active() const { return view_.inMemoryMode() && !grid_->isHidden(); }

// Made afresh for each operation, so that it carries the present receiver and the prefix for the
// CPU last given to `enter`.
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
  m.characters = true;
  // Columns are measured with their placeholders in the grid's font; a
  // column whose real texts come out wider is widened after the layout.
  const QFontMetrics fm = grid_->fontMetrics();
  // The font metrics are captured by value, since the function is called after this method has
  // returned.
  m.textWidth = [fm](std::string_view t) {
    return fm.horizontalAdvance(QString::fromLatin1(t.data(), static_cast<qsizetype>(t.size())));
  };
  return m;
}

// Must follow the layout and the model reset, as it measures the texts now in the model. It takes
// the larger of the two widths: a layout width of 40 with a hint of 52 gives 52. The hint is asked
// through the base class because `QTableView` makes its own override protected.
void TMemoryGrid::widenClippedColumns() {
  const MemoryLayout& l = view_.layout();
  // Column 0 holds the row offsets, the others the data. What a column
  // needs is what the grid's delegate asks for its rows on show, margins
  // included.
  const QAbstractItemView* view = grid_;
  for (int c = 0; c <= l.columns; ++c)
    grid_->setColumnWidth(c, std::max(c == 0 ? l.headerWidth : l.dataWidth, view->sizeHintForColumn(c)));
  if (view_.hasText()) grid_->setColumnWidth(view_.textColumn(), std::max(l.textWidth, view->sizeHintForColumn(view_.textColumn())));
}

// `cpu_` is set first because the later reads take their route from it. Nothing is read from the
// link here; that waits for the posted rebuild, when the table has its size.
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
    // Cleared before the rebuild, so a request that comes up during it posts another one instead
    // of being lost. Requests made earlier, while the flag was set, share this single run.
    rebuildPosted_ = false;
    rebuildNow();
  });
}

void TMemoryGrid::rebuildNow() {
  // A posted rebuild may run after the grid was hidden or after another call has done the work;
  // then there is nothing to do.
  if (!active() || !view_.needsRebuild() || grid_->isHidden()) return;
  const QModelIndex current = grid_->currentIndex();
  LinkMemorySource src = source();
  view_.ensureBuilt(src, metrics());
  model_->relayout();
  widenClippedColumns();
  // The selected cell stays where it was, as far as the new grid reaches.
  if (model_->rowCount() > 1 && model_->columnCount() > 1) {
    // The lower bound 1 keeps the selection off the headers, and the check for more than one row
    // and column keeps the bounds of `clamp` in order. With row 20 selected and 16 rows in the new
    // grid, row 15 is chosen.
    const int row = current.isValid() ? std::clamp(current.row(), 1, model_->rowCount() - 1) : 1;
    const int col = current.isValid() ? std::clamp(current.column(), 1, model_->columnCount() - 1) : 1;
    grid_->setCurrentIndex(model_->index(row, col));
  }
  grid_->viewport()->update();
}

// Returns false when the view did not act on the key, which lets the caller pass it on to the
// table for a plain cursor move. Without a current cell the view is given row -1. After a key that
// needs no new layout, the texts are refreshed and the columns widened for them.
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
      // `rebuildNow` does nothing unless the view asks for it, so it is invalidated first. The
      // rebuild is posted rather than run here, so that the table can finish its own resize and a
      // burst of events costs one read.
      view_.invalidate();
      scheduleRebuild();
    }
    return false;
  }
  if (watched == grid_->viewport() && event->type() == QEvent::Wheel) {
    const auto* wheel = static_cast<QWheelEvent*>(event);
    const int dy = wheel->angleDelta().y();
    // A purely sideways turn is swallowed, so the table does not scroll by itself.
    if (dy == 0) return true;
    const GridKey key = dy < 0 ? GridKey::WheelDown : GridKey::WheelUp;
    // At the edge row the data scroll; elsewhere the selected cell moves.
    if (!pagingKey(key)) {
      const QModelIndex cur = grid_->currentIndex();
      const int row = (cur.isValid() ? cur.row() : 1) + (dy < 0 ? 1 : -1);
      // One event moves one row, however large the angle. The bounds stop the cell at row 1 and at
      // the last row.
      if (row >= 1 && row < model_->rowCount())
        grid_->setCurrentIndex(model_->index(row, cur.isValid() ? std::max(1, cur.column()) : 1));
    }
    return true;
  }
  if (watched == grid_ && event->type() == QEvent::KeyPress) {
    const auto* k = static_cast<QKeyEvent*>(event);
    // An exact comparison: with Shift held as well, the Ctrl shortcuts below go to the table.
    const bool ctrlAlone = k->modifiers() == Qt::ControlModifier;
    switch (k->key()) {
      // False here means the data did not scroll, and the table then moves the cursor itself.
      case Qt::Key_Down: return pagingKey(GridKey::Down);
      case Qt::Key_Up:
        // The cursor never moves onto the header row.
        return pagingKey(GridKey::Up) || grid_->currentIndex().row() <= 1;
      case Qt::Key_Left: return grid_->currentIndex().column() <= 1;
      // Consumed even if the view did not act, so the table's own paging does not run.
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
      case Qt::Key_G:
        if (!ctrlAlone) return false;
        askOffset();
        return true;
      case Qt::Key_F:
        if (!ctrlAlone) return false;
        askFind();
        return true;
      case Qt::Key_F3:
        if (k->modifiers() != Qt::NoModifier) return false;
        findNext();
        return true;
      default: return false;
    }
  }
  return QObject::eventFilter(watched, event);
}

// ----- go to offset, find -----

namespace {

std::string OffsetText(uint32_t offset) { return Hex(offset, 8); }

}  // namespace

void TMemoryGrid::showOffset(uint32_t offset) {
  // A move of the window can leave the grid out of date, and `cellOf` answers for the layout in
  // force, so the rebuild comes first.
  rebuildNow();
  if (const auto cell = view_.cellOf(offset)) grid_->setCurrentIndex(model_->index(cell->first, cell->second));
  grid_->setFocus();
}

std::string TMemoryGrid::goToOffset(const QString& typed) {
  if (!active()) return "Go to offset: no object is shown in the grid";
  std::string digits = typed.trimmed().toStdString();
  // A bare "0x" keeps its prefix and fails the digit test through the "x". "0x1F0" becomes "1F0",
  // which is offset 496; the limit of 8 digits keeps the value within 32 bits.
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits.erase(0, 2);
  const bool hex = !digits.empty() && digits.size() <= 8 &&
                   digits.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
  if (!hex) return "Go to offset: \"" + typed.toStdString() + "\" is not a hexadecimal offset";
  const uint32_t offset = static_cast<uint32_t>(HexToInt64(digits));
  LinkMemorySource src = source();
  if (!view_.goTo(offset, src))
    return "Go to offset: " + OffsetText(offset) + " is beyond the object's end (it holds " +
           OffsetText(view_.objectLength) + " bytes)";
  showOffset(offset);
  return "Offset " + OffsetText(offset);
}

Outcome TMemoryGrid::find(const FindQuery& query, bool next) {
  Outcome o;
  if (!active()) return o.fail(kStepInput, "no object is shown in the grid");
  std::vector<uint8_t> pattern;
  if (query.hex) {
    std::string problem;
    auto bytes = ParseHexBytes(query.typed.toStdString(), &problem);
    if (!bytes) return o.fail(kStepInput, "the bytes to find " + problem);
    pattern = std::move(*bytes);
  } else {
    const QByteArray text = query.typed.toUtf8();
    if (text.isEmpty()) return o.fail(kStepInput, "the text to find is empty");
    pattern.assign(text.begin(), text.end());
  }
  // Stored after the pattern has passed its checks, so unusable input does not replace the query
  // that F3 and the dialog take up.
  lastQuery_ = query;
  // From the selected cell; the next match starts after the last one when
  // that is still the selected cell (a cell may hold several bytes).
  const QModelIndex current = grid_->currentIndex();
  // Suppose a cell holds 104h to 107h and the last match was at 106h. Starting from the cell plus
  // one, 105h, would find the same match again; starting from the match gives 107h. If the user
  // has moved to another cell, the search goes from there instead.
  uint32_t from = view_.offsetOf(current.row(), current.column()).value_or(view_.windowStart);
  if (next && lastFound_ && view_.cellOf(*lastFound_) == std::make_pair(current.row(), current.column()))
    from = *lastFound_;
  if (next) ++from;
  // Has to come after `from` is worked out. A search that fails or finds nothing then leaves no
  // old match behind.
  lastFound_.reset();

  LinkMemorySource src = source();
  if (view_.ensureLength(src) == 0)
    return o.fail("GL", "the length of object " + Hex(view_.selector, 6) + " could not be read, or it holds no bytes");
  constexpr uint32_t kChunk = 64 * 1024;
  ProgressWindow progress(host_.dialogParent());
  TransferProgress report;
  // An object of up to 65536 bytes is searched without the progress window, and `report` keeps its
  // default value.
  if (view_.objectLength > kChunk) {
    progress.start("Finding in object " + QString::fromStdString(Hex(view_.selector, 6)));
    report = progress.progress();
  }
  const FindResult r = FindInObject(src, view_.selector, view_.objectLength, pattern, from, report, kChunk);
  progress.finish();
  const std::string typed = query.typed.trimmed().toStdString();
  const std::string what = query.hex ? typed : "\"" + query.typed.toStdString() + "\"";
  // A failed search is returned before `kind` is looked at. No match is not a failure: it gives an
  // ordinary outcome with a log line.
  if (!r.outcome.done()) return r.outcome;
  if (r.kind == FindResult::Kind::NotFound) return o.addLog("Not found: " + what);
  lastFound_ = r.offset;
  // The window moves just when the match is not on show, so a hit in sight changes nothing but the
  // selected cell.
  if (!view_.cellOf(r.offset)) view_.goTo(r.offset, src);
  showOffset(r.offset);
  return o.addLog("Found " + what + " at " + OffsetText(r.offset) + (r.wrapped ? " (searched on from the start)" : ""));
}

void TMemoryGrid::askOffset() {
  bool ok = false;
  const QString typed = QInputDialog::getText(
      host_.dialogParent(), "Go to offset",
      QString::fromStdString("Offset in hexadecimal (the object holds " + OffsetText(view_.objectLength) + " bytes):"),
      QLineEdit::Normal, {}, &ok);
  // `goToOffset` returns a line for refusals as well as for success, so either way the log tells
  // what happened.
  if (ok) host_.workspace().log.addLine(goToOffset(typed));
}

void TMemoryGrid::askFind() {
  QDialog dialog(host_.dialogParent());
  dialog.setObjectName("FindInObject");
  dialog.setWindowTitle("Find in object");
  auto* what = new QLineEdit(lastQuery_.typed, &dialog);
  what->setObjectName("FindWhat");
  what->setMinimumWidth(dialog.fontMetrics().horizontalAdvance(QString(32, 'M')));
  auto* kind = new QComboBox(&dialog);
  kind->setObjectName("FindKind");
  kind->addItems({"Text", "Hex bytes"});
  kind->setCurrentIndex(lastQuery_.hex ? 1 : 0);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  buttons->button(QDialogButtonBox::Ok)->setText("Find");
  auto* form = new QFormLayout(&dialog);
  form->addRow("Find:", what);
  form->addRow("As:", kind);
  form->addRow(buttons);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  if (dialog.exec() != QDialog::Accepted) return;
  host_.workspace().logOutcome(find({what->text(), kind->currentIndex() == 1}, false));
}

void TMemoryGrid::findNext() {
  if (lastQuery_.typed.isEmpty()) {
    askFind();
    return;
  }
  host_.workspace().logOutcome(find(lastQuery_, true));
}

}  // namespace tv
