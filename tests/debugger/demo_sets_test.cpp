// The demonstration instruction sets against the simulated target that runs
// them: the files decode every word as the executor reads it, the files pass
// the check, and the debugger's next-address rules predict where the
// demonstration processes really go.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "debugger/instruction_set_file.h"
#include "debugger/isa_check.h"
#include "sim/demo_processes.h"
#include "sim/executor.h"
#include "sim/world_processes.h"
#include "support/test_paths.h"

namespace tv {
namespace {

std::string examplePath(const char* name) { return test::ExampleFile(name); }

// Each reported problem becomes its own failure with the file's line number, so one run lists them
// all.
TEST(DemoSets, FilesPassTheCheck) {
  for (const char* name : {"x16.isa", "x32.isa", "first.isa"}) {
    const IsaCheck check = CheckInstructionSet(ReadInstructionSetLines(examplePath(name)));
    for (const IsaProblem& p : check.problems) ADD_FAILURE() << name << " line " << p.line << ": " << p.message;
    // A file that parsed to no instructions could report no problems either; this keeps such a
    // file from passing.
    EXPECT_GT(check.parsed.instructions.size(), 0u);
  }
}

// A word, the file that decodes it, and the exact text and byte count expected back.
struct Sample {
  const char* file;
  uint64_t word;  // little-endian in memory
  unsigned length;
  const char* text;
};

// One word of each kind, as the code view and disasm show them.
const Sample kSamples[] = {
    {"x16.isa", 0x0FF0, 2, "RET  ;RETURN TO THE ADDRESS ON THE STACK"},
    {"x16.isa", 0x2FF0, 2, "BKPT  ;BREAKPOINT"},
    {"x16.isa", 0x3CF0, 2, "CALL  R3"},
    {"x16.isa", 0xADF0, 2, "PUSH  R10"},
    {"x16.isa", 0x1214, 2, "ADD  R1,R2"},
    {"x16.isa", 0x3F15, 2, "CMP  R1,#F"},
    {"x16.isa", 0x123430FC, 4, "MOV  R3,#1234"},
    {"x16.isa", 0x000C08FC, 4, "CALL  000C;000C, WORDS FROM HERE"},
    {"x16.isa", 0x2812, 2, "BNE  R1,2"},
    {"x16.isa", 0xE012, 2, "BEQ  R1,E"},
    {"x16.isa", 0x2B32, 2, "BVC  R3,2"},
    {"x16.isa", 0x2F12, 2, "BRA  R1,2;ALWAYS"},
    {"x16.isa", 0x2C12, 2, "BF  IF,R1,2"},
    {"x16.isa", 0xFFFC1012, 4, "BTL  ZF,R1,FFFC;FFFC, WORDS FROM HERE"},
    {"x16.isa", 0x2FF1, 2, "LOOP  R2,FF"},
    {"x16.isa", 0x005C, 2, "SPIN  ;BRANCH TO ITSELF"},
    {"x16.isa", 0xFF5C, 2, "BR  1FE;1FE, WORDS FROM HERE"},
    {"x32.isa", 0xC8, 4, "RET  ;RETURN TO THE ADDRESS ON THE STACK"},
    {"x32.isa", 0xCC, 4, "BKPT  ;BREAKPOINT"},
    {"x32.isa", 0x1F0000C3, 4, "CALL  R31"},
    {"x32.isa", 0x01020002, 4, "ADD  R1,R2"},
    {"x32.isa", 0x01FFFF11, 4, "MOV  R1,#FFFF"},
    {"x32.isa", 0x0100FEC5, 4, "BNE  R1,00FE"},
    {"x32.isa", 0x6100FEC4, 4, "BVS  R1,00FE"},
    {"x32.isa", 0xE100FEC5, 4, "BRA  R1,00FE;ALWAYS"},
    {"x32.isa", 0xA100FEC4, 4, "BT  NF,R1,00FE"},
    {"x32.isa", 0x02FFFFC6, 4, "LOOP  R2,FFFF;FFFF, WORDS FROM HERE"},
    {"x32.isa", 0xFFFFF1CB, 4, "CALL  FFFFF1"},
};

TEST(DemoSets, SamplesDecodeToTheirTexts) {
  for (const Sample& s : kSamples) {
    SCOPED_TRACE(s.text);
    const auto set = CompiledInstructionSet::compile(ReadInstructionSetLines(examplePath(s.file)));
    uint8_t bytes[8];
    // Lowest byte first: 0x123430FC becomes FC 30 34 12 and four zero bytes. All eight bytes are
    // offered to the decoder, so the expected length has to come from the matched line and not
    // from the end of the input.
    for (int k = 0; k < 8; ++k) bytes[k] = static_cast<uint8_t>(s.word >> (8 * k));
    const DecodedInstruction d = set.decode(bytes, 8);
    EXPECT_EQ(d.text, s.text);
    EXPECT_EQ(d.length, s.length);
  }
}

// The first word of the decoded text is the mnemonic.
std::string mnemonicOf(const std::string& text) { return text.substr(0, text.find(' ')); }

// Decodes the same bytes through the file and through the executor's own matcher, and requires
// agreement on three things: whether the word is defined, its mnemonic and its length. A change to
// an instruction in one place without the other fails here.
TEST(DemoSets, ExecutorReadsEveryWordAsTheFileDecodesIt) {
  for (bool x32 : {false, true}) {
    SCOPED_TRACE(x32 ? "X32" : "X16");
    const auto set = CompiledInstructionSet::compile(ReadInstructionSetLines(examplePath(x32 ? "x32.isa" : "x16.isa")));
    const auto& lines = set.parsed().instructions;
    std::mt19937_64 rng(x32 ? 32 : 16);
    size_t defined = 0;
    for (int i = 0; i < 200000; ++i) {
      uint64_t w = rng();
      if (i % 2) {  // a word that follows one of the lines, random where its mask is clear
        const ParsedInstruction& in = lines[rng() % lines.size()];
        // Bits under the mask come from the line, the others stay random. Another line may still
        // match the result, so the checks below compare the two decoders with each other and not
        // with `in`.
        w = in.value | (w & ~in.mask);
      }
      uint8_t bytes[4];
      for (int k = 0; k < 4; ++k) bytes[k] = static_cast<uint8_t>(w >> (8 * k));
      // From 1 to 4 bytes, so that both sides must also agree on words that are cut short.
      const size_t available = 1 + rng() % 4;
      const DecodedInstruction d = set.decode(bytes, available);
      const sim::OpMatch m = x32 ? sim::MatchX32(bytes, available) : sim::MatchX16(bytes, available);
      ASSERT_EQ(m.op() != sim::Op::Undefined, d.matched) << std::hex << w << " " << d.text;
      // The assertion above has shown that both sides call the word undefined, so there is no
      // pattern to compare.
      if (!d.matched) continue;
      ++defined;
      ASSERT_EQ(m.pattern->mnemonic, mnemonicOf(d.text)) << std::hex << w << " " << d.text;
      ASSERT_EQ(m.pattern->length, d.length) << d.text;
    }
    // Guards against a run that agrees only because hardly any word was defined.
    EXPECT_GT(defined, 20000u);
  }
}

// ----- the debugger's next-address rules, as the stepping command uses them -----

uint64_t get(const uint8_t* p, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v |= uint64_t{p[i]} << (8 * i);
  return v;
}

// Sign-extends the low `bits` bits and drops whatever lies above, so callers may pass a shifted
// word without masking it. With 4 bits, 0xE has sign bit 8: (0xE ^ 8) - 8 = -2.
int64_t sext(uint64_t v, unsigned bits) {
  const uint64_t sign = uint64_t{1} << (bits - 1);
  v &= (sign << 1) - 1;
  return static_cast<int64_t>((v ^ sign) - sign);
}

// Tells whether a conditional branch is taken. Code 7 is taken whatever `invert` says, and must
// return first because the table ends at code 6. For 0x2812, BNE R1, the code is 0 and invert is
// 1, so it is taken when bit 16 of register 1's word is clear.
bool ruleCondition(const std::vector<uint8_t>& image, bool x32, unsigned reg, unsigned code, bool invert) {
  if (code == 7) return true;
  static constexpr unsigned kBit[] = {16, 15, 17, 18, 19, 20, 21};
  const uint32_t afr = static_cast<uint32_t>(get(&image[(x32 ? 0x250 : 0x150) + 8 * reg], 4));
  return ((afr >> kBit[code]) & 1) != invert;
}

// Where a step from `ip` places its breakpoint, for the word w at ip.
uint32_t stepTarget(const sim::Cpu& cpu, const std::vector<uint8_t>& image, bool x32, uint32_t ip, uint32_t w) {
  auto low = [&](unsigned r) { return static_cast<uint32_t>(get(&image[0x50 + 8 * r], 4)); };
  // Two bits of image[2] choose one of four 16-byte entries, each giving an offset and, 8 bytes
  // later, an object cut to 24 bits. A value of 3 reads them at 0x40 and 0x48.
  auto stackTop = [&] {
    const unsigned cpl = (image[2] >> 2) & 3;
    uint8_t b[4] = {};
    cpu.readObject(static_cast<uint32_t>(get(&image[0x18 + 16 * cpl], 4) & 0xFFFFFF), get(&image[0x10 + 16 * cpl], 4), b, 4);
    return static_cast<uint32_t>(get(b, 4));
  };
  // The fall-through address is the starting value, and a rule below replaces it only when it
  // applies. No rule picks the X16 call 0x000C08FC, so the step goes over it to ip + 4.
  uint32_t next = x32 ? ip + 4 : ((w & 0xFF) == 0xFC ? ip + 4 : ip + 2);
  if (!x32) {
    if ((w & 0xF) == 2 && (w & 0xF000) == 0x1000) {
      if (ruleCondition(image, false, (w >> 4) & 0xF, (w >> 8) & 7, (w >> 11) & 1)) next = ip + 2 * sext(w >> 16, 16);
    }
    // The top nibble is a signed distance in 2-byte words: 0xE012 gives -2, thus ip - 4. Nibble 1
    // marks the far form instead, so it is excluded here.
    if ((w & 0xF) == 2 && (w & 0xF000) != 0x1000) {
      if (ruleCondition(image, false, (w >> 4) & 0xF, (w >> 8) & 7, (w >> 11) & 1)) next = ip + 2 * sext(w >> 12, 4);
    }
    // Nine signed bits from bit 7 up: 0xFF5C gives 0x1FE, or -2 words, and 0x005C gives 0, a
    // branch to itself.
    if ((w & 0x7F) == 0x5C) next = ip + 2 * sext(w >> 7, 9);
    // The register is read before the step, so a count of 1 or less, compared as signed, falls
    // through. The distance byte counts back from 256: 0x2FF1 gives 0xFF - 256 = -1 word, thus ip
    // - 2.
    if ((w & 0xF) == 1 && static_cast<int32_t>(low((w >> 12) & 0xF)) > 1)
      next = ip + 2 * (static_cast<int64_t>((w >> 4) & 0xFF) - 256);
    if ((w & 0xFFF) == 0xBF0 || (w & 0xFFF) == 0xCF0) next = low((w >> 12) & 0xF);
    if ((w & 0xFFFF) == 0x0FF0) next = stackTop();
  } else {
    const unsigned r = (w >> 24) & 0x1F;
    const unsigned op = w & 0xFF;
    if (op == 0xC2 || op == 0xC3) next = low(r);
    // The lowest bit of the opcode inverts the condition. Distances count 4-byte words: 0x0100FEC5
    // has 0x00FE = 254, so a taken branch goes to ip + 1016.
    if ((op == 0xC4 || op == 0xC5) && ruleCondition(image, true, r, (w >> 29) & 7, w & 1))
      next = ip + 4 * sext(w >> 8, 16);
    if (op == 0xC6 && static_cast<int32_t>(low(r)) > 1) next = ip + 4 * sext(w >> 8, 16);
    if (op == 0xC8) next = stackTop();
    // Covers both CA and CB, so unlike the X16 call by distance, this call is followed to its
    // target: 0xFFFFF1CB is -15 words, thus ip - 60.
    if ((op & 0xFE) == 0xCA) next = ip + 4 * sext(w >> 8, 24);
  }
  return next;
}

TEST(DemoSets, SteppingRulesPredictWhereTheDemonstrationProcessesGo) {
  auto world = sim::World::make("sim");
  size_t checked = 0, stepsOver = 0;
  for (uint8_t number : {uint8_t{1}, uint8_t{2}}) {
    sim::Cpu& cpu = *world->cpu(number);
    for (const sim::ProcessInfo& info : sim::Processes(cpu)) {
      if (info.name.rfind("Demo", 0) != 0) continue;
      SCOPED_TRACE(info.name);
      sim::Executor ex;
      uint8_t h[12];
      ASSERT_EQ(cpu.readObject(info.pso, 52, h, 12), sim::Access::Ok);
      // The saved image's offset is the sum of the words at 52 and 60 plus 8; the word between
      // them is ignored.
      const uint64_t at = get(h, 4) + get(h + 8, 4) + 8;
      uint8_t csr[4];
      cpu.readObject(info.pso, at, csr, 4);
      const bool x32 = (csr[3] >> 3) != 0;
      std::vector<uint8_t> image(sim::StandardContextBytes(x32));
      for (int i = 0; i < 400; ++i) {
        cpu.readObject(info.pso, at, image.data(), image.size());
        const uint32_t ip = static_cast<uint32_t>(get(&image[8], 4));
        uint8_t wb[4] = {};
        cpu.readObject(info.codeObject, ip, wb, 4);
        const uint32_t w = static_cast<uint32_t>(get(wb, 4));
        // The prediction must use the image and word read before the process runs, because the
        // step changes the registers and stack it depends on.
        const uint32_t predicted = stepTarget(cpu, image, x32, ip, w);
        ASSERT_EQ(ex.runProcess(cpu, info.codeObject, 1), 1u);
        cpu.readObject(info.pso, at, image.data(), image.size());
        const uint32_t actual = static_cast<uint32_t>(get(&image[8], 4));
        if (!x32 && (w & 0xFFFF) == 0x08FC) {
          // A call by distance in X16 mode: the step goes over it, to the return address on the stack.
          uint8_t top[4];
          // Uses the image read after the step, when the call has already pushed its return
          // address. Only the first stack entry is read, which fits a process whose level bits in
          // image[2] are 0.
          cpu.readObject(static_cast<uint32_t>(get(&image[0x18], 4) & 0xFFFFFF), get(&image[0x10], 4), top, 4);
          EXPECT_EQ(get(top, 4), predicted) << "ip " << std::hex << ip;
          ++stepsOver;
        } else {
          EXPECT_EQ(actual, predicted) << "ip " << std::hex << ip << " word " << w;
        }
        ++checked;
      }
    }
  }
  // Proves that exactly three processes ran 400 steps each, so a renamed or absent one cannot go
  // unnoticed.
  EXPECT_EQ(checked, 3u * 400u);
  EXPECT_GT(stepsOver, 0u);
}

}  // namespace
}  // namespace tv
