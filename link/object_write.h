// Writing bytes into an object and reading them back: what `write`, a load
// and any other writer of object bytes use, so that a refused block, a short
// acknowledgement and bytes that did not stick all end as the same verdict.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "link/cpu_route.h"
#include "link/outcome.h"

namespace tv {

class Link;

// Where a read-back found the object not holding what was written.
struct ReadBackMismatch {
  uint64_t offset = 0;   // object offset of the first byte that differs, or where the read stopped
  bool differs = false;  // the bytes came and differ (not: the read stopped)
};

// Reads `size` bytes of the object from `offset` and compares them with
// `expected`. True when they are equal; else `outcome` fails at the
// read-back step naming the first offset (object offset) that differs, or
// where the read stopped, and `mismatch` (when given) holds that offset.
bool VerifyReadBack(Link& link, uint32_t selector, uint32_t offset, const uint8_t* expected, uint64_t size,
                    CpuRoute prefix, Outcome& outcome, ReadBackMismatch* mismatch = nullptr);

// "no length for selector 000020 on CPU 01 (no such object, or the reply did
// not come)": an object length that did not come, failed at "GL".
Outcome NoObjectLength(const Link& link, uint32_t selector, int cpu);

struct ObjectWrite {
  uint64_t written = 0;  // bytes acknowledged "OK" before the first failure
  // Not done: the object offset where the write stopped, or where the read-back
  // stopped or first differs (`readBack` says which).
  uint64_t stoppedAt = 0;
  std::optional<ReadBackMismatch> readBack;  // the write went through and the read-back failed
  Outcome outcome;
};

// WriteBlocks of `size` bytes at `offset`, then, with `verify`, the read-back.
// A block answered "ER" is a refusal; a failure after some blocks is partial.
// `progress`, when given, is called after each written block (not during the
// read-back); returning false stops the write there, partial at "cancel".
ObjectWrite WriteObjectBytes(Link& link, uint32_t selector, uint32_t offset, const uint8_t* bytes, uint64_t size,
                             CpuRoute prefix, bool verify,
                             const std::function<bool(uint64_t, uint64_t)>& progress = {});

// A write into an existing object as `write` asks for it: the object's
// length first ("GL"; none is a failure), and bytes that would pass its end
// are refused before any is sent (failed at "WO", nothing written); then
// WriteObjectBytes, with its `progress`. Writing nothing only asks the length.
ObjectWrite WriteWithinObject(Link& link, uint32_t selector, uint32_t offset, const uint8_t* bytes, uint64_t size,
                              CpuRoute prefix, bool verify,
                              const std::function<bool(uint64_t, uint64_t)>& progress = {});

}  // namespace tv
