// The protocol trace window: every exchange with the device, the bytes sent
// ("> ") and received ("< ", with how many came of how many were asked for),
// newest last. For bring-up engineers chasing a target that answers oddly.
// The lines come from a TraceLog that records from the start of the run.
#pragma once

#include <QWidget>

class QPlainTextEdit;
class QLabel;

namespace tv {

class TraceLog;

class TTraceForm : public QWidget {
  Q_OBJECT

 public:
  explicit TTraceForm(TraceLog& log, QWidget* parent = nullptr);
  ~TTraceForm() override;

  QPlainTextEdit* view() const { return view_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void reload();
  void appendLine(const std::string& line);

  TraceLog& log_;
  QPlainTextEdit* view_;
  QLabel* count_;
};

}  // namespace tv
