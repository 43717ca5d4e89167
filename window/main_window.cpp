#include "window/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScreen>
#include <QShortcut>
#include <QSplitter>
#include <QStatusBar>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QAbstractItemModel>
#include <QItemSelectionModel>
#include <QTextEdit>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cstdio>

#include "debugger/widgets/instruction_sets_dialog.h"
#include "host/view_widgets.h"
#include "link/text_parse.h"
#include "window/command_box.h"
#include "window/device_dialog.h"
#include "window/entry_dialog.h"
#include "window/selectors_dialog.h"
#include "window/trace_window.h"
#include "shell/window_placement.h"

namespace tv {

namespace {

QString latin1(const std::string& s) { return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size())); }

// The log shows printable characters, line feeds and tabs; carriage returns
// and the other control bytes from the target (the status byte after drained
// output among them) are left out rather than drawn as boxes.
bool shownInLog(unsigned char c) { return c == '\n' || c == '\t' || (c >= 0x20 && c < 0x7F) || c >= 0xA0; }

QString logText(std::string_view s) {
  QString out;
  out.reserve(static_cast<qsizetype>(s.size()));
  for (char c : s) {
    if (shownInLog(static_cast<unsigned char>(c))) out += QChar::fromLatin1(c);
  }
  return out;
}

// Tree drawing: nodes of the CPU that commands go to are black, the others
// grey; "Files" is bold while the flash file list is shown.
class TreeDelegate : public QStyledItemDelegate {
 public:
  explicit TreeDelegate(TMainForm* form) : QStyledItemDelegate(form), form_(form) {}

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    QModelIndex root = index;
    while (root.parent().isValid()) root = root.parent();
    const int cpu = root.data(TMainForm::kRefRole).toInt();
    const Link& link = form_->link();
    // The CPU number of the branch.
    const bool current = link.CurrentPrefix.empty() ? cpu == link.LocalCpu : link.CurrentPrefix == RoutingPrefix(cpu);
    const QColor color = current ? QColor(Qt::black) : QColor(0x80, 0x80, 0x80);
    option->palette.setColor(QPalette::Text, color);
    option->palette.setColor(QPalette::WindowText, color);
    if (index.data(TMainForm::kKindRole).toInt() == NodeFiles && !form_->filesBoxHidden()) {
      option->font.setBold(true);
    }
  }

 private:
  TMainForm* form_;
};

}  // namespace

TMainForm::TMainForm(const MainFormOptions& options, QWidget* parent)
    : QMainWindow(parent), settingsFile_(options.settingsFile), deviceOverride_(options.device) {
  setObjectName("MainForm");
  setWindowTitle("Tessvane");
  buildLayout();
  wireSupervisor();
  readSettings();

  // The dialogs, in the order the tool creates its windows.
  ISetDlg = new TISetDlg(this);
  SelectorsDlg = new TSelectorsDlg(this);
  DeviceDlg = new TDeviceDlg(this);
  TraceForm = new TTraceForm(trace_, this);
  // Long operations let the window handle its events between exchanges.
  ws_.processEvents = [] { QApplication::processEvents(); };

  MainTimer->start();
}

TMainForm::~TMainForm() {
  // The trace window and the listeners refer to members that go first.
  delete TraceForm;
  TraceForm = nullptr;
  ws_.log.setListener(nullptr);
  trace_.setListener(nullptr);
  ws_.link.setTrace(nullptr);
  ws_.supervisor.onTreeCleared = nullptr;
  ws_.supervisor.onCpuAdded = nullptr;
  ws_.supervisor.onStatus = nullptr;
  ws_.supervisor.onDeviceLost = nullptr;
  ws_.processEvents = nullptr;
  ws_.supervisor.shutdown();
}

