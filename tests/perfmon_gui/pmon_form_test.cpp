// The performance monitor window on the offscreen platform, against the
// simulated target: the grid's look, sampling into the graphs with only the
// changed graphs repainted, the drop-down list on its cell (also scrolled),
// pausing by double-click, saving, and closing on connection loss.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>
#include <QMenu>
#include <QScrollBar>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "perfmon/widgets/pmon_form.h"
#include "link/clock.h"
#include "sim/sim_channel.h"
#include "sim/target.h"
#include "support/output_paths.h"

namespace tv {
namespace {

// SetUp prepares the simulated target and the settings file but no window; each test calls open()
// with its own CPU list. The window works on the fixture's own settings and cpus, so tests change
// or read those members directly while it lives.
struct FormFixture : ::testing::Test {
  void SetUp() override {
    target = sim::Target::create("sim");
    link.DeviceHandle = sim::makeSimChannel(target);
    link.DeviceHandle->open();
    link.LocalCpu = 1;
    // The process id keeps test processes that run at the same time out of each other's folder.
    dir = std::filesystem::temp_directory_path() / ("tessvane-pmon-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    path = (dir / "Tessvane.ini").string();
    // A user's comment line, which must still be there after the window has saved its section. The
    // temporary stream closes at the end of the statement, so the text is on disk before a window
    // is made.
    std::ofstream(path) << "; mine\n";
  }
  void TearDown() override {
    // The window goes first, while its settings file, its folder and the members it refers to
    // still exist.
    form.reset();
    std::filesystem::remove_all(dir);
  }
  void open(std::vector<uint8_t> list) {
    // The list is moved into the member because the window looks at it again when it is shown
    // later; a list local to this call would be gone by then.
    cpus = std::move(list);
    // The callback reads idle at each call, so a test can make the link busy after the window is
    // open.
    form = std::make_unique<TPMonForm>(link, log, settings, cpus, [this] { return idle; }, path);
    // Messages are collected here instead of shown in a modal box, which would hold up the test
    // until somebody confirmed it.
    form->setErrorSink([this](const QString& m) { errors.push_back(m); });
    form->show();
    // Handles the events that showing the window has queued, so that tests find the layout done.
    QApplication::processEvents();
  }
  std::shared_ptr<sim::Target> target;
  Link link;
  MessageLog log;
  PerfMonitorSettings settings;
  std::vector<uint8_t> cpus;
  bool idle = true;
  std::filesystem::path dir;
  std::string path;
  std::vector<QString> errors;
  std::unique_ptr<TPMonForm> form;
};

TEST_F(FormFixture, GridShowsBlocksWithBoldCoreRowsAndColouredPerformance) {
  open({1, 2, 5});
  QTableWidget* g = form->grid();
  // Two general rows, then nine per CPU: 2 + 3 * 9 = 29. The blocks start at rows 2, 11 and 20,
  // and the row numbers in the other tests follow from this.
  ASSERT_EQ(g->rowCount(), 29);
  EXPECT_EQ(g->item(0, 0)->text(), "Stay on top");
  EXPECT_EQ(g->item(0, 1)->text(), "No");
  EXPECT_EQ(g->item(1, 1)->text(), "0.4s");
  EXPECT_EQ(g->item(11, 1)->text(), "02");
  for (int r : {2, 11, 20}) {
    EXPECT_TRUE(g->item(r, 0)->font().bold()) << r;
    EXPECT_TRUE(g->item(r, 1)->font().bold()) << r;
    EXPECT_EQ(g->item(r, 0)->textAlignment(), Qt::AlignCenter);
  }
  EXPECT_FALSE(g->item(3, 0)->font().bold());
  EXPECT_EQ(g->item(3, 0)->textAlignment(), int(Qt::AlignLeft | Qt::AlignVCenter));
  // The last three rows of a block, offsets 6 to 8, hold the performance values. For the second
  // CPU these are rows 11 + 6 to 11 + 8.
  EXPECT_EQ(g->item(17, 1)->foreground().color(), QColor(255, 63, 0));
  EXPECT_EQ(g->item(18, 1)->foreground().color(), QColor(63, 255, 31));
  EXPECT_EQ(g->item(19, 1)->foreground().color(), QColor(0, 127, 255));
  // Accumulation, at offset 1, is typed in; switching, at offset 2, is toggled by double-click and
  // must not open an editor.
  EXPECT_TRUE(g->item(12, 1)->flags() & Qt::ItemIsEditable);
  EXPECT_FALSE(g->item(13, 1)->flags() & Qt::ItemIsEditable);
  EXPECT_EQ(form->graphViews().size(), 3u);
  // The same interval as the "0.4s" in row 1, in milliseconds.
  EXPECT_EQ(form->timer()->interval(), 400);
  EXPECT_TRUE(form->timer()->isActive());
  EXPECT_EQ(form->windowTitle(), "Performance monitor");
  // One graph per CPU, stacked, each a third of the panel.
  const int h = form->graphPanel()->height() / 3;
  EXPECT_EQ(form->graphViews()[2]->geometry().top(), 2 * h);
  EXPECT_EQ(form->graphViews()[2]->height(), h);
}

TEST_F(FormFixture, TickFillsTheCellsAndRepaintsOnlyChangedGraphs) {
  open({1, 2, 5});
  // repaint() paints at once, so the first painting of the new window is over before the ticks.
  for (auto* v : form->graphViews()) v->repaint();
  std::vector<uint64_t> paints;
  for (auto* v : form->graphViews()) paints.push_back(v->paints());
  // The first GP of the next tick (CPU 01's) gets no answer; on virtual time
  // its read time-out passes at once.
  target->setClock(std::make_shared<VirtualClock>());
  target->dropNextReply("GP");
  // The tick handler is called directly, so the test does not wait for the 400 ms timer.
  form->PMonTimerTimer();
  form->PMonTimerTimer();
  for (auto* v : form->graphViews()) v->repaint();
  // Row 8 is 2 + 6, CPU 01's first performance row. The second tick fills it, as the first one's
  // reply was lost.
  EXPECT_NE(form->grid()->item(8, 1)->text(), "0");
  // Of two ticks CPU 01 got one sample and CPU 02 both: a lost reply adds no point to its graph
  // and does not keep the CPUs after it from being sampled.
  EXPECT_EQ(form->monitor().graph(0).position(), 1);
  EXPECT_EQ(form->monitor().graph(1).position(), 2);

  // A tick while the link is busy changes no graph, so none is repainted.
  for (size_t k = 0; k < 3; ++k) paints[k] = form->graphViews()[k]->paints();
  idle = false;
  form->PMonTimerTimer();
  // Lets any repaint the tick has queued take place. Without this the counts would agree even if
  // the tick had asked for one.
  QApplication::processEvents();
  for (size_t k = 0; k < 3; ++k) EXPECT_EQ(form->graphViews()[k]->paints(), paints[k]) << k;
  EXPECT_FALSE(form->graphViews()[0]->refresh());
}

TEST_F(FormFixture, DropDownSitsOnItsCellAlsoWhenScrolled) {
  open({1, 2, 5});
  form->resize(900, 200);  // the grid must scroll
  QApplication::processEvents();
  QTableWidget* g = form->grid();
  // Scrolled to the end, a cell's place in the viewport differs from its place in the whole table.
  g->verticalScrollBar()->setValue(g->verticalScrollBar()->maximum());
  QApplication::processEvents();
  // Row 23 is the third block's start, 20, plus 3. Making a state cell current is enough to open
  // the list.
  g->setCurrentCell(23, 1);  // CPU 05's state row
  QApplication::processEvents();
  ASSERT_TRUE(form->dropDown()->isVisible());
  EXPECT_EQ(form->dropDown()->count(), 6);
  // visualItemRect allows for the scrolling, so a list placed by row number alone would miss its
  // cell here.
  EXPECT_EQ(form->dropDown()->geometry().topLeft(), g->visualItemRect(g->item(23, 1)).topLeft());
  // Stands for the user choosing entry 4 of the list; the argument is the entry's index.
  form->CombExit(4);
  EXPECT_EQ(settings.cpus[5].stateMask, 4);
  EXPECT_EQ(g->item(23, 1)->text(), "System messages");
  EXPECT_FALSE(form->dropDown()->isVisible());

  g->setCurrentCell(1, 1);
  ASSERT_TRUE(form->dropDown()->isVisible());
  // The same list widget now serves the interval cell, so its entries must have been replaced: 10
  // in place of 6.
  EXPECT_EQ(form->dropDown()->count(), 10);
  form->CombExit(0);
  // Entry 0 is 0.2 s, and the choice takes effect on the running timer at once.
  EXPECT_EQ(form->timer()->interval(), 200);
  EXPECT_EQ(g->item(1, 1)->text(), "0.2s");
}

TEST_F(FormFixture, TypingRefusesTooLongAccumulationWithAMessage) {
  open({1, 2});
  // Row 12 is the second block's start, 11, plus 1: CPU 02's accumulation.
  form->PMonGridSetEditText(12, "3000000");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].contains("too long")) << errors[0].toStdString();
  // The refused text leaves the former value in place: 10000 hundredths, that is 100.
  EXPECT_EQ(settings.cpus[2].accumulation, 10000u);
  form->PMonGridSetEditText(12, "250");
  EXPECT_EQ(errors.size(), 1u);
  // Leaving the edited cell is what sends the new value to the CPU; typing alone is not relied on
  // here.
  form->grid()->setCurrentCell(16, 1);  // writes CPU 02
  const auto r = target->world().cpu(2)->systemRegisters();
  // The low two bytes are enough: 25000 is 61A8h, stored as A8 61.
  EXPECT_EQ(uint32_t{r[0x78]} | uint32_t{r[0x79]} << 8, 25000u);
  EXPECT_EQ(form->grid()->item(12, 1)->text(), "250");
}

TEST_F(FormFixture, FaultyAccumulationTypedIntoTheCellIsWarnedAboutAndTheWindowLivesOn) {
  open({1, 2});
  // An empty function takes out the collecting sink that open() has set.
  form->setErrorSink({});  // the real warning box
  QTableWidget* g = form->grid();
  g->setCurrentCell(3, 1);
  g->editItem(g->item(3, 1));
  QApplication::processEvents();
  // The grid makes its cell editor as a child of the viewport, so it can be found only once
  // editing has begun.
  auto* edit = g->viewport()->findChild<QLineEdit*>();
  ASSERT_NE(edit, nullptr);
  form->activateWindow();
  // A widget gets the keyboard focus only in an active window, and the focus change that ends the
  // editing is part of what is tested.
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  edit->setFocus();
  ASSERT_EQ(QApplication::focusWidget(), edit);
  // The editor goes when the warning takes the focus: never while its own
  // key handling still runs.
  bool typing = false;
  bool destroyedWhileTyping = false;
  // Once set, the flag stays set: it records whether the editor was destroyed at any time during
  // the key click below.
  QObject::connect(edit, &QObject::destroyed, [&] { destroyedWhileTyping = destroyedWhileTyping || typing; });
  // Confirm every warning as the user does, once it is up.
  int warnings = 0;
  // A modal box runs an event loop of its own and the code that opened it waits. A timer still
  // fires inside that loop and can confirm the box from there.
  QTimer confirm;
  QObject::connect(&confirm, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      ++warnings;
      box->accept();
    }
  });
  confirm.start(5);
  typing = true;
  QTest::keyClick(edit, Qt::Key_X);
  typing = false;
  // The warning may come only after keyClick has returned, so events are handled for up to 20 * 10
  // ms, or until one has been seen.
  for (int i = 0; i < 20 && warnings == 0; ++i) QTest::qWait(10);
  EXPECT_FALSE(destroyedWhileTyping);
  QApplication::processEvents();
  confirm.stop();
  // Exactly one: the editor losing its focus to the box must not bring up a second warning for the
  // same text.
  EXPECT_EQ(warnings, 1);
  EXPECT_EQ(settings.cpus[1].accumulation, 10000u);
  // The grid goes on: another cell, then a good value.
  g->setCurrentCell(12, 1);
  QApplication::processEvents();
  form->PMonGridSetEditText(12, "250");
  // Moving off row 12 completes the input, as a user going to the next cell would.
  g->setCurrentCell(16, 1);
  EXPECT_EQ(settings.cpus[2].accumulation, 25000u);
}

