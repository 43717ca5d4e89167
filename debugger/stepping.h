// Single stepping without help from the target: where the instruction at a
// breakpoint goes next, worked out from the instruction word, the registers
// and flags of the context image and, for returns, the top of the stack.
// Pure functions; the stack is read through the caller's callback.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace tv {

// The breakpoint instruction as it is written into code: 2FF0h (2 bytes) in
// X16 mode, CCh (4 bytes) in X32 mode.
inline constexpr uint32_t kBreakpointX16 = 0x2FF0;
inline constexpr uint32_t kBreakpointX32 = 0xCC;
inline uint32_t BreakpointWord(bool x32) { return x32 ? kBreakpointX32 : kBreakpointX16; }
// The entry breakpoint a new session puts at the entry point: 5Ch 00h (a
// branch to itself) in X16 mode, CCh 00h 00h 00h in X32 mode.
inline uint32_t EntryBreakpointWord(bool x32) { return x32 ? kBreakpointX32 : 0x005C; }
// Whether the code word `w` starts with the breakpoint instruction of the mode.
inline bool IsBreakpointCode(uint32_t w, bool x32) {
  return x32 ? w == kBreakpointX32 : (w & 0xFFFFu) == kBreakpointX16;
}
// How many code bytes a breakpoint covers and a restore writes back.
inline uint16_t BreakpointBytes(bool x32) { return x32 ? 4 : 2; }
// The first `count` bytes of a word, little-endian.
std::vector<uint8_t> WordBytes(uint32_t word, uint16_t count);

// Reads the 4 bytes at (selector, offset): the return address on the stack.
using StackReader = std::function<std::optional<uint32_t>(uint32_t selector, uint32_t offset)>;

// A branch condition: code 0..6 names an AFR bit of register `reg` (ZF, CF,
// SF, OF, IF, NF, DBF/DF), taken inverted when `invert`; code 7 is always true.
bool BranchCondition(std::span<const uint8_t> image, bool x32, int reg, unsigned code, bool invert);

// The address of the instruction that follows the one at `ip`, whose code
// (with the bytes after it) is the little-endian word `w`. nullopt only when
// a return's stack read failed.
std::optional<uint32_t> NextAddress(uint32_t ip, uint32_t w, bool x32, std::span<const uint8_t> image,
                                    const StackReader& readStack);

// False for the instructions after which no breakpoint is placed (1FF0h in
// X16 mode, C9h in X32 mode).
bool StepPlacesBreakpoint(uint32_t w, bool x32);

}  // namespace tv
