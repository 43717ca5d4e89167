// The dialogs of the process and storage operations, each a self-contained
// widget over the core's values: "Object properties" (created once, keeps
// what the user left), "Block parameters" and the text entries of the process
// commands. The "Progress" window is the view host's (host/progress_window.h).
#pragma once

#include <QDialog>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

#include "host/progress_window.h"
#include "ops/file_transfer.h"
#include "ops/ops_common.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tv {

// Shows under a hexadecimal entry the value its text will send (the low
// `digits` hexadecimal digits), or a warning when the text is not clean.
void showHexNote(QLabel* note, const QString& text, int digits);

class ObjectPropertiesDialog : public QDialog {
  Q_OBJECT
 public:
  explicit ObjectPropertiesDialog(QWidget* parent = nullptr);
  ObjectProperties values() const;
  void setValues(const ObjectProperties& p);
  QComboBox* dplBox() const { return dpl_; }
  QCheckBox* readableBox() const { return readable_; }
  QCheckBox* writableBox() const { return writable_; }
  QCheckBox* networkBox() const { return network_; }
  QLineEdit* taskIdEdit() const { return taskId_; }
  QLabel* taskIdNote() const { return taskIdNote_; }

 private:
  QComboBox* dpl_;
  QCheckBox* readable_;
  QCheckBox* writable_;
  QCheckBox* network_;
  QLineEdit* taskId_;
  QLabel* taskIdNote_;
};

class BlockParametersDialog : public QDialog {
  Q_OBJECT
 public:
  explicit BlockParametersDialog(QWidget* parent = nullptr);
  BlockParameters values() const;
  QLineEdit* startEdit() const { return start_; }
  QLineEdit* lengthEdit() const { return length_; }

 private:
  QLineEdit* start_;
  QLineEdit* length_;
};

// A modal text entry for a 32-bit hexadecimal parameter: caption, prompt,
// pre-filled text, and the value it will send.
class ParameterEntryDialog : public QDialog {
  Q_OBJECT
 public:
  ParameterEntryDialog(const QString& caption, const QString& prompt, const QString& text, QWidget* parent = nullptr);
  QString text() const;
  QLineEdit* edit() const { return edit_; }
  // The line under the entry: the value that will be sent, or a warning.
  QLabel* note() const { return note_; }

 private:
  QLineEdit* edit_;
  QLabel* note_;
};

// The questions of the process commands. Runs each dialog through `exec`
// (the dialog's own exec() unless tests give another); remembers the text of
// "Run process with parameter" from one use to the next.
class ProcessParameterEntry {
 public:
  using Exec = std::function<int(ParameterEntryDialog&)>;
  explicit ProcessParameterEntry(QWidget* parent = nullptr, Exec exec = {});
  // "Run process" / "Create suspended process", pre-filled "0".
  std::optional<uint32_t> askRun();
  std::optional<uint32_t> askCreateSuspended();
  // "Run process with parameter", pre-filled with the remembered text.
  std::optional<uint32_t> askPass();
  const QString& remembered() const { return remembered_; }

 private:
  std::optional<QString> ask(const char* caption, const char* prompt, const QString& text);
  QWidget* parent_;
  Exec exec_;
  QString remembered_;
};

}  // namespace tv
