/*
 * Edits an ordered list of file paths. The InstructionSetEditor holds the list and the selection,
 * and IList only mirrors them. Each button handler changes the editor first, calls refillList if
 * that succeeded, then calls updateState to bring back the highlight and set the buttons.
 */
#include "window/instruction_sets_dialog.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace tv {

TISetDlg::TISetDlg(QWidget* parent) : QDialog(parent) {
  setObjectName("ISetDlg");
  setWindowTitle("Instruction sets");
  auto* layout = new QVBoxLayout(this);
  IList = new QListWidget(this);
  IList->setObjectName("IList");
  IList->setSelectionMode(QAbstractItemView::SingleSelection);
  add_ = new QPushButton("Add...", this);
  delete_ = new QPushButton("Delete", this);
  up_ = new QPushButton("Move up", this);
  down_ = new QPushButton("Move down", this);
  auto* ok = new QPushButton("OK", this);
  auto* cancel = new QPushButton("Cancel", this);
  ok->setDefault(true);
  auto* buttons = new QHBoxLayout();
  for (QPushButton* b : {add_, delete_, up_, down_}) buttons->addWidget(b);
  buttons->addStretch(1);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  layout->addWidget(IList, 1);
  layout->addLayout(buttons);

  connect(add_, &QPushButton::clicked, this, &TISetDlg::ISetAddClick);
  connect(delete_, &QPushButton::clicked, this, &TISetDlg::ISetDeleteClick);
  connect(up_, &QPushButton::clicked, this, &TISetDlg::ISetUpClick);
  connect(down_, &QPushButton::clicked, this, &TISetDlg::ISetDownClick);
  connect(IList, &QListWidget::itemClicked, this, [this] { IListClick(); });
  // Catches moves by keyboard, which give no itemClicked. Row -1 means no current line and leaves
  // the editor's selection alone; a row the editor already has needs no update.
  connect(IList, &QListWidget::currentRowChanged, this, [this](int row) {
    if (row != editor_.selected() && row >= 0) {
      editor_.click(row);
      updateState();
    }
  });
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

  chooseFile = [](QWidget* p) { return QFileDialog::getOpenFileName(p, "Instruction set selection"); };
  resize(560, 300);
}

void TISetDlg::setItems(const InstructionSetList& items) {
  editor_ = InstructionSetEditor(items);
  refillList();
  updateState();
}

// Signals are blocked because clearing and filling can change the current row, which would reach
// the editor as if the user had chosen it. The highlight is lost here, so updateState has to
// follow.
void TISetDlg::refillList() {
  IList->blockSignals(true);
  IList->clear();
  for (const std::string& path : editor_.items()) IList->addItem(QString::fromStdString(path));
  IList->blockSignals(false);
}

void TISetDlg::updateState() {
  // Comes first, since the selection and the four button states below are read from the editor.
  editor_.update();
  IList->blockSignals(true);
  IList->setCurrentRow(editor_.selected());
  IList->blockSignals(false);
  add_->setEnabled(editor_.canAdd());
  delete_->setEnabled(editor_.canDelete());
  up_->setEnabled(editor_.canMoveUp());
  down_->setEnabled(editor_.canMoveDown());
}

void TISetDlg::showEvent(QShowEvent* event) {
  updateState();
  QDialog::showEvent(event);
}

void TISetDlg::IListClick() {
  editor_.click(IList->currentRow());
  updateState();
}

void TISetDlg::ISetAddClick() {
  // Checked again because this method is public and can be called without the button, whose
  // disabled state would then stop nothing.
  if (!editor_.canAdd() || !chooseFile) return;
  const QString path = chooseFile(this);
  // A cancelled chooser gives an empty path, which never reaches the editor. If add refuses the
  // path, the list on show is still right and isn't refilled.
  if (!path.isEmpty() && editor_.add(path.toStdString())) refillList();
  updateState();
}

void TISetDlg::ISetDeleteClick() {
  if (editor_.removeSelected()) refillList();
  updateState();
}

void TISetDlg::ISetUpClick() {
  if (editor_.moveUp()) refillList();
  updateState();
}

void TISetDlg::ISetDownClick() {
  if (editor_.moveDown()) refillList();
  updateState();
}

}  // namespace tv