void TMainForm::buildLayout() {
  resize(1305, 675);

  CmdBox = new TCommandBox(this);
  CmdBox->describe = [this](std::string_view item) {
    const CommandLine line = DescribeCommand(item, commandSettings(), commandContext());
    if (line.number >= 0 && line.number < kCommandNumbers) EnabledCommands[static_cast<size_t>(line.number)] = line.enabled;
    return line;
  };
  connect(CmdBox, &TCommandBox::runRequested, this, &TMainForm::CmdBoxDblClick);

  Tree = new QTreeWidget(this);
  Tree->setObjectName("Tree");
  Tree->setHeaderHidden(true);
  Tree->setColumnCount(1);
  Tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
  Tree->setSelectionMode(QAbstractItemView::SingleSelection);
  Tree->setItemDelegate(new TreeDelegate(this));
  connect(Tree, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
    // The node the selection moves to decides the CPU (it may not count as
    // selected yet while the mouse button is still down).
    if (item) selectCpuOf(item);
    updateCmdBox();
    runNodeView(item, NodeEvent::Selected);
  });
  connect(Tree, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) {
    if (item != selectedItem()) return;
    runNodeView(item, NodeEvent::Clicked);
  });
  connect(Tree, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) {
    selectCpuOf(item);
    runNodeView(item, NodeEvent::Expanding);
  });

  Grid = new QTableView(this);
  Grid->setObjectName("Grid");
  Grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  Grid->horizontalHeader()->hide();
  Grid->verticalHeader()->hide();
  Grid->verticalHeader()->setDefaultSectionSize(Grid->fontMetrics().height() + 3);
  Grid->hide();

  REdit = new QTextEdit(this);
  REdit->setObjectName("REdit");
  REdit->setReadOnly(true);
  REdit->hide();

  auto* middle = new QWidget(this);
  ViewArea = middle;
  middle->setObjectName("ViewArea");
  auto* middleLayout = new QVBoxLayout(middle);
  middleLayout->setContentsMargins(0, 0, 0, 0);
  middleLayout->setSpacing(0);
  middleLayout->addWidget(Grid);
  middleLayout->addWidget(REdit);
  middle->setMinimumWidth(60);

  FilesBox = new QListWidget(this);
  FilesBox->setObjectName("FilesBox");
  FilesBox->hide();
  connect(FilesBox, &QListWidget::currentRowChanged, this, [this] { updateCmdBox(); });

  FileSplitter = new QSplitter(Qt::Horizontal, this);
  FileSplitter->setObjectName("FileSplitter");
  FileSplitter->setHandleWidth(4);
  FileSplitter->addWidget(middle);
  FileSplitter->addWidget(FilesBox);
  FileSplitter->setStretchFactor(0, 1);
  FileSplitter->setStretchFactor(1, 0);
  FileSplitter->setChildrenCollapsible(false);

  Splitter3 = new QSplitter(Qt::Horizontal, this);
  Splitter3->setObjectName("Splitter3");
  Splitter3->setHandleWidth(6);
  Splitter3->addWidget(Tree);
  Splitter3->addWidget(FileSplitter);
  Splitter3->setStretchFactor(0, 0);
  Splitter3->setStretchFactor(1, 1);
  Splitter3->setChildrenCollapsible(false);

  Splitter1 = new QSplitter(Qt::Horizontal, this);
  Splitter1->setObjectName("Splitter1");
  Splitter1->setHandleWidth(6);
  Splitter1->addWidget(CmdBox);
  Splitter1->addWidget(Splitter3);
  Splitter1->setStretchFactor(0, 0);
  Splitter1->setStretchFactor(1, 1);
  Splitter1->setChildrenCollapsible(false);

  MainEdit = new QPlainTextEdit(this);
  MainEdit->setObjectName("MainEdit");
  MainEdit->setReadOnly(true);
  MainEdit->setLineWrapMode(QPlainTextEdit::NoWrap);
  MainEdit->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  MainEdit->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(MainEdit, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    QMenu menu(MainEdit);
    menu.addAction("Clear", this, [this] { ws_.log.clear(); });
    menu.addSeparator();
    QAction* trace = menu.addAction("Protocol trace...", this, &TMainForm::showTrace);
    trace->setShortcut(QKeySequence("Ctrl+T"));
    menu.exec(MainEdit->viewport()->mapToGlobal(pos));
  });

  Splitter2 = new QSplitter(Qt::Vertical, this);
  Splitter2->setObjectName("Splitter2");
  Splitter2->setHandleWidth(4);
  Splitter2->addWidget(Splitter1);
  Splitter2->addWidget(MainEdit);
  Splitter2->setStretchFactor(0, 1);
  Splitter2->setStretchFactor(1, 0);
  Splitter2->setChildrenCollapsible(false);
  setCentralWidget(Splitter2);

  MainStatus = new QLabel(kStatusNoConnections, this);
  MainStatus->setObjectName("MainStatus");
  statusBar()->addWidget(MainStatus, 1);
  statusBar()->setSizeGripEnabled(true);

  // Design sizes: list 225, tree 218, file list 123, log 90 high.
  Splitter1->setSizes({225, 1305 - 225 - 6});
  Splitter3->setSizes({218, 1305 - 225 - 6 - 218 - 6});
  FileSplitter->setSizes({1305 - 225 - 6 - 218 - 6 - 123 - 4, 123});
  Splitter2->setSizes({675 - 90 - 4, 90});
  FilesBox->resize(123, FilesBox->height());

  MainTimer = new QTimer(this);
  MainTimer->setObjectName("MainTimer");
  MainTimer->setInterval(kMainTimerMs);
  connect(MainTimer, &QTimer::timeout, this, &TMainForm::MainTimerTimer);

  RefTimer = new QTimer(this);
  RefTimer->setObjectName("RefTimer");
  connect(RefTimer, &QTimer::timeout, this, &TMainForm::RefTimerTimer);

  auto* traceShortcut = new QShortcut(QKeySequence("Ctrl+T"), this);
  connect(traceShortcut, &QShortcut::activated, this, &TMainForm::showTrace);
}