TEST_F(FormFixture, DoubleClicksToggleSwitchingStayOnTopAndPause) {
  open({1, 5});
  QTableWidget* g = form->grid();
  // With CPUs 1 and 5 the second block belongs to CPU 05, so row 13, 11 + 2, is its switching
  // cell.
  g->setCurrentCell(13, 1);
  form->PMonGridDblClick();
  EXPECT_TRUE(settings.cpus[5].switchingIncluded);
  EXPECT_EQ(g->item(13, 1)->text(), "Yes");
  // 0x7B is the register's top byte and 80h in it is bit 31, the switching bit. The double-click
  // alone writes it to the CPU.
  EXPECT_EQ(target->world().cpu(5)->systemRegisters()[0x7B] & 0x80, 0x80);
  g->setCurrentCell(0, 1);
  form->PMonGridDblClick();
  EXPECT_TRUE(settings.stayOnTop);
  EXPECT_EQ(g->item(0, 1)->text(), "Yes");
  EXPECT_TRUE(form->windowFlags() & Qt::WindowStaysOnTopHint);

  // The same double-click stops and restarts sampling; timer and title must change together both
  // times.
  form->GraphDblClick();
  EXPECT_FALSE(form->timer()->isActive());
  EXPECT_EQ(form->windowTitle(), "Performance monitor /stopped/");
  form->GraphDblClick();
  EXPECT_TRUE(form->timer()->isActive());
  EXPECT_EQ(form->windowTitle(), "Performance monitor");
}

