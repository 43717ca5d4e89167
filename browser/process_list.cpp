/*
 * Reads a CPU's processes over the link and turns them into tree nodes. BuildProcessList combines
 * three sources: the descriptor table tells which object belongs to which process, the active set
 * tells which processes are active, and the process list gives names and selectors.
 * BuildProcessNodes joins them on the PSO selector without touching the link. A part that could
 * not be read is marked in the result, while nodes are still built from the rest.
 */
#include "browser/process_list.h"

#include <algorithm>

#include "link/link.h"
#include "link/text_parse.h"
#include "settings/selectors.h"
#include "views/byte_span.h"

namespace tv {

namespace {

constexpr size_t kHeadLength = 21;     // echo (5) + first length (16)
constexpr size_t kLengthField = 16;
constexpr size_t kClosingBytes = 3;
constexpr uint64_t kDescriptorSize = 32;


}  // namespace

ProcessRecord ParseProcessRecord(std::string_view text) {
  ProcessRecord r;
  std::string line(text);
  std::string token;
  NextToken(line, r.name);
  NextToken(line, token);
  r.codeSelector = static_cast<uint32_t>(HexToInt64(token));
  SkipBlanks(line);
  // Up to 16 hex digits are read but only the low 32 bits are kept: "0000000100000123" gives
  // 0x123.
  r.psoSelector = static_cast<uint32_t>(HexToInt64(std::string_view(line).substr(0, 16)) & 0xFFFFFFFFu);
  return r;
}

ProcessListReply ReadProcessList(Link& link, CpuRoute prefix, const std::function<void()>& checkReceiver) {
  ProcessListReply reply;
  if (checkReceiver) checkReceiver();
  if (link.Exchange("PL \r", prefix, kHeadLength) < kHeadLength) return reply;
  reply.headArrived = true;
  // Each later read starts at offset 0 of the same buffer, so a record has to be parsed before the
  // next length field overwrites it.
  const char* rx = reinterpret_cast<const char*>(link.RxBuffer.data());
  uint64_t length = HexToInt64(std::string_view(rx + 5, kLengthField));
  bool shortRead = false;
  // A length field precedes each record, and a zero length ends the list. Stopping early keeps the
  // records read so far but leaves the reply marked incomplete.
  while (length != 0) {
    // A record longer than the receive buffer cannot come in full.
    const size_t want = static_cast<size_t>(std::min<uint64_t>(length, kLinkBufferSize));
    const size_t got = link.ReadRaw(0, want);
    if (got < length) {
      shortRead = true;
      break;
    }
    reply.records.push_back(ParseProcessRecord(std::string_view(rx, got)));
    if (link.ReadRaw(0, kLengthField) < kLengthField) {
      shortRead = true;
      break;
    }
    length = HexToInt64(std::string_view(rx, kLengthField));
  }
  // The closing bytes, read and discarded (no event-marker test here).
  link.ReadRaw(0, kClosingBytes);
  reply.complete = !shortRead;
  return reply;
}

// The position in the result is the object's selector. A partial entry at the end is dropped: 100
// bytes give 3 owners, the last one taken from bytes 88 to 91.
std::vector<uint32_t> DescriptorOwners(std::span<const uint8_t> table) {
  std::vector<uint32_t> owners(table.size() / kDescriptorSize);
  for (size_t i = 0; i < owners.size(); ++i) {
    const uint8_t* e = table.data() + i * kDescriptorSize + 24;
    owners[i] = static_cast<uint32_t>(ByteSpan({e, 4}).at(0, 4));
  }
  return owners;
}

std::vector<TreeNode> BuildProcessNodes(const std::vector<ProcessRecord>& records,
                                        const std::vector<uint32_t>& activeSet,
                                        const std::vector<uint32_t>& owners) {
  std::vector<TreeNode> nodes;
  for (const ProcessRecord& r : records) {
    TreeNode p;
    p.text = r.name;
    p.kind = NodeProcess;
    p.selector = r.codeSelector;
    p.ref = r.psoSelector;
    p.state = ProcessState::NotCreated;
    // A zero PSO selector means the process is not created, so it gets no state suffix and no
    // children. It also keeps entries with owner 0 from matching below.
    if (r.psoSelector != 0) {
      const bool active = std::find(activeSet.begin(), activeSet.end(), r.psoSelector) != activeSet.end();
      p.text += active ? " [active]" : " [suspended]";
      p.state = active ? ProcessState::Active : ProcessState::Suspended;
      TreeNode pso;
      pso.text = "PSO " + Hex(r.psoSelector, 6);
      pso.kind = NodePso;
      pso.selector = r.psoSelector;
      p.children.push_back(std::move(pso));
      TreeNode exports;
      exports.text = "Export table";
      exports.kind = NodeExportTable;
      p.children.push_back(std::move(exports));
      TreeNode imports;
      imports.text = "Import table";
      imports.kind = NodeImportTable;
      p.children.push_back(std::move(imports));
      for (size_t i = 0; i < owners.size(); ++i) {
        if (owners[i] != r.psoSelector) continue;
        TreeNode o;
        o.text = "Object " + Hex(i, 6);
        o.kind = NodeOwnedObject;
        o.selector = static_cast<uint32_t>(i);
        o.ref = owners[i];
        p.children.push_back(std::move(o));
      }
    }
    nodes.push_back(std::move(p));
  }
  // An item without children shows no expand arrow, so an empty list still gets one node.
  if (nodes.empty()) nodes.push_back(PlaceholderNode());
  return nodes;
}

// Null means that a read failed, while an empty vector means that no process is active.
std::optional<std::vector<uint32_t>> ReadActiveSet(Link& link, CpuRoute prefix,
                                                   const PredefinedSelectors& selectors) {
  uint8_t field[2];
  if (!link.ReadObject(selectors.systemRegisters(), 0x1E, 2, prefix, field)) return std::nullopt;
  // The low byte comes first: 03 00 is 3 entries, hence 12 bytes of table.
  const uint32_t n = uint32_t{field[0]} | uint32_t{field[1]} << 8;
  std::vector<uint32_t> active;
  if (n == 0) return active;
  // The count travels as 16 bits: 4 x n of a long table is cut there.
  const uint16_t count = static_cast<uint16_t>(4 * n);
  if (count == 0) return active;
  std::vector<uint8_t> table(count, 0);
  // A table that did not come is not an empty one: no process would show as active.
  if (!link.ReadObject(selectors.processTable(), 0, count, prefix, table.data())) return std::nullopt;
  for (size_t i = 0; i + 4 <= table.size(); i += 4)
    active.push_back(static_cast<uint32_t>(ByteSpan(table).at(i, 4)));
  return active;
}

ProcessListBuild BuildProcessList(Link& link, CpuRoute prefix, const PredefinedSelectors& selectors,
                                  const std::function<void()>& checkReceiver) {
  ProcessListBuild build;
  BusyLease busy(link);
  if (checkReceiver) checkReceiver();
  std::vector<uint8_t> table;
  link.ReadWholeObject(selectors.descriptorTable(), prefix, table);
  build.ownersRead = !table.empty();
  const std::vector<uint32_t> owners = DescriptorOwners(table);
  build.activeSet = ReadActiveSet(link, prefix, selectors);
  build.reply = ReadProcessList(link, prefix, checkReceiver);
  // With an unread active set, created processes are labelled suspended; build.activeSet stays
  // null so that the caller can tell.
  build.nodes = BuildProcessNodes(build.reply.records, build.activeSet.value_or(std::vector<uint32_t>{}), owners);
  return build;
}

// ----- tree rules -----

CpuRoute PrefixForCpu(uint32_t cpuRef, uint8_t localCpu) { return CpuRoute::To(static_cast<int>(cpuRef), localCpu); }

bool NodeOfCurrentCpu(CpuRoute currentPrefix, uint32_t cpuRef, uint8_t localCpu) {
  return currentPrefix.reaches(static_cast<int>(cpuRef), localCpu);
}

}  // namespace tv