void TMainForm::wireSupervisor() {
  ws_.log.setListener([this] { syncLog(); });
  ws_.link.setTrace([this](const TraceEvent& e) { trace_.add(e); });
  ws_.supervisor.onTreeCleared = [this] {
    Tree->clear();
    // Nothing on show belongs to a CPU in the tree any more.
    hideDataViews();
  };
  ws_.supervisor.onCpuAdded = [this](uint8_t cpu) { addNode(nullptr, BuildCpuBranch(cpu)); };
  ws_.supervisor.onStatus = [this](const std::string& text) {
    MainStatus->setText(latin1(text));
    MainStatus->repaint();
  };
  ws_.supervisor.onDeviceLost = [this] {
    // Said in the log too, so that a vanished device is not mistaken for one never found.
    ws_.log.addLine("Device " + ws_.supervisor.deviceId + " lost");
    hideDataViews();
    for (const auto& listener : deviceLost_) listener();
  };
}

void TMainForm::readSettings() {
  const QRect design(406, 160, 1305, 675);
  std::string error;
  if (!settings_.loadFile(settingsFile_, WindowRect{design.x(), design.y(), design.width(), design.height()}, &error)) {
    ws_.log.addLine("Cannot read the settings file " + settingsFile_ + ": " + error + "; the defaults are used.");
  }
  for (const std::string& line : ws_.applySettings(settings_)) ws_.log.addLine(line);
  RefTimer->setInterval(ws_.refreshInterval * 1000);
  if (deviceOverride_) ws_.supervisor.deviceId = *deviceOverride_;
  instructionSets_ = settings_.instructionSets;

  std::vector<WindowRect> screens;
  for (const QScreen* s : QGuiApplication::screens()) {
    const QRect a = s->availableGeometry();
    screens.push_back(WindowRect{a.x(), a.y(), a.width(), a.height()});
  }
  const WindowRect r = PlaceOnScreens(settings_.bounds, screens);
  setGeometry(r.left, r.top, r.width, r.height);
  setWindowState(settings_.maximized ? Qt::WindowMaximized : Qt::WindowNoState);
}

void TMainForm::writeSettings() {
  settings_.binaryMode = ws_.link.BinaryMode;
  settings_.blockSize = ws_.link.BlockSize;
  settings_.refreshInterval = ws_.refreshInterval;
  settings_.instructionSets = instructionSets_;
  settings_.maximized = isMaximized();
  QRect g = isMaximized() ? normalGeometry() : geometry();
  if (g.isValid()) settings_.bounds = WindowRect{g.x(), g.y(), g.width(), g.height()};
  std::string error;
  if (!settings_.saveFile(settingsFile_, &error)) {
    std::fprintf(stderr, "tessvane: cannot write the settings file %s: %s\n", settingsFile_.c_str(), error.c_str());
  }
}

void TMainForm::closeEvent(QCloseEvent* event) {
  if (!closing_) {
    closing_ = true;
    MainTimer->stop();
    RefTimer->stop();
    ws_.supervisor.shutdown();
    writeSettings();
    if (TraceForm) TraceForm->close();
  }
  event->accept();
}

