// The element formats of the memory grid ("Radix" submenu) and the one
// formatting codec that the grid and tessvane-cli share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tv {

enum class RadixMode : int {
  Byte = 0,
  Word,
  DWord,
  QWord,
  OWord,
  Integer32,
  Integer64,
  Float32,
  Float64,
};

inline constexpr int kRadixModeCount = 9;

struct RadixInfo {
  RadixMode mode;
  std::string_view menuText;  // the submenu item: "Byte", "Word", ...
  std::string_view cliName;   // tessvane-cli --radix: "byte", "word", ...
  size_t size;                // element size in bytes
  size_t placeholderLength;   // underscores that set the column width
};

const RadixInfo& InfoOf(RadixMode mode);
// The nine modes in menu order.
std::span<const RadixInfo> RadixModes();

inline size_t ElementSize(RadixMode mode) { return InfoOf(mode).size; }
// The placeholder text whose width sets a data column's width.
std::string RadixPlaceholder(RadixMode mode);

// By tessvane-cli name ("byte", "word", "dword", "qword", "oword", "int32",
// "int64", "float32", "float64"); nullopt for any other text.
std::optional<RadixMode> ParseRadixName(std::string_view name);

// The cell text of one element. `bytes` holds the element's bytes (little
// endian). A part shorter than one element (the tail of an object whose
// length is not a multiple of the element size) is shown as its bytes in
// two-digit hexadecimal, in memory order, separated by blanks; bytes beyond
// one element are ignored.
std::string FormatElement(RadixMode mode, std::span<const uint8_t> bytes);

// Elements of `bytes` from the start, each FormatElement, separated by one
// blank; a trailing part shorter than one element ends the line as hex bytes.
std::string FormatElements(RadixMode mode, std::span<const uint8_t> bytes);

// The lines of a dump in `mode`: 16 bytes to a line, each line the offset of
// its first byte in 8 hex digits, a blank, then FormatElements of its bytes
// (elements count from the first byte given). In "Byte" mode this is the
// plain hex dump.
std::vector<std::string> RadixDumpLines(uint64_t offset, std::span<const uint8_t> bytes, RadixMode mode);

// General format of a floating-point value with `digits` significant digits:
// fixed notation when the value has no more integer digits than `digits` and
// is at least 0.00001 in magnitude, otherwise scientific ("1.5E+20"); trailing
// zeros and a bare decimal point removed. "NAN", "INF" and "-INF" for the
// special values.
std::string FormatGeneral(double value, int digits);

// The character of a byte in a hex viewer's text column: printable ASCII as
// itself, every other byte as ".".
char PrintableChar(uint8_t byte);
// PrintableChar of each byte.
std::string PrintableText(std::span<const uint8_t> bytes);

// Bytes typed as hexadecimal digits, two to a byte, with blanks, ":", "-" or
// "," allowed between them ("DE AD be:ef"). nullopt when the text holds
// another character, no digit or an odd number of digits; `problem` then
// says which, as the end of a sentence that names the field ("is empty").
std::optional<std::vector<uint8_t>> ParseHexBytes(std::string_view text, std::string* problem = nullptr);

}  // namespace tv
