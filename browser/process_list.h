// The process list of the object tree: the "PL" exchange with its records,
// the active set from the process table, the owners from the descriptor
// table, and the process nodes built from them. Also the tree's small rules:
// the routing prefix of a CPU node (`SetCC`) and the text colour of a node.
// The tree's popup menu is drawn from the commands the features register.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "link/cpu_route.h"
#include "views/selection.h"
#include "views/tree_nodes.h"

namespace tv {

class Link;
class PredefinedSelectors;

// One record of the "PL" reply.
struct ProcessRecord {
  std::string name;
  uint32_t codeSelector = 0;
  uint32_t psoSelector = 0;  // 0: the process has no PSO (not created)
  friend bool operator==(const ProcessRecord&, const ProcessRecord&) = default;
};

// Parses the text of one record: the name (first token), the code object
// selector (second token, hexadecimal), then after blanks and tabs the PSO
// selector in 16 hexadecimal digits (its low 32 bits).
ProcessRecord ParseProcessRecord(std::string_view text);

// What a "PL" record may hold. The name is one word (letters, digits and the
// other printable characters that do not stand alone as a token); the
// longest the system keeps anywhere is the 63 characters (and the zero)
// of the 64-byte name field by which an import record names the process it
// imports from, so no record is longer than that name and its 26 fixed bytes.
inline constexpr size_t kProcessNameMax = 63;
inline constexpr size_t kProcessRecordFixedBytes = 1 + 6 + 1 + 16 + 2;  // blank, code, blank, PSO, CR LF
inline constexpr size_t kProcessRecordMin = 1 + kProcessRecordFixedBytes;
inline constexpr size_t kProcessRecordMax = kProcessNameMax + kProcessRecordFixedBytes;
// A process is named by its code object, an entry of the CPU's descriptor
// table, and no two processes share one: the list holds fewer records than
// the table has entries (entry 0 is the null selector). The largest table
// the DTR can describe has a 24-bit limit.
inline constexpr uint32_t kLargestDescriptorTable = 0xFFFFFF;

// Checks the text of one record as the protocol lays it out: the name (1 to
// 63 word characters), a blank, the code object selector in
// 6 hexadecimal digits, a blank, the PSO selector in 16 hexadecimal digits,
// CR LF. Returns "" and fills `out` when it is well formed; else says what
// is wrong (quoting the record) and leaves `out` as it was.
std::string CheckProcessRecord(std::string_view text, ProcessRecord& out);

// The "PL" exchange as far as it went.
struct ProcessListReply {
  bool headArrived = false;  // the first 21 bytes came
  bool complete = false;     // the list ended with a zero length and nothing came short or garbled
  bool garbled = false;      // a length or a record was not what the protocol allows: the list ends before it
  std::vector<ProcessRecord> records;  // the records that came well formed, in reply order
  uint32_t maxRecords = 0;   // the bound the list was held to
  std::string problem;       // why the list ended early ("" when complete)
};

// "PL \r" with the routing header for `prefix`: reads the head (21 bytes),
// each record and the length after it, and the 3 closing bytes. Every length
// and record is checked before it is used; the list may hold fewer records
// than the CPU's descriptor table has entries: `tableEntries` when the
// caller knows it, else the DTR's limit, read first ("RR 1FFFFFFFFF80 8"; the
// largest table a DTR can describe when that read fails). A length outside
// kProcessRecordMin..kProcessRecordMax, a malformed record, a code object
// selector that is 0, past the table or listed before, and a record past the
// bound are a garbled reply (noted on the link): the list ends with the
// records before it and the closing bytes are not read. A record or length
// that comes short ends the list there (no reply, noted on the link); the
// closing bytes are still read. `checkReceiver` runs right before the
// command is written.
ProcessListReply ReadProcessList(Link& link, CpuRoute prefix, const std::function<void()>& checkReceiver = {},
                                 std::optional<uint32_t> tableEntries = std::nullopt);

// The owner field (bytes 24..27) of every entry of the descriptor table
// bytes, by selector; a trailing part shorter than an entry is ignored.
std::vector<uint32_t> DescriptorOwners(std::span<const uint8_t> table);

// The children of the "Processes" node, in reply order. A process with a PSO
// gets its status ("[active]" when its PSO is in `activeSet`, else
// "[suspended]") and the children "PSO nnnnnn", "Export table", "Import
// table" and one "Object nnnnnn" per descriptor entry it owns, in selector
// order. With no records the single child is the placeholder "<empty>".
std::vector<TreeNode> BuildProcessNodes(const std::vector<ProcessRecord>& records,
                                        const std::vector<uint32_t>& activeSet,
                                        const std::vector<uint32_t>& owners);

// What the build read, besides the nodes (for the command-line tool and tests).
struct ProcessListBuild {
  std::vector<TreeNode> nodes;
  ProcessListReply reply;
  bool ownersRead = false;    // the descriptor table came (in part or whole)
  std::optional<std::vector<uint32_t>> activeSet;  // nullopt: no table at all
};

// Building the process list: the descriptor table (owners), the process
// table (active set), then "PL" (after the DTR, which bounds it).
// LinkIdle is clear while it runs.
ProcessListBuild BuildProcessList(Link& link, CpuRoute prefix, const PredefinedSelectors& selectors,
                                  const std::function<void()>& checkReceiver = {});

// The active set: the PLR table length (2 bytes at offset 1Eh of the system
// registers), then that many 32-bit PSO selectors of the process table.
// nullopt when the length cannot be read; empty when the table cannot.
std::optional<std::vector<uint32_t>> ReadActiveSet(Link& link, CpuRoute prefix,
                                                   const PredefinedSelectors& selectors);

// ----- tree rules -----

// `SetCC` for a node of the CPU `cpuRef`: "" for the local CPU, else "@NN".
CpuRoute PrefixForCpu(uint32_t cpuRef, uint8_t localCpu);

// Whether the nodes of CPU `cpuRef` are drawn black (commands go there) or
// grey (808080h).
bool NodeOfCurrentCpu(CpuRoute currentPrefix, uint32_t cpuRef, uint8_t localCpu);
inline constexpr uint32_t kGreyNodeColour = 0x808080;

}  // namespace tv
