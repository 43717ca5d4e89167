#include "snapshot/diff.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>

#include "sysviews/error_log.h"

namespace tv::snapshot {

namespace {

// Limits the memory for one object to two buffers of this size, however long the object is.
constexpr size_t kPiece = 64 * 1024;

// Pads with zeros to the width but never cuts: hex(0x21, 6) gives "000021", while a value with
// more digits than the width is printed in full.
std::string hex(uint64_t v, int width) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%0*llX", width, static_cast<unsigned long long>(v));
  return buf;
}

std::string hexBytes(const std::vector<uint8_t>& b) {
  // Most significant byte first: the register's value as a number.
  std::string s;
  // Stored bytes 34 12 00 00 come out as "00001234".
  for (auto it = b.rbegin(); it != b.rend(); ++it) s += hex(*it, 2);
  return s;
}

// Returns the string with its quotes. Bytes of 80h and above are copied as they are, so the output
// has the encoding of the input.
std::string jsonString(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      // The cast matters where char is signed: without it a byte such as E9h would be negative and
      // be taken for a control character.
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      // The escape takes six characters and the terminating zero, so eight bytes are enough.
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// One slice of the register block; a null name marks bytes that are reported by their offsets
// instead.
struct RegisterSpan {
  const char* name;
  uint32_t offset, size;
};
// The spans follow each other without gap or overlap from 00h to 80h (44h + 28 bytes = 60h, for
// example), so a difference in any of these bytes is reported exactly once. Keep that when editing
// the table.
constexpr RegisterSpan kRegisters[] = {
    {"DTR", 0x00, 8},    {"MPCR", 0x08, 8},   {"CSR", 0x10, 4},     {"CPSR", 0x14, 4},    {"PLR", 0x18, 8},
    {"TFMR", 0x20, 8},   {"CFMR", 0x28, 8},   {"INTCR", 0x30, 8},   {nullptr, 0x38, 8},   {"PTR", 0x40, 4},
    {nullptr, 0x44, 28}, {"AVCNTR", 0x60, 8}, {"MINCNTR", 0x68, 4}, {"MAXCNTR", 0x6C, 4}, {"PMCSR", 0x70, 4},
    {"PMPSR", 0x74, 4},  {"PMCR", 0x78, 8},
};

// Appends [offset, offset + n) to the ranges, joining it to the last one when they touch.
void addRange(std::vector<ByteRange>& ranges, uint64_t offset, uint64_t n) {
  if (n == 0) return;
  // Only the last range is looked at, so callers must add in ascending order. With 10h..13h at the
  // end, adding offset 14h and length 2 makes it 10h..15h.
  if (!ranges.empty() && ranges.back().offset + ranges.back().length == offset) {
    ranges.back().length += n;
    return;
  }
  ranges.push_back({offset, n});
}

// One file's extents of one object, by offset, with what the comparison asks
// of them answered by binary search, so that an object of many extents costs
// no more than its cuts.
class ObjectExtents {
 public:
  void reset(const StoredExtent* first, const StoredExtent* last) {
    first_ = first;
    count_ = static_cast<size_t>(last - first);
    heldEnd_.clear();
    unreadFrom_.clear();
    unreadEnd_.clear();
    uint64_t most = 0;
    for (const StoredExtent* x = first; x != last; ++x) {
      most = std::max(most, x->extent.offset + x->extent.done);
      heldEnd_.push_back(most);
      unreadFrom_.push_back({x->extent.offset + x->extent.done, x->extent.offset + x->extent.length});
    }
    std::sort(unreadFrom_.begin(), unreadFrom_.end());
    most = 0;
    for (const auto& [from, to] : unreadFrom_) unreadEnd_.push_back(most = std::max(most, to));
  }
  const StoredExtent* begin() const { return first_; }
  const StoredExtent* end() const { return first_ + count_; }
  // [from, to) lies within the read bytes of an extent.
  bool holds(uint64_t from, uint64_t to) const {
    const size_t n = startingBy(from);
    return n > 0 && heldEnd_[n - 1] >= to;
  }
  // [from, to) lies within the bytes of an extent that its reads did not get.
  bool missed(uint64_t from, uint64_t to) const {
    const auto n = static_cast<size_t>(
        std::upper_bound(unreadFrom_.begin(), unreadFrom_.end(), from,
                         [](uint64_t v, const std::pair<uint64_t, uint64_t>& r) { return v < r.first; }) -
        unreadFrom_.begin());
    return n > 0 && unreadEnd_[n - 1] >= to;
  }
  // n bytes at object offset `at`, from the last extent that starts there or
  // before; false when they are not all read.
  bool read(SnapshotFile::ExtentBytes& bytes, uint64_t at, uint8_t* dst, size_t n) const {
    const size_t k = startingBy(at);
    if (k == 0) return false;
    const ExtentRow& x = first_[k - 1].extent;
    const uint64_t within = at - x.offset;
    if (within > x.done || n > x.done - within) return false;
    return bytes.read(first_[k - 1].row, within, dst, n);
  }

 private:
  // How many extents start at `offset` or before.
  size_t startingBy(uint64_t offset) const {
    return static_cast<size_t>(std::upper_bound(first_, first_ + count_, offset,
                                                [](uint64_t v, const StoredExtent& x) { return v < x.extent.offset; }) -
                               first_);
  }
  const StoredExtent* first_ = nullptr;
  size_t count_ = 0;
  std::vector<uint64_t> heldEnd_;                          // the furthest read byte of the extents so far
  std::vector<std::pair<uint64_t, uint64_t>> unreadFrom_;  // [offset + done, offset + length), by start
  std::vector<uint64_t> unreadEnd_;                        // the furthest unread end of those so far
};

// What the comparison of one CPU's objects keeps from object to object: each
// file's extents and bytes reader, and the buffers.
struct ObjectComparison {
  ObjectComparison(const SnapshotFile& a, const SnapshotFile& b, uint8_t cpu)
      : extentsA(a.storedExtents(cpu)), extentsB(b.storedExtents(cpu)), bytesA(a), bytesB(b) {}
  std::vector<StoredExtent> extentsA, extentsB;  // by selector, then offset
  SnapshotFile::ExtentBytes bytesA, bytesB;
  ObjectExtents xa, xb;
  std::vector<uint64_t> cuts;
  std::vector<uint8_t> pa = std::vector<uint8_t>(kPiece), pb = std::vector<uint8_t>(kPiece);
};

// The extents of one object in a CPU's list of them (by selector, then offset).
void selectObject(const std::vector<StoredExtent>& all, uint32_t selector, ObjectExtents& out) {
  auto bySelector = [](const StoredExtent& x, uint32_t s) { return x.extent.selector < s; };
  const StoredExtent* first = std::lower_bound(all.data(), all.data() + all.size(), selector, bySelector);
  const StoredExtent* last = first;
  while (last != all.data() + all.size() && last->extent.selector == selector) ++last;
  out.reset(first, last);
}

// The byte ranges of an object that differ between the files, and those that
// cannot be compared because one file records them as not read (inside an
// extent, past the bytes its reads got): those are unread, never changed.
// Bytes one file holds and the other has no extent for count as changed.
std::vector<ByteRange> changedRanges(ObjectComparison& c, uint32_t selector, std::vector<ByteRange>& unread) {
  selectObject(c.extentsA, selector, c.xa);
  selectObject(c.extentsB, selector, c.xb);
  // Every boundary of either side, so each piece lies in one extent of each.
  std::vector<uint64_t>& cuts = c.cuts;
  cuts.clear();
  for (const ObjectExtents* xs : {&c.xa, &c.xb})
    for (const StoredExtent& x : *xs) {
      cuts.push_back(x.extent.offset);
      cuts.push_back(x.extent.offset + x.extent.done);
      cuts.push_back(x.extent.offset + x.extent.length);
    }
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  std::vector<ByteRange> out;
  uint8_t* pa = c.pa.data();
  uint8_t* pb = c.pb.data();
  for (size_t i = 0; i + 1 < cuts.size(); ++i) {
    const uint64_t from = cuts[i], to = cuts[i + 1];
    if (c.xa.missed(from, to) || c.xb.missed(from, to)) {
      addRange(unread, from, to - from);
      continue;
    }
    const bool inA = c.xa.holds(from, to), inB = c.xb.holds(from, to);
    if (!inA && !inB) continue;
    if (inA != inB) {
      addRange(out, from, to - from);
      continue;
    }
    for (uint64_t at = from; at < to; at += kPiece) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(kPiece, to - at));
      const bool ra = c.xa.read(c.bytesA, at, pa, n);
      const bool rb = c.xb.read(c.bytesB, at, pb, n);
      if (!ra || !rb) {
        addRange(unread, at, n);
        continue;
      }
      // Equal pieces, by far the most, cost one comparison.
      if (std::memcmp(pa, pb, n) == 0) continue;
      for (size_t k = 0; k < n;) {
        if (pa[k] == pb[k]) {
          ++k;
          continue;
        }
        size_t e = k;
        while (e < n && pa[e] != pb[e]) ++e;
        addRange(out, at + k, e - k);
        k = e;
      }
    }
  }
  return out;
}

