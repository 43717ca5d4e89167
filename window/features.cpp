#include "window/features.h"

#include "browser/widgets/object_browser.h"
#include "debugger/widgets/debugger_feature.h"
#include "ops/widgets/ops_feature.h"
#include "perfmon/widgets/perfmon_feature.h"
#include "snapshot/widgets/snapshot_feature.h"
#include "sysviews/widgets/sysview_presenter.h"

namespace tv {

Features InstallFeatures(ViewHost& host) {
  Features f;
  f.systemViews = AttachSystemViews(host);     // the tree-click dispatch and the system state views
  f.objectBrowser = AttachObjectBrowser(host);  // process list, memory grid, PSO and process views, deletion
  f.operations = AttachOperations(host);  // process control, transfers, the flash, the autorun list
  f.performanceMonitor = AttachPerformanceMonitor(host);  // command 26: the graphs of every CPU
  f.debugger = AttachDebugger(host);  // command 20: sessions, code view, registers, breakpoints
  f.snapshots = AttachSnapshots(host);  // the tree menu's "Save snapshot..." and "Open snapshot..."
  return f;
}

}  // namespace tv
