// The dialogs of the settings commands: device, pre-defined selectors,
// instruction sets, and the text-entry dialog, alone and through the commands.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include "link/text_parse.h"
#include "sim/sim_channel.h"
#include "window/command_box.h"
#include "window/device_dialog.h"
#include "window/entry_dialog.h"
#include "window/gui_test_util.h"
#include "window/instruction_sets_dialog.h"
#include "window/main_window.h"
#include "window/selectors_dialog.h"

namespace tv {
namespace {

using test::ModalDriver;
using test::readFile;
using test::TempDir;

// ----- the device dialog -----

class DeviceDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fixed lister replaces the device search, so the rows are the same on each machine: 0 is
    // FT0001, 1 is FT0002 and 2 is sim. The tests below rely on these indexes.
    dlg_.lister = [] { return std::vector<std::string>{"FT0001", "FT0002", "sim"}; };
  }
  // Shows the dialog, lets `check` look at it, then cancels.
  void whileShown(const std::function<void()>& check) {
    // The action has to be queued before exec(), which blocks until the dialog closes. The driver
    // runs it from the dialog's own event loop, and the reject() at its end is what lets exec()
    // return.
    ModalDriver driver;
    driver.then([&](QWidget*) {
      check();
      dlg_.reject();
    });
    dlg_.exec();
    // If the dialog never appeared, the action is still queued and this fails, so the checks
    // inside it cannot be skipped unnoticed.
    EXPECT_TRUE(driver.done());
  }
  QStringList items() const {
    QStringList out;
    for (int i = 0; i < dlg_.combo()->count(); ++i) out << dlg_.combo()->itemText(i);
    return out;
  }
  TDeviceDlg dlg_;
};

TEST_F(DeviceDialogTest, ListsTheDevicesAndSelectsTheStoredOne) {
  EXPECT_EQ(dlg_.windowTitle(), "USB Device");
  dlg_.setStoredDevice("FT0002");
  whileShown([&] {
    EXPECT_EQ(items(), (QStringList{"FT0001", "FT0002", "sim"}));
    // FT0002 is the second of the three listed devices, hence index 1.
    EXPECT_EQ(dlg_.combo()->currentIndex(), 1);
    EXPECT_EQ(dlg_.combo()->currentText(), "FT0002");
    EXPECT_TRUE(dlg_.okButton()->isEnabled());
  });
}

TEST_F(DeviceDialogTest, KeepsAnUnlistedIdentifierAsEditableText) {
  dlg_.setStoredDevice("tty:/dev/pts/7");
  whileShown([&] {
    // Index -1 with the text intact means that the identifier stands in the edit field alone. The
    // count of three shows that it was not added to the list as a row.
    EXPECT_EQ(dlg_.combo()->currentIndex(), -1);
    EXPECT_EQ(dlg_.combo()->currentText(), "tty:/dev/pts/7");
    EXPECT_EQ(items().size(), 3);
  });
}

TEST_F(DeviceDialogTest, OkOnlyWithText) {
  dlg_.setStoredDevice("");
  whileShown([&] {
    EXPECT_EQ(dlg_.combo()->currentText(), "");
    EXPECT_FALSE(dlg_.okButton()->isEnabled());
    // Real key events go to the line edit, so the button has to follow the text while it is being
    // typed and not just when the dialog opens.
    QTest::keyClicks(dlg_.combo()->lineEdit(), "tcp:localhost:5555");
    EXPECT_TRUE(dlg_.okButton()->isEnabled());
    dlg_.combo()->lineEdit()->clear();
    EXPECT_FALSE(dlg_.okButton()->isEnabled());
    // Three spaces count as no text, so OK stays disabled.
    QTest::keyClicks(dlg_.combo()->lineEdit(), "   ");
    EXPECT_FALSE(dlg_.okButton()->isEnabled());
    // Picking row 2 replaces the spaces in the edit field with "sim", which enables OK again and
    // is what device() then returns.
    dlg_.combo()->setCurrentIndex(2);
    EXPECT_TRUE(dlg_.okButton()->isEnabled());
    EXPECT_EQ(dlg_.device(), "sim");
  });
}

TEST_F(DeviceDialogTest, TheRealListOffersTheSimulatedTarget) {
  // A separate dialog is used because SetUp() replaced the lister of dlg_, while this one keeps
  // its default. refill() builds the list without showing the dialog.
  TDeviceDlg real;
  real.setStoredDevice("sim");
  real.refill();
  // An empty list would make the next line ask for row -1. Only the last row is checked, since the
  // rows before it depend on the hardware present.
  ASSERT_GT(real.combo()->count(), 0);
  EXPECT_EQ(real.combo()->itemText(real.combo()->count() - 1), "sim");
  EXPECT_EQ(real.combo()->currentText(), "sim");
}

