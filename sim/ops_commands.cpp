/*
 * Turns parsed command arguments into changes of the simulated CPU and builds the reply text.
 * Arguments are checked first, then the process registry, object table or flash store does the
 * work, and the outcome is folded into a fixed reply form. The process commands find their target
 * by its code object's selector, and its PSO selector, zero when there is none, decides which of
 * them may proceed. Replies that take a status byte append it last.
 */
#include "sim/ops_commands.h"

#include <algorithm>
#include <cstring>

#include "link/text_parse.h"
#include "sim/flash.h"
#include "sim/little_endian.h"
#include "sim/world_processes.h"

namespace tv::sim {

namespace {

bool hexArg(const std::string& text, size_t maxDigits, uint64_t& value) {
  auto isHex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); };
  // The digit limit keeps the value within the field's width, for example 6 digits for a 24-bit
  // selector. On failure value is left untouched.
  if (text.empty() || text.size() > maxDigits || !std::all_of(text.begin(), text.end(), isHex)) return false;
  value = HexToInt64(text);
  return true;
}

std::string okOrError(bool ok, uint8_t status) {
  std::string out = ok ? "\nOK\r\n" : "\nER\r\n";
  out.push_back(static_cast<char>(status));
  return out;
}

std::optional<ProcessInfo> listedProcess(const Cpu& cpu, uint32_t selector) {
  for (const ProcessInfo& p : Processes(cpu))
    if (p.codeObject == selector) return p;
  return std::nullopt;
}

// The PSO a process gets: what its code object's header says of task,
// privilege, queues and stacks, its export and import counts, its object
// records, and one X16 context frame carrying the parameter.
ProcessSpec specFromCode(const Cpu& cpu, const ProcessInfo& p, uint32_t parameter) {
  ProcessSpec s;
  s.name = p.name;
  const uint64_t size = cpu.objectLength(p.codeObject).value_or(0);
  std::vector<uint8_t> c(static_cast<size_t>(size), 0);
  if (!c.empty()) cpu.readObject(p.codeObject, 0, c.data(), c.size());
  // A code object too short to hold the whole header leaves the spec at its defaults, apart from
  // the name and the frame.
  if (c.size() >= 128) {
    // The task is in bits 0 to 15 and the privilege in bits 18 and 19: 000C0010h gives task 10h
    // and privilege 3.
    const uint32_t word = static_cast<uint32_t>(LoadLE(&c[76], 4));
    s.taskId = static_cast<uint16_t>(word);
    s.cpl = (word >> 18) & 3u;
    // This and the limits below bound what a code object's header can ask for, whatever its fields
    // hold.
    s.systemQueue = static_cast<uint16_t>(std::min<uint64_t>(LoadLE(&c[100], 2), 256));
    s.regularQueue = static_cast<uint16_t>(std::min<uint64_t>(LoadLE(&c[102], 2), 256));
    for (size_t k = 0; k < 4; ++k) s.programStacks[k] = static_cast<uint16_t>(std::min<uint64_t>(LoadLE(&c[104 + 2 * k], 2), 1024));
    s.exports.resize(std::min<uint64_t>(LoadLE(&c[112], 2), 64));
    s.imports.resize(std::min<uint64_t>(LoadLE(&c[114], 2), 64));
    // Object records follow the tables: name (60), selector, size in units.
    for (uint64_t at = 128 + 64 * s.exports.size() + 128 * s.imports.size(); at + 68 <= c.size();) {
      // The first record's place depends on the capped table counts: 2 exports and 1 import put it
      // at 128 + 128 + 128 = 384.
      const uint32_t units = static_cast<uint32_t>(LoadLE(&c[at + 64], 4));
      // A record needs 68 bytes, hence at least 3 units of 32. The test also stops a size of 0
      // from looping forever, and a record that would pass the end closes the list.
      if (units < 3 || at + uint64_t{units} * 32 > c.size()) break;
      s.records.push_back({std::string(reinterpret_cast<const char*>(&c[at]), strnlen(reinterpret_cast<const char*>(&c[at]), 60)), units});
      at += uint64_t{units} * 32;
    }
  }
  s.frames = {{false, 0, parameter}};
  return s;
}

std::string argText(const std::string& text) {
  // The command line after the word and its blank, without the CR.
  if (text.size() < 4) return {};
  // Skips two letters and the blank and drops the final CR: of the 8 characters in "RF NAME" plus
  // CR, the 4 from position 3 on remain.
  return text.substr(3, text.size() - 4);
}

std::string message(const std::string& m) { return "\r\n" + m + "\r\n"; }

}  // namespace

std::string CreateProcessReply(Cpu& cpu, const std::vector<std::string>& args, uint8_t status) {
  uint64_t selector = 0, parameter = 0;
  // The parameter may be left out: it is 0 then.
  bool ok = (args.size() == 1 || args.size() == 2) && hexArg(args[0], 6, selector) &&
            (args.size() == 1 || hexArg(args[1], 8, parameter));
  const auto p = ok ? listedProcess(cpu, static_cast<uint32_t>(selector)) : std::nullopt;
  // A process that already has a PSO is refused. CreateProcessObjects reports failure as 0, so
  // either case ends in the error reply.
  ok = p && p->pso == 0 &&
       CreateProcessObjects(cpu, p->codeObject, specFromCode(cpu, *p, static_cast<uint32_t>(parameter))) != 0;
  return okOrError(ok, status);
}

