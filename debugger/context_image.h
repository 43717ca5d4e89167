// The context image of a debugged process: the standard context of its
// current context frame (the frame from its CSR on), as the debugger keeps a
// copy of it, and the three grids the register display shows from it. All
// decoders are pure and read only inside the image they are given; a short
// image gives zeros for the bytes it lacks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tv {

inline constexpr size_t kContextBytesX16 = 592;
inline constexpr size_t kContextBytesX32 = 976;

// Image offsets of the fields the debugger uses.
namespace ctx {
inline constexpr size_t TaskId = 0;
inline constexpr size_t Enables = 2;    // messages, switching, interrupts, errors, CPL
inline constexpr size_t StateMode = 3;  // process state, instruction-set number
inline constexpr size_t Ip = 8;
inline constexpr size_t StackOffset = 0x10;    // + 16 * CPL
inline constexpr size_t StackSelector = 0x18;  // + 16 * CPL
inline constexpr size_t RegisterLow = 0x50;    // + 8 * register
inline size_t RegisterHigh(bool x32) { return x32 ? 0x150 : 0xD0; }
inline size_t Afr(bool x32) { return x32 ? 0x250 : 0x150; }
inline size_t AddressPairs(bool x32) { return x32 ? 0x350 : 0x1D0; }  // + 16 * pair
}  // namespace ctx

// The image of one session: 976 bytes, of which X16 mode uses 592.
using ContextImage = std::array<uint8_t, kContextBytesX32>;

// 0 means X16 mode; anything else X32 mode.
inline bool IsX32(uint8_t modeByte) { return modeByte != 0; }
inline int RegisterCount(bool x32) { return x32 ? 32 : 16; }
inline size_t ContextBytes(bool x32) { return x32 ? kContextBytesX32 : kContextBytesX16; }

// Little-endian reads inside the image; bytes past its end read as 0.
uint32_t ImageWord(std::span<const uint8_t> image, size_t offset);
uint8_t ImageByte(std::span<const uint8_t> image, size_t offset);

uint32_t ImageIp(std::span<const uint8_t> image);
// Low 24 bits of the selector of address pair 6.
uint32_t ImageCodeSelector(std::span<const uint8_t> image, bool x32);
// Bits 3..2 of byte 2.
int ImageCpl(std::span<const uint8_t> image);
// The stack pointer of the current CPL: (selector, offset).
uint32_t ImageStackSelector(std::span<const uint8_t> image);
uint32_t ImageStackOffset(std::span<const uint8_t> image);
// Low 32 bits of register r; its AFR word.
uint32_t ImageRegisterLow(std::span<const uint8_t> image, int r);
uint32_t ImageAfr(std::span<const uint8_t> image, bool x32, int r);

// A grid as rows of cell texts, the title row first.
using GridRows = std::vector<std::vector<std::string>>;

// The register grid: 17 rows of 13 columns (X16) or 33 rows of 10 (X32).
GridRows DecodeGprGrid(std::span<const uint8_t> image, bool x32);
// The address grid: 9 rows of 3 columns, the same for both modes.
GridRows DecodeAdrGrid(std::span<const uint8_t> image, bool x32);
// The CSR grid: 2 rows of 7 columns.
GridRows DecodeCsrGrid(std::span<const uint8_t> image);

// Name of an AFR size code, 0..7.
const char* AfrSizeName(unsigned code);
const char* AfrAddressModeName(unsigned code);
const char* ProcessStateName(unsigned state);

}  // namespace tv
