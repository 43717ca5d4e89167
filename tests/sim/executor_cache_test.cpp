// The executor's cache of decoded instructions: code the host changes after
// it ran (an instruction rewritten, a breakpoint planted and taken out in a
// hot loop, bytes changed through "Whole RAM" or a routed write, an
// instruction across the cache's 512-byte blocks, another CPU's code under
// the same selector) is what the next run executes. Every case runs twice,
// with the cache and without it, and the two must agree on every register,
// flag, stack byte, error record, breakpoint event and instruction count.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "link/text_parse.h"
#include "sim/demo_processes.h"
#include "sim/executor.h"
#include "sim/little_endian.h"
#include "sim/target.h"
#include "sim/world_processes.h"
#include "sim/world_system.h"
#include "sim_test_util.h"

namespace tv::sim {
namespace {

// Everything a run can change, read back from the CPU.
struct RunState {
  uint64_t ran = 0;               // what the last run returned
  std::vector<uint8_t> context;   // the current frame's standard context
  std::vector<uint8_t> stack;     // the whole stack object
  std::vector<uint8_t> errorLog;  // the ring and its write position
  std::vector<BreakpointEvent> events;
  std::vector<uint32_t> active;   // the process table
  bool running = false;
  bool held = false;
  uint64_t instructions = 0;
};

uint64_t FrameOffset(const Cpu& cpu, uint32_t pso) {
  uint8_t h[12] = {};
  cpu.readObject(pso, 52, h, sizeof h);
  return LoadLE(h, 4) + LoadLE(h + 8, 4) + 8;
}

RunState ReadState(const Cpu& cpu, const Executor& ex, uint32_t code, uint32_t pso, bool x32, uint64_t ran) {
  RunState s;
  s.ran = ran;
  s.context.resize(StandardContextBytes(x32));
  cpu.readObject(pso, FrameOffset(cpu, pso), s.context.data(), s.context.size());
  const uint32_t stack = static_cast<uint32_t>(LoadLE(&s.context[0x18], 4) & 0xFFFFFFu);
  s.stack.resize(cpu.objectLength(stack).value_or(0));
  cpu.readObject(stack, 0, s.stack.data(), s.stack.size());
  s.errorLog.resize(kErrorLogWriteIndexOffset + 4);
  cpu.readObject(sel::ErrorLog, 0, s.errorLog.data(), s.errorLog.size());
  s.events = cpu.breakpointEvents();
  s.active = ActiveProcesses(cpu);
  s.running = cpu.runningProcesses().count(code) != 0;
  s.held = ex.held(cpu.number(), pso);
  s.instructions = cpu.instructionsExecuted();
  return s;
}

void ExpectSame(const RunState& cached, const RunState& plain) {
  EXPECT_EQ(cached.ran, plain.ran);
  EXPECT_EQ(cached.context, plain.context);
  EXPECT_EQ(cached.stack, plain.stack);
  EXPECT_EQ(cached.errorLog, plain.errorLog);
  EXPECT_EQ(cached.events, plain.events);
  EXPECT_EQ(cached.active, plain.active);
  EXPECT_EQ(cached.running, plain.running);
  EXPECT_EQ(cached.held, plain.held);
  EXPECT_EQ(cached.instructions, plain.instructions);
}

// One test process on a CPU of its own, run by an executor with or without
// the cache. Its code is made for the offset where it starts.
class Machine {
 public:
  using Code = std::function<std::vector<uint8_t>(uint32_t start)>;

  Machine(bool x32, const Code& code, bool cache) : x32_(x32) {
    BuildStandardCpu(cpu);
    const size_t bytes = code(0).size();
    b = *AddProgramProcess(cpu, {"Test", x32, std::vector<uint8_t>(bytes, 0), 0x0120, true});
    start = CodeStart(cpu, b.codeObject);
    load(0, code(start));
    ex.setDecodeCache(cache);
  }
  // Code bytes at an offset from the start of the code, written as the host's WO does.
  void load(uint32_t at, const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(cpu.writeObject(b.codeObject, start + at, bytes.data(), bytes.size()), Access::Ok);
  }
  // The same through "Whole RAM", at the code's physical address.
  void loadThroughRam(uint32_t at, const std::vector<uint8_t>& bytes) {
    const uint64_t physical = cpu.entry(b.codeObject)->base * 32 + start + at;
    ASSERT_EQ(cpu.writeObject(sel::WholeRam, physical, bytes.data(), bytes.size()), Access::Ok);
  }
  uint64_t reg(unsigned r) const {
    uint8_t v[8] = {};
    cpu.readObject(b.pso, FrameOffset(cpu, b.pso) + 0x50 + 8 * r, v, 8);
    return LoadLE(v, 8);
  }
  uint64_t run(uint64_t n) {
    ran_ = ex.runProcess(cpu, b.codeObject, n);
    return ran_;
  }
  RunState state() const { return ReadState(cpu, ex, b.codeObject, b.pso, x32_, ran_); }

