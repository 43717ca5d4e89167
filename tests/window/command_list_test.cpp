#include "shell/command_list.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "link/link.h"

namespace tv {
namespace {

// ----- items, numbers, captions -----

TEST(CommandItems, EveryCommandOnceInGroupsUnderFiveHeaders) {
  std::vector<int> numbers;
  std::vector<std::string> headers;
  for (std::string_view item : CommandItems()) {
    numbers.push_back(CommandNumber(item));
    if (numbers.back() == 0) headers.push_back(CommandCaption(item));
  }
  const std::vector<int> expected = {0, 1, 2, 3, 4, 5, 6, 7, 8, 0, 9, 10, 11, 12, 13, 14, 15,
                                     0, 16, 17, 18, 19, 20, 21, 0, 22, 23, 24, 25, 0, 26, 27, 28, 29};
  EXPECT_EQ(numbers, expected);
  EXPECT_EQ(headers, (std::vector<std::string>{"Settings", "Objects", "Processes", "Flash control", "Other commands"}));
  EXPECT_EQ(CommandCaption(CommandItems()[3]), "Use USB device...");
  EXPECT_EQ(CommandCaption(CommandItems()[13]), "Save object to the FLASH");
  EXPECT_EQ(CommandCaption(CommandItems()[23]), "Pass parameter to the process");
}

TEST(CommandItems, NumberAndCaptionOfOddItems) {
  struct Case {
    const char* item;
    int number;
    const char* caption;
  };
  const Case cases[] = {
      {"27 Send command", 27, "Send command"},
      {"0 Settings", 0, "Settings"},
      {"  5 Binary", 5, "Binary"},     // blanks before the number are skipped
      {"12abc Twelve", 0, "Twelve"},   // a word that is not a number
      {"-3 Minus", 0, " Minus"},       // the minus sign is a token of its own
      {"31 Beyond", 31, "Beyond"},
      {"9", 9, ""},
      {"", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    EXPECT_EQ(CommandNumber(c.item), c.number);
    EXPECT_EQ(CommandCaption(c.item), c.caption);
  }
}

// ----- the texts of commands 1 to 8 -----

TEST(CommandLines, LiveTextsFollowTheSettings) {
  CommandSettings s;
  const CommandContext none;
  auto text = [&](std::string_view item) { return DescribeCommand(item, s, none).text; };
  EXPECT_EQ(text("1 Pre-defined selectors..."), "Pre-defined selectors...");
  EXPECT_EQ(text("2 Instruction sets..."), "Instruction sets...");
  EXPECT_EQ(text("3 Use USB device..."), "Use USB device...");
  EXPECT_EQ(text("4 Use PCIe device..."), "Use PCIe device...");
  EXPECT_EQ(text("5 Binary data transfer mode"), "Binary data transfer mode: NO");
  EXPECT_EQ(text("6 Refresh interval"), "Refresh interval: 1s.");
  EXPECT_EQ(text("7 Autorefresh"), "Autorefresh: NO");
  EXPECT_EQ(text("8 Data block size"), "Data block size: 256 bytes");

  s.deviceId = "FT4XK2QA";
  s.binaryMode = true;
  s.refreshInterval = 60;
  s.autoRefresh = true;
  s.blockSize = 32000;
  EXPECT_EQ(text("3 Use USB device..."), "Use USB device FT4XK2QA");
  EXPECT_EQ(text("5 Binary data transfer mode"), "Binary data transfer mode: YES");
  EXPECT_EQ(text("6 Refresh interval"), "Refresh interval: 60s.");
  EXPECT_EQ(text("7 Autorefresh"), "Autorefresh: YES");
  EXPECT_EQ(text("8 Data block size"), "Data block size: 32000 bytes");

  // A snapshot served as the target is named by its file, a long name shortened.
  struct Case {
    const char* device;
    const char* shown;
  };
  for (const Case& c : {Case{"sim", "sim"}, Case{"sim:/tmp/a/system.tvs", "sim:system.tvs"},
                        Case{"sim:snap.tvs", "sim:snap.tvs"}, Case{"sim:/x/sixteen-char.tvs", "sim:sixteen-char.tvs"},
                        Case{"sim:/tmp/b/system-after-boot.tvs", "sim:system...oot.tvs"},
                        Case{"tty:/dev/ttyUSB0", "tty:/dev/ttyUSB0"}, Case{"tcp:10.0.0.2:5555", "tcp:10.0.0.2:5555"}}) {
    s.deviceId = c.device;
    EXPECT_EQ(text("3 Use USB device..."), std::string("Use USB device ") + c.shown) << c.device;
  }
}

TEST(CommandLines, HeadersAreBoldDeadLinesAndUnavailableCommandsGrey) {
  const CommandSettings s;
  CommandContext ctx;  // not connected, nothing selected
  const CommandLine header = DescribeCommand("0 Processes", s, ctx);
  EXPECT_TRUE(header.header);
  EXPECT_FALSE(header.enabled);
  EXPECT_FALSE(header.grey);
  EXPECT_EQ(header.text, "Processes");

  const CommandLine send = DescribeCommand("27 Send command", s, ctx);
  EXPECT_TRUE(send.grey);
  EXPECT_FALSE(send.enabled);
  EXPECT_EQ(send.text, "Send command");
  ctx.connectionState = Connected;
  const CommandLine sendNow = DescribeCommand("27 Send command", s, ctx);
  EXPECT_FALSE(sendNow.grey);
  EXPECT_TRUE(sendNow.enabled);

  // Settings commands are never grey.
  const CommandLine block = DescribeCommand("8 Data block size", s, CommandContext{});
  EXPECT_FALSE(block.grey);
  EXPECT_TRUE(block.enabled);

  // A number beyond the list's range shows its whole text and never runs.
  const CommandLine beyond = DescribeCommand("31 Something else", s, ctx);
  EXPECT_EQ(beyond.text, "31 Something else");
  EXPECT_FALSE(beyond.enabled);
  EXPECT_FALSE(beyond.header);
}

// ----- availability of commands 9 to 29 -----

std::set<int> availableOf(const CommandContext& ctx) {
  std::set<int> out;
  for (int n = 9; n <= 29; ++n) {
    if (CommandAvailable(n, ctx)) out.insert(n);
  }
  return out;
}

CommandContext connected() {
  CommandContext c;
  c.connectionState = Connected;
  return c;
}

CommandContext withNode(CommandContext c, int kind, uint32_t ref = 0) {
  c.nodeSelected = true;
  c.nodeKind = static_cast<NodeKind>(kind);
  c.nodeRef = ref;
  return c;
}

CommandContext underProcess(CommandContext c, ProcessState state) {
  c.hasProcessNode = true;
  c.processState = state;
  return c;
}

// The grid shows the descriptor table listing with `row` selected.
CommandContext withGridRow(CommandContext c, int row, uint32_t selector, bool object) {
  c.gridShown = true;
  c.gridRow = row;
  c.listed = ListedObject{selector, object};
  return c;
}

TEST(CommandAvailability, Table) {
  static const PredefinedSelectors selectors;
  struct Case {
    const char* name;
    CommandContext ctx;
    std::set<int> available;
  };
  auto protectedGrid = [&](CommandContext c) {
    c.selectors = &selectors;
    return c;
  };
  CommandContext files = connected();
  files.filesShown = true;
  files.fileSelected = true;
  CommandContext filesNoSelection = connected();
  filesNoSelection.filesShown = true;
  CommandContext hiddenFilesSelected = connected();
  hiddenFilesSelected.fileSelected = true;

  const Case cases[] = {
      {"nothing, disconnected", CommandContext{}, {29}},
      {"connected, nothing selected", connected(), {26, 27, 28, 29}},
      // Before the connection is established even a selected node leaves 9, 22 and 25..28 grey.
      {"CPU node, port opened", withNode([] { CommandContext c; c.connectionState = PortOpened; return c; }(), 0), {11, 29}},
      {"CPU node, target answered", withNode([] { CommandContext c; c.connectionState = TargetAnswered; return c; }(), 0), {11, 29}},
      {"CPU node, connected", withNode(connected(), 0), {9, 11, 22, 25, 26, 27, 28, 29}},
      {"descriptor table, grid hidden", withNode(connected(), 2), {9, 11, 22, 25, 26, 27, 28, 29}},
      {"descriptor table, object row",
       protectedGrid(withGridRow(withNode(connected(), 2), 5, 0x30, true)),
       {9, 10, 11, 12, 13, 14, 15, 22, 25, 26, 27, 28, 29}},
      {"descriptor table, object row of a pre-defined selector",
       protectedGrid(withGridRow(withNode(connected(), 2), 5, 0x0B, true)),
       {9, 10, 11, 12, 13, 14, 22, 25, 26, 27, 28, 29}},
      {"descriptor table, lower-case pre-defined selector",
       protectedGrid(withGridRow(withNode(connected(), 2), 5, 0x0b, true)),
       {9, 10, 11, 12, 13, 14, 22, 25, 26, 27, 28, 29}},
      {"descriptor table, object text in the header row",
       protectedGrid(withGridRow(withNode(connected(), 2), 0, 0x30, true)),
       {9, 10, 11, 12, 15, 22, 25, 26, 27, 28, 29}},
      {"descriptor table, free segment row",
       protectedGrid(withGridRow(withNode(connected(), 2), 5, 0x31, false)),
       {9, 11, 22, 25, 26, 27, 28, 29}},
      {"interrupt table with an object row (kind 3)",
       protectedGrid(withGridRow(withNode(connected(), 3), 5, 0x30, true)),
       {9, 11, 22, 25, 26, 27, 28, 29}},
      {"process without PSO", underProcess(withNode(connected(), 100, 0), ProcessState::NotCreated),
       {9, 10, 11, 12, 16, 17, 20, 22, 25, 26, 27, 28, 29}},
      {"active process", underProcess(withNode(connected(), 100, 0x40), ProcessState::Active),
       {9, 10, 11, 12, 18, 19, 21, 22, 25, 26, 27, 28, 29}},
      {"suspended process", underProcess(withNode(connected(), 100, 0x40), ProcessState::Suspended),
       {9, 10, 11, 12, 16, 19, 20, 21, 22, 25, 26, 27, 28, 29}},
      {"PSO of an active process", underProcess(withNode(connected(), 101, 0), ProcessState::Active),
       {9, 10, 11, 12, 18, 19, 21, 22, 25, 26, 27, 28, 29}},
      {"owned object of a suspended process", underProcess(withNode(connected(), 102, 0x40), ProcessState::Suspended),
       {9, 10, 11, 12, 15, 16, 19, 20, 21, 22, 25, 26, 27, 28, 29}},
      {"export table of an active process, disconnected",
       underProcess(withNode(CommandContext{}, 103), ProcessState::Active), {11, 18, 19, 21, 29}},
      {"file selected in the flash list", files, {23, 24, 26, 27, 28, 29}},
      {"flash list shown, no file selected", filesNoSelection, {26, 27, 28, 29}},
      {"file selected but list hidden", hiddenFilesSelected, {26, 27, 28, 29}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(availableOf(c.ctx), c.available);
  }
}

TEST(CommandAvailability, SettingsCommandsAlwaysHeadersNever) {
  for (const CommandContext& ctx : {CommandContext{}, withNode(connected(), 102)}) {
    const CommandFlags flags = EnabledCommands(ctx);
    EXPECT_FALSE(flags[0]);
    for (int n = 1; n <= 8; ++n) EXPECT_TRUE(flags[static_cast<size_t>(n)]) << n;
    EXPECT_TRUE(flags[29]);
  }
  EXPECT_FALSE(CommandAvailable(30, connected()));
  EXPECT_FALSE(CommandAvailable(-1, connected()));
}

// ----- dispatch -----

TEST(CommandDispatch, HeadersNeverRunOtherLinesOnlyWhenFlagged) {
  CommandFlags all;
  all.fill(true);
  CommandFlags none{};
  for (std::string_view item : CommandItems()) {
    const int n = CommandNumber(item);
    SCOPED_TRACE(std::string(item));
    EXPECT_EQ(CommandToRun(item, none), 0);
    EXPECT_EQ(CommandToRun(item, all), n);  // 0 for the headers
  }
  // The flags decide per number.
  const CommandFlags flags = EnabledCommands(connected());
  EXPECT_EQ(CommandToRun("27 Send command", flags), 27);
  EXPECT_EQ(CommandToRun("9 Load object from file", flags), 0);
  EXPECT_EQ(CommandToRun("31 Beyond", all), 0);
}

// ----- entry values -----

TEST(EntryRules, ReadDecimal) {
  struct Case {
    const char* text;
    bool ok;
    int32_t value;
  };
  const Case cases[] = {
      {"12", true, 12},       {" 12 ", true, 12},   {"+7", true, 7},          {"-5", true, -5},
      {"", false, 0},         {"-", false, 0},      {"1a", false, 0},         {"0x10", false, 0},
      {"1 2", false, 0},      {"2147483647", true, 2147483647}, {"2147483648", false, 0},
      {"-2147483648", true, INT32_MIN}, {"99999999999", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int32_t v = 0;
    EXPECT_EQ(ReadDecimal(c.text, v), c.ok);
    if (c.ok) {
      EXPECT_EQ(v, c.value);
    }
  }
}

TEST(EntryRules, RefreshInterval) {
  struct Case {
    const char* entry;
    int32_t expected;  // with a current interval of 5
  };
  const Case cases[] = {
      {"1", 1}, {"60", 60}, {"30", 30}, {" 12 ", 12},
      {"0", 5}, {"61", 5}, {"-5", 5}, {"1000", 5},
      {"", 1}, {"abc", 1}, {"2.5", 1},  // unreadable reads as 1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    EXPECT_EQ(RefreshIntervalFromEntry(c.entry, 5), c.expected);
  }
}

TEST(EntryRules, BlockSize) {
  const int32_t maxText = Link::MaxBlockSize(false);
  const int32_t maxBinary = Link::MaxBlockSize(true);
  ASSERT_GT(maxText, 2048);
  ASSERT_GT(maxBinary, maxText);
  ASSERT_LT(maxBinary, 32768);

  struct Case {
    std::string entry;
    bool binary;
    int32_t expected;  // with a current size of 512
    bool message;
  };
  const Case cases[] = {
      {"1024", false, 1024, false},
      {"1", false, 1, false},
      {"-5", false, 256, false},
      {"abc", false, 256, false},
      {"", true, 256, false},
      {"40000", false, 2048, false},
      {"99999", true, 2048, false},
      {"0", false, 512, true},  // refused: the size stays
      {"0", true, 512, true},
      {std::to_string(maxText), false, maxText, false},
      {std::to_string(maxText + 1), false, maxText, true},
      {std::to_string(maxText + 1), true, maxText + 1, false},
      {"32768", false, maxText, true},
      {"32768", true, maxBinary, true},
      {std::to_string(maxBinary), true, maxBinary, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry + (c.binary ? " binary" : " text"));
    const BlockSizeEntry r = BlockSizeFromEntry(c.entry, 512, c.binary);
    EXPECT_EQ(r.value, c.expected);
    EXPECT_EQ(!r.message.empty(), c.message) << r.message;
  }
  // The messages say what happened.
  EXPECT_NE(BlockSizeFromEntry("0", 512, false).message.find("512 bytes"), std::string::npos);
  const std::string cut = BlockSizeFromEntry("32768", 512, false).message;
  EXPECT_NE(cut.find("text mode"), std::string::npos) << cut;
  EXPECT_NE(cut.find(std::to_string(maxText) + " bytes"), std::string::npos) << cut;
}

TEST(EntryRules, StoredBlockSizeAndModeNotes) {
  const int32_t maxText = Link::MaxBlockSize(false);
  struct Case {
    int32_t stored;
    bool binary;
    int32_t value;
    bool message;
  };
  const Case cases[] = {
      {256, false, 256, false},   {0, false, 256, true},  {-4, true, 256, true},
      {maxText + 1, false, maxText + 1, true},  // kept; the link carries the largest block that fits
      {maxText + 1, true, maxText + 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.stored) + (c.binary ? " binary" : " text"));
    const BlockSizeEntry r = SettleStoredBlockSize(c.stored, c.binary);
    EXPECT_EQ(r.value, c.value);
    EXPECT_EQ(!r.message.empty(), c.message);
  }
  EXPECT_EQ(BlockSizeNote(maxText, false), "");
  EXPECT_NE(BlockSizeNote(maxText + 1, false).find(std::to_string(maxText) + " bytes per block"), std::string::npos);
  EXPECT_EQ(BlockSizeNote(maxText + 1, true), "");
}

TEST(EntryRules, RawCommandIsTheTextAsTypedPlusCr) {
  EXPECT_EQ(RawCommandLine("GS 000003"), "GS 000003\r");
  EXPECT_EQ(RawCommandLine("  ro  3 "), "  ro  3 \r");
  EXPECT_EQ(RawCommandLine(""), "\r");
}

}  // namespace
}  // namespace tv