// ----- the message log -----

void TMainForm::syncLog() {
  const std::string& text = ws_.log.text();
  QTextCursor cursor(MainEdit->document());
  cursor.movePosition(QTextCursor::End);
  if (text.size() >= shownLog_.size() && text.compare(0, shownLog_.size(), shownLog_) == 0) {
    const std::string_view added = std::string_view(text).substr(shownLog_.size());
    cursor.insertText(logText(added));
    shownLog_.append(added);
  } else if (text.size() + 1 == shownLog_.size() && shownLog_.compare(0, text.size(), text) == 0) {
    if (shownLog_.back() != '\r') cursor.deletePreviousChar();
    shownLog_.pop_back();
  } else {
    MainEdit->setPlainText(logText(text));
    shownLog_ = text;
  }
  MainEdit->moveCursor(QTextCursor::End);
  MainEdit->ensureCursorVisible();
}

// ----- the tree -----

QTreeWidgetItem* TMainForm::selectedItem() const {
  QTreeWidgetItem* item = Tree->currentItem();
  return item && item->isSelected() ? item : nullptr;
}

NodeRef TMainForm::nodeRef(QTreeWidgetItem* item) const {
  NodeRef r;
  if (!item) return r;
  r.node = nodeOf(item);
  r.item = item;
  const QTreeWidgetItem* root = item;
  while (root->parent()) root = root->parent();
  r.cpu = root->data(0, kRefRole).toInt();
  return r;
}

std::optional<NodeRef> TMainForm::selectedNode() const {
  QTreeWidgetItem* item = selectedItem();
  if (!item) return std::nullopt;
  return nodeRef(item);
}

void TMainForm::runNodeView(QTreeWidgetItem* item, NodeEvent event) {
  if (!item || closing_) return;
  const auto it = nodeViews_.find({item->data(0, kKindRole).toInt(), event});
  if (it == nodeViews_.end() || !it->second) return;
  it->second(nodeRef(item));
}

TreeNode TMainForm::nodeOf(const QTreeWidgetItem* item) {
  TreeNode n;
  if (!item) return n;
  n.text = item->text(0).toStdString();
  n.kind = static_cast<NodeKind>(item->data(0, kKindRole).toInt());
  n.selector = item->data(0, kSelectorRole).toUInt();
  n.ref = item->data(0, kRefRole).toUInt();
  return n;
}

QTreeWidgetItem* TMainForm::addNode(QTreeWidgetItem* parent, const TreeNode& node) {
  auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(Tree);
  item->setText(0, QString::fromStdString(node.text));
  item->setData(0, kKindRole, node.kind);
  item->setData(0, kSelectorRole, node.selector);
  item->setData(0, kRefRole, node.ref);
  for (const TreeNode& child : node.children) addNode(item, child);
  return item;
}

void TMainForm::selectCpuOf(const QTreeWidgetItem* item) {
  if (!item) item = selectedItem();
  if (!item) return;
  while (item->parent()) item = item->parent();
  ws_.selectCpu(item->data(0, kRefRole).toInt());
  Tree->viewport()->update();
}

void TMainForm::hideDataViews() {
  REdit->hide();
  Grid->hide();
  if (shownWidget_) shownWidget_->hide();
  FilesBox->clear();
  FilesBox->hide();
  viewRefresh_ = nullptr;
  viewCpu_ = -1;
  Tree->viewport()->update();
  updateCmdBox();
}

void TMainForm::setGridModel(QAbstractItemModel* model) {
  Grid->setModel(model);
  // A new model brings a new selection model: follow its current cell.
  if (QItemSelectionModel* sel = Grid->selectionModel())
    connect(sel, &QItemSelectionModel::currentChanged, this, [this] { updateCmdBox(); });
  updateCmdBox();
}

QString TMainForm::gridCell(int row, int column) const {
  const QAbstractItemModel* model = Grid->model();
  if (!model || row < 0 || column < 0 || row >= model->rowCount() || column >= model->columnCount()) return {};
  return model->index(row, column).data(Qt::DisplayRole).toString();
}

int TMainForm::gridCurrentRow() const {
  const QModelIndex current = Grid->currentIndex();
  return current.isValid() ? current.row() : -1;
}

