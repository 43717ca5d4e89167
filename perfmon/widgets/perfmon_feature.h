// The performance monitor in the main window: command 26 opens TPMonForm
// (not modal), losing the device closes it. The window's section of the
// settings file is read when the feature is attached and written when the
// window closes.
#pragma once

#include <QObject>

#include "host/view_host.h"
#include "settings/settings.h"

namespace tv {

class TPMonForm;

// The performance monitor's line in the command list ("Other commands").
enum PerfMonCommand : int { CmdPerformanceMonitor = 26 };

class TPerfMonFeature : public QObject {
  Q_OBJECT

 public:
  explicit TPerfMonFeature(ViewHost& host);
  ~TPerfMonFeature() override;

  TPMonForm* form() const { return form_; }
  // Command 26.
  void open();

 private:
  ViewHost& host_;
  PerfMonitorSettings settings_;
  TPMonForm* form_ = nullptr;
};

TPerfMonFeature* AttachPerformanceMonitor(ViewHost& host);

}  // namespace tv
