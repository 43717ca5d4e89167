// A dump: the whole of an object as the target gives it to "RO" reads (its
// length asked with "GL"), into a host file or kept for the caller to show.
// Unlike a save of an object, no descriptor chain is walked: the bytes are
// the object's own view of itself, offset 0 to its length.
//
// A dump to a file goes to the file block by block as the reads come, so its
// memory is one block whatever the object's length; only a dump without a
// path keeps the bytes in memory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "link/cpu_route.h"
#include "link/host_file.h"
#include "link/outcome.h"

namespace tv {

class Link;

struct ObjectDump {
  // Done, with "Saved N bytes of selector S to F" for a file; failed at
  // "host file" before any exchange when the path cannot be written, or when
  // the file could not take the bytes (nothing is written under the name
  // then); failed at "GL" when the object has no length; partial at "RO"
  // when the read stopped (the bytes read are kept in FILE.part beside a
  // replaced file, never under FILE).
  Outcome outcome;
  std::vector<uint8_t> bytes;        // DumpObject without a path: what was read
  std::unique_ptr<SpoolFile> spool;  // DumpObjectToSpool, when done: the whole object
  uint64_t length = 0;               // the object's length, when it came
};

// `path` empty: the bytes stay in the result. A replaced file is written to
// FILE.part as the blocks come and renamed over FILE when the last one is in;
// a FIFO or a character device sees nothing of a read that fails: the bytes
// wait in a spool on the disk until they all came. The link's progress
// callback, when set, sees the blocks.
ObjectDump DumpObject(Link& link, CpuRoute route, uint32_t selector, const std::string& path);

// The whole object into a spool on the disk (for standard output, which must
// see nothing of a read that fails), with the same verdicts as a dump to a
// FIFO; the spool is in the result when the dump is done.
ObjectDump DumpObjectToSpool(Link& link, CpuRoute route, uint32_t selector);

}  // namespace tv