void TMainForm::showLines(const ViewLines& lines) {
  Grid->hide();
  if (shownWidget_) shownWidget_->hide();
  ShowViewLines(REdit, lines);
  REdit->show();
}

void TMainForm::showTableModel(QAbstractItemModel* model, bool visible) {
  REdit->hide();
  if (shownWidget_) shownWidget_->hide();
  if (Grid->model() != model) setGridModel(model);
  if (visible) Grid->show();
}

void TMainForm::showWidget(QWidget* widget) {
  REdit->hide();
  Grid->hide();
  if (shownWidget_ && shownWidget_ != widget) shownWidget_->hide();
  shownWidget_ = widget;
  if (!widget) return;
  if (widget->parentWidget() != ViewArea) {
    widget->setParent(ViewArea);
    ViewArea->layout()->addWidget(widget);
  }
  widget->show();
}

bool TMainForm::filesBoxHidden() const { return FilesBox->isHidden(); }

void TMainForm::refreshView() {
  if (viewRefresh_) viewRefresh_();
}

// ----- the command list -----

CommandSettings TMainForm::commandSettings() const {
  CommandSettings s;
  s.deviceId = ws_.supervisor.deviceId;
  s.binaryMode = ws_.link.BinaryMode;
  s.refreshInterval = ws_.refreshInterval;
  s.autoRefresh = autoRefresh_;
  // The size in use: a stored size the mode cannot carry moves the largest block that fits.
  s.blockSize = ws_.link.BlockSize > 0 ? std::min(ws_.link.BlockSize, ws_.link.MaxBlockSize()) : ws_.link.BlockSize;
  return s;
}

CommandContext TMainForm::commandContext() const {
  CommandContext c;
  c.connectionState = ws_.supervisor.ConnectionState;
  if (const QTreeWidgetItem* item = selectedItem()) {
    c.nodeSelected = true;
    c.nodeKind = static_cast<NodeKind>(item->data(0, kKindRole).toInt());
    c.nodeRef = item->data(0, kRefRole).toUInt();
    for (const QTreeWidgetItem* p = item; p; p = p->parent()) {
      if (p->data(0, kKindRole).toInt() == NodeProcess) {
        c.hasProcessNode = true;
        c.processNodeText = p->text(0).toStdString();
        break;
      }
    }
  }
  c.gridShown = !Grid->isHidden();
  c.gridRow = gridCurrentRow();
  if (c.gridRow >= 0) {
    c.gridCell0 = gridCell(c.gridRow, 0).toStdString();
    c.gridCell1 = gridCell(c.gridRow, 1).toStdString();
  }
  c.filesShown = !FilesBox->isHidden();
  c.fileSelected = FilesBox->currentItem() != nullptr && FilesBox->currentItem()->isSelected();
  c.selectors = &settings_.selectors;
  return c;
}

void TMainForm::updateCmdBox() {
  if (CmdBox) CmdBox->viewport()->update();
}

void TMainForm::MainTimerTimer() {
  // Never inside an operation that lets the window run between its exchanges.
  if (closing_ || ws_.operationRunning()) return;
  ws_.supervisor.tick();
  updateCmdBox();
}

void TMainForm::RefTimerTimer() {
  if (closing_ || refreshing_ || !autoRefresh_) return;
  // Never in the middle of another operation or its dialog.
  if (ws_.supervisor.ConnectionState != Connected || !ws_.idle() || QApplication::activeModalWidget()) return;
  if (!viewRefresh_) return;
  refreshing_ = true;
  viewRefresh_();
  refreshing_ = false;
}

void TMainForm::CmdBoxDblClick() {
  const QListWidgetItem* item = CmdBox->currentItem();
  if (!item || closing_) return;
  EnabledCommands = tv::EnabledCommands(commandContext());
  const QByteArray text = item->text().toLatin1();
  const int number = CommandToRun(std::string_view(text.constData(), static_cast<size_t>(text.size())), EnabledCommands);
  if (number != 0) runCommand(number);
}

bool TMainForm::registerCommand(CommandNumberValue number, std::function<void()> run) {
  if (number < CmdLoadObject || number > CmdPerformanceMonitor) return false;
  handlers_[static_cast<size_t>(number)] = std::move(run);
  return true;
}

void TMainForm::registerNodeView(NodeKind kind, NodeEvent event, std::function<void(const NodeRef&)> view) {
  nodeViews_[{static_cast<int>(kind), event}] = std::move(view);
}