TEST_F(FormFixture, SaveToFileWritesOneBitmapPerCpuAndPngAndCsv) {
  open({1, 5});
  form->PMonTimerTimer();
  form->PMonTimerTimer();
  const std::string name = (dir / "perf.bmp").string();
  // Takes the place of the file dialog, which would wait for a user.
  form->setSaveNameProvider([&](const QString&) { return QString::fromStdString(name); });
  form->graphMenu()->actions().front()->trigger();  // "Save to file"
  EXPECT_EQ(form->graphMenu()->actions().front()->text(), "Save to file");
  // The CPU number goes after the whole name, so the suffix is no longer "bmp" and the format is
  // named when reading back.
  for (const char* n : {"perf.bmp1", "perf.bmp5"}) {
    const QImage img(QString::fromStdString((dir / n).string()), "BMP");
    ASSERT_FALSE(img.isNull()) << n;
    EXPECT_EQ(img.size(), QSize(1280, 420));
    // pixel() gives alpha in the top byte: FF808080h is an opaque middle grey.
    EXPECT_EQ(img.pixel(640, 410), 0xFF808080u);
  }
  // With false there is one image per CPU, its number put before the extension: g.png gives g1.png
  // and g5.png.
  const auto pngs = form->savePng((dir / "g.png").string(), false);
  ASSERT_EQ(pngs.size(), 2u);
  EXPECT_EQ(QImage(QString::fromStdString((dir / "g5.png").string())).size(), QSize(1280, 420));
  form->savePng((dir / "all.png").string(), true);
  // With true all the graphs go into one image, one below the other: 2 * 420 = 840.
  EXPECT_EQ(QImage(QString::fromStdString((dir / "all.png").string())).size(), QSize(1280, 840));
  ASSERT_TRUE(form->saveCsv((dir / "s.csv").string()));
  std::ifstream f(dir / "s.csv");
  std::string header, first;
  std::getline(f, header);
  std::getline(f, first);
  EXPECT_EQ(header.substr(0, 12), "time_s,cpu,m");
  EXPECT_NE(first.find(",01,"), std::string::npos);
}

