/*
 * Lets the user pick a listed device or type one. Each showing runs refill, which asks lister for
 * the devices, then selects the stored one or puts it in the edit field as text. The combo's text
 * is the only result, and textChanged ties the OK button to it.
 */
#include "window/device_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "link/channel.h"

namespace tv {

TDeviceDlg::TDeviceDlg(QWidget* parent) : QDialog(parent) {
  setObjectName("DeviceDlg");
  setWindowTitle("USB Device");
  auto* layout = new QVBoxLayout(this);
  auto* label = new QLabel("Available devices", this);
  combo_ = new QComboBox(this);
  combo_->setObjectName("DeviceCombo");
  combo_->setEditable(true);
  combo_->setInsertPolicy(QComboBox::NoInsert);
  combo_->setMinimumWidth(260);
  label->setBuddy(combo_);
  auto* hint = new QLabel(
      "sim is the simulated processor system, always there for working without hardware. "
      "Or type tty:PATH for a serial node, tcp:HOST:PORT for a TCP stream.",
      this);
  hint->setWordWrap(true);
  hint->setEnabled(false);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  ok_ = buttons->button(QDialogButtonBox::Ok);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(combo_, &QComboBox::editTextChanged, this, &TDeviceDlg::textChanged);
  layout->addWidget(label);
  layout->addWidget(combo_);
  layout->addWidget(hint);
  layout->addStretch(1);
  layout->addWidget(buttons);
  lister = [] { return DeviceFactory::instance().list(); };
}

std::string TDeviceDlg::device() const { return combo_->currentText().trimmed().toStdString(); }

void TDeviceDlg::refill() {
  // Clearing and adding would otherwise report passing texts to textChanged; the one call at the
  // end settles the OK button.
  combo_->blockSignals(true);
  combo_->clear();
  combo_->setEditText(QString());
  int storedIndex = -1;
  for (const std::string& id : lister ? lister() : std::vector<std::string>{}) {
    // The count before adding is the index this entry is about to get.
    if (id == stored_) storedIndex = combo_->count();
    combo_->addItem(QString::fromStdString(id));
  }
  if (storedIndex >= 0) {
    combo_->setCurrentIndex(storedIndex);
  } else {
    // A serial node or TCP stream is not listed; its text stays for editing.
    combo_->setCurrentIndex(-1);
    combo_->setEditText(QString::fromStdString(stored_));
  }
  combo_->blockSignals(false);
  textChanged(combo_->currentText());
}

void TDeviceDlg::showEvent(QShowEvent* event) {
  refill();
  combo_->lineEdit()->selectAll();
  combo_->setFocus();
  QDialog::showEvent(event);
}

// Trims as device() does, so blanks alone can't be accepted.
void TDeviceDlg::textChanged(const QString& text) { ok_->setEnabled(!text.trimmed().isEmpty()); }

}  // namespace tv
