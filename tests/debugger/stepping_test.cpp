/*
 * Checks how the debugger works out where execution goes after one instruction, without any target
 * attached. Each table case builds a context image holding only the registers it needs, passes it
 * with an instruction word to NextAddress, and compares the address that comes back. A callback
 * stands in for target memory and records its reads, so the tests also prove when the stack is
 * consulted. Further tests cover a failed stack read, the instructions a step places no breakpoint
 * for, and the condition codes.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "debugger/context_image.h"
#include "debugger/stepping.h"
#include "debug_script.h"

namespace tv {
namespace {

using test::PutWord;

// A register number of -1 leaves that part of the image zero, so a case sets only what its
// instruction depends on.
struct Regs {
  int reg = -1;
  uint32_t low = 0;    // low word of `reg`
  int afrReg = -1;
  uint32_t afr = 0;    // AFR of `afrReg`
};

// Registers and AFRs lie 8 bytes apart, and the AFR base depends on the mode, so x32 here must
// match the mode passed to the function under test.
ContextImage makeImage(bool x32, const Regs& r) {
  ContextImage image{};
  image[ctx::Enables] = 0x08;  // CPL 2
  if (r.reg >= 0) PutWord(&image[ctx::RegisterLow + 8 * static_cast<size_t>(r.reg)], r.low);
  if (r.afrReg >= 0) PutWord(&image[ctx::Afr(x32) + 8 * static_cast<size_t>(r.afrReg)], r.afr);
  // Stack pointers lie 16 bytes apart, one per CPL. Only slot 2 is filled, so code that picked
  // another level would read zeros and fail the selector and offset checks.
  PutWord(&image[ctx::StackSelector + 16 * 2], 0x0000AB);
  PutWord(&image[ctx::StackOffset + 16 * 2], 0x1F0);
  return image;
}

struct Case {
  const char* name;
  bool x32;
  uint32_t w;
  Regs regs;
  std::optional<uint32_t> next;
};

constexpr uint32_t kIp = 0x1000;
// Masks within an AFR; the bit positions match codes 0, 1 and 6 in the condition code test below.
constexpr uint32_t kZF = 1u << 16, kCF = 1u << 15, kDF = 1u << 21;

TEST(NextAddress, EveryRuleOfBothModesTakenAndNotTaken) {
  // Displacements count halfwords in X16 and words in X32. For example, 0xFFFE1032 has FFFE (-2)
  // in its upper half, giving kIp - 4, while 0x220010C4 has 0010 in bits 8 to 23, giving 0x10 * 4
  // = 0x40 ahead. Loops compare the register as signed: 2 branches, but 1 and 0xFFFFFFFB (-5) fall
  // through.
  const Case cases[] = {
      // X16 mode
      {"x16 default", false, 0x0000, {}, kIp + 2},
      {"x16 FC is 4 bytes", false, 0x00FC, {}, kIp + 4},
      {"x16 long branch taken", false, 0xFFFE1032, {.afrReg = 3, .afr = kZF}, kIp - 4},
      {"x16 long branch not taken", false, 0xFFFE1032, {.afrReg = 3, .afr = 0}, kIp + 2},
      {"x16 long branch inverted", false, 0x00101832, {.afrReg = 3, .afr = 0}, kIp + 0x20},
      {"x16 long branch on CF", false, 0x00081132, {.afrReg = 3, .afr = kCF}, kIp + 0x10},
      {"x16 long branch on DBF", false, 0x00081632, {.afrReg = 3, .afr = kDF}, kIp + 0x10},
      {"x16 always, even inverted", false, 0x00081F32, {}, kIp + 0x10},
      {"x16 short branch taken", false, 0x5032, {.afrReg = 3, .afr = kZF}, kIp + 10},
      {"x16 short branch backwards", false, 0xF032, {.afrReg = 3, .afr = kZF}, kIp - 2},
      {"x16 short branch not taken", false, 0x5032, {.afrReg = 3, .afr = 0}, kIp + 2},
      {"x16 5C displacement 0", false, 0x005C, {}, kIp},
      {"x16 5C forward", false, 0x00DC, {}, kIp + 2},
      {"x16 5C backward", false, 0xFFDC, {}, kIp - 2},
      {"x16 loop taken", false, 0x2F01, {.reg = 2, .low = 2}, kIp - 0x20},
      {"x16 loop at 1 falls through", false, 0x2F01, {.reg = 2, .low = 1}, kIp + 2},
      {"x16 loop negative falls through", false, 0x2F01, {.reg = 2, .low = 0xFFFFFFFB}, kIp + 2},
      {"x16 BF0 jumps to register", false, 0x4BF0, {.reg = 4, .low = 0x3456}, 0x3456},
      {"x16 CF0 jumps to register", false, 0x4CF0, {.reg = 4, .low = 0x2222}, 0x2222},
      {"x16 return reads the stack", false, 0x0FF0, {}, 0xBEEF},
      {"x16 1FF0 steps over", false, 0x1FF0, {}, kIp + 2},
      // X32 mode
      {"x32 default", true, 0x00000000, {}, kIp + 4},
      {"x32 C2 jumps to register", true, 0x050000C2, {.reg = 5, .low = 0x777}, 0x777},
      {"x32 C3 jumps to register", true, 0x1F0000C3, {.reg = 31, .low = 0x888}, 0x888},
      {"x32 C4 taken", true, 0x220010C4, {.afrReg = 2, .afr = kCF}, kIp + 0x40},
      {"x32 C4 not taken", true, 0x220010C4, {.afrReg = 2, .afr = 0}, kIp + 4},
      {"x32 C5 inverted", true, 0x02FFFFC5, {.afrReg = 2, .afr = 0}, kIp - 4},
      {"x32 C5 always", true, 0xE2000CC5, {.afrReg = 2, .afr = 0xFFFFFFFF}, kIp + 0x30},
      {"x32 C6 counts", true, 0x070002C6, {.reg = 7, .low = 5}, kIp + 8},
      {"x32 C6 ends", true, 0x070002C6, {.reg = 7, .low = 1}, kIp + 4},
      {"x32 C8 returns", true, 0x000000C8, {}, 0xBEEF},
      {"x32 CA forward", true, 0x000010CA, {}, kIp + 0x40},
      {"x32 CA backward", true, 0xFFFFFFCA, {}, kIp - 4},
      {"x32 CB too", true, 0x000001CB, {}, kIp + 4},
      {"x32 C9 steps over", true, 0x000000C9, {}, kIp + 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ContextImage image = makeImage(c.x32, c.regs);
    std::vector<std::pair<uint32_t, uint32_t>> stackReads;
    // The value returned is far from kIp, so a result of 0xBEEF can only have come through this
    // callback.
    const auto next = NextAddress(kIp, c.w, c.x32, image, [&](uint32_t sel, uint32_t off) {
      stackReads.emplace_back(sel, off);
      return std::optional<uint32_t>(0xBEEF);
    });
    EXPECT_EQ(c.next, next);
    // X16 returns are recognised by the low 16 bits, X32 returns by the low byte; all other cases
    // must leave the stack unread.
    const bool returns = (!c.x32 && (c.w & 0xFFFF) == 0x0FF0) || (c.x32 && (c.w & 0xFF) == 0xC8);
    if (returns) {
      // The stack pointer of the current CPL (2).
      ASSERT_EQ(1u, stackReads.size());
      EXPECT_EQ(0xABu, stackReads[0].first);
      EXPECT_EQ(0x1F0u, stackReads[0].second);
    } else {
      EXPECT_TRUE(stackReads.empty());
    }
  }
}

TEST(NextAddress, FailedStackReadGivesNoAddress) {
  const ContextImage image = makeImage(false, {});
  EXPECT_EQ(std::nullopt, NextAddress(kIp, 0x0FF0, false, image, [](uint32_t, uint32_t) { return std::nullopt; }));
  // An empty reader must give the same result as one that fails: no address.
  EXPECT_EQ(std::nullopt, NextAddress(kIp, 0xC8, true, image, {}));
}

// Bits above the opcode must not matter: 0xABCD1FF0 counts as 1FF0 in X16. The same 0x1FF0 in X32
// is judged by its low byte F0, so it does get a breakpoint.
TEST(NextAddress, BreakpointPlacement) {
  EXPECT_FALSE(StepPlacesBreakpoint(0xABCD1FF0, false));
  EXPECT_TRUE(StepPlacesBreakpoint(0x1FF1, false));
  EXPECT_FALSE(StepPlacesBreakpoint(0x123456C9, true));
  EXPECT_TRUE(StepPlacesBreakpoint(0x1FF0, true));
}

TEST(NextAddress, ConditionCodesNameTheirAfrBits) {
  const int bits[7] = {16, 15, 17, 18, 19, 20, 21};
  for (unsigned code = 0; code < 7; ++code) {
    SCOPED_TRACE(code);
    const ContextImage set = makeImage(true, {.afrReg = 9, .afr = 1u << bits[code]});
    // Every bit but the tested one is set, so a code that looked at a neighbouring bit would give
    // the wrong answer.
    const ContextImage others = makeImage(true, {.afrReg = 9, .afr = ~(1u << bits[code])});
    EXPECT_TRUE(BranchCondition(set, true, 9, code, false));
    EXPECT_FALSE(BranchCondition(set, true, 9, code, true));
    EXPECT_FALSE(BranchCondition(others, true, 9, code, false));
    EXPECT_TRUE(BranchCondition(others, true, 9, code, true));
  }
  // Code 7 holds whatever the AFR contains, and inverting it changes nothing.
  EXPECT_TRUE(BranchCondition(makeImage(false, {}), false, 0, 7, true));
}

}  // namespace
}  // namespace tv
