/*
 * Works out where execution goes after one instruction, so that a breakpoint can be put there.
 * NextAddress starts from the address that follows in memory and lets the tests for branches,
 * loops, register jumps and returns replace it, with conditions taken from the flags in the
 * context image. Nothing is kept between calls.
 */
#include "debugger/stepping.h"

#include "debugger/context_image.h"

namespace tv {

namespace {

// Sign-extends the low `bits` bits of v.
int64_t signedField(uint32_t v, int bits) {
  // bits must be 1 to 32. Flipping the sign bit and subtracting it again extends the sign: for 4
  // bits, FH becomes 7, and 7 - 8 is -1.
  const uint32_t mask = (bits >= 32) ? 0xFFFFFFFFu : ((1u << bits) - 1);
  v &= mask;
  const uint32_t sign = 1u << (bits - 1);
  return static_cast<int64_t>(v ^ sign) - static_cast<int64_t>(sign);
}

// Offsets count units of unitBytes from the instruction's own address, not from the one after it.
// The result wraps at 32 bits.
uint32_t advance(uint32_t ip, int64_t units, int unitBytes) {
  return static_cast<uint32_t>(static_cast<int64_t>(ip) + units * unitBytes);
}

std::optional<uint32_t> stackTop(std::span<const uint8_t> image, const StackReader& readStack) {
  if (!readStack) return std::nullopt;
  return readStack(ImageStackSelector(image), ImageStackOffset(image));
}

}  // namespace

std::vector<uint8_t> WordBytes(uint32_t word, uint16_t count) {
  std::vector<uint8_t> out(count);
  // Bytes past the fourth stay 0; the limit also keeps the shift below 32.
  for (uint16_t i = 0; i < count && i < 4; ++i) out[i] = static_cast<uint8_t>(word >> (8 * i));
  return out;
}

bool BranchCondition(std::span<const uint8_t> image, bool x32, int reg, unsigned code, bool invert) {
  static const int kAfrBit[7] = {16, 15, 17, 18, 19, 20, 21};  // ZF CF SF OF IF NF DBF/DF
  // Returns before invert is looked at, and keeps the index within the table's seven entries.
  if ((code & 7) == 7) return true;
  const bool bit = (ImageAfr(image, x32, reg) >> kAfrBit[code & 7]) & 1;
  return invert ? !bit : bit;
}

std::optional<uint32_t> NextAddress(uint32_t ip, uint32_t w, bool x32, std::span<const uint8_t> image,
                                    const StackReader& readStack) {
  std::optional<uint32_t> next;
  if (x32) {
    next = ip + 4;
    const uint32_t op = w & 0xFF;
    const int reg = static_cast<int>((w >> 24) & 0x1F);
    const int64_t d16 = signedField((w >> 8) & 0xFFFF, 16);
    if (op == 0xC2 || op == 0xC3) next = ImageRegisterLow(image, reg);
    if ((op == 0xC4 || op == 0xC5) && BranchCondition(image, true, reg, (w >> 29) & 7, w & 1))
      next = advance(ip, d16, 4);
    // The count is compared as signed: at 1 or below, zero and negatives included, the loop ends
    // and execution falls through.
    if (op == 0xC6 && static_cast<int32_t>(ImageRegisterLow(image, reg)) > 1) next = advance(ip, d16, 4);
    if (op == 0xC8) next = stackTop(image, readStack);
    if ((w & 0xFE) == 0xCA) next = advance(ip, signedField(w >> 8, 24), 4);
    return next;
  }
  next = (w & 0xFF) == 0xFC ? ip + 4 : ip + 2;
  if ((w & 0x0F) == 2) {
    const int reg = static_cast<int>((w >> 4) & 0x0F);
    const unsigned cc = (w >> 8) & 0x0F;
    if (BranchCondition(image, false, reg, cc & 7, (cc >> 3) & 1)) {
      if ((w & 0xF000) == 0x1000) {
        next = advance(ip, signedField(w >> 16, 16), 2);
      } else {
        next = advance(ip, signedField((w >> 12) & 0x0F, 4), 2);
      }
    }
  }
  // A signed 9-bit offset: FFDCh holds 1FFh, which is -1, and leads 2 bytes back.
  if ((w & 0x7F) == 0x5C) next = advance(ip, signedField((w >> 7) & 0x1FF, 9), 2);
  // This offset always points backwards: FFh gives -1 unit and 00h gives -256, or 512 bytes.
  if ((w & 0x0F) == 1 && static_cast<int32_t>(ImageRegisterLow(image, static_cast<int>((w >> 12) & 0x0F))) > 1)
    next = advance(ip, static_cast<int64_t>((w >> 4) & 0xFF) - 256, 2);
  if ((w & 0xFFF) == 0xBF0 || (w & 0xFFF) == 0xCF0) next = ImageRegisterLow(image, static_cast<int>((w >> 12) & 0x0F));
  if ((w & 0xFFFF) == 0x0FF0) next = stackTop(image, readStack);
  return next;
}

bool StepPlacesBreakpoint(uint32_t w, bool x32) { return x32 ? (w & 0xFF) != 0xC9 : (w & 0xFFFF) != 0x1FF0; }

}  // namespace tv