std::string KillProcessReply(Cpu& cpu, const std::vector<std::string>& args, uint8_t status) {
  uint64_t selector = 0;
  bool ok = args.size() == 1 && hexArg(args[0], 6, selector);
  const auto p = ok ? listedProcess(cpu, static_cast<uint32_t>(selector)) : std::nullopt;
  const auto active = ActiveProcesses(cpu);
  // The process must have a PSO and must not be active; nothing is freed before both are known.
  ok = p && p->pso != 0 && std::find(active.begin(), active.end(), p->pso) == active.end();
  if (ok) {
    for (uint32_t s = 1; s < cpu.descriptorTableLimit(); ++s) {
      // The entry is looked up anew on each pass, since freeing an object changes the table.
      // Entries with a lower link are passed over, so freeObject gets the first entry of a linked
      // object and not its later parts.
      const auto e = cpu.entry(s);
      if (e && e->type() == EntryType::Object && e->owner == p->pso && e->lowerLink == 0) cpu.freeObject(s);
    }
    // The PSO goes last, after the objects that name it as their owner.
    ok = DeleteObjectCommand(cpu, p->pso);
  }
  return okOrError(ok, status);
}

bool ProcessStateCommand(Cpu& cpu, bool run, uint32_t selector) {
  const auto p = listedProcess(cpu, selector);
  if (!p) return true;
  // Without a PSO there is nothing to run, so RP fails, while SP has nothing to stop and succeeds.
  if (p->pso == 0) return !run;
  return SetProcessActive(cpu, p->pso, run);
}

std::string CreateObjectReply(Cpu& cpu, const std::vector<std::string>& args, uint8_t status) {
  uint64_t attributes = 0, task = 0;
  uint64_t size = 0;
  bool ok = args.size() == 3 && !args[0].empty() && args[0].size() <= 10 &&
            std::all_of(args[0].begin(), args[0].end(), [](char c) { return c >= '0' && c <= '9'; }) &&
            hexArg(args[1], 2, attributes) && hexArg(args[2], 4, task);
  std::optional<uint32_t> created;
  if (ok) {
    // Cannot throw: the text was checked to be 1 to 10 decimal digits, which fits 64 bits.
    size = std::stoull(args[0]);
    ObjectRequest r;
    r.size = size;
    // One argument byte carries two fields: 9Ch gives attributes 90h and, from bits 2 and 3,
    // privilege 3.
    r.attributes = static_cast<uint8_t>(attributes & 0xF0u);
    r.dpl = (attributes >> 2) & 3u;
    r.taskId = static_cast<uint16_t>(task);
    r.owner = sel::KernelPso;
    if (size > 0) {
      created = cpu.createObject(r);
    } else {
      // An object of no bytes: an entry without a segment of memory.
      for (uint32_t s = sel::FirstUser; s < cpu.descriptorTableLimit() && !created; ++s) {
        if (cpu.entry(s)->type() != EntryType::Free) continue;
        DescriptorEntry e;
        e.taskId = r.taskId;
        e.typeByte = TypeByte(EntryType::Object, r.attributes, r.dpl);
        e.owner = r.owner;
        cpu.setEntry(s, e);
        created = s;
      }
    }
  }
  // A failed request prints selector 0, so both outcomes have the same 16-digit field.
  std::string out = (created ? "\nOK " : "\nER ") + Hex(created.value_or(0), 16) + "\r\n";
  out.push_back(static_cast<char>(status));
  return out;
}

std::string FileListReply(const Cpu& cpu, uint8_t status) {
  std::string list;
  for (const FlashFile& f : FlashFiles(cpu)) list += f.name + "\r\n";
  // The length counts the line ends but not the status byte: files A and BC give 3 + 4 = 7.
  std::string out = "\n" + Hex(list.size(), 16) + "\r\n" + list;
  out.push_back(static_cast<char>(status));
  return out;
}

std::string FlashCommandReply(Cpu& cpu, const std::string& word, const std::string& text, uint8_t status) {
  const std::string rest = argText(text);
  std::string m;
  if (word == "WF") {
    // Only the first blank separates, so "001234 MY FILE" gives selector 1234h and the name "MY
    // FILE".
    const size_t blank = rest.find(' ');
    uint64_t selector = 0;
    if (blank == std::string::npos || !hexArg(rest.substr(0, blank), 6, selector)) {
      m = "No object";
    } else {
      m = SaveFlashFile(cpu, static_cast<uint32_t>(selector), rest.substr(blank + 1));
    }
  } else if (word == "RF") {
    m = LoadFlashFile(cpu, rest);
  } else {
    // Any word other than WF and RF ends up here and is treated as an erase, so the caller must
    // pass only the flash commands it means.
    m = EraseFlash(cpu, rest);
  }
  std::string out = message(m);
  out.push_back(static_cast<char>(status));
  return out;
}

// The record is marked deleted at once, before the message is returned; only the status byte comes
// later.
std::string DeleteFileMessage(Cpu& cpu, const std::string& text) { return message(DeleteFlashFile(cpu, argText(text))); }

}  // namespace tv::sim
