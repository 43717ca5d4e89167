#include "host/progress_window.h"

#include <QApplication>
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
  layout->addWidget(bar_);
  layout->addWidget(cancel_, 0, Qt::AlignRight);
  connect(cancel_, &QPushButton::clicked, this, [this] { cancelled_ = true; });
  resize(420, sizeHint().height());
}

void ProgressWindow::start(const QString& caption) {
  setWindowTitle(caption);
  cancelled_ = false;
  updates_ = 0;
  bar_->setRange(0, 1);
  bar_->setValue(0);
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
    QApplication::processEvents();
    return !cancelled_;
  };
}

}  // namespace tv
