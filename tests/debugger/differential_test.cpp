// The compiled decoder against the line scan: random words over the shipped
// files, and random files built from the pieces that the format treats in
// special ways (first match, field look-up, unclosed blocks, separators,
// ENDOFX, odd numbers, comments that start with a field name).
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "debugger/instruction_set_file.h"
#include "support/test_paths.h"

namespace tv {
namespace {

// The line scan is the reference and the compiled set must equal it in text, length and matched
// flag. A failed assertion returns only from this helper; a caller that wants to stop has to ask
// HasFatalFailure.
void expectSame(const std::vector<std::string>& lines, const CompiledInstructionSet& set, const uint8_t* bytes,
                size_t available) {
  const DecodedInstruction ref = LineScanDecode(lines, bytes, available);
  const DecodedInstruction fast = set.decode(bytes, available);
  ASSERT_EQ(ref.text, fast.text) << "available " << available;
  ASSERT_EQ(ref.length, fast.length) << "available " << available;
  ASSERT_EQ(ref.matched, fast.matched);
}

TEST(Differential, ShippedFilesOnRandomWords) {
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(test::ExamplesDir())) {
    if (entry.path().extension() != ".isa") continue;
    ++files;
    SCOPED_TRACE(entry.path().string());
    const auto lines = ReadInstructionSetLines(entry.path().string());
    const auto set = CompiledInstructionSet::compile(lines, entry.path().string());
    // The seed is the file's place in the directory listing, whose order is not specified, so a
    // file may meet other words on another machine.
    std::mt19937_64 rng(files);
    size_t matched = 0;
    for (int i = 0; i < 40000; ++i) {
      uint8_t bytes[10];
      const uint64_t w = rng();
      for (int k = 0; k < 8; ++k) bytes[k] = static_cast<uint8_t>(w >> (8 * k));
      // Half the words follow an instruction line of the file, with random bits where its mask is clear.
      const auto& ins = set.parsed().instructions;
      // The empty check comes before the modulo below, which would otherwise divide by zero for a
      // file without instructions.
      if (i % 2 && !ins.empty()) {
        const ParsedInstruction& in = ins[rng() % ins.size()];
        const uint64_t v = in.value | (w & ~in.mask);
        for (int k = 0; k < 8; ++k) bytes[k] = static_cast<uint8_t>(v >> (8 * k));
      }
      // Zero is among the lengths, so both decoders also face empty input and words cut short.
      const size_t available = rng() % 10;
      expectSame(lines, set, bytes, available);
      matched += set.decode(bytes, available).matched;
    }
    EXPECT_GT(matched, 10000u);
  }
  // An empty examples directory would otherwise pass without comparing anything.
  EXPECT_GE(files, 2u);
}

// A random file: pieces that exercise every rule of the format.
std::string randomFile(std::mt19937_64& rng) {
  auto pick = [&](const std::vector<std::string>& v) { return v[rng() % v.size()]; };
  // Writes a number in the format's hexadecimal form: 20 becomes 014H. The loop runs at least
  // once, so 0 becomes 00H and not a bare prefix.
  auto hex = [&](uint64_t v) {
    static const char d[] = "0123456789ABCDEF";
    std::string s;
    do {
      s.insert(s.begin(), d[v & 15]);
      v >>= 4;
    } while (v);
    return "0" + s + "H";
  };
  const std::vector<std::string> names{"RD", "RS", "IMM", "R", "X1", "cc", "Rd", "F"};
  const std::vector<std::string> seps{"=", " ", "=", ":", "  = "};
  std::string f;
  // Appends one field block. Size and position are each left out one time in five, and now and
  // then run up to 69, past the width of a 64-bit word.
  auto fieldBlock = [&] {
    f += "FIELD " + pick(names);
    if (rng() % 5) f += " SIZE" + pick(seps) + std::to_string(rng() % 3 ? rng() % 9 : rng() % 70);
    if (rng() % 5) f += " POSITION" + pick(seps) + std::to_string(rng() % 4 ? rng() % 16 : rng() % 70);
    f += "\n";
    const int n = static_cast<int>(rng() % 5);
    for (int k = 0; k < n; ++k) {
      const uint64_t v = rng() % 20;
      f += pick({"A", "B", "R1", "ZZ", "=", "x"}) + " = " + (rng() % 2 ? hex(v) : std::to_string(v)) + "\n";
      if (rng() % 6 == 0) f += "  remark without equals\n";
    }
    const int close = static_cast<int>(rng() % 6);
    // With no closing line, whatever is appended next runs on into this block.
    if (close == 0) return;  // unclosed
    f += close == 1 ? "ENDOFX\n" : close == 2 ? "  endof\n" : "ENDOF\n";
  };
  if (rng() % 3 == 0) fieldBlock();
  // One file in eight has no instructions header, and one header in ten gives X where a number
  // belongs.
  if (rng() % 8) {
    f += rng() % 2 ? "INSTRUCTIONS SIZE" : "instructions size";
    f += pick(seps) + (rng() % 10 ? std::to_string(rng() % 70) : std::string("X")) + "\n";
  }
  const int lines = static_cast<int>(rng() % 12);
  for (int i = 0; i < lines; ++i) {
    switch (rng() % 10) {
      case 0:
        f += "; a remark\n";
        // Continues the loop over lines, not the switch, so no instruction is added after the
        // remark.
        continue;
      case 1:
        f += "HALF = 1H\n";
        continue;
      default:
        break;
    }
    const unsigned L = rng() % 7 ? static_cast<unsigned>(rng() % 5) : static_cast<unsigned>(rng() % 11);
    // Lengths of 8 and more are handled apart because shifting a 64-bit value by 64 is undefined.
    // A length of 2 gives 0xFFFF.
    const uint64_t maskBits = L >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * L)) - 1;
    // Three times in four the mask keeps only bits of 0xF00F, so few bits are fixed and random
    // words match often. One time in six it is not clipped to the length and may reach beyond it.
    const uint64_t mask = rng() & (rng() % 4 ? 0xF00Full : maskBits) & (rng() % 6 ? maskBits : ~uint64_t{0});
    // One value in five ignores the mask and so may have bits set outside it.
    const uint64_t value = rng() % 5 ? (rng() & mask) : rng() & 0xFFF;
    f += pick({"ADD", "MOV", "=", "B", "jmp"}) + " ";
    const int ops = static_cast<int>(rng() % 5);
    for (int k = 0; k < ops; ++k) f += pick({"RD", "RS", ",", "[", "]", "+", "4", "IMM", "cc", "F", "R", "X1", "#", " "});
    f += " = " + (rng() % 9 ? hex(value) : std::to_string(value)) + " ; " +
         (rng() % 12 ? std::to_string(L) : std::string("Q")) + " " + (rng() % 9 ? hex(mask) : std::string("FF"));
    // Several of these comments begin with a name from `names`, which tests how a comment is told
    // from a field reference.
    if (rng() % 2) f += " " + pick({"RD, the target", "F", "IMM value", "cc,x", "plain words", "R, and, more"});
    f += "\n";
  }
  if (rng() % 6) f += rng() % 4 ? "ENDOF\n" : "  ENDOFX trailing\n";
  // Blocks after the instructions draw their names at random, so an operand may find its field
  // defined once, repeatedly or not at all.
  const int fields = static_cast<int>(rng() % 4);
  for (int i = 0; i < fields; ++i) fieldBlock();
  if (rng() % 10 == 0) f += "SIZE=16\n";
  return f;
}

