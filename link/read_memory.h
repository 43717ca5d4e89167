// The raw physical memory read "RR": bytes at a physical byte address of the
// CPU the prefix selects. Its reply is always a text hex dump in the layout of
// the text-mode object read, whatever the transfer mode; the whole reply,
// status byte included, is checked before a byte of it is used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "link/link.h"

namespace tv {

// "RR " + the address in 12 hex digits + " " + count in decimal + CR.
std::string ReadMemoryCommand(uint64_t address, uint32_t count);
// The reply length for a command text of `commandLength` characters.
size_t ReadMemoryReplyLength(size_t commandLength, uint32_t count);
// The largest count whose reply fits the receive buffer.
uint32_t MaxReadMemoryCount();

struct MemoryRead {
  bool complete = false;  // the reply came in full
  size_t bytes = 0;       // bytes parsed from the dump into the destination
};

// Reads `count` bytes at `address` into dest[0..count). A short reply fills
// what its dump holds (`bytes` says how many, from the start). A count of 0 or
// above MaxReadMemoryCount() sends nothing.
MemoryRead ReadMemory(Link& link, uint64_t address, uint32_t count, CpuRoute prefix, uint8_t* dest);

}  // namespace tv
