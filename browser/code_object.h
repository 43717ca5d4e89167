// The code object of a process: its header (offsets 72..127), the export
// table, the import table and the chain of object records after them; and
// the three texts of the process views: the process description, the export
// table and the import table.
//
// The texts are built from reads of the code object through a
// CodeObjectSource: the device (LinkCodeSource) or bytes already in hand
// (SpanCodeSource, which makes the views pure functions of the bytes). A read
// that fails, on the device or past the end of the bytes, ends the view with
// the lines so far and a "[Shortened: ...]" line that names the bytes that
// could not be read; nothing is ever read past the bytes given.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "link/cpu_route.h"
#include "link/outcome.h"
#include "views/byte_span.h"
#include "views/view_line.h"

namespace tv {

class Link;

inline constexpr uint32_t kCodeHeaderOffset = 72;
inline constexpr uint32_t kCodeTablesOffset = 128;
inline constexpr uint32_t kExportRecordSize = 64;
inline constexpr uint32_t kImportRecordSize = 128;
inline constexpr uint32_t kObjectRecordUsed = 68;

struct CodeObjectHeader {
  uint32_t psoSelector = 0;  // low 24 bits of offset 72
  uint32_t processWord = 0;
  uint32_t startingOffset = 0;
  uint32_t maxMemory = 0;  // units of 32 bytes
  uint32_t maxObjects = 0;
  uint32_t systemStackSize = 0;  // bytes
  uint32_t activationTimer = 0;  // units of 0.2 us
  uint16_t systemQueueLength = 0;
  uint16_t regularQueueLength = 0;
  std::array<uint16_t, 4> programStacks{};  // CPL 0..3, units of 32 bytes
  uint16_t exportCount = 0;  // E
  uint16_t importCount = 0;  // I

  uint16_t taskId() const { return static_cast<uint16_t>(processWord & 0xFFFFu); }
  unsigned startingCpl() const { return (processWord >> 18) & 3u; }
  bool errorsEnabled() const { return (processWord >> 20) & 1u; }
  bool interruptsEnabled() const { return (processWord >> 21) & 1u; }
  bool switchingEnabled() const { return (processWord >> 22) & 1u; }
  bool messagesEnabled() const { return (processWord >> 23) & 1u; }

  // From the code object's bytes starting at object offset `firstOffset`
  // (72 or 76 for the reads the views make). nullopt unless every field from
  // the first one at or after `firstOffset` to offset 116 lies in the bytes.
  static std::optional<CodeObjectHeader> decode(std::span<const uint8_t> bytes, uint32_t firstOffset = 0);
};

// Where the object record chain starts: 128 + 64 E + 128 I.
inline uint64_t ObjectChainStart(uint64_t exportCount, uint64_t importCount) {
  return kCodeTablesOffset + kExportRecordSize * exportCount + kImportRecordSize * importCount;
}

struct ExportRecord {
  bool empty = true;  // byte 0 is 0
  FieldName name;     // bytes 0..57
  uint8_t objectIndex = 0;
  uint8_t flags = 0;  // the top byte of the PSO's export entry
  uint32_t procedureOffset = 0;

  unsigned entryPl() const { return flags & 3u; }
  unsigned entryType() const { return (flags >> 2) & 3u; }

  // nullopt when fewer than 64 bytes are given.
  static std::optional<ExportRecord> decode(std::span<const uint8_t> bytes);
};

struct ImportRecord {
  bool empty = true;
  FieldName process;  // bytes 0..63
  FieldName entry;    // bytes 64..127

  static std::optional<ImportRecord> decode(std::span<const uint8_t> bytes);
};

struct ObjectRecord {
  FieldName name;                  // bytes 0..59
  uint32_t procedureSelector = 0;  // bytes 60..63
  std::optional<uint32_t> size;    // bytes 64..67, units of 32 bytes (when given)

  // nullopt when fewer than 64 bytes are given.
  static std::optional<ObjectRecord> decode(std::span<const uint8_t> bytes);
};

// The text of an export record's entry type: "Interrupt handler: ",
// "Procedure: ", "System message: ", "Regular message: ".
std::string_view ExportTypeText(unsigned type);

// The process name of a process node's text: the part before the first
// blank, or the whole text.
std::string ProcessNameOf(std::string_view nodeText);

// ----- reading the code object -----

class CodeObjectSource {
 public:
  virtual ~CodeObjectSource() = default;
  // A short read (ReadObject).
  virtual bool read(uint32_t offset, uint32_t count, std::vector<uint8_t>& out) = 0;
  // A table read (ReadObjectRange).
  virtual bool readRange(uint32_t offset, uint32_t count, std::vector<uint8_t>& out) { return read(offset, count, out); }
  // Before a group of reads: stale target output goes to the log.
  virtual void checkReceiver() {}
};

// Bytes in hand; a read past their end fails.
class SpanCodeSource : public CodeObjectSource {
 public:
  explicit SpanCodeSource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  bool read(uint32_t offset, uint32_t count, std::vector<uint8_t>& out) override;

 private:
  ByteSpan bytes_;
};

// The code object `selector` on the device, with `prefix`. It keeps what its
// reads came to: failed at the exchange that failed ("GL", "RO") when the
// first read of all failed, partial there when reads had come before it.
class LinkCodeSource : public CodeObjectSource {
 public:
  LinkCodeSource(Link& link, uint32_t selector, CpuRoute prefix, std::function<void()> checkReceiver = {});
  bool read(uint32_t offset, uint32_t count, std::vector<uint8_t>& out) override;
  bool readRange(uint32_t offset, uint32_t count, std::vector<uint8_t>& out) override;
  void checkReceiver() override;
  const Outcome& outcome() const { return outcome_; }

 private:
  bool failed(const char* step, std::string why);

  Link& link_;
  uint32_t selector_;
  CpuRoute prefix_;
  std::function<void()> checkReceiver_;
  Outcome outcome_;
  int readsDone_ = 0;
};

// The process description: one read of 52 bytes at offset 76.
ViewLines ProcessDescriptionText(CodeObjectSource& source, std::string_view nodeText);
// The export table with each record's object name and procedure selector.
ViewLines ExportTableText(CodeObjectSource& source);
// The import table.
ViewLines ImportTableText(CodeObjectSource& source);

// The same texts from the code object's bytes.
ViewLines DescribeProcess(std::string_view nodeText, std::span<const uint8_t> codeObject);
ViewLines DescribeExportTable(std::span<const uint8_t> codeObject);
ViewLines DescribeImportTable(std::span<const uint8_t> codeObject);

}  // namespace tv
