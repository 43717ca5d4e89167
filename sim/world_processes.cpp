/*
 * Builds processes as bytes inside a simulated CPU and reads them back from there. Two lists live
 * in CPU memory: the registry, which names code objects, and the process table found through PLR,
 * which holds the PSOs of active processes. A code object points to its PSO at offset 72, and that
 * field joins the two. Building goes in passes, first the code objects and PSOs, then the objects
 * a PSO owns, then the contents, because the contents hold the selectors of the others. Deletion
 * has to keep the registry, the table and that field in step.
 */
#include "sim/world_processes.h"

#include <algorithm>
#include <cstring>

#include "sim/little_endian.h"

namespace tv::sim {

namespace {

constexpr uint64_t kUnit = 32;
// The fixed header of a code object; its export table starts at this offset.
constexpr uint32_t kCodeTables = 128;
constexpr uint32_t kPsoHeader = 64;
constexpr size_t kProcessTableCapacity = 32;  // entries of the "Process table" object (128 bytes)

// Cuts a long name to size - 1 characters and ends it with a zero. The bytes behind the zero are
// not cleared, so the buffer should be zeroed before, and size must be at least 1.
void putName(uint8_t* field, size_t size, const std::string& name) {
  const size_t n = std::min(name.size(), size - 1);
  std::memcpy(field, name.data(), n);
  field[n] = 0;
}

// Rounds up to a multiple of 32: 33 becomes 64, while 0 and 32 stay.
uint64_t align32(uint64_t v) { return (v + 31) / 32 * 32; }

// Deterministic register contents.
uint64_t mix(uint64_t x) {
  // Depends on x alone, and the unsigned arithmetic wraps, so the same process gets the same
  // register contents in each run.
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// Writes into an object whatever its attributes (the kernel loading a
// read-only code object).
void writeForced(Cpu& cpu, uint32_t selector, uint64_t offset, const std::vector<uint8_t>& bytes) {
  auto segs = cpu.segments(selector);
  if (segs.empty() || bytes.empty()) return;
  // Permission is tested on the first segment only, so switching WE on there opens the whole
  // object. The saved byte must go back afterwards, or the code object would stay writable.
  DescriptorEntry e = *cpu.entry(segs.front());
  const uint8_t saved = e.typeByte;
  e.typeByte |= kAttrWE;
  cpu.setEntry(segs.front(), e);
  cpu.writeObject(selector, offset, bytes.data(), bytes.size());
  e.typeByte = saved;
  cpu.setEntry(segs.front(), e);
}

uint16_t registryCount(const Cpu& cpu) {
  uint8_t b[4] = {};
  cpu.readPhysical(kProcessRegistryAddress, b, sizeof b);
  // The count lies in simulated memory that physical writes can change, so it is capped before it
  // is used to walk the records.
  return static_cast<uint16_t>(std::min<uint64_t>(LoadLE(b, 4), kProcessRegistryCapacity));
}

struct RegistryRecord {
  uint32_t code = 0;
  std::string name;
};

std::vector<RegistryRecord> registry(const Cpu& cpu) {
  std::vector<RegistryRecord> out;
  const uint16_t n = registryCount(cpu);
  for (uint16_t i = 0; i < n; ++i) {
    uint8_t r[kProcessRecordSize] = {};
    // Records follow the 4-byte count without gaps, each a 4-byte selector and then the name.
    cpu.readPhysical(kProcessRegistryAddress + 4 + uint64_t{i} * kProcessRecordSize, r, sizeof r);
    RegistryRecord rec;
    rec.code = static_cast<uint32_t>(LoadLE(r, 4));
    const char* name = reinterpret_cast<const char*>(r + 4);
    // The length is bounded, so a name field without a closing zero does not run into the next
    // record.
    rec.name.assign(name, strnlen(name, kProcessRecordSize - 4));
    out.push_back(std::move(rec));
  }
  return out;
}

void writeRegistry(Cpu& cpu, const std::vector<RegistryRecord>& records) {
  // Rewrites the whole list from the start, so the records stay packed and in order after a
  // removal.
  std::vector<uint8_t> b(4 + records.size() * kProcessRecordSize, 0);
  StoreLE(b.data(), records.size(), 4);
  for (size_t i = 0; i < records.size(); ++i) {
    uint8_t* r = &b[4 + i * kProcessRecordSize];
    StoreLE(r, records[i].code, 4);
    putName(r + 4, kProcessRecordSize - 4, records[i].name);
  }
  // Clear the record a removal leaves behind.
  b.resize(b.size() + kProcessRecordSize, 0);
  cpu.writePhysical(kProcessRegistryAddress, b.data(), std::min<size_t>(b.size(), 4096));
}

// Follows the link at offset 72 of the code object. The result is 0 both when the field is empty
// and when its selector no longer names an object, so callers need no check of their own for a
// stale link.
uint32_t psoOf(const Cpu& cpu, uint32_t code) {
  uint8_t b[4] = {};
  if (cpu.readObject(code, 72, b, sizeof b) != Access::Ok) return 0;
  const uint32_t pso = static_cast<uint32_t>(LoadLE(b, 4) & 0xFFFFFFu);
  return pso != 0 && cpu.objectLength(pso) ? pso : 0;
}

// ----- the layouts a process is built with -----

struct CodeLayout {
  uint64_t size = 0;
  std::vector<uint64_t> recordStart;  // object offset of each object record
};

// Places the header, 64 bytes per export, 128 per import, then the object records. Monitor has 5
// exports and 3 imports, so its records of 6, 3 and 4 units start at 832, 1024 and 1120, and the
// size is 1248.
CodeLayout codeLayout(const ProcessSpec& s) {
  CodeLayout l;
  uint64_t p = kCodeTables + 64 * s.exports.size() + 128 * s.imports.size();
  for (const ObjectRecordSpec& r : s.records) {
    l.recordStart.push_back(p);
    // A record begins with 68 bytes of name, selector and size, so fewer than 3 units (96 bytes)
    // could not hold it. codeBytes and makeOwnedObjects apply the same minimum and must change
    // together with this one.
    p += uint64_t{std::max<uint32_t>(r.units, 3)} * kUnit;
  }
  l.size = std::max<uint64_t>(p, kCodeTables);
  return l;
}

struct PsoLayout {
  uint64_t exports = kPsoHeader, imports = 0, systemQueue = 0, regularQueue = 0, stack = 0, stackLength = 0, size = 0;
  std::vector<uint64_t> frameStart;  // from the start of the PSO
};

uint32_t frameLength(const FrameSpec& f) { return StandardContextBytes(f.x32) + 8 * f.applicationWords; }

// Offsets from the start of the PSO: exports, imports, the two queues, then the stack. For Monitor
// the imports start at 64 + 5 * 8 = 104 and the system queue at 104 + 3 * 8 = 128. The queues take
// 16 bytes per message.
PsoLayout psoLayout(const ProcessSpec& s) {
  PsoLayout l;
  l.imports = l.exports + 8 * s.exports.size();
  l.systemQueue = align32(l.imports + 8 * s.imports.size());
  l.regularQueue = l.systemQueue + 16 * uint64_t{s.systemQueue};
  l.stack = align32(l.regularQueue + 16 * uint64_t{s.regularQueue});
  uint64_t w = l.stack;
  for (const FrameSpec& f : s.frames) {
    l.frameStart.push_back(w);
    // A frame takes 16 bytes more than the length stored in it; psoBytes adds the same 16 when it
    // finds the end of the last frame.
    w += 16 + frameLength(f);
  }
  l.stackLength = align32(w - l.stack + 512);  // room for frames to come
  l.size = l.stack + l.stackLength;
  return l;
}

uint8_t exportFlags(const ExportSpec& e) {
  // Privilege level 1, type 3, interrupts and messages give 0x01 + 0x0C + 0x10 + 0x40 = 0x5D. The
  // code object and the PSO both store this byte, so they agree.
  return static_cast<uint8_t>((e.pl & 3u) | ((e.type & 3u) << 2) | (e.interrupts ? 0x10 : 0) |
                              (e.switching ? 0x20 : 0) | (e.messages ? 0x40 : 0) | (e.fromCaller ? 0x80 : 0));
}

// Needs the PSO and procedure objects in b, since their selectors go into the bytes. Fields not
// set below stay zero.
std::vector<uint8_t> codeBytes(const Cpu& cpu, const ProcessSpec& s, const BuiltProcess& b) {
  const CodeLayout l = codeLayout(s);
  std::vector<uint8_t> c(static_cast<size_t>(l.size), 0);
  // Execution starts behind the 68-byte head of the first record: 832 + 68 = 900 for Monitor.
  const uint64_t startingOffset = l.recordStart.empty() ? kCodeTables : l.recordStart.front() + 68;
  StoreLE(&c[72], b.pso, 4);
  // The Task ID takes the low 16 bits, the CPL bits 18 and 19, and the four flags bits 20 to 23.
  // Task 0x0111 at CPL 1 gives 0x40111 before the flags.
  const uint32_t word = uint32_t{s.taskId} | ((s.cpl & 3u) << 18) | (s.errors ? 1u << 20 : 0) |
                        (s.interrupts ? 1u << 21 : 0) | (s.switching ? 1u << 22 : 0) | (s.messages ? 1u << 23 : 0);
  StoreLE(&c[76], word, 4);
  StoreLE(&c[80], startingOffset, 4);
  StoreLE(&c[84], s.maxMemoryUnits, 4);
  StoreLE(&c[88], s.maxObjects, 4);
  StoreLE(&c[92], s.systemStack, 4);
  StoreLE(&c[96], s.activationTimer, 4);
  StoreLE(&c[100], s.systemQueue, 2);
  StoreLE(&c[102], s.regularQueue, 2);
  for (size_t k = 0; k < 4 && k < s.programStacks.size(); ++k) StoreLE(&c[104 + 2 * k], s.programStacks[k], 2);
  StoreLE(&c[112], s.exports.size(), 2);
  StoreLE(&c[114], s.imports.size(), 2);
  for (size_t i = 0; i < s.exports.size(); ++i) {
    const ExportSpec& e = s.exports[i];
    if (e.name.empty()) continue;  // an empty entry: all zeros
    uint8_t* r = &c[kCodeTables + 64 * i];
    putName(r, 58, e.name);
    r[58] = e.objectIndex;
    r[59] = exportFlags(e);
    const uint64_t record = e.objectIndex < l.recordStart.size() ? l.recordStart[e.objectIndex] : 0;
    // The entry point is counted from the start of the code object. In Monitor's layout, record 1
    // with entry offset 0x20 gives 1024 + 68 + 32 = 1124.
    StoreLE(r + 60, record + 68 + e.entryOffset, 4);
  }
  const uint64_t imports = kCodeTables + 64 * s.exports.size();
  for (size_t i = 0; i < s.imports.size(); ++i) {
    const ImportSpec& m = s.imports[i];
    if (m.process.empty()) continue;
    uint8_t* r = &c[imports + 128 * i];
    putName(r, 64, m.process);
    putName(r + 64, 64, m.entry);
  }
  for (size_t k = 0; k < s.records.size(); ++k) {
    uint8_t* r = &c[l.recordStart[k]];
    const uint32_t units = std::max<uint32_t>(s.records[k].units, 3);
    putName(r, 60, s.records[k].name);
    // Procedure object k belongs to record k. A process without a PSO has none, and the field is
    // then 0.
    StoreLE(r + 60, k < b.procedureObjects.size() ? b.procedureObjects[k] : 0, 4);
    StoreLE(r + 64, units, 4);
    // ObjectSeed fills 32 bits at most, so the record number above them gives each record its own
    // pattern.
    FillPattern(ObjectSeed(cpu.number(), b.codeObject) ^ (k << 32), 0, r + 68, units * kUnit - 68);
  }
  return c;
}

// Must run after makeOwnedObjects, because the quotas, the export entries and the frames refer to
// the owned objects.
std::vector<uint8_t> psoBytes(const Cpu& cpu, const ProcessSpec& s, const BuiltProcess& b) {
  const PsoLayout l = psoLayout(s);
  const CodeLayout code = codeLayout(s);
  // Only the part in use is written; the rest of the stack stays zero.
  const uint64_t used = l.frameStart.empty() ? l.stack : l.frameStart.back() + 16 + frameLength(s.frames.back());
  std::vector<uint8_t> p(static_cast<size_t>(used), 0);
  uint64_t ownedUnits = 0;
  for (uint32_t o : b.owned) ownedUnits += cpu.objectLength(o).value_or(0) / kUnit;
  StoreLE(&p[0], s.activationTimer & 0xFFFFu, 2);
  StoreLE(&p[2], 0xA5A5, 2);  // not shown by the host
  // What is left of the memory quota once the owned objects are counted, and 0 instead of a
  // wrapped number when they exceed it. The object quota below works the same way.
  StoreLE(&p[4], s.maxMemoryUnits > ownedUnits ? s.maxMemoryUnits - ownedUnits : 0, 4);
  StoreLE(&p[8], s.maxObjects > b.owned.size() ? s.maxObjects - b.owned.size() : 0, 4);
  StoreLE(&p[12], l.exports, 4);
  StoreLE(&p[16], s.exports.size(), 4);
  StoreLE(&p[20], l.imports, 4);
  StoreLE(&p[24], s.imports.size(), 4);
  // Queues: offset, length, 2 bytes not shown, RPTR, WPTR.
  StoreLE(&p[28], l.systemQueue, 4);
  StoreLE(&p[32], s.systemQueue, 2);
  // The modulo keeps the pointers inside the queue: a length of 4 gives 3 and 1. An empty queue
  // must be tested first, since a modulo by 0 is undefined.
  StoreLE(&p[36], s.systemQueue ? 3 % s.systemQueue : 0, 2);
  StoreLE(&p[38], s.systemQueue ? 5 % s.systemQueue : 0, 2);
  StoreLE(&p[40], l.regularQueue, 4);
  StoreLE(&p[44], s.regularQueue, 2);
  // Both pointers get the same value, so no message lies between them.
  StoreLE(&p[48], s.regularQueue ? 7 % s.regularQueue : 0, 2);
  StoreLE(&p[50], s.regularQueue ? 7 % s.regularQueue : 0, 2);
  StoreLE(&p[52], l.stack, 4);
  StoreLE(&p[56], l.stackLength, 4);
  // Where the newest frame starts, relative to the stack. It is 0 for a single frame as well as
  // for none.
  StoreLE(&p[60], l.frameStart.empty() ? 0 : l.frameStart.back() - l.stack, 4);

  for (size_t i = 0; i < s.exports.size(); ++i) {
    const ExportSpec& e = s.exports[i];
    if (e.name.empty()) continue;
    uint8_t* x = &p[l.exports + 8 * i];
    const uint64_t record = e.objectIndex < code.recordStart.size() ? code.recordStart[e.objectIndex] : 0;
    const uint32_t object = e.objectIndex < b.procedureObjects.size() ? b.procedureObjects[e.objectIndex] : 0;
    StoreLE(x, record + 68 + e.entryOffset, 4);
    // The selector takes the low 24 bits and the flags the top byte.
    StoreLE(x + 4, (object & 0xFFFFFFu) | (uint32_t{exportFlags(e)} << 24), 4);
  }
  // Two system messages waiting between RPTR and WPTR.
  for (uint64_t m = 3; m < 5 && m < s.systemQueue; ++m)
    FillPattern(ObjectSeed(cpu.number(), b.pso) + m, 0, &p[l.systemQueue + 16 * m], 16);

  // makeOwnedObjects creates the stack before the other objects, so it is the front element as
  // long as b.owned has not been sorted.
  const uint32_t stackObject = b.owned.empty() ? 0 : b.owned.front();
  for (size_t n = 0; n < s.frames.size(); ++n) {
    const FrameSpec& f = s.frames[n];
    const uint64_t B = l.frameStart[n];
    const unsigned regs = f.x32 ? 32 : 16;
    const uint32_t L = frameLength(f);
    // Adding the frame number to the scaled seed gives the frames of one PSO different register
    // contents.
    const uint64_t seed = ObjectSeed(cpu.number(), b.pso) * 131 + n;
    StoreLE(&p[B], L, 4);
    StoreLE(&p[B + 4], f.messageParameter, 4);
    // Frame 1 of an x32 process at CPL 3 gives 0x080100FC.
    StoreLE(&p[B + 8], (f.x32 ? 0x08000000u : 0u) | ((s.cpl & 3u) << 2) | 0xF0u | (static_cast<uint32_t>(n) << 16), 4);
    StoreLE(&p[B + 12], 0x5A5A5A5A, 4);  // the CSR's upper half, not shown
    // Frames are 16 bytes of code apart: Monitor's frame 1 stands at 900 + 16 + 4 = 920.
    const uint64_t ip = (code.recordStart.empty() ? kCodeTables : code.recordStart.front() + 68) + 0x10 * n + 4;
    StoreLE(&p[B + 16], ip | (0xCCCCCCull << 40), 8);  // 40-bit IP; the bytes above it are not shown
    for (unsigned k = 0; k < 4; ++k) {
      const bool used = k < s.programStacks.size() && s.programStacks[k] != 0;
      // Program stack k starts 0x100 * (k + 1) below the end of the stack object: 8192 bytes give
      // 7936 for k = 0. An unused stack has offset and selector 0.
      StoreLE(&p[B + 24 + 16 * k], used ? s.stackBytes - 0x100 * (k + 1) : 0, 5);
      StoreLE(&p[B + 32 + 16 * k], used ? stackObject : 0, 4);
    }
    const uint64_t gpr = B + 88;
    for (unsigned i = 0; i < regs; ++i) {
      // Three banks of regs values follow each other, 8 bytes per value. Register 0 of the first
      // holds the frame number, and the shift of 0 to 48 bits makes the other values differ in
      // width.
      StoreLE(&p[gpr + 8 * i], i == 0 ? n : mix(seed * 64 + i) >> (i % 5 * 12), 8);
      StoreLE(&p[gpr + 8 * (regs + i)], i % 4 == 1 ? mix(seed * 64 + 32 + i) : 0, 8);
      StoreLE(&p[gpr + 8 * (2 * regs + i)], (i % 3) | (0xEEEEull << 48), 8);  // AFR: the low 4 bytes
    }
    // The address registers follow the three banks, which take 24 bytes per register.
    const uint64_t adr = gpr + 24 * regs;
    for (unsigned k = 0; k < 8; ++k) {
      // Register 0 points to the PSO, 1 to the stack, 2 to 5 to the first four procedure objects
      // and 6 to the code object. Register 7, and those without an object, stay 0.
      uint32_t selector = 0;
      if (k == 0) selector = b.pso;
      if (k == 1) selector = stackObject;
      if (k >= 2 && k < 6 && k - 2 < b.procedureObjects.size()) selector = b.procedureObjects[k - 2];
      if (k == 6) selector = b.codeObject;  // the code object, where the debugger looks for it
      StoreLE(&p[adr + 16 * k], selector ? 0x40 * k : 0, 5);
      StoreLE(&p[adr + 16 * k + 8], selector, 4);
    }
    const uint64_t words = B + 8 + StandardContextBytes(f.x32);
    for (unsigned w = 0; w < f.applicationWords; ++w) StoreLE(&p[words + 8 * w], mix(seed * 1000 + w), 8);
  }
  return p;
}

// Needs b.pso, which becomes the owner and part of the seed. The order matters: the stack comes
// first, then one object per record.
void makeOwnedObjects(Cpu& cpu, const ProcessSpec& s, BuiltProcess& b) {
  auto make = [&](uint64_t bytes, uint64_t tag) -> uint32_t {
    ObjectRequest o;
    o.size = bytes;
    o.dpl = s.cpl;
    o.taskId = s.taskId;
    o.owner = b.pso;
    // The tag sits above the 32 bits of ObjectSeed, so objects with different tags start from
    // different seeds.
    o.seed = ObjectSeed(cpu.number(), b.pso) + (tag << 40);
    auto sel = cpu.createObject(o);
    if (sel) b.owned.push_back(*sel);
    // A failed creation gives 0 and is not listed as owned. The 0 still goes into
    // procedureObjects, which keeps its indices in line with the records.
    return sel.value_or(0);
  };
  make(s.stackBytes, 1);
  for (size_t k = 0; k < s.records.size(); ++k)
    b.procedureObjects.push_back(make(uint64_t{std::max<uint32_t>(s.records[k].units, 3)} * kUnit, 2 + k));
  for (size_t k = 0; k < s.dataObjects.size(); ++k) make(s.dataObjects[k], 100 + k);
}

}  // namespace

// ----- registry -----

bool RegisterProcess(Cpu& cpu, const std::string& name, uint32_t codeObject) {
  // A name that is too long is refused, not cut. There is no test for duplicates: registering a
  // code object twice gives two records.
  if (name.empty() || name.size() > kProcessNameMax || !cpu.objectLength(codeObject)) return false;
  auto records = registry(cpu);
  if (records.size() >= kProcessRegistryCapacity) return false;
  records.push_back({codeObject, name});
  writeRegistry(cpu, records);
  return true;
}

bool UnregisterProcess(Cpu& cpu, uint32_t codeObject) {
  auto records = registry(cpu);
  // Removes each record of this code object, not just the first.
  auto it = std::remove_if(records.begin(), records.end(), [&](const RegistryRecord& r) { return r.code == codeObject; });
  if (it == records.end()) return false;
  records.erase(it, records.end());
  writeRegistry(cpu, records);
  return true;
}

std::vector<ProcessInfo> Processes(const Cpu& cpu) {
  std::vector<ProcessInfo> out;
  for (const RegistryRecord& r : registry(cpu)) {
    // A record whose code object is gone is passed over but stays in the registry.
    if (!cpu.objectLength(r.code)) continue;
    out.push_back({r.name, r.code, psoOf(cpu, r.code)});
  }
  return out;
}

// ----- active set -----

std::vector<uint32_t> ActiveProcesses(const Cpu& cpu) {
  // Returns the slots as they stand, zeros included, up to the length in PLR. An unreadable table
  // gives an empty list.
  const SystemRegisters r = cpu.systemRegisters();
  const uint32_t table = static_cast<uint32_t>(LoadLE(&r[reg::PLR], 3));
  const size_t n = static_cast<size_t>(LoadLE(&r[reg::PLR + 6], 2));
  std::vector<uint8_t> b(4 * n, 0);
  if (n == 0 || cpu.readObject(table, 0, b.data(), b.size()) != Access::Ok) return {};
  std::vector<uint32_t> out;
  for (size_t i = 0; i < n; ++i) out.push_back(static_cast<uint32_t>(LoadLE(&b[4 * i], 4)));
  return out;
}

// Rewrites the table without gaps and sets the PLR length to match. With pso 0 and active false it
// only compacts: the 32 zero slots of a new CPU become a length of 0. Adding a PSO that is present
// already succeeds and adds no second slot.
bool SetProcessActive(Cpu& cpu, uint32_t pso, bool active) {
  std::vector<uint32_t> set = ActiveProcesses(cpu);
  // Empty slots (zero) are no processes: the table is kept without them.
  set.erase(std::remove(set.begin(), set.end(), 0u), set.end());
  const bool present = std::find(set.begin(), set.end(), pso) != set.end();
  if (active && pso != 0 && !present) {
    if (set.size() >= kProcessTableCapacity) return false;
    set.push_back(pso);
  } else if (!active) {
    set.erase(std::remove(set.begin(), set.end(), pso), set.end());
  }
  SystemRegisters r = cpu.systemRegisters();
  const uint32_t table = static_cast<uint32_t>(LoadLE(&r[reg::PLR], 3));
  // The buffer covers the full capacity, so the slots behind the last entry are cleared too.
  std::vector<uint8_t> b(4 * kProcessTableCapacity, 0);
  for (size_t i = 0; i < set.size(); ++i) StoreLE(&b[4 * i], set[i], 4);
  const uint64_t length = cpu.objectLength(table).value_or(0);
  b.resize(static_cast<size_t>(std::min<uint64_t>(b.size(), length)));
  if (b.size() < 4 * set.size() || cpu.writeObject(table, 0, b.data(), b.size()) != Access::Ok) return false;
  // The length is changed only after the table was written, so a failed write leaves the old
  // length in place.
  StoreLE(&r[reg::PLR + 6], set.size(), 2);
  cpu.setSystemRegisters(r);
  return true;
}

// ----- building -----

std::vector<BuiltProcess> AddProcesses(Cpu& cpu, const std::vector<ProcessSpec>& specs) {
  std::vector<BuiltProcess> built(specs.size());
  std::vector<bool> ok(specs.size(), false);
  // Code objects and PSOs first, so their written bytes lie together.
  for (size_t i = 0; i < specs.size(); ++i) {
    const ProcessSpec& s = specs[i];
    // A spec without object records builds nothing and is missing from the result, so result
    // indices need not match those of specs.
    if (s.records.empty()) continue;
    built[i].name = s.name;
    ObjectRequest code;
    code.size = codeLayout(s).size;
    // Code is readable only, which is why its contents go in through writeForced.
    code.attributes = kAttrRE;
    code.dpl = s.cpl;
    code.taskId = s.taskId;
    code.owner = sel::KernelPso;
    auto c = cpu.createObject(code);
    if (!c) continue;
    built[i].codeObject = *c;
    // A process without frames, such as Logger, gets no PSO, and so no owned objects and no slot
    // in the process table.
    if (!s.frames.empty()) {
      ObjectRequest pso;
      pso.size = psoLayout(s).size;
      pso.taskId = s.taskId;
      pso.owner = sel::KernelPso;
      auto p = cpu.createObject(pso);
      if (!p) {
        // Gives the code object's memory back, so a process that cannot get its PSO leaves no half
        // behind.
        cpu.freeObject(*c);
        continue;
      }
      built[i].pso = *p;
    }
    ok[i] = true;
  }
  // The objects each PSO owns: its stack, one object per object record, data.
  for (size_t i = 0; i < specs.size(); ++i) {
    if (ok[i] && built[i].pso != 0) makeOwnedObjects(cpu, specs[i], built[i]);
  }
  // Contents, registry, process table.
  std::vector<BuiltProcess> out;
  for (size_t i = 0; i < specs.size(); ++i) {
    if (!ok[i]) continue;
    const ProcessSpec& s = specs[i];
    BuiltProcess& b = built[i];
    writeForced(cpu, b.codeObject, 0, codeBytes(cpu, s, b));
    if (b.pso) {
      const std::vector<uint8_t> pso = psoBytes(cpu, s, b);
      cpu.writeObject(b.pso, 0, pso.data(), pso.size());
      if (s.active) SetProcessActive(cpu, b.pso, true);
    }
    RegisterProcess(cpu, s.name, b.codeObject);
    // Sorting must wait until psoBytes has run, because that takes the first owned object for the
    // stack.
    std::sort(b.owned.begin(), b.owned.end());
    out.push_back(b);
  }
  return out;
}

std::vector<BuiltProcess> BuildStandardProcesses(Cpu& cpu) {
  // The process table lists the active processes and nothing else.
  SetProcessActive(cpu, 0, false);
  std::vector<ProcessSpec> specs;
  // CPUs other than 1 and 2 get an empty list, so CPU 5 of the "sim" world has none of these
  // processes.
  if (cpu.number() == 1) {
    ProcessSpec monitor;
    monitor.name = "Monitor";
    monitor.taskId = 0x0110;
    // The empty third entry keeps its place as zeros in both export tables, so the entries after
    // it keep their numbers.
    monitor.exports = {
        {"TimerTick", 0, 0, true, true, false, false, 1, 0x00},
        {"GetStatus", 1, 3, false, true, true, true, 0, 0x20},
        {},
        {"Shutdown", 2, 0, false, false, true, false, 2, 0x00},
        {"Report", 3, 3, true, true, true, true, 2, 0x40},
    };
    monitor.imports = {{"NetService", "Send"}, {}, {"Logger", "Write"}};
    monitor.records = {{"MonitorMain", 6}, {"MonitorIrq", 3}, {"MonitorMsg", 4}};
    monitor.frames = {{true, 0, 0}, {false, 5, 0x17}, {true, 3, 0x2A}};
    monitor.active = true;
    monitor.stackBytes = 8192;
    monitor.dataObjects = {64 * 1024};
    specs.push_back(monitor);

    ProcessSpec net;
    net.name = "NetService";
    net.taskId = 0x0111;
    net.cpl = 1;
    net.errors = false;
    net.interrupts = false;
    net.activationTimer = 250;
    net.programStacks = {0, 96, 0, 0};
    net.exports = {{"Send", 1, 1, false, true, false, false, 0, 0x10}, {"Receive", 3, 1, false, true, true, false, 1, 0}};
    net.records = {{"NetCode", 5}, {"NetRx", 3}};
    net.frames = {{false, 0, 0}};
    net.dataObjects = {256 * 1024};
    specs.push_back(net);

    ProcessSpec logger;
    logger.name = "Logger";
    logger.taskId = 0x0112;
    logger.cpl = 3;
    logger.exports = {{"Write", 1, 3, false, true, false, true, 0, 0x08}};
    logger.imports = {{"Monitor", "Report"}};
    logger.records = {{"LoggerCode", 4}};
    specs.push_back(logger);

    ProcessSpec calc;
    calc.name = "Calc";
    calc.taskId = 0x0113;
    calc.cpl = 3;
    calc.interrupts = false;
    calc.messages = false;
    calc.imports = {{"Monitor", "GetStatus"}};
    calc.records = {{"CalcCode", 8}};
    calc.frames = {{true, 0, 0}, {true, 9, 0x1000}};
    calc.active = true;
    calc.dataObjects = {2 * 1024 * 1024};
    specs.push_back(calc);
  } else if (cpu.number() == 2) {
    ProcessSpec relay;
    relay.name = "Relay";
    relay.taskId = 0x0210;
    relay.exports = {{"Forward", 1, 0, true, true, true, false, 0, 0}};
    relay.imports = {{"Monitor", "Report"}};
    relay.records = {{"RelayCode", 4}};
    relay.frames = {{false, 2, 0}, {false, 0, 0x33}};
    relay.active = true;
    specs.push_back(relay);

    ProcessSpec probe;
    probe.name = "Probe";
    probe.taskId = 0x0211;
    probe.cpl = 2;
    probe.records = {{"ProbeCode", 3}};
    probe.frames = {{true, 0, 0}};
    specs.push_back(probe);
  }
  return AddProcesses(cpu, specs);
}

// Gives an existing code object a new PSO with its owned objects and returns the PSO, or 0 when it
// could not be made. The process is neither registered nor made active here.
uint32_t CreateProcessObjects(Cpu& cpu, uint32_t codeObject, const ProcessSpec& spec) {
  if (spec.frames.empty() || !cpu.objectLength(codeObject)) return 0;
  BuiltProcess b;
  b.name = spec.name;
  b.codeObject = codeObject;
  ObjectRequest pso;
  pso.size = psoLayout(spec).size;
  pso.taskId = spec.taskId;
  pso.owner = sel::KernelPso;
  auto p = cpu.createObject(pso);
  if (!p) return 0;
  b.pso = *p;
  makeOwnedObjects(cpu, spec, b);
  const std::vector<uint8_t> bytes = psoBytes(cpu, spec, b);
  cpu.writeObject(b.pso, 0, bytes.data(), bytes.size());
  std::vector<uint8_t> field(4);
  StoreLE(field.data(), b.pso, 4);
  // The link is set last, when the PSO has its contents; from then on Processes reports it.
  writeForced(cpu, codeObject, 72, field);
  return b.pso;
}

// ----- deletion -----

bool DeleteObjectCommand(Cpu& cpu, uint32_t selector) {
  auto segs = cpu.segments(selector);
  if (segs.empty()) return false;
  const uint32_t head = segs.front();
  // The list must be taken before the object is freed. Afterwards Processes would leave out the
  // deleted code object and report 0 for a deleted PSO, and nothing below would match.
  const auto processes = Processes(cpu);
  // Pre-defined objects are refused here, before registry or process table change. The objects a
  // deleted PSO owns are not freed with it.
  if (!cpu.freeObject(head)) return false;
  for (const ProcessInfo& p : processes) {
    if (p.codeObject == head) UnregisterProcess(cpu, head);
    if (p.pso == head) {
      SetProcessActive(cpu, head, false);
      // Without this, a later object that gets the same selector would be taken for the PSO of
      // this process.
      writeForced(cpu, p.codeObject, 72, std::vector<uint8_t>(4, 0));
    }
  }
  return true;
}

}  // namespace tv::sim