// The segments of an object as its descriptors say, for telling whether the
// object moved or changed its attributes.
std::vector<std::array<uint8_t, kEntryBytes>> objectEntries(const std::map<uint32_t, DescriptorRow>& table,
                                                            uint32_t head) {
  std::vector<std::array<uint8_t, kEntryBytes>> out;
  uint32_t at = head;
  // The step limit ends the walk when the links form a loop: a chain can't have more distinct
  // entries than the table has rows.
  for (size_t steps = 0; at != 0 && steps <= table.size(); ++steps) {
    auto it = table.find(at);
    // A link to a selector without a row ends the list; the entries found so far are still
    // compared.
    if (it == table.end()) break;
    out.push_back(it->second.entry);
    // Only the value 2 in the low two bits of byte 7 leads on to a further entry.
    if ((it->second.entry[7] & 3u) != 2) break;
    // The link is 24 bits, low byte first: 21 00 00 in bytes 12 to 14 is selector 000021. A link
    // of zero ends the loop.
    at = static_cast<uint32_t>(it->second.entry[12] | (it->second.entry[13] << 8) | (it->second.entry[14] << 16));
  }
  return out;
}

CpuDiff diffCpu(const SnapshotFile& a, const SnapshotFile& b, const CpuRecord& ca, const CpuRecord& cb) {
  CpuDiff d;
  d.cpu = ca.cpu;
  if (!ca.error.empty()) d.notes.push_back("the first snapshot could not read this CPU: " + ca.error);
  if (!cb.error.empty()) d.notes.push_back("the second snapshot could not read this CPU: " + cb.error);
  if (!ca.error.empty() || !cb.error.empty()) return d;

  for (const RegisterSpan& r : kRegisters) {
    std::vector<uint8_t> oa(ca.registers.begin() + r.offset, ca.registers.begin() + r.offset + r.size);
    std::vector<uint8_t> ob(cb.registers.begin() + r.offset, cb.registers.begin() + r.offset + r.size);
    if (oa == ob) continue;
    const std::string name =
        r.name ? r.name : "bytes " + hex(r.offset, 2) + "h.." + hex(r.offset + r.size - 1, 2) + "h";
    d.registers.push_back({name, r.offset, oa, ob});
  }

  std::map<uint32_t, DescriptorRow> ta, tb;
  for (const DescriptorRow& r : a.descriptors(d.cpu)) ta[r.selector] = r;
  for (const DescriptorRow& r : b.descriptors(d.cpu)) tb[r.selector] = r;
  std::map<uint32_t, ObjectRow> oa, ob;
  ObjectComparison bytes(a, b, d.cpu);
  for (const ObjectRow& o : a.objects(d.cpu)) oa[o.selector] = o;
  for (const ObjectRow& o : b.objects(d.cpu)) ob[o.selector] = o;
  for (const auto& [sel, o] : oa) {
    if (!ob.count(sel)) d.objects.push_back({ObjectChange::Kind::Deleted, sel, o.length, 0, false, {}, {}});
  }
  for (const auto& [sel, o] : ob) {
    auto it = oa.find(sel);
    if (it == oa.end()) {
      d.objects.push_back({ObjectChange::Kind::Created, sel, 0, o.length, false, {}, {}});
      continue;
    }
    ObjectChange c{ObjectChange::Kind::Changed, sel, it->second.length, o.length, false, {}, {}};
    c.descriptorChanged = objectEntries(ta, sel) != objectEntries(tb, sel);
    c.ranges = changedRanges(bytes, sel, c.unread);
    if (c.descriptorChanged || !c.ranges.empty() || !c.unread.empty() || c.oldLength != c.newLength)
      d.objects.push_back(std::move(c));
  }
  std::sort(d.objects.begin(), d.objects.end(),
            [](const ObjectChange& x, const ObjectChange& y) { return x.selector < y.selector; });

  // Processes by their code object.
  std::map<uint32_t, ProcessRow> pa, pb;
  for (const ProcessRow& p : a.processes(d.cpu)) pa[p.codeObject] = p;
  for (const ProcessRow& p : b.processes(d.cpu)) pb[p.codeObject] = p;
  for (const auto& [code, p] : pa) {
    auto it = pb.find(code);
    if (it == pb.end()) d.processes.push_back({p.name, code, p.state, "", p.pso, 0});
    else if (it->second.state != p.state || it->second.pso != p.pso || it->second.name != p.name)
      d.processes.push_back({it->second.name, code, p.state, it->second.state, p.pso, it->second.pso});
  }
  for (const auto& [code, p] : pb)
    if (!pa.count(code)) d.processes.push_back({p.name, code, "", p.state, 0, p.pso});
  std::sort(d.processes.begin(), d.processes.end(),
            [](const ProcessChange& x, const ProcessChange& y) { return x.codeObject < y.codeObject; });

  // Error-log records in slots the first snapshot held otherwise.
  std::map<uint32_t, ErrorLogRow> ea;
  for (const ErrorLogRow& r : a.errorLog(d.cpu)) ea[r.slot] = r;
  for (const ErrorLogRow& r : b.errorLog(d.cpu)) {
    auto it = ea.find(r.slot);
    if (it == ea.end() || it->second.record != r.record) d.newErrors.push_back(r);
  }
  return d;
}

