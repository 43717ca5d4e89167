#include "window/trace_window.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include "shell/trace_log.h"

namespace tv {

TTraceForm::TTraceForm(TraceLog& log, QWidget* parent) : QWidget(parent, Qt::Window), log_(log) {
  setObjectName("TraceForm");
  setWindowTitle("Protocol trace");
  auto* layout = new QVBoxLayout(this);
  view_ = new QPlainTextEdit(this);
  view_->setObjectName("TraceView");
  view_->setReadOnly(true);
  view_->setLineWrapMode(QPlainTextEdit::NoWrap);
  view_->setMaximumBlockCount(static_cast<int>(TraceLog::kMaxLines));
  view_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  auto* bottom = new QHBoxLayout();
  count_ = new QLabel(this);
  auto* clear = new QPushButton("Clear", this);
  auto* close = new QPushButton("Close", this);
  connect(clear, &QPushButton::clicked, this, [this] {
    log_.clear();
    reload();
  });
  connect(close, &QPushButton::clicked, this, &QWidget::close);
  bottom->addWidget(count_, 1);
  bottom->addWidget(clear);
  bottom->addWidget(close);
  layout->addWidget(view_, 1);
  layout->addLayout(bottom);
  resize(760, 420);
}

TTraceForm::~TTraceForm() { log_.setListener(nullptr); }

void TTraceForm::reload() {
  QString text;
  for (const std::string& line : log_.lines()) {
    text += QString::fromLatin1(line.data(), static_cast<qsizetype>(line.size()));
    text += '\n';
  }
  if (text.endsWith('\n')) text.chop(1);
  view_->setPlainText(text);
  view_->verticalScrollBar()->setValue(view_->verticalScrollBar()->maximum());
  count_->setText(QString("%1 exchange steps since the start, the last %2 shown")
                      .arg(log_.totalLines())
                      .arg(log_.lines().size()));
}

void TTraceForm::appendLine(const std::string& line) {
  view_->appendPlainText(QString::fromLatin1(line.data(), static_cast<qsizetype>(line.size())));
  count_->setText(QString("%1 exchange steps since the start, the last %2 shown")
                      .arg(log_.totalLines())
                      .arg(log_.lines().size()));
}

void TTraceForm::showEvent(QShowEvent* event) {
  reload();
  log_.setListener([this](const std::string& line) { appendLine(line); });
  QWidget::showEvent(event);
}

void TTraceForm::hideEvent(QHideEvent* event) {
  log_.setListener(nullptr);
  QWidget::hideEvent(event);
}

}  // namespace tv
