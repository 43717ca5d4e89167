// Text parsing routines shared by the protocol and by the hexadecimal entry
// fields. None of them reports an error: callers judge replies by length and
// position. Their behaviour on odd input is part of the wire protocol.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tv {

// Takes the next token off the front of `line` (changed in place).
// A token is one punctuation/control character, or a run of word characters.
void NextToken(std::string& line, std::string& token);

// Removes leading blanks and tabs.
void SkipBlanks(std::string& line);

// The same on a view: the token is a view into the text, nothing is copied.
std::string_view NextToken(std::string_view& line);
void SkipBlanks(std::string_view& line);

// Value of a hexadecimal text, without validation: every character yields a
// nibble, bits shifted past 64 are lost, the empty text gives 0.
uint64_t HexToInt64(std::string_view text);

// Fills dest[0..count) from the hex dump in a text reply (taken up to its first
// NUL). The dump starts after the header mark (the reply's first two characters
// followed by CR LF). Bytes not parsed are left unchanged. Returns the number of
// bytes stored.
size_t ParseHexDump(std::string_view reply, uint8_t* dest, size_t count);

// Formatting helpers for command fields: upper-case hex, zero-padded to a
// minimum width (wider values keep all their digits).
std::string Hex(uint64_t value, int width);
// A duration as a clock shows it: "MM:SS", or "H:MM:SS" from an hour on.
std::string DurationText(uint64_t seconds);

}  // namespace tv
