/*
 * Shows the autorun list as an editable grid and the flash files as a list of names, both reached
 * through a Link. In the editor, list_ holds the data and the grid is a view of it: load() fills
 * list_ from the flash, grid signals and keys change list_, and fillGrid() redraws after a toggle,
 * a refused text or a change of rows. The flash is written in commit() alone, from list_ and not
 * from the grid. The file box keeps just its items and its menu; the menu emits signals, and the
 * host calls refresh() to bring in new names.
 */
#include "ops/widgets/ops_widgets.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QTableWidget>
#include <QVBoxLayout>

#include "link/link.h"

namespace tv {

namespace {

constexpr int kRunColumn = 3;

// The text of one cell; column must be 0 to 3, as it indexes the array directly.
QString cellText(const AutorunRow& r, int column) {
  const std::string* cells[] = {&r.name, &r.cpu, &r.parameter, &r.run};
  return QString::fromStdString(*cells[column]);
}

}  // namespace

AutorunEditor::AutorunEditor(Link& link, const PredefinedSelectors& selectors, Log log, Confirm confirm, Pause pause,
                             QWidget* parent)
    : QDialog(parent),
      link_(link),
      selectors_(selectors),
      log_(std::move(log)),
      confirm_(std::move(confirm)),
      pause_(std::move(pause)) {
  setWindowTitle(QString::fromLatin1(kAutorunCaption));
  grid_ = new QTableWidget(this);
  grid_->setColumnCount(4);
  QStringList titles;
  for (const char* t : AutorunTitles()) titles << QString::fromLatin1(t);
  grid_->setHorizontalHeaderLabels(titles);
  grid_->verticalHeader()->hide();
  ok_ = new QPushButton(QStringLiteral("OK"), this);
  cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
  auto* buttons = new QHBoxLayout;
  status_ = new QLabel(this);
  buttons->addWidget(status_, 1);
  buttons->addWidget(ok_);
  buttons->addWidget(cancel_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(grid_);
  layout->addLayout(buttons);
  connect(ok_, &QPushButton::clicked, this, &AutorunEditor::commit);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  connect(grid_, &QTableWidget::cellChanged, this, &AutorunEditor::cellEdited);
  connect(grid_, &QTableWidget::cellDoubleClicked, this, &AutorunEditor::cellDoubleClicked);
  // "Run" is toggled, not typed.
  connect(grid_, &QTableWidget::currentCellChanged, this, [this](int, int column) {
    // The signal also carries the previous cell; the lambda takes just the new row and column.
    grid_->setEditTriggers(column == kRunColumn ? QAbstractItemView::NoEditTriggers
                                                : QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                                      QAbstractItemView::AnyKeyPressed);
  });
  // The default is made here because the message box needs the dialog as its parent.
  if (!confirm_) {
    confirm_ = [this] {
      return QMessageBox::question(this, QString::fromLatin1(kAutorunWriteCaption),
                                   QString::fromLatin1(kAutorunWriteQuestion)) == QMessageBox::Yes;
    };
  }
  resize(520, 360);
}

QString AutorunEditor::status() const { return status_->text(); }

void AutorunEditor::load() {
  const AutorunRead r = ReadAutorunList(link_, selectors_);
  // A read that failed ends the list shown: the log says so, so that the
  // entries after it are not taken for absent.
  if (log_)
    for (const std::string& line : OutcomeLogLines(r.outcome)) log_(line);
  list_.load(r.rows);
  // wrote_ speaks of the time since this load, while lastWrite_ keeps an earlier result until the
  // next write.
  wrote_ = false;
  fillGrid();
}

void AutorunEditor::fillGrid() {
  // setItem() emits cellChanged, which would otherwise come back through cellEdited as if the user
  // had typed each cell.
  filling_ = true;
  const auto& rows = list_.rows();
  grid_->setRowCount(static_cast<int>(rows.size()));
  for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
    for (int c = 0; c < 4; ++c) {
      auto* item = new QTableWidgetItem(cellText(rows[static_cast<size_t>(r)], c));
      item->setTextAlignment(Qt::AlignCenter);
      // "Run" holds "Yes" or "No" only: toggled, never typed.
      if (c == kRunColumn) item->setFlags(item->flags() & ~Qt::ItemIsEditable);
      // The grid takes ownership of the item and deletes the one it held there, so no item pointer
      // may be kept across a fill.
      grid_->setItem(r, c, item);
    }
  }
  filling_ = false;
  sizeColumns();
}

void AutorunEditor::sizeColumns() {
  const QFontMetrics fm = grid_->fontMetrics();
  // With a focus margin of 2 this gives 2 * (2 + 1) + 8 = 14 pixels.
  const int margin = 2 * (grid_->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, grid_) + 1) + 8;
  grid_->setColumnWidth(1, fm.horizontalAdvance(QStringLiteral("CPU")) + margin);
  grid_->setColumnWidth(2, fm.horizontalAdvance(QStringLiteral("WWWWWWWW")) + margin);
  grid_->setColumnWidth(3, fm.horizontalAdvance(QStringLiteral("WWW")) + margin);
  // "Process name" takes the rest, never less than its widest text.
  int names = fm.horizontalAdvance(grid_->horizontalHeaderItem(0) ? grid_->horizontalHeaderItem(0)->text() : QString());
  for (int r = 0; r < grid_->rowCount(); ++r)
    if (const QTableWidgetItem* item = grid_->item(r, 0)) names = std::max(names, fm.horizontalAdvance(item->text()));
  const int others = grid_->columnWidth(1) + grid_->columnWidth(2) + grid_->columnWidth(3);
  const int rest = grid_->viewport()->width() - others;
  // With a viewport of 500, other columns of 200 and a widest name of 150 plus a margin of 14, the
  // column gets 300. In a viewport of 300 it gets 164, and the grid scrolls sideways.
  grid_->setColumnWidth(0, std::max(names + margin, rest));
  grid_->verticalHeader()->setDefaultSectionSize(fm.height() + 2);
}