TEST_F(FormFixture, ExportsFollowTheRulesOfEveryHostOutputFileAndSayWhyNot) {
  open({1, 5});
  form->PMonTimerTimer();
  form->PMonTimerTimer();
  test::ExpectOutputPathRules(
      [&](const std::string& p) {
        std::string error;
        const bool saved = form->saveCsv(p, &error);
        // The error text is filled exactly when saving fails; a failure without a reason would not
        // pass.
        EXPECT_EQ(saved, error.empty()) << error;
        return saved;
      },
      [](const std::string& bytes) { EXPECT_EQ(bytes.rfind("time_s,cpu,", 0), 0u) << bytes.substr(0, 40); });
  test::ExpectOutputPathRules(
      [&](const std::string& p) { return form->savePng(p, true).size() == 1; },
      [](const std::string& bytes) { EXPECT_EQ(bytes.rfind("\x89PNG", 0), 0u); });
  // One bitmap per CPU: a name that cannot take one of them writes none.
  const std::filesystem::path taken = dir / "busy.bmp5";
  // A folder under the second bitmap's name makes that one impossible to write, while the first
  // one's name is still free.
  std::filesystem::create_directory(taken);
  std::string error;
  EXPECT_TRUE(form->saveBitmaps((dir / "busy.bmp").string(), &error).empty());
  EXPECT_NE(error.find("is a folder"), std::string::npos) << error;
  // CPU 01's bitmap could have been written, yet it must not be left behind when CPU 05's cannot.
  EXPECT_FALSE(std::filesystem::exists(dir / "busy.bmp1"));
}

TEST_F(FormFixture, ConnectionLossClosesAndWritesTheSection) {
  open({1, 2});
  // Changed in memory only, not through the grid, so finding it in the file shows that the
  // connection loss itself saves the settings.
  settings.cpus[2].accumulation = 12345;
  form->connectionLost();
  EXPECT_FALSE(form->isVisible());
  EXPECT_FALSE(form->timer()->isActive());
  EXPECT_TRUE(form->graphViews().empty());
  PerfMonitorSettings stored;
  ASSERT_TRUE(stored.loadFile(path));
  EXPECT_EQ(stored.cpus[2].accumulation, 12345u);
  std::ifstream f(path);
  std::string firstLine;
  std::getline(f, firstLine);
  // Saving replaces the window's own section and leaves the user's first line where it was.
  EXPECT_EQ(firstLine, "; mine");
  // Shown again: a fresh history and a new CPU list.
  cpus = {1};
  form->show();
  QApplication::processEvents();
  // One CPU needs 2 + 9 = 11 rows: show() has built the grid anew from the changed list.
  EXPECT_EQ(form->grid()->rowCount(), 11);
  EXPECT_EQ(form->graphViews().size(), 1u);
}

}  // namespace
}  // namespace tv
