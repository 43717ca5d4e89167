/*
 * Reads the process list from the target, checks it record by record and turns it into tree nodes.
 * BuildProcessList drives a refresh: it reads the descriptor table for the owners, then the active
 * set, then the list itself, and BuildProcessNodes joins the three by PSO selector.
 * ReadProcessList works in the link's one receive buffer, which each raw read overwrites from the
 * start, so a piece is checked and copied before the next is read. A failed part leaves the others
 * usable, and the result tells which parts came.
 */
#include "browser/process_list.h"

#include <algorithm>

#include "link/link.h"
#include "link/read_memory.h"
#include "link/text_parse.h"
#include "settings/selectors.h"
#include "views/byte_span.h"

namespace tv {

namespace {

constexpr size_t kHeadLength = 21;     // echo (5) + first length (16)
constexpr size_t kLengthField = 16;
constexpr size_t kClosingBytes = 3;
constexpr uint64_t kDescriptorSize = 32;
constexpr uint64_t kDtrAddress = 0x1FFFFFFFFF80ull;  // DTR: base (40 bits), limit (24 bits)

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
bool allHex(std::string_view text) { return std::all_of(text.begin(), text.end(), isHexDigit); }
// A name is one word as the tree's parser takes it (NextToken): printable
// characters from '0' on, but for those that stand alone as a token.
bool nameCharacter(char c) {
  return c >= '0' && c < 0x7F && c != ':' && c != ';' && c != '=' && c != '[' && c != ']' && c != '{' && c != '}';
}

// The entries of the CPU's descriptor table, as its DTR says; the largest
// table a DTR can describe when it cannot be read. Only the bound hangs on
// this read: when it fails, the link's last failure is left as it was.
uint32_t tableEntriesOf(Link& link, CpuRoute prefix) {
  const LinkFailure before = link.lastFailure();
  uint8_t dtr[8] = {};
  // Bytes 0 to 4 hold the base and bytes 5 to 7 the limit, low byte first. The limit is used
  // unscaled as the entry count: 00 10 00 gives 0x1000, or 4096 entries.
  if (ReadMemory(link, kDtrAddress, sizeof dtr, prefix, dtr).complete) return static_cast<uint32_t>(ReadLE(dtr + 5, 3));
  // A lost connection keeps its own failure on record, since it concerns every later exchange and
  // not just this bound.
  if (!link.connectionLost()) {
    if (before.failed()) link.noteFailure(before.fault, before.command, before.detail);
    else link.clearLastFailure();
  }
  return kLargestDescriptorTable;
}

// A record or a length that came short: no reply in time, or the link is gone.
void noteShort(Link& link, const std::string& what, size_t got, size_t expected) {
  // The loss is tested first, so that a dead link is not reported as a mere time-out.
  if (link.checkLost()) {
    link.noteFailure(LinkFault::ConnectionLost, "PL", link.lostReason());
    return;
  }
  link.noteFailure(LinkFault::NoReply, "PL",
                   what + ": " + std::to_string(got) + " of " + std::to_string(expected) +
                       " bytes came within the read time-out");
}

}  // namespace

// Splits a record by words without checking its form; CheckProcessRecord is the strict
// counterpart. At most 16 digits of the PSO field are converted, and the low 32 bits of the value
// are kept.
ProcessRecord ParseProcessRecord(std::string_view text) {
  ProcessRecord r;
  std::string line(text);
  std::string token;
  NextToken(line, r.name);
  NextToken(line, token);
  r.codeSelector = static_cast<uint32_t>(HexToInt64(token));
  SkipBlanks(line);
  r.psoSelector = static_cast<uint32_t>(HexToInt64(std::string_view(line).substr(0, 16)) & 0xFFFFFFFFu);
  return r;
}

// Returns an empty string for a well-formed record, otherwise the reason it was rejected. `out` is
// written only after the last check, so a rejected record leaves it untouched.
std::string CheckProcessRecord(std::string_view text, ProcessRecord& out) {
  const std::string quoted = "\"" + QuoteBytes(text, kProcessRecordMax) + "\"";
  if (text.size() < kProcessRecordMin || text.size() > kProcessRecordMax)
    return quoted + " is " + std::to_string(text.size()) + " bytes; a record is " + std::to_string(kProcessRecordMin) +
           " to " + std::to_string(kProcessRecordMax);
  // The part after the name has a fixed size, so the name's length follows from the total: 35
  // bytes less 26 leave a name of 9. The range check above must come first, or a short text would
  // make this subtraction wrap.
  const size_t nameLength = text.size() - kProcessRecordFixedBytes;
  const std::string_view name = text.substr(0, nameLength);
  const std::string_view fixed = text.substr(nameLength);
  // Within the fixed part, blanks stand at 0 and 7, the code selector at 1 to 6, the PSO at 8 to
  // 23 and CR LF at 24.
  const std::string_view code = fixed.substr(1, 6), pso = fixed.substr(8, 16);
  if (!std::all_of(name.begin(), name.end(), nameCharacter))
    return quoted + " does not start with a name of " + std::to_string(nameLength) + " word characters";
  if (fixed[0] != ' ' || !allHex(code) || fixed[7] != ' ' || !allHex(pso) || fixed.substr(24) != "\r\n")
    return quoted + " is not a name, a blank, 6 hexadecimal digits, a blank, 16 hexadecimal digits and CR LF";
  out.name = std::string(name);
  out.codeSelector = static_cast<uint32_t>(HexToInt64(code));
  out.psoSelector = static_cast<uint32_t>(HexToInt64(pso) & 0xFFFFFFFFu);
  return {};
}

ProcessListReply ReadProcessList(Link& link, CpuRoute prefix, const std::function<void()>& checkReceiver,
                                 std::optional<uint32_t> tableEntries) {
  ProcessListReply reply;
  // The table size is settled before "PL" is sent, because its read is an exchange of its own and
  // would break into the list's reply.
  const uint32_t entries = tableEntries ? *tableEntries : tableEntriesOf(link, prefix);
  // Selector 0 is never accepted as a code object, so a table of 4 entries allows at most 3
  // processes. The test keeps an entry count of 0 from wrapping.
  reply.maxRecords = entries > 0 ? entries - 1 : 0;
  if (checkReceiver) checkReceiver();
  if (link.Exchange("PL \r", prefix, kHeadLength) < kHeadLength) {
    reply.problem = "the head of the process list did not come";
    return reply;
  }
  reply.headArrived = true;
  const char* rx = reinterpret_cast<const char*>(link.RxBuffer.data());
  auto garbled = [&](std::string why) {
    link.noteFailure(LinkFault::Garbled, "PL", why);
    reply.garbled = true;
    reply.problem = std::move(why);
  };
  if (rx[4] != '\n') {
    garbled("\"" + QuoteBytes(std::string_view(rx + 4, 1)) + "\" after the echo, where a line feed belongs");
    return reply;
  }
  // The code objects listed so far, a bit per selector up to the highest
  // (at most one bit per table entry): a process is listed once.
  std::vector<bool> listed;
  // `field` is a view into the receive buffer, valid only until the next ReadRaw. The first length
  // follows the 5 echo bytes; later ones are read to the buffer's start.
  std::string_view field(rx + 5, kLengthField);
  bool ended = false;
  // Each round starts with a length in `field`, reads and checks the record it announces, then
  // fetches the next length. A length of zero is the regular end; every other exit leaves `ended`
  // false and keeps the records accepted so far.
  for (;;) {
    if (!allHex(field)) {
      garbled("the record length \"" + QuoteBytes(field) + "\" after " + std::to_string(reply.records.size()) +
              " records is not 16 hexadecimal digits");
      break;
    }
    const uint64_t length = HexToInt64(field);
    if (length == 0) {
      ended = true;
      break;
    }
    const std::string which = "record " + std::to_string(reply.records.size() + 1);
    // This comes after the test for zero, so a list of exactly maxRecords processes still ends
    // normally.
    if (reply.records.size() >= reply.maxRecords) {
      garbled("the list goes on past " + std::to_string(reply.maxRecords) + " processes, more than a descriptor table of " +
              std::to_string(entries) + " entries can hold");
      break;
    }
    // The announced length comes from the wire as a 64-bit number, so it is bounded before it is
    // used as a read size.
    if (length < kProcessRecordMin || length > kProcessRecordMax) {
      garbled(which + " is announced as " + std::to_string(length) + " bytes; a record is " +
              std::to_string(kProcessRecordMin) + " to " + std::to_string(kProcessRecordMax));
      break;
    }
    const size_t got = link.ReadRaw(0, static_cast<size_t>(length));
    if (got < length) {
      noteShort(link, which + " came short", got, static_cast<size_t>(length));
      reply.problem = which + " came short";
      break;
    }
    ProcessRecord record;
    if (std::string why = CheckProcessRecord(std::string_view(rx, got), record); !why.empty()) {
      garbled(which + ": " + why);
      break;
    }
    // Besides rejecting impossible selectors, this bounds the growth of `listed` below: selector
    // 0x123 needs 292 bits, and no selector can ask for more bits than the table has entries.
    if (record.codeSelector == 0 || record.codeSelector >= entries) {
      garbled(which + " names the code object " + Hex(record.codeSelector, 6) + ", which a descriptor table of " +
              std::to_string(entries) + " entries does not hold");
      break;
    }
    if (listed.size() <= record.codeSelector) listed.resize(size_t{record.codeSelector} + 1, false);
    if (listed[record.codeSelector]) {
      garbled(which + " names the code object " + Hex(record.codeSelector, 6) + " a second time");
      break;
    }
    listed[record.codeSelector] = true;
    reply.records.push_back(std::move(record));
    const size_t lengthGot = link.ReadRaw(0, kLengthField);
    if (lengthGot < kLengthField) {
      noteShort(link, "the length after " + which + " came short", lengthGot, kLengthField);
      reply.problem = "the length after " + which + " came short";
      break;
    }
    field = std::string_view(rx, kLengthField);
  }
  // The closing bytes, read and discarded (no event-marker test here). After
  // a garbled part nothing that follows can be placed.
  if (!reply.garbled) link.ReadRaw(0, kClosingBytes);
  // Callers must look at this before taking the records as the whole list.
  reply.complete = ended;
  return reply;
}

// The result is indexed by selector: element i is the 32-bit owner at bytes 24 to 27 of descriptor
// i. A trailing part of a descriptor is dropped, so 100 bytes give 3 owners.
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
    // A process without a PSO gets no state suffix and no children. The test also keeps objects
    // whose owner field is 0 from being listed under it.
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
  // The placeholder stands for an empty list and for a failed read alike; only the reply tells
  // them apart.
  if (nodes.empty()) nodes.push_back(PlaceholderNode());
  return nodes;
}

