/*
 * Builds the main window's widgets and ties them to the workspace, which holds the link, the
 * supervisor and the message log. The constructor lays out the controls, attaches the callbacks,
 * loads the settings and only then starts the timer that drives the supervisor. From there, tree
 * signals first switch the CPU route and then run node views, while supervisor callbacks fill or
 * clear the tree and the status bar. Log changes arrive through a listener that mirrors the text
 * into the log control. Closing stops the timers, tells the listeners, shuts the supervisor down
 * and saves the settings, in that order; the destructor detaches the callbacks before the members
 * they use are destroyed.
 */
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

#include "host/view_widgets.h"
#include "link/text_parse.h"
#include "shell/window_placement.h"
#include "window/command_box.h"
#include "window/device_dialog.h"
#include "window/entry_dialog.h"
#include "window/instruction_sets_dialog.h"
#include "window/selectors_dialog.h"
#include "window/trace_window.h"

namespace tv {

namespace {

// Each byte becomes the character with the same code, so no input can fail to convert; the
// explicit length keeps embedded zero bytes.
QString latin1(const std::string& s) { return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size())); }

// The log shows printable characters, line feeds and tabs; carriage returns
// and the other control bytes from the target (the status byte after drained
// output among them) are left out rather than drawn as boxes.
bool shownInLog(unsigned char c) { return c == '\n' || c == '\t' || (c >= 0x20 && c < 0x7F) || c >= 0xA0; }

// The result can be shorter than the input, so positions in the drawn text do not match positions
// in the raw log.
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
  // The form is also the QObject parent, which deletes the delegate; setItemDelegate does not take
  // ownership.
  explicit TreeDelegate(TMainForm* form) : QStyledItemDelegate(form), form_(form) {}

 protected:
  // The base class fills the option from the item first; the colours and the bold font set
  // afterwards would otherwise be overwritten.
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    // Only the top-level node is asked for the CPU number, so a node at any depth takes the colour
    // of its branch.
    QModelIndex root = index;
    while (root.parent().isValid()) root = root.parent();
    const int cpu = root.data(TMainForm::kRefRole).toInt();
    const Link& link = form_->link();
    // The CPU number of the branch.
    const bool current = form_->workspace().prefix().reaches(cpu, link.LocalCpu);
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

// The order matters: the callbacks and the settings both use controls made by buildLayout, and the
// log listener is attached before readSettings so that its messages reach the log control.
TMainForm::TMainForm(const MainFormOptions& options, QWidget* parent)
    : QMainWindow(parent), settingsFile_(options.settingsFile), deviceOverride_(options.device) {
  setObjectName("MainForm");
  setWindowTitle("Tessvane");
  buildLayout();
  registerHostCommands();
  wireSupervisor();
  readSettings();

  // The dialogs, in the order the tool creates its windows.
  ISetDlg = new TISetDlg(this);
  SelectorsDlg = new TSelectorsDlg(this);
  DeviceDlg = new TDeviceDlg(this);
  TraceForm = new TTraceForm(trace_, this);
  // Long operations let the window handle its events between exchanges.
  ws_.processEvents = [] { QApplication::processEvents(); };

  // Started last, so that no tick can find a dialog pointer still null.
  MainTimer->start();
}

// Child widgets are deleted by the base class destructor, after the members of this class are
// gone. A child that uses a member therefore has to be deleted here by hand.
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
  // The callbacks are already detached, so nothing in this shutdown reaches the tree, the status
  // label or the listeners. After a normal close it is the second call, closeEvent having made the
  // first.
  ws_.supervisor.shutdown();
}

