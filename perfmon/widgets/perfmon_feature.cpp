/*
 * Connects the performance monitor to the main window: loads its settings, creates its form
 * hidden, and registers the command that opens it and the listener that ends it when the device is
 * lost.
 */
#include "perfmon/widgets/perfmon_feature.h"

#include "perfmon/widgets/pmon_form.h"
#include "workspace/workspace.h"

namespace tv {

TPerfMonFeature::TPerfMonFeature(ViewHost& host) : QObject(host.dialogParent()), host_(host) {
  setObjectName("PerformanceMonitor");
  Workspace& ws = host_.workspace();
  std::string error;
  // Loaded before the form is built, because the form's constructor already reads the stay-on-top
  // setting. A failure is logged and does not stop the set-up.
  if (!settings_.loadFile(host_.settingsFile(), &error))
    ws.log.addLine("Cannot read the performance monitor settings: " + error + "; the defaults are used.");
  form_ = new TPMonForm(ws.link, ws.log, settings_, ws.supervisor.cpus(), [&ws] { return ws.idle(); },
                        host_.settingsFile(), host_.dialogParent());
  host_.registerCommand(CommandSpec::Line("performance-monitor", CmdPerformanceMonitor, "Performance monitor",
                                          CommandGroup::Other, [](const CommandContext& c) { return c.connected(); }),
                        [this] { open(); });
  host_.addDeviceLostListener([this] { form_->connectionLost(); });
}

TPerfMonFeature::~TPerfMonFeature() = default;

void TPerfMonFeature::open() {
  // Showing a window that is already visible changes nothing, so the next two calls bring an open
  // monitor to the front.
  form_->show();
  form_->raise();
  form_->activateWindow();
}

TPerfMonFeature* AttachPerformanceMonitor(ViewHost& host) { return new TPerfMonFeature(host); }

}  // namespace tv
