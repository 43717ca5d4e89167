/*
 * Gives a simulated CPU its system content and reports on it: handler processes, interrupt
 * entries, the error log, a larger descriptor table and a status text. All state lives in the
 * CPU's registers and objects, so each function reads it afresh and keeps nothing between calls.
 * BuildSystemContent creates the handlers first, because the interrupt entries and the sample log
 * records carry their PSO selectors. The error log is a ring whose write index is stored in the
 * log object itself.
 */
#include "sim/world_system.h"

#include <algorithm>
#include <cstring>

#include "link/text_parse.h"
#include "sim/little_endian.h"

namespace tv::sim {

namespace {

constexpr uint64_t kUnit = 32;

uint64_t registerField(const Cpu& cpu, size_t offset, size_t bytes) {
  const SystemRegisters r = cpu.systemRegisters();
  return LoadLE(r.data() + offset, bytes);
}

// Cuts the name to leave room for the terminating zero, so a 58-byte field holds at most 57
// characters. `size` must be at least 1, or `size - 1` wraps around.
void putName(uint8_t* field, size_t size, const std::string& name) {
  const size_t n = std::min(name.size(), size - 1);
  std::memcpy(field, name.data(), n);
  field[n] = 0;
}

// A handler process: its PSO and its code object, both owned by the PSO.
HandlerProcess makeHandler(Cpu& cpu, const std::string& name, uint16_t taskId, std::vector<ExportDef> exports,
                           uint32_t seedTag) {
  HandlerProcess h;
  h.name = name;
  h.exports = std::move(exports);

  ObjectRequest pso;
  pso.size = 4096;
  pso.attributes = kAttrRE | kAttrWE;
  pso.taskId = taskId;
  auto psoSel = cpu.createObject(pso);
  ObjectRequest code;
  code.size = 2048;
  code.attributes = kAttrRE | kAttrWE;
  code.taskId = taskId;
  code.seed = ObjectSeed(cpu.number(), seedTag);
  auto codeSel = cpu.createObject(code);
  // The code object stores the PSO's selector and the PSO's export table stores the code object's,
  // so nothing is written until both exist.
  if (!psoSel || !codeSel) return h;
  h.pso = *psoSel;
  h.codeObject = *codeSel;
  // Sizes both images: three exports give a code object image of 128 + 192 + 96 = 416 bytes and
  // add 24 bytes to the PSO's.
  const uint32_t e = static_cast<uint32_t>(h.exports.size());

  // The code object: header at 72..127, export records from 128, then one object record.
  std::vector<uint8_t> head(128 + 64 * e + 96, 0);
  StoreLE(&head[72], h.pso, 4);
  StoreLE(&head[76], taskId | (0xFu << 20), 4);  // CPL 0, errors, interrupts, switching and messages enabled
  StoreLE(&head[80], 0x100, 4);                   // starting offset
  StoreLE(&head[84], 0x800, 4);                   // maximum memory, units of 32 bytes
  StoreLE(&head[88], 16, 4);                      // maximum objects
  StoreLE(&head[92], 1024, 4);                    // system stack, bytes
  StoreLE(&head[96], 62, 4);                      // activation timer, units of 0.2 µs
  StoreLE(&head[100], 8, 2);
  StoreLE(&head[102], 16, 2);
  for (int k = 0; k < 4; ++k) StoreLE(&head[104 + 2 * static_cast<size_t>(k)], 0x20, 2);
  StoreLE(&head[112], e, 2);
  StoreLE(&head[114], 0, 2);
  for (uint32_t i = 0; i < e; ++i) {
    const ExportDef& x = h.exports[i];
    uint8_t* r = &head[128 + 64 * i];
    putName(r, 58, x.name);
    r[58] = 0;  // object index: the first object record
    // Bits 0-1 hold the privilege level, 2-3 the type, 4-6 the enables and 7 the requester flag.
    // SetPeriod, with 1, 1, 0b101 and true, gives 0xD5.
    r[59] = static_cast<uint8_t>((x.pl & 3u) | ((x.type & 3u) << 2) | ((x.enables & 7u) << 4) |
                                 (x.fromRequester ? 0x80u : 0u));
    StoreLE(r + 60, x.offset, 4);
  }
  // Follows the last export record directly: with two exports it starts at 256.
  uint8_t* objectRecord = &head[128 + 64 * e];
  putName(objectRecord, 60, name + " code");
  StoreLE(objectRecord + 60, h.codeObject, 4);
  StoreLE(objectRecord + 64, 3, 4);  // 96 bytes
  cpu.writeObject(h.codeObject, 0, head.data(), head.size());

  // The PSO header and its export table.
  std::vector<uint8_t> p(kPsoExportTableOffset + 8 * e, 0);
  StoreLE(&p[0], 62, 2);
  StoreLE(&p[4], 0x700, 4);
  StoreLE(&p[8], 14, 4);
  StoreLE(&p[12], kPsoExportTableOffset, 4);
  StoreLE(&p[16], e, 4);
  StoreLE(&p[20], 0x300, 4);
  StoreLE(&p[24], 0, 4);
  StoreLE(&p[28], 0x340, 4);
  StoreLE(&p[32], 8, 2);
  StoreLE(&p[40], 0x380, 4);
  StoreLE(&p[44], 16, 2);
  StoreLE(&p[52], 0x400, 4);
  StoreLE(&p[56], 592, 4);
  StoreLE(&p[60], 0, 4);
  for (uint32_t i = 0; i < e; ++i) {
    const ExportDef& x = h.exports[i];
    uint8_t* entry = &p[kPsoExportTableOffset + 8 * i];
    StoreLE(entry, x.offset, 4);
    // The low 24 bits are the code object's selector, and the top byte equals the flag byte of the
    // matching export record. Flags 0xD5 and selector 0x123 give 0xD5000123. The mask keeps the
    // selector out of the flags.
    StoreLE(entry + 4,
        (h.codeObject & 0xFFFFFFu) | ((x.pl & 3u) << 24) | ((x.type & 3u) << 26) | (uint32_t{x.enables & 7u} << 28) |
            (x.fromRequester ? 0x80000000u : 0u),
        4);
  }
  cpu.writeObject(h.pso, 0, p.data(), p.size());

  // Owned by the PSO; the code object is read-only once written.
  DescriptorEntry psoEntry = *cpu.entry(h.pso);
  psoEntry.owner = h.pso;
  cpu.setEntry(h.pso, psoEntry);
  DescriptorEntry codeEntry = *cpu.entry(h.codeObject);
  codeEntry.owner = h.pso;
  // The new type byte leaves out kAttrWE, so this has to come after the contents are written.
  codeEntry.typeByte = TypeByte(EntryType::Object, kAttrRE, 0);
  cpu.setEntry(h.codeObject, codeEntry);
  return h;
}

}  // namespace

// ----- error log -----

unsigned ErrorLogWriteIndex(const Cpu& cpu) {
  // The modulo keeps the slot in range whatever number the log object holds.
  uint8_t b[4] = {};
  cpu.readObject(sel::ErrorLog, kErrorLogWriteIndexOffset, b, sizeof b);
  return static_cast<unsigned>(LoadLE(b, 4) % kErrorLogSlots);
}

// Writes the record at the current index, then moves the index on, wrapping from the last slot to
// 0, so a full log loses its oldest record first. Returns the slot written.
unsigned RecordSystemError(Cpu& cpu, const SystemError& error) {
  const unsigned slot = ErrorLogWriteIndex(cpu);
  uint8_t record[8];
  StoreLE(record, error.selector, 4);
  // The process selector takes three bytes, which leaves the eighth byte of the record for the
  // code.
  StoreLE(record + 4, error.process & 0xFFFFFFu, 3);
  record[7] = error.code;
  cpu.writeObject(sel::ErrorLog, uint64_t{slot} * 8, record, sizeof record);
  uint8_t next[4];
  StoreLE(next, (slot + 1) % kErrorLogSlots, 4);
  cpu.writeObject(sel::ErrorLog, kErrorLogWriteIndexOffset, next, sizeof next);
  return slot;
}

SystemError ErrorLogSlot(const Cpu& cpu, unsigned slot) {
  uint8_t r[8] = {};
  cpu.readObject(sel::ErrorLog, uint64_t{slot % kErrorLogSlots} * 8, r, sizeof r);
  return {static_cast<uint32_t>(LoadLE(r, 4)), static_cast<uint32_t>(LoadLE(r + 4, 3)), r[7]};
}

// Translates a failed access into an error code and logs it against the process that CPSR names. A
// successful access leaves the log alone.
void NoteAccessError(Cpu& cpu, uint32_t selector, Access access, bool /*write*/) {
  uint8_t code = 0;
  switch (access) {
    case Access::Ok: return;
    case Access::NoObject: code = errcode::InvalidSelector; break;
    case Access::OutOfRange: code = errcode::ObjectLimit; break;
    case Access::Denied: code = errcode::ReadWrite; break;
  }
  RecordSystemError(cpu, {selector, static_cast<uint32_t>(registerField(cpu, reg::CPSR, 3)), code});
}

// ----- interrupt table -----

bool SetInterruptEntry(Cpu& cpu, uint32_t index, uint32_t pso, uint32_t procedureIndex) {
  // The two bytes at INTCR + 4 hold the number of entries, and the three at INTCR the table's
  // selector. CoreStatusReport reads the same fields.
  if (index >= registerField(cpu, reg::INTCR + 4, 2)) return false;
  uint8_t e[8] = {};
  StoreLE(e, pso & 0xFFFFFFu, 3);
  StoreLE(e + 4, procedureIndex & 0xFFFFFFu, 3);
  const uint32_t table = static_cast<uint32_t>(registerField(cpu, reg::INTCR, 3));
  return cpu.writeObject(table, uint64_t{index} * 8, e, sizeof e) == Access::Ok;
}

// ----- building -----

std::vector<HandlerProcess> BuildSystemContent(Cpu& cpu) {
  std::vector<HandlerProcess> handlers;
  handlers.push_back(makeHandler(cpu, "TimerService", 0x0002,
                                 {{"TimerTick", 0, 0, 0, false, 0x100}, {"SetPeriod", 1, 1, 0b101, true, 0x180}},
                                 0x7F0001));
  handlers.push_back(makeHandler(cpu, "LinkService", 0x0003,
                                 {{"LinkError", 0, 0, 0b010, false, 0x200},
                                  {"LinkUp", 0, 0, 0, false, 0x240},
                                  {"Route", 3, 2, 0b111, true, 0x300}},
                                 0x7F0002));
  // These references are taken only after both handlers are in the vector, since another push_back
  // could move the elements and leave them dangling.
  const HandlerProcess& timer = handlers[0];
  const HandlerProcess& link = handlers[1];
  // Interrupts 0 (timer), 1 and 2 (link error, link up) and 12 (routed message); the rest unused.
  SetInterruptEntry(cpu, 0, timer.pso, 0);
  // The last argument is an index into the handler's export list: for LinkService 0 is LinkError,
  // 1 LinkUp and 2 Route.
  SetInterruptEntry(cpu, 1, link.pso, 0);
  SetInterruptEntry(cpu, 2, link.pso, 1);
  SetInterruptEntry(cpu, 12, link.pso, 2);

  // What the CPU logged while it started.
  RecordSystemError(cpu, {sel::ReadOnly, sel::KernelPso, errcode::ReadWrite});
  RecordSystemError(cpu, {0x07, link.pso, errcode::InvalidSelector});
  // Codes combine as bits, so one record can report two conditions; the cast is needed because `|`
  // yields an int.
  RecordSystemError(cpu, {0x0C, timer.pso, static_cast<uint8_t>(errcode::ObjectLimit | errcode::ReadWrite)});
  return handlers;
}

// Moves the table to a larger place cut from free memory, keeping every selector valid because the
// old entries are copied to the same indices. The limit must grow and must fit the three bytes the
// DTR has for it. Returns false, with nothing changed, when no free segment is large enough.
bool GrowDescriptorTable(Cpu& cpu, uint32_t limit) {
  const uint32_t old = cpu.descriptorTableLimit();
  if (limit <= old || limit > 0xFFFFFFu) return false;
  // The largest free segment gives up the table's room from its end.
  uint32_t donor = 0;
  uint64_t donorUnits = 0;
  // Starts at 1 because 0 stands for no donor. Among segments of equal size the first one found is
  // kept.
  for (uint32_t s = 1; s < old; ++s) {
    auto e = cpu.entry(s);
    if (e && e->type() == EntryType::FreeSegment && e->upperLimit > donorUnits) {
      donor = s;
      donorUnits = e->upperLimit;
    }
  }
  if (donor == 0 || donorUnits < limit) return false;  // one unit of 32 bytes per entry

  DescriptorEntry free = *cpu.entry(donor);
  // A free segment at unit 1000 with 500 units and a new limit of 64 puts the table at unit 1436,
  // and units 1000 to 1435 stay free.
  const uint64_t base = free.base + free.upperLimit - limit;
  std::vector<uint8_t> entries(size_t{old} * kDescriptorSize);
  cpu.readPhysical(cpu.descriptorTableAddress(), entries.data(), entries.size());
  // The zero fill comes before the copy, so the entries from `old` up to the new limit start out
  // empty.
  cpu.memory().lay(base * kUnit, uint64_t{limit} * kDescriptorSize, Fill::constant(0));
  cpu.writePhysical(base * kUnit, entries.data(), entries.size());

  // The registers switch to the new table before any entry is edited; edits made earlier would
  // land in the old table after its contents had been copied.
  SystemRegisters r = cpu.systemRegisters();
  StoreLE(&r[reg::DTR], base, 5);
  StoreLE(&r[reg::DTR + 5], limit, 3);
  cpu.setSystemRegisters(r);

  DescriptorEntry table = *cpu.entry(sel::DescriptorTable);
  table.base = base;
  table.upperLimit = limit;  // limit × 32 bytes, in units of 32 bytes
  cpu.setEntry(sel::DescriptorTable, table);
  free.upperLimit -= limit;
  // A donor that is used up becomes an empty entry instead of a free segment of size zero.
  cpu.setEntry(donor, free.upperLimit > 0 ? free : DescriptorEntry{});
  cpu.updateFreeMemory();
  return true;
}

// ----- the status report -----

std::string CoreStatusReport(const World& world, const Cpu& cpu) {
  const SystemRegisters r = cpu.systemRegisters();
  // Indexed with three bits of the CSR, so all eight values need a text.
  static const char* const states[] = {"Main code processing",      "Sleep state",
                                       "Exception processing",      "Interrupt processing",
                                       "System message processing", "Regular message processing",
                                       "Undefined",                 "Undefined"};
  const uint32_t limit = cpu.descriptorTableLimit();
  uint32_t inUse = 0, freeSegments = 0;
  for (uint32_t s = 1; s < limit; ++s) {
    auto e = cpu.entry(s);
    if (!e) break;
    if (e->type() == EntryType::Object || e->type() == EntryType::Stream) ++inUse;
    if (e->type() == EntryType::FreeSegment) ++freeSegments;
  }
  const uint32_t interrupts = static_cast<uint32_t>(LoadLE(&r[reg::INTCR + 4], 2));
  const uint32_t intTable = static_cast<uint32_t>(LoadLE(&r[reg::INTCR], 3));
  uint32_t handled = 0;
  for (uint32_t i = 0; i < interrupts; ++i) {
    uint8_t e[8] = {};
    // An unreadable entry ends the count, which then covers only the entries before it.
    if (cpu.readObject(intTable, uint64_t{i} * 8, e, sizeof e) != Access::Ok) break;
    // An entry counts as handled when its PSO selector, the first three bytes, is not zero.
    handled += LoadLE(e, 3) != 0;
  }
  unsigned logged = 0;
  for (unsigned s = 0; s < kErrorLogSlots; ++s) {
    const SystemError e = ErrorLogSlot(cpu, s);
    // A slot that is zero throughout counts as empty.
    logged += (e.selector | e.process | e.code) != 0;
  }
  // Bit 6 says the link is up, bit 5 that it has errors, and bits 3-4 select 8, 16, 32 or 64 for
  // the second number. 0x52 reads "2x32 up" and 0x72 "2x32 errors".
  auto linkText = [&](const char* name, uint8_t l) {
    std::string t = name;
    if (!(l & 0x40)) return t + " down";
    return t + " " + std::to_string(l & 7u) + "x" + std::to_string(8u << ((l >> 3) & 3u)) +
           ((l & 0x20) ? " errors" : " up");
  };

  std::string text;
  auto line = [&](const std::string& s) { text += s + "\r\n"; };
  line("Core " + Hex(cpu.number(), 2) +
       (cpu.number() == world.attachedCpu() ? ", attached to the host link"
                                            : ", reached through core " + Hex(world.attachedCpu(), 2)));
  line(std::string("State: ") + states[r[reg::CSR + 3] & 7u] + ", CPL " + std::to_string((r[reg::CSR + 2] >> 2) & 3u) +
       ", Task ID " + Hex(LoadLE(&r[reg::CSR], 2), 4));
  line("Descriptors: " + std::to_string(inUse) + " objects in " + std::to_string(limit) + " entries, " +
       std::to_string(freeSegments) + " free segments");
  // TFMR counts units of 32 bytes, so a value of 1000 is shown as 32000.
  line("Free memory: " + std::to_string(LoadLE(&r[reg::TFMR], 5) * kUnit) + " of " + std::to_string(cpu.ramBytes()) +
       " bytes");
  line("Processes active: " + std::to_string(LoadLE(&r[reg::PLR + 6], 2)));
  line("Interrupts: " + std::to_string(handled) + " of " + std::to_string(interrupts) + " handled, service " +
       ((r[reg::INTCR + 3] & 0x80) ? "enabled" : "disabled"));
  line("Error log: " + std::to_string(logged) + " records");
  line("Links: " + linkText("N", r[reg::MPCR + 4]) + ", " + linkText("E", r[reg::MPCR + 5]) + ", " +
       linkText("S", r[reg::MPCR + 6]) + ", " + linkText("W", r[reg::MPCR + 7]));
  // The report is capped at 500 bytes, so a long one can stop in the middle of its last line.
  if (text.size() > 500) text.resize(500);
  return text;
}

}  // namespace tv::sim
