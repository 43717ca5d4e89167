/*
 * Turns a CPU's performance settings into the bytes sent to it, and the monitor's grid positions
 * and values into texts and back. The row functions are plain arithmetic over two monitor-wide
 * rows followed by blocks of nine, so PerfBlockRow undoes PerfRowBlock and PerfRowKind. Nothing
 * here keeps state; the label tables depend on the order of the enum and of the mask values.
 */
#include "perfmon/perf_params.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "link/text_parse.h"
#include "views/radix.h"

namespace tv {

namespace {

// The position is the mask value that PmcrWord shifts into bits 28..30, so reordering the names
// would mislabel the choices.
constexpr std::array<std::string_view, kStateMaskCount> kStateNames{
    "Ever", "Sleep state", "Exception", "Interrupt", "System messages", "Regular messages"};

// Indexed by the value of PerfRow: a new row kind needs its label at the same position.
constexpr std::array<std::string_view, 11> kRowLabels{
    "Stay on top",
    "Refresh interval",
    "Core",
    "Accumulation time, \xC2\xB5s",
    "Including proc. switching time",
    "Performance only for state",
    "Process selector",
    "Code selector",
    "Max. performance",
    "Average performance",
    "Min. performance",
};

void putLe32(uint8_t* p, uint32_t v) {
  // Shifting puts the low byte first whatever the host's byte order: 10000 (2710h) becomes 10 27
  // 00 00.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

uint32_t PmcrWord(const PerfSettings& s) {
  // Example: accumulation 10000, state 5 and switching on give 2710h + 50000000h + 80000000h =
  // D0002710h.
  return (s.accumulation & kPmcrAccumulationMask) |
         (static_cast<uint32_t>(s.stateMask & 7u) << kPmcrStateShift) |
         (s.switchingIncluded ? kPmcrSwitchingBit : 0u);
}

std::array<uint8_t, 12> PerfParamBytes(const PerfSettings& s) {
  std::array<uint8_t, 12> b{};
  putLe32(b.data(), s.codeSelector);
  putLe32(b.data() + 4, s.processSelector);
  putLe32(b.data() + 8, PmcrWord(s));
  return b;
}

std::string_view StateMaskText(unsigned mask) {
  return mask < kStateNames.size() ? kStateNames[mask] : std::string_view("Undefined");
}

std::string RefreshText(int index) {
  char text[32];
  std::snprintf(text, sizeof text, "%d.%ds", (index + 1) / 5, 2 * ((index + 1) % 5));
  return text;
}

int RefreshIntervalMs(int index) { return 200 * (index + 1); }

int PerfGridRowCount(size_t cpus) { return static_cast<int>(kPerfBlockRows * cpus + kPerfFirstBlockRow); }

PerfRow PerfRowKind(int row) {
  if (row < kPerfFirstBlockRow) return row == 1 ? PerfRow::RefreshInterval : PerfRow::StayOnTop;
  // Row 14 is (14 - 2) % 9 = 3 places after Core, which is State; PerfBlockRow(1, State) gives 14
  // again.
  return static_cast<PerfRow>(static_cast<int>(PerfRow::Core) + (row - kPerfFirstBlockRow) % kPerfBlockRows);
}

// The guard is needed because integer division truncates towards zero: row 0 would otherwise give
// -2 / 9 = 0, the first CPU's block.
int PerfRowBlock(int row) { return row < kPerfFirstBlockRow ? -1 : (row - kPerfFirstBlockRow) / kPerfBlockRows; }

int PerfBlockRow(int block, PerfRow kind) {
  return kPerfBlockRows * block + kPerfFirstBlockRow + (static_cast<int>(kind) - static_cast<int>(PerfRow::Core));
}

bool PerfRowEditable(int row) {
  if (row <= 2) return false;
  const PerfRow k = PerfRowKind(row);
  return k == PerfRow::Accumulation || k == PerfRow::ProcessSelector || k == PerfRow::CodeSelector;
}

std::string_view PerfRowLabel(PerfRow kind) { return kRowLabels[static_cast<size_t>(kind)]; }

std::string YesNo(bool on) { return on ? "Yes" : "No"; }

std::string AccumulationText(uint32_t accumulation) { return FormatGeneral(accumulation / 100.0, 4); }

std::string PerformanceText(uint32_t counter, uint32_t accumulation) {
  // A stored accumulation of 0 is replaced before the division, so a counter of 5000 gives 0.5
  // instead of infinity.
  return FormatGeneral(static_cast<double>(counter) / EffectiveAccumulation(accumulation), 5);
}

std::string SelectorText(uint32_t selector) { return Hex(selector, 6); }

std::optional<uint32_t> ParseAccumulation(std::string_view text, std::string* error) {
  std::string t(text);
  // Blanks around the number are allowed; either decimal separator is.
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.pop_back();
  size_t first = t.find_first_not_of(" \t");
  t = first == std::string::npos ? std::string() : t.substr(first);
  for (char& ch : t)
    if (ch == ',') ch = '.';
  bool digits = false, ok = !t.empty();
  bool point = false;
  for (size_t i = 0; ok && i < t.size(); ++i) {
    const char ch = t[i];
    if (ch >= '0' && ch <= '9') {
      digits = true;
    } else if (ch == '.' && !point) {
      // A second separator falls through to the refusal, so "1.234,5" is rejected rather than read
      // as another number.
      point = true;
    } else if (!((ch == '+' || ch == '-') && i == 0)) {
      ok = false;
    }
  }
  // A lone sign or point passes the character test but has no digit.
  if (!ok || !digits) {
    if (error) *error = "\"" + std::string(text) + "\" is not a valid accumulation time: type a decimal number of \xC2\xB5s";
    return std::nullopt;
  }
  const double us = std::strtod(t.c_str(), nullptr);
  const double units = std::nearbyint(us / 0.01);
  // Tested after rounding: "-0.001" rounds to zero and is accepted as 0, while "-1" is refused.
  if (units < 0) {
    if (error) *error = "The accumulation time cannot be negative";
    return std::nullopt;
  }
  // Compared as a double before the cast, since converting a value outside the range of uint32_t
  // is undefined.
  if (units > kPmcrAccumulationMask) {
    if (error)
      *error = "The accumulation time " + std::string(text) + " \xC2\xB5s is too long: at most " +
               FormatGeneral(kPmcrAccumulationMask / 100.0, 9) + " \xC2\xB5s fits the monitor's 28-bit field";
    return std::nullopt;
  }
  return static_cast<uint32_t>(units);
}

}  // namespace tv
