// The device dialog ("USB Device"): an editable drop-down list of the devices
// that can be chosen now (USB serial numbers, then the simulated target "sim")
// whose text may also name a serial node ("tty:PATH") or a TCP stream
// ("tcp:HOST:PORT"). OK is enabled exactly while the text is not empty.
#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QPushButton;

namespace tv {

class TDeviceDlg : public QDialog {
  Q_OBJECT

 public:
  explicit TDeviceDlg(QWidget* parent = nullptr);

  // The device in use, selected (or shown as the text) when the dialog opens.
  void setStoredDevice(const std::string& id) { stored_ = id; }
  // The chosen device: the text without surrounding blanks.
  std::string device() const;

  // Lists the devices; DeviceFactory::list() unless replaced.
  std::function<std::vector<std::string>()> lister;

  QComboBox* combo() const { return combo_; }
  QPushButton* okButton() const { return ok_; }

  // Refills the list (done each time the dialog is shown).
  void refill();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void textChanged(const QString& text);

  std::string stored_;
  QComboBox* combo_;
  QPushButton* ok_;
};

}  // namespace tv