// These words are used in the text and as the JSON "change" value, so altering one alters both
// outputs.
const char* kindName(ObjectChange::Kind k) {
  switch (k) {
    case ObjectChange::Kind::Created: return "created";
    case ObjectChange::Kind::Deleted: return "deleted";
    case ObjectChange::Kind::Changed: return "changed";
  }
  return "changed";
}

// For the text only; the JSON keeps the empty string for a process that is not in a snapshot.
std::string stateText(const std::string& s) { return s.empty() ? "absent" : s; }

}  // namespace

bool SnapshotDiff::empty() const {
  // all_of is true for an empty list, so two snapshots without CPUs count as equal.
  return std::all_of(cpus.begin(), cpus.end(), [](const CpuDiff& c) { return c.empty(); });
}

SnapshotDiff DiffSnapshots(const SnapshotFile& first, const SnapshotFile& second) {
  SnapshotDiff out;
  const SnapshotFile::ReadTransaction readA(first), readB(second);
  std::map<uint8_t, CpuRecord> ca, cb;
  for (CpuRecord& c : first.cpus()) ca[c.cpu] = std::move(c);
  for (CpuRecord& c : second.cpus()) cb[c.cpu] = std::move(c);
  std::vector<uint8_t> numbers;
  for (const auto& [n, c] : ca) numbers.push_back(n);
  for (const auto& [n, c] : cb)
    if (!ca.count(n)) numbers.push_back(n);
  std::sort(numbers.begin(), numbers.end());
  for (uint8_t n : numbers) {
    if (!ca.count(n) || !cb.count(n)) {
      CpuDiff d;
      d.cpu = n;
      d.inFirst = ca.count(n) != 0;
      d.inSecond = cb.count(n) != 0;
      out.cpus.push_back(d);
      continue;
    }
    out.cpus.push_back(diffCpu(first, second, ca[n], cb[n]));
  }
  return out;
}

