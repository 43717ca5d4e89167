// Where a command goes: to the CPU the device is attached to, sent as it is,
// or to another CPU of the system, forwarded by the attached one when the
// line starts with a routing header ("@" + the CPU as two hex digits + the
// line's length as four hex digits).
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>

namespace tv {

class CpuRoute {
 public:
  // The attached CPU.
  constexpr CpuRoute() = default;
  static constexpr CpuRoute Attached() { return CpuRoute(); }
  // CPU `cpu` (its low byte) through a routing header, whichever CPU the
  // device is attached to.
  static constexpr CpuRoute Routed(int cpu) { return CpuRoute(cpu & 0xFF); }
  // The route to CPU `cpu` from the attached CPU `localCpu`: none for the
  // attached CPU itself, a routing header for any other.
  static constexpr CpuRoute To(int cpu, int localCpu) { return cpu == localCpu ? Attached() : Routed(cpu); }
  // The route a full selector names: its top byte, 0 for the attached CPU.
  static constexpr CpuRoute OfFullSelector(uint32_t fullSelector) {
    return (fullSelector >> 24) == 0 ? Attached() : Routed(static_cast<int>(fullSelector >> 24));
  }

  constexpr bool attached() const { return cpu_ < 0; }
  // The CPU the routing header names; -1 for the attached CPU.
  constexpr int cpu() const { return cpu_; }
  // The CPU the commands reach: the routed one, else `localCpu`.
  constexpr int cpuOr(int localCpu) const { return attached() ? localCpu : cpu_; }
  // Whether the commands reach CPU `cpu` when the device is attached to `localCpu`.
  constexpr bool reaches(int cpu, int localCpu) const { return attached() ? cpu == localCpu : cpu == cpu_; }
  // The top byte of a full selector for this route (0 for the attached CPU).
  constexpr uint32_t topByte() const { return attached() ? 0u : static_cast<uint32_t>(cpu_); }

  // The routing prefix: "" for the attached CPU, else "@NN".
  std::string text() const;
  // The routing header in front of a line of `length` bytes: "" for the
  // attached CPU, else the prefix and the length as four hex digits.
  std::string header(size_t length) const;

  friend constexpr bool operator==(CpuRoute, CpuRoute) = default;

 private:
  constexpr explicit CpuRoute(int cpu) : cpu_(cpu) {}
  int cpu_ = -1;
};

// "attached CPU" or "CPU NN", for test and trace messages.
std::ostream& operator<<(std::ostream& out, const CpuRoute& route);

}  // namespace tv
