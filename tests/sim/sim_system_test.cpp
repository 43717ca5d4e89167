// The simulated target's system state: the status command, the error log
// ring, the interrupt handlers and large descriptor tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/sim_test_util.h"
#include "sim/target.h"
#include "sim/world_system.h"
#include "sim/little_endian.h"

namespace tv::sim {
namespace {

// Draining the whole queue after the line means the result holds only this line's answer, as long
// as earlier answers were drained too.
std::string send(Target& t, const std::string& line) {
  t.receive(line);
  return t.takeAll();
}

TEST(SimStatus, GsZeroIsEchoLineEndReportAndStatus) {
  auto t = Target::create("sim");
  // The empty route reaches the attached CPU 1. The other one names CPU 2 and announces 5 bytes,
  // which is the length of "GS 0" with its carriage return.
  for (const std::string& route : {std::string(), std::string("@020005")}) {
    const std::string reply = send(*t, route + "GS 0\r");
    // Guards the subtraction below: 6 bytes of echo and line end in front and 1 status byte behind
    // are cut off, so a shorter reply would make size() - 7 wrap.
    ASSERT_GT(reply.size(), 7u);
    EXPECT_EQ(reply.substr(0, 6), "GS 0\r\n");
    EXPECT_EQ(static_cast<uint8_t>(reply.back()), kReadyStatus);
    EXPECT_LE(reply.size(), 512u);
    const std::string report = reply.substr(6, reply.size() - 7);
    EXPECT_EQ(report, CoreStatusReport(t->world(), *t->world().cpu(route.empty() ? 1 : 2)));
    EXPECT_GE(std::count(report.begin(), report.end(), '\n'), 5);
    EXPECT_EQ(report.substr(report.size() - 2), "\r\n");
  }
  EXPECT_EQ(send(*t, "GS 1\r"), "GS 1\r\nNo such status page\r\n\x9B");
}

TEST(SimStatus, ReportFollowsTheCpu) {
  auto t = Target::create("single");
  Cpu& cpu = *t->world().cpu(1);
  const std::string before = CoreStatusReport(t->world(), cpu);
  EXPECT_NE(before.find("Error log: 3 records"), std::string::npos) << before;
  RecordSystemError(cpu, {1, 2, 3});
  // This is a local copy; the edit reaches the CPU only through setSystemRegisters. The two bytes
  // form the little-endian value 7.
  SystemRegisters r = cpu.systemRegisters();
  r[reg::PLR + 6] = 7;  // the process table's length: the active processes
  r[reg::PLR + 7] = 0;
  cpu.setSystemRegisters(r);
  const std::string after = CoreStatusReport(t->world(), cpu);
  EXPECT_NE(after.find("Error log: 4 records"), std::string::npos) << after;
  EXPECT_NE(after.find("Processes active: 7"), std::string::npos) << after;
}

TEST(SimErrorLog, TheRingWrapsPastSlot63) {
  auto w = World::make("single");
  Cpu& cpu = *w->cpu(1);
  EXPECT_EQ(ErrorLogWriteIndex(cpu), 3u);  // three records from start-up
  for (uint32_t i = 0; i < 70; ++i) {
    const unsigned slot = RecordSystemError(cpu, {i, 0x30, errcode::ObjectLimit});
    // Three start-up records fill slots 0 to 2, so record i lands in slot 3 + i until the wrap: i
    // = 60 takes slot 63 and i = 61 takes slot 0.
    EXPECT_EQ(slot, (3 + i) % 64) << i;
  }
  EXPECT_EQ(ErrorLogWriteIndex(cpu), (3 + 70) % 64u);
  // Slot 8 was written twice: the second time by record 69.
  EXPECT_EQ(ErrorLogSlot(cpu, 8), (SystemError{69, 0x30, errcode::ObjectLimit}));
  // The write index ends at 73 % 64 = 9, so slot 9 still holds its first-round record, i = 6, and
  // is the oldest one left.
  EXPECT_EQ(ErrorLogSlot(cpu, 9), (SystemError{6, 0x30, errcode::ObjectLimit}));
  // The record bytes as the host reads them: selector, PSO (24 bits), code.
  uint8_t rec[8];
  // Records are 8 bytes long, so slot 8 starts at byte 64 of the log object.
  ASSERT_EQ(cpu.readObject(sel::ErrorLog, 8 * 8, rec, 8), Access::Ok);
  EXPECT_EQ(LoadLE(rec, 4), 69u);
  EXPECT_EQ(LoadLE(rec + 4, 3), 0x30u);
  EXPECT_EQ(rec[7], errcode::ObjectLimit);
}

TEST(SimErrorLog, RefusedAccessesAreLogged) {
  struct Case {
    std::string line;
    SystemError error;
  };
  const Case cases[] = {
      {"RO 000007 00000000 4\r", {0x07, sel::KernelPso, errcode::InvalidSelector}},
      {"RO 000024 00000100 1\r", {0x24, sel::KernelPso, errcode::ObjectLimit}},
      {"WO 000024 00000000 1\r", {0x24, sel::KernelPso, errcode::ReadWrite}},
  };
  for (const Case& c : cases) {
    auto t = Target::create("single");
    Cpu& cpu = *t->world().cpu(1);
    // A fresh target per case puts this index at 3, far from the wrap, so slot + 1 needs no
    // modulo.
    const unsigned slot = ErrorLogWriteIndex(cpu);
    send(*t, c.line);
    EXPECT_EQ(ErrorLogSlot(cpu, slot), c.error) << c.line;
    EXPECT_EQ(ErrorLogWriteIndex(cpu), slot + 1) << c.line;
  }
  // Accepted accesses and malformed lines log nothing.
  auto t = Target::create("single");
  Cpu& cpu = *t->world().cpu(1);
  send(*t, "RO 000024 00000000 16\r");
  send(*t, "RO 0000ZZ 00000000 16\r");
  // Asking for the length of selector 7 is not an access and logs nothing, although reading the
  // same selector above logs InvalidSelector.
  send(*t, "GL 000007\r");
  EXPECT_EQ(ErrorLogWriteIndex(cpu), 3u);
}

TEST(SimInterrupts, HandlerCodeObjectsAgreeWithTheirPsos) {
  auto w = World::make("single");
  Cpu& fresh = *w->cpu(1);
  // Two more handlers on a CPU of our own, to see what BuildSystemContent returns.
  Cpu cpu(7, 64u << 20);
  BuildStandardCpu(cpu);
  const std::vector<HandlerProcess> handlers = BuildSystemContent(cpu);
  ASSERT_EQ(handlers.size(), 2u);
  for (const HandlerProcess& h : handlers) {
    ASSERT_NE(h.pso, 0u);
    ASSERT_NE(h.codeObject, 0u);
    // A PSO is its own owner, while the code object belongs to the PSO; both links must hold for
    // the pair to count as one process.
    EXPECT_EQ(cpu.entry(h.pso)->owner, h.pso);
    EXPECT_EQ(cpu.entry(h.codeObject)->owner, h.pso);
    EXPECT_EQ(cpu.entry(h.codeObject)->typeByte & (kAttrRE | kAttrWE), kAttrRE) << "code is read-only";
    uint8_t head[128];
    ASSERT_EQ(cpu.readObject(h.codeObject, 0, head, 128), Access::Ok);
    // The code object's header repeats what the PSO knows: the PSO's selector at byte 72 and the
    // export count at byte 112.
    EXPECT_EQ(LoadLE(head + 72, 4), h.pso);
    EXPECT_EQ(LoadLE(head + 112, 2), h.exports.size());
    uint8_t pso[64];
    ASSERT_EQ(cpu.readObject(h.pso, 0, pso, 64), Access::Ok);
    // The entry table lies inside the PSO at the offset stored at byte 12, with its entry count at
    // byte 16.
    const uint32_t table = static_cast<uint32_t>(LoadLE(pso + 12, 4));
    EXPECT_EQ(LoadLE(pso + 16, 4), h.exports.size());
    for (size_t i = 0; i < h.exports.size(); ++i) {
      uint8_t record[64], entry[8];
      // Export records of 64 bytes follow the 128-byte header, and record i pairs with the 8-byte
      // entry i. An entry holds the offset in bytes 0 to 3, the code selector in 4 to 6 and the
      // flags in 7.
      ASSERT_EQ(cpu.readObject(h.codeObject, 128 + 64 * i, record, 64), Access::Ok);
      ASSERT_EQ(cpu.readObject(h.pso, table + 8 * i, entry, 8), Access::Ok);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(record)), h.exports[i].name);
      EXPECT_EQ(record[59], entry[7]) << "the flags are the entry's top byte";
      EXPECT_EQ(LoadLE(record + 60, 4), LoadLE(entry, 4)) << "the procedure offset is the entry offset";
      EXPECT_EQ(LoadLE(entry + 4, 3), h.codeObject);
    }
  }
  // The built-in CPU's interrupt table has used and unused entries.
  int used = 0;
  for (uint32_t n = 0; n < 64; ++n) {
    uint8_t e[8];
    ASSERT_EQ(fresh.readObject(sel::InterruptTable, 8 * n, e, 8), Access::Ok);
    // An entry counts as used when its first three bytes are not all zero.
    used += LoadLE(e, 3) != 0;
  }
  EXPECT_EQ(used, 4);
  EXPECT_FALSE(SetInterruptEntry(fresh, 64, 0x30, 0)) << "past the table's length";
}

