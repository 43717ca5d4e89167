/*
 * Exercises the command registry, its drawing and dispatch, and the functions that interpret typed
 * or stored values, without opening a window. Most registry tests start from the host's own
 * commands and add specs to see how the list, the menus and the refusals respond. A CommandContext
 * stands for the state of the window: the registry's rules read it to produce availability flags,
 * line appearance and menu items, and CommandToRun turns a number and those flags into the command
 * to run, or 0. The entry functions at the end share nothing with the registry and are checked
 * through tables of input and result.
 */
#include "shell/command_list.h"
#include "shell/command_registry.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "link/link.h"

namespace tv {
namespace {

// ----- the registry: the window's own commands and the list drawn from them -----

CommandRegistry hostRegistry() {
  // Each spec is moved into the registry. EXPECT is used because gtest's fatal ASSERT macros need
  // a function returning void, so a refused host command is reported here and the test goes on
  // with a shorter registry.
  CommandRegistry r;
  for (CommandSpec& spec : HostCommands()) EXPECT_TRUE(r.add(std::move(spec)));
  return r;
}

// Only the connection state differs from a default context: no node is selected and no operation
// runs, so a test can add the one condition it is about.
CommandContext connected() {
  CommandContext c;
  c.connectionState = Connected;
  return c;
}

TEST(CommandRegistry, TheWindowsOwnCommandsUnderTwoHeaders) {
  const CommandRegistry r = hostRegistry();
  // Header items carry number 0 and are told apart by caption alone. Numbers rise inside a group
  // but need not be contiguous: 8 is followed by a header and then 27, since the host leaves the
  // numbers between to others.
  const std::vector<CommandItem> expected = {
      {0, "Settings"},         {1, "Pre-defined selectors..."}, {2, "Instruction sets..."},
      {3, "Use USB device..."}, {4, "Use PCIe device..."},       {5, "Binary data transfer mode"},
      {6, "Refresh interval"},  {7, "Autorefresh"},              {8, "Data block size"},
      {0, "Other commands"},    {27, "Send command"},            {28, "Refresh"},
      {29, "Exit"},
  };
  EXPECT_EQ(r.items(), expected);
  EXPECT_EQ(r.captionOf(27), "Send command");
  // Both lookups give an empty caption for different reasons: 0 is shared by the headers and so
  // names no single line, while 13 is an ordinary number that nobody registered here.
  EXPECT_EQ(r.captionOf(0), "");
  EXPECT_EQ(r.captionOf(13), "");
}

TEST(CommandRegistry, LinesGoUnderTheirGroupByNumberWhateverTheOrderOfRegistration) {
  CommandRegistry r = hostRegistry();
  // 31 goes in before 30, and 26 after the host's 27 to 29, so a list drawn in order of
  // registration would fail the comparison below.
  ASSERT_TRUE(r.add(CommandSpec::Line("b", 31, "Thirty-one", CommandGroup::Processes)));
  ASSERT_TRUE(r.add(CommandSpec::Line("a", 30, "Thirty", CommandGroup::Processes)));
  ASSERT_TRUE(r.add(CommandSpec::Line("c", 26, "Twenty-six", CommandGroup::Other)));
  std::vector<int> numbers;
  std::vector<std::string> headers;
  for (const CommandItem& item : r.items()) {
    numbers.push_back(item.number);
    if (item.number == 0) headers.push_back(item.caption);
  }
  // Processes appears between the two host groups as soon as it has a line. A group without lines,
  // such as Objects here, gets no header, which is why only three zeros occur.
  EXPECT_EQ(numbers, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 0, 30, 31, 0, 26, 27, 28, 29}));
  EXPECT_EQ(headers, (std::vector<std::string>{"Settings", "Processes", "Other commands"}));
}

