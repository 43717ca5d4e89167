// The instruction executor: short programs in both modes, the breakpoint
// and entry stops, faults, the instruction hook, the built-in demonstration
// processes, and the pace of a polled target.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <vector>

#include "link/text_parse.h"
#include "sim/demo_processes.h"
#include "sim/executor.h"
#include "sim/target.h"
#include "sim/world_processes.h"
#include "sim/world_system.h"
#include "sim_test_util.h"
#include "sim/little_endian.h"

namespace tv::sim {
namespace {

// One process on a CPU of its own, its code at `start`.
class Proc {
 public:
  // The CPU has to be built before a process can be added, and the code start can be looked up
  // only once the process has its code object.
  Proc(bool x32, const std::vector<uint8_t>& code) : x32_(x32) {
    BuildStandardCpu(cpu);
    b = *AddProgramProcess(cpu, {"Test", x32, code, 0x0120, true});
    start = CodeStart(cpu, b.codeObject);
  }
  // Overwrites code at an offset from the code start, which is how the tests exchange instructions
  // between steps. The assertion leaves only this function on failure; the calling test goes on.
  void load(const std::vector<uint8_t>& code, uint32_t at = 0) {
    ASSERT_EQ(cpu.writeObject(b.codeObject, start + at, code.data(), code.size()), Access::Ok);
  }
  // Finds the saved context inside the process's PSO: the first and third of the three
  // little-endian words at offset 52, added together, plus 8. It is worked out on each call, so it
  // follows any change made by a step.
  uint64_t frame() const {
    uint8_t h[12];
    cpu.readObject(b.pso, 52, h, 12);
    return LoadLE(h, 4) + LoadLE(h + 8, 4) + 8;
  }
  // Reads the saved context anew on each call, so the accessors below show the state after the
  // latest step. Its size depends on the mode.
  std::vector<uint8_t> image() const {
    std::vector<uint8_t> i(StandardContextBytes(x32_));
    cpu.readObject(b.pso, frame(), i.data(), i.size());
    return i;
  }
  // Writes the low n bytes of v in little-endian order. The buffer holds 8 bytes, so n must not
  // exceed 8.
  void patch(size_t offset, uint64_t v, size_t n) {
    uint8_t bytes[8];
    for (size_t k = 0; k < n; ++k) bytes[k] = static_cast<uint8_t>(v >> (8 * k));
    cpu.writeObject(b.pso, frame() + offset, bytes, n);
  }
  // The copy returned by image() lives until the end of the whole expression, so the pointer into
  // it is valid while LoadLE() reads. The same holds for the accessors below.
  uint32_t ip() const { return static_cast<uint32_t>(LoadLE(&image()[8], 4)); }
  uint32_t rel() const { return ip() - start; }
  // Registers take 8 bytes each from 0x50 on, so R3 is at 0x68.
  uint64_t reg(unsigned r) const { return LoadLE(&image()[0x50 + 8 * r], 8); }
  void setReg(unsigned r, uint64_t v) { patch(0x50 + 8 * r, v, 8); }
  // The flags follow the registers, and their place depends on the mode: 0x150 is 32 register
  // slots after 0x50, and 0x250 is 64 slots after it.
  uint32_t afrOf(unsigned r) const { return static_cast<uint32_t>(LoadLE(&image()[(x32_ ? 0x250 : 0x150) + 8 * r], 4)); }
  // Replaces the register's whole flag word, so the chosen flag ends up as the only one set.
  void setFlag(unsigned r, unsigned bit) { patch((x32_ ? 0x250 : 0x150) + 8 * r, uint32_t{1} << bit, 4); }
  uint64_t sp() const { return LoadLE(&image()[0x10], 5); }
  uint32_t stackSelector() const { return static_cast<uint32_t>(LoadLE(&image()[0x18], 4)); }
  // Runs at most n instructions and returns how many were executed; fewer means the process
  // stopped, faulted or is held at a breakpoint.
  uint64_t step(uint64_t n = 1) { return ex.runProcess(cpu, b.codeObject, n); }
  bool running() const { return cpu.runningProcesses().count(b.codeObject) != 0; }

