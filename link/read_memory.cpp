/*
 * Builds the RR command, works out the exact reply length from it and the count, and exchanges the
 * two over the link; a full reply must pass a check as a whole, a short one yields its well-formed
 * start.
 */
#include "link/read_memory.h"

#include <string_view>

#include "link/text_parse.h"

namespace tv {

std::string ReadMemoryCommand(uint64_t address, uint32_t count) {
  return "RR " + Hex(address, 12) + " " + std::to_string(count) + "\r";
}

size_t ReadMemoryReplyLength(size_t commandLength, uint32_t count) {
  // Each started row of 16 bytes adds two characters: a 19-character command gives 19 + 6 + 48 + 2
  // = 75 for 16 bytes and 80 for 17.
  return commandLength + 6 + 3 * size_t{count} + 2 * ((size_t{count} + 15) / 16);
}

uint32_t MaxReadMemoryCount() {
  // The longest command text: 12 address digits (wider addresses are not
  // physical) and a count of up to 5 digits.
  constexpr size_t kLongest = 3 + 12 + 1 + 5 + 1;
  static const uint32_t limit = [] {
    uint32_t best = 0;
    for (uint32_t c = 1; c <= 65535; ++c) {
      // The length grows with c, so the first count that does not fit ends the search.
      if (ReadMemoryReplyLength(kLongest, c) + 1 > kLinkBufferSize) break;
      best = c;
    }
    return best;
  }();
  return limit;
}

MemoryRead ReadMemory(Link& link, uint64_t address, uint32_t count, CpuRoute prefix, uint8_t* dest) {
  MemoryRead result;
  if (count == 0 || count > MaxReadMemoryCount() || dest == nullptr) return result;
  const std::string c = ReadMemoryCommand(address, count);
  const size_t n = ReadMemoryReplyLength(c.size(), count);
  const size_t got = link.Exchange(c, prefix, n);
  const std::string_view reply(reinterpret_cast<const char*>(link.RxBuffer.data()), got);
  const size_t L = c.size();
  if (got >= n) {
    const std::string why = CheckTextDump(reply.substr(L, n - L), "RR", dest, count);
    if (why.empty()) {
      result.complete = true;
      result.bytes = count;
    } else {
      link.noteFailure(LinkFault::Garbled, "RR", why);
    }
    return result;
  }
  // Cut short: what came well formed is true data.
  if (got > L) result.bytes = TextDumpPrefix(reply.substr(L), "RR", dest, count);
  return result;
}

}  // namespace tv
