// Closing the main window on SIGINT, SIGTERM and SIGHUP exactly as a user's
// close does (device closed, settings written), so that nothing is lost when
// a terminal is interrupted or a session ends.
//
// The signal handler only writes the signal number into a pipe; a socket
// notifier on the GUI thread reads it, ends any modal dialog that is open and
// then closes the window. Only one SignalCloser may exist at a time; it puts
// the previous signal handlers back when it goes.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <csignal>

class QSocketNotifier;

namespace tv {

class SignalCloser : public QObject {
  Q_OBJECT

 public:
  explicit SignalCloser(QWidget* window);
  ~SignalCloser() override;
  SignalCloser(const SignalCloser&) = delete;
  SignalCloser& operator=(const SignalCloser&) = delete;

  bool installed() const { return installed_; }
  // The last signal that asked for the close, 0 before any.
  int lastSignal() const { return lastSignal_; }

 private:
  void readSignal();
  void closeWindow();

  QPointer<QWidget> window_;
  QSocketNotifier* notifier_ = nullptr;
  bool installed_ = false;
  int lastSignal_ = 0;
  // Modal dialogs ended before the window is closed regardless.
  static constexpr int kMaxAttempts = 16;
  int attempts_ = 0;
  struct sigaction oldInt_ {};
  struct sigaction oldTerm_ {};
  struct sigaction oldHup_ {};
};

}  // namespace tv
