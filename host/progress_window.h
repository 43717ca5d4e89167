// The "Progress" window of long transfers, shared by every feature that moves
// blocks (object and memory transfers, snapshots).
#pragma once

#include <QDialog>
#include <QString>
#include <cstdint>
#include <functional>
#include <string>

#include "link/progress.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace tv {

// "Progress": one bar and a Cancel button, application-modal while shown.
// progress() gives the callback a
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
  // Escape and the window's close button cancel like Cancel.
  void reject() override;
  // The note shown under the bar for a transfer of `total` bytes (empty:
  // none); asked again whenever the total changes.
  std::function<std::string(uint64_t total)> noteFor;
  QLabel* note() const { return note_; }

 private:
  QProgressBar* bar_;
  QLabel* note_;
  QPushButton* cancel_;
  bool cancelled_ = false;
  uint64_t notedTotal_ = 0;
  uint64_t updates_ = 0;
};

}  // namespace tv