std::string DiffText(const SnapshotDiff& diff) {
  std::string s;
  for (const CpuDiff& c : diff.cpus) {
    const std::string cpu = "CPU " + hex(c.cpu, 2);
    // The two one-sided cases come before the detailed part, as their entries have no findings to
    // print.
    if (!c.inFirst) {
      s += cpu + ": only in the second snapshot\n";
      continue;
    }
    if (!c.inSecond) {
      s += cpu + ": only in the first snapshot\n";
      continue;
    }
    if (c.empty()) {
      s += cpu + ": no differences\n";
      continue;
    }
    s += cpu + ":\n";
    for (const std::string& n : c.notes) s += "  note: " + n + "\n";
    for (const RegisterChange& r : c.registers)
      s += "  register " + r.name + ": " + hexBytes(r.oldBytes) + " -> " + hexBytes(r.newBytes) + "\n";
    for (const ObjectChange& o : c.objects) {
      s += "  object " + hex(o.selector, 6) + " " + kindName(o.kind);
      if (o.kind == ObjectChange::Kind::Created) s += " (" + std::to_string(o.newLength) + " bytes)";
      if (o.kind == ObjectChange::Kind::Deleted) s += " (" + std::to_string(o.oldLength) + " bytes)";
      if (o.kind == ObjectChange::Kind::Changed) {
        if (o.oldLength != o.newLength)
          s += ", length " + std::to_string(o.oldLength) + " -> " + std::to_string(o.newLength);
        if (o.descriptorChanged) s += ", descriptor changed";
        // The last offset is inclusive: offset 10h with length 4 prints 00000010..00000013.
        // Subtracting 1 can't wrap, because addRange drops empty ranges.
        for (size_t i = 0; i < o.ranges.size(); ++i)
          s += std::string(i ? ", " : ": bytes ") + hex(o.ranges[i].offset, 8) + ".." +
               hex(o.ranges[i].offset + o.ranges[i].length - 1, 8);
        for (size_t i = 0; i < o.unread.size(); ++i)
          s += std::string(i ? ", " : "; unread in a snapshot, not compared: bytes ") + hex(o.unread[i].offset, 8) +
               ".." + hex(o.unread[i].offset + o.unread[i].length - 1, 8);
      }
      s += "\n";
    }
    for (const ProcessChange& p : c.processes) {
      s += "  process " + p.name + " (" + hex(p.codeObject, 6) + "): " + stateText(p.oldState) + " -> " +
           stateText(p.newState);
      // For a process that appeared or went away the missing side shows as 000000.
      if (p.oldPso != p.newPso) s += ", PSO " + hex(p.oldPso, 6) + " -> " + hex(p.newPso, 6);
      s += "\n";
    }
    for (const ErrorLogRow& r : c.newErrors) {
      const ErrorRecord e = ErrorRecord::decode(r.record.data());
      // The fields are used by position: description, code, process, selector. DiffJson relies on
      // the same order.
      const auto row = DescribeErrorRow(e);
      s += "  new error in slot " + std::to_string(r.slot) + ": " + row[0] + ", code " + row[1] + ", process " +
           row[2] + ", selector " + row[3] + "\n";
    }
  }
  return s;
}