void AutorunEditor::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Wide enough at its first opening for every column's text.
  const int want = grid_->columnWidth(0) + grid_->columnWidth(1) + grid_->columnWidth(2) + grid_->columnWidth(3) +
                   2 * grid_->frameWidth() + grid_->verticalScrollBar()->sizeHint().width() +
                   layout()->contentsMargins().left() + layout()->contentsMargins().right();
  // The dialog is widened but not narrowed here, so a larger size already set is kept.
  if (width() < want) resize(want, height());
  // Needed even without a resize, since load() may have measured the viewport before the dialog
  // was laid out.
  sizeColumns();
}

void AutorunEditor::cellEdited(int row, int column) {
  if (filling_) return;
  status_->clear();
  const QString text = grid_->item(row, column)->text();
  if (!list_.setCell(static_cast<size_t>(row), static_cast<size_t>(column), text.toStdString())) {
    status_->setText(QStringLiteral("A process name has at most %1 characters.").arg(kAutorunNameMax));
    // Puts the stored text back over the refused one. The message stays, because cellEdited
    // returns on filling_ before it clears status_.
    fillGrid();
    return;
  }
}

// Also serves the Space key. Other columns are left to the grid's own edit trigger.
void AutorunEditor::cellDoubleClicked(int row, int column) {
  if (column != kRunColumn) return;
  list_.toggleRun(static_cast<size_t>(row));
  fillGrid();
}

// A key arrives here when the focused child leaves it unhandled. If addRow() or removeRow()
// returns false, the key goes on to QDialog like the rest, Escape among them.
void AutorunEditor::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Down && list_.addRow()) {
    fillGrid();
    return;
  }
  // Without a current cell the row is -1, which must not reach the size_t cast in
  // cellDoubleClicked.
  if (event->key() == Qt::Key_Space && grid_->currentColumn() == kRunColumn && grid_->currentRow() >= 0) {
    cellDoubleClicked(grid_->currentRow(), kRunColumn);
    return;
  }
  if (event->key() == Qt::Key_Up && list_.removeRow()) {
    fillGrid();
    return;
  }
  QDialog::keyPressEvent(event);
}

void AutorunEditor::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  sizeColumns();
}

void AutorunEditor::commit() {
  // An unchanged list and a "No" both close the dialog as accepted without writing, so a caller
  // must look at wrote() and not at the dialog result.
  if (!list_.changed() || !confirm_()) {
    accept();
    return;
  }
  QApplication::setOverrideCursor(Qt::WaitCursor);
  lastWrite_ = WriteAutorunBlock(link_, selectors_, BuildAutorunImage(list_.rows()).bytes, pause_);
  // Set whatever the outcome: a write was tried, and lastWrite_ tells how it went.
  wrote_ = true;
  QApplication::restoreOverrideCursor();
  if (log_)
    for (const std::string& line : OutcomeLogLines(lastWrite_.outcome)) log_(line);
  accept();
}

FlashFilesBox::FlashFilesBox(QWidget* parent) : QListWidget(parent) {
  menu_ = new QMenu(this);
  load_ = menu_->addAction(QStringLiteral("Load to memory"));
  delete_ = menu_->addAction(QStringLiteral("Delete"));
  menu_->addSeparator();
  QAction* refresh = menu_->addAction(QStringLiteral("Refresh"));
  // The name is looked up when the action fires, not when the menu opens.
  connect(load_, &QAction::triggered, this, [this] { emit loadRequested(selectedName()); });
  connect(delete_, &QAction::triggered, this, [this] { emit deleteRequested(selectedName()); });
  connect(refresh, &QAction::triggered, this, &FlashFilesBox::refreshRequested);
}

FlashFileList FlashFilesBox::refresh(Link& link, CpuRoute prefix, const std::function<void()>& checkReceiver) {
  // Emptied before the link is used, so the old names are gone whatever RefreshFiles brings back.
  clear();
  FlashFileList list = RefreshFiles(link, prefix, checkReceiver);
  for (const std::string& name : list.names) addItem(QString::fromStdString(name));
  return list;
}

QString FlashFilesBox::selectedName() const {
  const auto items = selectedItems();
  return items.isEmpty() ? QString() : items.front()->text();
}

// Load and Delete need a file, so each call sets them from the present selection; Refresh stays
// enabled.
QMenu* FlashFilesBox::menu() {
  const bool selected = !selectedItems().isEmpty();
  load_->setEnabled(selected);
  delete_->setEnabled(selected);
  return menu_;
}

// popup() returns at once; the choice arrives later through the actions' signals.
void FlashFilesBox::contextMenuEvent(QContextMenuEvent* event) { menu()->popup(event->globalPos()); }

}  // namespace tv