  Cpu cpu{1, 64u << 20};
  BuiltProcess b;
  uint32_t start = 0;
  Executor ex;

 private:
  bool x32_;
  uint64_t ran_ = 0;
};

// What the host does before a run (nothing when empty), and how many
// instructions the run may execute.
struct Step {
  std::function<void(Machine&)> host;
  uint64_t run = 0;
};

struct CacheCase {
  const char* name;
  bool x32;
  Machine::Code code;
  std::vector<Step> steps;
  std::function<void(const Machine&)> check;  // on the cached run, after the last step
};

void PrintTo(const CacheCase& c, std::ostream* os) { *os << c.name; }

class DecodeCache : public ::testing::TestWithParam<CacheCase> {};

TEST_P(DecodeCache, NextRunExecutesTheCodeAsItNowStands) {
  const CacheCase& c = GetParam();
  Machine cached(c.x32, c.code, true), plain(c.x32, c.code, false);
  ASSERT_EQ(cached.b.codeObject, plain.b.codeObject);
  for (size_t i = 0; i < c.steps.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    for (Machine* m : {&cached, &plain}) {
      if (c.steps[i].host) c.steps[i].host(*m);
      m->run(c.steps[i].run);
    }
    ExpectSame(cached.state(), plain.state());
  }
  c.check(cached);
}

std::vector<uint8_t> Bytes(uint32_t w, unsigned n) { return asm16::word(w, n); }

// X16: 0: MOV R1,#0; 2: ADD R1,#1; 4: BR 2. After 1 + 2k instructions R1 is
// k and the IP is at the ADD.
std::vector<uint8_t> Count16(uint32_t) { return Program({asm16::imm4(0, 1, 0), asm16::imm4(1, 1, 1), asm16::br(-1)}); }
// X32: 0: MOV R1,#0; 4: ADD R1,#1; 8: BR 4.
std::vector<uint8_t> Count32(uint32_t) {
  return Program({asm32::imm16(0x11, 1, 0), asm32::imm16(0x12, 1, 1), asm32::br(-1)});
}

void Plant16(Machine& m, uint32_t at) { m.load(at, asm16::bkpt()); }
void Plant32(Machine& m, uint32_t at) { m.load(at, asm32::bkpt()); }

// The breakpoint events so far, as code offsets from the start.
std::vector<uint32_t> EventOffsets(const Machine& m) {
  std::vector<uint32_t> out;
  for (const BreakpointEvent& e : m.cpu.breakpointEvents()) {
    EXPECT_EQ(e.pso, m.b.pso);
    out.push_back(e.offset - m.start);
  }
  return out;
}

// Code that puts a MOV R1,#1234h across object offset 512, where one block
// of the cache ends, with a branch back to it after it.
constexpr uint32_t kBlockEnd = 512;
std::vector<uint8_t> Straddle16(uint32_t start) {
  if (start == 0) return std::vector<uint8_t>(kBlockEnd + 8, 0);  // room enough wherever the code starts
  const uint32_t mov = kBlockEnd - 2 - start;
  std::vector<uint8_t> code = asm16::br(static_cast<int>(mov / 2));
  while (code.size() < mov) code = Program({code, asm16::nop()});
  return Program({code, asm16::imm16(0, 1, 0x1234), asm16::br(-2)});
}
// X32 reaches the MOV (bytes `at`..`at` + 3, on no word boundary) through a jump.
Machine::Code Straddle32(uint32_t at) {
  return [at](uint32_t start) {
    if (start == 0) return std::vector<uint8_t>(kBlockEnd + 8, 0);
    std::vector<uint8_t> code = Program({asm32::imm16(0x11, 3, static_cast<int>(at)), asm32::jmp(3)});
    while (code.size() < at - start) code.push_back(0);
    return Program({code, asm32::imm16(0x11, 1, 0x1234), asm32::br(-1)});
  };
}

// The frame of an X16 process turned into an X32 one naming the same code.
void SwitchToX32(Machine& m) {
  const uint64_t frame = FrameOffset(m.cpu, m.b.pso);
  const uint8_t set = 0x08;
  ASSERT_EQ(m.cpu.writeObject(m.b.pso, frame + 3, &set, 1), Access::Ok);
  const std::vector<uint8_t> code = Bytes(m.b.codeObject, 3);
  ASSERT_EQ(m.cpu.writeObject(m.b.pso, frame + 0x3B8, code.data(), code.size()), Access::Ok);
}

// A MOV R1,#1234h in the last 4 bytes but 32 of the code object and a
// branch back to it, jumped to from the start.
void MovNearTheEnd(Machine& m) {
  const uint32_t mov = static_cast<uint32_t>(*m.cpu.objectLength(m.b.codeObject) - 34);
  m.load(0, Program({asm16::imm16(0, 3, static_cast<int>(mov)), asm16::jmp(3)}));
  m.load(mov - m.start, Program({asm16::imm16(0, 1, 0x1234), asm16::br(-2)}));
}
// The code object 32 bytes shorter, as a write into its descriptor makes it.
void Shorten(Machine& m) {
  DescriptorEntry e = *m.cpu.entry(m.b.codeObject);
  e.upperLimit -= 1;
  ASSERT_TRUE(m.cpu.setEntry(m.b.codeObject, e));
}

const CacheCase kCases[] = {
    {"X16InstructionRewrittenAfterItRan", false, Count16,
     {{{}, 21}, {[](Machine& m) { m.load(2, asm16::imm4(2, 1, 1)); }, 6}},  // ADD R1,#1 becomes SUB R1,#1
     [](const Machine& m) { EXPECT_EQ(m.reg(1), 7u); }},
    {"X32InstructionRewrittenAfterItRan", true, Count32,
     {{{}, 21}, {[](Machine& m) { m.load(4, asm32::imm16(0x12, 1, 5)); }, 6}},  // ADD R1,#5
     [](const Machine& m) { EXPECT_EQ(m.reg(1), 25u); }},
    {"X16BranchRewrittenToLeaveTheLoop", false,
     [](uint32_t) { return Program({asm16::imm4(0, 1, 0), asm16::imm4(1, 1, 1), asm16::br(-1), asm16::halt()}); },
     {{{}, 9}, {[](Machine& m) { m.load(4, asm16::nop()); }, 10}},
     [](const Machine& m) {
       EXPECT_EQ(m.reg(1), 5u);
       EXPECT_FALSE(m.cpu.runningProcesses().count(m.b.codeObject));
     }},
    {"X16BreakpointPlantedAndTakenOutInAHotLoop", false, Count16,
     {{{}, 21},
      {[](Machine& m) { Plant16(m, 2); }, 100},             // hit at once: one instruction, the BKPT
      {{}, 100},                                             // held
      {[](Machine& m) { m.load(2, asm16::imm4(1, 1, 1)); }, 4},  // put back: ADD, BR, ADD, BR
      {[](Machine& m) { Plant16(m, 4); }, 100},             // ADD, then the BKPT over the BR
      {[](Machine& m) { m.load(4, asm16::br(-1)); }, 1},    // put back: the BR runs
      {[](Machine& m) { Plant16(m, 2); }, 100},
      {[](Machine& m) { m.load(2, asm16::imm4(1, 1, 1)); }, 40}},
     [](const Machine& m) {
       EXPECT_EQ(EventOffsets(m), (std::vector<uint32_t>{2, 4, 2}));
       EXPECT_EQ(m.reg(1), 10u + 2 + 1 + 20);
       EXPECT_FALSE(m.ex.held(1, m.b.pso));
     }},
    {"X32BreakpointPlantedAndTakenOutInAHotLoop", true, Count32,
     {{{}, 21},
      {[](Machine& m) { Plant32(m, 4); }, 100},
      {[](Machine& m) { Plant32(m, 4); }, 100},  // the same breakpoint written again: still held
      {[](Machine& m) { m.load(4, asm32::imm16(0x12, 1, 1)); }, 2},
      {[](Machine& m) { Plant32(m, 4); }, 100},  // planted again where the IP stands
      {[](Machine& m) { m.load(4, asm32::imm16(0x12, 1, 1)); }, 40}},
     [](const Machine& m) {
       EXPECT_EQ(EventOffsets(m), (std::vector<uint32_t>{4, 4}));
       EXPECT_EQ(m.reg(1), 10u + 1 + 20);
     }},
    {"X16CodeChangedThroughWholeRam", false, Count16,
     {{{}, 21}, {[](Machine& m) { m.loadThroughRam(2, asm16::imm4(1, 1, 3)); }, 6}},  // ADD R1,#3
     [](const Machine& m) { EXPECT_EQ(m.reg(1), 19u); }},
    {"X16BreakpointPlantedThroughWholeRam", false, Count16,
     {{{}, 21}, {[](Machine& m) { m.loadThroughRam(2, asm16::bkpt()); }, 10}},
     [](const Machine& m) { EXPECT_EQ(EventOffsets(m), (std::vector<uint32_t>{2})); }},
    {"X16InstructionAcrossTwoBlocks", false, Straddle16,
     {{{}, 3},                                                                            // BR, MOV, BR
      {[](Machine& m) { m.loadThroughRam(kBlockEnd - m.start, Bytes(0x5678, 2)); }, 1},  // only the constant's bytes
      {[](Machine& m) { m.loadThroughRam(kBlockEnd - m.start, Bytes(0x0F0F, 2)); }, 2}},
     [](const Machine& m) { EXPECT_EQ(m.reg(1), 0x0F0Fu); }},
    {"X32InstructionAcrossTwoBlocks", true, Straddle32(kBlockEnd - 2),
     {{{}, 4},                                                                 // MOV, JMP, MOV, BR
      {[](Machine& m) { m.load(kBlockEnd - m.start, Bytes(0x56, 1)); }, 1},  // the constant's high byte
      {[](Machine& m) { m.load(kBlockEnd - m.start + 1, Bytes(2, 1)); }, 2}},  // R2 for R1
     [](const Machine& m) {
       EXPECT_EQ(m.reg(1), 0x5634u);
       EXPECT_EQ(m.reg(2), 0x5634u);
     }},
    {"X32InstructionWithItsLastByteInTheNextBlock", true, Straddle32(kBlockEnd - 3),
     {{{}, 4}, {[](Machine& m) { m.load(kBlockEnd - m.start, Bytes(2, 1)); }, 2}},  // R2 for R1
     [](const Machine& m) {
       EXPECT_EQ(m.reg(1), 0x1234u);
       EXPECT_EQ(m.reg(2), 0x1234u);
     }},
    {"X16CodeObjectShortenedUnderAnInstruction", false, Count16,
     {{MovNearTheEnd, 4}, {Shorten, 1}},  // half of the MOV is left, no instruction
     [](const Machine& m) {
       EXPECT_EQ(m.reg(1), 0x1234u);
       EXPECT_FALSE(m.cpu.runningProcesses().count(m.b.codeObject));
       EXPECT_EQ(m.cpu.instructionsExecuted(), 4u);
     }},
    {"X16CodeRunInX32ModeOnceItsFrameSaysSo", false,
     [](uint32_t) { return Program({asm16::nop(), asm16::nop(), asm16::br(-2)}); },
     {{{}, 30}, {SwitchToX32, 10}},  // two X16 NOPs are no X32 instruction
     [](const Machine& m) {
       EXPECT_FALSE(m.cpu.runningProcesses().count(m.b.codeObject));
       EXPECT_EQ(m.cpu.instructionsExecuted(), 30u);
     }},
    {"X16CodeRewrittenIntoAnUndefinedInstruction", false, Count16,
     {{{}, 21}, {[](Machine& m) { m.load(2, Bytes(0x0000, 2)); }, 10}},
     [](const Machine& m) {
       EXPECT_FALSE(m.cpu.runningProcesses().count(m.b.codeObject));
       EXPECT_EQ(ErrorLogSlot(m.cpu, (ErrorLogWriteIndex(m.cpu) + kErrorLogSlots - 1) % kErrorLogSlots),
                 (SystemError{m.b.codeObject, m.b.pso, kInvalidInstructionError}));
     }},
};

INSTANTIATE_TEST_SUITE_P(Executor, DecodeCache, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CacheCase>& i) { return std::string(i.param.name); });

// One executor, two CPUs of the same number whose code objects have the same
// selector but different code (as when a world is loaded in place of
// another): each runs its own.
TEST(ExecutorDecodeCache, SameSelectorOnAnotherCpuRunsItsOwnCode) {
  Machine adds(false, Count16, true);
  Machine subs(false, [](uint32_t) { return Program({asm16::imm4(0, 1, 0), asm16::imm4(2, 1, 1), asm16::br(-1)}); },
               true);
  ASSERT_EQ(adds.b.codeObject, subs.b.codeObject);
  Executor ex;
  for (int round = 0; round < 3; ++round) {
    ex.runProcess(adds.cpu, adds.b.codeObject, round == 0 ? 21 : 20);
    ex.runProcess(subs.cpu, subs.b.codeObject, round == 0 ? 21 : 20);
  }
  EXPECT_EQ(adds.reg(1), 30u);
  EXPECT_EQ(subs.reg(1), static_cast<uint64_t>(-30));
}

// Through the protocol: a breakpoint written into CPU 02's Demo16 by a routed
// WO, its event fetched by a routed RB, the code put back by another; the
// targets with and without the cache answer and run alike.
TEST(ExecutorDecodeCache, RoutedWritesIntoRunningCodeOnAnotherCpu) {
  std::shared_ptr<Target> targets[2] = {Target::create("sim"), Target::create("sim")};
  targets[1]->executor().setDecodeCache(false);
  constexpr uint32_t demo = 0x3C;  // Demo16 on CPU 02
  Cpu* cpus[2] = {targets[0]->world().cpu(2), targets[1]->world().cpu(2)};
  uint32_t pso = 0;
  for (const ProcessInfo& info : Processes(*cpus[0]))
    if (info.codeObject == demo) pso = info.pso;
  ASSERT_NE(pso, 0u);
  const uint32_t add = CodeStart(*cpus[0], demo) + 4;  // ADD R1,R2 in the loop
  auto text = [](const std::vector<uint8_t>& bytes) { return test::TextData(std::string(bytes.begin(), bytes.end())); };
  // Write data routed as its command is: the header, then the line.
  const std::string original = test::Routed(2, text(asm16::alu(1, 1, 2))), bkpt = test::Routed(2, text(asm16::bkpt()));
  std::vector<uint8_t> there(2);
  cpus[0]->readObject(demo, add, there.data(), there.size());
  ASSERT_EQ(there, asm16::alu(1, 1, 2));
  const std::string wo = test::Routed(2, "WO " + Hex(demo, 6) + " " + Hex(add, 8) + " 2\r");
  const std::string rb = test::Routed(2, "RB \r");

  std::string replies[2];
  for (int i = 0; i < 2; ++i) {
    Target& t = *targets[i];
    Cpu& cpu = *cpus[i];
    auto send = [&](const std::string& bytes) { replies[i] += test::Exchange(t, bytes); };
    t.executor().setRate({0, 200'000});  // runs only as the test says
    test::Exchange(t, " \r");
    uint64_t ran = t.executor().run(cpu, 1000);
    send(wo);
    send(bkpt);
    ran += t.executor().run(cpu, 1000);
    EXPECT_TRUE(t.executor().held(2, pso));
    send(rb);
    ran += t.executor().run(cpu, 1000);
    send(wo);
    send(original);
    ran += t.executor().run(cpu, 1000);
    EXPECT_FALSE(t.executor().held(2, pso));
    EXPECT_EQ(ran, cpu.instructionsExecuted());
  }
  EXPECT_NE(replies[0].find(Hex(add, 8) + Hex(pso, 8)), std::string::npos) << replies[0];
  EXPECT_EQ(replies[0], replies[1]);
  ExpectSame(ReadState(*cpus[0], targets[0]->executor(), demo, pso, false, 0),
             ReadState(*cpus[1], targets[1]->executor(), demo, pso, false, 0));
}

}  // namespace
}  // namespace tv::sim