// ----- the commands that open the dialogs -----

class SettingsCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::resetSharedTargets();
    MainFormOptions o;
    o.settingsFile = dir_.file("Tessvane.ini");
    form_ = std::make_unique<TMainForm>(o);
    // The window starts its main timer by itself. With it stopped, the supervisor advances only
    // when a test calls MainTimerTimer().
    form_->mainTimer()->stop();
  }
  void TearDown() override {
    // The window goes first, so that the targets are not reset while it may still have one open.
    form_.reset();
    sim::resetSharedTargets();
  }
  // Goes through the list as a user would: select the line, press Enter. When the command opens a
  // modal dialog this returns only after the dialog has closed, so the driver's action must be
  // queued beforehand.
  void run(int number) {
    form_->cmdBox()->setCurrentRow(form_->cmdBox()->rowOf(number));
    QTest::keyClick(form_->cmdBox(), Qt::Key_Return);
  }
  // Declared before form_ and therefore destroyed after it, because the window writes its settings
  // file into this folder.
  TempDir dir_;
  std::unique_ptr<TMainForm> form_;
};

TEST_F(SettingsCommandsTest, DeviceCommandStoresTheChoiceAndRestartsTheSupervisor) {
  TMainForm& form = *form_;
  ModalDriver driver;
  QStringList listed;
  driver.then([&](QWidget* w) {
    auto* dlg = qobject_cast<TDeviceDlg*>(w);
    ASSERT_NE(dlg, nullptr);
    for (int i = 0; i < dlg->combo()->count(); ++i) listed << dlg->combo()->itemText(i);
    // The default lister is in use here, so the position of "sim" is looked up and not assumed.
    dlg->combo()->setCurrentIndex(dlg->combo()->findText("sim"));
    dlg->accept();
  });
  run(CmdUseUsbDevice);
  EXPECT_TRUE(listed.contains("sim"));
  EXPECT_EQ(form.supervisor().deviceId, "sim");
  EXPECT_EQ(form.supervisor().ConnectionState, Disconnected);
  EXPECT_TRUE(form.mainTimer()->isActive());
  // The command has restarted the timer that SetUp() stopped. Stopping it again leaves the calls
  // below as the only ticks.
  form.mainTimer()->stop();
  // The next ticks open the device.
  for (int i = 0; i < 6 && form.supervisor().ConnectionState != Connected; ++i) form.MainTimerTimer();
  // The loop gives up after six ticks, so a device that never connects fails here and does not
  // hang the test.
  EXPECT_EQ(form.supervisor().ConnectionState, Connected);

  // Choosing again closes the device first; Cancel keeps the choice and
  // starts over from the disconnected state.
  driver.then([&](QWidget* w) {
    EXPECT_FALSE(form.link().isOpen());
    qobject_cast<QDialog*>(w)->reject();
  });
  run(CmdUseUsbDevice);
  EXPECT_EQ(form.supervisor().deviceId, "sim");
  EXPECT_EQ(form.supervisor().ConnectionState, Disconnected);
  EXPECT_EQ(driver.unexpected(), 0);
  form.mainTimer()->stop();
  form.MainTimerTimer();  // clears the tree
  EXPECT_EQ(form.tree()->topLevelItemCount(), 0);

  // Closing the window writes the settings, so the file is read only afterwards.
  form.close();
  EXPECT_NE(readFile(form.settingsFile()).find("Device=sim"), std::string::npos);
}

