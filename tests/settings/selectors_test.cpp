/*
 * Checks PredefinedSelectors, a fixed table of rows that each have a label, a settings key, a
 * default and a current value. One value can be reached by row number, by role or by a named
 * accessor, and the tests make sure all three meet at the same row. Current values also decide
 * which selectors count as protected. Cell text is hexadecimal and goes both ways: cellText
 * formats a value, while parseCellText and setFromCellTexts read it back.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

#include "settings/selectors.h"

namespace tv {
namespace {

TEST(PredefinedSelectors, RowsRolesAndDefaults) {
  struct Case {
    SelectorRole role;
    // A pointer to member function lets the loops call each named accessor from the table, as in
    // (sel.*c.accessor)().
    uint32_t (PredefinedSelectors::*accessor)() const;
    const char* label;
    const char* key;
    uint32_t value;
  };
  // Rows must stand in the order of the role values, since the loop below uses the index as the
  // row. Label and settings key are separate columns because they differ in places, as with "IO
  // space" and "IO block".
  const Case cases[] = {
      {SelectorRole::KernelCode, &PredefinedSelectors::kernelCode, "Kernel code", "Kernel code", 1},
      {SelectorRole::IoBlock, &PredefinedSelectors::ioBlock, "IO space", "IO block", 2},
      {SelectorRole::SystemRegisters, &PredefinedSelectors::systemRegisters, "System registers", "System registers", 3},
      {SelectorRole::WholeRam, &PredefinedSelectors::wholeRam, "Whole RAM", "Whole RAM", 4},
      {SelectorRole::KernelStack, &PredefinedSelectors::kernelStack, "Kernel stack", "Kernel stack", 5},
      {SelectorRole::SystemPso, &PredefinedSelectors::systemPso, "Kernel PSO", "System PSO", 8},
      {SelectorRole::InterruptTable, &PredefinedSelectors::interruptTable, "Interrupt table", "Interrupt table", 9},
      {SelectorRole::ProcessTable, &PredefinedSelectors::processTable, "Process table", "Process table", 10},
      {SelectorRole::DescriptorTable, &PredefinedSelectors::descriptorTable, "Descriptor table", "Descriptor table", 11},
      {SelectorRole::ServiceSelector, &PredefinedSelectors::serviceSelector, "Service selector", "Service selector", 12},
      {SelectorRole::BreakpointLog, &PredefinedSelectors::breakpointLog, "Breakpoint list", "Breakpoint log", 14},
      {SelectorRole::ErrorLog, &PredefinedSelectors::errorLog, "Error list", "Error log", 15},
      {SelectorRole::FlashControl, &PredefinedSelectors::flashControl, "Flash control", "Flash control registers", 16},
      {SelectorRole::FlashData, &PredefinedSelectors::flashData, "Flash data array", "Flash data array", 17},
      {SelectorRole::FlashWriteBuffer, &PredefinedSelectors::flashWriteBuffer, "Flash write buffer", "Flash write buffer", 18},
  };
  // Adding a selector without a row here stops the build instead of leaving it untested.
  static_assert(std::size(cases) == PredefinedSelectors::kCount);
  PredefinedSelectors sel;
  for (size_t row = 0; row < PredefinedSelectors::kCount; ++row) {
    const Case& c = cases[row];
    SCOPED_TRACE(c.label);
    EXPECT_EQ(static_cast<size_t>(c.role), row);
    EXPECT_EQ(PredefinedSelectors::table()[row].label, c.label);
    EXPECT_EQ(PredefinedSelectors::table()[row].settingsKey, c.key);
    EXPECT_EQ(PredefinedSelectors::table()[row].defaultValue, c.value);
    EXPECT_EQ((sel.*c.accessor)(), c.value);
    EXPECT_EQ(sel.value(c.role), c.value);
  }

  // Each accessor reads its own row, not a neighbour's.
  for (size_t row = 0; row < PredefinedSelectors::kCount; ++row) sel.setValue(row, 0x1000 + static_cast<uint32_t>(row));
  // Row 3 now holds 0x1003, row 4 holds 0x1004 and so on, so a wrong row shows in the value, and
  // an accessor that returned its default would fail too.
  for (size_t row = 0; row < PredefinedSelectors::kCount; ++row) {
    EXPECT_EQ((sel.*cases[row].accessor)(), 0x1000 + row) << cases[row].label;
  }
  // kCount is one past the last row: reading it gives 0, and the write below must not disturb any
  // row.
  EXPECT_EQ(sel.value(PredefinedSelectors::kCount), 0u);
  sel.setValue(PredefinedSelectors::kCount, 5);  // ignored
  sel.resetToDefaults();
  EXPECT_EQ(sel, PredefinedSelectors());
}

TEST(PredefinedSelectors, ProtectionFollowsTheCurrentValues) {
  PredefinedSelectors sel;
  // The defaults have gaps: 0, 6, 7 and 13 are not protected, so a plain range test from 1 to 18
  // would fail.
  const std::set<uint64_t> defaults = {1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 14, 15, 16, 17, 18};
  for (uint64_t s = 0; s < 40; ++s) {
    EXPECT_EQ(sel.isProtected(s), defaults.count(s) == 1) << s;
  }
  // The low 32 bits of this number are 3, a protected default, so cutting the argument down would
  // give true.
  EXPECT_FALSE(sel.isProtected(0x100000003ULL));  // no truncation to 32 bits

  // Protection moves with the value: 15 is released as soon as no row holds it, and the new value
  // is protected at once.
  sel.setValue(SelectorRole::ErrorLog, 0xABCDEF);
  EXPECT_FALSE(sel.isProtected(15));
  EXPECT_TRUE(sel.isProtected(0xABCDEF));
  sel.setValue(SelectorRole::KernelCode, 0xFFFFFFFFu);
  EXPECT_TRUE(sel.isProtected(0xFFFFFFFFu));
  EXPECT_FALSE(sel.isProtected(1));
}

TEST(PredefinedSelectors, CellTextInAndOut) {
  struct In {
    const char* cell;
    uint32_t value;
  };
  // An empty cell is 0. Of "123456789" the leading 1 is shifted out, leaving 0x23456789, and
  // seventeen digits, more than 64 bits hold, still give the low 32 bits.
  const In entries[] = {
      {"1F", 31},
      {"1f", 31},
      {"", 0},
      {"00000B", 11},
      {"ABCDEF12", 0xABCDEF12u},
      {"123456789", 0x23456789u},          // low 32 bits, no range check
      {"FFFFFFFFFFFFFFFFF", 0xFFFFFFFFu},
  };
  for (const In& e : entries) {
    EXPECT_EQ(PredefinedSelectors::parseCellText(e.cell), e.value) << e.cell;
  }
  // Any text yields some value without complaint.
  const uint32_t odd = PredefinedSelectors::parseCellText("zz top!");
  EXPECT_EQ(PredefinedSelectors::parseCellText("zz top!"), odd);

  struct Out {
    uint32_t value;
    const char* cell;
  };
  // Values are shown in capitals and padded with zeros to six digits. Longer ones are not cut:
  // 0x1234567 keeps its seven.
  const Out shown[] = {{3, "000003"}, {31, "00001F"}, {0, "000000"}, {0xABCDEF, "ABCDEF"}, {0x1234567, "1234567"},
                       {0xFFFFFFFFu, "FFFFFFFF"}};
  PredefinedSelectors sel;
  for (const Out& o : shown) {
    sel.setValue(SelectorRole::SystemRegisters, o.value);
    EXPECT_EQ(sel.cellText(static_cast<size_t>(SelectorRole::SystemRegisters)), o.cell);
    // What is shown reads back as the same value.
    EXPECT_EQ(PredefinedSelectors::parseCellText(o.cell), o.value);
  }
}

TEST(PredefinedSelectors, OkTakesEveryCell) {
  PredefinedSelectors sel;
  std::array<std::string, PredefinedSelectors::kCount> cells;
  // Starting from the shown text means that cells nobody touched must come back unchanged through
  // formatting and parsing.
  for (size_t i = 0; i < cells.size(); ++i) cells[i] = sel.cellText(i);
  // The first and the last row are edited, so a loop that misses either end is noticed. Clearing a
  // cell stores 0 and does not bring back the default.
  cells[0] = "";
  cells[14] = "7fffffff";
  sel.setFromCellTexts(cells);
  EXPECT_EQ(sel.kernelCode(), 0u);
  EXPECT_EQ(sel.flashWriteBuffer(), 0x7FFFFFFFu);
  for (size_t i = 1; i < 14; ++i) EXPECT_EQ(sel.value(i), PredefinedSelectors::table()[i].defaultValue) << i;
}

}  // namespace
}  // namespace tv
