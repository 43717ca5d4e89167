// gui_tour: drives the main window with all its features through the real
// widgets against the simulated target, the way a user goes round the tool:
// connect, every node kind's view on every CPU, a memory grid paged through a
// 16 MiB object, an object saved to a file with progress, a debugging session
// on a demonstration process (open, step, run, close), the performance
// monitor for a few seconds with a faulty value typed into it, and closing
// the window. Any step that does not
// do what it should is reported and makes the exit status 1.
//
//   gui_tour [--screenshots DIR] [--monitor-ms MS]
//
// With --screenshots the main window, the debugger and the performance
// monitor are saved as PNG pictures into DIR at the moments they show the
// most. scripts/gui_tour.sh runs it on a virtual X display under the
// sanitizers; scripts/screenshots.sh makes the pictures for the README.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QComboBox>
#include <QElapsedTimer>
#include <QInputDialog>
#include <QPointer>
#include <QProgressDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QTabBar>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <QTextEdit>
#include <QTreeWidget>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <string>

#include "browser/widgets/memory_grid.h"
#include "browser/widgets/object_browser.h"
#include "debugger/widgets/debug_form.h"
#include "debugger/widgets/debugger_feature.h"
#include "link/text_parse.h"
#include "ops/widgets/ops_dialogs.h"
#include "ops/widgets/ops_feature.h"
#include "perfmon/widgets/perfmon_feature.h"
#include "perfmon/widgets/pmon_form.h"
#include "shell/command_list.h"
#include "sim/world.h"
#include "support/device_backends.h"
#include "window/command_box.h"
#include "window/sim_window.h"
#include "support/test_paths.h"


namespace tv {
namespace {

// Closes every modal dialog the tour does not expect, recording its title
// and, for a message box, its text. Progress windows are expected: long
// listings and transfers show one while they run, and it closes itself.
class UnexpectedDialogs : public QObject {
 public:
  UnexpectedDialogs() { QApplication::instance()->installEventFilter(this); }
  ~UnexpectedDialogs() override { QApplication::instance()->removeEventFilter(this); }
  int count = 0;
  std::string seen;
  // Dialogs the tour opens on purpose: not counted; closed the same way
  // unless an answer waits for them.
  int expected = 0;
  // What the next expected dialogs are answered with (instead of a reject).
  std::deque<std::function<void(QWidget*)>> answers;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Show || !watched->isWidgetType()) return false;
    auto* w = static_cast<QWidget*>(watched);
    if (!w->isWindow() || !w->isModal() || qobject_cast<QProgressDialog*>(w) || qobject_cast<ProgressWindow*>(w))
      return false;
    if (expected > 0) {
      --expected;
    } else {
      ++count;
      seen += " \"" + w->windowTitle().toStdString() + "\"";
      if (auto* box = qobject_cast<QMessageBox*>(w)) seen += " [" + box->text().toStdString() + "]";
    }
    QPointer<QWidget> target(w);
    if (!answers.empty()) {
      // Filled in from the dialog's own event loop, once it runs.
      QTimer::singleShot(0, this, [target, fill = std::move(answers.front())] {
        if (target) fill(target.data());
      });
      answers.pop_front();
      return false;
    }
    QTimer::singleShot(0, this, [target] {
      if (!target) return;
      if (auto* d = qobject_cast<QDialog*>(target.data())) {
        d->reject();
      } else {
        target->close();
      }
    });
    return false;
  }
};

class Tour {
 public:
  Tour(std::string shots, int monitorMs) : shots_(std::move(shots)), monitorMs_(monitorMs) {}

  int run() {
    step("connect", [&] { connect(); });
    step("every view", [&] { everyView(); });
    step("memory grid paging", [&] { memoryGrid(); });
    step("save object with progress", [&] { saveObject(); });
    step("flash erase on the selected CPU", [&] { eraseFlash(); });
    step("autorun editor", [&] { autorunEditor(); });
    step("debugger", [&] { debugger(); });
    step("performance monitor", [&] { performanceMonitor(); });
    step("close", [&] { close(); });
    sim::resetSharedTargets();
    std::printf("gui tour: %d step(s) failed, %d check(s) failed\n", failedSteps_, failures_);
    return failures_ == 0 ? 0 : 1;
  }

 private:
  // A step stops at its first failed requirement; the tour goes on with the
  // next step while the window is there.
  struct StepFailed {};

