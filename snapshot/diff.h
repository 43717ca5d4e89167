// Comparing two snapshots, CPU by CPU: objects created, deleted and changed
// (with the object byte ranges that differ), processes whose state changed,
// system registers that differ (by register), and error-log records the
// second snapshot has that the first has not. Object bytes are compared in
// pieces straight from the files; no whole object is held in memory. Each
// file is read in one transaction, its extents listed once per CPU and their
// bytes read through one blob handle, so a diff costs what the objects' count
// and bytes cost, not statements per object.
//
// An object that shares memory with others (recorded by reference) is
// compared on the bytes it holds itself; a change in shared memory shows
// under the object that holds it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "snapshot/snapshot_file.h"

namespace tv::snapshot {

struct ByteRange {
  uint64_t offset = 0;
  uint64_t length = 0;
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

struct ObjectChange {
  enum class Kind { Created, Deleted, Changed } kind = Kind::Changed;
  uint32_t selector = 0;
  uint64_t oldLength = 0, newLength = 0;
  bool descriptorChanged = false;  // segments, attributes or owner differ
  std::vector<ByteRange> ranges;   // Changed: the bytes that differ
  std::vector<ByteRange> unread;   // Changed: bytes a snapshot records as not read (not compared)
};

struct ProcessChange {
  std::string name;
  uint32_t codeObject = 0;
  std::string oldState, newState;  // "" when the process is not in that snapshot
  uint32_t oldPso = 0, newPso = 0;
};

struct RegisterChange {
  std::string name;  // "CSR", or "bytes 38h..3Fh" for bytes no register names
  uint32_t offset = 0;
  std::vector<uint8_t> oldBytes, newBytes;
};

struct CpuDiff {
  uint8_t cpu = 0;
  bool inFirst = true, inSecond = true;
  std::vector<ObjectChange> objects;
  std::vector<ProcessChange> processes;
  std::vector<RegisterChange> registers;
  std::vector<ErrorLogRow> newErrors;
  std::vector<std::string> notes;  // what could not be compared
  bool empty() const {
    return inFirst && inSecond && objects.empty() && processes.empty() && registers.empty() && newErrors.empty() &&
           notes.empty();
  }
};

struct SnapshotDiff {
  std::vector<CpuDiff> cpus;
  bool empty() const;
};

SnapshotDiff DiffSnapshots(const SnapshotFile& first, const SnapshotFile& second);

// One line per finding, grouped by CPU.
std::string DiffText(const SnapshotDiff& diff);
std::string DiffJson(const SnapshotDiff& diff);

}  // namespace tv::snapshot
