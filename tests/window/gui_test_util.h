// Helpers of the widget tests: a scratch folder, answering modal dialogs the
// way a user would, and letting the event loop run until something happened.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QTimer>
#include <QPointer>
#include <QWidget>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

namespace tv::test {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tessvane-gui-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

inline void writeFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Lets events run until `done` holds; false when it did not within `limitMs`
// (a bound against hanging, not a speed requirement).
inline bool waitFor(const std::function<bool()>& done, int limitMs = 10000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > limitMs) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// Answers the modal dialogs that open, one action per showing of a dialog, in
// order, once the dialog's own event loop runs. A modal dialog that opens when
// no action is left is rejected and counted, so a test never hangs on a
// dialog it did not expect.
class ModalDriver : public QObject {
 public:
  using Action = std::function<void(QWidget* modal)>;

  ModalDriver() { QApplication::instance()->installEventFilter(this); }
  ~ModalDriver() override { QApplication::instance()->removeEventFilter(this); }

  ModalDriver& then(Action action) {
    actions_.push_back(std::move(action));
    return *this;
  }
  bool done() const { return actions_.empty(); }
  int unexpected() const { return unexpected_; }
  // Titles of the dialogs seen, in order.
  const std::vector<QString>& titles() const { return titles_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show && watched->isWidgetType()) {
      auto* w = static_cast<QWidget*>(watched);
      if (w->isWindow() && w->isModal()) {
        QPointer<QWidget> target(w);
        QTimer::singleShot(0, this, [this, target] {
          if (target && target->isVisible()) answer(target);
        });
      }
    }
    return false;
  }

 private:
  void answer(QWidget* modal) {
    titles_.push_back(modal->windowTitle());
    if (actions_.empty()) {
      ++unexpected_;
      if (auto* d = qobject_cast<QDialog*>(modal)) {
        d->reject();
      } else {
        modal->close();
      }
      return;
    }
    Action a = std::move(actions_.front());
    actions_.pop_front();
    a(modal);
  }

  std::deque<Action> actions_;
  int unexpected_ = 0;
  std::vector<QString> titles_;
};

}  // namespace tv::test
