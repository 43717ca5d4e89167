// The descriptor table of the snapshot benchmarks: after the standard
// entries, three in four are objects of 64 bytes (placed above 4 GiB, apart
// from everything else), the fourth free.
#pragma once

#include <cstdint>

#include "sim/memory.h"
#include "sim/world.h"
#include "sim/world_system.h"

namespace tv::bench {

// Grows the CPU's table to `limit` entries and fills it so; false when the
// table cannot grow that far.
inline bool LayBigTable(tv::sim::Cpu& cpu, uint32_t limit) {
  if (!tv::sim::GrowDescriptorTable(cpu, limit)) return false;
  for (uint32_t s = 256; s < limit; ++s) {
    if (s % 4 == 3) continue;
    tv::sim::DescriptorEntry e;
    e.base = (0x100000000ull + uint64_t{s} * 64) / 32;
    e.taskId = 0x0101;
    e.typeByte = tv::sim::TypeByte(tv::sim::EntryType::Object, tv::sim::kAttrRE | tv::sim::kAttrWE, 3);
    e.upperLimit = 2;
    cpu.setEntry(s, e);
    cpu.memory().lay(e.base * 32, 64, tv::sim::Fill::pattern(s));
  }
  return true;
}

}  // namespace tv::bench
