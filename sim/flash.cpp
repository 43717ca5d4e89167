/*
 * Models the flash at two levels that share the flash data object. FlashControlWritten runs the
 * instruction waiting in the write buffer under the write enable latch, while the file operations
 * work on records directly and don't consult that latch. The records carry no index: each lookup,
 * listing or save walks the headers from the start of the store, using a header's size to find the
 * next one. Saving therefore appends at the first erased header, and loading rebuilds an object
 * from a record's saved type byte, task and bytes.
 */
#include "sim/flash.h"

#include <algorithm>
#include <cstring>

#include "link/text_parse.h"
#include "sim/little_endian.h"
#include "sim/world_processes.h"

namespace tv::sim {

namespace {

constexpr uint64_t kSector = 4096;
constexpr uint64_t kPage = 256;
constexpr uint64_t kHeader = 96;
constexpr size_t kStatusOffset = 3;
constexpr uint8_t kWriteEnableLatch = 0x02;
constexpr uint8_t kValid = 0x7F, kDeleted = 0x00, kEnd = 0xFF;

uint64_t flashSize(const Cpu& cpu) { return cpu.objectLength(sel::FlashData).value_or(0); }

// All or nothing: a range that passes the end of the flash is not read in part but comes back as
// FFh throughout, which looks like erased flash.
std::vector<uint8_t> readFlash(const Cpu& cpu, uint64_t at, size_t n) {
  std::vector<uint8_t> b(n, 0xFF);
  if (at + n <= flashSize(cpu)) cpu.readObject(sel::FlashData, at, b.data(), n);
  return b;
}

void writeFlash(Cpu& cpu, uint64_t at, const uint8_t* src, size_t n) {
  if (at + n <= flashSize(cpu)) cpu.writeObject(sel::FlashData, at, src, n);
}

void eraseRange(Cpu& cpu, uint64_t at, uint64_t n) {
  // The length is clipped to what is left of the flash after at, and is 0 when at lies past the
  // end. Without the clip, writeFlash would drop a range that overruns the end instead of erasing
  // its valid part.
  const std::vector<uint8_t> ff(static_cast<size_t>(std::min(n, flashSize(cpu) - std::min(at, flashSize(cpu)))), 0xFF);
  writeFlash(cpu, at, ff.data(), ff.size());
}

uint8_t statusByte(const Cpu& cpu) {
  uint8_t b = 0;
  cpu.readObject(sel::FlashControl, kStatusOffset, &b, 1);
  return b;
}

void setStatusByte(Cpu& cpu, uint8_t b) { cpu.writeObject(sel::FlashControl, kStatusOffset, &b, 1); }

// Contents are rounded up to 32 bytes: size 0 takes 96 bytes, size 1 takes 128 and size 33 takes
// 160. The sum is 64-bit, so a size near 2^32 can't wrap and send a walk backwards.
uint64_t recordSize(uint32_t size) { return kHeader + (uint64_t{size} + 31) / 32 * 32; }

// The first byte past the last record.
uint64_t storeEnd(const Cpu& cpu) {
  // Deleted records are stepped over like valid ones, so their space is not used again until the
  // chip is erased. This walk must step exactly as FlashFiles does.
  uint64_t at = kFlashFileStoreStart;
  while (at + kHeader <= flashSize(cpu)) {
    const std::vector<uint8_t> h = readFlash(cpu, at, kHeader);
    if (h[0] == kEnd) break;
    at += recordSize(static_cast<uint32_t>(LoadLE(&h[8], 4)));
  }
  return at;
}

std::optional<FlashFile> findFile(const Cpu& cpu, const std::string& name) {
  for (const FlashFile& f : FlashFiles(cpu))
    if (f.name == name) return f;
  return std::nullopt;
}

// An object whatever its attributes say, as the kernel loads one.
std::optional<uint32_t> createLoaded(Cpu& cpu, const FlashFile& f, const std::vector<uint8_t>& bytes) {
  std::optional<uint32_t> s;
  // An empty file needs only a table entry, so the first free one from FirstUser on is taken. No
  // result means the table is full.
  if (bytes.empty()) {
    for (uint32_t e = sel::FirstUser; e < cpu.descriptorTableLimit() && !s; ++e) {
      if (cpu.entry(e)->type() != EntryType::Free) continue;
      DescriptorEntry d;
      d.taskId = f.taskId;
      d.typeByte = f.typeByte;
      cpu.setEntry(e, d);
      s = e;
    }
    return s;
  }
  ObjectRequest request;
  request.size = bytes.size();
  // Write access is forced on while the contents are copied in; the saved attributes are put back
  // afterwards.
  request.attributes = static_cast<uint8_t>(f.typeByte | kAttrWE);
  request.dpl = (f.typeByte >> 2) & 3u;
  request.taskId = f.taskId;
  request.owner = sel::KernelPso;
  s = cpu.createObject(request);
  if (!s) return s;
  cpu.writeObject(*s, 0, bytes.data(), bytes.size());
  DescriptorEntry e = *cpu.entry(*s);
  // The low four bits stay as createObject made them and the high four come from the file, which
  // undoes the forced write access. Every segment of the object gets the same byte.
  e.typeByte = static_cast<uint8_t>((e.typeByte & 0x0Fu) | (f.typeByte & 0xF0u));
  for (uint32_t seg : cpu.segments(*s)) {
    DescriptorEntry part = *cpu.entry(seg);
    part.typeByte = e.typeByte;
    cpu.setEntry(seg, part);
  }
  return s;
}

}  // namespace

void FlashControlWritten(Cpu& cpu, uint32_t selector, uint64_t offset, size_t n) {
  // Only a single write that covers both count bytes starts an instruction. A write at offset 1,
  // or of one byte, leaves the buffer unexecuted.
  if (selector != sel::FlashControl || offset > 0 || offset + n < 2) return;
  uint8_t count[2] = {};
  cpu.readObject(sel::FlashControl, 0, count, 2);
  const uint64_t bufferSize = cpu.objectLength(sel::FlashWriteBuffer).value_or(0);
  // The count comes from the host, so it is clipped to the buffer before it sizes the read.
  const size_t length = static_cast<size_t>(std::min<uint64_t>(LoadLE(count, 2), bufferSize));
  if (length == 0) return;
  std::vector<uint8_t> b(length);
  cpu.readObject(sel::FlashWriteBuffer, 0, b.data(), length);
  const bool enabled = statusByte(cpu) & kWriteEnableLatch;
  // Bytes 01 23 45 give 012345h. A short instruction gets address 0, but erase and program test
  // the length themselves and never use it.
  const uint64_t address = length >= 4 ? (uint64_t{b[1]} << 16) | (uint64_t{b[2]} << 8) | b[3] : 0;
  switch (b[0]) {
    case 0x06:
      setStatusByte(cpu, statusByte(cpu) | kWriteEnableLatch);
      // Returns early, because the common exit below clears the latch that was just set.
      return;
    case 0x04:
      break;
    case 0x20:
      // The address may point anywhere in the sector: 012345h erases from 012000h.
      if (enabled && length >= 4) eraseRange(cpu, address / kSector * kSector, kSector);
      break;
    case 0xC7:
      if (enabled) eraseRange(cpu, 0, flashSize(cpu));
      break;
    case 0x02:
      if (enabled && length >= 4) {
        const uint64_t page = address / kPage * kPage;
        // The page is read, merged and written back whole, so bytes the instruction doesn't reach
        // keep their values.
        std::vector<uint8_t> current = readFlash(cpu, page, kPage);
        for (size_t i = 4; i < length; ++i) {
          // Data wraps inside the page: starting at 0123FEh, the third data byte lands at 012300h
          // and not in the next page.
          const size_t at = static_cast<size_t>((address + (i - 4)) % kPage);
          if (current[at] == 0xFF) current[at] = b[i];
        }
        writeFlash(cpu, page, current.data(), current.size());
      }
      break;
    default:
      return;  // fast read and anything unknown change nothing
  }
  // Reached by write disable, erase and program, even when one of these was refused for a short
  // length or a clear latch.
  setStatusByte(cpu, static_cast<uint8_t>(statusByte(cpu) & ~kWriteEnableLatch));
}

std::vector<FlashFile> FlashFiles(const Cpu& cpu) {
  std::vector<FlashFile> files;
  uint64_t at = kFlashFileStoreStart;
  while (at + kHeader <= flashSize(cpu)) {
    const std::vector<uint8_t> h = readFlash(cpu, at, kHeader);
    if (h[0] == kEnd) break;
    FlashFile f;
    // The size is taken before the state is judged, since a deleted record must still be stepped
    // over.
    f.size = static_cast<uint32_t>(LoadLE(&h[8], 4));
    if (h[0] == kValid) {
      f.process = h[1] == 1;
      f.typeByte = h[2];
      f.taskId = static_cast<uint16_t>(LoadLE(&h[4], 2));
      // The field length bounds the search for the terminator, so a name that fills its field
      // doesn't run into the next one.
      f.name.assign(reinterpret_cast<const char*>(&h[16]), strnlen(reinterpret_cast<const char*>(&h[16]), 48));
      f.processName.assign(reinterpret_cast<const char*>(&h[64]), strnlen(reinterpret_cast<const char*>(&h[64]), 28));
      f.at = at;
      files.push_back(f);
    }
    at += recordSize(f.size);
  }
  return files;
}

std::string SaveFlashFile(Cpu& cpu, uint32_t selector, const std::string& name) {
  if (name.empty()) return "No file name";
  if (name.size() > kFlashFileNameMax) return "File name too long";
  // Only valid records are compared, so the name of a deleted file can be used again.
  if (findFile(cpu, name)) return "File exists";
  const auto length = cpu.objectLength(selector);
  const auto entry = cpu.entry(selector);
  if (!length || !entry || entry->type() != EntryType::Object) return "No object";
  std::vector<uint8_t> bytes(static_cast<size_t>(*length));
  if (!bytes.empty() && cpu.readObject(selector, 0, bytes.data(), bytes.size()) != Access::Ok) return "No object";
  const uint64_t at = storeEnd(cpu);
  // Checked before anything is written, so a file that doesn't fit leaves the store unchanged.
  if (at + recordSize(static_cast<uint32_t>(bytes.size())) > flashSize(cpu)) return "Flash full";

  std::vector<uint8_t> header(kHeader, 0);
  header[0] = kValid;
  const auto segs = cpu.segments(selector);
  // The process registry, type byte and task are looked up by the object's first segment when it
  // has segments, otherwise by the selector itself.
  const uint32_t head = segs.empty() ? selector : segs.front();
  for (const ProcessInfo& p : Processes(cpu)) {
    if (p.codeObject != head) continue;
    header[1] = 1;
    // At most 27 of the field's 28 bytes are copied; the zeroed header supplies the terminator.
    std::memcpy(&header[64], p.name.data(), std::min<size_t>(p.name.size(), 27));
  }
  header[2] = cpu.entry(head)->typeByte;
  StoreLE(&header[4], cpu.entry(head)->taskId, 2);
  StoreLE(&header[8], bytes.size(), 4);
  std::memcpy(&header[16], name.data(), name.size());
  writeFlash(cpu, at, header.data(), header.size());
  writeFlash(cpu, at + kHeader, bytes.data(), bytes.size());
  return "File " + name + " saved, " + std::to_string(bytes.size()) + " bytes";
}

std::string LoadFlashFile(Cpu& cpu, const std::string& name, uint32_t* created) {
  const auto f = findFile(cpu, name);
  if (!f) return "No such file";
  const std::vector<uint8_t> bytes = readFlash(cpu, f->at + kHeader, f->size);
  const auto s = createLoaded(cpu, *f, bytes);
  if (!s) return "Not enough memory";
  if (created) *created = *s;
  // The size test makes sure that bytes 72 to 75, cleared below, exist.
  if (f->process && bytes.size() >= 76) {
    // A code object comes back as a process that is not created yet.
    const uint8_t none[4] = {};
    DescriptorEntry e = *cpu.entry(*s);
    const uint8_t saved = e.typeByte;
    // Write access is switched on just for clearing the four bytes, then the saved type byte is
    // restored.
    e.typeByte |= kAttrWE;
    cpu.setEntry(*s, e);
    cpu.writeObject(*s, 72, none, 4);
    e.typeByte = saved;
    cpu.setEntry(*s, e);
    RegisterProcess(cpu, f->processName.empty() ? name : f->processName, *s);
  }
  return "File " + name + " loaded into object " + Hex(*s, 6);
}

std::string DeleteFlashFile(Cpu& cpu, const std::string& name) {
  const auto f = findFile(cpu, name);
  if (!f) return "No such file";
  const uint8_t state = kDeleted;
  // The size field stays intact, because walks still need it to reach the records behind this one.
  writeFlash(cpu, f->at, &state, 1);
  return "File " + name + " deleted";
}

std::string EraseFlash(Cpu& cpu, const std::string& code) {
  if (code != kFlashSecurityCode) return "Wrong security code";
  // Leaves FFh at the start of the store, which the walks take as its end, so no separate reset is
  // needed.
  eraseRange(cpu, 0, flashSize(cpu));
  return "Flash erased";
}

}  // namespace tv::sim
