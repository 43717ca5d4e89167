/*
 * Holds one selector value per row of a fixed table. Values start at the table's defaults and can
 * then be replaced singly or all together from hexadecimal cell texts. The row index links the
 * table, the stored values and the cells, so all three must keep the same order.
 */
#include "settings/selectors.h"

#include "link/text_parse.h"

namespace tv {

namespace {

// The row index is not the selector: the defaults skip 6, 7 and 13, so row 5 holds 8 and row 10
// holds 14.
constexpr std::array<PredefinedSelectors::Entry, PredefinedSelectors::kCount> kTable{{
    {"Kernel code", "Kernel code", 1},
    {"IO space", "IO block", 2},
    {"System registers", "System registers", 3},
    {"Whole RAM", "Whole RAM", 4},
    {"Kernel stack", "Kernel stack", 5},
    {"Kernel PSO", "System PSO", 8},
    {"Interrupt table", "Interrupt table", 9},
    {"Process table", "Process table", 10},
    {"Descriptor table", "Descriptor table", 11},
    {"Service selector", "Service selector", 12},
    {"Breakpoint list", "Breakpoint log", 14},
    {"Error list", "Error log", 15},
    {"Flash control", "Flash control registers", 16},
    {"Flash data array", "Flash data array", 17},
    {"Flash write buffer", "Flash write buffer", 18},
}};

}  // namespace

const std::array<PredefinedSelectors::Entry, PredefinedSelectors::kCount>& PredefinedSelectors::table() {
  return kTable;
}

PredefinedSelectors::PredefinedSelectors() { resetToDefaults(); }

void PredefinedSelectors::resetToDefaults() {
  for (size_t i = 0; i < kCount; ++i) values_[i] = kTable[i].defaultValue;
}

uint32_t PredefinedSelectors::value(size_t index) const {
  // An index past the end reads as 0, just like a stored 0.
  return index < kCount ? values_[index] : 0;
}

void PredefinedSelectors::setValue(size_t index, uint32_t selector) {
  if (index < kCount) values_[index] = selector;
}

bool PredefinedSelectors::isProtected(uint64_t selector) const {
  for (uint32_t v : values_) {
    // Compared in 64 bits, so 0x100000008 does not match a stored 8.
    if (v == selector) return true;
  }
  return false;
}

std::string PredefinedSelectors::cellText(size_t index) const { return Hex(value(index), 6); }

uint32_t PredefinedSelectors::parseCellText(std::string_view text) {
  return static_cast<uint32_t>(HexToInt64(text));
}

void PredefinedSelectors::setFromCellTexts(const std::array<std::string, kCount>& cells) {
  for (size_t i = 0; i < kCount; ++i) values_[i] = parseCellText(cells[i]);
}

}  // namespace tv
