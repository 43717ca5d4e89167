// TMainForm's command list and popup menus: the registry they are drawn
// from, what each line shows and whether it can run, dispatch by
// double-click and Enter, and the commands the window carries out itself
// (settings, device choice, raw command, refresh, exit).
#include <QApplication>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QTableView>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>

#include "window/command_box.h"
#include "window/device_dialog.h"
#include "window/entry_dialog.h"
#include "window/instruction_sets_dialog.h"
#include "window/main_window.h"
#include "window/selectors_dialog.h"

namespace tv {

namespace {

// The length is passed explicitly, so a zero byte inside the text does not cut it short, and each
// byte becomes exactly one character, so no input can fail to decode.
QString latin1(const std::string& s) { return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

// ----- the command list -----

CommandSettings TMainForm::commandSettings() const {
  // The values are read afresh on each call and nothing is written back. The block size shown can
  // therefore differ from the stored one: a stored 4096 with a maximum of 1024 shows as 1024,
  // while zero or a negative size passes through unclamped.
  CommandSettings s;
  s.deviceId = ws_.supervisor.deviceId;
  s.binaryMode = ws_.link.BinaryMode;
  s.refreshInterval = ws_.refreshInterval;
  s.autoRefresh = autoRefresh_;
  // The size in use: a stored size the mode cannot carry moves the largest block that fits.
  s.blockSize = ws_.link.BlockSize > 0 ? std::min(ws_.link.BlockSize, ws_.link.MaxBlockSize()) : ws_.link.BlockSize;
  return s;
}

// Drawing, double-click dispatch and the popup menus all judge commands by this one context, so
// they agree on what can run. It holds a pointer into settings_, so it is meant for immediate use
// and must not outlive the window.
CommandContext TMainForm::commandContext() const {
  CommandContext c;
  c.connectionState = ws_.supervisor.ConnectionState;
  if (const QTreeWidgetItem* item = selectedItem()) {
    c.nodeSelected = true;
    c.nodeKind = static_cast<NodeKind>(item->data(0, kKindRole).toInt());
    c.nodeRef = item->data(0, kRefRole).toUInt();
    // The walk starts at the selected item itself and stops at the nearest process node. A process
    // on show counts as its own, and a node two levels below one finds it on the third pass.
    for (const QTreeWidgetItem* p = item; p; p = p->parent()) {
      if (p->data(0, kKindRole).toInt() == NodeProcess) {
        c.hasProcessNode = true;
        c.processState = static_cast<ProcessState>(p->data(0, kStateRole).toInt());
        break;
      }
    }
  }
  // isHidden() tells whether the table itself was hidden, so the answer does not depend on the
  // main window being on screen. A row left in a hidden table must not count as a listing, hence
  // the condition on the listing below.
  c.gridShown = !grid()->isHidden();
  c.gridRow = gridCurrentRow();
  if (c.gridShown) c.listed = selectedListing();
  c.widgetShown = shownView() == DataView::Widget;
  c.operationRunning = ws_.operationRunning();
  c.filesShown = !FilesBox->isHidden();
  // In Qt an item can stay current after its selection is cleared, so both are tested.
  c.fileSelected = FilesBox->currentItem() != nullptr && FilesBox->currentItem()->isSelected();
  c.selectors = &settings_.selectors;
  return c;
}

// This only schedules a repaint; the texts are worked out when the lines are painted. Calling it
// often is cheap because Qt merges pending updates. The null test covers calls made before the
// list exists.
void TMainForm::updateCmdBox() {
  if (CmdBox) CmdBox->viewport()->update();
}

void TMainForm::MainTimerTimer() {
  // Never inside an operation that lets the window run between its exchanges.
  if (closing_ || ws_.operationRunning()) return;
  // The tick can change the connection state, which decides what the lines show, so the repaint
  // comes after it.
  ws_.supervisor.tick();
  updateCmdBox();
}

void TMainForm::RefTimerTimer() {
  if (closing_ || refreshing_ || !autoRefresh_) return;
  // Never in the middle of another operation or its dialog.
  if (ws_.supervisor.ConnectionState != Connected || !ws_.idle() || QApplication::activeModalWidget()) return;
  if (!viewRefresh_) return;
  // A view may let the window process events while it builds, and the timer can fire again then;
  // the flag turns that nested call away.
  refreshing_ = true;
  viewRefresh_();
  refreshing_ = false;
}

void TMainForm::CmdBoxDblClick() {
  const QListWidgetItem* item = CmdBox->currentItem();
  if (!item || closing_) return;
  // The flags are computed again here because the state may have changed since the list was last
  // painted. A choice that cannot run is ignored silently unless a running operation explains it.
  EnabledCommands = commands_.enabled(commandContext());
  const int chosen = CmdBox->currentNumber();
  const int number = CommandToRun(chosen, EnabledCommands);
  if (number != 0) {
    runCommand(number);
  } else if (chosen != CmdExit) {
    refusedWhileRunning();
  }
}

bool TMainForm::refusedWhileRunning() {
  if (!ws_.operationRunning()) return false;
  // One long operation at a time: it has the link until it ends.
  ws_.log.addLine("Another operation is running: wait for it to end or cancel it, then try again.");
  return true;
}

void TMainForm::notAvailable(const std::string& caption) {
  if (!caption.empty()) ws_.log.addLine("\"" + caption + "\" is not available in this build.");
}

CommandLine TMainForm::commandLine(int number) const {
  return commands_.describe({number, commands_.captionOf(number)}, commandSettings(), commandContext());
}

void TMainForm::runCommand(int number) {
  const CommandSpec* spec = commands_.findNumber(number);
  if (!spec) return;
  // The order of the test matters: a command allowed during an operation skips the check, so no
  // refusal is logged for it.
  if (!spec->whileOperation && refusedWhileRunning()) return;
  runCommandAt(spec->id, CommandPlace::List);
}

void TMainForm::runCommandAt(std::string_view id, CommandPlace place) {
  const CommandSpec* spec = commands_.find(id);
  if (!spec) return;
  const auto run = runs_.find(id);
  // A missing entry and an empty function are treated alike: both end in the log line.
  if (run != runs_.end() && run->second) {
    // The run may register or close things: it works on its own copy.
    const std::function<void(CommandPlace)> f = run->second;
    f(place);
  } else {
    notAvailable(spec->captionAt(place));
  }
  // Commands such as the binary mode switch change state without repainting the list themselves;
  // they rely on this call.
  updateCmdBox();
}

// ----- the registry -----

bool TMainForm::registerCommand(CommandSpec spec, std::function<void(CommandPlace)> run) {
  // The id is copied first because the spec is moved from on the next line. If the registry
  // refuses the spec, the function map stays untouched.
  const std::string id = spec.id;
  if (!commands_.add(std::move(spec))) return false;
  runs_[id] = std::move(run);
  CmdBox->setItems(commands_.items());
  return true;
}

bool TMainForm::registerSubmenu(CommandSpec spec, std::function<void(QMenu&)> fill) {
  const std::string id = spec.id;
  // A submenu needs at least one menu slot, and each slot it has must be marked as a submenu. Both
  // tests come before the add, so a refused spec leaves nothing registered.
  if (!spec.tree && !spec.table) return false;
  for (CommandPlace place : {CommandPlace::Tree, CommandPlace::Table})
    if (const MenuSlot* slot = spec.slot(place); slot && !slot->submenu) return false;
  if (!commands_.add(std::move(spec))) return false;
  submenus_[id] = std::move(fill);
  CmdBox->setItems(commands_.items());
  return true;
}

std::unique_ptr<QMenu> TMainForm::popupMenu(CommandPlace place) {
  auto menu = std::make_unique<QMenu>(this);
  for (const MenuLine& line : commands_.menu(place, commandContext())) {
    if (line.separator) {
      menu->addSeparator();
      continue;
    }
    const QString caption = QString::fromLatin1(line.caption.data(), static_cast<qsizetype>(line.caption.size()));
    // The submenu is filled while the menu is being built, even when it is disabled, so its
    // content reflects this moment and not the moment it is opened.
    if (line.submenu) {
      QMenu* sub = menu->addMenu(caption);
      sub->setEnabled(line.enabled);
      const auto fill = submenus_.find(line.id);
      if (fill != submenus_.end() && fill->second) fill->second(*sub);
      continue;
    }
    QAction* action = menu->addAction(caption);
    action->setEnabled(line.enabled);
    // The id is captured by value because the menu lines are gone once this function returns.
    connect(action, &QAction::triggered, this, [this, id = line.id, place] { runCommandAt(id, place); });
  }
  return menu;
}

void TMainForm::refreshTree() {
  if (treeRefresh_) treeRefresh_();
}

void TMainForm::registerHostCommands() {
  const std::map<int, std::function<void()>> runs = {
      {CmdSelectors, [this] { selectorsCommand(); }},
      {CmdInstructionSets, [this] { instructionSetsCommand(); }},
      {CmdUseUsbDevice, [this] { useDeviceCommand(); }},
      {CmdUsePcieDevice, [this] { pcieCommand(); }},
      {CmdBinaryMode, [this] { binaryModeCommand(); }},
      {CmdRefreshInterval, [this] { refreshIntervalCommand(); }},
      {CmdAutorefresh, [this] { autorefreshCommand(); }},
      {CmdBlockSize, [this] { blockSizeCommand(); }},
      {CmdSendCommand, [this] { sendCommand(); }},
      {CmdRefresh, [this] { refreshCommand(); }},
      {CmdExit, [this] { close(); }},
  };
  // The number is read before the spec is moved away. A host command without an entry in the map
  // makes at() throw, so a new one must be added in both places.
  for (CommandSpec& spec : HostCommands()) {
    const int number = spec.number;
    registerCommand(std::move(spec), runs.at(number));
  }
}

void TMainForm::selectorsCommand() {
  SelectorsDlg->setValues(settings_.selectors);
  if (SelectorsDlg->exec() != QDialog::Accepted) return;
  settings_.selectors = SelectorsDlg->values();
  // The supervisor keeps this selector in a field of its own, which would go stale if only the
  // settings changed.
  ws_.supervisor.systemRegistersSelector = settings_.selectors.systemRegisters();
}

void TMainForm::instructionSetsCommand() {
  ISetDlg->setItems(instructionSets_);
  if (ISetDlg->exec() != QDialog::Accepted) return;
  instructionSets_ = ISetDlg->items();
}

void TMainForm::useDeviceCommand() {
  // The dialog runs its own event loop, so the timer is stopped first; otherwise a tick could work
  // on the link while the device is closed for the choice. Cancel also leads to the restart below,
  // with the previous device id.
  MainTimer->stop();
  ws_.link.closeDevice();
  DeviceDlg->setStoredDevice(ws_.supervisor.deviceId);
  if (DeviceDlg->exec() == QDialog::Accepted) {
    ws_.supervisor.deviceId = DeviceDlg->device();
    settings_.device = ws_.supervisor.deviceId;
  }
  // The window may have been closed while the dialog was open; the supervisor and the timer then
  // stay stopped.
  if (closing_) return;
  ws_.supervisor.restart();
  updateCmdBox();
  MainTimer->start();
}

void TMainForm::pcieCommand() {
  QMessageBox::information(this, "Use PCIe device",
                           "This build has no PCIe transport.\n\n"
                           "Choose the device with \"Use USB device...\": a USB serial bridge, the simulated "
                           "target (sim), a serial node (tty:PATH) or a TCP stream (tcp:HOST:PORT).");
}

void TMainForm::binaryModeCommand() {
  // The stored block size is left alone; only the size shown is fitted to the new mode.
  ws_.link.BinaryMode = !ws_.link.BinaryMode;
  const std::string note = BlockSizeNote(ws_.link.BlockSize, ws_.link.BinaryMode);
  if (!note.empty()) ws_.log.addLine(note);
}

void TMainForm::refreshIntervalCommand() {
  QString value = QString::number(ws_.refreshInterval);
  if (!InputQuery(this, "Refresh interval", "New value in sec.", value)) return;
  ws_.refreshInterval = RefreshIntervalFromEntry(value.toLatin1().toStdString(), ws_.refreshInterval);
  // The entry is in seconds and the timer counts milliseconds, so 5 becomes 5000. Setting the
  // interval does not start a stopped timer.
  RefTimer->setInterval(ws_.refreshInterval * 1000);
}

void TMainForm::autorefreshCommand() {
  autoRefresh_ = !autoRefresh_;
  RefTimer->setInterval(ws_.refreshInterval * 1000);
  if (autoRefresh_) {
    RefTimer->start();
  } else {
    RefTimer->stop();
  }
}

void TMainForm::blockSizeCommand() {
  QString value = QString::number(ws_.link.BlockSize);
  if (!InputQuery(this, "Transmission block size", "Size in bytes :", value)) return;
  const BlockSizeEntry entry =
      BlockSizeFromEntry(value.toLatin1().toStdString(), ws_.link.BlockSize, ws_.link.BinaryMode);
  // The value is stored and the repaint requested before the message box opens, so the list can
  // show the new size behind it.
  ws_.link.BlockSize = entry.value;
  updateCmdBox();
  if (!entry.message.empty()) QMessageBox::information(this, "Transmission block size", latin1(entry.message));
}

void TMainForm::sendCommand() {
  QString value;
  if (!InputQuery(this, "Send command", "Command:", value)) return;
  if (closing_) return;
  const std::string line = RawCommandLine(value.toLatin1().toStdString());
  // The lease lasts until the function returns, so the receiver check and the write form one busy
  // stretch that auto-refresh cannot enter.
  BusyLease busy = ws_.busy();
  ws_.supervisor.CheckReceiver();
  ws_.link.WriteRaw(line.data(), line.size());
}

void TMainForm::refreshCommand() {
  // Reading the tree again restores the selection without running its view, so the view is re-run
  // separately, after the tree.
  refreshTree();
  refreshView();
}

}  // namespace tv
