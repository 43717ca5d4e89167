// The simulated target's processes, checked through the decoders of the
// object browser and byte for byte on the wire.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "browser/code_object.h"
#include "browser/pso_layout.h"
#include "link/text_parse.h"
#include "sim/target.h"
#include "sim/world_processes.h"

namespace tv {
namespace {

// Reads the whole object in one go, sized by its own length. A selector without a length gives an
// empty vector, and even that read must report Ok. EXPECT only records a failure here, because
// ASSERT cannot be used in a function that returns a value.
std::vector<uint8_t> ObjectBytes(const sim::Cpu& cpu, uint32_t sel) {
  std::vector<uint8_t> b(static_cast<size_t>(cpu.objectLength(sel).value_or(0)));
  EXPECT_EQ(cpu.readObject(sel, 0, b.data(), b.size()), sim::Access::Ok);
  return b;
}

// Low byte first, so 35 00 00 00 gives 0x35. The top byte is widened before its shift because a
// value from 0x80 up would overflow a signed int. The caller must make sure that at + 3 lies
// inside the vector.
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t{b[at + 3]} << 24;
}

bool HasMark(const ViewLines& lines) {
  return std::any_of(lines.begin(), lines.end(),
                     [](const ViewLine& l) { return l.text.find("[Shortened") != std::string::npos; });
}

TEST(SimProcesses, ProcessListAndDeleteAnswerByteForByte) {
  auto target = sim::Target::create("sim");
  const auto procs = sim::Processes(*target->world().cpu(2));
  ASSERT_EQ(procs.size(), 5u);
  EXPECT_EQ(procs[0].name, "Relay");
  EXPECT_EQ(procs[1].name, "Probe");
  EXPECT_EQ(procs[2].name, "Demo16");
  EXPECT_EQ(procs[3].name, "TimerService");
  EXPECT_EQ(procs[4].name, "LinkService");
  std::string expect = "PL \r\n";
  // Each record is preceded by its length in 16 hex digits, counted with its CR LF. For "Relay"
  // that is 5 + 1 + 6 + 1 + 16 + 2 = 31, so the length field ends in 1F.
  for (const auto& p : procs) {
    const std::string rec = p.name + " " + Hex(p.codeObject, 6) + " " + Hex(p.pso, 16) + "\r\n";
    expect += Hex(rec.size(), 16) + rec;
  }
  // A zero length ends the list, followed by CR LF and the status byte.
  expect += std::string(16, '0') + "\r\n\x9B";
  // The prefix routes to CPU 02 and announces 0004 bytes, which are "PL" with its blank and CR.
  target->receive("@020004PL \r");
  EXPECT_EQ(target->takeAll(), expect);

  // Without a prefix the command goes to the attached CPU, here CPU 1.
  target->receive("PL \r");
  const std::string attached = target->takeAll();
  EXPECT_EQ(attached.substr(0, 5), "PL \r\n");
  EXPECT_NE(attached.find("Monitor "), std::string::npos);
  // Logger has no PSO, so its field is sixteen zeros instead of being left out.
  EXPECT_NE(attached.find("Logger " + Hex(sim::Processes(*target->world().cpu(1))[2].codeObject, 6) + " " +
                          std::string(16, '0') + "\r\n"),
            std::string::npos);

  struct Case {
    std::string line;
    std::string reply;
  };
  const uint32_t owned = sim::Processes(*target->world().cpu(1))[0].pso + 7;
  const Case cases[] = {
      {"DO 000013\r", "\nER\r\n\x9B"},  // a free entry
      {"DO 00000B\r", "\nER\r\n\x9B"},  // a system object
      {"DO ZZ\r", "\nER\r\n\x9B"},
      {"DO\r", "\nER\r\n\x9B"},
      {"DO " + Hex(owned, 6) + "\r", "\nOK\r\n\x9B"},
      {"DO " + Hex(owned, 6) + "\r", "\nER\r\n\x9B"},  // gone already
  };
  // The rows share one target and depend on their order: the same DO line succeeds once and then
  // fails. The echo supplies the CR, which is why each expected reply begins with a bare LF.
  for (const Case& c : cases) {
    target->receive(c.line);
    EXPECT_EQ(target->takeAll(), c.line + c.reply) << c.line;
  }
  EXPECT_EQ(sim::Processes(*target->world().cpu(5)).size(), 2u);  // its interrupt handlers only
}

TEST(SimProcesses, ThePlrLengthCountsTheActivePsosOfTheProcessTable) {
  auto world = sim::World::make("sim");
  for (uint8_t n : world->cpuNumbers()) {
    sim::Cpu& cpu = *world->cpu(n);
    const sim::SystemRegisters r = cpu.systemRegisters();
    // The length is stored low byte first and counts entries, not bytes: 04 00 means four active
    // PSOs.
    const size_t length = r[sim::reg::PLR + 6] | r[sim::reg::PLR + 7] << 8;
    const auto active = sim::ActiveProcesses(cpu);
    EXPECT_EQ(active.size(), length) << int(n);
    const std::vector<uint8_t> table = ObjectBytes(cpu, sim::sel::ProcessTable);
    // Slots are four bytes wide. Those below the length must hold the active PSOs in the same
    // order, and the rest must be zero, so an entry left behind by a deactivation would show up.
    for (size_t i = 0; i < table.size() / 4; ++i) EXPECT_EQ(Le32(table, 4 * i), i < length ? active[i] : 0u);
    for (uint32_t pso : active) {
      const auto procs = sim::Processes(cpu);
      EXPECT_TRUE(std::any_of(procs.begin(), procs.end(), [&](const sim::ProcessInfo& p) { return p.pso == pso; }));
    }
  }
  sim::Cpu& cpu = *world->cpu(1);
  ASSERT_EQ(sim::ActiveProcesses(cpu).size(), 4u);  // Monitor, Calc, Demo16, Demo32
  const uint32_t net = sim::Processes(cpu)[1].pso;
  // Activation appends to the table, so the count goes from 4 to 5 with the new PSO last.
  // Deactivating another process brings it back to 4, and the register's length has to follow both
  // changes.
  EXPECT_TRUE(sim::SetProcessActive(cpu, net, true));
  EXPECT_EQ(sim::ActiveProcesses(cpu).back(), net);
  EXPECT_TRUE(sim::SetProcessActive(cpu, sim::Processes(cpu)[0].pso, false));
  EXPECT_EQ(sim::ActiveProcesses(cpu).size(), 4u);
  EXPECT_EQ(cpu.systemRegisters()[sim::reg::PLR + 6], 4);
}

TEST(SimProcesses, TheRegistryTakesNamesThatFitAndCodeObjectsThatExist) {
  auto world = sim::World::make("single");
  sim::Cpu& cpu = *world->cpu(1);
  const size_t before = sim::Processes(cpu).size();
  // 27 characters is the longest name accepted, as the registration further down shows.
  EXPECT_FALSE(sim::RegisterProcess(cpu, std::string(28, 'x'), sim::sel::Small));
  EXPECT_FALSE(sim::RegisterProcess(cpu, "Ghost", 0x13));
  EXPECT_FALSE(sim::RegisterProcess(cpu, "", sim::sel::Small));
  EXPECT_TRUE(sim::RegisterProcess(cpu, std::string(27, 'y'), sim::sel::Small));
  auto procs = sim::Processes(cpu);
  // One more than before also proves that the three refused calls left nothing behind.
  ASSERT_EQ(procs.size(), before + 1);
  EXPECT_EQ(procs.back(), (sim::ProcessInfo{std::string(27, 'y'), sim::sel::Small, 0}));
  // Removal goes by code object, not by name, and reports false once no entry is left for it.
  EXPECT_TRUE(sim::UnregisterProcess(cpu, sim::sel::Small));
  EXPECT_FALSE(sim::UnregisterProcess(cpu, sim::sel::Small));
  EXPECT_EQ(sim::Processes(cpu).size(), before);
}

TEST(SimProcesses, PsosAndCodeObjectsDecodeWholeWithTheirFramesAndTables) {
  auto world = sim::World::make("sim");
  // Totals over all CPUs. The checks at the end use them to prove that frames of both modes and
  // application words were really met, so the loops cannot pass by finding nothing.
  size_t x16 = 0, x32 = 0, withWords = 0;
  for (uint8_t n : world->cpuNumbers()) {
    const sim::Cpu& cpu = *world->cpu(n);
    for (const sim::ProcessInfo& p : sim::Processes(cpu)) {
      const std::vector<uint8_t> code = ObjectBytes(cpu, p.codeObject);
      auto header = CodeObjectHeader::decode(code);
      ASSERT_TRUE(header);
      // The link must hold in both directions: the registry names the code object, and its header
      // names the PSO. This and the table checks also cover the processes skipped below.
      EXPECT_EQ(header->psoSelector, p.pso) << p.name;
      EXPECT_FALSE(HasMark(DescribeExportTable(code))) << p.name;
      EXPECT_FALSE(HasMark(DescribeImportTable(code))) << p.name;
      // An interrupt handler that has not run yet has no saved context.
      if (p.pso == 0 || p.name == "TimerService" || p.name == "LinkService") continue;
      const std::vector<uint8_t> pso = ObjectBytes(cpu, p.pso);
      EXPECT_FALSE(HasMark(DescribePso(pso))) << p.name;
      const auto frames = ContextFrames(pso);
      ASSERT_FALSE(frames.empty());
      for (const ContextFrame& f : frames) {
        EXPECT_TRUE(f.complete);
        (f.context.mode == ContextMode::X16 ? x16 : x32)++;
        withWords += !f.applicationWords.empty();
        EXPECT_EQ(f.context.adr[6].selector, p.codeObject) << p.name;  // where the debugger finds the code
      }
      // The PSO's export entries carry the code object's records' flags and offsets.
      const PsoHeader h = *PsoHeader::decode(pso);
      // Equal counts let one index walk both export tables.
      ASSERT_EQ(h.exportCount, header->exportCount);
      for (uint32_t i = 0; i < h.exportCount; ++i) {
        // Export records are 64 bytes each and start at offset 128 of the code object, so record 2
        // starts at 256.
        const auto rec = ExportRecord::decode(std::span<const uint8_t>(code).subspan(128 + 64 * i, 64));
        // A PSO entry takes 8 bytes: the procedure offset in bytes 0 to 3, the selector in 4 to 6
        // and the flags in 7. Reading bytes 4 to 7 as one number therefore needs the mask: flags
        // 80 with selector 3C read as 8000003C, which leaves 3C.
        const size_t at = h.exportOffset + 8 * i;
        if (rec->empty) continue;
        EXPECT_EQ(pso[at + 7], rec->flags);
        EXPECT_EQ(Le32(pso, at), rec->procedureOffset);
        // The entry's selector names an object the process owns.
        const uint32_t sel = Le32(pso, at + 4) & 0xFFFFFF;
        EXPECT_EQ(cpu.entry(sel)->owner, p.pso) << p.name << " " << i;
      }
    }
  }
  EXPECT_GT(x16, 0u);
  EXPECT_GT(x32, 0u);
  EXPECT_GT(withWords, 1u);
}

}  // namespace
}  // namespace tv