// Selectors, offsets and lengths are decimal numbers here, unlike the hex in DiffText; register
// values are hex strings. A CPU found in one snapshot only still has all its arrays, empty.
std::string DiffJson(const SnapshotDiff& diff) {
  std::string s = "{\"cpus\":[";
  for (size_t ci = 0; ci < diff.cpus.size(); ++ci) {
    const CpuDiff& c = diff.cpus[ci];
    s += ci ? "," : "";
    s += "{\"cpu\":" + std::to_string(c.cpu) + ",\"in_first\":" + (c.inFirst ? "true" : "false") +
         ",\"in_second\":" + (c.inSecond ? "true" : "false") + ",\"notes\":[";
    for (size_t i = 0; i < c.notes.size(); ++i) s += (i ? "," : "") + jsonString(c.notes[i]);
    s += "],\"registers\":[";
    for (size_t i = 0; i < c.registers.size(); ++i) {
      const RegisterChange& r = c.registers[i];
      // The std::string wrapper is needed because two string literals can't be joined with +.
      s += std::string(i ? "," : "") + "{\"name\":" + jsonString(r.name) + ",\"offset\":" + std::to_string(r.offset) +
           ",\"old\":" + jsonString(hexBytes(r.oldBytes)) + ",\"new\":" + jsonString(hexBytes(r.newBytes)) + "}";
    }
    s += "],\"objects\":[";
    for (size_t i = 0; i < c.objects.size(); ++i) {
      const ObjectChange& o = c.objects[i];
      s += std::string(i ? "," : "") + "{\"selector\":" + std::to_string(o.selector) +
           ",\"change\":" + jsonString(kindName(o.kind)) + ",\"old_length\":" + std::to_string(o.oldLength) +
           ",\"new_length\":" + std::to_string(o.newLength) +
           ",\"descriptor_changed\":" + (o.descriptorChanged ? "true" : "false");
      // Appends straight to s, so it must be called at the point where the key belongs in the
      // object.
      auto ranges = [&s](const char* name, const std::vector<ByteRange>& list) {
        s += std::string(",\"") + name + "\":[";
        for (size_t k = 0; k < list.size(); ++k)
          s += std::string(k ? "," : "") + "{\"offset\":" + std::to_string(list[k].offset) +
               ",\"length\":" + std::to_string(list[k].length) + "}";
        s += "]";
      };
      ranges("ranges", o.ranges);
      // "ranges" is always written, "unread" only when there is something in it, so a reader must
      // take a missing key as none.
      if (!o.unread.empty()) ranges("unread", o.unread);
      s += "}";
    }
    s += "],\"processes\":[";
    for (size_t i = 0; i < c.processes.size(); ++i) {
      const ProcessChange& p = c.processes[i];
      s += std::string(i ? "," : "") + "{\"name\":" + jsonString(p.name) +
           ",\"code_object\":" + std::to_string(p.codeObject) + ",\"old_state\":" + jsonString(p.oldState) +
           ",\"new_state\":" + jsonString(p.newState) + ",\"old_pso\":" + std::to_string(p.oldPso) +
           ",\"new_pso\":" + std::to_string(p.newPso) + "}";
    }
    s += "],\"new_errors\":[";
    for (size_t i = 0; i < c.newErrors.size(); ++i) {
      const ErrorLogRow& r = c.newErrors[i];
      const auto row = DescribeErrorRow(ErrorRecord::decode(r.record.data()));
      s += std::string(i ? "," : "") + "{\"slot\":" + std::to_string(r.slot) +
           ",\"description\":" + jsonString(row[0]) + ",\"code\":" + jsonString(row[1]) +
           ",\"process\":" + jsonString(row[2]) + ",\"selector\":" + jsonString(row[3]) + "}";
    }
    // Closes the error list and this CPU's object; the return below closes the CPU list and the
    // outer object.
    s += "]}";
  }
  return s + "]}\n";
}

}  // namespace tv::snapshot