// The splitters nest: Splitter2 stacks Splitter1 above the log, Splitter1 puts the command list
// beside Splitter3, Splitter3 puts the tree beside FileSplitter, and that one holds the view area
// and the file list. Both timers are created here but not started.
void TMainForm::buildLayout() {
  resize(1305, 675);

  CmdBox = new TCommandBox(this);
  // Describing a line also records its enabled flag, so EnabledCommands follows what was last
  // described. The range check keeps a number outside the array from being written.
  CmdBox->describe = [this](const CommandItem& item) {
    const CommandLine line = commands_.describe(item, commandSettings(), commandContext());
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
  // Long process names are shown whole: the column follows its widest node
  // and the tree scrolls sideways.
  Tree->header()->setStretchLastSection(false);
  Tree->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
  Tree->setTextElideMode(Qt::ElideNone);
  // The item is null when no current node is left; the CPU route then stays as it was, but the
  // command list and runNodeView are still called.
  connect(Tree, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
    // The node the selection moves to decides the CPU (it may not count as
    // selected yet while the mouse button is still down).
    if (item) selectCpuOf(item);
    updateCmdBox();
    runNodeView(item, NodeEvent::Selected);
  });
  connect(Tree, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) {
    // A click on a node that did not become the selected one runs no view.
    if (item != selectedItem()) return;
    runNodeView(item, NodeEvent::Clicked);
  });
  connect(Tree, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) {
    // Expanding a node need not select it, so the route is moved to its CPU before the view runs.
    selectCpuOf(item);
    runNodeView(item, NodeEvent::Expanding);
  });
  connect(Tree, &QTreeWidget::itemDoubleClicked, this,
          [this](QTreeWidgetItem* item) { runNodeView(item, NodeEvent::DoubleClicked); });
  Tree->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(Tree, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    // exec blocks until the menu closes, and the menu is destroyed when this handler returns. The
    // position is relative to the viewport, hence the mapping through it.
    const std::unique_ptr<QMenu> menu = popupMenu(CommandPlace::Tree);
    if (!menu->isEmpty()) menu->exec(Tree->viewport()->mapToGlobal(pos));
  });

  Grid = NewDataTable(this);
  Grid->setObjectName("Grid");
  Grid->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(Grid, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    const std::unique_ptr<QMenu> menu = popupMenu(CommandPlace::Table);
    if (!menu->isEmpty()) menu->exec(Grid->viewport()->mapToGlobal(pos));
  });
  connect(Grid, &QAbstractItemView::doubleClicked, this, [this] {
    // Looked up at each double click, so the handler can be replaced or cleared at any time
    // without reconnecting.
    if (tableActivated_) tableActivated_();
  });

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
  FilesBox->setContextMenuPolicy(Qt::ActionsContextMenu);
  connect(FilesBox, &QListWidget::currentRowChanged, this, [this] { updateCmdBox(); });
  connect(FilesBox, &QListWidget::itemSelectionChanged, this, [this] { followFileSelection(); });

  FileSplitter = new QSplitter(Qt::Horizontal, this);
  FileSplitter->setObjectName("FileSplitter");
  FileSplitter->setHandleWidth(4);
  FileSplitter->addWidget(middle);
  FileSplitter->addWidget(FilesBox);
  // Extra width goes to the view area; the file list keeps its own.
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
  // Each width is what the outer splitter leaves after its handle: 1305 - 225 - 6 = 1074 for
  // Splitter3, 1074 - 218 - 6 = 850 for FileSplitter, and 850 - 123 - 4 = 723 for the view area.
  // Changing a handle width or a design size means changing every sum that contains it.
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

  // The menu action with the same keys exists only while the log's popup is open; this shortcut
  // serves the rest of the time.
  auto* traceShortcut = new QShortcut(QKeySequence("Ctrl+T"), this);
  connect(traceShortcut, &QShortcut::activated, this, &TMainForm::showTrace);
}

// These callbacks capture the window, so one added here also has to be cleared in the destructor.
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
    // Draws the label at once instead of at the next pass of the event loop, so the text shows
    // even while the caller keeps the thread busy.
    MainStatus->repaint();
  };
  ws_.supervisor.onDeviceLost = [this] {
    // Said in the log too, so that a vanished device is not mistaken for one never found.
    ws_.log.addLine("Device " + ws_.supervisor.deviceId + " lost");
    hideDataViews();
    for (const auto& listener : deviceLost_) listener();
  };
}