void TMainForm::registerTreeAction(TreeAction action, std::function<void()> run) {
  treeActions_[action] = std::move(run);
}

void TMainForm::runTreeAction(TreeAction action) {
  const auto it = treeActions_.find(action);
  if (it != treeActions_.end() && it->second) {
    it->second();
  } else {
    ws_.log.addLine("\"" + TreeActionCaption(action).toStdString() + "\" is not available in this build.");
  }
  updateCmdBox();
}

void TMainForm::addDeviceLostListener(std::function<void()> listener) { deviceLost_.push_back(std::move(listener)); }

void TMainForm::notAvailable(int number) {
  for (std::string_view item : CommandItems()) {
    if (CommandNumber(item) == number) {
      ws_.log.addLine("\"" + CommandCaption(item) + "\" is not available in this build.");
      return;
    }
  }
}

void TMainForm::runCommand(int number) {
  switch (number) {
    case CmdSelectors: selectorsCommand(); break;
    case CmdInstructionSets: instructionSetsCommand(); break;
    case CmdUseUsbDevice: useDeviceCommand(); break;
    case CmdUsePcieDevice: pcieCommand(); break;
    case CmdBinaryMode: binaryModeCommand(); break;
    case CmdRefreshInterval: refreshIntervalCommand(); break;
    case CmdAutorefresh: autorefreshCommand(); break;
    case CmdBlockSize: blockSizeCommand(); break;
    case CmdSendCommand: sendCommand(); break;
    case CmdRefresh: refreshCommand(); break;
    case CmdExit: close(); break;
    default:
      if (number > 0 && number < kCommandNumbers && handlers_[static_cast<size_t>(number)]) {
        handlers_[static_cast<size_t>(number)]();
      } else {
        notAvailable(number);
      }
      break;
  }
  updateCmdBox();
}

void TMainForm::selectorsCommand() {
  SelectorsDlg->setValues(settings_.selectors);
  if (SelectorsDlg->exec() != QDialog::Accepted) return;
  settings_.selectors = SelectorsDlg->values();
  ws_.supervisor.systemRegistersSelector = settings_.selectors.systemRegisters();
}

void TMainForm::instructionSetsCommand() {
  ISetDlg->setItems(instructionSets_);
  if (ISetDlg->exec() != QDialog::Accepted) return;
  instructionSets_ = ISetDlg->items();
}

void TMainForm::useDeviceCommand() {
  MainTimer->stop();
  ws_.link.closeDevice();
  DeviceDlg->setStoredDevice(ws_.supervisor.deviceId);
  if (DeviceDlg->exec() == QDialog::Accepted) {
    ws_.supervisor.deviceId = DeviceDlg->device();
    settings_.device = ws_.supervisor.deviceId;
  }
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
  ws_.link.BinaryMode = !ws_.link.BinaryMode;
  const std::string note = BlockSizeNote(ws_.link.BlockSize, ws_.link.BinaryMode);
  if (!note.empty()) ws_.log.addLine(note);
}

void TMainForm::refreshIntervalCommand() {
  QString value = QString::number(ws_.refreshInterval);
  if (!InputQuery(this, "Refresh interval", "New value in sec.", value)) return;
  ws_.refreshInterval = RefreshIntervalFromEntry(value.toLatin1().toStdString(), ws_.refreshInterval);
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
  ws_.link.BlockSize = entry.value;
  updateCmdBox();
  if (!entry.message.empty()) QMessageBox::information(this, "Transmission block size", latin1(entry.message));
}

void TMainForm::sendCommand() {
  QString value;
  if (!InputQuery(this, "Send command", "Command:", value)) return;
  if (closing_) return;
  const std::string line = RawCommandLine(value.toLatin1().toStdString());
  BusyLease busy = ws_.busy();
  ws_.supervisor.CheckReceiver();
  ws_.link.WriteRaw(line.data(), line.size());
}

void TMainForm::refreshCommand() {
  const auto tree = treeActions_.find(TreeAction::Refresh);
  if (tree != treeActions_.end() && tree->second) tree->second();
  refreshView();
}

void TMainForm::showTrace() {
  if (!TraceForm) return;
  TraceForm->show();
  TraceForm->raise();
  TraceForm->activateWindow();
}

}  // namespace tv
