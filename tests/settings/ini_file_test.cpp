/*
 * Checks IniFile by driving text or files through it and comparing what comes out, byte for byte
 * where layout matters. Text enters through loadText or loadFile, the setters change it in memory,
 * and text or saveFile gives it back, often to a second IniFile that must read the same values.
 * Most cases sit in tables of input and expected result, so a rule is extended by adding a row.
 * The file tests work inside a TempDir and also look at which entries remain there after a save.
 * Pseudo-random input comes from fixed seeds, so a failure repeats on the next run.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "settings/ini_file.h"
#include "tests/settings/temp_dir.h"
#include "tests/support/output_paths.h"

namespace tv {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// A file as a user might have edited it: comments of both kinds, blank lines,
// indentation, blanks around '=', an unknown section, odd lines, a duplicate.
const char kHandWritten[] =
    "; Tessvane settings, edited by hand\n"
    "\n"
    "[USB section]\n"
    "Device=FT1234AB\n"
    "\n"
    "# which transfer mode\n"
    "[Transfer]\n"
    "  RAW Data = 1   \n"
    "this line means nothing\n"
    "[My own things]\n"
    "colour=blue\n"
    "[Settings]\n"
    "Refresh interval=5\n"
    "Block size=512\n"
    "Block size=1024\n"
    "; trailing remark of Settings\n"
    "\n";

// Puts a CR before each LF and leaves other bytes alone: "a\nb\n" becomes "a\r\nb\r\n". The input
// must have bare LF ends, since an existing "\r\n" would turn into "\r\r\n".
std::string crlf(std::string s) {
  std::string out;
  for (char c : s) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Loading must keep even what it cannot interpret, because text() has to rebuild the input
// exactly. A parser that stored only sections and keys would fail on the first remark or odd line.
TEST(IniFileRoundTrip, LoadAndTextGiveBackEveryByte) {
  std::string garbage;
  uint32_t x = 12345;
  for (int i = 0; i < 4096; ++i) {
    // Unsigned arithmetic wraps without undefined behaviour. The top byte is used because the low
    // bits of such a generator repeat after short periods.
    x = x * 1103515245u + 12345u;
    garbage.push_back(static_cast<char>(x >> 24));
  }
  // The length 14 in the NUL entry counts the 13 characters of the literal plus its terminating
  // NUL, so that text ends in a NUL after its last newline. Without an explicit length the string
  // would stop at "k=v".
  const std::vector<std::string> texts = {
      "",
      kHandWritten,
      crlf(kHandWritten),
      "[A]\nx=1\r\ny=2\n\r\n[B]\r\nz=3",        // mixed line ends, no final newline
      "\xEF\xBB\xBF[A]\r\nx=1\r\n",              // byte-order mark
      "x=outside any section\n[A]\n=novalue\n[broken\n]\n",
      std::string("[A]\nk=v\0w\n\0\0\n", 14),    // NUL bytes
      "\r\r\n\n\r",
      garbage,
      std::string(200000, 'x') + "=" + std::string(100000, 'y'),
  };
  for (size_t i = 0; i < texts.size(); ++i) {
    IniFile ini;
    ini.loadText(texts[i]);
    EXPECT_EQ(ini.text(), texts[i]) << "text " << i;
  }
}

// The same edits run on an LF and a CRLF copy of the text. The first load and save change nothing
// and must reproduce the file, which separates faults of plain saving from faults of editing.
TEST(IniFileRoundTrip, FileSurvivesLoadSetAndSave) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  for (const std::string& original : {std::string(kHandWritten), crlf(kHandWritten)}) {
    const std::string path = dir.file("Tessvane.ini");
    writeFile(path, original);
    IniFile ini;
    std::string error;
    ASSERT_TRUE(ini.loadFile(path, &error)) << error;
    ASSERT_TRUE(ini.saveFile(path, &error)) << error;
    EXPECT_EQ(readFile(path), original);

    // Changing values touches only their lines and appends the new ones.
    ASSERT_TRUE(ini.loadFile(path, &error)) << error;
    ini.setString("USB section", "Device", "sim");
    // The old value runs to the end of the line, so it includes the three trailing blanks.
    // Replacing it turns "  RAW Data = 1   " into "  RAW Data = 0", with the indentation and the
    // blanks around "=" kept.
    ini.setBool("Transfer", "RAW Data", false);
    // "Block size" stands twice. Reading takes the first line, so writing must change that one
    // too, and the second keeps 1024.
    ini.setInt("Settings", "Block size", 256);
    ini.setInt("Settings", "Refresh interval", 2);
    // A new key goes after the last key line of its section, which here puts it before the
    // trailing remark and not after it.
    ini.setString("Settings", "New key", "n");
    // The section does not exist yet and is appended at the end. The text already ends in a blank
    // line, so that line serves as the separator and no second one is added.
    ini.setString("Position", "Left", "406");
    ASSERT_TRUE(ini.saveFile(path, &error)) << error;
    const std::string expected =
        "; Tessvane settings, edited by hand\n"
        "\n"
        "[USB section]\n"
        "Device=sim\n"
        "\n"
        "# which transfer mode\n"
        "[Transfer]\n"
        "  RAW Data = 0\n"
        "this line means nothing\n"
        "[My own things]\n"
        "colour=blue\n"
        "[Settings]\n"
        "Refresh interval=2\n"
        "Block size=256\n"
        "Block size=1024\n"
        "New key=n\n"
        "; trailing remark of Settings\n"
        "\n"
        "[Position]\n"
        "Left=406\n";
    // The comparison is by content and tells the LF run from the CRLF run. In the CRLF run the
    // added lines must have CRLF ends as well.
    EXPECT_EQ(readFile(path), original == kHandWritten ? expected : crlf(expected));
  }
}

TEST(IniFileRead, NamesValuesAndCase) {
  IniFile ini;
  // The blanks inside "[ USB section ]" are not part of the name. "[no end" lacks its bracket, so
  // the section before it stays open and takes in "Lost".
  ini.loadText(
      "orphan=1\n"
      "[ USB section ]\n"
      "  Device =  FT 12  \t\n"
      "; Hidden=1\n"
      "# Hidden2=1\n"
      "[Selectors]\n"
      "Kernel Code=7\n"
      "kernel code=8\n"
      "[no end\n"
      "Lost=1\n"
      "[selectors]\n"
      "Whole RAM=9\n");
  struct Case {
    const char* section;
    const char* key;
    const char* value;  // nullptr: absent
  };
  const Case cases[] = {
      {"USB section", "Device", "FT 12  \t"},  // only the blanks around "=" go
      {"usb SECTION", "DEVICE", "FT 12  \t"},  // names match without regard to case
      {"USB section", "Hidden", nullptr},  // comments are not keys
      {"USB section", "# Hidden2", nullptr},
      {"Selectors", "Kernel code", "7"},   // the first duplicate wins
      {"Selectors", "Whole RAM", nullptr}, // only the first section of a name counts
      {"Selectors", "Lost", "1"},          // "[no end" is no header
      {"", "orphan", nullptr},             // keys before any header are not addressable
      {"USBsection", "Device", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.key);
    // hasKey and getString must agree: an absent key gives the caller's default, which is a text
    // that no row has as its value.
    EXPECT_EQ(ini.hasKey(c.section, c.key), c.value != nullptr);
    EXPECT_EQ(ini.getString(c.section, c.key, "<none>"), c.value ? c.value : "<none>");
  }
  // Each name is listed once, in file order and in its first spelling. "[selectors]" therefore
  // adds no entry, and neither does "kernel code" or the key below the repeated header.
  EXPECT_EQ(ini.sectionNames(), (std::vector<std::string>{"USB section", "Selectors"}));
  EXPECT_EQ(ini.keyNames("selectors"), (std::vector<std::string>{"Kernel Code", "Lost"}));
}

// A value counts as a number only if all of it is a decimal integer that fits the type asked for;
// otherwise the caller's default comes back whole, not a clipped number. Blanks around the digits,
// a sign and leading zeros are accepted.
TEST(IniFileRead, IntegersAndBooleans) {
  struct Case {
    const char* value;
    int32_t asInt;      // default -99
    int64_t asInt64;    // default -99
    int boolean;        // -1: the default
  };
  // The rows around 2147483647 and 9223372036854775807 pin the range ends. 2147483648 is too large
  // for getInt, which gives -99, yet getInt64 returns it. Booleans follow the 64-bit reading:
  // nonzero is true, and words such as "yes" are no numbers and give the default.
  const Case cases[] = {
      {"12", 12, 12, 1},
      {"  -7 ", -7, -7, 1},
      {"+3", 3, 3, 1},
      {"0", 0, 0, 0},
      {"-0", 0, 0, 0},
      {"007", 7, 7, 1},
      {"2147483647", 2147483647, 2147483647, 1},
      {"-2147483648", INT32_MIN, INT32_MIN, 1},
      {"2147483648", -99, 2147483648LL, 1},
      {"4294967295", -99, 4294967295LL, 1},
      {"9223372036854775807", -99, INT64_MAX, 1},
      {"-9223372036854775808", -99, INT64_MIN, 1},
      {"9223372036854775808", -99, -99, -1},
      {"99999999999999999999999", -99, -99, -1},
      {"", -99, -99, -1},
      {"-", -99, -99, -1},
      {"0x10", -99, -99, -1},
      {"12abc", -99, -99, -1},
      {"1 2", -99, -99, -1},
      {"1.5", -99, -99, -1},
      {"yes", -99, -99, -1},
      {"true", -99, -99, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    IniFile ini;
    ini.loadText(std::string("[S]\nk=") + c.value + "\n");
    EXPECT_EQ(ini.getInt("S", "k", -99), c.asInt);
    EXPECT_EQ(ini.getInt64("S", "k", -99), c.asInt64);
    // Both defaults are tried, because with one alone a result of true could not be told from a
    // fallback. For "yes" the two calls must return true and then false; for "12" both return
    // true.
    const bool expectTrue = c.boolean == -1 ? true : c.boolean == 1;
    const bool expectFalse = c.boolean == -1 ? false : c.boolean == 1;
    EXPECT_EQ(ini.getBool("S", "k", true), expectTrue);
    EXPECT_EQ(ini.getBool("S", "k", false), expectFalse);
  }
  IniFile empty;
  EXPECT_EQ(empty.getInt("S", "k", 42), 42);
  EXPECT_TRUE(empty.getBool("S", "k", true));
  EXPECT_EQ(empty.getString("S", "k", "d"), "d");
}

// Building from an empty object shows the layout of new text: LF line ends, no blanks around "=",
// and one blank line between sections but none before the first.
TEST(IniFileWrite, WritesPlainKeyValueLines) {
  IniFile ini;
  ini.setString("USB section", "Device", "tcp:host:4000");
  ini.setBool("Transfer", "RAW Data", true);
  ini.setInt("Settings", "Refresh interval", -5);
  // This is the largest 32-bit unsigned value; passed through a signed int it would come out as
  // -1.
  ini.setUInt("Selectors", "Kernel code", 4294967295u);
  // The section is no longer the last one, so the line has to be inserted in the middle of the
  // text. The value's own blanks are written as given, although a later read drops the leading
  // one.
  ini.setString("USB section", "Other", " a b ");
  EXPECT_EQ(ini.text(),
            "[USB section]\n"
            "Device=tcp:host:4000\n"
            "Other= a b \n"
            "\n"
            "[Transfer]\n"
            "RAW Data=1\n"
            "\n"
            "[Settings]\n"
            "Refresh interval=-5\n"
            "\n"
            "[Selectors]\n"
            "Kernel code=4294967295\n");
}

TEST(IniFileWrite, KeepsTheSpellingAndLayoutOfAnExistingKey) {
  IniFile ini;
  ini.loadText("[Settings]\r\n\tBLOCK SIZE =  512\r\n");
  // Section and key are matched without regard to case, and only the value's bytes are replaced.
  // The tab, the capitals, the two blanks after "=" and the CRLF all stay.
  ini.setInt("settings", "Block size", 64);
  EXPECT_EQ(ini.text(), "[Settings]\r\n\tBLOCK SIZE =  64\r\n");
}

// An unfinished last line must be ended before anything is added, or the result would be "x=1y=2".
// The line end used is the one the file already has.
TEST(IniFileWrite, NewLinesFollowALastLineWithoutLineEnd) {
  IniFile ini;
  ini.loadText("[A]\r\nx=1");
  ini.setString("A", "y", "2");
  ini.setString("B", "z", "3");
  EXPECT_EQ(ini.text(), "[A]\r\nx=1\r\ny=2\r\n\r\n[B]\r\nz=3\r\n");

  IniFile headerOnly;
  // With no line end in the text to copy, LF is used.
  headerOnly.loadText("[A]");
  headerOnly.setString("A", "k", "v");
  EXPECT_EQ(headerOnly.text(), "[A]\nk=v\n");
}

// A line break inside a value would let it add headers and keys of its own, so setString drops CR
// and LF and still succeeds.
TEST(IniFileWrite, ValuesCannotInjectLines) {
  IniFile ini;
  ini.loadText("[Instruction sets]\nSET0=a\n");
  // The literal is taken as a C string and ends at its NUL, so the "z" never reaches the setter.
  ASSERT_TRUE(ini.setString("Instruction sets", "SET0", "x.txt\r\n[Evil]\nSET1=y\0z"));
  // Loading the written text again makes the checks below see what the next reader of the file
  // would see.
  ini.loadText(ini.text());
  EXPECT_FALSE(ini.hasSection("Evil"));
  EXPECT_FALSE(ini.hasKey("Instruction sets", "SET1"));
  // Nothing but the line breaks is gone. The remaining pieces join into one value, and the "="
  // inside it does no harm because the key ends at the first one.
  EXPECT_EQ(ini.getString("Instruction sets", "SET0"), "x.txt[Evil]SET1=y");
}

TEST(IniFileWrite, AValueHoldingALoneCrReadsAsItIsWrittenBack) {
  // A lone CR ends no line: it stays in the value's line, and a value read
  // with it used to be written back without it, so it changed on every save.
  const std::string cases[] = {"examples/x32.isa\rset42=", std::string("\0sim\0", 5), "tcp:\r\r127.0.0.1:5555",
                               "\r\t\t x.isa", "\r\t\t"};
  const std::string expected[] = {"examples/x32.isaset42=", "sim", "tcp:127.0.0.1:5555", "x.isa", ""};
  for (size_t i = 0; i < std::size(cases); ++i) {
    IniFile ini;
    ini.loadText("[USB section]\r\nDevice=" + cases[i] + "\r\n");
    const std::string read = ini.getString("USB section", "Device");
    EXPECT_EQ(read, expected[i]) << i;
    // Storing the value just read and reading it once more must give the same text, so repeated
    // load and save cycles settle at once.
    ASSERT_TRUE(ini.setString("USB section", "Device", read));
    IniFile again;
    again.loadText(ini.text());
    EXPECT_EQ(again.getString("USB section", "Device"), read) << i;
  }
}

// Values are cleaned but names are refused, since a cleaned name would address a different key.
// Each row would read back as something else: "a=b" as key "a", ";k" as a remark, " k" as "k", and
// "a]b" as a section ending at the bracket.
TEST(IniFileWrite, RefusesNamesThatWouldNotReadBack) {
  struct Case {
    std::string section;
    std::string key;
  };
  const Case cases[] = {
      {"", "k"},          {" S", "k"},        {"S ", "k"},        {"a]b", "k"},
      {"a\nb", "k"},      {"S", ""},          {"S", " k"},        {"S", "k\t"},
      {"S", "a=b"},       {"S", "[k"},        {"S", ";k"},        {"S", "#k"},
      {"S", "k\r"},       {"S", std::string("k\0", 2)},
  };
  for (const Case& c : cases) {
    IniFile ini;
    // The section already holds "k", so a setter that trimmed "k\t" or " k" and went on would
    // change this line and be caught by the text comparison.
    ini.loadText("[S]\nk=1\n");
    EXPECT_FALSE(ini.setString(c.section, c.key, "v")) << c.section << "/" << c.key;
    EXPECT_EQ(ini.text(), "[S]\nk=1\n");
  }
}

// Covers arbitrary bytes and very long lines: what follows them must still be found, and the
// object must still accept changes.
TEST(IniFileJunk, GarbageAndLongLinesLoadWithoutHarm) {
  std::string garbage;
  uint32_t x = 777;
  for (int i = 0; i < 1 << 16; ++i) {
    x = x * 1664525u + 1013904223u;
    garbage.push_back(static_cast<char>(x >> 24));
  }
  IniFile ini;
  // The leading newline ends whatever line the garbage stopped in, so that the header starts a
  // line of its own.
  ini.loadText(garbage + "\n[S]\nk=5\n");
  EXPECT_EQ(ini.getInt("S", "k", 0), 5);
  EXPECT_TRUE(ini.setString("S", "j", "6"));

  // Three MiB in a single value. The key after it must still be found, which fails if a long line
  // is cut or split into several.
  const std::string longValue(3 << 20, 'v');
  ini.loadText("[S]\nk=" + longValue + "\nafter=1\n");
  EXPECT_EQ(ini.getString("S", "k"), longValue);
  EXPECT_EQ(ini.getInt("S", "k", -1), -1);
  EXPECT_EQ(ini.getInt("S", "after", 0), 1);
}

// Input past kMaxBytes or kMaxLines is cut off, not refused: loading succeeds and keeps what lies
// before the limit.
TEST(IniFileJunk, ReadsNothingBeyondTheLimits) {
  const std::string head = "[S]\nfirst=1\n";
  const std::string tail = "\n[S2]\nlast=1\n";

  // The head takes 12 bytes, so the limit falls inside the run of x and the whole tail lies beyond
  // it.
  std::string big = head + std::string(IniFile::kMaxBytes, 'x') + tail;
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string path = dir.file("big.ini");
  writeFile(path, big);
  IniFile ini;
  std::string error;
  ASSERT_TRUE(ini.loadFile(path, &error)) << error;
  EXPECT_EQ(ini.getInt("S", "first", 0), 1);
  EXPECT_FALSE(ini.hasSection("S2"));
  // Saving after such a load would write only this much, as text() holds just the part that was
  // read.
  EXPECT_EQ(ini.text().size(), IniFile::kMaxBytes);
  ini.loadText(big);
  EXPECT_FALSE(ini.hasSection("S2"));

  // The two head lines plus kMaxLines empty ones use up the line limit before "[S2]" is reached,
  // with a text limited by its number of lines and not by one long line.
  std::string manyLines = head + std::string(IniFile::kMaxLines, '\n') + tail;
  ini.loadText(manyLines);
  EXPECT_EQ(ini.getInt("S", "first", 0), 1);
  EXPECT_FALSE(ini.hasSection("S2"));
}

TEST(IniFileFiles, LoadRefusesWhatIsNoRegularFile) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string fifo = dir.file("fifo");
  // Opening a FIFO for reading normally waits until a writer appears. None does here, so a load
  // that simply opened the path would hang instead of failing.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string paths[] = {dir.file("missing.ini"), dir.path(), fifo};
  for (const std::string& p : paths) {
    IniFile ini;
    // Old content is put in first to show that a failed load leaves the object empty and not
    // holding the values of an earlier file.
    ini.loadText("[S]\nk=1\n");
    std::string error;
    EXPECT_FALSE(ini.loadFile(p, &error)) << p;
    EXPECT_FALSE(error.empty()) << p;
    EXPECT_EQ(ini.text(), "") << p;
  }
}

TEST(IniFileFiles, SaveKeepsPermissionsAndFollowsSymbolicLinks) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string real = dir.file("real.ini");
  const std::string link = dir.file("link.ini");
  writeFile(real, "[S]\nk=1\n");
  // Set by chmod because the mode given at creation is reduced by the umask. A save that replaces
  // the file has to carry this mode over to the new one.
  ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
  // The target is relative and so resolves against the folder of the link, not the working
  // directory of the test.
  ASSERT_EQ(::symlink("real.ini", link.c_str()), 0);

  IniFile ini;
  ASSERT_TRUE(ini.loadFile(link));
  ini.setInt("S", "k", 2);
  std::string error;
  ASSERT_TRUE(ini.saveFile(link, &error)) << error;

  struct stat st {};
  // lstat looks at the link itself and shows it was not replaced by a regular file; the stat below
  // follows a path to the real file. The mask 07777 leaves out the file type bits.
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(readFile(real), "[S]\nk=2\n");
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"link.ini", "real.ini"}));
}

// Three ways to fail, each at a different stage: creating the file, putting it in place, and
// writing its bytes. Each must return false with a message and leave the existing content alone.
TEST(IniFileFiles, FailedSaveLeavesTheOldFileAndNoLitter) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  IniFile ini;
  // The value alone has 65536 bytes, well over the 4096 allowed further down, so the write there
  // cannot finish.
  ini.loadText("[S]\nk=" + std::string(1 << 16, 'n') + "\n");

  // The parent of the path is a regular file: nothing can be created.
  const std::string plain = dir.file("plain");
  writeFile(plain, "old");
  std::string error;
  EXPECT_FALSE(ini.saveFile(plain + "/Tessvane.ini", &error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(readFile(plain), "old");

  // The path is a folder: the new file cannot replace it.
  const std::string folder = dir.file("folder");
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  writeFile(folder + "/inside", "kept");
  error.clear();
  EXPECT_FALSE(ini.saveFile(folder, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(readFile(folder + "/inside"), "kept");

  // Writing the new file fails halfway (file size limit): the old file stays.
  const std::string target = dir.file("Tessvane.ini");
  writeFile(target, "[S]\nk=old\n");
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Exceeding the size limit raises SIGXFSZ, which ends the process by default. With the signal
  // ignored, the write returns an error that saveFile can report.
  auto* previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // Only the soft limit is lowered. The hard limit stays, so the old soft limit can be restored
  // without privileges.
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  error.clear();
  // The result is kept and checked later, because the limit holds for the whole process and would
  // also hit test output going to a file. Limit and signal handler are put back first.
  const bool savedOk = ini.saveFile(target, &error);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);
  EXPECT_FALSE(savedOk);
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(readFile(target), "[S]\nk=old\n");

  // Any temporary file left by one of the three failed saves would show up as an extra entry.
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"Tessvane.ini", "folder", "plain"}));
}

TEST(IniFileFiles, SaveFollowsTheRulesOfEveryHostOutputFile) {
  IniFile ini;
  ini.loadText("[S]\nk=1\n");
  // The shared check gets one callback that saves to a path and one that compares the bytes, so
  // the path rules stay in one place. The first also demands that the error text is empty exactly
  // when the save succeeds.
  test::ExpectOutputPathRules(
      [&](const std::string& p) {
        std::string error;
        const bool saved = ini.saveFile(p, &error);
        EXPECT_EQ(saved, error.empty()) << error;
        return saved;
      },
      [](const std::string& bytes) { EXPECT_EQ(bytes, "[S]\nk=1\n"); });
}

// A word here is eight bytes. Lengths of eight and nine, and differences past the eighth byte,
// catch a comparison that handles the first word or the remainder wrongly.
TEST(IniFileNames, OnlyAsciiLettersFoldAcrossEveryWordOfTheName) {
  struct Case {
    std::string stored, asked;
    // Upper and lower case ASCII letters differ by 0x20, but so do "@" and "`", or "[" and "{".
    // Folding that bit in every byte would wrongly make those equal, hence the rows with them and
    // with bytes above 0x7F.
    bool same;
  } cases[] = {
      {"Refresh", "REFRESH", true},
      {"Refresh interval", "rEFRESH INTERVAL", true},           // two words
      {"Accumulation 12", "ACCUMULATION 12", true},             // differs in the second word only
      {"Accumulation 12", "Accumulation 13", false},
      {"Accumulation 120", "Accumulation 12", false},
      {"abcdefgh", "ABCDEFGH", true},                           // exactly one word
      {"abcdefghi", "ABCDEFGHI", true},                         // one past it
      {"abcdefghi", "abcdefghj", false},
      {"key@", "key`", false},                                  // 0x40 and 0x60 are no letters
      {"key[x", "key{x", false},                                // nor 0x5B and 0x7B
      {"Zz", "zZ", true},
      {"\xC1\xC9", "\xE1\xE9", false},                          // bytes above 0x7F stay as they are
      {"caf\xC3\xA9", "CAF\xC3\xA9", true},
      {"caf\xC3\xA9", "CAF\xC3\x89", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored + " / " + c.asked);
    IniFile ini;
    ASSERT_TRUE(ini.setString("S", c.stored, "v"));
    // The rule is checked on a key that was set, on sameName directly, and on names loaded from
    // text, as all three have to agree.
    EXPECT_EQ(ini.hasKey("s", c.asked), c.same);
    EXPECT_EQ(IniFile::sameName(c.stored, c.asked), c.same);
    IniFile loaded;
    loaded.loadText("[" + c.stored + "]\n" + c.stored + "=1\n");
    EXPECT_EQ(loaded.hasSection(c.asked), c.same);
    EXPECT_EQ(loaded.getInt(c.stored, c.asked, 0), c.same ? 1 : 0);
  }
}

TEST(IniFileNames, ThousandsOfKeysInOneSectionAllReadBack) {
  IniFile ini;
  ini.loadText("[Big]\nKey 7=first\nkey 7=second\n; remark\n");
  constexpr int kKeys = 5000;
  // "Key 7" already exists and is updated in place, so 5000 calls leave 5000 distinct names and
  // not 5001.
  for (int i = 0; i < kKeys; ++i) ASSERT_TRUE(ini.setInt("Big", "Key " + std::to_string(i), i * 3));
  IniFile again;
  again.loadText(ini.text());
  // The edited object and a fresh load of its text must answer alike, so a lookup that went stale
  // during the insertions is noticed.
  for (const IniFile* f : {&ini, &again}) {
    const std::vector<std::string> names = f->keyNames("BIG");
    ASSERT_EQ(names.size(), static_cast<size_t>(kKeys));
    EXPECT_EQ(names[0], "Key 7");  // the first spelling, where it stood
    EXPECT_EQ(names[1], "Key 0");
    for (int i = 0; i < kKeys; ++i) ASSERT_EQ(f->getInt("big", "KEY " + std::to_string(i), -1), i * 3) << i;
    EXPECT_FALSE(f->hasKey("Big", "Key " + std::to_string(kKeys)));
  }
  // The first "Key 7" took the new value; the duplicate is kept as it was,
  // the new keys follow it (the last key line) and the remark stays last.
  const std::string text = again.text();
  // Both sides are cut to 40 characters, which reaches to the "Key " that begins the line of "Key
  // 1".
  EXPECT_EQ(text.substr(0, 40), std::string("[Big]\nKey 7=21\nkey 7=second\nKey 0=0\nKey 1=3\n").substr(0, 40));
  EXPECT_TRUE(text.ends_with("\nKey 4999=14997\n; remark\n"));
}

// Uses repeated setString calls as the reference for setStrings, so the rules for placing,
// cleaning and duplicates need no second set of expected texts. With no entries the batch must not
// even add the header "[B]".
TEST(IniFileWrite, BatchWritesAsSettingEachKeyInTurn) {
  struct Case {
    const char* name;
    std::string file;
    std::string section;
    std::vector<std::pair<std::string, std::string>> entries;
  } cases[] = {
      {"new section", "[A]\nx=1", "B", {{"k1", "1"}, {"k2", "2"}}},
      {"existing keys in place, new ones after the last key",
       "[B]\n k1 = old\n; between\nk2=old\n\n; tail\n[C]\n",
       "b",
       {{"K2", "new"}, {"k3", "3"}, {"k1", "  padded"}, {"k4", "4"}}},
      {"a key given twice", "[B]\n", "B", {{"k", "1"}, {"K", "2"}}},
      {"values cleaned", "", "B", {{"k", "a\r\nb\0c"}}},
      {"nothing to write", "[A]\n", "B", {}},
      {"crlf file", "[B]\r\nk=1\r\n", "B", {{"k", "2"}, {"n", "3"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IniFile one, batch;
    one.loadText(c.file);
    batch.loadText(c.file);
    std::vector<IniFile::KeyValue> entries;
    for (const auto& [k, v] : c.entries) {
      ASSERT_TRUE(one.setString(c.section, k, v));
      entries.push_back({k, v});
    }
    ASSERT_TRUE(batch.setStrings(c.section, entries));
    // In the second case both give " k1 =   padded" and "k2=new" in place, with k3 and k4
    // following the k2 line and the blank line and remark after them.
    EXPECT_EQ(batch.text(), one.text());
    for (const auto& [k, v] : c.entries) EXPECT_EQ(batch.getString(c.section, k), one.getString(c.section, k)) << k;
  }
  // One refused name and nothing is written.
  IniFile ini;
  ini.loadText("[B]\nk=1\n");
  // The valid "k" comes before the refused name, so every name has to be checked before the first
  // value is written.
  EXPECT_FALSE(ini.setStrings("B", {{"k", "2"}, {"bad=name", "3"}}));
  EXPECT_FALSE(ini.setStrings("B]", {{"k", "2"}}));
  EXPECT_EQ(ini.text(), "[B]\nk=1\n");
}

TEST(IniFileWrite, ValuesRewrittenManyTimesKeepEveryOtherLine) {
  // Values that grow move within the file's text and the space they leave is
  // reclaimed now and then; every key must keep its line, order and value.
  IniFile ini;
  ini.loadText("; head\n[One]\na=1\nb=2\n\n[Two]\n  c = 3\nd=4\n; tail");
  const std::vector<std::pair<std::string, std::string>> keys = {{"One", "a"}, {"One", "b"}, {"Two", "c"}, {"Two", "d"}};
  std::vector<std::string> values = {"1", "2", "3", "4"};
  uint32_t seed = 12345;
  for (int round = 0; round < 3000; ++round) {
    seed = seed * 1103515245u + 12345u;
    const size_t k = (seed >> 8) % keys.size();
    // Lengths run from 0 to 299, so values shrink as well as grow and sometimes become empty,
    // which must leave "a=" and not remove the line.
    const size_t length = (seed >> 16) % 300;
    values[k] = std::string(length, static_cast<char>('a' + round % 26));
    ASSERT_TRUE(ini.setString(keys[k].first, keys[k].second, values[k]));
    // The text is compared only after rounds 499, 999 and so on up to 2999, letting many moves
    // pile up between checks.
    if (round % 500 != 499) continue;
    IniFile back;
    back.loadText(ini.text());
    for (size_t i = 0; i < keys.size(); ++i) ASSERT_EQ(back.getString(keys[i].first, keys[i].second), values[i]) << round;
    const std::string expected = "; head\n[One]\na=" + values[0] + "\nb=" + values[1] + "\n\n[Two]\n  c = " + values[2] +
                                 "\nd=" + values[3] + "\n; tail";
    ASSERT_EQ(ini.text(), expected) << round;
  }
}

TEST(IniFileRead, EveryKeyOfASectionOnceInFileOrder) {
  IniFile ini;
  // The loop must skip the key before any header, the remark, the duplicate "a" and the second
  // "[s]". The CR after "x" belongs to the line end even though the other lines end in LF.
  ini.loadText("x=0\n[S]\nA= 1 \nb=2\n; c=9\na=3\nC = x\r\n[T]\nd=4\n[s]\ne=5\n");
  std::vector<std::pair<std::string, std::string>> seen;
  // emplace_back copies the views into strings, so the collected pairs do not depend on the file's
  // text.
  ini.forEachKey("s", [&seen](std::string_view k, std::string_view v) { seen.emplace_back(k, v); });
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{{"A", "1 "}, {"b", "2"}, {"C", "x"}}));
  seen.clear();
  ini.forEachKey("None", [&seen](std::string_view k, std::string_view v) { seen.emplace_back(k, v); });
  EXPECT_TRUE(seen.empty());
}

}  // namespace
}  // namespace tv
