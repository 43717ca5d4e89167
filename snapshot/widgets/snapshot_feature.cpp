/*
 * Ties two menu commands to capturing the connected system into a file and to working on such a
 * file in place of a device. File dialogs and yes/no questions go through replaceable function
 * members, which the constructor fills with Qt's own. Saving runs the capture inside the call and
 * feeds the progress window from a callback. Opening tests the file first, asks the user, then
 * points the supervisor at a "sim:" device id and restarts it.
 */
#include "snapshot/widgets/snapshot_feature.h"

#include <QFileDialog>
#include <QMessageBox>
#include <filesystem>

#include "link/block_size.h"
#include "snapshot/capture.h"
#include "snapshot/snapshot_file.h"
#include "link/text_parse.h"
#include "workspace/workspace.h"

namespace tv {

TSnapshotFeature::TSnapshotFeature(ViewHost& host)
    : QObject(host.dialogParent()), host_(host), progress_(new ProgressWindow(host.dialogParent())) {
  askSaveFile = [this](const QString& caption) {
    return QFileDialog::getSaveFileName(host_.dialogParent(), caption, QString(),
                                        QStringLiteral("Snapshots (*.tvs);;All files (*)"));
  };
  askOpenFile = [this](const QString& caption) {
    return QFileDialog::getOpenFileName(host_.dialogParent(), caption, QString(),
                                        QStringLiteral("Snapshots (*.tvs);;All files (*)"));
  };
  // Mode and block size are read from the link at each call, so the note follows settings changed
  // after construction.
  progress_->noteFor = [this](uint64_t total) {
    const Link& link = host_.workspace().link;
    return SlowTransferNote(total, link.BinaryMode, link.EffectiveBlockSize());
  };
  confirm = [this](const QString& question) {
    return QMessageBox::question(host_.dialogParent(), QStringLiteral("Tessvane"), question,
                                 QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
  };
}

void TSnapshotFeature::saveSnapshot() {
  Workspace& ws = host_.workspace();
  MessageLog& log = ws.log;
  if (ws.supervisor.ConnectionState != Connected) {
    log.addLine("Save snapshot: no target is connected.");
    return;
  }
  const QString chosen = askSaveFile(QStringLiteral("Save snapshot"));
  if (chosen.isEmpty()) return;
  const std::string file = chosen.toStdString();
  snapshot::CaptureOptions o;
  o.cpus = ws.supervisor.cpus();
  o.localCpu = ws.link.LocalCpu;
  o.errorLogSelector = host_.selectors().errorLog();
  o.device = ws.supervisor.deviceId;
  std::error_code ec;
  // With the error_code overload a failed lookup counts as no partial file instead of throwing.
  if (std::filesystem::exists(snapshot::PartialPath(file), ec)) {
    if (!confirm(QStringLiteral("An unfinished snapshot of this file is there. Continue it?\n\n"
                                "No leaves it as it is and saves nothing.")))
      return;
    o.resume = true;
  }
  BusyLease busy = ws.busy();
  progress_->start(QStringLiteral("Save snapshot"));
  TransferProgress bar = progress_->progress();
  // The title changes after at least 65536 further bytes: from 0, a report at 60000 is passed
  // over, one at 70000 shows, and the next is due at 135536. The last report, where done equals
  // total, shows regardless.
  uint64_t lastShown = 0;
  auto progress = [&](const snapshot::CaptureProgress& p) {
    // The window's title tells the time left; the bar moves with the bytes.
    if (p.done - lastShown >= 65536 || p.done == p.total) {
      lastShown = p.done;
      progress_->setWindowTitle(QString::fromStdString("Save snapshot: " + snapshot::DescribeProgress(p)));
    }
    // Kept outside the title's throttle, so the bar's answer reaches the capture at each report.
    return bar(p.done, p.total);
  };
  const snapshot::CaptureResult r =
      snapshot::CaptureSnapshot(ws.link, file, o, progress, [&ws] { ws.supervisor.CheckReceiver(); });
  progress_->finish();
  ws.logOutcome(r.outcome);
}

void TSnapshotFeature::openSnapshot() {
  const QString chosen = askOpenFile(QStringLiteral("Open snapshot"));
  if (chosen.isEmpty()) return;
  const std::string file = chosen.toStdString();
  Workspace& ws = host_.workspace();
  // Opened just to validate: a file that is unfinished or of a newer format is refused while the
  // present device is still in use.
  snapshot::SnapshotFile check;
  std::string error;
  if (!check.open(file, &error)) {
    ws.log.addLine("Cannot open snapshot: " + error);
    return;
  }
  // The snapshot becomes the device: a simulated target serving its world.
  // The user says so first, since the connection to the device goes.
  const QString question =
      QStringLiteral("Open the snapshot %1?\n\nThe window leaves the device %2 and works on the snapshot as a "
                     "simulated target (writes change only the loaded copy).")
          .arg(chosen, QString::fromStdString(ws.supervisor.deviceId));
  if (!confirm(question)) return;
  // The order matters: the old device is closed before the id changes, and the restart follows so
  // that it finds the new id.
  ws.link.closeDevice();
  ws.supervisor.deviceId = "sim:" + file;
  ws.supervisor.restart();
  host_.hideDataViews();
  host_.commandsChanged();
}

TSnapshotFeature* AttachSnapshots(ViewHost& host) {
  // The host's dialog parent owns the feature as its QObject parent. The commands below keep the
  // bare pointer, so they must not run after it is deleted.
  auto* f = new TSnapshotFeature(host);
  // Two items of the tree's menu, in its last section; no line in the list.
  host.registerCommand(CommandSpec::MenuItem("save-snapshot")
                           .inTree(kTreeMenuSnapshots, 1, [](const CommandContext& c) { return c.connected(); },
                                   "Save snapshot..."),
                       [f] { f->saveSnapshot(); });
  // No condition is given, unlike for saving, since opening a snapshot needs no connected target.
  host.registerCommand(CommandSpec::MenuItem("open-snapshot").inTree(kTreeMenuSnapshots, 2, {}, "Open snapshot..."),
                       [f] { f->openSnapshot(); });
  return f;
}

}  // namespace tv