TEST(Differential, RandomFilesOnRandomWords) {
  std::mt19937_64 rng(20261215);
  size_t compiled = 0, matched = 0, failed = 0;
  for (int n = 0; n < 3000; ++n) {
    const std::string file = randomFile(rng);
    SCOPED_TRACE(file);
    const auto lines = SplitInstructionSetText(file);
    std::optional<CompiledInstructionSet> set;
    bool compileFailed = false;
    try {
      set = CompiledInstructionSet::compile(lines);
    } catch (const InstructionSetError&) {
      compileFailed = true;
    }
    for (int i = 0; i < 40; ++i) {
      uint8_t bytes[10];
      // One word in three keeps only bits of 0x0F0F, which favours lines with small values.
      const uint64_t w = rng() % 3 ? rng() : rng() & 0x0F0F;
      for (int k = 0; k < 8; ++k) bytes[k] = static_cast<uint8_t>(w >> (8 * k));
      const size_t available = rng() % 10;
      if (compileFailed) {
        // A file that fails to compile must make the line scan throw for each of the 40 inputs,
        // whatever the bytes and even with none available.
        ASSERT_THROW(LineScanDecode(lines, bytes, available), InstructionSetError);
        continue;
      }
      expectSame(lines, *set, bytes, available);
      // Stops at the first difference; without it the loops would go on and report many more
      // files.
      if (HasFatalFailure()) return;
      matched += set->decode(bytes, available).matched;
    }
    compiled += !compileFailed;
    failed += compileFailed;
  }
  // The generator reaches both outcomes and plenty of matches.
  EXPECT_GT(compiled, 1500u);
  // Without enough rejected files, the comparison of errors above would hardly be exercised.
  EXPECT_GT(failed, 50u);
  EXPECT_GT(matched, 5000u);
}

}  // namespace
}  // namespace tv
