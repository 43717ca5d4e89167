#include "debugger/breakpoint_log.h"

#include <algorithm>
#include <string_view>

#include "link/link.h"
#include "link/text_parse.h"

namespace tv {

namespace {

constexpr size_t kHeadLength = 23;  // echo, line feed, count in 16 hex digits, CR LF
constexpr size_t kRecordLength = 18;
// More events than the host could ever have waiting in one CPU's log: a
// count past it is no log.
constexpr uint64_t kMaxRecords = 65536;

}  // namespace

BreakpointRecord ParseBreakpointRecord(const char* text) {
  BreakpointRecord r;
  r.offset = static_cast<uint32_t>(HexToInt64(std::string_view(text, 8)));
  // The mask drops the top byte: "FE001234" gives 0x001234.
  r.pso = static_cast<uint32_t>(HexToInt64(std::string_view(text + 8, 8))) & 0xFFFFFFu;
  return r;
}

std::vector<BreakpointRecord> FetchBreakpointRecords(Link& link, BreakpointLogReach* reach,
                                                     const std::function<bool(uint8_t cpu)>& needed) {
  std::vector<BreakpointRecord> out;
  if (reach && reach->cpuList != link.CpuList) *reach = BreakpointLogReach{link.CpuList, {}, {}};
  for (size_t index = 0; index < link.CpuList.size(); ++index) {
    const uint8_t cpu = link.CpuList[index];
    if (index > 0 && cpu == 0) break;
    const bool routed = index > 0;
    if (routed && reach && reach->silent[cpu] && !(needed && needed(cpu))) continue;
    const CpuRoute prefix = routed ? CpuRoute::Routed(cpu) : CpuRoute::Attached();
    if (link.Exchange("RB \r", prefix, kHeadLength) < kHeadLength) {
      if (routed && reach && !reach->answered[cpu] && link.lastExchangeFault() == LinkFault::NoReply)
        reach->silent.set(cpu);
      continue;
    }
    if (reach) {
      reach->answered.set(cpu);
      reach->silent.reset(cpu);
    }
    // "\n", the record count in 16 hex digits, "\r\n".
    const std::string_view head(reinterpret_cast<const char*>(link.RxBuffer.data()), kHeadLength);
    const std::string_view digits = head.substr(5, 16);
    if (head[4] != '\n' || !IsHexDigits(digits) || head.substr(21, 2) != "\r\n") {
      link.noteFailure(LinkFault::Garbled, "RB", "\"" + QuoteBytes(head.substr(4)) + "\" is not a record count");
      continue;
    }
    const uint64_t count = HexToInt64(digits);
    if (count > kMaxRecords) {
      link.noteFailure(LinkFault::Garbled, "RB", "a breakpoint log of " + std::to_string(count) + " records");
      continue;
    }
    if (count == 0) {
      link.ReadRaw(0, 1);  // the status byte
      continue;
    }
    // The records in batches that fit the receive buffer, then the status byte.
    const uint64_t perBatch = (kLinkBufferSize - 1) / kRecordLength;
    uint64_t left = count;
    bool stopped = false;
    while (left > 0 && !stopped) {
      const uint64_t batch = std::min(left, perBatch);
      const size_t want = static_cast<size_t>(batch) * kRecordLength;
      const size_t got = link.ReadRaw(0, want);
      stopped = got < want;
      const char* text = reinterpret_cast<const char*>(link.RxBuffer.data());
      for (size_t i = 0; i + kRecordLength <= got; i += kRecordLength) {
        // 16 hex digits and a line end; the records after a malformed one are not taken.
        const std::string_view record(text + i, kRecordLength);
        if (!IsHexDigits(record.substr(0, 16)) || record.substr(16) != "\r\n") {
          link.noteFailure(LinkFault::Garbled, "RB", "the record \"" + QuoteBytes(record) + "\" is not an event");
          stopped = true;
          break;
        }
        BreakpointRecord r = ParseBreakpointRecord(text + i);
        r.cpuIndex = static_cast<int>(index);
        r.cpu = cpu;
        r.prefix = prefix;
        out.push_back(std::move(r));
      }
      left -= batch;
    }
    if (!stopped) link.ReadRaw(0, 1);
  }
  return out;
}

}  // namespace tv