TEST(CommandRegistry, RefusesWhatWouldMakeTheListOrAMenuAmbiguous) {
  struct Case {
    const char* name;
    CommandSpec spec;
  };
  // Each spec breaks one rule. Number 40 is used where the number is not the point, because it is
  // free: the last check of this test registers it successfully. kCommandNumbers itself is already
  // out of range. The last case sits in section 1 while "Taken" is in section 0, so captions must
  // be unique across the whole menu and not just within a section.
  const Case cases[] = {
      {"empty id", CommandSpec::Line("", 40, "Forty", CommandGroup::Other)},
      {"id taken", CommandSpec::Line("exit", 40, "Forty", CommandGroup::Other)},
      {"number taken by the window", CommandSpec::Line("x", CmdSendCommand, "Send", CommandGroup::Other)},
      {"number taken by a setting", CommandSpec::Line("x", CmdSelectors, "Selectors", CommandGroup::Other)},
      {"negative number", CommandSpec::Line("x", -1, "Minus", CommandGroup::Other)},
      {"number beyond the list", CommandSpec::Line("x", kCommandNumbers, "Beyond", CommandGroup::Other)},
      {"a line without caption", CommandSpec::Line("x", 40, "", CommandGroup::Other)},
      {"neither line nor menu item", CommandSpec::MenuItem("x")},
      {"menu item without caption", CommandSpec::MenuItem("x").inTree(0, 0)},
      {"menu caption taken", CommandSpec::MenuItem("x").inTree(1, 0, {}, "Taken")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh registry per case keeps a spec that was accepted by mistake from causing the refusal
    // expected in a later case, since several cases share the id "x".
    CommandRegistry r = hostRegistry();
    ASSERT_TRUE(r.add(CommandSpec::MenuItem("taken").inTree(0, 0, {}, "Taken")));
    const size_t before = r.specs().size();
    EXPECT_FALSE(r.add(c.spec));
    // A refusal must leave nothing behind, so the count is compared as well as the return value.
    EXPECT_EQ(r.specs().size(), before);
  }
  // The same caption in the other menu, or a menu caption equal to a line's, is fine.
  CommandRegistry r = hostRegistry();
  ASSERT_TRUE(r.add(CommandSpec::MenuItem("taken").inTree(0, 0, {}, "Taken")));
  EXPECT_TRUE(r.add(CommandSpec::MenuItem("other").inTable(0, 0, {}, "Taken")));
  EXPECT_TRUE(r.add(CommandSpec::MenuItem("tree-refresh").inTree(0, 1, {}, "Refresh")));
  EXPECT_TRUE(r.add(CommandSpec::Line("forty", 40, "Forty", CommandGroup::Other)));
}

// ----- the texts of commands 1 to 8 -----

TEST(CommandLines, LiveTextsFollowTheSettings) {
  const CommandRegistry r = hostRegistry();
  CommandSettings s;
  const CommandContext none;
  // The lambda holds the settings by reference, so the changes made to s further down show in the
  // next call without building anything again. The caption comes from the registry, as it does for
  // a drawn item.
  auto text = [&](int number) { return r.describe({number, r.captionOf(number)}, s, none).text; };
  EXPECT_EQ(text(1), "Pre-defined selectors...");
  EXPECT_EQ(text(2), "Instruction sets...");
  EXPECT_EQ(text(3), "Use USB device...");
  EXPECT_EQ(text(4), "Use PCIe device...");
  // Commands 5 to 8 append the current value to the caption. With untouched settings that is no
  // binary mode, an interval of 1 second, no autorefresh and blocks of 256 bytes.
  EXPECT_EQ(text(5), "Binary data transfer mode: NO");
  EXPECT_EQ(text(6), "Refresh interval: 1s.");
  EXPECT_EQ(text(7), "Autorefresh: NO");
  EXPECT_EQ(text(8), "Data block size: 256 bytes");

  s.deviceId = "FT4XK2QA";
  s.binaryMode = true;
  s.refreshInterval = 60;
  s.autoRefresh = true;
  s.blockSize = 32000;
  // Once a device is set, its id takes the place of the trailing dots.
  EXPECT_EQ(text(3), "Use USB device FT4XK2QA");
  EXPECT_EQ(text(5), "Binary data transfer mode: YES");
  EXPECT_EQ(text(6), "Refresh interval: 60s.");
  EXPECT_EQ(text(7), "Autorefresh: YES");
  EXPECT_EQ(text(8), "Data block size: 32000 bytes");

  // A snapshot served as the target is named by its file, a long name shortened.
  struct Case {
    const char* device;
    const char* shown;
  };
  // For "sim:" the directories are dropped and the file name may take 16 characters.
  // "sixteen-char.tvs" is exactly 16 long and stays whole; "system-after-boot.tvs" has 21 and
  // becomes its first 6, three dots and its last 7, which makes 16 again. Ids with another prefix,
  // such as "tty:" and "tcp:", keep their full text.
  for (const Case& c : {Case{"sim", "sim"}, Case{"sim:/tmp/a/system.tvs", "sim:system.tvs"},
                        Case{"sim:snap.tvs", "sim:snap.tvs"}, Case{"sim:/x/sixteen-char.tvs", "sim:sixteen-char.tvs"},
                        Case{"sim:/tmp/b/system-after-boot.tvs", "sim:system...oot.tvs"},
                        Case{"tty:/dev/ttyUSB0", "tty:/dev/ttyUSB0"}, Case{"tcp:10.0.0.2:5555", "tcp:10.0.0.2:5555"}}) {
    s.deviceId = c.device;
    EXPECT_EQ(text(3), std::string("Use USB device ") + c.shown) << c.device;
  }
}

TEST(CommandLines, HeadersAreBoldDeadLinesAndUnavailableCommandsGrey) {
  const CommandRegistry r = hostRegistry();
  const CommandSettings s;
  CommandContext ctx;  // not connected, nothing selected
  const CommandLine header = r.describe({0, "Processes"}, s, ctx);
  // A header cannot run, yet it is not grey either. The two flags are separate, so drawing code
  // must not derive one from the other.
  EXPECT_TRUE(header.header);
  EXPECT_FALSE(header.enabled);
  EXPECT_FALSE(header.grey);
  EXPECT_EQ(header.text, "Processes");

  const CommandLine send = r.describe({27, "Send command"}, s, ctx);
  EXPECT_TRUE(send.grey);
  EXPECT_FALSE(send.enabled);
  EXPECT_EQ(send.text, "Send command");
  // The connection alone turns this line from grey to runnable; the description is computed anew
  // from the context on each call.
  ctx.connectionState = Connected;
  const CommandLine sendNow = r.describe({27, "Send command"}, s, ctx);
  EXPECT_FALSE(sendNow.grey);
  EXPECT_TRUE(sendNow.enabled);

  // Settings commands are never grey, not even while an operation waits them out.
  const CommandLine block = r.describe({8, "Data block size"}, s, CommandContext{});
  EXPECT_FALSE(block.grey);
  EXPECT_TRUE(block.enabled);
  CommandContext busy;
  busy.operationRunning = true;
  // Only the grey flag is checked here. The command itself cannot run during an operation, as the
  // test of a long operation shows, so this line looks normal while it is unavailable.
  EXPECT_FALSE(r.describe({8, "Data block size"}, s, busy).grey);

  // A number no registered line has never runs.
  const CommandLine beyond = r.describe({31, "Something else"}, s, ctx);
  // Only number 0 makes a header. 31 is therefore an ordinary line, and with no spec behind it
  // there is nothing to enable.
  EXPECT_FALSE(beyond.enabled);
  EXPECT_FALSE(beyond.header);
}

TEST(CommandAvailability, SettingsCommandsAlwaysHeadersNever) {
  const CommandRegistry r = hostRegistry();
  CommandContext process = connected();
  process.nodeSelected = true;
  process.nodeKind = NodeOwnedObject;
  // The two contexts lie far apart, one disconnected and empty, the other connected with an owned
  // object selected. Settings and Exit must come out the same in both.
  for (const CommandContext& ctx : {CommandContext{}, process}) {
    const CommandFlags flags = r.enabled(ctx);
    EXPECT_FALSE(flags[0]);
    for (int n = 1; n <= 8; ++n) EXPECT_TRUE(flags[static_cast<size_t>(n)]) << n;
    EXPECT_TRUE(flags[29]);
  }
  // 30 is a number the registry would accept but nobody has registered here, and -1 can never be
  // registered. Both are answered with false.
  EXPECT_FALSE(r.available(30, connected()));
  EXPECT_FALSE(r.available(-1, connected()));
}

TEST(CommandAvailability, ALongOperationLeavesOnlyExit) {
  CommandRegistry r = hostRegistry();
  // This line has no rule of its own, so if it is unavailable during the operation, the block must
  // be applied apart from the lines' rules.
  ASSERT_TRUE(r.add(CommandSpec::Line("always", 40, "Always", CommandGroup::Other)));
  CommandContext busy = connected();
  busy.operationRunning = true;
  std::set<int> available;
  for (int n = 0; n < kCommandNumbers; ++n)
    if (r.available(n, busy)) available.insert(n);
  EXPECT_EQ(available, std::set<int>{29});
  // Without the operation: the settings, 27, 28, 29 and the line without a rule.
  available.clear();
  for (int n = 0; n < kCommandNumbers; ++n)
    if (r.available(n, connected())) available.insert(n);
  // 27 and 28 are present because the context is connected; 40 is present because a line without a
  // rule is available whenever no operation runs.
  EXPECT_EQ(available, (std::set<int>{1, 2, 3, 4, 5, 6, 7, 8, 27, 28, 29, 40}));
}

// ----- the menus -----

TEST(CommandMenus, SectionsInOrderWithSeparatorsAndTheirOwnRules) {
  // Starting from an empty registry keeps the host's commands out, so the menus hold just the
  // items added below.
  CommandRegistry r;
  const CommandRule connectedOnly = [](const CommandContext& c) { return c.connected(); };
  // Registered out of order, as features attach in any order.
  ASSERT_TRUE(r.add(CommandSpec::MenuItem("last").inTree(3, 1, {}, "Last")));
  // The line and its menu item carry different captions and different rules: the list needs a
  // connection, the tree menu needs a selected node. The checks on command 12 below rely on that
  // difference.
  ASSERT_TRUE(r.add(CommandSpec::Line("second", 12, "Second line", CommandGroup::Objects, connectedOnly)
                        .inTree(1, 12, [](const CommandContext& c) { return c.nodeSelected; }, "Second")));
  // No menu caption is given, so the item takes the line's caption "First".
  ASSERT_TRUE(r.add(CommandSpec::Line("first", 10, "First", CommandGroup::Objects).inTree(1, 10)));
  ASSERT_TRUE(r.add(CommandSpec::MenuItem("top").inTree(0, 0, connectedOnly, "Top")));
  ASSERT_TRUE(r.add(CommandSpec::MenuItem("sub").inTable(0, 0, {}, "Sub").asSubmenu()));

  auto draw = [&](CommandPlace place, const CommandContext& ctx) {
    std::vector<std::string> out;
    for (const MenuLine& line : r.menu(place, ctx))
      out.push_back(line.separator ? "-" : line.caption + (line.enabled ? "" : " (grey)") + (line.submenu ? " >" : ""));
    return out;
  };
  // The items lie in sections 0, 1 and 3. A separator stands only between sections that have
  // items, so the empty section 2 does not produce a second one. "Top" is grey for want of a
  // connection and "Second" for want of a node.
  EXPECT_EQ(draw(CommandPlace::Tree, CommandContext{}),
            (std::vector<std::string>{"Top (grey)", "-", "First", "Second (grey)", "-", "Last"}));
  CommandContext selected;  // the menu's own rule, not the line's
  selected.nodeSelected = true;
  EXPECT_EQ(draw(CommandPlace::Tree, selected),
            (std::vector<std::string>{"Top (grey)", "-", "First", "Second", "-", "Last"}));
  // The same context enables the menu item and refuses the line, because the selected node
  // satisfies the item's rule but the line still asks for a connection.
  EXPECT_FALSE(r.available(12, selected));
  EXPECT_EQ(draw(CommandPlace::Table, CommandContext{}), (std::vector<std::string>{"Sub >"}));
  // A running operation greys the lines, not the menus' items.
  CommandContext busy = connected();
  busy.operationRunning = true;
  // "Second" is grey because no node is selected, not because of the operation; "Top" and "First"
  // stay enabled.
  EXPECT_EQ(draw(CommandPlace::Tree, busy), (std::vector<std::string>{"Top", "-", "First", "Second (grey)", "-", "Last"}));
  EXPECT_FALSE(r.available(10, busy));
  // Lines are registered in this registry, but they belong to the list and are not handed out as a
  // menu.
  EXPECT_TRUE(r.menu(CommandPlace::List, busy).empty());
}

// ----- dispatch -----

TEST(CommandDispatch, HeadersNeverRunOtherLinesOnlyWhenFlagged) {
  const CommandRegistry r = hostRegistry();
  CommandFlags all;
  all.fill(true);
  // The braces matter: they set every flag to false, where a plain declaration would not guarantee
  // it.
  CommandFlags none{};
  for (const CommandItem& item : r.items()) {
    SCOPED_TRACE(item.caption);
    EXPECT_EQ(CommandToRun(item.number, none), 0);
    // The flag at index 0 is true in this set, yet a header still yields 0, which is also the
    // answer for "run nothing".
    EXPECT_EQ(CommandToRun(item.number, all), item.number);  // 0 for the headers
  }
  // The flags decide per number.
  const CommandFlags flags = r.enabled(connected());
  EXPECT_EQ(CommandToRun(27, flags), 27);
  EXPECT_EQ(CommandToRun(9, flags), 0);
  // Numbers outside the flags must give 0 even when every flag is set, so a caller need not check
  // the range first.
  EXPECT_EQ(CommandToRun(kCommandNumbers, all), 0);
  EXPECT_EQ(CommandToRun(-1, all), 0);
}

// ----- entry values -----

TEST(EntryRules, ReadDecimal) {
  struct Case {
    const char* text;
    bool ok;
    int32_t value;
  };
  // Blanks around the number and one sign are accepted, but the rest must be decimal digits to the
  // end, so "1a", "0x10" and "1 2" fail. Values that do not fit 32 bits are refused rather than
  // wrapped: 2147483647 passes and 2147483648 does not.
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
    // The output is checked only after success; what it holds after a failure is not promised.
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
  // The current interval of 5 differs from the fallback 1, so the two outcomes can be told apart:
  // a readable number outside 1 to 60 keeps the old interval, while text that cannot be read as a
  // whole number gives 1.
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
  // The table depends on this order: 2048 fits text mode, one byte more than the text limit still
  // fits binary mode, and 32768 exceeds both. If the link's limits change, these checks stop the
  // test before its cases mislead.
  ASSERT_GT(maxText, 2048);
  ASSERT_GT(maxBinary, maxText);
  ASSERT_LT(maxBinary, 32768);

  struct Case {
    std::string entry;
    bool binary;
    int32_t expected;  // with a current size of 512
    bool message;
  };
  // Negative or unreadable input gives 256 and 40000 or 99999 gives 2048, both without a message.
  // Zero keeps the current 512, and a size just over the mode's limit is cut to that limit, both
  // with a message. The current size equals neither fallback, so a kept value is recognisable.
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
  // The message must name the size really used, not only say that the entry was too large.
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
  // Zero and negative stored sizes become 256 with a message. A stored size above the text limit
  // is kept, unlike a typed one, which is cut to the limit; the message is the only sign that it
  // does not fit.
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
  // The note is empty while the size fits the mode, so a caller can test it for emptiness. Exactly
  // the limit still fits; one byte more gets a note in text mode but none in binary mode.
  EXPECT_EQ(BlockSizeNote(maxText, false), "");
  EXPECT_NE(BlockSizeNote(maxText + 1, false).find(std::to_string(maxText) + " bytes per block"), std::string::npos);
  EXPECT_EQ(BlockSizeNote(maxText + 1, true), "");
}

TEST(EntryRules, RawCommandIsTheTextAsTypedPlusCr) {
  // Nothing is trimmed, recased or checked: inner and outer blanks survive, and an empty entry
  // still sends a lone carriage return.
  EXPECT_EQ(RawCommandLine("GS 000003"), "GS 000003\r");
  EXPECT_EQ(RawCommandLine("  ro  3 "), "  ro  3 \r");
  EXPECT_EQ(RawCommandLine(""), "\r");
}

}  // namespace
}  // namespace tv
