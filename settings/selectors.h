// The pre-defined selectors: the fifteen well-known selectors under which the
// processor system keeps its system objects. The tool does not discover them;
// every operation that needs a system object takes its selector from here.
// The values live in the settings file (section "Selectors", in decimal) and
// are edited in the "Pre-defined selectors" dialog (in hexadecimal).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tv {

// Row order of the dialog and of the settings file.
enum class SelectorRole : int {
  KernelCode = 0,
  IoBlock,
  SystemRegisters,
  WholeRam,
  KernelStack,
  SystemPso,
  InterruptTable,
  ProcessTable,
  DescriptorTable,
  ServiceSelector,
  BreakpointLog,
  ErrorLog,
  FlashControl,
  FlashData,
  FlashWriteBuffer,
};

class PredefinedSelectors {
 public:
  static constexpr size_t kCount = 15;

  struct Entry {
    std::string_view label;        // column 0 of the dialog
    std::string_view settingsKey;  // key in the section "Selectors"
    uint32_t defaultValue;
  };

  // The dialog's caption and header row.
  static constexpr std::string_view kDialogCaption = "Pre-defined selectors";
  static constexpr std::string_view kHeaderObject = "Object";
  static constexpr std::string_view kHeaderSelector = "Selector";
  static constexpr std::string_view kSettingsSection = "Selectors";

  // The fifteen rows in their fixed order.
  static const std::array<Entry, kCount>& table();

  // Starts with the default values.
  PredefinedSelectors();

  void resetToDefaults();

  // By row (0..14); an index out of range reads 0 and writes nothing.
  uint32_t value(size_t index) const;
  void setValue(size_t index, uint32_t selector);

  uint32_t value(SelectorRole role) const { return value(static_cast<size_t>(role)); }
  void setValue(SelectorRole role, uint32_t selector) { setValue(static_cast<size_t>(role), selector); }

  const std::array<uint32_t, kCount>& values() const { return values_; }

  uint32_t kernelCode() const { return value(SelectorRole::KernelCode); }
  uint32_t ioBlock() const { return value(SelectorRole::IoBlock); }
  uint32_t systemRegisters() const { return value(SelectorRole::SystemRegisters); }
  uint32_t wholeRam() const { return value(SelectorRole::WholeRam); }
  uint32_t kernelStack() const { return value(SelectorRole::KernelStack); }
  uint32_t systemPso() const { return value(SelectorRole::SystemPso); }
  uint32_t interruptTable() const { return value(SelectorRole::InterruptTable); }
  uint32_t processTable() const { return value(SelectorRole::ProcessTable); }
  uint32_t descriptorTable() const { return value(SelectorRole::DescriptorTable); }
  uint32_t serviceSelector() const { return value(SelectorRole::ServiceSelector); }
  uint32_t breakpointLog() const { return value(SelectorRole::BreakpointLog); }
  uint32_t errorLog() const { return value(SelectorRole::ErrorLog); }
  uint32_t flashControl() const { return value(SelectorRole::FlashControl); }
  uint32_t flashData() const { return value(SelectorRole::FlashData); }
  uint32_t flashWriteBuffer() const { return value(SelectorRole::FlashWriteBuffer); }

  // True when `selector` equals one of the fifteen values: such an object is
  // never offered for deletion. The selector is compared as read from a grid
  // cell, all 64 bits (no truncation).
  bool isProtected(uint64_t selector) const;

  // Column 1 of the dialog for row `index`: six-digit upper-case hexadecimal
  // (wider values keep all their digits).
  std::string cellText(size_t index) const;

  // The value a dialog cell stands for: the low 32 bits of its hexadecimal
  // reading, without validation (every character counts as a digit, the
  // empty text gives 0).
  static uint32_t parseCellText(std::string_view text);

  // OK in the dialog: every row takes the value of its cell.
  void setFromCellTexts(const std::array<std::string, kCount>& cells);

  friend bool operator==(const PredefinedSelectors&, const PredefinedSelectors&) = default;

 private:
  std::array<uint32_t, kCount> values_{};
};

}  // namespace tv
