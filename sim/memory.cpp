/*
 * Keeps memory contents in two layers: a map of laid fills and a table of written pages that hides
 * it. Reads take a page where one exists and otherwise compute the bytes from the fills, without
 * allocating. The first write to a page copies the computed content into it, and from then on the
 * page alone counts. Laying a new fill must therefore update both layers, or old page bytes would
 * show through.
 */
#include "sim/memory.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace tv::sim {

namespace {

uint64_t mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// The seed is mixed before the index is xored in; otherwise seed 1 at word 0 would give the same
// word as seed 0 at word 1.
uint64_t patternWord(uint64_t seed, uint64_t index) { return mix(mix(seed) ^ index); }

// Comparing n with the space left avoids computing addr + n, which could wrap. The first test
// keeps the subtraction from going below zero.
bool inRange(uint64_t addr, uint64_t n) { return addr <= kPhysicalLimit && n <= kPhysicalLimit - addr; }

void applyFill(const Fill& fill, uint64_t rangeOffset, uint8_t* dst, size_t n) {
  if (fill.kind == Fill::Kind::Constant) {
    std::memset(dst, fill.value, n);
  } else {
    FillPattern(fill.seed, fill.origin + rangeOffset, dst, n);
  }
}

}  // namespace

uint8_t PatternByte(uint64_t seed, uint64_t offset) {
  // Offset 13 is byte 5 of word 1, so the word is shifted right by 40 bits.
  return static_cast<uint8_t>(patternWord(seed, offset >> 3) >> ((offset & 7) * 8));
}

void FillPattern(uint64_t seed, uint64_t offset, uint8_t* dst, size_t n) {
  size_t i = 0;
  while (i < n) {
    uint64_t at = offset + i;
    uint64_t word = patternWord(seed, at >> 3);
    // Only the first word can start in the middle: from offset 13 it yields bytes 5 to 7, and
    // later words start at byte 0.
    for (unsigned b = static_cast<unsigned>(at & 7); b < 8 && i < n; ++b, ++i) {
      dst[i] = static_cast<uint8_t>(word >> (b * 8));
    }
  }
}

void PhysicalMemory::generate(uint64_t addr, uint8_t* dst, size_t n) const {
  std::memset(dst, 0, n);
  const uint64_t end = addr + n;
  auto it = regions_.upper_bound(addr);
  // Steps back to the region that starts at or before addr, since it may reach into the range. It
  // may also end before addr, which the from >= to test catches.
  if (it != regions_.begin()) --it;
  for (; it != regions_.end() && it->first < end; ++it) {
    uint64_t from = std::max(addr, it->first);
    uint64_t to = std::min(end, it->second.end);
    if (from >= to) continue;
    applyFill(it->second.fill, from - it->first, dst + (from - addr), static_cast<size_t>(to - from));
  }
}

uint8_t* PhysicalMemory::page(uint64_t number) {
  auto it = pages_.find(number);
  if (it != pages_.end()) return it->second.get();
  Page p(new uint8_t[kPageSize]);
  // The whole page must be filled before it is stored, as reads no longer consult the fills for
  // it.
  generate(number * kPageSize, p.get(), kPageSize);
  return pages_.emplace(number, std::move(p)).first->second.get();
}

bool PhysicalMemory::read(uint64_t addr, uint8_t* dst, size_t n) const {
  if (!inRange(addr, n)) return false;
  while (n > 0) {
    uint64_t number = addr / kPageSize;
    size_t within = static_cast<size_t>(addr % kPageSize);
    // Each pass stays within one page: 5 bytes at 1FFEh are handled as 2 and then 3.
    size_t chunk = std::min(n, kPageSize - within);
    auto it = pages_.find(number);
    if (it != pages_.end()) {
      std::memcpy(dst, it->second.get() + within, chunk);
    } else {
      generate(addr, dst, chunk);
    }
    addr += chunk;
    dst += chunk;
    n -= chunk;
  }
  return true;
}

bool PhysicalMemory::write(uint64_t addr, const uint8_t* src, size_t n) {
  if (!inRange(addr, n)) return false;
  while (n > 0) {
    size_t within = static_cast<size_t>(addr % kPageSize);
    size_t chunk = std::min(n, kPageSize - within);
    std::memcpy(page(addr / kPageSize) + within, src, chunk);
    addr += chunk;
    src += chunk;
    n -= chunk;
  }
  return true;
}

bool PhysicalMemory::lay(uint64_t addr, uint64_t n, const Fill& fill) {
  if (!inRange(addr, n)) return false;
  // An empty range must stop here, because end - 1 below would fall before addr and wrap at
  // address 0.
  if (n == 0) return true;
  const uint64_t end = addr + n;

  // Cut the regions that overlap [addr, end), keeping their parts outside it.
  auto it = regions_.upper_bound(addr);
  if (it != regions_.begin()) --it;
  while (it != regions_.end() && it->first < end) {
    if (it->second.end <= addr) {
      ++it;
      continue;
    }
    uint64_t start = it->first;
    // Copied because the erase destroys the original, and its fill is still needed for the pieces
    // left and right of the range.
    Region r = it->second;
    it = regions_.erase(it);
    if (start < addr) regions_.emplace(start, Region{addr, r.fill});
    if (r.end > end) {
      Region right{r.end, r.fill};
      // The right piece starts later, so its pattern must too. Cutting 1800h to 2000h out of a
      // region from 1000h to 3000h moves the origin on by 1000h, and the remaining bytes read as
      // before.
      if (right.fill.kind == Fill::Kind::Pattern) right.fill.origin += end - start;
      it = regions_.emplace(end, right).first;
    }
  }
  // Zero is what generate yields where no region lies, so a zero fill needs no entry.
  if (!(fill.kind == Fill::Kind::Constant && fill.value == 0)) regions_.emplace(addr, Region{end, fill});

  // Written pages: drop those wholly inside, rewrite the covered part of the others.
  const uint64_t firstPage = addr / kPageSize;
  const uint64_t lastPage = (end - 1) / kPageSize;
  auto rewrite = [&](uint64_t number) {
    auto p = pages_.find(number);
    if (p == pages_.end()) return;
    uint64_t pageStart = number * kPageSize;
    uint64_t from = std::max(addr, pageStart);
    uint64_t to = std::min(end, pageStart + kPageSize);
    if (from == pageStart && to == pageStart + kPageSize) {
      pages_.erase(p);
    } else {
      applyFill(fill, from - addr, p->second.get() + (from - pageStart), static_cast<size_t>(to - from));
    }
  };
  // Walks whichever is shorter, the pages of the range or the written pages, so a huge range over
  // few written pages stays cheap.
  if (lastPage - firstPage + 1 <= pages_.size()) {
    for (uint64_t number = firstPage; number <= lastPage; ++number) rewrite(number);
  } else {
    // Numbers are collected first because rewrite may erase from pages_, which would break the
    // loop over it.
    std::vector<uint64_t> hit;
    for (const auto& [number, p] : pages_) {
      if (number >= firstPage && number <= lastPage) hit.push_back(number);
    }
    for (uint64_t number : hit) rewrite(number);
  }
  return true;
}

}  // namespace tv::sim
