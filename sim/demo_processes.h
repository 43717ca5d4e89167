// Processes whose code objects hold real code for the demonstration
// instruction sets (examples/x16.isa, examples/x32.isa), and small assemblers
// for those sets. The built-in world runs one such process per mode on CPU 01
// and one on CPU 02 (docs/sim.md); tests build their own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/world.h"
#include "sim/world_processes.h"

namespace tv::sim {

struct ProgramSpec {
  std::string name;
  bool x32 = false;
  std::vector<uint8_t> code;  // placed at the code object's starting offset
  uint16_t taskId = 0x0120;
  bool running = true;  // active and in the run set
};

// A process with one X16 or X32 context frame whose IP is the start of its
// code, registers and flags zero, the stack pointer of CPL 0 at the top of
// its stack object. Its code object is writable, so a debugger can write
// breakpoints into it. The context names instruction set 0 (X16) or 1 (X32).
std::optional<BuiltProcess> AddProgramProcess(Cpu& cpu, const ProgramSpec& spec);
// The code object offset where a process's code starts (its header at 80).
uint32_t CodeStart(const Cpu& cpu, uint32_t codeObject);
// The demonstration processes of the built-in world: CPU 01 "Demo16" and
// "Demo32", CPU 02 "Demo16"; other CPUs none.
std::vector<BuiltProcess> BuildDemoProcesses(Cpu& cpu);

// ----- assemblers: one instruction each, as little-endian bytes -----

namespace asm16 {
std::vector<uint8_t> word(uint32_t w, unsigned bytes = 2);
enum Cond : unsigned { ZF = 0, CF = 1, SF = 2, OF = 3, IF = 4, NF = 5, DBF = 6, AL = 7 };
inline std::vector<uint8_t> ret() { return word(0x0FF0); }
inline std::vector<uint8_t> halt() { return word(0x1FF0); }
inline std::vector<uint8_t> bkpt() { return word(0x2FF0); }
inline std::vector<uint8_t> nop() { return word(0x3FF0); }
inline std::vector<uint8_t> jmp(unsigned rn) { return word(0x0BF0 | rn << 12); }
inline std::vector<uint8_t> call(unsigned rn) { return word(0x0CF0 | rn << 12); }
inline std::vector<uint8_t> push(unsigned rn) { return word(0x0DF0 | rn << 12); }
inline std::vector<uint8_t> pop(unsigned rn) { return word(0x0EF0 | rn << 12); }
// op: 0 MOV, 1 ADD, 2 SUB, 3 CMP, 4 AND, 5 OR, 6 XOR
inline std::vector<uint8_t> alu(unsigned op, unsigned rd, unsigned rs) { return word(op << 12 | rs << 8 | rd << 4 | 4); }
// op: 0 MOV, 1 ADD, 2 SUB, 3 CMP with a 4-bit constant
inline std::vector<uint8_t> imm4(unsigned op, unsigned rd, unsigned k) { return word(op << 12 | (k & 15) << 8 | rd << 4 | 5); }
// op: 0 MOV, 1 ADD, 3 CMP with a 16-bit constant (sign-extended)
inline std::vector<uint8_t> imm16(unsigned op, unsigned rn, int k) {
  return word(static_cast<uint32_t>(0xFC | op << 8 | rn << 12) | (static_cast<uint32_t>(k) & 0xFFFF) << 16, 4);
}
// Distances in words from the instruction itself.
inline std::vector<uint8_t> callRel(int words) { return word(0x08FC | (static_cast<uint32_t>(words) & 0xFFFF) << 16, 4); }
inline std::vector<uint8_t> branch(unsigned cond, bool whenClear, unsigned rd, int words) {
  return word(2 | rd << 4 | cond << 8 | (whenClear ? 0x800u : 0u) | (static_cast<uint32_t>(words) & 15) << 12);
}
inline std::vector<uint8_t> branchFar(unsigned cond, bool whenClear, unsigned rd, int words) {
  return word(0x1002 | rd << 4 | cond << 8 | (whenClear ? 0x800u : 0u) | (static_cast<uint32_t>(words) & 0xFFFF) << 16, 4);
}
// Back to `words` (negative, -256..-1) words from the loop instruction.
inline std::vector<uint8_t> loop(unsigned rn, int words) { return word(1 | (static_cast<uint32_t>(256 + words) & 0xFF) << 4 | rn << 12); }
inline std::vector<uint8_t> br(int words) { return word(0x5C | (static_cast<uint32_t>(words) & 0x1FF) << 7); }
}  // namespace asm16

namespace asm32 {
std::vector<uint8_t> word(uint32_t w);
inline std::vector<uint8_t> ret() { return word(0xC8); }
inline std::vector<uint8_t> halt() { return word(0xC9); }
inline std::vector<uint8_t> bkpt() { return word(0xCC); }
inline std::vector<uint8_t> nop() { return word(0x90); }
inline std::vector<uint8_t> jmp(unsigned rd) { return word(0xC2 | rd << 24); }
inline std::vector<uint8_t> call(unsigned rd) { return word(0xC3 | rd << 24); }
inline std::vector<uint8_t> push(unsigned rd) { return word(0xD0 | rd << 24); }
inline std::vector<uint8_t> pop(unsigned rd) { return word(0xD1 | rd << 24); }
// op: 1 MOV, 2 ADD, 3 SUB, 4 CMP, 5 AND, 6 OR, 7 XOR
inline std::vector<uint8_t> alu(unsigned op, unsigned rd, unsigned rs) { return word(op | rs << 16 | rd << 24); }
// op: 0x11 MOV, 0x12 ADD, 0x13 SUB, 0x14 CMP with a 16-bit constant
inline std::vector<uint8_t> imm16(unsigned op, unsigned rd, int k) {
  return word(op | (static_cast<uint32_t>(k) & 0xFFFF) << 8 | rd << 24);
}
inline std::vector<uint8_t> branch(unsigned cond, bool whenClear, unsigned rd, int words) {
  return word((whenClear ? 0xC5u : 0xC4u) | (static_cast<uint32_t>(words) & 0xFFFF) << 8 | rd << 24 | cond << 29);
}
inline std::vector<uint8_t> loop(unsigned rd, int words) { return word(0xC6 | (static_cast<uint32_t>(words) & 0xFFFF) << 8 | rd << 24); }
inline std::vector<uint8_t> br(int words) { return word(0xCA | (static_cast<uint32_t>(words) & 0xFFFFFF) << 8); }
inline std::vector<uint8_t> callRel(int words) { return word(0xCB | (static_cast<uint32_t>(words) & 0xFFFFFF) << 8); }
}  // namespace asm32

// Joins instructions into one code block.
std::vector<uint8_t> Program(std::initializer_list<std::vector<uint8_t>> parts);

}  // namespace tv::sim
