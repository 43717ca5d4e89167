// The modal text-entry dialog: a caption, a prompt, a pre-filled text, OK and
// Cancel. Commands ask for their values with it (refresh interval, block
// size, raw command line).
#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;

namespace tv {

class TEntryDlg : public QDialog {
  Q_OBJECT

 public:
  TEntryDlg(const QString& caption, const QString& prompt, const QString& text, QWidget* parent = nullptr);

  QString text() const;
  void setText(const QString& text);
  QString prompt() const;
  QLineEdit* edit() const { return edit_; }
  QPushButton* okButton() const { return ok_; }

 private:
  QLabel* prompt_;
  QLineEdit* edit_;
  QPushButton* ok_;
};

// Shows the dialog modally. True on OK, with `value` set to the entered text;
// on Cancel `value` is left as it was.
bool InputQuery(QWidget* parent, const QString& caption, const QString& prompt, QString& value);

}  // namespace tv
