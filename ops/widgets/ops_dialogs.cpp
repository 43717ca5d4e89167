/*
 * Builds the dialogs in code and moves values between their widgets and the core's plain
 * structures. Texts leave as typed: values() and text() check nothing, so parsing is left to the
 * caller or, for process parameters, to ProcessParameter. ProcessParameterEntry creates a fresh
 * ParameterEntryDialog for each question and turns OK into a number and any other ending into
 * nullopt. Of the answers, only the text given to askPass is kept for the next question.
 */
#include "ops/widgets/ops_dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "ops/process_control.h"

namespace tv {

namespace {

// The box is a child of the dialog, which deletes it. OK and Cancel end in accept and reject, so
// the result of exec() tells them apart.
QDialogButtonBox* okCancel(QDialog* d) {
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, d);
  QObject::connect(buttons, &QDialogButtonBox::accepted, d, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, d, &QDialog::reject);
  return buttons;
}

}  // namespace

void showHexNote(QLabel* note, const QString& text, int digits) {
  const HexEntryNote n = DescribeHexEntry(text.toStdString(), digits);
  note->setText(QString::fromStdString(n.text));
  // The empty style sheet takes the red away again once the text is clean.
  note->setStyleSheet(n.clean ? QString() : QStringLiteral("color: #C00000; font-weight: bold"));
}

ObjectPropertiesDialog::ObjectPropertiesDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Object properties"));
  auto* form = new QFormLayout(this);
  dpl_ = new QComboBox(this);
  // The items stand in ascending order so that the index is the DPL itself; values() and
  // setValues() rely on it.
  dpl_->addItems({QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")});
  readable_ = new QCheckBox(this);
  writable_ = new QCheckBox(this);
  network_ = new QCheckBox(this);
  taskId_ = new QLineEdit(this);
  taskIdNote_ = new QLabel(this);
  connect(taskId_, &QLineEdit::textChanged, this, [this] { showHexNote(taskIdNote_, taskId_->text(), 4); });
  form->addRow(QStringLiteral("Object DPL :"), dpl_);
  form->addRow(QStringLiteral("Readable :"), readable_);
  form->addRow(QStringLiteral("Writable :"), writable_);
  form->addRow(QStringLiteral("Network access :"), network_);
  form->addRow(QStringLiteral("TASK ID :"), taskId_);
  form->addRow(QString(), taskIdNote_);
  form->addRow(okCancel(this));
  // Comes after the connection above, so a task id text set here already updates the note.
  setValues(ObjectProperties{});
}

ObjectProperties ObjectPropertiesDialog::values() const {
  ObjectProperties p;
  p.dpl = dpl_->currentIndex();
  p.readable = readable_->isChecked();
  p.writable = writable_->isChecked();
  p.network = network_->isChecked();
  p.taskIdText = taskId_->text().toStdString();
  return p;
}

void ObjectPropertiesDialog::setValues(const ObjectProperties& p) {
  // The mask keeps the index within the four items: 6 selects item 2. An index outside them would
  // leave the box without a selection.
  dpl_->setCurrentIndex(p.dpl & 3);
  readable_->setChecked(p.readable);
  writable_->setChecked(p.writable);
  network_->setChecked(p.network);
  taskId_->setText(QString::fromStdString(p.taskIdText));
}

BlockParametersDialog::BlockParametersDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Block parameters"));
  auto* form = new QFormLayout(this);
  const BlockParameters defaults;
  start_ = new QLineEdit(QString::fromStdString(defaults.startAddress), this);
  length_ = new QLineEdit(QString::fromStdString(defaults.blockLength), this);
  form->addRow(QStringLiteral("Start address:"), start_);
  form->addRow(QStringLiteral("Block length :"), length_);
  form->addRow(okCancel(this));
}

BlockParameters BlockParametersDialog::values() const {
  // Filled by position, so the order must follow the struct's members.
  return {start_->text().toStdString(), length_->text().toStdString()};
}

ParameterEntryDialog::ParameterEntryDialog(const QString& caption, const QString& prompt, const QString& text,
                                           QWidget* parent)
    : QDialog(parent) {
  setWindowTitle(caption);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(prompt, this));
  edit_ = new QLineEdit(text, this);
  // With the preset selected, the first key typed replaces it instead of adding to it.
  edit_->selectAll();
  layout->addWidget(edit_);
  // The value the entry will send, with a warning when the text is not clean
  // hexadecimal.
  note_ = new QLabel(this);
  layout->addWidget(note_);
  connect(edit_, &QLineEdit::textChanged, this, [this] { showHexNote(note_, edit_->text(), 8); });
  // The connection reports only later changes, so the note for the preset text is written once by
  // hand.
  showHexNote(note_, edit_->text(), 8);
  layout->addWidget(okCancel(this));
}

QString ParameterEntryDialog::text() const { return edit_->text(); }

ProcessParameterEntry::ProcessParameterEntry(QWidget* parent, Exec exec) : parent_(parent), exec_(std::move(exec)) {}

std::optional<QString> ProcessParameterEntry::ask(const char* caption, const char* prompt, const QString& text) {
  ParameterEntryDialog d(QString::fromLatin1(caption), QString::fromLatin1(prompt), text, parent_);
  const int result = exec_ ? exec_(d) : d.exec();
  // Escape and closing the window count as cancelled too. An accepted empty text is not a cancel
  // and is returned as an empty string.
  if (result != QDialog::Accepted) return std::nullopt;
  return d.text();
}

std::optional<uint32_t> ProcessParameterEntry::askRun() {
  auto t = ask(kRunProcessCaption, kRunParameterPrompt, QString::fromLatin1(kRunParameterDefault));
  if (!t) return std::nullopt;
  return ProcessParameter(t->toStdString());
}

std::optional<uint32_t> ProcessParameterEntry::askCreateSuspended() {
  auto t = ask(kCreateSuspendedCaption, kRunParameterPrompt, QString::fromLatin1(kRunParameterDefault));
  if (!t) return std::nullopt;
  return ProcessParameter(t->toStdString());
}

std::optional<uint32_t> ProcessParameterEntry::askPass() {
  auto t = ask(kPassParameterCaption, kPassParameterPrompt, remembered_);
  if (!t) return std::nullopt;
  // Stored only after OK, so a cancelled dialog leaves the earlier text in place. The typed text
  // is kept, not the number made from it.
  remembered_ = *t;
  return ProcessParameter(t->toStdString());
}

}  // namespace tv
