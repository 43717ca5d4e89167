#include "ops/widgets/ops_feature.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <algorithm>
#include <chrono>

#include "browser/object_deletion.h"
#include "link/clock.h"
#include "link/text_parse.h"
#include "ops/file_transfer.h"
#include "ops/flash_files.h"
#include "ops/process_control.h"
#include "ops/widgets/ops_widgets.h"
#include "settings/settings.h"
#include "workspace/workspace.h"

namespace tv {

namespace {

// Gives one byte per character, unlike toStdString(), which gives UTF-8. It serves the file name
// and the security code handed to the flash commands; characters beyond Latin-1 are not preserved.
std::string latin1(const QString& s) { return s.toLatin1().toStdString(); }

}  // namespace

// The host's dialog parent becomes the QObject parent and so deletes this object; the dialogs
// built here hang on the same parent. The callbacks keep references to the host and its workspace,
// so both have to outlive the feature.
TOpsFeature::TOpsFeature(ViewHost& host)
    : QObject(host.dialogParent()),
      host_(host),
      objectProperties_(new ObjectPropertiesDialog(host.dialogParent())),
      blockParameters_(new BlockParametersDialog(host.dialogParent())),
      progress_(new ProgressWindow(host.dialogParent())),
      parameters_(host.dialogParent()) {
  setObjectName("Operations");
  QWidget* parent = host_.dialogParent();
  askOpenFile = [parent](const QString& caption) { return QFileDialog::getOpenFileName(parent, caption); };
  askSaveFile = [parent](const QString& caption) { return QFileDialog::getSaveFileName(parent, caption); };
  // No is the default button, so a plain Enter declines. Closing the box does not return Yes
  // either and counts as a refusal.
  confirm = [parent](const QString& question) {
    return QMessageBox::question(parent, QString::fromLatin1(kConfirmationCaption), question,
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
  };
  askText = [parent](const QString& caption, const QString& prompt, const QString& preset,
                     bool secret) -> std::optional<QString> {
    bool ok = false;
    const QString text =
        QInputDialog::getText(parent, caption, prompt, secret ? QLineEdit::Password : QLineEdit::Normal, preset, &ok);
    // The flag tells a cancelled entry from an accepted empty one. The first gives nullopt, the
    // second an empty string for the caller to judge: saveToFlash stops there, eraseFlash passes
    // it on.
    if (!ok) return std::nullopt;
    return text;
  };
  Workspace& ws = host_.workspace();
  // The link's mode and block size are read when the note is asked for, not here, so a change made
  // after construction is taken into account.
  progress_->noteFor = [&ws](uint64_t total) {
    return SlowTransferNote(total, ws.link.BinaryMode, ws.link.EffectiveBlockSize());
  };
  // Built once and reused by autorunList, which loads the list again before each showing. The
  // editor's waits run through pause(), so events are still handled during them.
  autorun_ = new AutorunEditor(
      ws.link, host_.selectors(), [&ws](const std::string& line) { ws.log.addLine(line); }, {},
      [this](int ms) { pause(ms); }, parent);

  registerCommands();

  host_.registerNodeView(NodeFiles, NodeEvent::DoubleClicked, [this](const NodeRef& files) { toggleFiles(files); });
  // The file list's menu: load, delete ("Load to memory" and "Delete" need a
  // file: enabled exactly while one is selected), refresh.
  host_.addFileAction(QStringLiteral("Load to memory"), true, [this] { loadFile(); });
  host_.addFileAction(QStringLiteral("Delete"), true, [this] { deleteFile(); });
  host_.addFileAction(QString(), false, {});
  host_.addFileAction(QStringLiteral("Refresh"), false, [this] { refreshFiles(); });
}

TOpsFeature::~TOpsFeature() = default;

// A command's first rule governs its line in the command list; inTree adds a separate rule for the
// tree's menu. Where the two differ, the handler has to cope with both starting points: the
// process handlers look up the enclosing process node, and saveObject looks at the listing as well
// as at the tree.
void TOpsFeature::registerCommands() {
  using C = const CommandContext&;
  using G = CommandGroup;
  const CommandRule connectedNode = [](C c) { return c.connected() && c.nodeSelected; };
  // A process, its PSO or an owned object in the tree, or an object row of the listing.
  const CommandRule savable = [](C c) {
    return c.nodeIs(NodeProcess) || c.nodeIs(NodePso) || c.nodeIs(NodeOwnedObject) ||
           (c.nodeIs(NodeDescriptorTable) && c.listedObjectSelected());
  };
  // The rule only enables the line. loadFile and deleteFile ask for the selected file again and
  // return when there is none.
  const CommandRule fileSelected = [](C c) { return c.filesShown && c.fileSelected; };
  // The tree's menu acts on the selected process node itself.
  const CommandRule createdProcess = [](C c) { return c.nodeIs(NodeProcess) && c.processCreated(); };
  const int objects = kTreeMenuObjects, processes = kTreeMenuProcesses;

  host_.registerCommand(CommandSpec::Line("load-object", CmdLoadObject, "Load object from file", G::Objects, connectedNode),
                        [this] { loadObject(); });
  host_.registerCommand(
      CommandSpec::Line("save-object", CmdSaveObject, "Save object to file", G::Objects, savable)
          .inTree(objects, CmdSaveObject,
                  [](C c) { return c.nodeIs(NodeProcess) || c.nodeIs(NodePso) || c.nodeIs(NodeOwnedObject); }),
      [this] { saveObject(); });
  host_.registerCommand(CommandSpec::Line("save-memory-block", CmdSaveMemoryBlock, "Save memory block to file",
                                          G::Objects, [](C c) { return c.nodeSelected; }),
                        [this] { saveMemoryBlock(); });
  // The tree's menu offers this for process and owned-object nodes but not for a PSO node, which
  // the command list's rule admits.
  host_.registerCommand(
      CommandSpec::Line("save-object-to-flash", CmdSaveObjectToFlash, "Save object to the FLASH", G::Objects, savable)
          .inTree(objects, CmdSaveObjectToFlash,
                  [](C c) { return c.nodeIs(NodeProcess) || c.nodeIs(NodeOwnedObject); }, "Save object to FLASH"),
      [this] { saveToFlash(); });
  // runProcess treats a suspended process differently from one in another state, so this one
  // command serves both.
  host_.registerCommand(
      CommandSpec::Line("run-process", CmdRunProcess, "Run process", G::Processes, [](C c) { return c.processToRun(); })
          .inTree(processes, CmdRunProcess, [](C c) { return c.nodeIs(NodeProcess) && !c.processActive(); }),
      [this] { runProcess(); });
  host_.registerCommand(CommandSpec::Line("create-suspended", CmdCreateSuspended, "Create suspended", G::Processes,
                                          [](C c) { return c.nodeIs(NodeProcess) && c.nodeRef == 0; })
                            .inTree(processes, CmdCreateSuspended,
                                    [](C c) { return c.nodeIs(NodeProcess) && !c.processCreated(); }),
                        [this] { createSuspended(); });
  host_.registerCommand(CommandSpec::Line("stop-process", CmdStopProcess, "Stop process", G::Processes,
                                          [](C c) { return c.processBranch() && c.processActive(); })
                            .inTree(processes, CmdStopProcess,
                                    [](C c) { return c.nodeIs(NodeProcess) && c.processActive(); }),
                        [this] { stopProcess(); });
  host_.registerCommand(CommandSpec::Line("kill-process", CmdKillProcess, "Kill process", G::Processes,
                                          [](C c) { return c.processBranch() && c.processCreated(); })
                            .inTree(processes, CmdKillProcess, createdProcess),
                        [this] { killProcess(); });
  // The excluded case is a process node whose nodeRef is 0, the same test by which the command
  // list offers "Create suspended". Other nodes for which processBranch() holds are accepted,
  // since passParameter works on the process node around the selection.
  host_.registerCommand(
      CommandSpec::Line("pass-parameter", CmdPassParameter, "Pass parameter to the process", G::Processes,
                        [](C c) { return c.processBranch() && !(c.nodeIs(NodeProcess) && c.nodeRef == 0); })
          .inTree(processes, CmdPassParameter, createdProcess, "Pass parameter"),
      [this] { passParameter(); });
  host_.registerCommand(CommandSpec::Line("erase-flash", CmdEraseFlash, "Erase entire flash", G::FlashControl, connectedNode),
                        [this] { eraseFlash(); });
  host_.registerCommand(
      CommandSpec::Line("load-file", CmdLoadFileToMemory, "Load file to the memory", G::FlashControl, fileSelected),
      [this] { loadFile(); });
  host_.registerCommand(CommandSpec::Line("delete-file", CmdDeleteFile, "Delete file", G::FlashControl, fileSelected),
                        [this] { deleteFile(); });
  host_.registerCommand(CommandSpec::Line("autorun-list", CmdAutorunList, "Autorun list", G::FlashControl, connectedNode),
                        [this] { autorunList(); });
}

void TOpsFeature::pause(int ms) {
  // On the link's clock, as every pause of the operations: a simulated target
  // in virtual time pauses without wall time. The window runs meanwhile.
  Clock& clock = host_.workspace().link.clock();
  const Clock::time_point until = clock.now() + std::chrono::milliseconds(ms);
  for (Clock::time_point now = clock.now(); now < until;) {
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    clock.sleepFor(std::min<Clock::duration>(until - now, std::chrono::milliseconds(10)));
    const Clock::time_point later = clock.now();
    if (later == now) break;  // a clock that cannot move
    now = later;
  }
}

// Lets a command start from a node below the process as well as from the process node. The result
// is empty when nothing is selected or the host finds no enclosing process, and the process
// handlers then return without sending a command.
std::optional<NodeRef> TOpsFeature::processNode() const {
  const std::optional<NodeRef> selected = host_.selectedNode();
  if (!selected) return std::nullopt;
  return host_.enclosingNode(*selected, NodeProcess);
}

// A negative shownViewCpu() means that no view supplies a CPU, and the workspace's selection is
// used instead. CPU 0 is a valid answer, hence the comparison with 0 rather than a test for
// nonzero.
int TOpsFeature::commandCpu() const {
  const int shown = host_.shownViewCpu();
  return shown >= 0 ? shown : host_.workspace().selectedCpu();
}

bool TOpsFeature::ask(const QString& question) {
  // The link counts as busy while the question is open, so that no timer
  // exchange (a sample of the performance monitor) runs under it.
  BusyLease busy = host_.workspace().busy();
  return confirm(question);
}

std::optional<QString> TOpsFeature::askEntry(const QString& caption, const QString& prompt, const QString& text,
                                             bool secret) {
  BusyLease busy = host_.workspace().busy();
  return askText(caption, prompt, text, secret);
}

void TOpsFeature::logOutcome(const Outcome& outcome) { host_.workspace().logOutcome(outcome); }

// The view is refreshed only when it shows the CPU the command went to, the tree in any case.
// After a command to CPU 1 with a view of CPU 0 open, only the tree is refreshed.
void TOpsFeature::refreshAfter(int cpu) {
  if (host_.shownViewCpu() == cpu) host_.refreshView();
  host_.refreshTree();
}

// ----- objects and memory -----

void TOpsFeature::loadObject() {
  const QString path = askOpenFile(QStringLiteral("Load object from file"));
  // The file dialogs return an empty path when the user cancels.
  if (path.isEmpty()) return;
  objectProperties_->setValues(objectProperties_->values());
  if (objectProperties_->exec() != QDialog::Accepted) return;
  Workspace& ws = host_.workspace();
  const int cpu = ws.selectedCpu();
  BusyLease busy = ws.busy();
  progress_->start(QString::fromStdString(LoadProgressCaption(path.toStdString())));
  const TransferResult r = LoadObjectFromFile(ws.link, ws.prefixFor(cpu), path.toStdString(),
                                              objectProperties_->values(), progress_->progress(), ws.receiver());
  // A failed transfer reports through its result, so this line is reached then too and each
  // start() gets its finish().
  progress_->finish();
  logOutcome(r.outcome);
  // Released by hand because the refresh stands in the same scope; elsewhere the lease ends with a
  // block.
  busy.release();
  // A failed load removed its object again: the views change either way.
  if (r.selector != 0) refreshAfter(cpu);
}

void TOpsFeature::saveObject() {
  const std::optional<NodeRef> selected = host_.selectedNode();
  const bool listing = host_.listingShown();
  const std::optional<uint32_t> selector =
      DeletionSelector(listing, host_.selectedListing(), selected ? &selected->node : nullptr);
  // Checked before the file dialog, so no file name is asked for when there is no object to save.
  if (!selector) return;
  // A listed object belongs to the CPU of the shown view, a tree node to its own CPU. The two can
  // differ, so the routing prefix has to follow the place the selector was taken from.
  const int cpu = listing ? commandCpu() : (selected ? selected->cpu : host_.workspace().selectedCpu());
  const QString path = askSaveFile(QStringLiteral("Save object to file"));
  if (path.isEmpty()) return;
  Workspace& ws = host_.workspace();
  BusyLease busy = ws.busy();
  progress_->start(QString::fromStdString(SaveObjectProgressCaption(path.toStdString())));
  const TransferResult r =
      SaveObjectToFile(ws.link, ws.prefixFor(cpu), *selector, path.toStdString(), progress_->progress(), ws.receiver());
  progress_->finish();
  logOutcome(r.outcome);
}

void TOpsFeature::saveMemoryBlock() {
  if (blockParameters_->exec() != QDialog::Accepted) return;
  const BlockParameters p = blockParameters_->values();
  const int64_t length = ParseBlockLength(p.blockLength);
  // A length of zero or below ends the command without a log line, before the address is
  // considered. Only an unusable address is reported.
  if (length <= 0) return;
  const std::optional<uint64_t> address = ParseStartAddress(p.startAddress);
  Workspace& ws = host_.workspace();
  if (!address) {
    ws.log.addLine("The start address " + p.startAddress + " is not a physical address (12 hexadecimal digits at most).");
    return;
  }
  const QString path = askSaveFile(QStringLiteral("Save memory block to file"));
  if (path.isEmpty()) return;
  const int cpu = ws.selectedCpu();
  BusyLease busy = ws.busy();
  progress_->start(QString::fromStdString(SaveMemoryProgressCaption(path.toStdString())));
  const TransferResult r = SaveMemoryBlock(ws.link, ws.prefixFor(cpu), *address, length, path.toStdString(),
                                           progress_->progress(), ws.receiver());
  progress_->finish();
  logOutcome(r.outcome);
  // Runs after a failed transfer as well, and while the lease is still held, so no timer exchange
  // comes between the transfer and this check.
  ws.supervisor.CheckReceiver();
}

// ----- processes -----

void TOpsFeature::runProcess() {
  const std::optional<NodeRef> p = processNode();
  if (!p) return;
  Workspace& ws = host_.workspace();
  const bool suspended = p->node.state == ProcessState::Suspended;
  // Resuming a suspended process takes no parameter, so no question is asked and this 0 merely
  // lets the code below go on. For other processes the answer replaces it, and nullopt then means
  // cancelled.
  std::optional<uint32_t> parameter = uint32_t{0};
  if (!suspended) {
    // parameters_ opens its dialog itself, not through ask(), so the lease that keeps timer
    // exchanges off the link has to be taken here.
    BusyLease asking = ws.busy();
    parameter = parameters_.askRun();
  }
  if (parameter) {
    BusyLease busy = ws.busy();
    logOutcome(
        RunProcessCommand(ws.link, ws.prefixFor(p->cpu), p->node.selector, suspended, *parameter, ws.receiver()).outcome);
  }
  // Reached after a cancelled entry too: nothing was sent then, but the views are refreshed all
  // the same.
  refreshAfter(p->cpu);
}

void TOpsFeature::createSuspended() {
  const std::optional<NodeRef> p = processNode();
  if (!p) return;
  Workspace& ws = host_.workspace();
  std::optional<uint32_t> parameter;
  {
    // Two leases follow one another: this one ends with the question, the next covers the command,
    // and both are over before the refresh.
    BusyLease asking = ws.busy();
    parameter = parameters_.askCreateSuspended();
  }
  if (!parameter) return;
  {
    BusyLease busy = ws.busy();
    logOutcome(CreateSuspendedProcess(ws.link, ws.prefixFor(p->cpu), p->node.selector, *parameter, ws.receiver()).outcome);
  }
  refreshAfter(p->cpu);
}

void TOpsFeature::stopProcess() {
  const std::optional<NodeRef> p = processNode();
  // The question comes only once a process has been found. The lease inside ask() ends when it
  // returns, so the command below takes a new one.
  if (!p || !ask(QString::fromLatin1(kStopQuestion))) return;
  Workspace& ws = host_.workspace();
  {
    BusyLease busy = ws.busy();
    logOutcome(StopProcessCommand(ws.link, ws.prefixFor(p->cpu), p->node.selector, ws.receiver()).outcome);
  }
  refreshAfter(p->cpu);
}

void TOpsFeature::killProcess() {
  const std::optional<NodeRef> p = processNode();
  if (!p || !ask(QString::fromLatin1(kKillQuestion))) return;
  Workspace& ws = host_.workspace();
  {
    BusyLease busy = ws.busy();
    // The state decides the sequence: any state but Suspended takes the longer path, in which the
    // kill depends on the stop being answered.
    logOutcome(KillProcessCommand(ws.link, ws.prefixFor(p->cpu), p->node.selector,
                                  p->node.state == ProcessState::Suspended, ws.receiver())
                   .outcome);
  }
  refreshAfter(p->cpu);
}

void TOpsFeature::passParameter() {
  const std::optional<NodeRef> p = processNode();
  if (!p) return;
  Workspace& ws = host_.workspace();
  std::optional<uint32_t> parameter;
  {
    BusyLease asking = ws.busy();
    parameter = parameters_.askPass();
  }
  if (!parameter) return;
  {
    BusyLease busy = ws.busy();
    const PassParameterResult r = PassProcessParameter(ws.link, ws.prefixFor(p->cpu), host_.selectors(),
                                                       p->node.selector, *parameter, ws.receiver());
    // Only the outcome is looked at, so a refused write and a process without a PSO differ here
    // just in their log lines, and the views are refreshed after either.
    logOutcome(r.outcome);
  }
  refreshAfter(p->cpu);
}

// ----- the flash -----

void TOpsFeature::toggleFiles(const NodeRef& files) {
  // Hiding needs both conditions. A double-click on the "Files" node of CPU 1 while the list of
  // CPU 0 is open switches the list over instead of closing it.
  if (host_.filesShown() && filesCpu_ == files.cpu) {
    host_.hideFiles();
  } else {
    filesCpu_ = files.cpu;
    // refreshFiles returns at once while filesShown() is false, so an empty list is put up first.
    // filesCpu_ must be set by then as well, because the names are read from that CPU.
    host_.showFiles({});
    refreshFiles();
  }
  // The rule for the file commands depends on filesShown(), so their state has to be worked out
  // again after either branch.
  host_.commandsChanged();
}

void TOpsFeature::refreshFiles() {
  if (!host_.filesShown() || filesCpu_ < 0) return;
  Workspace& ws = host_.workspace();
  BusyLease busy = ws.busy();
  host_.showFiles({});
  const FlashFileList list = RefreshFiles(ws.link, ws.prefixFor(filesCpu_), ws.receiver());
  host_.showFiles(list.names);
  ws.logOutcome(list.outcome);
}

void TOpsFeature::saveToFlash() {
  const std::optional<NodeRef> selected = host_.selectedNode();
  const std::optional<ListedObject> listed = host_.selectedListing();
  // The selector is written with six hexadecimal digits; the text stays empty when no listing row
  // is selected. Node and row are both handed on, and the defaults supply the selector text and
  // the proposed file name.
  const std::string row = listed ? Hex(listed->selector, 6) : "";
  const FlashSaveDefaults defaults = FlashSaveDefaultsFor(selected ? &selected->node : nullptr, row);
  const std::optional<QString> name = askEntry(QStringLiteral("Save object to the flash"), QStringLiteral("Filename :"),
                                              QString::fromStdString(defaults.fileName), false);
  if (!name || name->isEmpty()) return;
  const int cpu = selected ? selected->cpu : commandCpu();
  Workspace& ws = host_.workspace();
  {
    BusyLease busy = ws.busy();
    logOutcome(FlashPut(ws.link, ws.prefixFor(cpu), defaults.selectorText, latin1(*name), ws.receiver(),
                        [this](int ms) { pause(ms); })
                   .outcome);
  }
  refreshFiles();
}

void TOpsFeature::eraseFlash() {
  // The flash of the selected node's CPU, whichever file list was shown.
  const std::optional<NodeRef> selected = host_.selectedNode();
  Workspace& ws = host_.workspace();
  const int cpu = selected ? selected->cpu : ws.selectedCpu();
  // The last argument selects password echo. The CPU was settled above, before the prompt, so the
  // erase goes to the node that was selected when the command was chosen.
  std::optional<QString> code =
      askEntry(QStringLiteral("Entire flash erase"), QStringLiteral("Security code :"), QString(), true);
  if (!code) return;
  {
    BusyLease busy = ws.busy();
    const FlashCommandResult r = FlashErase(ws.link, ws.prefixFor(cpu), cpu, latin1(*code), ws.receiver(),
                                            [this](int ms) { pause(ms); });
    code->fill(QChar(' '));
    code->clear();
    logOutcome(r.outcome);
  }
  // This rereads the list of filesCpu_, which can be another CPU than the one just erased.
  refreshFiles();
}

void TOpsFeature::loadFile() {
  const std::optional<std::string> file = host_.selectedFile();
  if (!file || !ask(QString::fromLatin1(kLoadFileQuestion))) return;
  Workspace& ws = host_.workspace();
  {
    BusyLease busy = ws.busy();
    // The file name comes from the list of filesCpu_, so the load goes to that CPU whichever tree
    // node is selected.
    logOutcome(FlashLoad(ws.link, ws.prefixFor(filesCpu_), host_.selectors().descriptorTable(), *file,
                         ws.receiver(), [this](int ms) { pause(ms); })
                   .outcome);
  }
  // Loading changes memory rather than the set of files, so the view and the tree are refreshed
  // and the file list is left as it is.
  refreshAfter(filesCpu_);
}

void TOpsFeature::deleteFile() {
  const std::optional<std::string> file = host_.selectedFile();
  if (!file) return;
  const std::string name = *file;
  if (!ask(QString::fromStdString(DeleteFileQuestion(name)))) return;
  Workspace& ws = host_.workspace();
  {
    BusyLease busy = ws.busy();
    const FlashCommandResult r = FlashRemove(ws.link, ws.prefixFor(filesCpu_), name, ws.receiver());
    // The target's own answer came inside the wait for the status byte.
    if (!r.consumed.empty()) ws.log.append(r.consumed);
    logOutcome(r.outcome);
  }
  // The list is read again whatever the outcome, so the names shown come from the target and not
  // from the assumption that the file is gone.
  refreshFiles();
}

void TOpsFeature::autorunList() {
  // The editor works on the link itself, so the lease covers both the loading and the whole time
  // its dialog is open.
  BusyLease busy = host_.workspace().busy();
  autorun_->load();
  autorun_->exec();
}

// The new object belongs to the host's dialog parent, so the caller must not delete it after that
// parent is gone and need not keep the pointer.
TOpsFeature* AttachOperations(ViewHost& host) { return new TOpsFeature(host); }

}  // namespace tv
