// The "Pre-defined selectors" dialog: the fifteen system object selectors in
// a two-column grid ("Object", "Selector"), edited as hexadecimal. OK takes
// every cell as it reads (no range check); Cancel changes nothing.
#pragma once

#include <QDialog>

#include "settings/selectors.h"

class QTableWidget;

namespace tv {

class TSelectorsDlg : public QDialog {
  Q_OBJECT

 public:
  explicit TSelectorsDlg(QWidget* parent = nullptr);

  // Fills the selector column with the values, six-digit hexadecimal.
  void setValues(const PredefinedSelectors& values);
  // The values the cells stand for.
  PredefinedSelectors values() const;

  QTableWidget* grid() const { return grid_; }

 public slots:
  // Takes a cell still being edited before the dialog closes.
  void accept() override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void sizeCells();

  QTableWidget* grid_;
};

}  // namespace tv
