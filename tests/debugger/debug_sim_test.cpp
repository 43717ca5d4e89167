// The debugger end to end against the simulated target, in both of its
// execution models: processes that run as host time passes, and processes
// that run inside the exchange that lets them go, so the breakpoint event
// comes back in the acknowledgement of the releasing write. Whatever the
// commands do, after close the code object is byte for byte what it was.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>

#include "debugger/debug_control.h"
#include "debugger/stepping.h"
#include "link/clock.h"
#include "link/link.h"
#include "link/message_log.h"
#include "views/byte_span.h"
#include "sim/demo_processes.h"
#include "sim/sim_channel.h"
#include "sim/world.h"
#include "sim/world_processes.h"
#include "debug_script.h"

namespace tv {
namespace {

struct Model {
  const char* name;
  bool runBeforeAcknowledge;
};

std::string ModelName(const ::testing::TestParamInfo<Model>& info) { return info.param.name; }

// Which next-address rule a step over the word `w` follows.
std::string StepRule(uint32_t w, bool x32) {
  if (x32) {
    switch (w & 0xFF) {
      case 0xC2: case 0xC3: return "jump or call by register";
      case 0xC4: case 0xC5: return "conditional branch";
      case 0xC6: return "loop";
      case 0xC8: return "return";
      case 0xC9: return "halt";
      case 0xCA: case 0xCB: return "branch or call by distance";
      default: return "next instruction";
    }
  }
  if ((w & 0x0F) == 2) return (w & 0xF000) == 0x1000 ? "conditional branch, far" : "conditional branch, near";
  if ((w & 0x7F) == 0x5C) return "branch";
  if ((w & 0x0F) == 1) return "loop";
  if ((w & 0xFFF) == 0xBF0 || (w & 0xFFF) == 0xCF0) return "jump or call by register";
  if ((w & 0xFFFF) == 0x0FF0) return "return";
  if ((w & 0xFFFF) == 0x1FF0) return "halt";
  return (w & 0xFF) == 0xFC ? "next instruction, 4 bytes" : "next instruction";
}

class DebugSim : public ::testing::TestWithParam<Model> {
 protected:
  void SetUp() override {
    target = sim::Target::create("sim");
    ASSERT_TRUE(target);
    // The demonstration code runs in the target's virtual time, which moves
    // only while the test waits for a hit.
    target->setClock(std::make_shared<VirtualClock>());
    sim::ExecutionRate rate = target->executor().rate();
    rate.runBeforeAcknowledge = GetParam().runBeforeAcknowledge;
    target->executor().setRate(rate);
    link.DeviceHandle = sim::makeSimChannel(target);
    ASSERT_TRUE(link.DeviceHandle->open());
    link.LocalCpu = 1;
    link.CpuList[0] = 1;
    link.CpuList[1] = 2;
    dbg.installEventHook();
  }

  struct Demo {
    uint8_t cpu;
    sim::ProcessInfo info;
  };
  std::vector<Demo> demos() {
    std::vector<Demo> out;
    for (uint8_t n : {uint8_t{1}, uint8_t{2}})
      for (const sim::ProcessInfo& p : sim::Processes(*target->world().cpu(n)))
        if (p.name.rfind("Demo", 0) == 0) out.push_back({n, p});
    return out;
  }
  std::vector<uint8_t> code(const Demo& d) {
    sim::Cpu& cpu = *target->world().cpu(d.cpu);
    std::vector<uint8_t> bytes(static_cast<size_t>(*cpu.objectLength(d.info.codeObject)));
    EXPECT_EQ(sim::Access::Ok, cpu.readObject(d.info.codeObject, 0, bytes.data(), bytes.size()));
    return bytes;
  }
  uint32_t fullSelector(const Demo& d) const {
    return d.info.codeObject | (d.cpu == 1 ? 0u : static_cast<uint32_t>(d.cpu) << 24);
  }
  DebugSession& session() { return dbg.sessions()[dbg.CurrentSession]; }