TEST_F(SettingsCommandsTest, SelectorsDialogShowsHexAndTakesWhatIsTyped) {
  TMainForm& form = *form_;
  ModalDriver driver;
  QStringList labels, values, headers;
  driver.then([&](QWidget* w) {
    auto* dlg = qobject_cast<TSelectorsDlg*>(w);
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(dlg->windowTitle(), "Pre-defined selectors");
    QTableWidget* grid = dlg->grid();
    for (int c = 0; c < 2; ++c) headers << grid->horizontalHeaderItem(c)->text();
    for (int r = 0; r < grid->rowCount(); ++r) {
      labels << grid->item(r, 0)->text();
      values << grid->item(r, 1)->text();
    }
    // Type into cells the way a user does.
    auto typeInto = [&](int row, const char* text) {
      // The cell must be current and in editing before indexWidget() can hand back its editor;
      // null means that no editor opened. selectAll() makes the typing replace the old text, so
      // "000003" becomes "1f" and is not extended.
      grid->setCurrentCell(row, 1);
      grid->editItem(grid->item(row, 1));
      auto* editor = qobject_cast<QLineEdit*>(grid->indexWidget(grid->currentIndex()));
      if (editor) {
        editor->selectAll();
        QTest::keyClicks(editor, text);
      }
      return editor;
    };
    QLineEdit* first = typeInto(2, "1f");
    ASSERT_NE(first, nullptr);
    // Enter commits the first edit, and running the events lets that editor close before other
    // cells are changed.
    QTest::keyClick(first, Qt::Key_Return);
    QApplication::processEvents();
    // These two cells are set without an editor: one text that is not hexadecimal and one that is
    // empty.
    grid->item(11, 1)->setText("zz");
    grid->item(14, 1)->setText("");
    // The last edit is still open when OK is pressed.
    ASSERT_NE(typeInto(0, "abc"), nullptr);
    dlg->accept();
  });
  run(CmdSelectors);
  EXPECT_EQ(headers, (QStringList{"Object", "Selector"}));
  EXPECT_EQ(labels, (QStringList{"Kernel code", "IO space", "System registers", "Whole RAM", "Kernel stack",
                                 "Kernel PSO", "Interrupt table", "Process table", "Descriptor table",
                                 "Service selector", "Breakpoint list", "Error list", "Flash control",
                                 "Flash data array", "Flash write buffer"}));
  // The cells were read before anything was typed, so these are the defaults, shown as six
  // upper-case hexadecimal digits: ten appears as 00000A.
  EXPECT_EQ(values, (QStringList{"000001", "000002", "000003", "000004", "000005", "000008", "000009", "00000A",
                                 "00000B", "00000C", "00000E", "00000F", "000010", "000011", "000012"}));
  EXPECT_EQ(form.selectors().systemRegisters(), 0x1Fu);
  // The supervisor keeps this selector in a field of its own, which has to follow the value taken
  // from the dialog.
  EXPECT_EQ(form.supervisor().systemRegistersSelector, 0x1Fu);
  EXPECT_EQ(form.selectors().kernelCode(), 0xABCu);
  // The expected value comes from the same parser, so the test demands agreement with it and not a
  // particular number for unreadable text.
  EXPECT_EQ(form.selectors().errorLog(), static_cast<uint32_t>(HexToInt64("zz")));
  EXPECT_EQ(form.selectors().flashWriteBuffer(), 0u);

  // Cancel after editing leaves every value.
  const PredefinedSelectors before = form.selectors();
  driver.then([&](QWidget* w) {
    auto* dlg = qobject_cast<TSelectorsDlg*>(w);
    // What was typed as "1f" comes back padded and in upper case.
    EXPECT_EQ(dlg->grid()->item(2, 1)->text(), "00001F");
    for (int r = 0; r < 15; ++r) dlg->grid()->item(r, 1)->setText("7");
    dlg->reject();
  });
  run(CmdSelectors);
  EXPECT_EQ(form.selectors(), before);
  EXPECT_EQ(driver.unexpected(), 0);

  form.close();
  const std::string text = readFile(form.settingsFile());
  // The dialog works in hexadecimal but the file holds decimal numbers: 1F is stored as 31.
  EXPECT_NE(text.find("System registers=31"), std::string::npos) << text;
  EXPECT_NE(text.find("Flash write buffer=0"), std::string::npos) << text;
}

