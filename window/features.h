// The features the tool's window carries, plugged into its view host. The
// program and the widget tests build the window the same way: the main
// window first, then InstallFeatures.
#pragma once

namespace tv {

class ViewHost;
class TObjectBrowser;
class TSysViews;
class TPerfMonFeature;
class TDebuggerFeature;
class TOpsFeature;
class TSnapshotFeature;

struct Features {
  TSysViews* systemViews = nullptr;
  TObjectBrowser* objectBrowser = nullptr;
  TPerfMonFeature* performanceMonitor = nullptr;
  TDebuggerFeature* debugger = nullptr;
  TOpsFeature* operations = nullptr;
  TSnapshotFeature* snapshots = nullptr;
};

Features InstallFeatures(ViewHost& host);

}  // namespace tv
