/*
 * Decodes the raw bytes of a process context into numbers and into text grids for display. Every
 * read ends in ImageByte, which gives 0 past the end of the image; ImageWord builds words from it,
 * and the field accessors add the offsets for the mode and the current CPL. The grid functions put
 * these together, title row first, and keep no state. ImageWord also serves other callers for
 * plain four-byte words.
 */
#include "debugger/context_image.h"

namespace tv {

namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

// Bytes offset..offset+count-1 as hexadecimal, the highest address first, so
// the field reads as one number.
std::string hexField(std::span<const uint8_t> image, size_t offset, size_t count) {
  std::string out;
  out.reserve(2 * count);
  // Bytes 34 12 give "1234"; bytes past the image give "00", so the width stays fixed.
  for (size_t i = count; i-- > 0;) {
    const uint8_t b = ImageByte(image, offset + i);
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

std::string bit(uint32_t value, int n) { return (value >> n) & 1 ? "1" : "0"; }
const char* enabled(uint8_t value, int n) { return (value >> n) & 1 ? "Enabled" : "Disabled"; }

}  // namespace

uint8_t ImageByte(std::span<const uint8_t> image, size_t offset) {
  return offset < image.size() ? image[offset] : 0;
}

uint32_t ImageWord(std::span<const uint8_t> image, size_t offset) {
  uint32_t v = 0;
  // Bytes 78 56 34 12 give 0x12345678.
  for (size_t i = 0; i < 4; ++i) v |= static_cast<uint32_t>(ImageByte(image, offset + i)) << (8 * i);
  return v;
}

uint32_t ImageIp(std::span<const uint8_t> image) { return ImageWord(image, ctx::Ip); }

uint32_t ImageCodeSelector(std::span<const uint8_t> image, bool x32) {
  // A pair takes 16 bytes, offset first and selector 8 bytes in, so in X16 mode this reads at
  // 0x1D0 + 96 + 8 = 0x238. The mask drops the selector's top byte.
  return ImageWord(image, ctx::AddressPairs(x32) + 16 * 6 + 8) & 0xFFFFFFu;
}

int ImageCpl(std::span<const uint8_t> image) { return (ImageByte(image, ctx::Enables) >> 2) & 3; }

uint32_t ImageStackSelector(std::span<const uint8_t> image) {
  // The stack pointers lie 16 bytes apart, one for each CPL: CPL 2 reads its selector at 0x18 + 32
  // = 0x38.
  return ImageWord(image, ctx::StackSelector + 16 * static_cast<size_t>(ImageCpl(image)));
}

uint32_t ImageStackOffset(std::span<const uint8_t> image) {
  return ImageWord(image, ctx::StackOffset + 16 * static_cast<size_t>(ImageCpl(image)));
}

uint32_t ImageRegisterLow(std::span<const uint8_t> image, int r) {
  return ImageWord(image, ctx::RegisterLow + 8 * static_cast<size_t>(r));
}

uint32_t ImageAfr(std::span<const uint8_t> image, bool x32, int r) {
  return ImageWord(image, ctx::Afr(x32) + 8 * static_cast<size_t>(r));
}

const char* AfrSizeName(unsigned code) {
  static const char* const names[] = {"Byte", "Word", "DWord", "QWord", "OWord", "OWord", "OWord", "No data"};
  // The mask keeps the index inside the eight names; codes 4, 5 and 6 share one.
  return names[code & 7];
}

const char* AfrAddressModeName(unsigned code) {
  static const char* const names[] = {"[AR]",    "[AR]+R",  "[R]",       "[AR+R]",
                                      "[AR]+os", "[AR]-os", "[AR+R]+os", "[AR+R]-os"};
  return names[code & 7];
}

const char* ProcessStateName(unsigned state) {
  static const char* const names[] = {"Main code",    "Sleep state",  "Error proc.", "Interrupt",
                                      "Sys. message", "Reg. message", "",            ""};
  return names[state & 7];
}

GridRows DecodeGprGrid(std::span<const uint8_t> image, bool x32) {
  GridRows rows;
  if (x32) {
    rows.push_back({"Register", "Value", "DF", "NF", "IF", "OF", "SF", "ZF", "CF", "CF[15:0]"});
  } else {
    rows.push_back(
        {"Register", "Value", "Size", "AMODE", "LI", "DBF", "NF", "IF", "OF", "SF", "ZF", "CF", "CF[15:0]"});
  }
  const int n = RegisterCount(x32);
  for (int i = 0; i < n; ++i) {
    const size_t slot = 8 * static_cast<size_t>(i);
    const uint32_t afr = ImageAfr(image, x32, i);
    const uint32_t t1 = (afr >> 8) & 0xFF, t2 = (afr >> 16) & 0xFF, t3 = afr >> 24;
    std::vector<std::string> row;
    row.push_back("R" + std::to_string(i));
    // High half first, so both 8-byte halves read as one 32-digit number.
    row.push_back(hexField(image, ctx::RegisterHigh(x32) + slot, 8) + hexField(image, ctx::RegisterLow + slot, 8));
    if (!x32) {
      // The code spans two bytes, bits 24..22 of the word: 0x01400000 gives t3 = 1 and t2 = 0x40,
      // so 4 | 1 = 5, "OWord".
      row.push_back(AfrSizeName(((t3 & 1) << 2) | (t2 >> 6)));
      row.push_back(AfrAddressModeName((t3 >> 1) & 7));
      row.push_back(std::to_string(t3 >> 4));
    }
    for (int b = 5; b >= 0; --b) row.push_back(bit(t2, b));  // DBF/DF, NF, IF, OF, SF, ZF
    // Bit 15 of the word, which is also the top bit of the 16-bit field in the next column.
    row.push_back(bit(t1, 7));
    row.push_back(hexField(image, ctx::Afr(x32) + slot, 2));
    rows.push_back(std::move(row));
  }
  return rows;
}

GridRows DecodeAdrGrid(std::span<const uint8_t> image, bool x32) {
  GridRows rows;
  rows.push_back({"Address pair", "Selector", "Offset"});
  for (int k = 0; k < 8; ++k) {
    std::string label = "MAR" + std::to_string(k) + " (ADR" + std::to_string(2 * k + 1) + ":ADR" +
                        std::to_string(2 * k) + ")";
    size_t selector = 0, offset = 0;
    if (k < 7) {
      offset = ctx::AddressPairs(x32) + 16 * static_cast<size_t>(k);
      selector = offset + 8;
    } else {
      // The last row shows the stack pointer of the current CPL.
      const size_t c = static_cast<size_t>(ImageCpl(image));
      selector = ctx::StackSelector + 16 * c;
      offset = ctx::StackOffset + 16 * c;
    }
    rows.push_back({std::move(label), hexField(image, selector, 4), hexField(image, offset, 5)});
  }
  return rows;
}

GridRows DecodeCsrGrid(std::span<const uint8_t> image) {
  const uint8_t enables = ImageByte(image, ctx::Enables);
  GridRows rows;
  rows.push_back({"Process state", "Messages", "Proc. switching", "Interrupts", "Sys. errors", "CPL", "Task ID"});
  // An enables byte of 0xA8 reads as messages on, switching off, interrupts on, system errors off
  // and CPL 2. The state is the low three bits of its byte; RefreshPSO keeps the other five as the
  // mode byte.
  rows.push_back({ProcessStateName(ImageByte(image, ctx::StateMode) & 7), enabled(enables, 7), enabled(enables, 6),
                  enabled(enables, 5), enabled(enables, 4), std::to_string((enables >> 2) & 3),
                  hexField(image, ctx::TaskId, 2)});
  return rows;
}

}  // namespace tv