  void step(const char* name, const std::function<void()>& body) {
    if (!form_ && std::string(name) != "connect") {
      std::printf("SKIP %s (no window)\n", name);
      ++failedSteps_;
      return;
    }
    const int before = failures_;
    const int dialogsBefore = dialogs_.count;
    QElapsedTimer clock;
    clock.start();
    std::printf("== %s\n", name);
    std::fflush(stdout);
    try {
      body();
    } catch (const StepFailed&) {
    }
    if (dialogs_.count != dialogsBefore)
      fail("a dialog the tour did not expect opened", "dialogs so far:" + dialogs_.seen);
    if (failures_ != before) {
      ++failedSteps_;
      if (form_) std::printf("  the log:\n%s\n", form_->workspace().log.text().c_str());
    }
    std::printf("%s %s (%.1f s)\n", failures_ == before ? "ok" : "FAILED", name, clock.elapsed() / 1000.0);
    std::fflush(stdout);
  }
  void fail(const std::string& what, const std::string& detail = "") {
    ++failures_;
    std::printf("  FAIL: %s%s%s\n", what.c_str(), detail.empty() ? "" : ": ", detail.c_str());
    std::fflush(stdout);
  }
  // A check the rest of the step can go on without.
  bool check(bool ok, const std::string& what, const std::string& detail = "") {
    if (!ok) fail(what, detail);
    return ok;
  }
  // A check the rest of the step needs.
  void require(bool ok, const std::string& what, const std::string& detail = "") {
    if (!check(ok, what, detail)) throw StepFailed{};
  }

  void shoot(QWidget* window, const char* name) {
    if (shots_.empty() || !window) return;
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    const QString path = QDir(QString::fromStdString(shots_)).filePath(QString::fromLatin1(name) + ".png");
    check(window->grab().save(path), "screenshot written", path.toStdString());
  }

  QTreeWidget* tree() const { return form_->tree(); }
  QTreeWidgetItem* child(QTreeWidgetItem* parent, int kind) const {
    for (int i = 0; parent && i < parent->childCount(); ++i)
      if (parent->child(i)->data(0, TMainForm::kKindRole).toInt() == kind) return parent->child(i);
    return nullptr;
  }
  QTreeWidgetItem* process(int cpuIndex, const QString& name) const {
    QTreeWidgetItem* p = child(tree()->topLevelItem(cpuIndex), NodeProcesses);
    for (int i = 0; p && i < p->childCount(); ++i)
      if (p->child(i)->text(0).startsWith(name + " ")) return p->child(i);
    return nullptr;
  }
  // Selects a node with the mouse, as a user does.
  void click(QTreeWidgetItem* item) {
    require(item != nullptr, "node present");
    tree()->scrollToItem(item);
    QApplication::processEvents();
    QTest::mouseClick(tree()->viewport(), Qt::LeftButton, {}, tree()->visualItemRect(item).center());
    require(tree()->currentItem() == item, "node selected by a click", item->text(0).toStdString());
  }
  // Selects the command's line in the command list and presses Enter on it.
  void selectCommand(int number) {
    const int row = form_->cmdBox()->rowOf(number);
    require(row >= 0, "command in the list", std::to_string(number));
    form_->cmdBox()->setCurrentRow(row);
  }
  void runCommand(int number) {
    selectCommand(number);
    QTest::keyClick(form_->cmdBox(), Qt::Key_Return);
  }
  void settle() {
    QApplication::processEvents();
    features_.objectBrowser->memoryGrid().rebuildNow();
    QApplication::processEvents();
  }
  // What the data area shows: the text view's text or the grid's row count.
  bool showsSomething() const {
    if (!form_->rEdit()->isHidden()) return !form_->rEdit()->toPlainText().trimmed().isEmpty();
    if (!form_->grid()->isHidden()) return form_->grid()->model() && form_->grid()->model()->rowCount() > 0;
    return false;
  }

  void connect() {
    // The demonstration instruction sets first and second, as the README
    // says; the performance monitor samples every 0.2 s.
    std::ofstream(dir_.file("Tessvane.ini")) << "[Instruction sets]\nSET0=" << test::ExampleFile("x16.isa")
                                             << "\nSET1=" << test::ExampleFile("x32.isa")
                                             << "\n[Performance monitor]\nRefresh=0\n";
    features_ = test::OpenOnSim(form_, target_, dir_.file("Tessvane.ini"), 1280, 800);
    require(features_.objectBrowser && features_.systemViews && features_.operations && features_.debugger &&
                features_.performanceMonitor,
            "every feature installed");
    require(test::ConnectedToSim(*form_), "connected: three CPU branches");
    features_.operations->confirm = [](const QString&) { return true; };
    features_.objectBrowser->confirm = [](const QString&) { return true; };
  }

