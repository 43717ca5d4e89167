// A dump: the whole of an object as the target gives it to "RO" reads (its
// length asked with "GL"), into a host file or kept for the caller to show.
// Unlike a save of an object, no descriptor chain is walked: the bytes are
// the object's own view of itself, offset 0 to its length.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "link/cpu_route.h"
#include "link/outcome.h"

namespace tv {

class Link;

struct ObjectDump {
  // Done, with "Saved N bytes of selector S to F" for a file; failed at
  // "host file" before any exchange when the path cannot be written, or after
  // the read when the file could not be written; failed at "GL" when the
  // object has no length; partial at "RO" when the read stopped (the bytes
  // read are kept in FILE.part beside a replaced file, never under FILE).
  Outcome outcome;
  std::vector<uint8_t> bytes;  // without a path: what was read
  uint64_t length = 0;         // the object's length, when it came
};

// `path` empty: the bytes stay in the result. The link's progress callback,
// when set, sees the blocks.
ObjectDump DumpObject(Link& link, CpuRoute route, uint32_t selector, const std::string& path);

}  // namespace tv