  // Waits (a few ms of the target's time at a time, as the window's tick
  // would poll) until the
  // process stands at a breakpoint slot; false when it never does.
  bool waitForHit() {
    for (int i = 0; i < 200 && dbg.GetBreakpointIndex(dbg.CurrentSession) < 0; ++i) {
      dbg.pollForHit();
      if (dbg.GetBreakpointIndex(dbg.CurrentSession) >= 0) break;
      link.clock().sleepMs(2);
    }
    return dbg.GetBreakpointIndex(dbg.CurrentSession) >= 0;
  }
  // No slot saves a breakpoint instruction, and none was taken for one: the
  // demonstration code holds no breakpoint instruction of its own.
  void expectSoundSlots(const std::string& after) {
    const DebugSession& s = session();
    for (int i = 0; i < kBreakpointSlots; ++i) {
      if (!s.inUse(i)) continue;
      const BreakpointSlot& b = s.Slots[static_cast<size_t>(i)];
      EXPECT_FALSE(b.Own) << after << ": slot " << i << " at " << Hex(b.Offset, 8);
      EXPECT_FALSE(IsBreakpointCode(b.Saved, s.x32())) << after << ": slot " << i << " at " << Hex(b.Offset, 8);
    }
  }

  std::shared_ptr<sim::Target> target;
  Link link;
  MessageLog log;
  Debugger dbg{link, log, test::FakeDecode};
};

TEST_P(DebugSim, StepsRunsAndRunsToCursorLeaveTheCodeAsItWas) {
  const bool atOnce = GetParam().runBeforeAcknowledge;
  const std::vector<Demo> all = demos();
  ASSERT_EQ(3u, all.size());
  std::set<std::string> rulesX16, rulesX32;
  for (const Demo& d : all) {
    SCOPED_TRACE(d.info.name + " on CPU " + Hex(d.cpu, 2));
    const std::vector<uint8_t> before = code(d);
    const uint32_t full = fullSelector(d);
    ASSERT_TRUE(link.StopProcess(full));
    const int index = dbg.openSession(full);
    ASSERT_GE(index, 0);
    const bool x32 = session().x32();
    const uint32_t entry = session().ip();
    ASSERT_TRUE(waitForHit());
    EXPECT_EQ(entry, session().ip());

    // Steps over every instruction the process runs through, more than once
    // round its loops.
    std::map<uint32_t, int> visits;
    for (int i = 0; i < 120; ++i) {
      const DebugSession& s = session();
      const int k = dbg.GetBreakpointIndex(dbg.CurrentSession);
      ASSERT_GE(k, 0) << "step " << i;
      const uint32_t ip = s.ip();
      const uint32_t w = s.Slots[static_cast<size_t>(k)].Saved;
      (x32 ? rulesX32 : rulesX16).insert(StepRule(w, x32));
      ++visits[ip];
      ASSERT_TRUE(dbg.step()) << "step " << i << " at " << Hex(ip, 8);
      // Run before the acknowledgement, the hit came inside the step itself.
      if (atOnce) {
        EXPECT_FALSE(s.Released) << "step " << i << " at " << Hex(ip, 8);
      }
      ASSERT_TRUE(waitForHit()) << "step " << i << " at " << Hex(ip, 8);
      expectSoundSlots("step " + std::to_string(i) + " at " + Hex(ip, 8));
      EXPECT_EQ(1, __builtin_popcount(session().BreakpointMask)) << "step " << i;
    }
    // A place of the loop, reached again by run to cursor and by run.
    uint32_t looped = 0;
    for (const auto& [ip, n] : visits)
      if (n > 1 && ip != session().ip()) looped = ip;
    ASSERT_NE(0u, looped);
    ASSERT_TRUE(dbg.runToCursor(looped));
    if (atOnce) {
      EXPECT_FALSE(session().Released);
    }
    ASSERT_TRUE(waitForHit());
    EXPECT_EQ(looped, session().ip());
    expectSoundSlots("run to cursor");

    // Run from there to a breakpoint set on the instruction after it.
    ASSERT_TRUE(dbg.step());
    ASSERT_TRUE(waitForHit());
    const uint32_t after = session().ip();
    dbg.toggleBreakpoint(looped);
    dbg.run();
    ASSERT_TRUE(waitForHit());
    EXPECT_EQ(looped, session().ip());
    expectSoundSlots("run");
    // And once more round, leaving a breakpoint that is not at the IP.
    dbg.toggleBreakpoint(after);
    dbg.run();
    ASSERT_TRUE(waitForHit());
    EXPECT_EQ(after, session().ip());
    expectSoundSlots("second run");

    EXPECT_TRUE(dbg.closeSession(dbg.CurrentSession).done());
    EXPECT_EQ(before, code(d)) << "the code object changed";
  }
  EXPECT_EQ("", log.text());
  // The demonstration code takes the steps through every rule it uses.
  EXPECT_EQ((std::set<std::string>{"branch", "conditional branch, near", "jump or call by register", "loop",
                                    "next instruction", "next instruction, 4 bytes", "return"}),
            rulesX16);
  EXPECT_EQ((std::set<std::string>{"branch or call by distance", "conditional branch", "jump or call by register",
                                    "loop", "next instruction", "return"}),
            rulesX32);
}

// The rules the demonstration code does not use, in a program written at
// the instruction pointer: a far conditional branch (X16) and a halt (both).
TEST_P(DebugSim, StepsOverFarBranchesAndHaltsLeaveTheCodeAsItWas) {
  for (const Demo& d : demos()) {
    if (d.cpu != 1) continue;
    SCOPED_TRACE(d.info.name);
    sim::Cpu& cpu = *target->world().cpu(1);
    ASSERT_TRUE(link.StopProcess(fullSelector(d)));
    uint8_t h[12], b[4];
    ASSERT_EQ(sim::Access::Ok, cpu.readObject(d.info.pso, 52, h, 12));
    const uint32_t frame = static_cast<uint32_t>(ReadLE(h, 4) + ReadLE(h + 8, 4) + 8);
    ASSERT_EQ(sim::Access::Ok, cpu.readObject(d.info.pso, frame, b, 4));
    const bool x32 = (b[3] >> 3) != 0;
    ASSERT_EQ(sim::Access::Ok, cpu.readObject(d.info.pso, frame + 8, b, 4));
    const uint32_t ip = static_cast<uint32_t>(ReadLE(b, 4));
    using namespace sim;
    const std::vector<uint8_t> program =
        x32 ? Program({asm32::nop(), asm32::halt()})
            : Program({asm16::nop(), asm16::branchFar(asm16::AL, false, 0, 3), asm16::nop(),
                       asm16::branchFar(asm16::ZF, true, 1, 2), asm16::halt()});
    ASSERT_EQ(sim::Access::Ok, cpu.writeObject(d.info.codeObject, ip, program.data(), program.size()));
    const std::vector<uint8_t> before = code(d);
    ASSERT_GE(dbg.openSession(fullSelector(d)), 0);
    ASSERT_TRUE(waitForHit());
    const std::vector<uint32_t> path = x32 ? std::vector<uint32_t>{ip, ip + 4} : std::vector<uint32_t>{ip, ip + 2, ip + 8, ip + 12};
    std::set<std::string> rules;
    for (size_t i = 0; i < path.size(); ++i) {
      ASSERT_EQ(path[i], session().ip()) << "step " << i;
      const int k = dbg.GetBreakpointIndex(dbg.CurrentSession);
      rules.insert(StepRule(session().Slots[static_cast<size_t>(k)].Saved, x32));
      ASSERT_TRUE(dbg.step());
      expectSoundSlots("step " + std::to_string(i));
      if (i + 1 < path.size()) {
        ASSERT_TRUE(waitForHit()) << "step " << i;
      }
    }
    EXPECT_TRUE(rules.count("halt"));
    EXPECT_EQ(!x32, rules.count("conditional branch, far") == 1);
    EXPECT_TRUE(dbg.closeSession(dbg.CurrentSession).done());
    EXPECT_EQ(before, code(d)) << "the code object changed";
  }
  EXPECT_EQ("", log.text());
}

INSTANTIATE_TEST_SUITE_P(ExecutionModels, DebugSim,
                         ::testing::Values(Model{"AsHostTimePasses", false}, Model{"BeforeTheAcknowledgement", true}),
                         ModelName);

}  // namespace
}  // namespace tv
