// Snapshots in the main window: the tree menu's "Save snapshot..." (every
// CPU of the connected system into one file, with the progress window and
// its Cancel; an unfinished snapshot of the same file is continued when the
// user agrees) and "Open snapshot..." (the file becomes the device: a
// simulated target serving what was captured).
#pragma once

#include <QObject>
#include <functional>

#include "host/progress_window.h"
#include "host/view_host.h"

namespace tv {

class TSnapshotFeature : public QObject {
 public:
  explicit TSnapshotFeature(ViewHost& host);

  // Tests answer the file dialogs and the question through these.
  std::function<QString(const QString& caption)> askSaveFile;
  std::function<QString(const QString& caption)> askOpenFile;
  std::function<bool(const QString& question)> confirm;

  ProgressWindow* progressWindow() const { return progress_; }

  void saveSnapshot();
  void openSnapshot();

 private:
  ViewHost& host_;
  ProgressWindow* progress_;
};

// Plugs the feature into the host's tree menu.
TSnapshotFeature* AttachSnapshots(ViewHost& host);

}  // namespace tv
