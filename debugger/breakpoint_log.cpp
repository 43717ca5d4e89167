/*
 * Collects the recorded breakpoint events of the CPUs into one list. For each CPU it sends the
 * command, reads a fixed-length head holding the record count, then reads the records in batches
 * and a closing status byte. Each batch lands at the start of the link's receive buffer, so it is
 * parsed before the next read.
 */
#include "debugger/breakpoint_log.h"

#include <algorithm>
#include <string_view>

#include "link/link.h"
#include "link/text_parse.h"

namespace tv {

namespace {

// 4 + 1 + 16 + 2 characters, which is why the count is read from position 5.
constexpr size_t kHeadLength = 23;  // echo, line feed, count in 16 hex digits, CR LF
constexpr size_t kRecordLength = 18;

}  // namespace

BreakpointRecord ParseBreakpointRecord(const char* text) {
  BreakpointRecord r;
  r.offset = static_cast<uint32_t>(HexToInt64(std::string_view(text, 8)));
  // The mask drops the top byte: "FE001234" gives 0x001234.
  r.pso = static_cast<uint32_t>(HexToInt64(std::string_view(text + 8, 8))) & 0xFFFFFFu;
  return r;
}

std::vector<BreakpointRecord> FetchBreakpointRecords(Link& link) {
  std::vector<BreakpointRecord> out;
  for (size_t index = 0; index < link.CpuList.size(); ++index) {
    const uint8_t cpu = link.CpuList[index];
    // Zero ends the list only after index 0, as the attached CPU's entry may itself be 0.
    if (index > 0 && cpu == 0) break;
    const CpuRoute prefix = index == 0 ? CpuRoute::Attached() : CpuRoute::Routed(cpu);
    if (link.Exchange("RB \r", prefix, kHeadLength) < kHeadLength) continue;
    const uint64_t count =
        HexToInt64(std::string_view(reinterpret_cast<const char*>(link.RxBuffer.data()) + 5, 16));
    if (count == 0) {
      link.ReadRaw(0, 1);  // the status byte
      continue;
    }
    // The records in batches that fit the receive buffer, then the status byte.
    const uint64_t perBatch = (kLinkBufferSize - 1) / kRecordLength;
    uint64_t left = count;
    bool shortRead = false;
    while (left > 0 && !shortRead) {
      const uint64_t batch = std::min(left, perBatch);
      const size_t want = static_cast<size_t>(batch) * kRecordLength;
      const size_t got = link.ReadRaw(0, want);
      shortRead = got < want;
      const char* text = reinterpret_cast<const char*>(link.RxBuffer.data());
      // Only whole records are parsed: with 40 characters, those at 0 and 18 are kept and the last
      // 4 dropped.
      for (size_t i = 0; i + kRecordLength <= got; i += kRecordLength) {
        BreakpointRecord r = ParseBreakpointRecord(text + i);
        r.cpuIndex = static_cast<int>(index);
        r.cpu = cpu;
        r.prefix = prefix;
        out.push_back(std::move(r));
      }
      left -= batch;
    }
    // After a short read the status byte is not awaited.
    if (!shortRead) link.ReadRaw(0, 1);
  }
  return out;
}

}  // namespace tv