// A file that cannot be read is logged and start-up goes on; the design rectangle is handed to the
// loader as the default bounds.
void TMainForm::readSettings() {
  const QRect design(406, 160, 1305, 675);
  std::string error;
  if (!settings_.loadFile(settingsFile_, WindowRect{design.x(), design.y(), design.width(), design.height()}, &error)) {
    ws_.log.addLine("Cannot read the settings file " + settingsFile_ + ": " + error + "; the defaults are used.");
  }
  for (const std::string& line : ws_.applySettings(settings_)) ws_.log.addLine(line);
  // The interval is kept in seconds and the timer takes milliseconds: 5 becomes 5000.
  RefTimer->setInterval(ws_.refreshInterval * 1000);
  // Set after applySettings so that the device of this run wins. settings_ is left alone, so the
  // override is not written back as the stored device.
  if (deviceOverride_) ws_.supervisor.deviceId = *deviceOverride_;
  instructionSets_ = settings_.instructionSets;

  std::vector<WindowRect> screens;
  for (const QScreen* s : QGuiApplication::screens()) {
    const QRect a = s->availableGeometry();
    screens.push_back(WindowRect{a.x(), a.y(), a.width(), a.height()});
  }
  const WindowRect r = PlaceOnScreens(settings_.bounds, screens);
  // The normal geometry is set before the window state, so a maximized window has a place to
  // return to.
  setGeometry(r.left, r.top, r.width, r.height);
  setWindowState(settings_.maximized ? Qt::WindowMaximized : Qt::WindowNoState);
}

// Copies back only what can change outside settings_; its other fields are saved as they stand
// there.
void TMainForm::writeSettings() {
  settings_.binaryMode = ws_.link.BinaryMode;
  settings_.blockSize = ws_.link.BlockSize;
  settings_.refreshInterval = ws_.refreshInterval;
  settings_.instructionSets = instructionSets_;
  settings_.maximized = isMaximized();
  // A maximized window stores the rectangle it would be restored to, not the full screen. An
  // invalid rectangle leaves the earlier bounds in place.
  QRect g = isMaximized() ? normalGeometry() : geometry();
  if (g.isValid()) settings_.bounds = WindowRect{g.x(), g.y(), g.width(), g.height()};
  std::string error;
  if (!settings_.saveFile(settingsFile_, &error)) {
    std::fprintf(stderr, "tessvane: cannot write the settings file %s: %s\n", settingsFile_.c_str(), error.c_str());
  }
}

void TMainForm::closeEvent(QCloseEvent* event) {
  // The flag is set before the steps, so a second or nested close is merely accepted. The timers
  // stop first so that no tick comes in between, and the shutdown listeners run before the
  // supervisor is shut down.
  if (!closing_) {
    closing_ = true;
    MainTimer->stop();
    RefTimer->stop();
    for (const auto& listener : shutdown_) listener();
    ws_.supervisor.shutdown();
    writeSettings();
    if (TraceForm) TraceForm->close();
  }
  event->accept();
}

// ----- the message log -----

void TMainForm::syncLog() {
  // shownLog_ is the raw text already mirrored. Text that merely grew is appended, text one byte
  // shorter is cut at the end, and anything else redraws the whole log. With "ab" shown and "abcd"
  // in the log, only "cd" is inserted.
  const std::string& text = ws_.log.text();
  QTextCursor cursor(MainEdit->document());
  cursor.movePosition(QTextCursor::End);
  if (text.size() >= shownLog_.size() && text.compare(0, shownLog_.size(), shownLog_) == 0) {
    const std::string_view added = std::string_view(text).substr(shownLog_.size());
    cursor.insertText(logText(added));
    // The raw bytes are recorded, not the filtered ones, because the next comparison is against
    // the raw log.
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

void TMainForm::showTrace() {
  // The pointer is null before the constructor has made the window and after the destructor has
  // deleted it.
  if (!TraceForm) return;
  TraceForm->show();
  TraceForm->raise();
  TraceForm->activateWindow();
}

}  // namespace tv
