// The breakpoint log of the target's CPUs: "RB" to every known CPU, the
// attached one first, each answered with the events it recorded since the
// last fetch (the target hands them over).
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "link/cpu_route.h"

namespace tv {

class Link;

struct BreakpointRecord {
  int cpuIndex = 0;      // position in the CPU list (0: the attached CPU)
  uint8_t cpu = 0;       // the CPU's number
  CpuRoute prefix;       // the attached CPU, else the routed one
  uint32_t offset = 0;   // code offset of the breakpoint
  uint32_t pso = 0;      // low 24 bits of the PSO selector
  friend bool operator==(const BreakpointRecord&, const BreakpointRecord&) = default;
};

// One 18-character record: 8 hex digits of offset, 8 of selector, 2 not used.
BreakpointRecord ParseBreakpointRecord(const char* text);

// What a series of fetches learnt of the CPUs of one CPU list: a CPU that
// gave no reply to its first "RB" (a route to a CPU that does not exist gets
// none) is not asked again, so that no later fetch waits its time-out; a CPU
// that answered once is always asked. Forgotten when the CPU list changes.
struct BreakpointLogReach {
  std::array<uint8_t, 256> cpuList{};  // the list this holds for
  std::bitset<256> answered, silent;
};

// Fetches the log of every CPU in the link's CPU list: index 0 (the attached
// CPU) unrouted, the others routed, up to the first zero entry. A CPU whose
// reply head comes short is skipped; of a short record list the whole records
// that came are kept. Records are returned in CPU order, then log order.
// With `reach`, routed CPUs that never answered are left out, unless
// `needed` says their events are awaited (a debug session there).
std::vector<BreakpointRecord> FetchBreakpointRecords(Link& link, BreakpointLogReach* reach = nullptr,
                                                     const std::function<bool(uint8_t cpu)>& needed = {});

}  // namespace tv
