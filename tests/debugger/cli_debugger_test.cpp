// tessvane-cli decode, disasm and isa-check.
#include <gtest/gtest.h>

#include <fstream>

#include "../support/cli_fixture.h"
#include "link/text_parse.h"
#include "sim/demo_processes.h"
#include "sim/world_processes.h"
#include "support/test_paths.h"

namespace tv {
namespace {

using test::SimCliTest;

std::string example(const char* name) { return test::ExampleFile(name); }

// Adds to the fixture a way to write instruction-set files into its directory, for cases the
// example files do not cover.
class DebuggerCli : public SimCliTest {
 protected:
  std::string file(const std::string& name, const std::string& text) {
    const std::string path = (dir / name).string();
    // The temporary stream closes at the end of this statement, so the text is on disk before a
    // command opens the path.
    std::ofstream(path) << text;
    return path;
  }
};

TEST_F(DebuggerCli, DecodePrintsTheExampleWithoutADevice) {
  // Bytes are given in memory order: 34 12 is the word 1234H. Its top digit matches ADD, and the
  // field at bit 8 gives 2, hence R2.
  const auto r = runCli({"decode", example("first.isa"), "3412"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "00000000\t1234\tADD  R2,3;ADD REGISTERS\n");
  EXPECT_EQ(r.err, "");
  // Decoding is local work: the simulated target must not have received anything.
  EXPECT_TRUE(target->received().empty());
}

TEST_F(DebuggerCli, DecodeJson) {
  // Blanks between the bytes are allowed. The word 0000 matches no instruction, so it takes the
  // file's default length of 2 and its own code as text.
  const auto r = runCli({"--json", "decode", example("first.isa"), "34 12 00 00"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\"schema\":1,\"instructions\":[{\"offset\":0,\"length\":2,\"code\":\"1234\",\"text\":\"ADD  R2,3;ADD "
            "REGISTERS\"},{\"offset\":2,\"length\":2,\"code\":\"0000\",\"text\":\"0000\"}],\"complete\":true}\n");
}

TEST_F(DebuggerCli, DecodeWalksInstructionsOfEachLength) {
  // MOV R1,#5 (2 bytes), MOV R3,#1234 (4 bytes), RET, and one byte of an instruction cut short.
  const auto r = runCli({"decode", example("x16.isa"), "1505" "FC303412" "F00F" "F0"});
  // A last instruction cut short is reported on the error stream, yet the command still succeeds
  // and prints the bytes it has.
  EXPECT_EQ(r.code, 0) << r.err;
  // The code column shows the highest byte first, so FC 30 34 12 appears as 123430FC. Offsets
  // advance by the decoded lengths: 0, then 2, then 2 + 4 = 6, then 8.
  EXPECT_EQ(r.out,
            "00000000\t0515\tMOV  R1,#5\n"
            "00000002\t123430FC\tMOV  R3,#1234\n"
            "00000006\t0FF0\tRET  ;RETURN TO THE ADDRESS ON THE STACK\n"
            "00000008\tF0\tF0\n");
  EXPECT_NE(r.err.find("the instruction at offset 00000008 is 2 bytes long; only 1 are given"), std::string::npos)
      << r.err;
}

TEST_F(DebuggerCli, DecodeStopsAtALengthOfZero) {
  // ONE compares the low byte only and is one byte long. STALL has mask 0, so it matches whatever
  // ONE leaves, with length 0. The byte 01 is therefore decoded and the walk meets STALL at offset
  // 1, where it could not advance.
  const std::string path = file("zero.isa", "INSTRUCTIONS SIZE=8\nONE = 1H ; 1 0FFH\nSTALL = 0H ; 0 0H\nENDOF\n");
  const auto r = runCli({"decode", path, "0102"});
  // The stop is a failure, but the row decoded before it still goes to the output.
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "00000000\t01\tONE  \n");
  EXPECT_NE(r.err.find("decoding stops at offset 00000001"), std::string::npos) << r.err;
}

TEST_F(DebuggerCli, DecodeFailures) {
  const auto missing = runCli({"decode", (dir / "none.isa").string(), "00"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_NE(missing.err.find("none.isa"), std::string::npos) << missing.err;
  // The message quotes the value in upper case although the file has it in lower case.
  const auto bad = runCli({"decode", file("bad.isa", "INSTRUCTIONS SIZE=twelve\nENDOF\n"), "00"});
  EXPECT_EQ(bad.code, 1);
  EXPECT_NE(bad.err.find("bad.isa, line 1: SIZE \"TWELVE\" is not a decimal number"), std::string::npos) << bad.err;
  // Bad hex digits and a missing argument are usage errors with code 2; a file that cannot be read
  // or parsed gives 1.
  EXPECT_EQ(runCli({"decode", example("first.isa"), "3G"}).code, 2);
  EXPECT_EQ(runCli({"decode", example("first.isa")}).code, 2);
}

TEST_F(DebuggerCli, IsaCheckPassesTheDemonstrationFiles) {
  for (const char* name : {"x16.isa", "x32.isa", "first.isa"}) {
    const auto r = runCli({"isa-check", example(name)});
    EXPECT_EQ(r.code, 0) << name << "\n" << r.out;
    EXPECT_NE(r.out.find("no problems"), std::string::npos) << r.out;
  }
  // A file without problems still gets a listing of what was parsed from each line, so a
  // maintainer can see how the checker understood it.
  const auto r = runCli({"isa-check", example("first.isa")});
  EXPECT_NE(r.out.find("header: line 1, default length 2 bytes"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  line 2\tADD\tRD,RS\tvalue 1000H\tlength 2\tmask F000H\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  line 4\tRD\tSIZE 4\tPOSITION 8\t2 names\n"), std::string::npos) << r.out;
}

TEST_F(DebuggerCli, IsaCheckFindsTheMistakes) {
  // The numbers beside the lines are what the messages below refer to, so inserting a line shifts
  // them all. Some faults follow from arithmetic: 1100H under the mask F000H is 1000H, which is
  // ADD; 11H has bit 4 set outside the mask FH; 17 needs five bits.
  const std::string path = file("faults.isa",
                                "INSTRUCTIONS SIZE=16\n"              // 1
                                "ADD RD,RS = 1000H ; 2 0F000H\n"      // 2
                                "ADDX RD,RS = 1100H ; 2 0FF00H\n"     // 3: line 2 always matches first
                                "WIDE = 0H ; 9 0H\n"                  // 4: length 9
                                "ODD = 11H ; 2 0FH\n"                 // 5: value outside the mask
                                "SUB RD,RSS = 2000H ; 2 0F000H\n"     // 6: RSS is no field
                                "MOV RD,RS = 3000H ; 2 0F000H\n"      // 7
                                "NOSEMI RD = 4000H 2 0F000H\n"        // 8: no ';'
                                "ENDOF\n"                             // 9
                                "FIELD RD SIZE=4 POSITION=8\n"        // 10: no ENDOF of its own
                                "R2 = 2\n"                            // 11
                                "R17 = 17\n"                          // 12: does not fit 4 bits
                                "FIELD RS SIZE = 4\n"                 // 13: SIZE not a number, no POSITION
                                "ENDOF\n");                           // 14
  const auto r = runCli({"isa-check", path});
  EXPECT_EQ(r.code, 1);
  for (const char* expected :
       {"line 3: never matches: line 2 (ADD) comes first", "line 4: never matches: the length 9",
        "line 5: never matches: the value 11H has bits the mask FH does not cover",
        "line 6: \"RSS\" in the template looks like a field name", "line 8: skipped: the line has '=' but no ';'",
        "line 10: FIELD RD has no ENDOF of its own: its enumeration runs on into line 13 (FIELD)",
        "line 12: R17 = 11H does not fit the 4 bits of FIELD RD", "line 13: FIELD RS: SIZE \"=\" is not a decimal number",
        "line 13: FIELD RS has no POSITION"}) {
    EXPECT_NE(r.out.find(expected), std::string::npos) << expected << "\n" << r.out;
  }
  // With --json the exit code is the same, and the line number becomes a field of its own instead
  // of part of the message.
  const auto json = runCli({"--json", "isa-check", path});
  EXPECT_EQ(json.code, 1);
  EXPECT_NE(json.out.find("{\"line\":4,\"message\":\"never matches: the length 9 is 9 bytes or more\"}"),
            std::string::npos)
      << json.out;
}

TEST_F(DebuggerCli, DisasmReadsTheDemonstrationCode) {
  // The process is looked up in the simulated world itself, so the expected address does not
  // depend on the command under test.
  const auto procs = sim::Processes(*target->world().cpu(1));
  auto it = std::find_if(procs.begin(), procs.end(), [](const sim::ProcessInfo& p) { return p.name == "Demo16"; });
  ASSERT_NE(it, procs.end());
  const uint32_t start = sim::CodeStart(*target->world().cpu(1), it->codeObject);
  // The 8 counts bytes, not instructions: four instructions of 2 bytes each come back.
  const auto r = simCli({"disasm", Hex(it->codeObject, 6), Hex(start, 8), "8", "--isa", example("x16.isa")});
  EXPECT_EQ(r.code, 0) << r.err;
  // The first column is the offset in the code object, counted on from the start address, not from
  // zero as in decode.
  EXPECT_EQ(r.out, Hex(start, 8) + "\t0015\tMOV  R1,#0\n" + Hex(start + 2, 8) + "\t0525\tMOV  R2,#5\n" +
                       Hex(start + 4, 8) + "\t1214\tADD  R1,R2\n" + Hex(start + 6, 8) + "\t2FF1\tLOOP  R2,FF\n");
}

TEST_F(DebuggerCli, DisasmTakesTheSetFromTheListAndIsRouted) {
  // The list is written to the settings file before the command runs; --set N then picks the entry
  // SETN.
  std::ofstream(settings) << "[Instruction sets]\nSET0=" << example("x16.isa") << "\nSET1=" << example("x32.isa") << "\n";
  const auto procs = sim::Processes(*target->world().cpu(1));
  auto it = std::find_if(procs.begin(), procs.end(), [](const sim::ProcessInfo& p) { return p.name == "Demo32"; });
  ASSERT_NE(it, procs.end());
  const uint32_t start = sim::CodeStart(*target->world().cpu(1), it->codeObject);
  // Four bytes make a single row here, because this instruction of set 1 is 4 bytes long.
  const auto r = simCli({"--cpu", "01", "disasm", Hex(it->codeObject, 6), Hex(start, 8), "4", "--set", "1"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, Hex(start, 8) + "\t01000011\tMOV  R1,#0000\n");

  // The second processor is asked for its own code object and start address. The lookup and the
  // --cpu option have to name the same processor.
  const auto demo2 = sim::Processes(*target->world().cpu(2));
  auto d2 = std::find_if(demo2.begin(), demo2.end(), [](const sim::ProcessInfo& p) { return p.name == "Demo16"; });
  ASSERT_NE(d2, demo2.end());
  const uint32_t start2 = sim::CodeStart(*target->world().cpu(2), d2->codeObject);
  const auto routed = simCli({"--cpu", "02", "disasm", Hex(d2->codeObject, 6), Hex(start2, 8), "2", "--set", "0"});
  EXPECT_EQ(routed.code, 0) << routed.err;
  EXPECT_EQ(routed.out, Hex(start2, 8) + "\t0015\tMOV  R1,#0\n");

  // The list holds sets 0 and 1, so 2 is a well-formed number with no file behind it: the command
  // fails with 1, not as a usage error.
  const auto beyond = simCli({"disasm", Hex(it->codeObject, 6), "--set", "2"});
  EXPECT_EQ(beyond.code, 1);
  EXPECT_NE(beyond.err.find("instruction set 2 is not in the instruction-set list, which holds 2 files"),
            std::string::npos)
      << beyond.err;
}

TEST_F(DebuggerCli, DisasmNeedsAnInstructionSet) {
  // Exactly one of --isa and --set has to be given: neither and both are usage errors.
  EXPECT_EQ(simCli({"disasm", "34"}).code, 2);
  EXPECT_EQ(simCli({"disasm", "34", "--isa", "a", "--set", "0"}).code, 2);
  // 32 is refused as an argument with code 2, unlike the unlisted set 2 above, which gives 1.
  EXPECT_EQ(simCli({"disasm", "34", "--set", "32"}).code, 2);
}

}  // namespace
}  // namespace tv