  void everyView() {
    const int cpuKinds[] = {NodeCpu,          NodeSystemRegisters, NodeDescriptorTable, NodeInterruptTable,
                            NodeSystemErrors, NodeProcesses};
    for (int c = 0; c < tree()->topLevelItemCount(); ++c) {
      QTreeWidgetItem* cpu = tree()->topLevelItem(c);
      for (int kind : cpuKinds) {
        QTreeWidgetItem* item = kind == NodeCpu ? cpu : child(cpu, kind);
        click(item);
        settle();
        check(showsSomething(), "view of " + cpu->text(0).toStdString() + " / " + item->text(0).toStdString());
      }
      // "Files" has no view of its own; a click must leave the window sound.
      click(child(cpu, NodeFiles));
      settle();
    }
    // The process branch of CPU 01: every kind of process child.
    QTreeWidgetItem* processes = child(tree()->topLevelItem(0), NodeProcesses);
    click(processes);
    processes->setExpanded(true);
    require(test::waitFor([&] { return processes->childCount() > 1; }), "processes listed");
    QTreeWidgetItem* monitor = process(0, "Monitor");
    require(monitor != nullptr, "process Monitor listed");
    monitor->setExpanded(true);
    for (int kind : {NodeProcess, NodePso, NodeExportTable, NodeImportTable, NodeOwnedObject}) {
      QTreeWidgetItem* item = kind == NodeProcess ? monitor : child(monitor, kind);
      if (!check(item != nullptr, "Monitor has a child of kind " + std::to_string(kind))) continue;
      click(item);
      settle();
      check(showsSomething(), "view of " + item->text(0).toStdString());
    }
    check(!form_->grid()->isHidden() && features_.objectBrowser->memoryGrid().active(),
          "an owned object opens the memory grid");
  }

  // The next modal dialog gets `fill`, run before the guard's own answer.
  void answerDialog(std::function<void(QWidget*)> fill) {
    ++dialogs_.expected;
    dialogs_.answers.push_back(std::move(fill));
  }

  void memoryGrid() {
    features_.objectBrowser->viewObject(sim::sel::Big16M, 1);
    settle();
    require(features_.objectBrowser->memoryGrid().active(), "memory grid active on the 16 MiB object");
    QTableView* grid = form_->grid();
    const MemoryView& view = features_.objectBrowser->memoryGrid().view();
    grid->setFocus();
    grid->setCurrentIndex(grid->model()->index(1, 1));
    uint32_t last = view.windowStart;
    for (int page = 0; page < 8; ++page) {
      QTest::keyClick(grid, Qt::Key_PageDown);
      settle();
      if (!check(view.windowStart > last, "PageDown moves on", "page " + std::to_string(page))) break;
      last = view.windowStart;
    }
    check(form_->gridCell(1, 0).toStdString() == Hex(view.windowStart, 8), "the first row shows its offset",
          form_->gridCell(1, 0).toStdString());
    QTest::keyClick(grid, Qt::Key_End, Qt::ControlModifier);
    settle();
    const int rows = grid->model()->rowCount();
    check(form_->gridCell(rows - 1, 0).toStdString() == Hex((16u << 20) - view.bytesPerRow(), 8),
          "Ctrl+End shows the object's last row", form_->gridCell(rows - 1, 0).toStdString());
    for (int page = 0; page < 10; ++page) QTest::keyClick(grid, Qt::Key_PageUp);
    settle();
    check(view.windowStart < (16u << 20) - view.bytesPerRow() * static_cast<uint32_t>(rows - 1), "PageUp moves back");
    QTest::keyClick(grid, Qt::Key_Home, Qt::ControlModifier);
    settle();
    check(view.windowStart == 0, "Ctrl+Home goes back to the start");
    // The window as a user sees it: the tree open on CPU 01's processes, the
    // grid on the object.
    shoot(form_.get(), "main-window");
    // The object of three segments: go to an offset, then find its bytes
    // from the start, as typed into the dialogs of Ctrl+G and Ctrl+F; F3
    // finds the next match (there is only this one: the search wraps back to
    // it).
    features_.objectBrowser->viewObject(sim::sel::ThreeSegment, 1);
    settle();
    grid->setFocus();
    grid->setCurrentIndex(grid->model()->index(1, 1));
    const uint32_t at = 0x12345;
    require(view.radix == RadixMode::Byte, "the grid shows bytes");
    answerDialog([](QWidget* d) {
      static_cast<QInputDialog*>(d)->setTextValue("12345");
      static_cast<QDialog*>(d)->accept();
    });
    QTest::keyClick(grid, Qt::Key_G, Qt::ControlModifier);
    settle();
    auto selected = [&] { return view.offsetOf(grid->currentIndex().row(), grid->currentIndex().column()); };
    check(selected() == at, "Ctrl+G selects the offset typed", Hex(selected().value_or(0), 8));
    check(form_->gridCell(1, 0).toStdString() == Hex(at - at % view.bytesPerRow(), 8),
          "Ctrl+G shows the offset's row first", form_->gridCell(1, 0).toStdString());
    // Six bytes from there on, as the grid shows them (at most the row's end).
    const int column = view.cellOf(at).value_or(std::make_pair(1, 1)).second;
    std::string hex;
    for (int c = column; c < column + 6 && c <= view.layout().columns; ++c)
      hex += form_->gridCell(1, c).toStdString() + " ";
    QTest::keyClick(grid, Qt::Key_Home, Qt::ControlModifier);
    settle();
    answerDialog([hex](QWidget* d) {
      d->findChild<QLineEdit*>("FindWhat")->setText(QString::fromStdString(hex));
      d->findChild<QComboBox*>("FindKind")->setCurrentIndex(1);
      static_cast<QDialog*>(d)->accept();
    });
    QTest::keyClick(grid, Qt::Key_F, Qt::ControlModifier);
    settle();
    check(selected() == at, "Ctrl+F finds the bytes", Hex(selected().value_or(0), 8));
    QTest::keyClick(grid, Qt::Key_F3);
    settle();
    check(selected() == at, "F3 wraps to the only match", Hex(selected().value_or(0), 8));
    shoot(form_.get(), "memory-grid-find");
  }

