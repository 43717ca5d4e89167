/*
 * Checks how Settings and PerfMonitorSettings move between memory, an IniFile and the disk, and
 * how the folder of the settings file is chosen. The in-memory cases feed literal INI text to
 * loadText(), call load() and compare the fields, or call save() and compare the text or keys it
 * produced. The cases on disk work inside a TempDir, whose ok() has to hold before its paths mean
 * anything. Together they fix the stored format: key names and their order, signed decimal
 * numbers, the default that stands in for an unreadable value, and what a save leaves alone in an
 * existing file.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "settings/ini_file.h"
#include "settings/selectors.h"
#include "settings/settings.h"
#include "tests/settings/temp_dir.h"

namespace tv {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// Builds the body of the instruction set section as save() writes it: 32 lines whatever the length
// of the list, with an empty value once the entries run out. For {"a", "b"} that is SET0=a,
// SET1=b, then SET2= up to SET31=. Entries past the 32nd are dropped.
std::string instructionSetLines(const std::vector<std::string>& entries) {
  std::string out;
  for (size_t i = 0; i < 32; ++i) {
    out += "SET" + std::to_string(i) + "=" + (i < entries.size() ? entries[i] : "") + "\n";
  }
  return out;
}

// A missing file counts as a successful load, not an error. The fields are filled with other
// values first, so the checks prove that loadFile() resets them and does not merely leave what the
// constructor set. The window bounds have no fixed default: they come from the rectangle the
// caller passes in.
TEST(Settings, DefaultsWithoutAFile) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  Settings s;
  s.device = "stale";
  s.binaryMode = true;
  s.instructionSets = {"old.txt"};
  s.selectors.setValue(SelectorRole::ErrorLog, 99);
  const WindowRect current{10, 20, 300, 400};
  std::string error;
  EXPECT_TRUE(s.loadFile(dir.file("Tessvane.ini"), current, &error)) << error;
  EXPECT_EQ(s.device, "");
  EXPECT_FALSE(s.binaryMode);
  EXPECT_EQ(s.refreshInterval, 1);
  EXPECT_EQ(s.blockSize, 256);
  EXPECT_EQ(s.selectors, PredefinedSelectors());
  EXPECT_TRUE(s.instructionSets.empty());
  EXPECT_EQ(s.bounds, current);
  EXPECT_FALSE(s.maximized);
  EXPECT_TRUE(dir.entries().empty());  // reading creates nothing
}

// Compares the whole text at once, so a renamed key, a changed order or a missing blank line
// between sections fails here. Existing files depend on these names.
TEST(Settings, WritesEveryKeyInOrder) {
  Settings s;
  s.device = "sim";
  s.binaryMode = true;
  s.refreshInterval = 7;
  s.blockSize = 1024;
  // Cells are typed in hexadecimal but stored in decimal, so "1F" must appear as 31 in the text
  // below.
  s.selectors.setValue(SelectorRole::KernelCode, PredefinedSelectors::parseCellText("1F"));
  // The largest unsigned value has the same 32 bits as the signed number -1, and that is how it is
  // written.
  s.selectors.setValue(SelectorRole::FlashWriteBuffer, 0xFFFFFFFFu);
  s.instructionSets = {"/isa/x16.txt", "/isa/x32 b.txt"};
  s.bounds = WindowRect{-8, 0, 800, 600};
  s.maximized = true;
  IniFile ini;
  s.save(ini);
  EXPECT_EQ(ini.text(),
            "[USB section]\n"
            "Device=sim\n"
            "\n"
            "[Transfer]\n"
            "RAW Data=1\n"
            "\n"
            "[Settings]\n"
            "Refresh interval=7\n"
            "Block size=1024\n"
            "\n"
            "[Selectors]\n"
            "Kernel code=31\n"
            "IO block=2\n"
            "System registers=3\n"
            "Whole RAM=4\n"
            "Kernel stack=5\n"
            "System PSO=8\n"
            "Interrupt table=9\n"
            "Process table=10\n"
            "Descriptor table=11\n"
            "Service selector=12\n"
            "Breakpoint log=14\n"
            "Error log=15\n"
            "Flash control registers=16\n"
            "Flash data array=17\n"
            "Flash write buffer=-1\n"
            "\n"
            "[Instruction sets]\n" +
                instructionSetLines(s.instructionSets) +
                "\n"
                "[Position]\n"
                "Left=-8\n"
                "Top=0\n"
                "Width=800\n"
                "Height=600\n"
                "Maximized=1\n");

  // Reading back from the same IniFile shows that load() understands each form save() writes,
  // including -1 for a selector and a negative window position.
  Settings back;
  back.load(ini);
  EXPECT_EQ(back.device, s.device);
  EXPECT_EQ(back.binaryMode, s.binaryMode);
  EXPECT_EQ(back.refreshInterval, s.refreshInterval);
  EXPECT_EQ(back.blockSize, s.blockSize);
  EXPECT_EQ(back.selectors, s.selectors);
  EXPECT_EQ(back.instructionSets, s.instructionSets);
  EXPECT_EQ(back.bounds, s.bounds);
  EXPECT_EQ(back.maximized, s.maximized);
}

// The list has no stored length, so its end is the first SET key that is missing or empty; later
// keys are ignored even when they hold a value.
TEST(Settings, InstructionSetListStopsAtTheFirstGap) {
  struct Case {
    const char* section;
    std::vector<std::string> expected;
  };
  // A list without SET0 is empty, whatever follows. In the last row the list already ends at the
  // missing SET1, so the limit of 32 is tested separately below.
  const Case cases[] = {
      {"SET0=a\nSET1=b\nSET2=\nSET3=d\n", {"a", "b"}},
      {"SET0=a\nSET1=b\nSET3=d\n", {"a", "b"}},  // SET2 missing
      {"SET1=b\n", {}},
      {"SET0=  \nSET1=b\n", {}},                 // blanks only read as empty
      {"SET0=a\nSET32=x\n", {"a"}},
  };
  for (const Case& c : cases) {
    IniFile ini;
    ini.loadText(std::string("[Instruction sets]\n") + c.section);
    Settings s;
    s.load(ini);
    EXPECT_EQ(s.instructionSets, c.expected) << c.section;
  }

  // Writes 33 entries without a gap, f0 to f32. Removing the last from the expected list leaves f0
  // to f31, so SET32 must be ignored because of the limit alone.
  std::vector<std::string> full;
  std::string all;
  for (int i = 0; i < 33; ++i) {
    full.push_back("f" + std::to_string(i));
    all += "SET" + std::to_string(i) + "=f" + std::to_string(i) + "\n";
  }
  IniFile ini;
  ini.loadText("[Instruction sets]\n" + all);
  Settings s;
  s.load(ini);
  full.pop_back();
  EXPECT_EQ(s.instructionSets, full);  // 32 at most
}

// Saving into a file that held a longer list must overwrite the old tail. If SET2=c to SET4=e
// stayed, the next load would find no gap after SET1 and return x, y, c, d, e.
TEST(Settings, SavingAShorterListBlanksTheRest) {
  IniFile ini;
  ini.loadText("[Instruction sets]\n" + instructionSetLines({"a", "b", "c", "d", "e"}));
  Settings s;
  s.instructionSets = {"x", "y"};
  s.save(ini);
  Settings back;
  back.load(ini);
  EXPECT_EQ(back.instructionSets, s.instructionSets);
  for (int i = 2; i < 32; ++i) {
    const std::string key = "SET" + std::to_string(i);
    // An emptied key has to stay in the section. hasKey() and the "absent" default both tell a key
    // with an empty value from a key that is gone.
    EXPECT_TRUE(ini.hasKey("Instruction sets", key)) << key;
    EXPECT_EQ(ini.getString("Instruction sets", key, "absent"), "") << key;
  }
}

// Each value falls back on its own, without making the load fail. A number that can be read is
// kept even when it is unusual: a refresh interval of 0 and a block size of -5 come through
// unchanged.
TEST(Settings, UnreadableValuesGiveTheirDefaults) {
  const WindowRect current{1, 2, 3, 4};
  struct Case {
    const char* file;
    std::function<bool(const Settings&)> holds;
  };
  // Any number but 0 counts as true, while words such as yes or true give the default, false.
  // Selectors accept -2147483648 to 4294967295, with negatives wrapping, so -1 reads as
  // 0xFFFFFFFF; 4294967296 and -2147483649 lie one step outside and give the default 15. Key names
  // match in any letter case. Blanks before a text value are dropped, those after it are kept.
  const Case cases[] = {
      {"[Transfer]\nRAW Data=yes\n", [](const Settings& s) { return !s.binaryMode; }},
      {"[Transfer]\nRAW Data=2\n", [](const Settings& s) { return s.binaryMode; }},
      {"[Settings]\nRefresh interval=abc\n", [](const Settings& s) { return s.refreshInterval == 1; }},
      {"[Settings]\nRefresh interval=0\n", [](const Settings& s) { return s.refreshInterval == 0; }},
      {"[Settings]\nBlock size=0x100\n", [](const Settings& s) { return s.blockSize == 256; }},
      {"[Settings]\nBlock size=99999999999\n", [](const Settings& s) { return s.blockSize == 256; }},
      {"[Settings]\nBlock size=-5\n", [](const Settings& s) { return s.blockSize == -5; }},
      {"[Selectors]\nError log=F\n", [](const Settings& s) { return s.selectors.errorLog() == 15; }},
      {"[Selectors]\nError log=4294967296\n", [](const Settings& s) { return s.selectors.errorLog() == 15; }},
      {"[Selectors]\nError log=-1\n", [](const Settings& s) { return s.selectors.errorLog() == 0xFFFFFFFFu; }},
      {"[Selectors]\nError log=-2147483649\n", [](const Settings& s) { return s.selectors.errorLog() == 15; }},
      {"[Selectors]\nerror LOG=20\n", [](const Settings& s) { return s.selectors.errorLog() == 20; }},
      {"[Position]\nLeft=12px\nTop=\n", [](const Settings& s) { return s.bounds == WindowRect{1, 2, 3, 4}; }},
      {"[Position]\nMaximized=true\n", [](const Settings& s) { return !s.maximized; }},
      {"[USB section]\nDevice=  tty:/dev/ttyUSB0  \n", [](const Settings& s) { return s.device == "tty:/dev/ttyUSB0  "; }},
  };
  for (const Case& c : cases) {
    IniFile ini;
    ini.loadText(c.file);
    Settings s;
    // The position falls back to this rectangle field by field: Left=12px and an empty Top give 1
    // and 2, and the absent Width and Height give 3 and 4.
    s.load(ini, current);
    EXPECT_TRUE(c.holds(s)) << c.file;
  }
}

// Follows an edit from the table of cells to the disk: 1F is 16 + 15, so the file must say 31.
TEST(Settings, HexEntry1FIsStoredAs31) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string path = dir.file("Tessvane.ini");
  Settings s;
  std::array<std::string, PredefinedSelectors::kCount> cells;
  // setFromCellTexts() takes the texts of the whole table, so the cells not being edited are
  // filled with their present text. The check on the process table at the end shows that such a
  // cell keeps its value, 10, through this trip.
  for (size_t i = 0; i < cells.size(); ++i) cells[i] = s.selectors.cellText(i);
  cells[static_cast<size_t>(SelectorRole::DescriptorTable)] = "1F";
  s.selectors.setFromCellTexts(cells);
  ASSERT_TRUE(s.saveFile(path));
  IniFile ini;
  ASSERT_TRUE(ini.loadFile(path));
  EXPECT_EQ(ini.getString("Selectors", "Descriptor table"), "31");
  EXPECT_EQ(ini.getString("Selectors", "Process table"), "10");
}

// A save merges into the existing text. Comments, unknown keys, unknown sections and lines that
// are not valid INI stay where they were, and sections the file lacked are appended.
TEST(Settings, SaveFileKeepsEverythingElseInTheFile) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string path = dir.file("Tessvane.ini");
  const std::string original =
      "; my notes\r\n"
      "[USB section]\r\n"
      "Device=FT0001\r\n"
      "Baud=none\r\n"
      "\r\n"
      "[Unknown]\r\n"
      "x=1\r\n"
      "garbage line\r\n";
  writeFile(path, original);

  Settings s;
  ASSERT_TRUE(s.loadFile(path));
  EXPECT_EQ(s.device, "FT0001");
  s.device = "tcp:10.0.0.2:4000";
  std::string error;
  ASSERT_TRUE(s.saveFile(path, &error)) << error;

  // A second kind of settings lives in the same file. Its save must leave the device just written
  // alone, which holds only if each save starts from the file's current content.
  PerfMonitorSettings p;
  ASSERT_TRUE(p.loadFile(path));
  p.stayOnTop = true;
  ASSERT_TRUE(p.saveFile(path, &error)) << error;

  const std::string text = readFile(path);
  // rfind() with position 0 can match only at the very start, so this asks whether the text begins
  // with these lines. The sections after RAW Data are not compared here.
  EXPECT_EQ(text.rfind(
                "; my notes\r\n"
                "[USB section]\r\n"
                "Device=tcp:10.0.0.2:4000\r\n"
                "Baud=none\r\n"
                "\r\n"
                "[Unknown]\r\n"
                "x=1\r\n"
                "garbage line\r\n"
                "\r\n"
                "[Transfer]\r\n"
                "RAW Data=0\r\n",
                0),
            0u);
  // A blank line ended by a bare line feed would put two line feeds side by side; in CRLF a
  // carriage return always stands between them.
  EXPECT_EQ(text.find("\n\n"), std::string::npos);  // every new line in CRLF

  Settings again;
  ASSERT_TRUE(again.loadFile(path));
  EXPECT_EQ(again.device, "tcp:10.0.0.2:4000");
  PerfMonitorSettings pAgain;
  ASSERT_TRUE(pAgain.loadFile(path));
  EXPECT_TRUE(pAgain.stayOnTop);
}

// A failed save has to return false, give a reason and leave what is on disk as it was.
TEST(Settings, SaveFileRefusesAndKeepsTheOldFile) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string plain = dir.file("plain");
  writeFile(plain, "not a folder");
  Settings s;
  std::string error;
  // The parent of this path is a plain file, so neither a folder nor a file can be created under
  // it, even when the tests run as root.
  EXPECT_FALSE(s.saveFile(plain + "/Tessvane.ini", &error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(readFile(plain), "not a folder");

  // A path that exists but cannot be read is not overwritten with a file
  // that would lose what it held.
  const std::string folder = dir.file("Tessvane.ini");
  // A folder in the file's place exists but cannot be read as a file. Unlike a missing file, which
  // loads as defaults, it must make both saveFile() and loadFile() fail.
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  // The message is cleared before each call, so that text left by the previous failure cannot
  // satisfy the next check.
  error.clear();
  EXPECT_FALSE(s.saveFile(folder, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  error.clear();
  EXPECT_FALSE(s.loadFile(folder, WindowRect{}, &error));
  EXPECT_FALSE(error.empty());
}

// CPU 0 has no stored settings. Keys numbered 0 are ignored, and its entry comes out as all zeros,
// whereas the other CPUs get the PerfSettings defaults with an accumulation of 10000.
TEST(PerfMonitorSettings, DefaultsAndCpuZero) {
  PerfMonitorSettings p;
  // Values set beforehand show that load() resets entries for which the section has no key.
  p.cpus[0].accumulation = 5;
  p.cpus[7].codeSelector = 99;
  IniFile ini;
  ini.loadText("[Performance monitor]\nAccumulation 0=123\nState mask 0=3\n");
  p.load(ini);
  EXPECT_FALSE(p.stayOnTop);
  EXPECT_EQ(p.refreshIndex, 1);
  EXPECT_EQ(p.cpus[0], (PerfSettings{0, false, 0, 0, 0, false}));
  for (size_t n = 1; n < PerfMonitorSettings::kCpuCount; ++n) {
    // Stops at the first wrong CPU, since one broken default would otherwise be reported for each
    // of them.
    ASSERT_EQ(p.cpus[n], PerfSettings()) << n;
  }
  EXPECT_EQ(p.cpus[1].accumulation, 10000u);
}

// Takes CPU 1 and CPU 255, the two ends of the stored range, through save() and load(), with
// values that also reach the end of the unsigned range.
TEST(PerfMonitorSettings, SectionRoundTripAndKeyNames) {
  PerfMonitorSettings p;
  p.stayOnTop = true;
  p.refreshIndex = 9;
  p.cpus[0].accumulation = 77;  // never written
  p.cpus[1] = PerfSettings{25000, true, 3, 0x123, 0x456, true};
  p.cpus[255] = PerfSettings{0xFFFFFFFFu, false, 5, 0xFFFFFFFFu, 1, false};
  IniFile ini;
  p.save(ini);

  const std::vector<std::string> keys = ini.keyNames("Performance monitor");
  // Two general keys and five for each of the CPUs 1 to 255 make 2 + 1275 = 1277; a key written
  // for CPU 0 would raise the count.
  ASSERT_EQ(keys.size(), 2u + 255u * 5u);
  EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 7),
            (std::vector<std::string>{"StayOnTop", "Refresh", "Accumulation 1", "Process switch time 1",
                                      "State mask 1", "Process selector 1", "Code selector 1"}));
  EXPECT_EQ(keys.back(), "Code selector 255");
  EXPECT_FALSE(ini.hasKey("Performance monitor", "Accumulation 0"));
  EXPECT_EQ(ini.getString("Performance monitor", "Accumulation 1"), "25000");
  EXPECT_EQ(ini.getString("Performance monitor", "Process switch time 1"), "1");
  // Selectors are stored in decimal: 0x123 is 256 + 32 + 3 = 291.
  EXPECT_EQ(ini.getString("Performance monitor", "Process selector 1"), "291");
  EXPECT_EQ(ini.getString("Performance monitor", "Accumulation 255"), "-1");  // integers are written signed

  PerfMonitorSettings back;
  back.load(ini);
  EXPECT_TRUE(back.stayOnTop);
  EXPECT_EQ(back.refreshIndex, 9);
  EXPECT_EQ(back.cpus[0].accumulation, 0u);
  // The saved entry had its dirty mark set, so the expected copy needs it cleared before the two
  // can be compared as a whole.
  PerfSettings expected1 = p.cpus[1];
  expected1.dirty = false;  // not stored
  EXPECT_EQ(back.cpus[1], expected1);
  EXPECT_EQ(back.cpus[255], p.cpus[255]);
  EXPECT_EQ(back.cpus[2], PerfSettings());
}

// Values another program or a person may have left in the file. 258 is 0x102, and its low byte is
// 2. 4294967296 is one more than 32 bits can hold, so the accumulation returns to 10000. 1A is not
// decimal, so the selector becomes 0.
TEST(PerfMonitorSettings, OddStoredValues) {
  IniFile ini;
  ini.loadText(
      "[Performance monitor]\n"
      "Refresh=fast\n"
      "StayOnTop=-1\n"
      "State mask 4=258\n"
      "Accumulation 4=-1\n"
      "Accumulation 5=4294967296\n"
      "Code selector 6=1A\n"
      "Process switch time 7=0\n");
  PerfMonitorSettings p;
  p.load(ini);
  EXPECT_EQ(p.refreshIndex, 1);
  EXPECT_TRUE(p.stayOnTop);
  EXPECT_EQ(p.cpus[4].stateMask, 2);  // kept as a byte
  EXPECT_EQ(p.cpus[4].accumulation, 0xFFFFFFFFu);
  EXPECT_EQ(p.cpus[5].accumulation, 10000u);
  EXPECT_EQ(p.cpus[6].codeSelector, 0u);
  EXPECT_FALSE(p.cpus[7].switchingIncluded);
}

TEST(PerfMonitorSettings, KeysReadAsTheNamedLookupsWouldReadThem) {
  // Each section is read by load() and, key by key, through the getters by
  // the names the writer writes; both must agree on every CPU.
  const char* sections[] = {
      "accumulation 5=7\nACCUMULATION 6=8\nAccumulation 05=9\nAccumulation 256=9\nAccumulation 0=9\n",
      "Accumulation 5=1\naccumulation 5=2\nAccumulation  7=3\nAccumulation\t8=3\nAccumulation 9x=3\nAccumulation =3\n",
      "  Code selector 9 = 12  \nState mask 3=-129\nState mask 4=2147483648\nProcess switch time 2=x\n"
      "Process switch time 3=5\nProcess Selector 200=4294967295\nprocess selector 201=-2147483649\n",
      "Code selector 255=1\nCode selector 1000=1\nState mask 17=+3\nAccumulation 1=\nStayOnTop=1\n",
  };
  const std::string_view section = PerfMonitorSettings::kSection;
  for (const char* body : sections) {
    SCOPED_TRACE(body);
    IniFile ini;
    ini.loadText("[" + std::string(section) + "]\n" + body);
    PerfMonitorSettings p;
    p.load(ini);
    // Uses INT64_MIN as the mark for a missing or unreadable value. It lies below INT32_MIN, so
    // the one range test handles it together with numbers that are too small. Negative values
    // within the range wrap: -1 becomes 0xFFFFFFFF.
    auto u32 = [&](const std::string& key, uint32_t def) {
      const int64_t v = ini.getInt64(section, key, INT64_MIN);
      return v < INT32_MIN || v > UINT32_MAX ? def : static_cast<uint32_t>(v);
    };
    // Starts at 1 because load() takes nothing from the file for CPU 0, although the first section
    // has a key for it.
    for (size_t n = 1; n < PerfMonitorSettings::kCpuCount; ++n) {
      const std::string s = std::to_string(n);
      PerfSettings want;
      // The fallback comes from the fresh PerfSettings, so this check follows the struct if its
      // default changes.
      want.accumulation = u32("Accumulation " + s, want.accumulation);
      want.switchingIncluded = ini.getBool(section, "Process switch time " + s, false);
      // Only the low byte is kept, for negative numbers too: -129 ends in the byte 0x7F, which is
      // 127.
      want.stateMask = static_cast<uint8_t>(ini.getInt(section, "State mask " + s, 0) & 0xFF);
      want.processSelector = u32("Process selector " + s, 0);
      want.codeSelector = u32("Code selector " + s, 0);
      ASSERT_EQ(p.cpus[n], want) << "CPU " << n;
    }
  }
  // Spot checks that the table above reaches the cases it is meant to.
  IniFile ini;
  // Joins three bodies under one header, so accumulation 5 occurs with 7, then 1, then 2. The 7
  // expected below shows that the first of several equal keys wins. Code selector 9 shows that
  // blanks around the name and the value do not matter.
  ini.loadText(std::string("[Performance monitor]\n") + sections[0] + sections[1] + sections[2]);
  PerfMonitorSettings p;
  p.load(ini);
  EXPECT_EQ(p.cpus[5].accumulation, 7u);
  EXPECT_EQ(p.cpus[6].accumulation, 8u);
  EXPECT_EQ(p.cpus[9].codeSelector, 12u);
  EXPECT_EQ(p.cpus[3].stateMask, 127);
  EXPECT_TRUE(p.cpus[3].switchingIncluded);
  EXPECT_EQ(p.cpus[200].processSelector, 0xFFFFFFFFu);
  EXPECT_EQ(p.cpus[201].processSelector, 0u);
}

// The program's own folder comes first if it exists and can be written; otherwise the user's
// folder is used and created when needed.
TEST(SettingsPath, ProgramFolderWhenWritableElseUserFolder) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string program = dir.file("bin");
  const std::string user = dir.file("config/tessvane");
  ASSERT_TRUE(std::filesystem::create_directory(program));
  const std::string plainFile = dir.file("plain");
  writeFile(plainFile, "x");

  EXPECT_EQ(settingsPath(program, user), program + "/Tessvane.ini");
  // Choosing the program folder must not leave an empty user folder behind.
  EXPECT_FALSE(std::filesystem::exists(user));

  struct Case {
    std::string programDir;
  };
  // Installed programs never keep settings beside them, even where they could
  // write (as root): the user's folder holds them.
  const Case unusable[] = {{dir.file("missing")}, {plainFile}, {""}, {"/usr/bin"}, {"/usr/local/bin"},
                           {"/usr/bin/"}, {"/usr/local/bin/../bin"}};
  // The first round has to create the user folder with its missing parent, and the later rounds
  // find it already there; both must work. The path with ".." shows that folders are compared
  // after being resolved, not as plain text.
  for (const Case& c : unusable) {
    EXPECT_EQ(settingsPath(c.programDir, user), user + "/Tessvane.ini") << c.programDir;
    EXPECT_TRUE(std::filesystem::is_directory(user)) << c.programDir;
  }
}

TEST(SettingsPath, OnlyTheSystemsProgramFoldersCountAsInstalled) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  struct Case {
    std::string programDir;
    bool installed;
  };
  // A trailing slash or "/." names the same folder and still counts as installed. Being under /usr
  // is not enough, as /usr/lib shows, and an empty path is not installed.
  const Case cases[] = {
      {"/usr/bin", true},          {"/usr/local/bin", true}, {"/usr/bin/", true},
      {"/usr/local/bin/.", true},  {"/usr/lib", false},      {"/opt/tessvane/bin", false},
      {dir.file("build/bin"), false}, {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsInstalledProgramDir(c.programDir), c.installed) << c.programDir;
}

}  // namespace
}  // namespace tv