TEST_F(SettingsCommandsTest, InstructionSetsDialogEditsACopyUntilOk) {
  TMainForm& form = *form_;
  QStringList files = {"/isa/x16.txt", "/isa/x32.txt", "/isa/dsp.txt"};
  // Stands in for the file dialog. Each click on Add takes the next path; once the paths are used
  // up it returns an empty string, meaning that nothing was chosen.
  form.iSetDlg()->chooseFile = [&](QWidget*) { return files.isEmpty() ? QString() : files.takeFirst(); };
  ModalDriver driver;
  driver.then([&](QWidget* w) {
    auto* dlg = qobject_cast<TISetDlg*>(w);
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(dlg->windowTitle(), "Instruction sets");
    EXPECT_EQ(dlg->list()->count(), 0);
    EXPECT_TRUE(dlg->addButton()->isEnabled());
    EXPECT_FALSE(dlg->deleteButton()->isEnabled());
    for (int i = 0; i < 3; ++i) QTest::mouseClick(dlg->addButton(), Qt::LeftButton);
    EXPECT_EQ(dlg->list()->count(), 3);
    // The first added item became the selection and the two later additions left it there. At row
    // 0 an item can move down but not up.
    EXPECT_EQ(dlg->list()->currentRow(), 0);
    EXPECT_FALSE(dlg->upButton()->isEnabled());
    EXPECT_TRUE(dlg->downButton()->isEnabled());
    QTest::mouseClick(dlg->downButton(), Qt::LeftButton);  // x32, x16, dsp
    EXPECT_EQ(dlg->list()->currentRow(), 1);
    // Deleting the last row sends the selection to row 0, not to the neighbouring row 1.
    dlg->list()->setCurrentRow(2);
    QTest::mouseClick(dlg->deleteButton(), Qt::LeftButton);  // x32, x16
    EXPECT_EQ(dlg->list()->currentRow(), 0);
    dlg->accept();
  });
  run(CmdInstructionSets);
  EXPECT_EQ(form.instructionSets(), (InstructionSetList{"/isa/x32.txt", "/isa/x16.txt"}));

  driver.then([&](QWidget* w) {
    auto* dlg = qobject_cast<TISetDlg*>(w);
    EXPECT_EQ(dlg->list()->count(), 2);
    EXPECT_EQ(dlg->list()->item(0)->text(), "/isa/x32.txt");
    EXPECT_TRUE(dlg->deleteButton()->isEnabled());
    // The deletion touches just the dialog's list, and the reject() after it drops the change, so
    // the window still has both paths.
    QTest::mouseClick(dlg->deleteButton(), Qt::LeftButton);
    dlg->reject();
  });
  run(CmdInstructionSets);
  EXPECT_EQ(form.instructionSets(), (InstructionSetList{"/isa/x32.txt", "/isa/x16.txt"}));
  EXPECT_EQ(driver.unexpected(), 0);

  form.close();
  const std::string text = readFile(form.settingsFile());
  EXPECT_NE(text.find("SET0=/isa/x32.txt"), std::string::npos) << text;
  EXPECT_NE(text.find("SET1=/isa/x16.txt"), std::string::npos) << text;
  // Slots without a path are written too. The line break in the pattern proves that nothing
  // follows the equals sign.
  EXPECT_NE(text.find("SET2=\n"), std::string::npos) << text;
}

TEST(InstructionSetsDialog, AddStopsAtThirtyTwo) {
  TISetDlg dlg;
  // One entry short of the limit, all with the same path, as duplicates are allowed.
  dlg.setItems(InstructionSetList(31, "/isa/a.txt"));
  int asked = 0;
  dlg.chooseFile = [&](QWidget*) {
    ++asked;
    return QString("/isa/b.txt");
  };
  EXPECT_TRUE(dlg.addButton()->isEnabled());
  dlg.ISetAddClick();
  EXPECT_EQ(dlg.items().size(), 32u);
  EXPECT_FALSE(dlg.addButton()->isEnabled());
  // The handler is called directly because a disabled button would swallow a click. At 32 entries
  // it must return before asking for a file, so asked stays at 1.
  dlg.ISetAddClick();
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(dlg.items().size(), 32u);
  EXPECT_EQ(dlg.items().back(), "/isa/b.txt");
}

TEST(EntryDialog, CancelKeepsTheValue) {
  ModalDriver driver;
  driver.then([](QWidget* w) {
    auto* dlg = qobject_cast<TEntryDlg*>(w);
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(dlg->windowTitle(), "Caption");
    EXPECT_EQ(dlg->prompt(), "Prompt:");
    EXPECT_EQ(dlg->text(), "start");
    dlg->setText("changed");
    dlg->reject();
  });
  QString value = "start";
  // InputQuery() blocks while its dialog is open and is answered by the action queued above. On
  // Cancel it returns false and leaves the variable alone, although the dialog's text had changed.
  EXPECT_FALSE(InputQuery(nullptr, "Caption", "Prompt:", value));
  EXPECT_EQ(value, "start");
  driver.then([](QWidget* w) {
    auto* dlg = qobject_cast<TEntryDlg*>(w);
    QTest::keyClicks(dlg->edit(), "typed");
    // Enter in the edit field acts as OK.
    QTest::keyClick(dlg->edit(), Qt::Key_Return);
  });
  EXPECT_TRUE(InputQuery(nullptr, "Caption", "Prompt:", value));
  EXPECT_EQ(value, "typed");  // the pre-filled text was selected, so typing replaced it
}

}  // namespace
}  // namespace tv