// nullopt means a read failed, while an empty vector means there was nothing to read.
std::optional<std::vector<uint32_t>> ReadActiveSet(Link& link, CpuRoute prefix,
                                                   const PredefinedSelectors& selectors) {
  uint8_t field[2];
  if (!link.ReadObject(selectors.systemRegisters(), 0x1E, 2, prefix, field)) return std::nullopt;
  const uint32_t n = uint32_t{field[0]} | uint32_t{field[1]} << 8;
  std::vector<uint32_t> active;
  if (n == 0) return active;
  // The count travels as 16 bits: 4 x n of a long table is cut there.
  const uint16_t count = static_cast<uint16_t>(4 * n);
  // With n = 0x4000 the product is 0x10000, whose low 16 bits are 0.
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
  // The lease is held until the function returns, so the link counts as busy across all the reads
  // and not just within each.
  BusyLease busy(link);
  if (checkReceiver) checkReceiver();
  std::vector<uint8_t> table;
  link.ReadWholeObject(selectors.descriptorTable(), prefix, table);
  build.ownersRead = !table.empty();
  const std::vector<uint32_t> owners = DescriptorOwners(table);
  build.activeSet = ReadActiveSet(link, prefix, selectors);
  build.reply = ReadProcessList(link, prefix, checkReceiver);
  // An active set that could not be read is passed as empty, which shows every created process as
  // suspended; build.activeSet stays nullopt so the caller can tell.
  build.nodes = BuildProcessNodes(build.reply.records, build.activeSet.value_or(std::vector<uint32_t>{}), owners);
  return build;
}

// ----- tree rules -----

CpuRoute PrefixForCpu(uint32_t cpuRef, uint8_t localCpu) { return CpuRoute::To(static_cast<int>(cpuRef), localCpu); }

bool NodeOfCurrentCpu(CpuRoute currentPrefix, uint32_t cpuRef, uint8_t localCpu) {
  return currentPrefix.reaches(static_cast<int>(cpuRef), localCpu);
}

}  // namespace tv
