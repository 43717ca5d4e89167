// Writing bytes into an object and reading them back: what `write`, a load
// and any other writer of object bytes use, so that a refused block, a short
// acknowledgement and bytes that did not stick all end as the same verdict.
#pragma once

#include <cstdint>
#include <string>

#include "link/cpu_route.h"
#include "link/outcome.h"

namespace tv {

class Link;

// Reads `size` bytes of the object from `offset` and compares them with
// `expected`. True when they are equal; else `outcome` fails at the
// read-back step naming the first offset (object offset) that differs, or
// where the read stopped.
bool VerifyReadBack(Link& link, uint32_t selector, uint32_t offset, const uint8_t* expected, uint64_t size,
                    CpuRoute prefix, Outcome& outcome);

struct ObjectWrite {
  uint64_t written = 0;  // bytes acknowledged "OK" before the first failure
  Outcome outcome;
};

// WriteBlocks of `size` bytes at `offset`, then, with `verify`, the read-back.
// A block answered "ER" is a refusal; a failure after some blocks is partial.
ObjectWrite WriteObjectBytes(Link& link, uint32_t selector, uint32_t offset, const uint8_t* bytes, uint64_t size,
                             CpuRoute prefix, bool verify);

}  // namespace tv
