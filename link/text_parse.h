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

// Whether every character of `text` is a hexadecimal digit (either case): a
// fixed-width field of a reply checked before HexToInt64 reads it.
bool IsHexDigits(std::string_view text);

// Value of a hexadecimal text, without validation: every character yields a
// nibble, bits shifted past 64 are lost, the empty text gives 0.
uint64_t HexToInt64(std::string_view text);

// Fills dest[0..count) from the hex dump in a text reply (taken up to its first
// NUL). The dump starts after the header mark (the reply's first two characters
// followed by CR LF). Bytes not parsed are left unchanged. Returns the number of
// bytes stored.
size_t ParseHexDump(std::string_view reply, uint8_t* dest, size_t count);

// The hex dump of a text reply, checked as the protocol lays it out: after
// the echo come the command word and CR LF, then `count` bytes as two hex
// digits and a blank each, 16 to a line, every line ended by CR LF, then ">"
// and the status byte. `afterEcho` is the reply from the end of the echo on,
// exactly as long as that layout. Returns "" and fills dest[0..count) when it
// is well formed; else says what is wrong, and dest is left as it was.
std::string CheckTextDump(std::string_view afterEcho, std::string_view word, uint8_t* dest, size_t count);
// For a reply cut short: the bytes of the well-formed pairs from the start
// of the dump, stored into dest; returns how many.
size_t TextDumpPrefix(std::string_view afterEcho, std::string_view word, uint8_t* dest, size_t count);
// The length of CheckTextDump's layout for `count` bytes.
size_t TextDumpLength(size_t count);

// Bytes as they can be quoted in a message: printable ASCII as it is, the
// rest as \r, \n, \t or \xNN; at most `limit` bytes, then "...".
std::string QuoteBytes(const uint8_t* data, size_t n, size_t limit = 48);
std::string QuoteBytes(std::string_view text, size_t limit = 48);

// Formatting helpers for command fields: upper-case hex, zero-padded to a
// minimum width (wider values keep all their digits).
std::string Hex(uint64_t value, int width);
// A duration as a clock shows it: "MM:SS", or "H:MM:SS" from an hour on.
std::string DurationText(uint64_t seconds);

}  // namespace tv
