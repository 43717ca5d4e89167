/*
 * Simulates processors whose visible state is bytes in physical memory, and collects them into a
 * world that finds them by CPU number. An object access starts at a selector, reads the table
 * position from DTR, follows the descriptor links to the segments and turns the object offset into
 * physical spans. Creating and freeing objects moves memory between object and free-segment
 * descriptors, then recomputes the free-memory registers. No copy of the table is kept elsewhere,
 * so a change to DTR or to a descriptor takes effect at the next call, and the register block must
 * be in place before the first entry is set.
 */
#include "sim/world.h"
#include "sim/demo_processes.h"
#include "sim/little_endian.h"
#include "sim/world_processes.h"
#include "sim/world_system.h"

#include <algorithm>

namespace tv::sim {

namespace {

// The simulated target keeps its own layout codecs on purpose (see
// sim/little_endian.h): the tests that talk to it check the host's decoders
// against an independent reading of each layout.
constexpr uint64_t kUnit = 32;
constexpr uint64_t kKiB = 1024;
constexpr uint64_t kMiB = 1024 * 1024;
constexpr uint64_t kStandardRam = 64 * kMiB;
constexpr uint64_t kDescriptorTableAddress = 0x8000;
// 256 entries of 32 bytes fill 0x8000 to 0x9FFF, and the interrupt table starts right behind, at
// 0xA000. A higher limit needs other addresses in BuildStandardCpu, or the added entries would
// overlap that object.
constexpr uint32_t kDescriptorTableLimit = 256;
constexpr uint16_t kInterruptEntries = 64;
constexpr uint16_t kProcessTableEntries = 32;

// freeObject asks this about the head segment. The test objects from 0x20 up are not in the list,
// so they can be freed.
bool isPredefined(uint32_t selector) {
  static constexpr uint32_t kSystem[] = {sel::KernelCode,      sel::IoSpace,       sel::SystemRegisters,
                                         sel::WholeRam,        sel::KernelStack,   sel::KernelPso,
                                         sel::InterruptTable,  sel::ProcessTable,  sel::DescriptorTable,
                                         sel::ServiceSelector, sel::BreakpointLog, sel::ErrorLog,
                                         sel::FlashControl,    sel::FlashData,     sel::FlashWriteBuffer};
  return std::find(std::begin(kSystem), std::end(kSystem), selector) != std::end(kSystem);
}

}  // namespace

// ----- DescriptorEntry -----

DescriptorEntry DescriptorEntry::decode(const uint8_t* b) {
  DescriptorEntry e;
  e.base = LoadLE(b, 5);
  e.taskId = static_cast<uint16_t>(LoadLE(b + 5, 2));
  e.typeByte = b[7];
  e.lowerLink = static_cast<uint32_t>(LoadLE(b + 8, 4));
  e.upperLink = static_cast<uint32_t>(LoadLE(b + 12, 4));
  e.lowerLimit = static_cast<uint32_t>(LoadLE(b + 16, 4));
  e.upperLimit = static_cast<uint32_t>(LoadLE(b + 20, 4));
  e.owner = static_cast<uint32_t>(LoadLE(b + 24, 4));
  e.spare = static_cast<uint32_t>(LoadLE(b + 28, 4));
  return e;
}

void DescriptorEntry::encode(uint8_t* b) const {
  // A base wider than 40 bits loses its upper bits here, so the decoded entry would differ from
  // the one encoded.
  StoreLE(b, base & 0xFFFFFFFFFFull, 5);
  StoreLE(b + 5, taskId, 2);
  b[7] = typeByte;
  StoreLE(b + 8, lowerLink, 4);
  StoreLE(b + 12, upperLink, 4);
  StoreLE(b + 16, lowerLimit, 4);
  StoreLE(b + 20, upperLimit, 4);
  StoreLE(b + 24, owner, 4);
  StoreLE(b + 28, spare, 4);
}

// A stream has no links or limits: the link fields carry its parameters instead. Watchdog 200 with
// width code 3 gives an upperLink of 0xC00000C8. The type bits of typeByte are replaced, so the
// caller's type does not matter, but its DPL and attributes are kept.
DescriptorEntry DescriptorEntry::stream(uint64_t base, uint32_t mask, uint8_t watchdog, unsigned widthCode,
                                        uint8_t typeByte) {
  DescriptorEntry e;
  e.base = base;
  e.typeByte = static_cast<uint8_t>((typeByte & ~3u) | static_cast<uint8_t>(EntryType::Stream));
  e.lowerLink = mask & 0xFFFFFFu;
  e.upperLink = watchdog | ((widthCode & 3u) << 30);
  return e;
}

// ----- Cpu -----

Cpu::Cpu(uint8_t number, uint64_t ramBytes)
    : number_(number), ramBytes_(ramBytes) {}

// The result is a copy. Changes to it reach the CPU only through setSystemRegisters.
SystemRegisters Cpu::systemRegisters() const {
  SystemRegisters block{};
  memory_.read(kSystemRegisterAddress, block.data(), block.size());
  return block;
}

// Replaces all 128 bytes, DTR included. To change one field, read the block, alter it and write it
// back without touching the registers in between, or updates such as updateFreeMemory's are lost.
void Cpu::setSystemRegisters(const SystemRegisters& block) {
  memory_.write(kSystemRegisterAddress, block.data(), block.size());
}

// DTR stores the address in units of 32 bytes: the standard table at 0x8000 is held as 0x400.
uint64_t Cpu::descriptorTableAddress() const {
  uint8_t dtr[8];
  memory_.read(kSystemRegisterAddress + reg::DTR, dtr, sizeof dtr);
  return LoadLE(dtr, 5) * kUnit;
}

uint32_t Cpu::descriptorTableLimit() const {
  uint8_t dtr[8];
  memory_.read(kSystemRegisterAddress + reg::DTR, dtr, sizeof dtr);
  return static_cast<uint32_t>(LoadLE(dtr + 5, 3));
}

// Selector 0 is not refused here, although a link of 0 means the end of a chain. Callers that want
// an object must reject 0 themselves, as headOf does.
std::optional<DescriptorEntry> Cpu::entry(uint32_t selector) const {
  if (selector >= descriptorTableLimit()) return std::nullopt;
  uint8_t bytes[kDescriptorSize];
  if (!memory_.read(descriptorTableAddress() + uint64_t{selector} * kDescriptorSize, bytes, sizeof bytes)) {
    return std::nullopt;
  }
  return DescriptorEntry::decode(bytes);
}

// Writes the entry without checking its links, limits or type. The caller keeps chains consistent
// and calls updateFreeMemory when free segments change.
bool Cpu::setEntry(uint32_t selector, const DescriptorEntry& e) {
  if (selector >= descriptorTableLimit()) return false;
  uint8_t bytes[kDescriptorSize];
  e.encode(bytes);
  return memory_.write(descriptorTableAddress() + uint64_t{selector} * kDescriptorSize, bytes, sizeof bytes);
}

// Lets callers name an object by any of its segments: for Big16M, 0x29 leads back over 0x2A to
// 0x28. A stream is its own head, since its lowerLink holds the pointer mask and must not be
// followed. A link to a missing or non-object entry makes the whole chain invalid.
std::optional<uint32_t> Cpu::headOf(uint32_t selector) const {
  auto e = entry(selector);
  if (!e || selector == 0) return std::nullopt;
  if (e->type() == EntryType::Stream) return selector;
  if (e->type() != EntryType::Object) return std::nullopt;
  // Walk back along the lower links; a chain never has more links than the table has entries.
  const uint32_t limit = descriptorTableLimit();
  for (uint32_t steps = 0; steps < limit; ++steps) {
    uint32_t lower = e->lowerLink & 0xFFFFFFu;
    if (lower == 0) return selector;
    auto prev = entry(lower);
    if (!prev || prev->type() != EntryType::Object) return std::nullopt;
    selector = lower;
    e = prev;
  }
  return std::nullopt;  // a cycle
}

// Goes to the head first, then up the upper links, so the result is in object order whichever
// segment was named. A broken chain gives an empty list, not the part before the break.
std::vector<uint32_t> Cpu::segments(uint32_t selector) const {
  std::vector<uint32_t> out;
  auto head = headOf(selector);
  if (!head) return out;
  const uint32_t limit = descriptorTableLimit();
  uint32_t s = *head;
  while (s != 0 && out.size() < limit) {
    auto e = entry(s);
    if (!e || (e->type() != EntryType::Object && e->type() != EntryType::Stream)) return {};
    out.push_back(s);
    // The upperLink of a stream holds the watchdog and width code, which would be taken for a
    // selector if the loop went on.
    if (e->type() == EntryType::Stream) break;
    s = e->upperLink & 0xFFFFFFu;
  }
  if (s != 0 && out.size() >= limit) return {};  // a cycle
  return out;
}

// An object is as long as its highest upper limit, so a hole between segments counts towards the
// length. ThreeSegment ends at unit 3072, which is 96 KiB. A stream's length comes from its mask:
// 0xFFF gives 4096 bytes.
std::optional<uint64_t> Cpu::objectLength(uint32_t selector) const {
  auto segs = segments(selector);
  if (segs.empty()) return std::nullopt;
  auto first = entry(segs.front());
  if (first->type() == EntryType::Stream) return uint64_t{first->pointerMask()} + 1;
  uint64_t length = 0;
  for (uint32_t s : segs) length = std::max(length, uint64_t{entry(s)->upperLimit} * kUnit);
  return length;
}

// Translates an object range into physical spans in object order. The checks run in a fixed order,
// existence, permission, range, which decides the answer when several fail. On a result other than
// Ok the spans may be incomplete and must not be used.
Access Cpu::locate(uint32_t selector, uint64_t offset, uint64_t n, bool write, std::vector<Span>& spans) const {
  spans.clear();
  auto segs = segments(selector);
  if (segs.empty()) return Access::NoObject;
  auto first = entry(segs.front());
  // Only the first segment's attributes count for the whole object; writeForced relies on this
  // when it changes just that entry.
  uint8_t need = write ? kAttrWE : kAttrRE;
  if ((first->typeByte & need) == 0) return Access::Denied;
  auto length = objectLength(selector);
  // Comparing n with the remaining length avoids the overflow that offset + n could have. An empty
  // range right at the end is accepted.
  if (offset > *length || n > *length - offset) return Access::OutOfRange;
  if (first->type() == EntryType::Stream) {
    if (n) spans.push_back({first->base * kUnit + offset, n});
    return Access::Ok;
  }
  // Each round takes what one segment can give. Reading 0x20 bytes of ThreeSegment at 0x7FF0
  // yields 0x10 bytes at 0x47FF0 from segment 0x21, then 0x10 at 0x30000 from segment 0x22.
  while (n > 0) {
    bool found = false;
    for (uint32_t s : segs) {
      auto e = entry(s);
      uint64_t lo = uint64_t{e->lowerLimit} * kUnit, hi = uint64_t{e->upperLimit} * kUnit;
      if (offset >= lo && offset < hi) {
        uint64_t take = std::min(n, hi - offset);
        spans.push_back({e->base * kUnit + (offset - lo), take});
        offset += take;
        n -= take;
        found = true;
        break;
      }
    }
    if (!found) return Access::OutOfRange;  // a hole between segments
  }
  return Access::Ok;
}

// Uses the same translation as the real transfers but does not touch the bytes, so a read can
// still fail afterwards when the physical memory refuses it.
Access Cpu::access(uint32_t selector, uint64_t offset, uint64_t n, bool write) const {
  std::vector<Span> spans;
  return locate(selector, offset, n, write, spans);
}

Access Cpu::readObject(uint32_t selector, uint64_t offset, uint8_t* dst, size_t n) const {
  std::vector<Span> spans;
  Access a = locate(selector, offset, n, false, spans);
  if (a != Access::Ok) return a;
  for (const Span& s : spans) {
    // If a later span fails, dst already holds the bytes of the earlier ones.
    if (!memory_.read(s.physical, dst, s.bytes)) return Access::OutOfRange;
    dst += s.bytes;
  }
  return Access::Ok;
}

Access Cpu::writeObject(uint32_t selector, uint64_t offset, const uint8_t* src, size_t n) {
  std::vector<Span> spans;
  Access a = locate(selector, offset, n, true, spans);
  if (a != Access::Ok) return a;
  // The spans are all checked before the first byte is written, so a write refused here leaves the
  // object unchanged.
  for (const Span& s : spans) {
    if (s.physical > kPhysicalLimit || s.bytes > kPhysicalLimit - s.physical) return Access::OutOfRange;
  }
  for (const Span& s : spans) {
    memory_.write(s.physical, src, s.bytes);
    src += s.bytes;
  }
  return Access::Ok;
}

// Plans first, on copies, and changes the table only once entries and memory are known to suffice;
// a return from the planning part leaves the CPU as it was.
std::optional<uint32_t> Cpu::createObject(const ObjectRequest& request) {
  // The upper bound keeps the length in units within the 32-bit limit fields.
  if (request.size == 0 || request.size > 0xFFFFFFFFull * kUnit) return std::nullopt;
  const uint64_t units = (request.size + kUnit - 1) / kUnit;
  // A request for 0 segments gets one, and there are never more segments than units, so no segment
  // is empty.
  const uint64_t parts = std::clamp<uint64_t>(request.segments, 1, units);
  const uint32_t limit = descriptorTableLimit();

  // Plan: entries for the segments, and the free segment each part comes from.
  std::vector<uint32_t> freeEntries;
  for (uint32_t s = sel::FirstUser; s < limit && freeEntries.size() < parts; ++s) {
    if (entry(s)->type() == EntryType::Free) freeEntries.push_back(s);
  }
  if (freeEntries.size() < parts) return std::nullopt;
  struct Hole {
    uint32_t selector;
    uint64_t base, units;
  };
  std::vector<Hole> holes;
  for (uint32_t s = 1; s < limit; ++s) {
    auto e = entry(s);
    if (e->type() == EntryType::FreeSegment && e->upperLimit > 0) holes.push_back({s, e->base, e->upperLimit});
  }
  std::vector<uint64_t> sizes, bases;
  // The remainder goes to the first segments: 100 bytes are 4 units, and in three segments they
  // become 2, 1 and 1.
  for (uint64_t i = 0; i < parts; ++i) sizes.push_back(units / parts + (i < units % parts ? 1 : 0));
  for (uint64_t size : sizes) {
    // First fit in table order. The planned copy of the hole shrinks at its front, so several
    // segments can come from one hole without overlapping.
    auto hole = std::find_if(holes.begin(), holes.end(), [&](const Hole& h) { return h.units >= size; });
    if (hole == holes.end()) return std::nullopt;
    bases.push_back(hole->base);
    hole->base += size;
    hole->units -= size;
  }

  // Commit.
  for (const Hole& h : holes) {
    DescriptorEntry e = *entry(h.selector);
    if (e.type() != EntryType::FreeSegment || (e.base == h.base && e.upperLimit == h.units)) continue;
    // A hole used up completely gives its descriptor back as a Free entry, which later calls can
    // use if its selector is at least FirstUser.
    if (h.units == 0) {
      e = DescriptorEntry{};
    } else {
      e.base = h.base;
      e.upperLimit = static_cast<uint32_t>(h.units);
    }
    setEntry(h.selector, e);
  }
  uint64_t offsetUnits = 0;
  for (size_t i = 0; i < sizes.size(); ++i) {
    DescriptorEntry e;
    e.base = bases[i];
    e.taskId = request.taskId;
    e.typeByte = TypeByte(EntryType::Object, request.attributes, request.dpl);
    e.lowerLink = i > 0 ? freeEntries[i - 1] : 0;
    e.upperLink = i + 1 < sizes.size() ? freeEntries[i + 1] : 0;
    e.lowerLimit = static_cast<uint32_t>(offsetUnits);
    e.upperLimit = static_cast<uint32_t>(offsetUnits + sizes[i]);
    e.owner = request.owner;
    setEntry(freeEntries[i], e);
    // The pattern starts at the segment's offset within the object, so the content runs on
    // unbroken across segments and does not depend on where they lie.
    Fill fill = request.seed ? Fill::pattern(*request.seed, offsetUnits * kUnit) : Fill::constant(0);
    memory_.lay(bases[i] * kUnit, sizes[i] * kUnit, fill);
    offsetUnits += sizes[i];
  }
  updateFreeMemory();
  return freeEntries.front();
}

// Turns each segment into a free segment of its own under the same selector. Neighbouring free
// segments are not merged, so a later segment must fit into a single one of them.
bool Cpu::freeObject(uint32_t selector) {
  auto segs = segments(selector);
  if (segs.empty() || isPredefined(segs.front())) return false;
  for (uint32_t s : segs) {
    DescriptorEntry e = *entry(s);
    DescriptorEntry f;
    f.base = e.base;
    f.typeByte = static_cast<uint8_t>(EntryType::FreeSegment);
    // A stream has no limits, so its size comes from the mask, rounded up to whole units: 0xFFF
    // gives (4095 + 32) / 32 = 128.
    f.upperLimit = e.type() == EntryType::Stream
                       ? static_cast<uint32_t>((uint64_t{e.pointerMask()} + kUnit) / kUnit)
                       : e.upperLimit - e.lowerLimit;
    setEntry(s, f);
    // The selector may be given to another object later, which must not show up as running.
    running_.erase(s);
  }
  updateFreeMemory();
  return true;
}

void Cpu::updateFreeMemory() {
  uint64_t units = 0;
  const uint32_t limit = descriptorTableLimit();
  for (uint32_t s = 1; s < limit; ++s) {
    auto e = entry(s);
    if (e->type() == EntryType::FreeSegment) units += e->upperLimit;
  }
  // Only the 5 bytes of each register field are written, so the rest of the register block stays
  // as it is.
  uint8_t field[5];
  StoreLE(field, units, 5);
  memory_.write(kSystemRegisterAddress + reg::TFMR, field, 5);
  // The cached free memory: what the allocator keeps at hand, an eighth of the total.
  StoreLE(field, units / 8, 5);
  memory_.write(kSystemRegisterAddress + reg::CFMR, field, 5);
}

// Stores the selector as given, not the head of its object, so starting and stopping must use the
// same one. Streams are refused.
bool Cpu::runProcess(uint32_t selector) {
  auto e = entry(selector);
  if (!e || selector == 0 || e->type() != EntryType::Object) return false;
  running_.insert(selector);
  return true;
}

// True tells that the object exists, not that it was running.
bool Cpu::stopProcess(uint32_t selector) {
  auto e = entry(selector);
  if (!e || selector == 0 || e->type() != EntryType::Object) return false;
  running_.erase(selector);
  return true;
}

std::vector<BreakpointEvent> Cpu::takeBreakpointEvents() {
  std::vector<BreakpointEvent> out;
  // The swap leaves the queue empty, so an event is handed out once.
  out.swap(events_);
  return out;
}

// ----- the standard CPU -----

void BuildStandardCpu(Cpu& cpu) {
  // The addresses below are fixed by hand. Apart from WholeRam, which covers the RAM, the objects
  // must not overlap each other or the free segments, or a write to one would change another.
  PhysicalMemory& mem = cpu.memory();
  const uint8_t n = cpu.number();
  const uint64_t ram = cpu.ramBytes();

  // Registers first: DTR tells where the table is.
  SystemRegisters r{};
  StoreLE(&r[reg::DTR], kDescriptorTableAddress / kUnit, 5);
  StoreLE(&r[reg::DTR + 5], kDescriptorTableLimit, 3);
  r[reg::MPCR] = n;
  r[reg::MPCR + 3] = 0x87;  // stream engine and frame unit running, context controller ready and enabled
  // Links North, East, South, West: East and West established, 4 lanes of 16 bits, direction enabled.
  r[reg::MPCR + 4] = 0x00;
  r[reg::MPCR + 5] = 0xCC;
  r[reg::MPCR + 6] = 0x00;
  r[reg::MPCR + 7] = 0xCC;
  StoreLE(&r[reg::CSR], 0x0001, 2);  // Task ID
  r[reg::CSR + 2] = 0xF0;        // CPL 0; system errors, interrupts, switching, messages enabled
  r[reg::CSR + 3] = 0;           // "Main code processing"
  StoreLE(&r[reg::CPSR], sel::KernelPso, 3);
  StoreLE(&r[reg::PLR], sel::ProcessTable, 3);
  r[reg::PLR + 3] = 0x80;
  StoreLE(&r[reg::PLR + 4], 0, 2);
  StoreLE(&r[reg::PLR + 6], kProcessTableEntries, 2);
  StoreLE(&r[reg::INTCR], sel::InterruptTable, 3);
  r[reg::INTCR + 3] = 0x80;
  StoreLE(&r[reg::INTCR + 4], kInterruptEntries, 2);
  StoreLE(&r[reg::PTR], 1000, 2);
  StoreLE(&r[reg::PTR + 2], 437, 2);
  StoreLE(&r[reg::AVCNTR], 5120, 3);
  StoreLE(&r[reg::MINCNTR], 812, 3);
  StoreLE(&r[reg::MAXCNTR], 20480, 3);
  StoreLE(&r[reg::PMCSR], 0, 3);
  StoreLE(&r[reg::PMPSR], 0, 3);
  StoreLE(&r[reg::PMCR], 1250, 4);  // 12.5 µs, main code, switching time excluded
  cpu.setSystemRegisters(r);

  // Makes an object of one segment, with no links and a lower limit of 0. Address and size must be
  // multiples of 32, because the divisions drop any remainder.
  auto object = [&](uint32_t selector, uint64_t addr, uint64_t bytes, uint8_t attributes, unsigned dpl,
                    std::optional<Fill> fill, uint16_t taskId = 0, uint32_t owner = 0) {
    DescriptorEntry e;
    e.base = addr / kUnit;
    e.taskId = taskId;
    e.typeByte = TypeByte(EntryType::Object, attributes, dpl);
    e.upperLimit = static_cast<uint32_t>(bytes / kUnit);
    e.owner = owner;
    cpu.setEntry(selector, e);
    // No fill means the bytes stay. The register block, the RAM as a whole and the descriptor
    // table are already in use when their objects are made, and a fill would wipe them.
    if (fill) mem.lay(addr, bytes, *fill);
  };
  auto pattern = [&](uint32_t selector, uint64_t origin = 0) {
    return std::optional<Fill>(Fill::pattern(ObjectSeed(n, selector), origin));
  };
  const uint8_t RW = kAttrRE | kAttrWE;
  const std::optional<Fill> zero = Fill::constant(0);

  object(sel::KernelCode, 0x10000, 64 * kKiB, kAttrRE, 0, pattern(sel::KernelCode), 0, sel::KernelPso);
  object(sel::IoSpace, 0x20000, 4 * kKiB, RW, 0, zero, 0, sel::KernelPso);
  object(sel::SystemRegisters, kSystemRegisterAddress, kSystemRegisterSize, RW, 0, std::nullopt, 0,
         sel::KernelPso);
  object(sel::WholeRam, 0, ram, RW, 0, std::nullopt, 0, sel::KernelPso);
  object(sel::KernelStack, 0x21000, 16 * kKiB, RW, 0, zero, 0, sel::KernelPso);
  object(sel::KernelPso, 0xC000, 4 * kKiB, RW, 0, zero, 0, sel::KernelPso);
  object(sel::InterruptTable, 0xA000, kInterruptEntries * 8, RW, 0, zero, 0, sel::KernelPso);
  object(sel::ProcessTable, 0xA200, kProcessTableEntries * 4, RW, 0, zero, 0, sel::KernelPso);
  object(sel::DescriptorTable, kDescriptorTableAddress, kDescriptorTableLimit * kDescriptorSize, RW, 0,
         std::nullopt, 0, sel::KernelPso);
  object(sel::ServiceSelector, 0xD000, 4 * kKiB, RW, 0, zero, 0, sel::KernelPso);
  object(sel::BreakpointLog, 0xA400, 1 * kKiB, RW, 0, zero, 0, sel::KernelPso);
  object(sel::ErrorLog, 0xB000, 4 * kKiB, RW, 0, zero, 0, sel::KernelPso);
  object(sel::FlashControl, 0xA800, 64, RW, 0, zero, 0, sel::KernelPso);
  object(sel::FlashData, 0x100000, 1 * kMiB, RW, 0, Fill::constant(0xFF), 0, sel::KernelPso);
  object(sel::FlashWriteBuffer, 0xE000, 4 * kKiB, RW, 0, Fill::constant(0xFF), 0, sel::KernelPso);

  // Test objects.
  const uint16_t userTask = 0x0101;
  object(sel::Small, 0x25000, 1 * kKiB, RW, 3, pattern(sel::Small), userTask);
  object(sel::ReadOnly, 0x25400, 256, kAttrRE, 3, pattern(sel::ReadOnly), userTask);
  object(sel::Big4M, 0x200000, 4 * kMiB, RW | kAttrNE, 3, pattern(sel::Big4M), userTask);

  // Several segments, linked by lower and upper links, placed out of order in memory.
  auto chain = [&](const std::vector<uint32_t>& selectors, const std::vector<uint64_t>& addrs,
                   uint64_t segBytes, uint32_t head) {
    // Link order follows the selector list while the addresses may jump. With 32 KiB segments the
    // limits run 0 to 1024, 1024 to 2048 and 2048 to 3072. The head serves only to seed one common
    // pattern.
    for (size_t i = 0; i < selectors.size(); ++i) {
      DescriptorEntry e;
      e.base = addrs[i] / kUnit;
      e.taskId = userTask;
      e.typeByte = TypeByte(EntryType::Object, RW, 3);
      e.lowerLink = i > 0 ? selectors[i - 1] : 0;
      e.upperLink = i + 1 < selectors.size() ? selectors[i + 1] : 0;
      e.lowerLimit = static_cast<uint32_t>(i * segBytes / kUnit);
      e.upperLimit = static_cast<uint32_t>((i + 1) * segBytes / kUnit);
      cpu.setEntry(selectors[i], e);
      mem.lay(addrs[i], segBytes, Fill::pattern(ObjectSeed(n, head), i * segBytes));
    }
  };
  chain({0x21, 0x22, 0x23}, {0x40000, 0x30000, 0x38000}, 32 * kKiB, sel::ThreeSegment);
  chain({0x28, 0x2A, 0x29, 0x2B}, {0x1400000, 0x800000, 0x1000000, 0xC00000}, 4 * kMiB, sel::Big16M);

  // A stream over a 4 KiB ring: RE, WE, NE; watchdog 200; 64-bit data.
  DescriptorEntry stream = DescriptorEntry::stream(0x26000 / kUnit, 0xFFF, 200, 3, TypeByte(EntryType::Stream, RW | kAttrNE, 3));
  stream.taskId = userTask;
  cpu.setEntry(sel::Stream, stream);
  mem.lay(0x26000, 4 * kKiB, Fill::pattern(ObjectSeed(n, sel::Stream)));

  // The rest of the memory: free segments.
  auto freeSegment = [&](uint32_t selector, uint64_t from, uint64_t to) {
    DescriptorEntry e;
    e.base = from / kUnit;
    e.typeByte = static_cast<uint8_t>(EntryType::FreeSegment);
    e.upperLimit = static_cast<uint32_t>((to - from) / kUnit);
    cpu.setEntry(selector, e);
  };
  // Starts where segment 0x21 of ThreeSegment ends and stops where FlashData begins; a change to
  // the fixed objects has to be matched in these ranges.
  freeSegment(0x2C, 0x48000, 0x100000);
  freeSegment(0x2D, 0x600000, 0x800000);
  freeSegment(0x2E, 0x1800000, ram);
  // The three segments hold 23552, 65536 and 1310720 units, so TFMR becomes 1399808 and CFMR
  // 174976.
  cpu.updateFreeMemory();
}

// ----- World -----

World::World(std::string name, uint8_t attachedCpu) : name_(std::move(name)), attached_(attachedCpu) {}

bool World::addCpu(uint8_t number) {
  if (number == 0 || cpu(number)) return false;
  auto c = std::make_unique<Cpu>(number, kStandardRam);
  // Must come first: the builders after it create objects, which needs the descriptor table and
  // the free segments.
  BuildStandardCpu(*c);
  const std::vector<HandlerProcess> handlers = BuildSystemContent(*c);
  BuildStandardProcesses(*c);
  BuildDemoProcesses(*c);
  // The interrupt handlers are processes of the registry too, as the kernel
  // lists every process it holds; they wait for their interrupts, outside the
  // process table.
  for (const HandlerProcess& h : handlers) RegisterProcess(*c, h.name, h.codeObject);
  cpus_.push_back(std::move(c));
  return true;
}

// Takes ownership even when it refuses: the CPU passed in is then destroyed on return.
bool World::adoptCpu(std::unique_ptr<Cpu> c) {
  if (!c || c->number() == 0 || cpu(c->number())) return false;
  cpus_.push_back(std::move(c));
  return true;
}

std::unique_ptr<World> World::make(const std::string& name) {
  std::unique_ptr<World> w;
  if (name == "sim") {
    w = std::make_unique<World>(name, 0x01);
    w->addCpu(0x01);
    w->addCpu(0x02);
    w->addCpu(0x05);
  } else if (name == "single") {
    w = std::make_unique<World>(name, 0x01);
    w->addCpu(0x01);
  }
  return w;
}

std::vector<std::string> World::names() { return {"sim", "single"}; }

// Sorts the others without the attached CPU and then puts that one in front. If the attached
// number has no CPU, it is left out.
std::vector<uint8_t> World::cpuNumbers() const {
  std::vector<uint8_t> out;
  for (const auto& c : cpus_) {
    if (c->number() != attached_) out.push_back(c->number());
  }
  std::sort(out.begin(), out.end());
  if (cpu(attached_)) out.insert(out.begin(), attached_);
  return out;
}

// The pointer stays valid when more CPUs are added, because the vector holds owning pointers and
// the CPUs themselves do not move.
Cpu* World::cpu(uint8_t number) {
  for (auto& c : cpus_) {
    if (c->number() == number) return c.get();
  }
  return nullptr;
}

// The lookup changes nothing, so the cast only spares a second copy of the loop.
const Cpu* World::cpu(uint8_t number) const { return const_cast<World*>(this)->cpu(number); }

bool World::eventsPending() const {
  return std::any_of(cpus_.begin(), cpus_.end(), [](const auto& c) { return !c->breakpointEvents().empty(); });
}

}  // namespace tv::sim
