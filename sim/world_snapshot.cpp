/*
 * Rebuilds a simulated world from a snapshot file, one CPU at a time: first the register block,
 * then the descriptor rows, then the object bytes. That order matters, because the registers say
 * where the descriptor table lies and `place` finds an object's physical home through the
 * descriptors. Damage ends the load with a message and drops the half-built world, while gaps in
 * the capture only add warnings. Target::load turns to this path when `create` does not accept the
 * name.
 */
#include "sim/world_snapshot.h"

#include <algorithm>

#include "link/text_parse.h"
#include "sim/target.h"
#include "snapshot/snapshot_file.h"

namespace tv::sim {

namespace {

constexpr uint64_t kUnit = 32;
constexpr uint64_t kRam = 64ull << 20;
constexpr size_t kPiece = 256 * 1024;

// Writes object bytes where the object's segments put them, whatever its
// access rights (loading is not a host write).
bool place(Cpu& cpu, uint32_t selector, uint64_t offset, const uint8_t* src, size_t n) {
  // An object may have several segments, each holding the object offsets from its lower limit up
  // to, but not including, its upper limit, both in units of 32 bytes.
  const std::vector<uint32_t> segs = cpu.segments(selector);
  if (segs.empty()) return false;
  const DescriptorEntry first = *cpu.entry(segs.front());
  // A stream is written as one run from its base; its limits are not consulted.
  if (first.type() == EntryType::Stream) return cpu.writePhysical(first.base * kUnit + offset, src, n);
  while (n > 0) {
    bool found = false;
    for (uint32_t s : segs) {
      const DescriptorEntry e = *cpu.entry(s);
      const uint64_t lo = uint64_t{e.lowerLimit} * kUnit, hi = uint64_t{e.upperLimit} * kUnit;
      // Limits 4 and 8 cover offsets 128 to 255. Writing 100 bytes at offset 200 puts 56 of them
      // 72 bytes past this segment's base, then the search starts again for offset 256.
      if (offset < lo || offset >= hi) continue;
      const size_t take = static_cast<size_t>(std::min<uint64_t>(n, hi - offset));
      if (!cpu.writePhysical(e.base * kUnit + (offset - lo), src, take)) return false;
      offset += take;
      src += take;
      n -= take;
      found = true;
      break;
    }
    if (!found) return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<World> LoadSnapshotWorld(const std::string& path, std::string* error,
                                         std::vector<std::string>* warnings) {
  auto fail = [&](const std::string& message) -> std::unique_ptr<World> {
    if (error) *error = message;
    return nullptr;
  };
  snapshot::SnapshotFile file;
  std::string openError;
  if (!file.open(path, &openError)) return fail(openError);

  std::vector<snapshot::CpuRecord> cpus = file.cpus();
  // Uncaptured CPUs go first, so that the fallback for the attached CPU below can only pick one
  // that was read.
  cpus.erase(std::remove_if(cpus.begin(), cpus.end(), [&](const snapshot::CpuRecord& c) {
               if (c.error.empty()) return false;
               if (warnings) warnings->push_back("CPU " + Hex(c.cpu, 2) + " was not captured: " + c.error);
               return true;
             }),
             cpus.end());
  if (cpus.empty()) return fail(path + " holds no CPU that could be read");
  // The attached CPU of the capture when it is there, else the first one.
  uint8_t attached = cpus.front().cpu;
  for (const auto& c : cpus)
    if (c.attached) attached = c.cpu;

  auto world = std::make_unique<World>(path, attached);
  for (const snapshot::CpuRecord& rec : cpus) {
    if (rec.cpu == 0) return fail(path + " is damaged: it names a CPU 00");
    auto cpu = std::make_unique<Cpu>(rec.cpu, kRam);
    SystemRegisters regs{};
    // A register record shorter than the block leaves the remaining registers zero; a longer one
    // is cut.
    std::copy_n(rec.registers.begin(), std::min(regs.size(), rec.registers.size()), regs.begin());
    cpu->setSystemRegisters(regs);
    // The rows below are written at the recorded address, so it has to agree with the DTR just
    // loaded.
    if (cpu->descriptorTableAddress() != rec.tableAddress || cpu->descriptorTableLimit() != rec.tableLimit)
      return fail(path + " is damaged: the descriptor table of CPU " + Hex(rec.cpu, 2) + " does not match its DTR");
    if (rec.tableAddress + uint64_t{rec.tableLimit} * kDescriptorSize > kPhysicalLimit)
      return fail(path + " is damaged: the descriptor table of CPU " + Hex(rec.cpu, 2) + " lies past physical memory");
    for (const snapshot::DescriptorRow& d : file.descriptors(rec.cpu)) {
      if (d.selector >= rec.tableLimit)
        return fail(path + " is damaged: descriptor " + Hex(d.selector, 6) + " of CPU " + Hex(rec.cpu, 2) +
                    " lies past the table's limit");
      cpu->writePhysical(rec.tableAddress + uint64_t{d.selector} * kDescriptorSize, d.entry.data(), d.entry.size());
    }
    for (const snapshot::ExtentRow& x : file.extents(rec.cpu)) {
      bool placed = true;
      const bool read = file.forEachPiece(rec.cpu, x, kPiece, [&](uint64_t at, const uint8_t* p, size_t n) {
        // Once one piece fails, the later ones are skipped but reading goes on, so the message can
        // tell a read failure from bytes that do not fit.
        placed = placed && place(*cpu, x.selector, x.offset + at, p, n);
      });
      if (!read || !placed)
        return fail(path + " is damaged: the bytes of object " + Hex(x.selector, 6) + " of CPU " + Hex(rec.cpu, 2) +
                    " at offset " + Hex(x.offset, 8) + (read ? " do not fit its segments" : " cannot be read"));
      // An extent at offset 0x1000 with length 0x800 and 0x600 done reports 512 bytes from 0x1600.
      if (x.done < x.length && warnings)
        warnings->push_back("object " + Hex(x.selector, 6) + " of CPU " + Hex(rec.cpu, 2) + ": " +
                            std::to_string(x.length - x.done) + " bytes from offset " + Hex(x.offset + x.done, 8) +
                            " were not captured and read as zeros");
    }
    if (!world->adoptCpu(std::move(cpu))) return fail(path + " is damaged: CPU " + Hex(rec.cpu, 2) + " appears twice");
  }
  return world;
}

std::shared_ptr<Target> Target::load(const std::string& worldOrFile, std::string* error,
                                     std::vector<std::string>* warnings) {
  // A name that `create` accepts wins over a snapshot file of the same name.
  if (auto target = create(worldOrFile)) return target;
  auto world = LoadSnapshotWorld(worldOrFile, error, warnings);
  if (!world) return nullptr;
  return std::make_shared<Target>(std::move(world));
}

}  // namespace tv::sim
