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
#include <QTableWidget>
#include <QVBoxLayout>

#include "link/link.h"

namespace tv {

namespace {

constexpr int kRunColumn = 3;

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
    grid_->setEditTriggers(column == kRunColumn ? QAbstractItemView::NoEditTriggers
                                                : QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                                      QAbstractItemView::AnyKeyPressed);
  });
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
  list_.load(r.rows);
  wrote_ = false;
  fillGrid();
}

void AutorunEditor::fillGrid() {
  filling_ = true;
  const auto& rows = list_.rows();
  grid_->setRowCount(static_cast<int>(rows.size()));
  for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
    for (int c = 0; c < 4; ++c) {
      auto* item = new QTableWidgetItem(cellText(rows[static_cast<size_t>(r)], c));
      item->setTextAlignment(Qt::AlignCenter);
      grid_->setItem(r, c, item);
    }
  }
  filling_ = false;
}

void AutorunEditor::cellEdited(int row, int column) {
  if (filling_) return;
  status_->clear();
  const QString text = grid_->item(row, column)->text();
  if (!list_.setCell(static_cast<size_t>(row), static_cast<size_t>(column), text.toStdString())) {
    status_->setText(QStringLiteral("A process name has at most %1 characters.").arg(kAutorunNameMax));
    fillGrid();
    return;
  }
}

void AutorunEditor::cellDoubleClicked(int row, int column) {
  if (column != kRunColumn) return;
  list_.toggleRun(static_cast<size_t>(row));
  fillGrid();
}

void AutorunEditor::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Down && list_.addRow()) {
    fillGrid();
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
  const QFontMetrics fm = grid_->fontMetrics();
  grid_->setColumnWidth(1, fm.horizontalAdvance(QStringLiteral("CPU")) + 4);
  grid_->setColumnWidth(2, fm.horizontalAdvance(QStringLiteral("WWWWWWWW")));
  grid_->setColumnWidth(3, fm.horizontalAdvance(QStringLiteral("WWW")));
  grid_->setColumnWidth(0, std::max(40, grid_->viewport()->width() -
                                            fm.horizontalAdvance(QStringLiteral("CPUWWWWWWWWWWW")) - 9));
  grid_->verticalHeader()->setDefaultSectionSize(fm.height() + 2);
}

void AutorunEditor::commit() {
  if (!list_.changed() || !confirm_()) {
    accept();
    return;
  }
  QApplication::setOverrideCursor(Qt::WaitCursor);
  lastWrite_ = WriteAutorunBlock(link_, selectors_, BuildAutorunImage(list_.rows()).bytes, pause_);
  wrote_ = true;
  QApplication::restoreOverrideCursor();
  if (log_)
    for (const std::string& line : lastWrite_.report()) log_(line);
  accept();
}

FlashFilesBox::FlashFilesBox(QWidget* parent) : QListWidget(parent) {
  menu_ = new QMenu(this);
  load_ = menu_->addAction(QStringLiteral("Load to memory"));
  delete_ = menu_->addAction(QStringLiteral("Delete"));
  menu_->addSeparator();
  QAction* refresh = menu_->addAction(QStringLiteral("Refresh"));
  connect(load_, &QAction::triggered, this, [this] { emit loadRequested(selectedName()); });
  connect(delete_, &QAction::triggered, this, [this] { emit deleteRequested(selectedName()); });
  connect(refresh, &QAction::triggered, this, &FlashFilesBox::refreshRequested);
}

FlashFileList FlashFilesBox::refresh(Link& link, const std::string& prefix, const std::function<void()>& checkReceiver) {
  clear();
  FlashFileList list = RefreshFiles(link, prefix, checkReceiver);
  for (const std::string& name : list.names) addItem(QString::fromStdString(name));
  return list;
}

QString FlashFilesBox::selectedName() const {
  const auto items = selectedItems();
  return items.isEmpty() ? QString() : items.front()->text();
}

QMenu* FlashFilesBox::menu() {
  const bool selected = !selectedItems().isEmpty();
  load_->setEnabled(selected);
  delete_->setEnabled(selected);
  return menu_;
}

void FlashFilesBox::contextMenuEvent(QContextMenuEvent* event) { menu()->popup(event->globalPos()); }

}  // namespace tv
