/*
 * Drives a simulated Target through its byte interface and checks the answers against strings
 * built by the helper functions, read from the world's own state or written out literally. A
 * typical test makes a fresh target, passes a line to Exchange, which calls receive and then
 * takeAll, and compares the echo, the body and the closing status byte. A write takes two
 * exchanges, the command and then the data it announced; a command sent before that data is
 * complete is taken as part of it. Fault tests queue the fault ahead of the reply it should hit,
 * and timing tests replace the target's clock with a local variable. Tests share no target, so
 * writes, faults and records do not carry over from one to the next.
 */
#include <gtest/gtest.h>

#include <random>

#include "link/text_parse.h"
#include "sim/target.h"
#include "sim_test_util.h"

namespace tv::sim {
namespace {

using namespace std::chrono_literals;
using test::Dump;
using test::Exchange;
using test::kMarker;
using test::kReady;
using test::Lines;
using test::Pattern;
using test::Routed;
using test::TextData;

std::unique_ptr<Target> Make(const std::string& world = "sim") {
  return std::make_unique<Target>(World::make(world));
}

// ----- reply lengths -----

struct LengthCase {
  std::string command;
  size_t length;  // of the first reply; for WO/WB the acknowledgement follows the data
  // Kept as raw bytes; the test turns them into blank-and-digits text unless the command has the R
  // prefix.
  std::string data = {};  // write data, unrouted form
};

std::vector<LengthCase> LengthCases() {
  // The fixed 6 bytes are the word and CR LF (4), the closing '>' (1) and the status byte (1).
  // Each data byte takes 3 characters and each started line of 16 adds CR LF. For ro(17) the
  // command is 22 bytes, so the reply has 22 + 6 + 51 + 4 = 83.
  auto ro = [](size_t count) {
    std::string c = "RO 000020 00000000 " + std::to_string(count) + "\r";
    return LengthCase{c, c.size() + 6 + 3 * count + 2 * Lines(count)};
  };
  // A binary reply adds CR LF, '#' and the status byte to the raw data, hence count + 4. From
  // 003FFF00 a count of 256 ends exactly at the segment boundary 00400000, and 1024 runs across
  // it.
  auto rob = [](size_t count) {
    std::string c = "RO R000028 003FFF00 " + std::to_string(count) + "\r";
    return LengthCase{c, c.size() + count + 4};
  };
  // Same dump layout as a text RO, so the same formula holds. The 128-byte case runs up to the
  // last address, since 1FFFFFFFFF80 + 80 hex is 200000000000, the first address that is refused.
  auto rr = [](size_t count) {
    std::string c = "RR 1FFFFFFFFF80 " + std::to_string(count) + "\r";
    return LengthCase{c, c.size() + 6 + 3 * count + 2 * Lines(count)};
  };
  std::string bin(300, '\0');
  // The product wraps modulo 256. As 7 is odd, the first 256 bytes take on each byte value once,
  // so the binary write data includes CR, LF, '@' and both status values.
  for (size_t i = 0; i < bin.size(); ++i) bin[i] = static_cast<char>(i * 7);
  return {
      ro(1), ro(15), ro(16), ro(17), ro(256), ro(1024),
      rob(1), rob(256), rob(1024),
      rr(8), rr(128),
      {"GL 000028\r", 26}, {"GL 000013\r", 26}, {"GL 000003\r", 26},
      {"GP \r", 41},
      {"RP 000020\r", 16}, {"SP 000020\r", 16}, {"RP 000013\r", 16},
      {"WO 000020 00000010 3\r", 21 + 3, "\x01\x02\x03"},
      {"WB 000020 00000010 17\r", 22 + 3, std::string(17, 'x')},
      {"WO R000021 00007FFE 300\r", 24 + 3, bin},
      {"WB R000020 00000000 1\r", 22 + 3, "\r"},
  };
}

TEST(SimTargetLengths, EveryReplyHasItsLengthUnroutedAndRouted) {
  for (int cpu : {0, 2, 5}) {
    // One target serves the whole table for a CPU, so the writes change objects that stay changed
    // for later rows. That is harmless here because no reply length depends on the stored
    // contents.
    auto t = Make();
    for (const LengthCase& c : LengthCases()) {
      SCOPED_TRACE(c.command + " to CPU " + std::to_string(cpu));
      std::string r = Exchange(*t, Routed(cpu, c.command));
      ASSERT_EQ(r.size(), c.length);
      EXPECT_EQ(r.substr(0, c.command.size()), c.command);  // the echo, never the routing header
      EXPECT_EQ(r.back(), kReady[0]);
      // The data has to follow at once. Without it the target would still be waiting for write
      // data and would swallow the next command of the table.
      if (c.command[0] == 'W') {
        // Position 3 is the first character after the word and blank: 'R' asks for raw bytes,
        // while a selector digit there means text.
        bool binary = c.command[3] == 'R';
        std::string payload = binary ? c.data : TextData(c.data);
        // The length in a data header counts the bytes as sent, not the bytes written. Three data
        // bytes in text form are nine characters, so the header for CPU 2 is "@020009".
        std::string header = cpu ? "@" + Hex(cpu, 2) + Hex(payload.size(), 4) : "";
        EXPECT_EQ(Exchange(*t, header + payload), "OK" + kReady);
      }
    }
  }
}

TEST(SimTargetLengths, CpuListLengthsFollowTheWorld) {
  struct Case {
    std::string world;
    int cpu;
    // The CPU that answers is missing from its own list. Entries are separated by CR LF, but the
    // last one ends in CR alone, directly before the status byte.
    std::string list;  // after the 23 bytes
  };
  const Case cases[] = {
      {"sim", 0, "02\r\n05\r" + kReady},
      {"sim", 1, "02\r\n05\r" + kReady},  // routed to the attached CPU itself
      {"sim", 2, "01\r\n05\r" + kReady},
      {"sim", 5, "01\r\n02\r" + kReady},
      {"single", 0, kReady},
  };
  for (const Case& c : cases) {
    auto t = Make(c.world);
    std::string r = Exchange(*t, Routed(c.cpu, "CL \r"));
    // The count gives bytes, not CPUs, and includes the status byte: "02\r\n05\r" is 7 bytes plus
    // 1, so 8 is sent. With no other CPU the list holds just the status byte and the count is 0
    // rather than 1.
    std::string count = Hex(c.list.size() == 1 ? 0 : c.list.size(), 16);
    EXPECT_EQ(r, "CL \r\n" + count + "\r\n" + c.list) << c.world << " " << c.cpu;
    // The host reads the count at positions 5..20.
    EXPECT_EQ(HexToInt64(r.substr(5, 16)), c.list.size() == 1 ? 0u : c.list.size());
  }
}

// ----- reply contents -----

TEST(SimTargetReplies, TextReadIsAHexDumpTheHostParses) {
  // The 20 bytes from 7FF6 put 10 on each side of the segment boundary at 8000 and need two dump
  // lines, of 16 and 4 bytes. Both the exact text and the host's parser are checked, so the two
  // sides must agree on the format.
  auto t = Make();
  const std::string c = "RO 000021 00007FF6 20\r";
  std::string r = Exchange(*t, c);
  std::string data = Pattern(1, sel::ThreeSegment, 0x7FF6, 20);
  EXPECT_EQ(r, c + Dump("RO", data) + kReady);
  uint8_t parsed[20] = {};
  EXPECT_EQ(ParseHexDump(r, parsed, 20), 20u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(parsed), 20), data);
}

TEST(SimTargetReplies, BinaryReadCarriesRawBytesOfTheRoutedCpu) {
  auto t = Make();
  // Eight bytes from BFFFFC put four on each side of the boundary at C00000. The pattern depends
  // on the CPU number, so an answer from the wrong CPU would show in the data.
  const std::string c = "RO R000028 00BFFFFC 8\r";
  for (int cpu : {0, 2, 5}) {
    std::string r = Exchange(*t, Routed(cpu, c));
    // CPU 0 stands for "no routing header", and the attached CPU that then answers is number 1,
    // whose seed the pattern needs.
    uint8_t owner = static_cast<uint8_t>(cpu ? cpu : 1);
    EXPECT_EQ(r, c + "\r\n#" + Pattern(owner, sel::Big16M, 0xBFFFFC, 8) + kReady) << cpu;
  }
}

TEST(SimTargetReplies, PhysicalReadSeesTheRegisterBlock) {
  auto t = Make();
  std::string r = Exchange(*t, Routed(5, "RR 1FFFFFFFFF80 16\r"));
  // The expected bytes come from the CPU object itself, so the test needs no knowledge of what the
  // registers hold, only that the physical address maps to their start.
  SystemRegisters regs = t->world().cpu(5)->systemRegisters();
  EXPECT_EQ(r, "RR 1FFFFFFFFF80 16\r" + Dump("RR", std::string(regs.begin(), regs.begin() + 16)) + kReady);
  EXPECT_EQ(r.size(), 19u + 6u + 48u + 2u);
}

TEST(SimTargetReplies, ObjectLengthIsRightAlignedDecimal) {
  auto t = Make();
  struct Case {
    std::string selector;
    // Twelve characters wide in either case: a number is padded on the left to 12, and "No object"
    // gets three blanks. The reply length therefore stays at 26 whether or not the object exists,
    // and even for a selector that is not hex.
    std::string field;
  };
  const Case cases[] = {
      {"000028", "    16777216"}, {"000003", "         128"}, {"000025", "        4096"},
      {"000013", "   No object"}, {"00002C", "   No object"}, {"FFFFFF", "   No object"},
      {"zz", "   No object"},
  };
  for (const Case& c : cases) {
    std::string cmd = "GL " + c.selector + "\r";
    EXPECT_EQ(Exchange(*t, cmd), cmd + "\n" + c.field + "\r\n" + kReady) << c.selector;
  }
  // The host reads positions 11..22.
  std::string r = Exchange(*t, "GL 000026\r");
  // The 10-byte command and the LF put the field at position 11. std::stol skips the leading
  // blanks, so the padded field can be parsed as it stands.
  EXPECT_EQ(std::stol(r.substr(11, 12)), 4 << 20);
}

TEST(SimTargetReplies, PerfCountersAreTheMonitorUnitsStatisticsInTwoHexFields) {
  auto t = Make();
  // Checks the fixed layout and returns the two counters. After the 4-byte echo and LF, the first
  // field fills positions 5 to 20, a blank sits at 21, the second field fills 22 to 37, and CR LF
  // and the status byte bring the reply to 41 bytes.
  auto sample = [&](int cpu) {
    std::string r = Exchange(*t, Routed(cpu, "GP \r"));
    EXPECT_EQ(r.size(), 41u);
    EXPECT_EQ(r.substr(0, 5), "GP \r\n");
    EXPECT_EQ(r[21], ' ');
    EXPECT_EQ(r.substr(38), "\r\n" + kReady);
    return std::array<uint64_t, 2>{HexToInt64(r.substr(5, 16)), HexToInt64(r.substr(22, 16))};
  };
  // First: the average; second: the maximum in the high half, the minimum in the low.
  const auto a = sample(0);
  // A second field of 0000012C00000064, for example, would split into a maximum of 300 and a
  // minimum of 100.
  const uint64_t max = a[1] >> 32, min = a[1] & 0xFFFFFFFFu;
  EXPECT_EQ(a[0] >> 32, 0u);
  EXPECT_GE(max, a[0]);
  EXPECT_GE(a[0], min);
  EXPECT_GT(min, 0u);
  // CPU 05 runs no process, only its kernel.
  const auto c = sample(5);
  EXPECT_GT(c[0], 0u);
  EXPECT_LT(c[0], a[0]);
}

TEST(SimTargetReplies, RunAndStopKeepTheRunningSet) {
  auto t = Make();
  // The steps run in order on one target. SP 000020 undoes the RP 000020 before it, so CPU 1 ends
  // where it began, while 000028 stays running on CPU 2. The refused steps must leave both sets
  // alone.
  struct Step {
    int cpu;
    std::string command;
    std::string answer;
  };
  const Step steps[] = {
      {0, "RP 000020\r", "\nOK\r\n"}, {2, "RP 000028\r", "\nOK\r\n"}, {0, "RP 000013\r", "\nER\r\n"},
      {0, "SP 000020\r", "\nOK\r\n"}, {0, "RP 0000Z0\r", "\nER\r\n"}, {5, "SP 00002C\r", "\nER\r\n"},
  };
  // The demonstration processes run from the start.
  const std::set<uint32_t> demos1 = t->world().cpu(1)->runningProcesses();
  std::set<uint32_t> demos2 = t->world().cpu(2)->runningProcesses();
  for (const Step& s : steps) {
    EXPECT_EQ(Exchange(*t, Routed(s.cpu, s.command)), s.command + s.answer + kReady) << s.command;
  }
  EXPECT_EQ(t->world().cpu(1)->runningProcesses(), demos1);
  demos2.insert(0x28);
  EXPECT_EQ(t->world().cpu(2)->runningProcesses(), demos2);
}

TEST(SimTargetReplies, CreateProcessTakesTheParameterOrLeavesItOut) {
  auto t = Make();
  // Demo16 on CPU 01 killed: it has no PSO, and either form of "CP" builds one.
  for (const std::string c : {"SP 000047\r", "KP 000047\r"}) EXPECT_EQ(Exchange(*t, c), c + "\nOK\r\n" + kReady);
  EXPECT_EQ(Exchange(*t, "CP 000047\r"), "CP 000047\r\nOK\r\n" + kReady);
  // The same line that has just succeeded is refused, so CP does not replace an existing PSO. It
  // has to be removed with KP before the form with a parameter can be tried.
  EXPECT_EQ(Exchange(*t, "CP 000047\r"), "CP 000047\r\nER\r\n" + kReady);  // it has one now
  EXPECT_EQ(Exchange(*t, "KP 000047\r"), "KP 000047\r\nOK\r\n" + kReady);
  EXPECT_EQ(Exchange(*t, "CP 000047 0000ABCD\r"), "CP 000047 0000ABCD\r\nOK\r\n" + kReady);
  EXPECT_EQ(Exchange(*t, "KP 000047\r"), "KP 000047\r\nOK\r\n" + kReady);
  // The process was killed just before, so a well-formed CP would succeed here. Each ER therefore
  // comes from the line itself: a third argument, a five-digit selector, or a parameter that is
  // not hex.
  for (const std::string c : {"CP 000047 0000ABCD 1\r", "CP 00004\r", "CP 000047 XYZ\r"})
    EXPECT_EQ(Exchange(*t, c), c + "\nER\r\n" + kReady) << c;
}

TEST(SimTargetReplies, WakeUpAndUnknownCommands) {
  auto t = Make();
  // These answers end in '>' with no status byte, unlike command replies. A line with a bad
  // routing header is not routed at all: it is echoed whole, '@' included, as an unknown command.
  const std::pair<std::string, std::string> cases[] = {
      {" \r", " \r\r\n>"},
      {"   \r", "   \r\r\n>"},
      {"\r", "\r\r\n>"},
      {"XY 12\r", "XY 12\r\r\nUnknown command\r\n>"},
      {"RO\x01\r", "RO\x01\r\r\nUnknown command\r\n>"},
      {"ro 000020 00000000 1\r", "ro 000020 00000000 1\r\r\nUnknown command\r\n>"},
      {"@\r", "@\r\r\nUnknown command\r\n>"},
      {"@020009GP \r", "@020009GP \r\r\nUnknown command\r\n>"},  // length does not match
      {"@XY0004GP \r", "@XY0004GP \r\r\nUnknown command\r\n>"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(Exchange(*t, in), out) << in;
  // With a valid header the wake-up is answered as if unrouted, and the header is left out of the
  // echo.
  EXPECT_EQ(Exchange(*t, Routed(2, " \r")), " \r\r\n>");
}

TEST(SimTargetReplies, RefusedReadsSendNoData) {
  auto t = Make();
  // Object 000020 has 1024 (400 hex) bytes, so 16 bytes from 3F1 would end at 401, one too far.
  // Text and binary reads are refused with the same text, so a host cannot expect the '#' marker
  // after a binary request.
  const std::string cases[] = {
      "RO 000013 00000000 16\r",       // free entry
      "RO 00002C 00000000 16\r",       // free segment
      "RO 000020 000003F1 16\r",       // passes the end
      "RO R000020 00000400 1\r",      // starts at the end
      "RO 000020 00000000 0\r",        // nothing to read
      "RO 000020 00000000 65536\r",    // more than a count can say
      "RO 000020 00000000\r",          // no count
      "RO 0000020 00000000 1\r",       // seven-digit selector
      "RO 000020 0000000G 1\r",
      "RR 200000000000 1\r",           // past the address space
  };
  for (const std::string& c : cases) {
    for (int cpu : {0, 5}) EXPECT_EQ(Exchange(*t, Routed(cpu, c)), c + "\r\nError\r\n" + kReady) << c;
  }
}

TEST(SimTargetReplies, RouteToAMissingCpuIsSilent) {
  auto t = Make();
  EXPECT_EQ(Exchange(*t, Routed(3, "GP \r")), "");
  EXPECT_EQ(Exchange(*t, Routed(0xFF, "CL \r")), "");
  // The attached CPU still answers normally, so the unanswered lines have left neither output nor
  // a half-read state behind.
  EXPECT_EQ(Exchange(*t, "GP \r").size(), 41u);
}

TEST(SimTargetReplies, StatusByteMarksPendingEventsOfAnyCpu) {
  auto t = Make();
  // The two numbers of an event come back below as one 16-digit hex field, the first in the upper
  // half: {0x1234, 0x31} reads 0000123400000031.
  t->world().cpu(5)->addBreakpointEvent({0x1234, 0x31});
  t->world().cpu(5)->addBreakpointEvent({0xABCDEF01, 0x01000032});
  const std::string commands[] = {"GP \r", "GL 000020\r", "RP 000020\r", "RO 000020 00000000 4\r",
                                  "RO R000020 00000000 4\r", "CL \r", "RO 000013 00000000 4\r"};
  for (int cpu : {0, 2}) {
    for (const std::string& c : commands) EXPECT_EQ(Exchange(*t, Routed(cpu, c)).back(), kMarker[0]) << c;
  }
  // Writes mark both of their replies.
  EXPECT_EQ(Exchange(*t, "WO 000020 00000000 1\r").back(), kMarker[0]);
  // The write must be completed before RB is sent, or the RB line would be consumed as write data.
  EXPECT_EQ(Exchange(*t, " 00"), "OK" + kMarker);
  // The breakpoint log of CPU 5 hands the events over; then the target is ready again.
  std::string rb = Exchange(*t, Routed(5, "RB \r"));
  // Here the count is the number of events, unlike CL, where it is a length in bytes. The reply
  // that hands over the last events already ends in the ready byte, so the log is emptied before
  // the status byte is chosen.
  EXPECT_EQ(rb, "RB \r\n" + Hex(2, 16) + "\r\n" + "0000123400000031\r\n" + "ABCDEF0101000032\r\n" + kReady);
  EXPECT_EQ(Exchange(*t, Routed(5, "RB \r")), "RB \r\n" + Hex(0, 16) + "\r\n" + kReady);
  EXPECT_EQ(Exchange(*t, "GP \r").back(), kReady[0]);
}

// ----- writes -----

TEST(SimTargetWrites, WriteAcrossASegmentBoundaryIsReadBack) {
  struct Case {
    int cpu;
    bool binary;
    std::string word;
    uint32_t selector;
    uint32_t offset;
  };
  const Case cases[] = {
      {0, false, "WO", sel::ThreeSegment, 0x7FFB},
      {0, true, "WB", sel::ThreeSegment, 0xFFF0},
      {2, false, "WB", sel::Big16M, 0x3FFFFE},
      {5, true, "WO", sel::Big16M, 0xBFFFF8},
  };
  // Bytes that mean something elsewhere in the protocol: a line end, a routing prefix, both status
  // values, the start of a command and a NUL. In binary mode they must be taken purely by count.
  // The 18 bytes are also enough to cross a boundary from each offset in the table.
  std::string data = "\r\n@05\x9B\xBB" + std::string("RO 000020 ", 10) + std::string(1, '\0');
  for (const Case& c : cases) {
    auto t = Make();
    SCOPED_TRACE(c.word + " to CPU " + std::to_string(c.cpu));
    // The R prefix alone selects binary data, which is why the table pairs both words with both
    // modes.
    std::string cmd = c.word + (c.binary ? " R" : " ") + Hex(c.selector, 6) + " " + Hex(c.offset, 8) + " " +
                      std::to_string(data.size()) + "\r";
    EXPECT_EQ(Exchange(*t, Routed(c.cpu, cmd)), cmd + "\r\n" + kReady);
    std::string payload = c.binary ? data : TextData(data);
    std::string header = c.cpu ? "@" + Hex(c.cpu, 2) + Hex(payload.size(), 4) : "";
    EXPECT_EQ(Exchange(*t, header + payload), "OK" + kReady);

    uint8_t owner = static_cast<uint8_t>(c.cpu ? c.cpu : 1);
    // Reading four bytes before and four after the written range, 26 in all, also shows that the
    // write did not touch its neighbours.
    std::string read = "RO R" + Hex(c.selector, 6) + " " + Hex(c.offset - 4, 8) + " " +
                       std::to_string(data.size() + 8) + "\r";
    std::string expect = Pattern(owner, c.selector, c.offset - 4, 4) + data +
                         Pattern(owner, c.selector, c.offset + data.size(), 4);
    EXPECT_EQ(Exchange(*t, Routed(c.cpu, read)), read + "\r\n#" + expect + kReady);
    // No other CPU saw the write.
    for (uint8_t other : t->world().cpuNumbers()) {
      // For the other CPUs the same read must return their own untouched pattern. The data starts
      // 3 bytes after the echo, behind CR LF and '#'.
      if (other == owner) continue;
      std::string r = Exchange(*t, Routed(other, read));
      EXPECT_EQ(r.substr(read.size() + 3, expect.size()), Pattern(other, c.selector, c.offset - 4, expect.size()));
    }
  }
}

TEST(SimTargetWrites, RefusedWritesTakeTheirDataAndAnswerER) {
  // A refusal is not visible in the reply to the command, which looks like that of an accepted
  // write; ER comes once the data has arrived. A host must therefore send its data even to a
  // target that is bound to refuse it.
  struct Case {
    std::string name;
    int cpu;
    std::string command;
    // A routed header that does not fit ends the write early: "@020001a" is refused after its one
    // announced byte, and "@050002" straight after the header. The text rows with bad characters
    // still use up the full 6 characters that 2 bytes need.
    std::string data;  // as sent, routing header included
  };
  const Case cases[] = {
      {"read-only object", 0, "WO 000024 00000000 2\r", " 01 02"},
      {"kernel code", 0, "WB R000001 00000000 2\r", "\r\r"},
      {"past the end", 0, "WO R000020 000003FF 2\r", "ab"},
      {"free selector", 2, "WO R000013 00000000 2\r", "@020002ab"},
      {"header length differs", 2, "WO R000020 00000000 2\r", "@020001a"},
      {"header for another CPU", 2, "WO R000020 00000000 2\r", "@050002"},
      {"bad hex digit", 0, "WO 000020 00000000 2\r", " 0G 01"},
      {"missing blank", 0, "WO 000020 00000000 2\r", " 01002"},
  };
  for (const Case& c : cases) {
    auto t = Make();
    std::string before = Pattern(static_cast<uint8_t>(c.cpu ? c.cpu : 1), sel::Small, 0, 4);
    EXPECT_EQ(Exchange(*t, Routed(c.cpu, c.command)), c.command + "\r\n" + kReady) << c.name;
    EXPECT_EQ(Exchange(*t, c.data), "ER" + kReady) << c.name;
    // The stream is in step: the next command is a command.
    EXPECT_EQ(Exchange(*t, "GL 000020\r"), "GL 000020\r\n        1024\r\n" + kReady) << c.name;
    std::string r = Exchange(*t, Routed(c.cpu, "RO R000020 00000000 4\r"));
    // The reply ends in the four data bytes and the status byte, so the data starts five from the
    // end, whatever the length of the echo.
    EXPECT_EQ(r.substr(r.size() - 5, 4), before) << c.name;
  }
}

TEST(SimTargetWrites, MalformedWriteCommandsHaveNoDataPhase) {
  auto t = Make();
  for (std::string c : {"WO 000020 00000000 0\r", "WO 000020 00000000\r", "WB R000020 1\r"}) {
    EXPECT_EQ(Exchange(*t, c), c + "\r\nError\r\n" + kReady);
    // Had the target gone on to wait for data, this GP would have been swallowed and no 41-byte
    // reply would come.
    EXPECT_EQ(Exchange(*t, "GP \r").size(), 41u) << c;
  }
}

TEST(SimTargetWrites, ACarriageReturnEndsTextData) {
  auto t = Make();
  EXPECT_EQ(Exchange(*t, "WO 000020 00000000 4\r"), "WO 000020 00000000 4\r\r\n" + kReady);
  // Four bytes in text form need 12 characters, but the CR arrives as the seventh. It ends the
  // data phase with ER, so a host that lost characters can get back in step. In binary mode a CR
  // is ordinary data.
  EXPECT_EQ(Exchange(*t, " 01 02\r"), "ER" + kReady);
  EXPECT_EQ(Exchange(*t, "GP \r").size(), 41u);
}

TEST(SimTargetWrites, AStalledWriteIsGivenUpAfterTheDataTimeOut) {
  auto t = Make();
  Clock::time_point now = Clock::now();
  // The lambda captures the variable by reference, so adding to now moves the target's time and
  // the test never has to sleep.
  t->setClock([&] { return now; });
  t->setDataTimeout(500ms);
  EXPECT_EQ(Exchange(*t, "WO R000020 00000000 8\r").size(), 25u);
  EXPECT_EQ(Exchange(*t, "abc"), "");  // 3 of 8 bytes
  now += 400ms;
  // Nothing is sent back, as 400 ms is below the 500 ms limit and only 5 of the 8 bytes are there.
  EXPECT_EQ(Exchange(*t, "de"), "");  // still in time
  now += 501ms;
  // The data stopped for too long: this is a new command.
  EXPECT_EQ(Exchange(*t, "GP \r").size(), 41u);
  std::string r = Exchange(*t, "RO R000020 00000000 5\r");
  // The five bytes that did arrive were not stored: the object still has its pattern. The data
  // starts at 25, after the 22-byte echo and the 3 bytes CR LF and '#'.
  EXPECT_EQ(r.substr(25, 5), Pattern(1, sel::Small, 0, 5));
}

// ----- streaming input -----

std::string Script() {
  std::string bin = std::string("\r@\x9B\n", 4) + std::string(60, 'z');
  return "  \r" + Routed(2, "GL 000028\r") + "RO 000020 00000010 33\r" + "WO R000021 00007FF0 64\r" + bin +
         Routed(5, "WB 000020 00000000 3\r") + "@050009 01 02 03" + "junk\x01\x02\r" + "\n" +
         Routed(2, "RO R000020 00000000 8\r") + Routed(7, "GP \r") + "CL \r" + "RO R000021 00007FEE 70\r" +
         std::string(3000, 'A') + "\r" + Routed(5, "RO R000020 00000000 3\r") + "GP \r";
}

TEST(SimTargetStream, AnySplitOfTheInputGivesTheSameReplies) {
  auto whole = Make();
  const std::string script = Script();
  const std::string expect = Exchange(*whole, script);
  // Guards against an empty comparison: if the script produced no output, the checks below would
  // pass without showing anything.
  ASSERT_GT(expect.size(), 500u);

  auto bytewise = Make();
  for (char c : script) bytewise->receive(std::string_view(&c, 1));
  EXPECT_EQ(bytewise->takeAll(), expect);

  std::mt19937 rng(12345);
  // The seed is fixed, so a failing round can be repeated with the same library. Pieces of 1 to 40
  // bytes cut the stream inside headers, commands and data alike.
  for (int round = 0; round < 20; ++round) {
    auto t = Make();
    size_t at = 0;
    while (at < script.size()) {
      size_t n = std::uniform_int_distribution<size_t>(1, 40)(rng);
      n = std::min(n, script.size() - at);
      t->receive(std::string_view(script).substr(at, n));
      at += n;
    }
    EXPECT_EQ(t->takeAll(), expect) << "round " << round;
  }
  // The written bytes are there whatever the split.
  auto r = Exchange(*whole, "RO R000021 00007FF0 64\r");
  EXPECT_EQ(r.substr(26, 64), std::string("\r@\x9B\n", 4) + std::string(60, 'z'));
}

TEST(SimTargetStream, GarbageLinesAreBoundedAndEndAtCarriageReturn) {
  auto t = Make();
  std::string noise;
  for (int i = 0; i < 256; ++i) {
    if (i != '\r') noise.push_back(static_cast<char>(i));
  }
  std::string r = Exchange(*t, noise + "\r");
  // The LF in the noise is echoed because it is not at the start of a line, where it would be
  // dropped. CR was left out above since it would end the line early.
  EXPECT_EQ(r, noise.substr(0, noise.size()) + "\r\r\nUnknown command\r\n>");

  // An over-long line is cut to kMaxLine bytes before its CR.
  r = Exchange(*t, std::string(100000, 'Q') + "\r");
  EXPECT_EQ(r, std::string(Target::kMaxLine, 'Q') + "\r\r\nUnknown command\r\n>");
  EXPECT_EQ(Exchange(*t, "GP \r").size(), 41u);

  // A line feed at a line start is ignored, so CR LF line ends work too.
  EXPECT_EQ(Exchange(*t, "GL 000020\r\nGL 000020\r\n").size(), 52u);
}

// ----- faults -----

TEST(SimTargetFaults, EachFaultShapesTheNextReply) {
  const std::string cmd = "GL 000020\r";
  const std::string normal = cmd + "\n        1024\r\n" + kReady;
  // The two faults in "noise and truncate" hit the same reply, and keep counts the bytes of the
  // reply without the noise: "~~" is followed by three bytes of "GL 000020".
  struct Case {
    std::string name;
    std::function<void(Target&)> inject;
    std::string expect;
  };
  const Case cases[] = {
      {"noise", [](Target& t) { t.injectNoise(std::string("\xFF\x00#", 3), ""); }, std::string("\xFF\x00#", 3) + normal},
      {"truncate", [](Target& t) { t.truncateNextReply(12); }, normal.substr(0, 12)},
      {"truncate to 0", [](Target& t) { t.truncateNextReply(0); }, ""},
      {"truncate longer", [](Target& t) { t.truncateNextReply(1000); }, normal},
      {"drop", [](Target& t) { t.dropNextReply(); }, ""},
      {"noise and truncate", [](Target& t) {
         t.injectNoise("~~");
         t.truncateNextReply(3);
       }, "~~GL "},
      {"other word", [](Target& t) { t.dropNextReply("GP"); }, normal},
      {"same word", [](Target& t) { t.dropNextReply("GL"); }, ""},
      {"data part only", [](Target& t) {
         Fault f;
         f.kind = FaultKind::Drop;
         f.part = ReplyPart::Data;
         t.injectFault(f);
       }, normal},
  };
  for (const Case& c : cases) {
    auto t = Make();
    c.inject(*t);
    EXPECT_EQ(Exchange(*t, cmd), c.expect) << c.name;
    // One shot, or still waiting for its word: the reply after is whole.
    std::string next = Exchange(*t, cmd);
    // These two faults never match a GL command's reply, so both replies pass unchanged and the
    // fault stays queued. A truncation longer than the reply does match, and is used up without
    // visible effect.
    if (c.name == "other word" || c.name == "data part only") {
      EXPECT_EQ(t->pendingFaults(), 1u) << c.name;
    } else {
      EXPECT_EQ(next, normal) << c.name;
      EXPECT_EQ(t->pendingFaults(), 0u) << c.name;
    }
  }
}

TEST(SimTargetFaults, ADroppedReplyLeavesTheOtherFaultsForTheNext) {
  auto t = Make();
  t->dropNextReply();
  t->injectNoise("!");
  // A dropped reply has nothing to carry the noise, so that fault is not used up and shows on the
  // next reply.
  EXPECT_EQ(Exchange(*t, "GP \r"), "");
  EXPECT_EQ(Exchange(*t, "GP \r").substr(0, 5), "!GP \r");
}

TEST(SimTargetFaults, FaultOnTheWriteAcknowledgement) {
  auto t = Make();
  Fault f;
  f.kind = FaultKind::Truncate;
  f.keep = 1;
  f.word = "WO";
  // Data selects the acknowledgement sent after the write data. The reply to the command line also
  // belongs to "WO" but passes whole, and the truncation to 1 leaves just "O".
  f.part = ReplyPart::Data;
  t->injectFault(f);
  EXPECT_EQ(Exchange(*t, "WO R000020 00000000 2\r"), "WO R000020 00000000 2\r\r\n" + kReady);
  EXPECT_EQ(Exchange(*t, "hi"), "O");
  EXPECT_EQ(Exchange(*t, "RO R000020 00000000 2\r").substr(25, 2), "hi");  // the write was done
}

TEST(SimTargetFaults, DelayedReplyBecomesReadableLaterAndKeepsOrder) {
  auto t = Make();
  Clock::time_point now = Clock::now();
  t->setClock([&] { return now; });
  t->delayNextReply(300ms, "GP");
  // Both lines arrive in one call, so the undelayed GL reply is queued behind the delayed GP reply
  // and has to wait for it. Both become readable together, 41 + 26 = 67 bytes.
  t->receive("GP \rGL 000020\r");
  EXPECT_EQ(t->readable(now), 0u);
  EXPECT_EQ(t->queued(), 41u + 26u);
  EXPECT_EQ(t->nextReady(now), now + 300ms);
  EXPECT_EQ(t->readable(now + 299ms), 0u);   // the GL reply does not overtake
  EXPECT_EQ(t->readable(now + 300ms), 67u);
  uint8_t buf[100];
  EXPECT_EQ(t->read(buf, 10, now + 300ms), 10u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 5), "GP \r\n");
  // Ten bytes were read above, so 57 of the 67 remain.
  EXPECT_EQ(t->readable(now + 1s), 57u);
}

TEST(SimTargetFaults, RecurringFaultHitsEveryNthReply) {
  auto t = Make();
  Fault f;
  f.kind = FaultKind::Noise;
  f.bytes = "#";
  t->setRecurringFault(f, 3);
  std::string seen;
  for (int i = 0; i < 7; ++i) seen += Exchange(*t, "GP \r")[0] == '#' ? 'N' : '.';
  EXPECT_EQ(seen, "..N..N.");
  t->clearFaults();
  EXPECT_EQ(Exchange(*t, "GP \r")[0], 'G');
}

TEST(SimTargetFaults, AOneShotFaultCanWaitForTheNthReplyAndUnplugInPlaceOfIt) {
  auto t = Make();
  // The kind is not set here, so the test relies on a new Fault being of the noise kind.
  Fault noise;
  noise.bytes = "#";
  noise.after = 2;
  t->injectFault(noise);
  Fault unplug;
  unplug.kind = FaultKind::Unplug;
  unplug.word = "GL";
  // The count covers only replies with the fault's own word: the four GP exchanges below do not
  // use it up, so the first GL still passes and the second one unplugs.
  unplug.after = 1;
  t->injectFault(unplug);
  std::string seen;
  for (int i = 0; i < 4; ++i) seen += Exchange(*t, "GP \r")[0] == '#' ? 'N' : '.';
  EXPECT_EQ(seen, "..N.");  // the third reply, once
  EXPECT_EQ(Exchange(*t, "GL 000020\r").size(), 26u);  // the GL fault lets one GL reply pass
  // The next GL unplugs the device: nothing comes back, and what follows in
  // the same input is lost.
  EXPECT_EQ(Exchange(*t, "GL 000020\rGP \r"), "");
  EXPECT_FALSE(t->plugged());
  EXPECT_EQ(t->pendingFaults(), 0u);
  t->replug();
  EXPECT_EQ(Exchange(*t, "GL 000020\r").size(), 26u);
}

// A refused read is answered as the target answers a read of a free
// selector: the echo, "\r\nError\r\n" and the status byte; any other reply
// neither matches the fault nor counts towards its `after`.
TEST(SimTargetFaults, ARefusedReadIsAnsweredError) {
  // GL counts as a read for this fault although it returns only a length.
  const std::string reads[] = {"RO 000020 00000000 16\r", "RO R000020 00000000 16\r", "RR 1FFFFFFFFF80 8\r",
                               "GL 000020\r"};
  for (const std::string& c : reads) {
    for (int cpu : {0, 2}) {
      auto t = Make();
      Fault f;
      f.kind = FaultKind::Refuse;
      f.after = 1;
      t->injectFault(f);
      // Neither the wake-up nor GP nor a write's acknowledgement is a read.
      EXPECT_EQ(Exchange(*t, " \r"), " \r\r\n>");
      EXPECT_EQ(Exchange(*t, "GP \r").size(), 41u);
      EXPECT_EQ(Exchange(*t, "WO 000020 00000000 1\r"), "WO 000020 00000000 1\r\r\n" + kReady);
      EXPECT_EQ(Exchange(*t, " 5A"), "OK" + kReady);
      // Taken after the write above, so that it already contains the written 5A and can be
      // compared with the final read of the same data.
      const std::string whole = Exchange(*t, Routed(cpu, c));  // the one read that passes
      const std::string refused = c + "\r\nError\r\n" + kReady;
      EXPECT_NE(whole, refused) << c;
      EXPECT_EQ(Exchange(*t, Routed(cpu, c)), refused) << c << " on " << cpu;
      EXPECT_EQ(t->pendingFaults(), 0u);
      ASSERT_EQ(t->faultHits().size(), 1u);
      EXPECT_EQ(t->faultHits()[0].word, c.substr(0, 2));
      EXPECT_EQ(Exchange(*t, Routed(cpu, c)), whole);  // one shot
    }
  }
  // A pending event shows in the refusal's status byte as in any reply.
  auto t = Make();
  t->world().cpu(1)->addBreakpointEvent({0x10, 0x31});
  Fault f;
  f.kind = FaultKind::Refuse;
  f.word = "GL";
  t->injectFault(f);
  EXPECT_EQ(Exchange(*t, "GL 000020\r"), "GL 000020\r\r\nError\r\n" + kMarker);
}

// A garbled reply keeps its length, and exactly one byte changes, where the
// protocol fixes it: bit 6 flipped.
TEST(SimTargetFaults, AGarbledReplyChangesOneFixedByte) {
  struct Case {
    const char* name;
    // Data picks the byte by the kind of reply: the '#' of a binary read, the first digit of the
    // middle byte in a dump, or the status byte where neither exists, as for GL and GP. A digit at
    // byte 20 of 40 lies 2 further on because the CR LF of the first line comes before it.
    GarbleAt at;
    std::string command;
    ReplyPart part;
    size_t position;  // of the changed byte in the reply; npos: the reply does not match
  };
  const std::string ro = "RO 000020 00000000 20\r";    // text dump of 20 bytes: the middle one is byte 10
  const std::string rob = "RO R000020 00000000 20\r";  // binary
  const std::string rr = "RR 1FFFFFFFFF80 8\r";
  const std::string wo = "WO 000020 00000000 1\r";
  constexpr size_t none = std::string::npos;
  const Case cases[] = {
      {"binary marker", GarbleAt::Data, rob, ReplyPart::Command, rob.size() + 2},
      {"text digit", GarbleAt::Data, ro, ReplyPart::Command, ro.size() + 4 + 3 * 10},
      {"physical digit", GarbleAt::Data, rr, ReplyPart::Command, rr.size() + 4 + 3 * 4},
      // 40 bytes: the middle one, byte 20, is on the second line, behind the first line's end.
      {"digit on the second line", GarbleAt::Digit, "RO 000020 00000000 40\r", ReplyPart::Command, 22 + 4 + 3 * 20 + 2},
      {"length status", GarbleAt::Data, "GL 000020\r", ReplyPart::Command, 25},
      {"counters status", GarbleAt::Data, "GP \r", ReplyPart::Command, 40},
      {"binary status", GarbleAt::Status, rob, ReplyPart::Command, rob.size() + 3 + 20},
      {"text status", GarbleAt::Status, ro, ReplyPart::Command, ro.size() + 6 + 3 * 20 + 4 - 1},
      {"marker of a text dump", GarbleAt::Marker, ro, ReplyPart::Command, none},
      {"digit of a binary dump", GarbleAt::Digit, rob, ReplyPart::Command, none},
      {"marker of a length", GarbleAt::Marker, "GL 000020\r", ReplyPart::Command, none},
      {"wake-up", GarbleAt::Data, " \r", ReplyPart::Command, none},
      {"unknown command", GarbleAt::Status, "XX\r", ReplyPart::Command, none},
      {"write asks for data", GarbleAt::Status, wo, ReplyPart::Command, wo.size() + 2},
      {"write acknowledgement", GarbleAt::Status, wo, ReplyPart::Data, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An untouched target gets the same input and supplies the reference reply.
    auto clean = Make();
    auto t = Make();
    Fault f;
    f.kind = FaultKind::Garble;
    f.garble = c.at;
    f.part = c.part;
    t->injectFault(f);
    std::string expect = Exchange(*clean, c.command), got = Exchange(*t, c.command);
    // The command was needed to open the data phase on both targets; from here on the
    // acknowledgements are compared instead.
    if (c.part == ReplyPart::Data) {
      expect = Exchange(*clean, " 5A");
      got = Exchange(*t, " 5A");
    }
    if (c.position == none) {
      EXPECT_EQ(got, expect);
      EXPECT_EQ(t->pendingFaults(), 1u);
      continue;
    }
    ASSERT_EQ(got.size(), expect.size());
    ASSERT_LT(c.position, expect.size());
    for (size_t i = 0; i < got.size(); ++i) {
      if (i == c.position) {
        // The flip takes a byte out of its valid set: '#' becomes 'c', the digit '0' becomes 'p',
        // which is not hex, and the ready byte 9B becomes DB, which is neither status value.
        EXPECT_EQ(static_cast<uint8_t>(got[i]), static_cast<uint8_t>(expect[i]) ^ 0x40u) << i;
      } else {
        EXPECT_EQ(got[i], expect[i]) << i;
      }
    }
    EXPECT_EQ(t->pendingFaults(), 0u);
  }
}

// A close lets part of the reply go, then the target is gone once that part
// has been read: nothing sent or said after the close goes anywhere.
TEST(SimTargetFaults, ACloseSendsPartOfTheReplyThenUnplugs) {
  const std::string cmd = "GL 000020\r";
  const std::string whole = cmd + "\n        1024\r\n" + kReady;
  struct Case {
    size_t keep;
    // kHalfReply gives 13 of the 26 bytes, and a keep beyond the end is limited to 26. With 0
    // there is nothing left to read, so the target is gone at once and never enters the closing
    // state.
    size_t sent;
  };
  for (const Case& c : {Case{10, 10}, Case{kHalfReply, 13}, Case{0, 0}, Case{100, 26}}) {
    SCOPED_TRACE(c.keep);
    auto t = Make();
    const uint64_t generation = t->generation();
    Fault f;
    f.kind = FaultKind::Close;
    f.keep = c.keep;
    f.after = 1;
    t->injectFault(f);
    EXPECT_EQ(Exchange(*t, cmd), whole);
    t->receive(cmd);
    EXPECT_EQ(t->queued(), c.sent);
    EXPECT_EQ(t->plugged(), c.sent > 0);
    EXPECT_EQ(t->closing(), c.sent > 0);
    t->receive(cmd);  // after the close: not taken
    t->sendUnsolicited("x");
    EXPECT_EQ(t->queued(), c.sent);
    // Read in two pieces: the device goes with the last byte.
    std::string got(64, '\0');
    size_t n = t->read(reinterpret_cast<uint8_t*>(got.data()), 5);
    EXPECT_EQ(t->plugged(), c.sent > 5);
    n += t->read(reinterpret_cast<uint8_t*>(got.data()) + n, 64 - n);
    got.resize(n);
    EXPECT_EQ(got, whole.substr(0, c.sent));
    EXPECT_FALSE(t->plugged());
    EXPECT_FALSE(t->closing());
    // The passed command and the one that triggered the close were recorded; the one sent while
    // closing was not.
    EXPECT_EQ(t->receivedBytes(), cmd + cmd);
    EXPECT_EQ(t->pendingFaults(), 0u);
    t->replug();
    EXPECT_EQ(t->generation(), generation + 1);
    EXPECT_EQ(Exchange(*t, cmd), whole);
  }
}

// A new client of a target that has closed finds it gone, as after an unplug.
TEST(SimTargetFaults, ALinkResetDuringACloseCompletesIt) {
  auto t = Make();
  Fault f;
  f.kind = FaultKind::Close;
  f.keep = 4;
  t->injectFault(f);
  t->receive("GL 000020\r");
  EXPECT_TRUE(t->closing());
  // The four bytes still queued are thrown away, so the close does not wait for a reader that no
  // longer exists.
  t->resetLink();
  EXPECT_FALSE(t->plugged());
  EXPECT_EQ(t->queued(), 0u);
}

TEST(SimTargetFaults, UnsolicitedOutputIsReadableAtOnce) {
  auto t = Make();
  t->sendUnsolicited("Kernel started\r\n");
  t->sendUnsolicited("\x08");
  // 16 bytes of text and one backspace, with no echo or status byte added.
  EXPECT_EQ(t->readable(), 17u);
  EXPECT_EQ(t->takeAll(), "Kernel started\r\n\x08");
}

TEST(SimTargetFaults, UnplugSilencesAndReplugStartsANewGeneration) {
  auto t = Make();
  t->receive("GP \r");
  const uint64_t gen = t->generation();
  t->unplug();
  EXPECT_FALSE(t->plugged());
  EXPECT_EQ(t->queued(), 0u);  // what was on its way is lost
  t->receive("GP \r");
  t->sendUnsolicited("x");
  EXPECT_EQ(t->takeAll(), "");
  // Input sent while unplugged is not recorded either, only the line from before.
  EXPECT_EQ(t->receivedBytes(), "GP \r");
  t->replug();
  EXPECT_TRUE(t->plugged());
  EXPECT_EQ(t->generation(), gen + 1);
  EXPECT_EQ(Exchange(*t, "GP \r").size(), 41u);
}

TEST(SimTargetFaults, UnplugInTheMiddleOfALineForgetsIt) {
  auto t = Make();
  t->receive("GL 0000");
  t->unplug();
  t->replug();
  // If the seven characters had survived, the target would have seen the single line "GL 0000GP "
  // and answered it as such.
  EXPECT_EQ(Exchange(*t, "GP \r").substr(0, 4), "GP \r");
}

// ----- record -----

TEST(SimTargetRecord, EveryByteAndLineIsRecorded) {
  auto t = Make();
  const std::string sent = Routed(2, "WO 000020 00000000 2\r") + "@020006 AB CD" + "GP \r" + Routed(9, "CL \r");
  t->receive(sent);
  EXPECT_EQ(t->receivedBytes(), sent);
  const auto& r = t->received();
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0].kind, Received::Kind::Line);
  EXPECT_EQ(r[0].cpu, 2);
  EXPECT_TRUE(r[0].routed);
  // raw holds the bytes as sent, header included, while text has the header removed. The same
  // holds for the data entry below, and an unrouted line is recorded under CPU 1.
  EXPECT_EQ(r[0].raw, Routed(2, "WO 000020 00000000 2\r"));
  EXPECT_EQ(r[0].text, "WO 000020 00000000 2\r");
  EXPECT_EQ(r[1].kind, Received::Kind::Data);
  EXPECT_EQ(r[1].raw, "@020006 AB CD");
  EXPECT_EQ(r[1].text, " AB CD");
  EXPECT_EQ(r[2].cpu, 1);
  EXPECT_FALSE(r[2].routed);
  EXPECT_EQ(r[2].text, "GP \r");
  EXPECT_EQ(r[3].cpu, 9);  // recorded even though nobody answered
  t->clearRecord();
  EXPECT_TRUE(t->receivedBytes().empty());
  EXPECT_TRUE(t->received().empty());
}

TEST(SimTargetRecord, OutputIsBounded) {
  auto t = Make();
  // 60 reads of 65535 bytes in text mode are far more than the output queue holds.
  for (int i = 0; i < 60; ++i) t->receive("RO 000026 00000000 65535\r");
  EXPECT_EQ(t->queued(), Target::kMaxOutput);
}

TEST(SimTarget, CreateKnowsTheBuiltInWorlds) {
  EXPECT_TRUE(Target::create("sim"));
  EXPECT_TRUE(Target::create("single"));
  // An unknown name yields an empty result, which callers have to test before use.
  EXPECT_FALSE(Target::create("other"));
}

}  // namespace
}  // namespace tv::sim
