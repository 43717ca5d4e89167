// The "Progress" window of long transfers, shared by every feature that moves
// blocks (object and memory transfers, snapshots).
#pragma once

#include <QDialog>
#include <QString>
#include <cstdint>

#include "link/progress.h"

class QProgressBar;
class QPushButton;

namespace tv {

// "Progress": one bar and a Cancel button. progress() gives the callback a
// transfer takes: it moves the bar, lets the window's events run (so the
// window stays responsive and Cancel can be pressed) and returns false once
// Cancel was pressed.
class ProgressWindow : public QDialog {
  Q_OBJECT
 public:
  explicit ProgressWindow(QWidget* parent = nullptr);
  // Shows the window with this caption, the bar empty.
  void start(const QString& caption);
  void finish();
  TransferProgress progress();
  bool cancelled() const { return cancelled_; }
  QProgressBar* bar() const { return bar_; }
  QPushButton* cancelButton() const { return cancel_; }
  // How often the callback ran since start().
  uint64_t updates() const { return updates_; }

 private:
  QProgressBar* bar_;
  QPushButton* cancel_;
  bool cancelled_ = false;
  uint64_t updates_ = 0;
};

}  // namespace tv
