#include "sim/demo_processes.h"

#include <algorithm>

#include "sim/little_endian.h"

namespace tv::sim {

namespace {

// Sums 5 + 4 + ... + 1 in a loop, checks the sum with a branch not taken and
// one taken, calls a procedure by distance and one through a register,
// jumps through a register and starts over. R4 and R6 count the rounds; R7
// stays 0 (only skipped instructions add to it).
std::vector<uint8_t> demo16(uint32_t s) {
  using namespace asm16;
  return Program({
      imm4(0, 1, 0),            // 0: MOV R1,#0
      imm4(0, 2, 5),            // 2: MOV R2,#5
      alu(1, 1, 2),             // 4: ADD R1,R2
      loop(2, -1),              // 6: LOOP R2 back to 4
      imm4(3, 1, 15),           // 8: CMP R1,#15
      branch(ZF, true, 1, 2),   // 10: BNE R1 to 14: not taken
      branch(ZF, false, 1, 2),  // 12: BEQ R1 to 16: taken
      imm4(1, 7, 1),            // 14: ADD R7,#1 (skipped)
      callRel(12),              // 16: CALL 40
      imm16(0, 3, static_cast<int>(s + 44)),  // 20: MOV R3,#sub2
      call(3),                  // 24: CALL R3
      imm16(0, 5, static_cast<int>(s + 34)),  // 26: MOV R5,#34
      jmp(5),                   // 30: JMP R5
      imm4(1, 7, 1),            // 32: ADD R7,#1 (skipped)
      imm4(1, 6, 1),            // 34: ADD R6,#1
      br(-18),                  // 36: BR 0
      nop(),                    // 38: NOP
      imm4(1, 4, 1),            // 40: ADD R4,#1
      ret(),                    // 42: RET
      push(1),                  // 44: PUSH R1
      imm4(0, 1, 2),            // 46: MOV R1,#2
      imm4(3, 1, 3),            // 48: CMP R1,#3 (borrow: CF set)
      branch(CF, false, 1, 2),  // 50: BCS R1 to 54: taken
      imm4(1, 7, 1),            // 52: ADD R7,#1 (skipped)
      pop(1),                   // 54: POP R1
      ret(),                    // 56: RET
  });
}

// The same program in X32 mode, summing 6 + 5 + ... + 1.
std::vector<uint8_t> demo32(uint32_t s) {
  using namespace asm32;
  constexpr unsigned ZF = 0, CF = 1;
  return Program({
      imm16(0x11, 1, 0),        // 0: MOV R1,#0
      imm16(0x11, 2, 6),        // 4: MOV R2,#6
      alu(2, 1, 2),             // 8: ADD R1,R2
      loop(2, -1),              // 12: LOOP R2 back to 8
      imm16(0x14, 1, 21),       // 16: CMP R1,#21
      branch(ZF, true, 1, 2),   // 20: BNE R1 to 28: not taken
      branch(ZF, false, 1, 2),  // 24: BEQ R1 to 32: taken
      imm16(0x12, 7, 1),        // 28: ADD R7,#1 (skipped)
      callRel(9),               // 32: CALL 68
      imm16(0x11, 3, static_cast<int>(s + 76)),  // 36: MOV R3,#sub2
      call(3),                  // 40: CALL R3
      imm16(0x11, 5, static_cast<int>(s + 56)),  // 44: MOV R5,#56
      jmp(5),                   // 48: JMP R5
      imm16(0x12, 7, 1),        // 52: ADD R7,#1 (skipped)
      imm16(0x12, 6, 1),        // 56: ADD R6,#1
      br(-15),                  // 60: BR 0
      nop(),                    // 64: NOP
      imm16(0x12, 4, 1),        // 68: ADD R4,#1
      ret(),                    // 72: RET
      push(1),                  // 76: PUSH R1
      imm16(0x11, 1, 2),        // 80: MOV R1,#2
      imm16(0x14, 1, 3),        // 84: CMP R1,#3 (borrow: CF set)
      branch(CF, false, 1, 2),  // 88: BCS R1 to 96: taken
      imm16(0x12, 7, 1),        // 92: ADD R7,#1 (skipped)
      pop(1),                   // 96: POP R1
      ret(),                    // 100: RET
  });
}

}  // namespace

namespace asm16 {
std::vector<uint8_t> word(uint32_t w, unsigned bytes) {
  std::vector<uint8_t> b(bytes);
  StoreLE(b.data(), w, bytes);
  return b;
}
}  // namespace asm16

namespace asm32 {
std::vector<uint8_t> word(uint32_t w) {
  std::vector<uint8_t> b(4);
  StoreLE(b.data(), w, 4);
  return b;
}
}  // namespace asm32

std::vector<uint8_t> Program(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> code;
  for (const auto& p : parts) code.insert(code.end(), p.begin(), p.end());
  return code;
}

uint32_t CodeStart(const Cpu& cpu, uint32_t codeObject) {
  uint8_t b[4] = {};
  cpu.readObject(codeObject, 80, b, 4);
  return static_cast<uint32_t>(LoadLE(b, 4));
}

std::optional<BuiltProcess> AddProgramProcess(Cpu& cpu, const ProgramSpec& spec) {
  ProcessSpec s;
  s.name = spec.name;
  s.taskId = spec.taskId;
  s.records = {{spec.name + "Code", static_cast<uint32_t>(std::max<size_t>(3, (68 + spec.code.size() + 31) / 32 + 1))}};
  s.frames = {{spec.x32, 0, 0}};
  s.active = spec.running;
  auto built = AddProcesses(cpu, {s});
  if (built.empty()) return std::nullopt;
  const BuiltProcess b = built.front();

  for (uint32_t segment : cpu.segments(b.codeObject)) {
    DescriptorEntry e = *cpu.entry(segment);
    e.typeByte |= kAttrWE;
    cpu.setEntry(segment, e);
  }
  const uint32_t start = CodeStart(cpu, b.codeObject);
  cpu.writeObject(b.codeObject, start, spec.code.data(), spec.code.size());
  cpu.markProgram(b.codeObject);

  uint8_t h[12] = {};
  cpu.readObject(b.pso, 52, h, sizeof h);
  const uint64_t at = LoadLE(h, 4) + LoadLE(h + 8, 4) + 8;
  std::vector<uint8_t> image(StandardContextBytes(spec.x32));
  cpu.readObject(b.pso, at, image.data(), image.size());
  StoreLE(&image[0], spec.taskId, 2);
  image[2] = 0xF0;                       // messages, switching, interrupts, system errors enabled; CPL 0
  image[3] = spec.x32 ? 0x08 : 0x00;     // main code; instruction set 1 (X32) or 0 (X16)
  StoreLE(&image[8], start, 8);              // IP
  const size_t regs = spec.x32 ? 32 : 16;
  std::fill(image.begin() + 0x50, image.begin() + static_cast<ptrdiff_t>(0x50 + 24 * regs), uint8_t{0});
  cpu.writeObject(b.pso, at, image.data(), image.size());
  if (spec.running) cpu.runProcess(b.codeObject);
  return b;
}

std::vector<BuiltProcess> BuildDemoProcesses(Cpu& cpu) {
  std::vector<BuiltProcess> out;
  auto add = [&](const std::string& name, bool x32, uint16_t task) {
    // The code goes where the process's code will start: build with a
    // placeholder first, then with the real start.
    ProgramSpec spec{name, x32, x32 ? demo32(0) : demo16(0), task, true};
    auto b = AddProgramProcess(cpu, spec);
    if (!b) return;
    const uint32_t start = CodeStart(cpu, b->codeObject);
    const std::vector<uint8_t> code = x32 ? demo32(start) : demo16(start);
    cpu.writeObject(b->codeObject, start, code.data(), code.size());
    out.push_back(*b);
  };
  if (cpu.number() == 1) {
    add("Demo16", false, 0x0120);
    add("Demo32", true, 0x0121);
  } else if (cpu.number() == 2) {
    add("Demo16", false, 0x0220);
  }
  return out;
}

}  // namespace tv::sim
