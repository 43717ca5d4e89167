// The system register block of a CPU (128 bytes, DTR to PMCR) decoded into
// labelled lines, and the view that reads it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "views/text_view.h"
#include "views/view_line.h"
#include "views/view_session.h"

namespace tv {

inline constexpr size_t kSystemRegisterBlockSize = 128;
using SystemRegisterBlock = std::array<uint8_t, kSystemRegisterBlockSize>;

// The block as the raw memory read sees it: the last 128 bytes below 2^45.
inline constexpr uint64_t kSystemRegisterAddress = 0x1FFFFFFFFF80ull;
// Register offsets within the block.
inline constexpr uint32_t kRegDTR = 0x00;
inline constexpr uint32_t kRegINTCR = 0x30;
inline constexpr uint32_t kRegPLRTableLength = 0x1E;

// State names by the 3-bit state value (CSR current state, PMCR monitoring state).
inline constexpr std::array<std::string_view, 8> CpuStateName = {
    "Main code processing",       "Sleep state",
    "Exception processing",       "Interrupt processing",
    "System message processing",  "Regular message processing",
    "Undefined",                  "Undefined",
};

// The PMCR measure interval (bits 0..16, units of 0.01 µs) in general format
// with at most 5 significant digits: rounded half away from zero on the exact
// decimal value, no trailing zeros, no separator when whole. 1250 gives
// "12.5", 1FFFFh "1310.7", 0 "0". `decimalSeparator` is the user's locale's.
std::string FormatMeasureInterval(uint32_t pmcr, std::string_view decimalSeparator);

// The 57 lines of the block: Header lines for the register names, Body lines
// for their fields, empty Body lines between the sections. Only bytes 0..55,
// 64..67 and 96..127 are looked at.
ViewLines DecodeSystemRegisters(const SystemRegisterBlock& block, std::string_view decimalSeparator = ".");

// A field of a view line: "Name: value".
struct ViewField {
  std::string name;
  std::string value;
  friend bool operator==(const ViewField&, const ViewField&) = default;
};
// The fields of a view line, which stand apart by tabs or by three blanks; a
// part without ": " continues the value before it (or is a name of its own
// with an empty value when it comes first).
std::vector<ViewField> LineFields(std::string_view text);

// A register of the decoded block: its Header line ("DTR, offset 00h") gives
// the name and the offset in the block, the Body lines up to the next header
// its fields.
struct DecodedRegister {
  std::string name;
  int64_t offset = -1;  // -1: the header names none
  std::vector<ViewField> fields;
};
std::vector<DecodedRegister> GroupRegisterLines(const ViewLines& lines);

// Reads the block of the "System registers" object with three object reads
// (offset 00h 56 bytes, 40h 4 bytes, 60h 32 bytes), each only after the one
// before succeeded. Bytes not read are zero. False when a read failed.
bool ReadSystemRegisters(const ViewSession& session, uint32_t systemRegistersSelector, SystemRegisterBlock& block);

// The system registers view: receiver check, the three reads, the decoded
// lines; no lines when a read fails.
TextViewResult SystemRegistersView(const ViewSession& session, uint32_t systemRegistersSelector,
                                   std::string_view decimalSeparator);

}  // namespace tv