  Cpu cpu{1, 64u << 20};
  BuiltProcess b;
  uint32_t start = 0;
  Executor ex;

 private:
  bool x32_;
};

// ----- branches, each form taken and not taken -----

struct BranchCase {
  const char* name;
  bool x32;
  std::vector<uint8_t> code;
  int flagBit;        // -1: no flag set in R1's AFR
  uint64_t r1;        // R1 before (the loop count)
  // Counted from the code start, where the tested branch stands at 8; an expected value of 8 is
  // therefore a branch to itself.
  int32_t expected;   // code offset after one instruction
};

// GoogleTest picks this up to show a parameter by its name in failure messages instead of as raw
// bytes.
void PrintTo(const BranchCase& c, std::ostream* os) { *os << c.name; }

class Branches : public ::testing::TestWithParam<BranchCase> {};

// Runs the NOPs first, then exactly one more instruction, and looks at where the instruction
// pointer went. The target itself is never executed.
TEST_P(Branches, NextInstructionIsWhereTheFlagsSay) {
  const BranchCase& c = GetParam();
  // The branch stands at offset 8, after four NOPs (X16) or two (X32).
  std::vector<uint8_t> code = c.x32 ? Program({asm32::nop(), asm32::nop()})
                                    : Program({asm16::nop(), asm16::nop(), asm16::nop(), asm16::nop()});
  code.insert(code.end(), c.code.begin(), c.code.end());
  // Puts code after the branch, so that falling through does not lead straight off the end of the
  // program.
  for (int i = 0; i < 8; ++i) {
    const auto pad = c.x32 ? asm32::nop() : asm16::nop();
    code.insert(code.end(), pad.begin(), pad.end());
  }
  Proc p(c.x32, code);
  // Register and flags are set before the NOPs run, which works because a NOP changes neither.
  p.setReg(1, c.r1);
  if (c.flagBit >= 0) p.setFlag(1, static_cast<unsigned>(c.flagBit));
  ASSERT_EQ(p.step(c.x32 ? 2 : 4), c.x32 ? 2u : 4u);
  ASSERT_EQ(p.rel(), 8u);
  EXPECT_EQ(p.step(), 1u);
  EXPECT_EQ(static_cast<int32_t>(p.rel()), c.expected);
}

using namespace asm16;
// Distances count instruction units from the branch itself, 2 bytes in X16 and 4 in X32: a
// distance of 3 leads to 8 + 6 = 14 or 8 + 12 = 20. Not taken, the next offset is 10 for a short
// X16 form and 12 for the far form and for X32. A loop counts down first and branches only while
// the result is above zero, so 3 is taken and 1 and 0 are not; 0xFFFFFFFF counts as negative.
const BranchCase kBranches[] = {
    {"X16EqualTaken", false, branch(ZF, false, 1, 3), afr::ZF, 0, 14},
    {"X16EqualNotTaken", false, branch(ZF, false, 1, 3), -1, 0, 10},
    {"X16NotEqualTaken", false, branch(ZF, true, 1, -4), -1, 0, 0},
    {"X16NotEqualNotTaken", false, branch(ZF, true, 1, -4), afr::ZF, 0, 10},
    {"X16CarrySetTaken", false, branch(CF, false, 1, 2), afr::CF, 0, 12},
    {"X16SignTakenOnlyOnItsFlag", false, branch(SF, false, 1, 2), afr::ZF, 0, 10},
    {"X16OverflowClearTaken", false, branch(OF, true, 1, 2), -1, 0, 12},
    {"X16DbfFlagTaken", false, branch(DBF, false, 1, 2), afr::DF, 0, 12},
    {"X16AlwaysEvenInverted", false, branch(AL, true, 1, 2), -1, 0, 12},
    {"X16FarTaken", false, branchFar(ZF, false, 1, -4), afr::ZF, 0, 0},
    {"X16FarNotTaken", false, branchFar(ZF, false, 1, -4), -1, 0, 12},
    {"X16LoopTaken", false, loop(1, -2), -1, 3, 4},
    {"X16LoopNotTakenAtOne", false, loop(1, -2), -1, 1, 10},
    {"X16LoopNotTakenAtZero", false, loop(1, -2), -1, 0, 10},
    {"X16BranchBack", false, br(-4), -1, 0, 0},
    {"X16BranchForward", false, br(5), -1, 0, 18},
    {"X16Spin", false, br(0), -1, 0, 8},
    {"X32EqualTaken", true, asm32::branch(0, false, 1, 3), afr::ZF, 0, 20},
    {"X32EqualNotTaken", true, asm32::branch(0, false, 1, 3), -1, 0, 12},
    {"X32NotEqualTaken", true, asm32::branch(0, true, 1, -2), -1, 0, 0},
    {"X32NotEqualNotTaken", true, asm32::branch(0, true, 1, -2), afr::ZF, 0, 12},
    {"X32CarryClearNotTaken", true, asm32::branch(1, true, 1, 2), afr::CF, 0, 12},
    {"X32NegativeTaken", true, asm32::branch(5, false, 1, 2), afr::NF, 0, 16},
    {"X32AlwaysEvenInverted", true, asm32::branch(7, true, 1, 2), -1, 0, 16},
    {"X32LoopTaken", true, asm32::loop(1, -1), -1, 2, 4},
    {"X32LoopNotTaken", true, asm32::loop(1, -1), -1, 1, 12},
    {"X32LoopNegativeCountNotTaken", true, asm32::loop(1, -1), -1, 0xFFFFFFFFull, 12},
    {"X32BranchBack", true, asm32::br(-2), -1, 0, 0},
    {"X32BranchForward", true, asm32::br(0x10), -1, 0, 8 + 0x40},
};

// The case names become part of the test names, so they must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Executor, Branches, ::testing::ValuesIn(kBranches),
                         [](const ::testing::TestParamInfo<BranchCase>& i) { return std::string(i.param.name); });

// ----- programs -----

TEST(Executor, LoopSumsAndSetsTheFlagsOfTheRegisterItWrites) {
  // R1 starts at 0 and R2 at 4. The loop goes back one instruction, to the addition, until R2
  // reaches 0. That takes 2 + 4 * 2 + 2 = 12 instructions, so the HALT ends the run long before
  // the 100 allowed.
  Proc p(false, Program({imm4(0, 1, 0), imm4(0, 2, 4), alu(1, 1, 2), loop(2, -1), imm4(3, 1, 10), halt()}));
  p.step(100);
  EXPECT_EQ(p.reg(1), 10u);  // 4 + 3 + 2 + 1
  EXPECT_EQ(p.reg(2), 0u);
  EXPECT_TRUE((p.afrOf(1) >> afr::ZF) & 1);  // CMP R1,#10
  EXPECT_FALSE(p.running());
}

TEST(Executor, ArithmeticFlags) {
  // Operation 0x11 loads, 0x12 adds and 0x14 compares. Each step of two runs a load and the
  // operation after it, and the mask in the checks leaves out the flags this test says nothing
  // about.
  Proc p(true, Program({asm32::imm16(0x11, 1, -1), asm32::imm16(0x12, 1, 1), asm32::imm16(0x11, 2, 1),
                        asm32::imm16(0x14, 2, 2), asm32::halt()}));
  p.step(2);  // R1 = -1 + 1 = 0: zero and carry
  EXPECT_EQ(p.reg(1), 0u);
  EXPECT_EQ(p.afrOf(1) & ((1u << afr::ZF) | (1u << afr::CF) | (1u << afr::SF)), (1u << afr::ZF) | (1u << afr::CF));
  p.step(2);  // CMP R2,#2: 1 - 2 borrows and is negative; R2 keeps 1
  EXPECT_EQ(p.reg(2), 1u);
  EXPECT_EQ(p.afrOf(2) & ((1u << afr::ZF) | (1u << afr::CF) | (1u << afr::SF)), (1u << afr::CF) | (1u << afr::SF));
}

TEST(Executor, CallAndReturnThroughTheStack) {
  // 0: CALL 8; 4: HALT; 6: NOP; 8: ADD R4,#1; 10: RET
  Proc p(false, Program({callRel(4), halt(), nop(), imm4(1, 4, 1), ret()}));
  const uint64_t sp = p.sp();
  // The distance of 4 halfwords leads to offset 8. The stack grows downwards and the return
  // address takes 4 bytes, so the stack pointer drops by 4.
  p.step();
  EXPECT_EQ(p.rel(), 8u);
  EXPECT_EQ(p.sp(), sp - 4);
  uint8_t top[4];
  ASSERT_EQ(p.cpu.readObject(p.stackSelector(), sp - 4, top, 4), Access::Ok);
  EXPECT_EQ(LoadLE(top, 4), p.start + 4u);  // the return address
  // Runs the ADD and the RET, which leads to the HALT behind the 4-byte CALL and gives the stack
  // space back.
  p.step(2);
  EXPECT_EQ(p.rel(), 4u);
  EXPECT_EQ(p.sp(), sp);
  EXPECT_EQ(p.reg(4), 1u);
}

TEST(Executor, CallAndJumpThroughRegistersAndPushPop) {
  // The program holds absolute code offsets, which are known only once the process exists, so the
  // process is built empty and the code is loaded afterwards.
  Proc p(true, {});
  const int s = static_cast<int>(p.start);
  p.load(Program({asm32::imm16(0x11, 3, s + 20), asm32::call(3), asm32::imm16(0x11, 5, s + 36), asm32::jmp(5),
                  asm32::halt(),                                                  // 16
                  asm32::push(3), asm32::imm16(0x11, 3, 7), asm32::pop(3), asm32::ret(),  // 20..32
                  asm32::halt()}));                                               // 36
  p.step(3);  // MOV, CALL, PUSH
  EXPECT_EQ(p.rel(), 24u);
  // R3 is overwritten with 7 between the PUSH and the POP, so finding s + 20 in it again proves
  // that the POP restored it. The RET then needs the return address left on top of the stack.
  p.step(3);  // MOV, POP, RET
  EXPECT_EQ(p.reg(3), static_cast<uint64_t>(s + 20));
  EXPECT_EQ(p.rel(), 8u);
  // The jump to 36 passes over the HALT at 16.
  p.step(2);  // MOV, JMP
  EXPECT_EQ(p.rel(), 36u);
}

TEST(Executor, BreakpointRecordsAnEventAndHoldsUntilTheCodeChanges) {
  Proc p(true, Program({asm32::nop(), asm32::bkpt(), asm32::imm16(0x12, 4, 1), asm32::halt()}));
  // The NOP and the breakpoint both count, but the instruction pointer stays on the breakpoint at
  // offset 4.
  EXPECT_EQ(p.step(10), 2u);
  EXPECT_EQ(p.rel(), 4u);
  ASSERT_EQ(p.cpu.breakpointEvents().size(), 1u);
  EXPECT_EQ(p.cpu.breakpointEvents()[0], (BreakpointEvent{p.start + 4, p.b.pso}));
  // A hold is kept for each pair of CPU number and PSO; 1 is the number this CPU was created with.
  EXPECT_TRUE(p.ex.held(1, p.b.pso));
  // Held: nothing runs, no second event, even after the log was fetched.
  p.cpu.takeBreakpointEvents();
  EXPECT_EQ(p.step(10), 0u);
  EXPECT_EQ(p.rel(), 4u);
  EXPECT_TRUE(p.cpu.breakpointEvents().empty());
  // Writing the same breakpoint again keeps it waiting.
  p.load(asm32::bkpt(), 4);
  EXPECT_EQ(p.step(10), 0u);
  // The replaced code goes back: the process goes on from there.
  p.load(asm32::nop(), 4);
  // The three instructions are the NOP now standing at offset 4, the ADD and the HALT.
  EXPECT_EQ(p.step(10), 3u);
  EXPECT_EQ(p.reg(4), 1u);
  EXPECT_FALSE(p.ex.held(1, p.b.pso));
}

TEST(Executor, X16BreakpointInstructionStopsToo) {
  Proc p(false, Program({nop(), bkpt(), halt()}));
  p.step(5);
  ASSERT_EQ(p.cpu.breakpointEvents().size(), 1u);
  EXPECT_EQ(p.cpu.breakpointEvents()[0].offset, p.start + 2);
}

// In contrast to a breakpoint, this stop records no event and does not hold the process: it keeps
// executing at offset 0 until other code is written there.
TEST(Executor, X16EntryStopSpinsInPlaceUntilTheCodeIsRestored) {
  Proc p(false, Program({imm4(1, 4, 1), halt()}));
  const std::vector<uint8_t> entry{0x5C, 0x00};
  p.load(entry);
  EXPECT_EQ(p.step(50), 50u);  // it spins, and every turn counts
  EXPECT_EQ(p.rel(), 0u);
  EXPECT_TRUE(p.cpu.breakpointEvents().empty());
  p.load(imm4(1, 4, 1));
  p.step(50);
  EXPECT_EQ(p.reg(4), 1u);
  EXPECT_FALSE(p.running());
}

TEST(Executor, UndefinedInstructionStopsTheProcessWithAnErrorRecord) {
  Proc p(false, Program({nop(), asm16::word(0x0000), nop()}));
  // Marks the process active first; otherwise its absence from the active list afterwards would
  // prove nothing about the fault.
  SetProcessActive(p.cpu, p.b.pso, true);
  // The index is read before the run because the next error goes into the slot it names at that
  // moment.
  const unsigned slot = ErrorLogWriteIndex(p.cpu);
  // Only the NOP counts. The undefined instruction is not executed, and the instruction pointer
  // stays on it.
  EXPECT_EQ(p.step(10), 1u);
  EXPECT_EQ(p.rel(), 2u);
  EXPECT_FALSE(p.running());
  const auto active = ActiveProcesses(p.cpu);
  EXPECT_EQ(std::count(active.begin(), active.end(), p.b.pso), 0);
  EXPECT_EQ(ErrorLogSlot(p.cpu, slot), (SystemError{p.b.codeObject, p.b.pso, kInvalidInstructionError}));
}

TEST(Executor, RunningOffTheCodeObjectIsAnObjectLimitError) {
  Proc p(true, {});
  const uint64_t length = *p.cpu.objectLength(p.b.codeObject);
  // Branches from offset 0 exactly to the end of the object. The distance is in 4-byte units, so
  // with 0x100 bytes of code it would be 0x40. The branch itself succeeds; fetching the next
  // instruction is what fails.
  p.load(asm32::br(static_cast<int>((length - p.start) / 4)));
  const unsigned slot = ErrorLogWriteIndex(p.cpu);
  p.step(5);
  EXPECT_FALSE(p.running());
  EXPECT_EQ(ErrorLogSlot(p.cpu, slot).code, errcode::ObjectLimit);
}

TEST(Executor, ReturnWithNothingOnTheStackIsAnObjectLimitError) {
  Proc p(false, Program({ret()}));
  // With the stack pointer at the end, the RET would read its return address beyond the object.
  // The error record therefore names the stack object and not the code object.
  p.patch(0x10, *p.cpu.objectLength(p.stackSelector()), 5);  // the stack pointer at the end of its object
  const unsigned slot = ErrorLogWriteIndex(p.cpu);
  p.step();
  EXPECT_FALSE(p.running());
  EXPECT_EQ(ErrorLogSlot(p.cpu, slot), (SystemError{p.stackSelector(), p.b.pso, errcode::ObjectLimit}));
}

TEST(Executor, HaltStopsWithoutAnErrorRecord) {
  Proc p(false, Program({halt()}));
  const unsigned slot = ErrorLogWriteIndex(p.cpu);
  // The HALT counts as an executed instruction. The unchanged write index shows that no error was
  // logged.
  EXPECT_EQ(p.step(10), 1u);
  EXPECT_FALSE(p.running());
  EXPECT_EQ(ErrorLogWriteIndex(p.cpu), slot);
}

TEST(Executor, HookCountsTheInstructionsOfEachProcess) {
  Proc p(false, Program({br(0)}));
  uint64_t total = 0;
  uint32_t code = 0, pso = 0;
  // Counts are added up, so the test holds whether the executor reports a run in one call or in
  // several.
  p.cpu.setInstructionHook([&](uint32_t c, uint32_t s, uint64_t n) {
    code = c;
    pso = s;
    total += n;
  });
  // The program is a branch to itself, so it never ends early and uses up all 77 instructions.
  p.ex.run(p.cpu, 77);
  EXPECT_EQ(total, 77u);
  EXPECT_EQ(code, p.b.codeObject);
  EXPECT_EQ(pso, p.b.pso);
  EXPECT_EQ(p.cpu.instructionsExecuted(), 77u);
}

// run() leaves out a process that is not in the running set, and with this one stopped nothing
// else uses the allowance.
TEST(Executor, StoppedProcessDoesNotRun) {
  Proc p(false, Program({br(0)}));
  p.cpu.stopProcess(p.b.codeObject);
  EXPECT_EQ(p.ex.run(p.cpu, 100), 0u);
}

// ----- the built-in world -----

TEST(Executor, DemoProcessesRunTheirRoundsWithoutFaults) {
  auto world = World::make("sim");
  for (uint8_t n : {uint8_t{1}, uint8_t{2}}) {
    Cpu& cpu = *world->cpu(n);
    const unsigned errors = ErrorLogWriteIndex(cpu);
    Executor ex;
    std::vector<uint32_t> demos;
    for (const ProcessInfo& info : Processes(cpu))
      if (info.name.rfind("Demo", 0) == 0) demos.push_back(info.codeObject);
    ASSERT_EQ(demos.size(), n == 1 ? 2u : 1u);
    for (uint32_t code : demos) {
      // Getting all 5000 instructions back means that no demo halted, faulted or met a breakpoint
      // on the way.
      EXPECT_EQ(ex.runProcess(cpu, code, 5000), 5000u);
      EXPECT_TRUE(cpu.runningProcesses().count(code));
    }
    EXPECT_EQ(ErrorLogWriteIndex(cpu), errors);
    EXPECT_TRUE(cpu.breakpointEvents().empty());
  }
}

TEST(Executor, PolledTargetRunsByElapsedTimeWithinItsCap) {
  auto target = Target::create("single");
  // The target reads its time from this variable, so time passes only where the test adds to it
  // and the counts below are exact.
  Clock::time_point now{};
  target->setClock([&] { return now; });
  // 1000 instructions for each second that passes, and at most 300 in one burst.
  target->executor().setRate({1000, 300});
  Cpu& cpu = *target->world().cpu(1);
  target->receive(" \r");  // starts the clock
  EXPECT_EQ(cpu.instructionsExecuted(), 0u);
  // A tenth of a second at 1000 a second is 100 instructions.
  now += std::chrono::milliseconds(100);
  target->receive(" \r");
  EXPECT_EQ(cpu.instructionsExecuted(), 100u);
  now += std::chrono::microseconds(500);  // half an instruction is not due yet
  target->receive(" \r");
  EXPECT_EQ(cpu.instructionsExecuted(), 100u);
  // The unused half is carried over: 500 and 600 microseconds make 1.1 instructions, so one more
  // runs and the total is 101.
  now += std::chrono::microseconds(600);
  target->receive(" \r");
  EXPECT_EQ(cpu.instructionsExecuted(), 101u);
  // 60 seconds would be 60000 instructions; the cap allows 300, which gives 401.
  now += std::chrono::seconds(60);  // a long pause costs one capped burst
  target->receive(" \r");
  EXPECT_EQ(cpu.instructionsExecuted(), 401u);
  target->executor().setRate({0, 300});
  now += std::chrono::seconds(1);
  target->receive(" \r");
  EXPECT_EQ(cpu.instructionsExecuted(), 401u);
  // With no host time to spend, a burst stops after its first slice, so a
  // slow host never holds a reply back behind the processes.
  target->executor().setRate({1'000'000, 200'000, std::chrono::microseconds(0)});
  now += std::chrono::seconds(1);
  target->receive(" \r");
  EXPECT_EQ(cpu.instructionsExecuted(), 401u + 4096u);
}

TEST(Executor, BreakpointInDemoCodeRaisesTheEventMarker) {
  auto target = Target::create("single");
  Clock::time_point now{};
  target->setClock([&] { return now; });
  Cpu& cpu = *target->world().cpu(1);
  ProcessInfo demo;
  for (const ProcessInfo& info : Processes(cpu))
    if (info.name == "Demo32") demo = info;
  // The search leaves demo untouched if there is no such process, and this stops the test before
  // it writes to object 0.
  ASSERT_NE(demo.codeObject, 0u);
  // The host writes a breakpoint over the ADD R1,R2 of the loop (code offset +8).
  const uint32_t at = CodeStart(cpu, demo.codeObject) + 8;
  // The first input starts the clock, and its output is discarded so that the checks below see
  // only later replies.
  target->receive(" \r");
  target->takeAll();
  target->receive("WO " + Hex(demo.codeObject, 6) + " " + Hex(at, 8) + " 4\r");
  target->receive(" CC 00 00 00");
  // The clock has not moved since the first input, so the demo has not reached the new breakpoint
  // and the write is answered with the plain ready status.
  EXPECT_EQ(target->takeAll().back(), static_cast<char>(kReadyStatus));
  // Ten milliseconds let the process run into the breakpoint while the next command is handled, so
  // that reply ends with the event marker. The RB answer then lists the offset and the PSO, 8
  // hexadecimal digits each.
  now += std::chrono::milliseconds(10);
  target->receive("GL 000003\r");
  EXPECT_EQ(target->takeAll().back(), static_cast<char>(kEventMarker));
  target->receive("RB \r");
  const std::string rb = target->takeAll();
  EXPECT_NE(rb.find(Hex(at, 8) + Hex(demo.pso, 8)), std::string::npos) << rb;
}

}  // namespace
}  // namespace tv::sim

namespace tv::sim {
namespace {

// Breakpoint instructions written over the whole code of a running process:
// run before the acknowledgement, it reaches one inside the write and the
// acknowledgement carries the event marker; run by host time alone (here
// none passes), the acknowledgement is plain and the process has not moved.
TEST(Executor, RunBeforeTheAcknowledgementReportsTheHitInTheWritesOwnReply) {
  for (const bool atOnce : {false, true}) {
    SCOPED_TRACE(atOnce);
    auto target = Target::create("sim");
    Clock::time_point now{};
    target->setClock([&] { return now; });
    // A rate of 0 and a clock that stands still leave runBeforeAcknowledge as the only way for
    // instructions to run.
    ExecutionRate rate{0, 200'000};
    rate.runBeforeAcknowledge = atOnce;
    target->executor().setRate(rate);
    Cpu& cpu = *target->world().cpu(1);
    const uint32_t demo = 0x47;
    ASSERT_TRUE(cpu.runningProcesses().count(demo));
    const uint32_t start = CodeStart(cpu, demo);
    const uint32_t end = static_cast<uint32_t>(*cpu.objectLength(demo));
    std::string acks;
    // Covers the code in blocks of 64 bytes with a shorter last one: 150 bytes would go as 64, 64
    // and 22.
    for (uint32_t at = start; at < end; at += 64) {
      const uint32_t n = std::min<uint32_t>(64, end - at);
      std::string data;
      // Each round adds two bytes, so 64 bytes take 32 rounds and the length has to be even.
      for (uint32_t i = 0; i < n; i += 2) data += " F0 2F";
      const std::string c = "WO 000047 " + Hex(at, 8) + " " + std::to_string(n) + "\r";
      const std::string echo = test::Exchange(*target, c);
      // The command is echoed in full before the data is sent; the replies to the data are
      // collected separately, for the search below.
      ASSERT_EQ(echo.substr(0, c.size() + 2), c + "\r\n");
      acks += test::Exchange(*target, data);
    }
    // The marker has to appear in at least one acknowledgement when the process runs first, and in
    // none otherwise.
    EXPECT_EQ(atOnce, acks.find("OK" + test::kMarker) != std::string::npos) << acks.size();
    EXPECT_EQ(atOnce, cpu.instructionsExecuted() > 0);
  }
}

}  // namespace
}  // namespace tv::sim
