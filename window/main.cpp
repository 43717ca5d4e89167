// tessvane: the main window of the host tool.
//
//   tessvane [--device ID] [--settings FILE]
//
// Without options the stored device and the settings file beside the program
// (or in the user's configuration folder) are used.
#include <QApplication>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "link/usb_channel.h"
#include "settings/settings.h"
#include "sim/sim_channel.h"
#include "window/features.h"
#include "window/main_window.h"
#include "window/signal_close.h"

#ifndef TESSVANE_VERSION
#define TESSVANE_VERSION "0"
#endif

namespace {

constexpr int kUsageError = 2;

const char* const kUsage =
    "Usage: tessvane [--device ID] [--settings FILE]\n"
    "\n"
    "The host tool's main window: connects to the processor system, shows its CPUs\n"
    "in a tree and runs the commands of the command list.\n"
    "\n"
    "Options:\n"
    "  --device ID       device for this run instead of the stored one: a USB serial\n"
    "                    number, sim (the simulated target), tty:PATH or tcp:HOST:PORT\n"
    "  --settings FILE   settings file to read and write instead of Tessvane.ini\n"
    "  --exit-after-paint  close the window as soon as it has been painted (start-up timing)\n"
    "  --help            show this text\n"
    "  --version         show the version\n"
    "\n"
    "Standard Qt options (-platform, -style, ...) are accepted as well.\n"
    "SIGINT, SIGTERM and SIGHUP close the window as a user's close does.\n";

struct Options {
  std::optional<std::string> device;
  std::optional<std::string> settings;
  bool exitAfterPaint = false;
  bool help = false;
  bool version = false;
};

// Reads our options. With `strict`, anything else is an error (Qt has taken
// its own options by then); without, single-dash arguments are left for Qt.
bool parseOptions(const std::vector<std::string>& args, bool strict, Options& o, std::string& error) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](const std::string& name, std::optional<std::string>& out) {
      if (a == name) {
        if (i + 1 >= args.size()) {
          error = name + " needs a value";
          return false;
        }
        out = args[++i];
        return true;
      }
      out = a.substr(name.size() + 1);
      return true;
    };
    if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--version") {
      o.version = true;
    } else if (a == "--device" || a.rfind("--device=", 0) == 0) {
      if (!value("--device", o.device)) return false;
    } else if (a == "--settings" || a.rfind("--settings=", 0) == 0) {
      if (!value("--settings", o.settings)) return false;
      if (o.settings->empty()) {
        error = "--settings needs a file name";
        return false;
      }
    } else if (a == "--exit-after-paint") {
      o.exitAfterPaint = true;
    } else if (a.rfind("--", 0) == 0 || strict) {
      error = "unknown option or argument '" + a + "'";
      return false;
    }
  }
  return true;
}

int64_t monotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

// Closes the window once it has been painted and says when that was.
class FirstPaint : public QObject {
 public:
  FirstPaint(QWidget* window, std::chrono::steady_clock::time_point start)
      : QObject(window), window_(window), start_(start) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!done_ && event->type() == QEvent::Paint && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->window() == window_) {
      done_ = true;
      // After this update has been flushed to the screen.
      QTimer::singleShot(0, window_, [this] {
        const auto ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_).count();
        std::printf("first-paint-monotonic-ns %lld\nfirst-paint-since-main-ms %.1f\n",
                    static_cast<long long>(monotonicNs()), ms);
        std::fflush(stdout);
        window_->close();
      });
    }
    return false;
  }

 private:
  QWidget* window_;
  std::chrono::steady_clock::time_point start_;
  bool done_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  const auto start = std::chrono::steady_clock::now();
  Options options;
  std::string error;
  {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!parseOptions(args, false, options, error)) {
      std::fprintf(stderr, "tessvane: %s\nTry 'tessvane --help'.\n", error.c_str());
      return kUsageError;
    }
  }
  if (options.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (options.version) {
    std::printf("tessvane %s\n", TESSVANE_VERSION);
    return 0;
  }

  QApplication app(argc, argv);
  QApplication::setApplicationName("Tessvane");
  QApplication::setApplicationVersion(TESSVANE_VERSION);
  {
    // Qt has taken its own options out of argv; nothing else may be left.
    Options strict;
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!parseOptions(args, true, strict, error)) {
      std::fprintf(stderr, "tessvane: %s\nTry 'tessvane --help'.\n", error.c_str());
      return kUsageError;
    }
  }
  // The device list: USB serial bridges and the simulated target ("tty:" and
  // "tcp:" are the link's own).
  tv::installUsbBackend();
  tv::sim::installSimBackend();

  tv::MainFormOptions formOptions;
  formOptions.settingsFile = options.settings ? *options.settings : tv::defaultSettingsPath();
  formOptions.device = options.device;
  tv::TMainForm form(formOptions);
  tv::InstallFeatures(form);
  tv::SignalCloser closer(&form);
  if (options.exitAfterPaint) app.installEventFilter(new FirstPaint(&form, start));
  form.show();
  const int rc = app.exec();
  // However the loop ended, the window closes as a user's close does (once).
  form.close();
  return rc;
}
