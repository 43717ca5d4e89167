/*
 * Asks for one line of text. The constructor selects the pre-filled text, so typing replaces it at
 * once, and InputQuery wraps the dialog in a single blocking call.
 */
#include "window/entry_dialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tv {

TEntryDlg::TEntryDlg(const QString& caption, const QString& prompt, const QString& text, QWidget* parent)
    : QDialog(parent) {
  setObjectName("EntryDlg");
  setWindowTitle(caption);
  auto* layout = new QVBoxLayout(this);
  prompt_ = new QLabel(prompt, this);
  edit_ = new QLineEdit(text, this);
  edit_->setObjectName("EntryEdit");
  edit_->selectAll();
  prompt_->setBuddy(edit_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  ok_ = buttons->button(QDialogButtonBox::Ok);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(prompt_);
  layout->addWidget(edit_);
  layout->addWidget(buttons);
  setMinimumWidth(300);
}

QString TEntryDlg::text() const { return edit_->text(); }
void TEntryDlg::setText(const QString& text) { edit_->setText(text); }
QString TEntryDlg::prompt() const { return prompt_->text(); }

bool InputQuery(QWidget* parent, const QString& caption, const QString& prompt, QString& value) {
  TEntryDlg dlg(caption, prompt, value, parent);
  if (dlg.exec() != QDialog::Accepted) return false;
  // Accepting only hides the dialog, so its edit field can still be read here. The text is taken
  // unchecked and untrimmed; an empty one also counts as an answer.
  value = dlg.text();
  return true;
}

}  // namespace tv