  void saveObject() {
    // From the descriptor table listing of CPU 01: the 96 KiB object in
    // three segments, saved in link order.
    click(child(tree()->topLevelItem(0), NodeDescriptorTable));
    settle();
    QTableView* grid = form_->grid();
    require(!grid->isHidden() && grid->model(), "descriptor table listed");
    int row = -1;
    for (int r = 0; r < grid->model()->rowCount() && row < 0; ++r)
      if (grid->model()->index(r, 0).data().toString() == QString::fromStdString(Hex(sim::sel::ThreeSegment, 6))) row = r;
    require(row >= 0, "the three-segment object listed");
    grid->setCurrentIndex(grid->model()->index(row, 0));
    const std::string path = dir_.file("object.bin");
    features_.operations->askSaveFile = [&](const QString&) { return QString::fromStdString(path); };
    ProgressWindow* progress = features_.operations->progressWindow();
    bool shownWhileSaving = false;
    // While it saves, "Load object from file" is chosen too: refused with a
    // line in the log, before it asks for a file.
    bool triedSecond = false;
    bool secondRefused = false;
    int fileDialogs = 0;
    features_.operations->askOpenFile = [&](const QString&) {
      ++fileDialogs;
      return QString();
    };
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
      shownWhileSaving = shownWhileSaving || progress->isVisible();
      if (!progress->isVisible() || triedSecond) return;
      triedSecond = true;
      const size_t before = form_->workspace().log.text().size();
      selectCommand(CmdLoadObject);
      form_->CmdBoxDblClick();
      secondRefused = form_->workspace().log.text().find("Another operation is running", before) != std::string::npos;
    });
    probe.start(0);
    runCommand(CmdSaveObject);
    probe.stop();
    features_.operations->askOpenFile = {};
    check(triedSecond && secondRefused && fileDialogs == 0, "a second long operation is refused while one runs");
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    check(!ec && size == 96u * 1024, "the whole object saved", ec ? ec.message() : std::to_string(size));
    check(progress->updates() > 1, "progress reported while saving", std::to_string(progress->updates()));
    check(shownWhileSaving, "the progress window was shown while saving");
    check(progress->bar()->value() == progress->bar()->maximum(), "the progress bar reached its end");
    check(!progress->isVisible(), "the progress window closed");
    check(form_->link().LinkIdle(), "the link is idle again");
  }

  void eraseFlash() {
    // Core 02 selected, whichever file list was shown last: the erase goes to
    // CPU 02, and its verdict names it. A wrong security code erases nothing.
    click(tree()->topLevelItem(1));
    settle();
    const size_t before = form_->workspace().log.text().size();
    answerDialog([](QWidget* d) {
      static_cast<QInputDialog*>(d)->setTextValue("wrong-code");
      static_cast<QDialog*>(d)->accept();
    });
    runCommand(CmdEraseFlash);
    settle();
    const std::string log = form_->workspace().log.text().substr(before);
    check(log.find("The flash of CPU 02") != std::string::npos, "the erase went to the selected CPU", log);
    check(log.find("CPU 01") == std::string::npos, "nothing went to another CPU", log);
  }

  void autorunEditor() {
    // Readable at its first opening: every title and text fits its column,
    // the columns fit the grid, and "Run" takes no typing.
    click(tree()->topLevelItem(0));
    settle();
    std::string problems = "not opened";
    answerDialog([&problems](QWidget* d) {
      problems.clear();
      auto* g = d->findChild<QTableWidget*>();
      if (!g) {
        problems = "no grid";
      } else {
        const QFontMetrics fm = g->fontMetrics();
        int total = 0;
        for (int c = 0; c < g->columnCount(); ++c) {
          total += g->columnWidth(c);
          if (g->columnWidth(c) <= fm.horizontalAdvance(g->horizontalHeaderItem(c)->text()))
            problems += " title of column " + std::to_string(c) + " cut;";
          for (int r = 0; r < g->rowCount(); ++r) {
            if (g->item(r, c) && g->columnWidth(c) <= fm.horizontalAdvance(g->item(r, c)->text()))
              problems += " row " + std::to_string(r) + " column " + std::to_string(c) + " cut;";
            if (c == 3 && g->item(r, 3) && (g->item(r, 3)->flags() & Qt::ItemIsEditable))
              problems += " Run of row " + std::to_string(r) + " takes typing;";
          }
        }
        if (total > g->viewport()->width()) problems += " the columns are wider than the grid;";
      }
      static_cast<QDialog*>(d)->reject();
    });
    runCommand(CmdAutorunList);
    settle();
    check(problems.empty(), "the autorun editor is readable at its first opening", problems);
  }

  void debugger() {
    // Demo16 runs; stop it, then debug it: the session's first breakpoint
    // goes where it stopped, and the process waits there once started.
    QTreeWidgetItem* processes = child(tree()->topLevelItem(0), NodeProcesses);
    click(processes);
    processes->setExpanded(true);
    QTreeWidgetItem* demo = process(0, "Demo16");
    require(demo != nullptr, "Demo16 listed");
    tree()->setCurrentItem(demo);
    form_->runCommandAt("stop-process", CommandPlace::Tree);
    demo = process(0, "Demo16");
    require(demo && demo->text(0).endsWith("[suspended]"), "Demo16 stopped", demo ? demo->text(0).toStdString() : "");
    click(demo);
    TDebugForm* debug = features_.debugger->form();
    require(debug != nullptr, "debugger window made");
    debug->askParameter = [] { return std::optional<QString>(QStringLiteral("0")); };
    form_->runCommandAt("debug-process", CommandPlace::Tree);
    require(test::waitFor([&] { return debug->isVisible(); }), "the debugger opens");
    debug->resize(1100, 720);
    require(debug->DebugTab()->count() == 1, "one session tab", std::to_string(debug->DebugTab()->count()));
    QTableView* code = debug->CodeGrid();
    require(test::waitFor([&] { return code->model()->rowCount() > 0; }, 5000), "code listed",
            form_->workspace().log.text());
    bool decoded = false;
    for (int r = 0; r < code->model()->rowCount() && !decoded; ++r) {
      const QString text = code->model()->index(r, 2).data().toString();
      decoded = !text.isEmpty() && !text.startsWith("?");
    }
    check(decoded, "the code is decoded with the instruction set");
    check(debug->GPRGrid()->model()->rowCount() == 16, "X16 register grid",
          std::to_string(debug->GPRGrid()->model()->rowCount()));

    QAction* stepItem = debug->findChild<QAction*>("StepItem");
    QAction* runItem = debug->findChild<QAction*>("RunItem");
    QAction* closeItem = debug->findChild<QAction*>("CloseItem");
    require(stepItem && runItem && closeItem, "the code menu's items");
    Debugger& dbg = features_.debugger->debugger();
    const auto held = [&] { return dbg.GetBreakpointIndex(dbg.CurrentSession) >= 0; };
    require(test::waitFor(held, 5000), "Demo16 waits at the session's first breakpoint");
    // Where Demo16 stopped is a matter of timing, so which instructions get
    // stepped differs from run to run; every step must stop the process
    // again at another instruction.
    const auto ip = [&] { return dbg.sessions()[dbg.CurrentSession].ip(); };
    const auto where = [&] {
      const int r = code->currentIndex().row();
      return Hex(ip(), 8) + " (row " + code->model()->index(r, 0).data().toString().toStdString() + " " +
             code->model()->index(r, 2).data().toString().toStdString() + ")";
    };
    for (int i = 0; i < 3; ++i) {
      const uint32_t from = ip();
      const std::string before = where();
      stepItem->trigger();
      // The target reports the step's breakpoint with a later reply; the
      // supervisor's check fetches it.
      const bool moved = test::waitFor([&] { return held() && ip() != from; }, 5000);
      std::printf("  step %d from %s: %s\n", i + 1, before.c_str(), where().c_str());
      check(moved, "Step stops the process at another instruction", "step " + std::to_string(i + 1));
    }
    shoot(debug, "debugger");
    runItem->trigger();
    test::waitFor([] { return false; }, 300);
    check(debug->DebugTab()->count() == 1, "the session stays while the process runs");
    closeItem->trigger();
    QApplication::processEvents();
    check(debug->DebugTab()->count() == 0, "Close session ends the session",
          std::to_string(debug->DebugTab()->count()));
    debug->close();
    check(!debug->isVisible(), "the debugger window closes");
    check(form_->link().LinkIdle(), "the link is idle again");
  }

  void performanceMonitor() {
    runCommand(CmdPerformanceMonitor);
    TPMonForm* monitor = features_.performanceMonitor->form();
    require(monitor != nullptr && test::waitFor([&] { return monitor->isVisible(); }), "the monitor opens");
    const size_t before = monitor->monitor().records().size();
    test::waitFor([] { return false; }, monitorMs_);
    const size_t samples = monitor->monitor().records().size() - before;
    check(samples >= 2, "samples taken", std::to_string(samples));
    check(monitor->graphViews().size() == 3, "one graph per CPU", std::to_string(monitor->graphViews().size()));
    uint64_t paints = 0;
    for (const TPerfGraphView* v : monitor->graphViews()) paints += v->paints();
    check(paints > 0, "graphs painted");
    shoot(monitor, "performance-monitor");
    // A faulty accumulation time typed into its cell: warned about, and the
    // window goes on.
    QTableWidget* grid = monitor->grid();
    grid->setCurrentCell(3, 1);
    grid->editItem(grid->item(3, 1));
    QApplication::processEvents();
    auto* edit = grid->viewport()->findChild<QLineEdit*>();
    require(edit != nullptr, "the accumulation cell opens for typing");
    edit->setFocus();
    dialogs_.expected = 1;
    QTest::keyClick(edit, Qt::Key_X);
    check(test::waitFor([&] { return dialogs_.expected == 0; }, 3000), "the faulty accumulation time is warned about");
    dialogs_.expected = 0;
    test::waitFor([] { return false; }, 200);
    check(monitor->isVisible() && grid->item(3, 1)->text() == "100", "the setting stays after the warning",
          grid->item(3, 1)->text().toStdString());
    monitor->close();
    check(test::waitFor([&] { return !monitor->isVisible(); }), "the monitor closes");
  }

  void close() {
    form_->close();
    QApplication::processEvents();
    check(!form_->isVisible(), "the main window closes");
    check(!form_->link().isOpen(), "the device is closed");
    form_.reset();
  }

  std::string shots_;
  int monitorMs_;
  test::TempDir dir_;
  std::shared_ptr<sim::Target> target_;
  std::unique_ptr<TMainForm> form_;
  Features features_;
  UnexpectedDialogs dialogs_;
  int failures_ = 0;
  int failedSteps_ = 0;
};

}  // namespace
}  // namespace tv

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Tessvane");
  std::string shots;
  int monitorMs = 3000;
  const QStringList args = QApplication::arguments();
  for (int i = 1; i < args.size(); ++i) {
    if (args[i] == "--screenshots" && i + 1 < args.size()) {
      shots = args[++i].toStdString();
    } else if (args[i] == "--monitor-ms" && i + 1 < args.size()) {
      monitorMs = args[++i].toInt();
    } else {
      std::fprintf(stderr, "Usage: gui_tour [--screenshots DIR] [--monitor-ms MS]\n");
      return 2;
    }
  }
  if (!shots.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(shots, ec);
  }
  tv::test::installDeviceBackends();
  return tv::Tour(shots, monitorMs).run();
}
