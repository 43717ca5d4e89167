// The simulated target's one little-endian field access. It keeps its own on
// purpose: it decodes the same descriptor, register and PSO layouts as the
// host, written apart from the host's decoders, so the tests that talk to it
// check the host against an independent reading of each layout.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tv::sim {

// The n-byte (n <= 8) little-endian value at p.
inline uint64_t LoadLE(const uint8_t* p, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v |= uint64_t{p[i]} << (8 * i);
  return v;
}

// Stores the low n bytes (n <= 8) of v at p, least significant first.
inline void StoreLE(uint8_t* p, uint64_t v, size_t n) {
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace tv::sim
