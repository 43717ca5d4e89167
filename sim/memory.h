// The physical memory of one simulated CPU: a sparse 45-bit address space.
//
// Nothing is allocated until a byte is written. Until then every address reads
// the content laid over it: zeros by default, or a constant byte, or the
// deterministic pseudo-random pattern of a seed. Writing materialises the 4 KiB
// page that holds the byte, starting from that content. So a world with many
// megabytes of object data costs a few pages until the host writes into it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>

namespace tv::sim {

// Physical addresses are below 2^45.
inline constexpr uint64_t kPhysicalLimit = uint64_t{1} << 45;

// Byte `offset` of the pattern of `seed`. Objects of the built-in worlds are
// filled with the pattern of their seed, indexed by the object offset, so a
// test can check any byte it reads without the world's help.
uint8_t PatternByte(uint64_t seed, uint64_t offset);
// dst[i] = PatternByte(seed, offset + i) for i < n.
void FillPattern(uint64_t seed, uint64_t offset, uint8_t* dst, size_t n);

// What an address range holds before anything is written into it.
struct Fill {
  enum class Kind { Constant, Pattern } kind = Kind::Constant;
  uint8_t value = 0;    // Constant
  uint64_t seed = 0;    // Pattern
  uint64_t origin = 0;  // Pattern: pattern offset of the range's first byte

  static Fill constant(uint8_t v) { return {Kind::Constant, v, 0, 0}; }
  static Fill pattern(uint64_t seed, uint64_t origin = 0) { return {Kind::Pattern, 0, seed, origin}; }
};

class PhysicalMemory {
 public:
  static constexpr size_t kPageSize = 4096;

  // False (and nothing copied) when the range passes kPhysicalLimit.
  bool read(uint64_t addr, uint8_t* dst, size_t n) const;
  bool write(uint64_t addr, const uint8_t* src, size_t n);
  // Lays `fill` over [addr, addr + n), replacing whatever was there, written
  // bytes included. False when the range passes kPhysicalLimit.
  bool lay(uint64_t addr, uint64_t n, const Fill& fill);

  // Pages materialised by writes (a measure of the memory the world costs).
  size_t residentPages() const { return pages_.size(); }

 private:
  struct Region {
    uint64_t end;
    Fill fill;
  };
  using Page = std::unique_ptr<uint8_t[]>;

  // The laid content of [addr, addr + n), ignoring written pages.
  void generate(uint64_t addr, uint8_t* dst, size_t n) const;
  uint8_t* page(uint64_t number);  // materialises

  std::map<uint64_t, Region> regions_;  // by start address; never overlapping
  std::unordered_map<uint64_t, Page> pages_;
};

}  // namespace tv::sim