TEST(SimDescriptorTable, RawReadsSeeTheTableAtItsBase) {
  auto t = Target::create("single");
  const Cpu& cpu = *t->world().cpu(1);
  // Entry 0x20 starts 1024 bytes into the table, and 64 bytes cover two entries. The physical read
  // must give the same bytes as the read through the table's selector.
  const std::string c = "RR " + Hex(cpu.descriptorTableAddress() + 32 * 0x20, 12) + " 64\r";
  std::string table(64, '\0');
  ASSERT_EQ(cpu.readObject(sel::DescriptorTable, 32 * 0x20, reinterpret_cast<uint8_t*>(table.data()), 64), Access::Ok);
  EXPECT_EQ(send(*t, c), c + test::Dump("RR", table) + "\x9B");
  // The register block is the last 128 bytes below 2^45.
  const auto regs = cpu.systemRegisters();
  EXPECT_EQ(send(*t, "RR 1FFFFFFFFF80 8\r"),
            "RR 1FFFFFFFFF80 8\r" + test::Dump("RR", std::string(regs.begin(), regs.begin() + 8)) + "\x9B");
}

TEST(SimDescriptorTable, GrowsToAnySizeKeepingItsEntries) {
  auto w = World::make("single");
  Cpu& cpu = *w->cpu(1);
  std::vector<uint8_t> before(256 * 32);
  cpu.readPhysical(cpu.descriptorTableAddress(), before.data(), before.size());
  // TFMR counts in units of 32 bytes, the size of one descriptor, so a table of 65536 entries
  // lowers it by exactly 65536 further down. The old table's 256 units are not added back.
  const uint64_t freeBefore = LoadLE(cpu.systemRegisters().data() + reg::TFMR, 5);

  ASSERT_TRUE(GrowDescriptorTable(cpu, 65536));
  EXPECT_EQ(cpu.descriptorTableLimit(), 65536u);
  EXPECT_EQ(cpu.objectLength(sel::DescriptorTable), 65536u * 32);
  std::vector<uint8_t> after(256 * 32);
  cpu.readPhysical(cpu.descriptorTableAddress(), after.data(), after.size());
  // Every entry moved unchanged, but the table's own and the free segment that gave the room.
  const DescriptorEntry donorBefore = DescriptorEntry::decode(before.data() + 32 * 0x2E);
  for (uint32_t s = 0; s < 256; ++s) {
    if (s == sel::DescriptorTable || s == 0x2E) continue;
    EXPECT_TRUE(std::equal(after.begin() + 32 * s, after.begin() + 32 * (s + 1), before.begin() + 32 * s)) << s;
  }
  // The new table is cut from the donor's upper end, so only its limit shrinks, by one 32-byte
  // unit per entry.
  EXPECT_EQ(cpu.entry(0x2E)->upperLimit, donorBefore.upperLimit - 65536);
  EXPECT_EQ(cpu.entry(sel::DescriptorTable)->base * 32, cpu.descriptorTableAddress());
  // Samples the added range at its first selector, in the middle and at its last selector; new
  // entries must start out free.
  for (uint32_t s : {256u, 4096u, 65535u}) EXPECT_EQ(cpu.entry(s)->type(), EntryType::Free) << s;
  EXPECT_EQ(LoadLE(cpu.systemRegisters().data() + reg::TFMR, 5), freeBefore - 65536);
  // The table object reads where DTR points, and objects still work.
  uint8_t e[32];
  ASSERT_EQ(cpu.readObject(sel::DescriptorTable, 32 * 0x25, e, 32), Access::Ok);
  EXPECT_EQ(std::vector<uint8_t>(e, e + 32), std::vector<uint8_t>(before.begin() + 32 * 0x25, before.begin() + 32 * 0x26));
  ObjectRequest request;
  request.size = 4096;
  EXPECT_TRUE(cpu.createObject(request));
  EXPECT_FALSE(GrowDescriptorTable(cpu, 1000)) << "not larger";
  EXPECT_FALSE(GrowDescriptorTable(cpu, 0x1000000)) << "past 24 bits";
}

}  // namespace
}  // namespace tv::sim
