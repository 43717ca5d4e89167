#include "host/progress_window.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <limits>

namespace tv {

ProgressWindow::ProgressWindow(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Progress"));
  auto* layout = new QVBoxLayout(this);
  bar_ = new QProgressBar(this);
  bar_->setTextVisible(false);
  cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
  note_ = new QLabel(this);
  note_->setWordWrap(true);
  note_->hide();
  layout->addWidget(bar_);
  layout->addWidget(note_);
  layout->addWidget(cancel_, 0, Qt::AlignRight);
  connect(cancel_, &QPushButton::clicked, this, [this] { cancelled_ = true; });
  // One long operation at a time: while the window is up, the rest of the
  // tool takes no input.
  setWindowModality(Qt::ApplicationModal);
  resize(420, sizeHint().height());
}

void ProgressWindow::reject() {
  // Escape or closing the window cancels the transfer; the window goes when
  // the transfer has stopped.
  if (isVisible()) cancelled_ = true;
}

void ProgressWindow::start(const QString& caption) {
  setWindowTitle(caption);
  cancelled_ = false;
  updates_ = 0;
  bar_->setRange(0, 1);
  bar_->setValue(0);
  notedTotal_ = 0;
  note_->clear();
  note_->hide();
  show();
  QApplication::processEvents();
}

void ProgressWindow::finish() { hide(); }

TransferProgress ProgressWindow::progress() {
  return [this](uint64_t done, uint64_t total) {
    ++updates_;
    // The bar counts in steps that fit its int range.
    uint64_t scale = 1;
    while (total / scale > static_cast<uint64_t>(std::numeric_limits<int>::max())) scale *= 2;
    bar_->setRange(0, static_cast<int>(total / scale));
    bar_->setValue(static_cast<int>(done / scale));
    if (noteFor && total != notedTotal_) {
      notedTotal_ = total;
      const QString text = QString::fromStdString(noteFor(total));
      if (text != note_->text()) {
        note_->setText(text);
        note_->setVisible(!text.isEmpty());
        adjustSize();
      }
    }
    QApplication::processEvents();
    return !cancelled_;
  };
}

}  // namespace tv
