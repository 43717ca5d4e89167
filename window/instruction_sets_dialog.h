// The "Instruction sets" dialog: the ordered list of instruction-set files
// (list box IList above; Add..., Delete, Move up, Move down, OK and Cancel
// along the bottom). It edits its own copy; the caller takes items() on OK.
#pragma once

#include <QDialog>
#include <QString>
#include <functional>

#include "settings/instruction_sets.h"

class QListWidget;
class QPushButton;

namespace tv {

class TISetDlg : public QDialog {
  Q_OBJECT

 public:
  explicit TISetDlg(QWidget* parent = nullptr);

  // Fills IList (the caller does this before showing the dialog).
  void setItems(const InstructionSetList& items);
  const InstructionSetList& items() const { return editor_.items(); }

  // The file chooser behind "Add..." (ISetOpen); an empty result adds nothing.
  std::function<QString(QWidget* parent)> chooseFile;

  QListWidget* list() const { return IList; }
  QPushButton* addButton() const { return add_; }
  QPushButton* deleteButton() const { return delete_; }
  QPushButton* upButton() const { return up_; }
  QPushButton* downButton() const { return down_; }

  void ISetAddClick();
  void ISetDeleteClick();
  void ISetUpClick();
  void ISetDownClick();
  void IListClick();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // The state update: selection and buttons follow the editor.
  void updateState();
  void refillList();

  InstructionSetEditor editor_;
  QListWidget* IList;
  QPushButton* add_;
  QPushButton* delete_;
  QPushButton* up_;
  QPushButton* down_;
};

}  // namespace tv
