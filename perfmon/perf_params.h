// The performance monitor's parameters: the PMCR word a CPU is set up with,
// the texts of the choices, the parameter grid's row arithmetic and the
// number formats of its cells.
//
// Grid: two columns (label, value), 9 x CPUs + 2 rows. Rows 0 and 1 are
// monitor-wide ("Stay on top", "Refresh interval"); the block of the k-th CPU
// of the list occupies rows 9k + 2 ... 9k + 10 in the order of PerfRow.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "settings/settings.h"

namespace tv {

// ----- the PMCR word -----

inline constexpr uint32_t kPmcrAccumulationMask = 0x0FFFFFFFu;  // bits 0..27
inline constexpr int kPmcrStateShift = 28;                       // bits 28..30
inline constexpr uint32_t kPmcrSwitchingBit = 0x80000000u;       // bit 31
inline constexpr uint32_t kDefaultAccumulation = 10000;          // 100 us

// Bits 0..27 accumulation, bits 28..30 state mask, bit 31 switching time
// included. Each field is cut to its width, so a value too large for its
// field never changes a neighbour.
uint32_t PmcrWord(const PerfSettings& s);

// The 12 bytes written to offset 70h of a CPU's system register block:
// code selector, process selector, PMCR, each 4 bytes little-endian.
std::array<uint8_t, 12> PerfParamBytes(const PerfSettings& s);
inline constexpr uint32_t kPerfParamSelector = 3;
inline constexpr uint32_t kPerfParamOffset = 0x70;

// ----- choices -----

inline constexpr size_t kStateMaskCount = 6;
// "Ever", "Sleep state", "Exception", "Interrupt", "System messages",
// "Regular messages"; "Undefined" for any other value.
std::string_view StateMaskText(unsigned mask);

inline constexpr int kRefreshIndexCount = 10;
// "0.2s" ... "2.0s" for the indexes 0 ... 9.
std::string RefreshText(int index);
// 200 x (index + 1) ms.
int RefreshIntervalMs(int index);

// ----- grid rows -----

enum class PerfRow {
  StayOnTop,
  RefreshInterval,
  Core,
  Accumulation,
  Switching,
  State,
  ProcessSelector,
  CodeSelector,
  MaxPerformance,
  AvgPerformance,
  MinPerformance,
};

inline constexpr int kPerfBlockRows = 9;
inline constexpr int kPerfFirstBlockRow = 2;

int PerfGridRowCount(size_t cpus);
// The kind of a row (rows below 0 count as StayOnTop).
PerfRow PerfRowKind(int row);
// The block (the CPU's position in the list) of a row; -1 for rows 0 and 1.
int PerfRowBlock(int row);
// The row of a block's line; `kind` is one of the block's kinds.
int PerfBlockRow(int block, PerfRow kind);
// In-place editing is allowed: the accumulation and selector rows.
bool PerfRowEditable(int row);
std::string_view PerfRowLabel(PerfRow kind);

// ----- cell texts -----

std::string YesNo(bool on);
// Accumulation in 0.01 us units shown in us: general format, 4 significant digits.
std::string AccumulationText(uint32_t accumulation);
// A counter over an accumulation: general format, 5 significant digits.
std::string PerformanceText(uint32_t counter, uint32_t accumulation);
// Six upper-case hexadecimal digits (more when the value needs them).
std::string SelectorText(uint32_t selector);

// A typed accumulation in us ("250", "12.5", "0,5"): the value in 0.01 us
// units, rounded. nullopt with *error when the text is not a decimal number
// or the value does not fit the 28 bits of its field. 0 means "ignore".
std::optional<uint32_t> ParseAccumulation(std::string_view text, std::string* error);

// The accumulation used for sums and the graph: the stored one, or the
// default when the stored one is 0.
inline uint32_t EffectiveAccumulation(uint32_t accumulation) {
  return accumulation == 0 ? kDefaultAccumulation : accumulation;
}

}  // namespace tv
