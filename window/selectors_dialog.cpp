#include "window/selectors_dialog.h"

#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QHeaderView>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace tv {

namespace {

QString qs(std::string_view s) { return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

TSelectorsDlg::TSelectorsDlg(QWidget* parent) : QDialog(parent) {
  setObjectName("SelectorsDlg");
  setWindowTitle(qs(PredefinedSelectors::kDialogCaption));
  auto* layout = new QVBoxLayout(this);
  grid_ = new QTableWidget(static_cast<int>(PredefinedSelectors::kCount), 2, this);
  grid_->setObjectName("SelectorsGrid");
  grid_->setHorizontalHeaderLabels({qs(PredefinedSelectors::kHeaderObject), qs(PredefinedSelectors::kHeaderSelector)});
  grid_->verticalHeader()->hide();
  grid_->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  grid_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  grid_->setSelectionMode(QAbstractItemView::SingleSelection);
  grid_->setEditTriggers(QAbstractItemView::AllEditTriggers);
  grid_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  grid_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  for (size_t i = 0; i < PredefinedSelectors::kCount; ++i) {
    auto* label = new QTableWidgetItem(qs(PredefinedSelectors::table()[i].label));
    label->setFlags(Qt::ItemIsEnabled);
    label->setTextAlignment(Qt::AlignCenter);
    grid_->setItem(static_cast<int>(i), 0, label);
    auto* value = new QTableWidgetItem();
    value->setTextAlignment(Qt::AlignCenter);
    grid_->setItem(static_cast<int>(i), 1, value);
  }
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(grid_);
  layout->addWidget(buttons);
  setValues(PredefinedSelectors{});
  sizeCells();
  // The grid shows every row and both columns without scrolling.
  int width = grid_->frameWidth() * 2;
  for (int c = 0; c < 2; ++c) width += grid_->columnWidth(c);
  int height = grid_->frameWidth() * 2 + grid_->horizontalHeader()->sizeHint().height();
  for (int r = 0; r < grid_->rowCount(); ++r) height += grid_->rowHeight(r);
  grid_->setMinimumSize(width, height);
  grid_->setMaximumWidth(width);
  setSizeGripEnabled(false);
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

void TSelectorsDlg::sizeCells() {
  const QFontMetrics fm(grid_->font());
  const int rowHeight = fm.height() + 4;
  for (int r = 0; r < grid_->rowCount(); ++r) grid_->setRowHeight(r, rowHeight);
  // Wide enough for the longest label (the longest is a little wider than
  // "Descriptor table").
  int labelWidth = fm.horizontalAdvance("Descriptor table");
  for (const auto& e : PredefinedSelectors::table()) labelWidth = std::max(labelWidth, fm.horizontalAdvance(qs(e.label)));
  grid_->setColumnWidth(0, labelWidth + 20);
  grid_->setColumnWidth(1, fm.horizontalAdvance(qs(PredefinedSelectors::kHeaderSelector)) + 30);
}

void TSelectorsDlg::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  sizeCells();
}

void TSelectorsDlg::accept() {
  const QModelIndex index = grid_->currentIndex();
  if (QWidget* editor = index.isValid() ? grid_->indexWidget(index) : nullptr) {
    grid_->itemDelegateForIndex(index)->setModelData(editor, grid_->model(), index);
  }
  QDialog::accept();
}

void TSelectorsDlg::setValues(const PredefinedSelectors& values) {
  for (size_t i = 0; i < PredefinedSelectors::kCount; ++i) {
    grid_->item(static_cast<int>(i), 1)->setText(QString::fromStdString(values.cellText(i)));
  }
}

PredefinedSelectors TSelectorsDlg::values() const {
  std::array<std::string, PredefinedSelectors::kCount> cells;
  for (size_t i = 0; i < PredefinedSelectors::kCount; ++i) {
    const QTableWidgetItem* item = grid_->item(static_cast<int>(i), 1);
    cells[i] = item ? item->text().toLatin1().toStdString() : std::string();
  }
  PredefinedSelectors result;
  result.setFromCellTexts(cells);
  return result;
}

}  // namespace tv
