#include "snapshot/capture.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <system_error>

#include "browser/process_list.h"
#include "link/host_file.h"
#include "link/read_memory.h"
#include "link/text_parse.h"
#include "ops/flash_files.h"
#include "snapshot/time_estimate.h"
#include "sysviews/descriptor_table.h"
#include "views/byte_span.h"

namespace tv::snapshot {

namespace {

using Clock = std::chrono::steady_clock;

// Descriptor bases, limits and the table address in the registers count in these units, so a base
// of 0x100 is physical address 0x2000.
constexpr uint64_t kUnit = 32;
constexpr uint64_t kRegisterAddress = 0x1FFFFFFFFF80ull;
constexpr uint32_t kTableReadBytes = 4096;  // descriptor table bytes per "RR"
constexpr uint64_t kLinkOffsetLimit = uint64_t{1} << 32;  // object offsets are 8 hex digits
// Tested on the descriptor's type byte: planCpu lists an object without this bit as unreadable and
// plans no extent for it.
constexpr uint8_t kAttrRE = 0x10;

std::string objectName(uint8_t cpu, uint32_t selector) {
  return "object " + Hex(selector, 6) + " of CPU " + Hex(cpu, 2);
}

// The descriptor fields the plan needs.
struct Entry {
  uint64_t base = 0;
  uint8_t typeByte = 0;
  uint32_t lowerLink = 0, upperLink = 0, lowerLimit = 0, upperLimit = 0;
  unsigned type() const { return typeByte & 3u; }
  // Needs 24 readable bytes at e, all little-endian: the base in bytes 0 to 4, the type byte at 7,
  // then four 32-bit words from byte 8. The link words are kept whole here; their users mask them
  // to 24 bits.
  static Entry decode(const uint8_t* e) {
    return {ReadLE(e, 5), e[7], static_cast<uint32_t>(ReadLE(e + 8, 4)), static_cast<uint32_t>(ReadLE(e + 12, 4)),
            static_cast<uint32_t>(ReadLE(e + 16, 4)), static_cast<uint32_t>(ReadLE(e + 20, 4))};
  }
};
// Type 0 has no name because neither planObjects nor planCpu acts on it, so an all-zero entry
// yields no object.
constexpr unsigned kTypeFreeSegment = 1, kTypeObject = 2, kTypeStream = 3;

// A piece of an object: object offset, physical address, length.
struct Segment {
  uint64_t offset = 0, physical = 0, bytes = 0;
};

// One object, keyed by the selector of its first segment, or by the entry's own selector when no
// first segment can be found. The length is the highest upper limit in the chain, so it can exceed
// the sum of the segments when the chain leaves gaps.
struct ObjectPlan {
  uint32_t head = 0;
  uint64_t length = 0;
  uint8_t typeByte = 0;
  std::vector<Segment> segments;
  std::string problem;  // a chain that cannot be followed
};

// Who holds a physical range already.
struct Cover {
  uint64_t end = 0;
  std::string holder;  // "object", "registers", "descriptor table", "free"
  uint32_t selector = 0;
  uint64_t holderOffset = 0;  // of the range's first byte
};

class Coverage {
 public:
  // The end argument overwrites c.end, so callers can leave that field 0. A range with the same
  // start as a stored one replaces it, which is why planCpu adds only the unheld parts of an
  // object.
  void add(uint64_t start, uint64_t end, Cover c) {
    if (start >= end) return;
    c.end = end;
    ranges_[start] = std::move(c);
  }
  // Splits [start, end) into the parts held already (with their holder) and
  // the parts nobody holds (holder null).
  struct Part {
    uint64_t start, end;
    const Cover* cover;
    // Start of the whole holding range, which can lie before this part; planCpu needs the distance
    // between the two to find the offset inside the holder.
    uint64_t coverStart;
  };
  // The parts come in address order and together cover [start, end) without gaps. With 0x100 to
  // 0x200 held, split(0x80, 0x180) gives 0x80 to 0x100 with no holder and 0x100 to 0x180 with one.
  // The cover pointers point into the map, so they hold only while the Coverage exists.
  std::vector<Part> split(uint64_t start, uint64_t end) const {
    std::vector<Part> out;
    auto it = ranges_.upper_bound(start);
    // The range that begins at or before start can reach into the asked span, so the walk begins
    // one range back; if that range ended earlier, the first test in the loop passes over it.
    if (it != ranges_.begin()) --it;
    uint64_t at = start;
    for (; it != ranges_.end() && it->first < end && at < end; ++it) {
      if (it->second.end <= at) continue;
      if (it->first > at) {
        out.push_back({at, it->first, nullptr, 0});
        at = it->first;
      }
      const uint64_t stop = std::min(end, it->second.end);
      out.push_back({at, stop, &it->second, it->first});
      at = stop;
    }
    if (at < end) out.push_back({at, end, nullptr, 0});
    return out;
  }

 private:
  std::map<uint64_t, Cover> ranges_;  // never overlapping
};

// The objects of a descriptor table, with their segments in object order.
std::vector<ObjectPlan> planObjects(const std::vector<uint8_t>& table, uint32_t limit) {
  auto entry = [&](uint32_t s) { return Entry::decode(&table[size_t{s} * kEntryBytes]); };
  std::map<uint32_t, ObjectPlan> plans;
  // Selector 0 ends a chain in the link fields, so it can't name an object and the scan starts at
  // 1.
  for (uint32_t s = 1; s < limit; ++s) {
    const Entry e = entry(s);
    if (e.type() == kTypeStream) {
      // A stream is a single segment without links. The low 24 bits of the word decoded as
      // lowerLink hold its last byte offset, so 0xFFF there means 4096 bytes.
      ObjectPlan p{s, uint64_t{e.lowerLink & 0xFFFFFFu} + 1, e.typeByte, {}, {}};
      p.segments.push_back({0, e.base * kUnit, p.length});
      plans[s] = p;
      continue;
    }
    if (e.type() != kTypeObject) continue;
    // Walk down to the first segment; a chain has fewer links than the table has entries.
    uint32_t head = s;
    Entry h = e;
    bool broken = false;
    for (uint32_t steps = 0;; ++steps) {
      const uint32_t lower = h.lowerLink & 0xFFFFFFu;
      if (lower == 0) break;
      // A link past the table or to an entry of another type breaks the chain. A loop such as 5 to
      // 6 to 5 passes both of those tests and is stopped by the step count.
      if (lower >= limit || steps >= limit || entry(lower).type() != kTypeObject) {
        broken = true;
        break;
      }
      head = lower;
      h = entry(lower);
    }
    if (broken) {
      // Recorded under the entry's own selector with length 0 and no segments; the problem text
      // makes planCpu list it as unreadable.
      plans[s] = {s, 0, e.typeByte, {}, "its lower links do not lead to a first segment"};
      continue;
    }
    // Each member of a chain leads down to the same head. For 4, 5, 6 the plan is built when the
    // scan meets 4, and the visits from 5 and 6 end here.
    if (plans.count(head)) continue;
    ObjectPlan p{head, 0, h.typeByte, {}, {}};
    uint32_t at = head;
    for (uint32_t steps = 0; at != 0; ++steps) {
      if (at >= limit || steps >= limit || entry(at).type() != kTypeObject) {
        p.problem = "its upper links do not end";
        // Segments gathered before the chain broke are dropped, so an object with a problem never
        // carries half a plan.
        p.segments.clear();
        break;
      }
      const Entry g = entry(at);
      // The test keeps out empty segments and stops the unsigned difference from wrapping. Limits
      // 4 and 12 with base 0x100 give object offset 128, physical address 0x2000 and 256 bytes.
      if (g.upperLimit > g.lowerLimit)
        p.segments.push_back({uint64_t{g.lowerLimit} * kUnit, g.base * kUnit, uint64_t{g.upperLimit - g.lowerLimit} * kUnit});
      p.length = std::max(p.length, uint64_t{g.upperLimit} * kUnit);
      at = g.upperLink & 0xFFFFFFu;
    }
    // planCpu takes the end of its last range as the highest offset of the object, which holds
    // only if the segments are in offset order.
    std::sort(p.segments.begin(), p.segments.end(), [](const Segment& a, const Segment& b) { return a.offset < b.offset; });
    plans[head] = p;
  }
  std::vector<ObjectPlan> out;
  for (auto& [s, p] : plans) out.push_back(std::move(p));
  // Small objects first: a large object over memory that smaller ones hold
  // (all RAM, say) then finds it held and keeps references.
  std::stable_sort(out.begin(), out.end(), [](const ObjectPlan& a, const ObjectPlan& b) { return a.length < b.length; });
  return out;
}

// Object-offset ranges [start, end) merged where they touch, then cut into extents.
void addExtents(std::vector<std::pair<uint64_t, uint64_t>> ranges, uint32_t head, std::vector<ExtentRow>& out) {
  std::sort(ranges.begin(), ranges.end());
  std::vector<std::pair<uint64_t, uint64_t>> merged;
  for (const auto& r : ranges) {
    // Joining goes by object offset, not by physical address, so two segments that lie apart in
    // memory but follow each other in the object become one run of reads.
    if (!merged.empty() && merged.back().second == r.first) merged.back().second = r.second;
    else merged.push_back(r);
  }
  // Each run is cut from its start, so only its last piece can be shorter than kMaxExtentBytes: a
  // run two and a half times that size gives three extents. The final 0 marks them as not yet
  // read.
  for (const auto& [start, end] : merged)
    for (uint64_t at = start; at < end; at += kMaxExtentBytes)
      out.push_back({head, at, std::min(kMaxExtentBytes, end - at), 0});
}

struct Planned {
  std::vector<ObjectRow> objects;
  std::vector<ExtentRow> extents;
  std::vector<AliasRow> aliases;
};

// `entries`: how many of the table's entries are there (the time estimate
// plans a table from the part read so far).
Planned planCpu(const CpuRecord& cpu, const std::vector<uint8_t>& table, uint32_t entries) {
  Planned out;
  Coverage coverage;
  coverage.add(kRegisterAddress, kRegisterAddress + kRegisterBlockBytes, {0, "registers", 0, 0});
  coverage.add(cpu.tableAddress, cpu.tableAddress + uint64_t{cpu.tableLimit} * kEntryBytes, {0, "descriptor table", 0, 0});
  for (uint32_t s = 1; s < entries; ++s) {
    const Entry e = Entry::decode(&table[size_t{s} * kEntryBytes]);
    if (e.type() == kTypeFreeSegment && e.upperLimit > 0)
      coverage.add(e.base * kUnit, e.base * kUnit + uint64_t{e.upperLimit} * kUnit, {0, "free", s, 0});
  }
  for (const ObjectPlan& p : planObjects(table, entries)) {
    ObjectRow row{p.head, p.length, p.typeByte, Holding::Held, p.problem};
    if (!p.problem.empty() || (p.typeByte & kAttrRE) == 0) {
      row.holding = Holding::Unreadable;
      if (row.error.empty()) row.error = "not readable by the host (no RE attribute)";
      out.objects.push_back(row);
      continue;
    }
    std::vector<std::pair<uint64_t, uint64_t>> own;
    std::vector<AliasRow> shared;
    std::vector<std::pair<uint64_t, uint64_t>> newPhysical;
    for (const Segment& g : p.segments) {
      for (const Coverage::Part& part : coverage.split(g.physical, g.physical + g.bytes)) {
        const uint64_t offset = g.offset + (part.start - g.physical);
        if (!part.cover) {
          own.push_back({offset, offset + (part.end - part.start)});
          newPhysical.push_back({part.start, part.end});
          continue;
        }
        const Cover& c = *part.cover;
        const uint64_t holderOffset = c.holder == "object" ? c.holderOffset + (part.start - part.coverStart)
                                                           : part.start - part.coverStart;
        shared.push_back({p.head, offset, part.end - part.start, c.holder, c.selector, holderOffset});
      }
      // Mark what this object holds, so a later (larger) object refers to it.
    }
    for (const Segment& g : p.segments) {
      for (const Coverage::Part& part : coverage.split(g.physical, g.physical + g.bytes))
        if (!part.cover) coverage.add(part.start, part.end, {0, "object", p.head, g.offset + (part.start - g.physical)});
    }
    if (!shared.empty()) row.holding = Holding::Alias;
    if (!own.empty() && own.back().second > kLinkOffsetLimit) {
      row.error = "longer than the link can address (offsets past FFFFFFFF)";
      own.erase(std::remove_if(own.begin(), own.end(), [](const auto& r) { return r.second > kLinkOffsetLimit; }),
                own.end());
    }
    addExtents(std::move(own), p.head, out.extents);
    out.aliases.insert(out.aliases.end(), shared.begin(), shared.end());
    out.objects.push_back(row);
  }
  return out;
}

// The entries of a table that are not all zeros, as the file keeps them.
std::vector<DescriptorRow> tableRows(const std::vector<uint8_t>& table) {
  std::vector<DescriptorRow> rows;
  for (size_t s = 0; s * kEntryBytes < table.size(); ++s) {
    DescriptorRow r;
    r.selector = static_cast<uint32_t>(s);
    std::copy_n(&table[s * kEntryBytes], kEntryBytes, r.entry.begin());
    // A selector without a row stands for an all-zero entry. Resuming filters the fresh table in
    // the same way before comparing it with the stored rows.
    if (std::any_of(r.entry.begin(), r.entry.end(), [](uint8_t b) { return b != 0; })) rows.push_back(r);
  }
  return rows;
}

// Copies a finished database into a pipe or a device, as it is.
bool copyInto(const std::string& from, const OutputTarget& target, std::string& error) {
  HostFile in, out;
  if (!in.openForReading(from)) {
    error = in.error();
    return false;
  }
  std::string bytes;
  if (!in.readAll(bytes)) {
    error = in.error();
    return false;
  }
  // The target is opened only after the source has been read in full, so a failed read writes
  // nothing to the pipe or device.
  if (!out.createInPlace(target) || !out.append(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()) ||
      !out.close()) {
    error = out.error();
    return false;
  }
  return true;
}

std::string utcNow() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

class Capture {
 public:
  Capture(Link& link, const CaptureOptions& o, const std::function<bool(const CaptureProgress&)>& progress,
          const std::function<void()>& checkReceiver)
      : link_(link), o_(o), progress_(progress), checkReceiver_(checkReceiver), start_(link.clock().now()) {}

  CaptureResult run(const std::string& path);

 private:
  CpuRoute prefixOf(uint8_t cpu) const { return CpuRoute::To(cpu, o_.localCpu); }
  bool linkAlive() const { return link_.isOpen() && link_.DeviceHandle->alive(); }
  bool report(const std::string& what) {
    if (!progress_) return true;
    CaptureProgress p;
    p.what = what;
    p.done = done_;
    p.total = total_;
    p.elapsedSeconds = std::chrono::duration<double>(link_.clock().now() - start_).count();
    if (p.elapsedSeconds > 0 && readThisRun_ > 0) p.bytesPerSecond = static_cast<double>(readThisRun_) / p.elapsedSeconds;
    p.secondsLeft = estimate_.secondsLeft(p.elapsedSeconds);
    return progress_(p);
  }
  // What reading these object bytes moves over the link.
  LinkWork objectWork(uint8_t cpu, uint64_t bytes) const {
    return ObjectReadWork(bytes, link_.EffectiveBlockSize(), link_.BinaryMode, !prefixOf(cpu).attached());
  }
  LinkWork extentsWork(uint8_t cpu, const std::vector<ExtentRow>& extents) const {
    LinkWork w;
    for (const ExtentRow& x : extents) w += objectWork(cpu, x.length - x.done);
    return w;
  }
  // Commits now and then so an interruption loses little.
  void checkpoint(bool force = false) {
    if (!force && Clock::now() - lastCommit_ < std::chrono::seconds(1)) return;
    w_.commit();
    w_.begin();
    lastCommit_ = Clock::now();
  }
  // The CPU's first exchange: its register block. Sent once, without the
  // link's resend: a route to a CPU that does not exist gets no reply, and
  // sending it again would only double the wait. `why` says what came instead.
  std::optional<std::vector<uint8_t>> readRegisters(uint8_t cpu, std::string& why);
  std::optional<std::vector<uint8_t>> readTable(uint8_t cpu, uint64_t address, uint32_t limit, bool& cancelled);
  // Counts a read of the CPU that got no reply at all; after two in a row the
  // CPU has stopped answering and is given up for the rest of the capture
  // (recorded), so that no further read of it waits its time-out.
  void noteSilence(uint8_t cpu, bool silent);
  bool givenUp(uint8_t cpu) const { return givenUp_.count(cpu) != 0; }
  // 0 read, 1 failed (recorded), 2 stop (cancelled or link lost)
  int readExtent(uint8_t cpu, const ExtentRow& x);
  void readKinds(uint8_t cpu, const CpuRecord& rec);
  bool addCpu(uint8_t cpu);
  void fail(uint8_t cpu, const std::string& what, const std::string& message) {
    FailureRow f{cpu, what, message};
    w_.putFailure(f);
  }

  Link& link_;
  const CaptureOptions& o_;
  const std::function<bool(const CaptureProgress&)>& progress_;
  const std::function<void()>& checkReceiver_;
  SnapshotWriter w_;
  Clock::time_point start_;
  Clock::time_point lastCommit_ = Clock::now();
  uint64_t done_ = 0, total_ = 0, readThisRun_ = 0;
  CaptureTimeEstimate estimate_;
  bool planAsRead_ = false;  // readTable plans the objects of what it has read, for the estimate
  std::map<uint8_t, int> silentReads_;  // reads in a row without a reply, by CPU
  std::set<uint8_t> givenUp_;
  std::string stopReason_, stopStep_;
  void stop(std::string step, std::string why) {
    stopStep_ = std::move(step);
    stopReason_ = std::move(why);
  }
};

std::optional<std::vector<uint8_t>> Capture::readRegisters(uint8_t cpu, std::string& why) {
  std::vector<uint8_t> block(kRegisterBlockBytes);
  const int retries = link_.ReadRetries;
  link_.ReadRetries = 0;
  const MemoryRead r = ReadMemory(link_, kRegisterAddress, kRegisterBlockBytes, prefixOf(cpu), block.data());
  link_.ReadRetries = retries;
  if (r.complete && r.bytes == kRegisterBlockBytes) {
    estimate_.moved(MemoryReadWork(kRegisterBlockBytes, !prefixOf(cpu).attached()));
    return block;
  }
  switch (link_.lastExchangeFault()) {
    case LinkFault::NoReply:
      why = "not reached: no reply to the register read (RR) within the read time-out";
      break;
    case LinkFault::Refused: why = "the system registers could not be read: the target refused the read (RR)"; break;
    case LinkFault::Garbled: why = "the system registers could not be read: the reply to the read (RR) was garbled"; break;
    default: why = "the system registers could not be read (RR)"; break;
  }
  return std::nullopt;
}

void Capture::noteSilence(uint8_t cpu, bool silent) {
  if (!silent) {
    silentReads_[cpu] = 0;
    return;
  }
  if (++silentReads_[cpu] < 2 || !givenUp_.insert(cpu).second) return;
  fail(cpu, "cpu", "stopped answering: two reads in a row got no reply; nothing more was read from CPU " + Hex(cpu, 2));
}

std::optional<std::vector<uint8_t>> Capture::readTable(uint8_t cpu, uint64_t address, uint32_t limit, bool& cancelled) {
  // The table grows as its reads come: a limit the target claims costs
  // nothing before its entries are there.
  const size_t bytes = size_t{limit} * kEntryBytes;
  std::vector<uint8_t> table;
  table.reserve(std::min<size_t>(bytes, kMaxExtentBytes));
  std::vector<uint8_t> chunk(kTableReadBytes);
  const bool routed = !prefixOf(cpu).attached();
  estimate_.tableBegins(MemoryReadWork(kTableReadBytes, routed) * static_cast<double>(bytes / kTableReadBytes) +
                        (bytes % kTableReadBytes ? MemoryReadWork(bytes % kTableReadBytes, routed) : LinkWork{}));
  uint32_t nextPlan = 0;
  for (size_t at = 0; at < bytes; at += kTableReadBytes) {
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(kTableReadBytes, bytes - at));
    const MemoryRead r = ReadMemory(link_, address + at, n, prefixOf(cpu), chunk.data());
    if (!r.complete || r.bytes != n) return std::nullopt;
    table.insert(table.end(), chunk.begin(), chunk.begin() + n);
    done_ += n;
    readThisRun_ += n;
    estimate_.tableRead(MemoryReadWork(n, routed));
    // The objects of the entries read so far, planned again whenever they have doubled.
    const auto entries = static_cast<uint32_t>(table.size() / kEntryBytes);
    if (planAsRead_ && entries >= nextPlan && table.size() < bytes) {
      CpuRecord partial;
      partial.tableAddress = address;
      partial.tableLimit = limit;
      estimate_.tablePlanned(entries, limit, extentsWork(cpu, planCpu(partial, table, entries).extents));
      nextPlan = entries * 2;
    }
    if (!report("descriptor table of CPU " + Hex(cpu, 2))) {
      cancelled = true;
      return std::nullopt;
    }
  }
  return table;
}

int Capture::readExtent(uint8_t cpu, const ExtentRow& x) {
  const CpuRoute prefix = prefixOf(cpu);
  const uint64_t block = static_cast<uint64_t>(link_.EffectiveBlockSize());
  // The extent is gathered in memory and stored in one write: its pages are
  // then new in their transaction and never go through the journal.
  std::vector<uint8_t> buf(static_cast<size_t>(x.length));
  uint64_t done = x.done;
  if (done > 0 && !w_.readObjectBytes(cpu, x.selector, x.offset, buf.data(), static_cast<size_t>(done))) done = 0;
  auto store = [&] {
    if (done == x.done) return true;
    return w_.storeExtent(cpu, x.selector, x.offset, buf, done);
  };
  const std::string what = objectName(cpu, x.selector);
  while (done < x.length) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(block, x.length - done));
    if (!link_.ReadObject(x.selector, static_cast<uint32_t>(x.offset + done), static_cast<uint16_t>(n), prefix,
                          buf.data() + done)) {
      store();
      if (!linkAlive()) {
        stop("RO", "the link was lost while reading " + what);
        return 2;
      }
      noteSilence(cpu, link_.lastExchangeFault() == LinkFault::NoReply);
      const std::string message = "the read at offset " + Hex(x.offset + done, 8) + " failed";
      w_.setObjectError(cpu, x.selector, message);
      fail(cpu, "object " + Hex(x.selector, 6), message);
      total_ -= x.length - done;  // not coming
      estimate_.objectsDropped(objectWork(cpu, x.length - done));
      return 1;
    }
    noteSilence(cpu, false);
    done += n;
    done_ += n;
    readThisRun_ += n;
    estimate_.objectRead(objectWork(cpu, n));
    if (!report(what)) {
      store();
      stop(kStepCancel, "cancelled");
      return 2;
    }
  }
  if (!store()) {
    stop(kStepHostFile, "cannot write to " + w_.path() + ": " + w_.lastError());
    return 2;
  }
  checkpoint();
  return 0;
}

void Capture::readKinds(uint8_t cpu, const CpuRecord& rec) {
  const CpuRoute prefix = prefixOf(cpu);
  const uint8_t* regs = rec.registers.data();
  // Process states from the process table as captured (PLR: selector, table length).
  const uint32_t processTable = static_cast<uint32_t>(ReadLE(regs + 0x18, 3));
  const uint32_t active = static_cast<uint32_t>(ReadLE(regs + 0x1E, 2));
  std::vector<uint8_t> table(size_t{active} * 4);
  std::vector<uint32_t> activeSet;
  const bool haveActive = w_.readObjectBytes(cpu, processTable, 0, table.data(), table.size());
  if (haveActive) {
    for (uint32_t i = 0; i < active; ++i) activeSet.push_back(static_cast<uint32_t>(ReadLE(&table[i * 4], 3)));
  } else {
    fail(cpu, "process states", "the process table " + Hex(processTable, 6) + " was not captured: states unknown");
  }
  const std::string silent = "not read: CPU " + Hex(cpu, 2) + " had stopped answering";
  // The list is held to the table read above: no more processes than entries.
  ProcessListReply list;
  if (!givenUp(cpu)) list = ReadProcessList(link_, prefix, checkReceiver_, rec.tableLimit);
  std::vector<ProcessRow> processes;
  for (const ProcessRecord& r : list.records) {
    std::string state = r.psoSelector == 0 ? "not created"
                        : !haveActive      ? "unknown"
                        : std::find(activeSet.begin(), activeSet.end(), r.psoSelector) != activeSet.end()
                            ? "active"
                            : "suspended";
    processes.push_back({r.name, r.codeSelector, r.psoSelector, state});
  }
  w_.putProcesses(cpu, processes);
  if (givenUp(cpu))
    fail(cpu, "process list", silent);
  else if (!list.complete)
    fail(cpu, "process list", std::string(list.garbled ? "the process list (PL) came garbled" : "the process list (PL) came short") +
                                  " (" + list.problem + "); it ends after " + std::to_string(processes.size()) + " processes");

  // The interrupt table (INTCR: selector, entries), as captured.
  const uint32_t intSel = static_cast<uint32_t>(ReadLE(regs + 0x30, 3));
  const uint32_t intCount = static_cast<uint32_t>(ReadLE(regs + 0x34, 2));
  std::vector<uint8_t> ints(size_t{intCount} * 8);
  std::vector<InterruptRow> interrupts;
  if (w_.readObjectBytes(cpu, intSel, 0, ints.data(), ints.size())) {
    for (uint32_t i = 0; i < intCount; ++i) {
      const uint32_t process = static_cast<uint32_t>(ReadLE(&ints[i * 8], 3));
      if (process) interrupts.push_back({i, process, static_cast<uint32_t>(ReadLE(&ints[i * 8 + 4], 3))});
    }
  } else {
    fail(cpu, "interrupt table", "the interrupt table " + Hex(intSel, 6) + " was not captured");
  }
  w_.putInterrupts(cpu, interrupts);

  // The error log ring as it is; nothing is cleared.
  std::array<uint8_t, 512> slots{};
  std::vector<ErrorLogRow> errors;
  if (w_.readObjectBytes(cpu, o_.errorLogSelector, 0, slots.data(), slots.size())) {
    for (uint32_t i = 0; i < 64; ++i) {
      ErrorLogRow r;
      r.slot = i;
      std::copy_n(&slots[i * 8], 8, r.record.begin());
      if (std::any_of(r.record.begin(), r.record.end(), [](uint8_t b) { return b != 0; })) errors.push_back(r);
    }
  } else {
    fail(cpu, "error log", "the error log " + Hex(o_.errorLogSelector, 6) + " was not captured");
  }
  w_.putErrorLog(cpu, errors);

  if (givenUp(cpu)) {
    fail(cpu, "flash file list", silent);
    return;
  }
  const FlashFileList files = RefreshFiles(link_, prefix, checkReceiver_);
  w_.putFlashFiles(cpu, files.names);
  if (!files.outcome.done()) fail(cpu, "flash file list", files.outcome.reason);
}

// Reads a CPU's registers and table and plans its objects; false when the
// capture must stop (cancelled, link lost).
bool Capture::addCpu(uint8_t cpu) {
  CpuRecord rec;
  rec.cpu = cpu;
  rec.attached = cpu == o_.localCpu;
  rec.route = prefixOf(cpu).text();
  estimate_.cpuBegins();
  std::string why;
  auto regs = readRegisters(cpu, why);
  if (!regs) {
    if (!linkAlive()) {
      stop("RR", "the link was lost");
      return false;
    }
    // Given up at once: nothing more is sent to it in this capture.
    givenUp_.insert(cpu);
    rec.error = why;
    w_.putCpu(rec);
    fail(cpu, "cpu", rec.error);
    return true;
  }
  rec.registers = *regs;
  rec.tableAddress = ReadLE(regs->data(), 5) * kUnit;
  rec.tableLimit = static_cast<uint32_t>(ReadLE(regs->data() + 5, 3));
  if (const std::string problem = DescriptorTablePlacement(rec.tableAddress, rec.tableLimit); !problem.empty()) {
    rec.error = "no descriptor table: " + problem;
    w_.putCpu(rec);
    fail(cpu, "cpu", rec.error);
    return true;
  }
  total_ += uint64_t{rec.tableLimit} * kEntryBytes;
  bool cancelled = false;
  planAsRead_ = true;
  auto table = readTable(cpu, rec.tableAddress, rec.tableLimit, cancelled);
  planAsRead_ = false;
  if (cancelled) {
    stop(kStepCancel, "cancelled");
    return false;
  }
  if (!table) {
    if (!linkAlive()) {
      stop("RR", "the link was lost");
      return false;
    }
    rec.error = "the descriptor table could not be read (RR)";
    w_.putCpu(rec);
    fail(cpu, "cpu", rec.error);
    return true;
  }
  w_.putCpu(rec);
  w_.putDescriptors(cpu, tableRows(*table));
  const Planned plan = planCpu(rec, *table, rec.tableLimit);
  estimate_.cpuPlanned(extentsWork(cpu, plan.extents));
  for (const ObjectRow& o : plan.objects) {
    w_.putObject(cpu, o);
    if (!o.error.empty()) fail(cpu, "object " + Hex(o.selector, 6), o.error);
  }
  for (const ExtentRow& x : plan.extents) w_.putExtent(cpu, x);
  for (const AliasRow& a : plan.aliases) w_.putAlias(cpu, a);
  return true;
}

CaptureResult Capture::run(const std::string& path) {
  CaptureResult result;
  Outcome& o = result.outcome;
  // The path is settled before the first exchange. A regular file (or the
  // file a link points to) grows beside its name as FILE.partial and is
  // renamed over it, keeping its mode; a pipe or a device is written in place
  // once the database is whole, from a temporary file that cannot be
  // continued.
  std::string why;
  const std::optional<OutputTarget> target = CheckOutputPath(path, why);
  if (!target) {
    o.fail(kStepHostFile, "cannot write the snapshot " + path + ": " + why);
    return result;
  }
  const bool inPlace = target->kind == OutputTarget::Kind::InPlace;
  if (inPlace && o_.resume) {
    o.fail(kStepInput, (target->standardOutput() ? std::string("standard output") : path + " is a pipe or a device") +
                           ": a snapshot written there cannot be continued");
    return result;
  }
  const std::string partial =
      inPlace ? (std::filesystem::temp_directory_path() / ("tessvane-snapshot-" + std::to_string(::getpid()) + ".partial"))
                    .string()
              : PartialPath(target->path);
  std::error_code ec;
  const bool partialThere = !inPlace && std::filesystem::exists(partial, ec);
  std::string error;
  if (partialThere && !o_.resume) {
    o.fail(kStepHostFile, partial + " holds an unfinished snapshot: continue it with --resume or delete it");
    return result;
  }
  if (o_.resume && !partialThere) {
    // Nothing to continue: a new capture would take the place of a finished
    // snapshot the user meant to keep.
    o.fail(kStepInput, "there is no unfinished snapshot " + partial + " to continue; nothing was written");
    return result;
  }
  const bool resuming = o_.resume && partialThere;
  if (resuming ? !w_.resume(partial, &error) : !w_.create(partial, &error)) {
    o.fail(kStepHostFile, "cannot " + std::string(resuming ? "continue " : "create ") + partial + ": " + error);
    return result;
  }
  if (checkReceiver_) checkReceiver_();
  w_.begin();
  // The time of this run, which the estimate fits, counts from its first read.
  start_ = link_.clock().now();

  std::vector<CpuRecord> cpus;
  auto pendingWork = [this](const std::vector<SnapshotWriter::PendingExtent>& pending) {
    LinkWork w;
    for (const auto& p : pending) w += objectWork(p.cpu, p.extent.length - p.extent.done);
    return w;
  };
  if (resuming) {
    cpus = w_.cpus();
    estimate_.objectsBegin(pendingWork(w_.pendingExtents()));
    estimate_.expectCpus(static_cast<size_t>(std::count_if(o_.cpus.begin(), o_.cpus.end(), [&](uint8_t n) {
      return std::none_of(cpus.begin(), cpus.end(), [n](const CpuRecord& c) { return c.cpu == n; });
    })));
    for (const CpuRecord& c : cpus) {
      if (std::find(o_.cpus.begin(), o_.cpus.end(), c.cpu) == o_.cpus.end()) {
        w_.close();
        o.fail(kStepInput, partial + " holds a snapshot of other CPUs; continue it with the same choice of CPUs");
        return result;
      }
    }
    // The plan stands only while the tables are as they were.
    for (const CpuRecord& c : cpus) {
      if (!c.error.empty()) continue;
      bool cancelled = false;
      total_ += uint64_t{c.tableLimit} * kEntryBytes;
      auto table = readTable(c.cpu, c.tableAddress, c.tableLimit, cancelled);
      const std::vector<DescriptorRow> rows = table ? tableRows(*table) : std::vector<DescriptorRow>();
      const auto storedRows = w_.descriptors(c.cpu);
      auto same = [](const DescriptorRow& a, const DescriptorRow& b) { return a.selector == b.selector && a.entry == b.entry; };
      if (!table || rows.size() != storedRows.size() ||
          !std::equal(rows.begin(), rows.end(), storedRows.begin(), same)) {
        w_.commit();
        w_.close();
        if (cancelled) {
          o.partial(kStepCancel, "cancelled", readThisRun_, total_);
        } else if (!table) {
          o.fail("RR", "the descriptor table of CPU " + Hex(c.cpu, 2) + " could not be read to check it");
        } else {
          o.fail("RR", "the descriptor table of CPU " + Hex(c.cpu, 2) +
                           " changed since the unfinished snapshot was begun; delete " + partial + " to start afresh");
        }
        return result;
      }
    }
    w_.clearRetriedFailures();
    // CPUs the interrupted run had not come to.
    for (uint8_t cpu : o_.cpus) {
      const bool stored = std::any_of(cpus.begin(), cpus.end(), [&](const CpuRecord& c) { return c.cpu == cpu; });
      if (!stored && !addCpu(cpu)) break;
    }
    cpus = w_.cpus();
  } else {
    w_.setMeta("created_utc", utcNow());
    w_.setMeta("device", o_.device);
    w_.setMeta("attached_cpu", Hex(o_.localCpu, 2));
    w_.setMeta("error_log_selector", Hex(o_.errorLogSelector, 6));
    w_.setMeta("tool", "tessvane");
    estimate_.expectCpus(o_.cpus.size());
    for (uint8_t cpu : o_.cpus)
      if (!addCpu(cpu)) break;
    cpus = w_.cpus();
  }

  // Object bytes.
  if (stopReason_.empty()) {
    const auto pending = w_.pendingExtents();
    // What the extents hold in all: what earlier runs read counts as done.
    for (const auto& p : pending) total_ += p.extent.length - p.extent.done;
    estimate_.objectsBegin(pendingWork(pending));
    uint32_t failedSel = 0;
    uint8_t failedCpu = 0;
    bool anyFailed = false;
    uint32_t skippedSel = 0;
    uint8_t skippedCpu = 0;
    bool anySkipped = false;
    for (const auto& p : pending) {
      // After a failed read the rest of that object is not tried.
      if (anyFailed && p.cpu == failedCpu && p.extent.selector == failedSel) {
        total_ -= p.extent.length - p.extent.done;
        estimate_.objectsDropped(objectWork(p.cpu, p.extent.length - p.extent.done));
        continue;
      }
      // Nor is anything of a CPU that has stopped answering.
      if (givenUp(p.cpu)) {
        total_ -= p.extent.length - p.extent.done;
        estimate_.objectsDropped(objectWork(p.cpu, p.extent.length - p.extent.done));
        if (!anySkipped || p.cpu != skippedCpu || p.extent.selector != skippedSel)
          w_.setObjectError(p.cpu, p.extent.selector, "not read: CPU " + Hex(p.cpu, 2) + " had stopped answering");
        anySkipped = true;
        skippedCpu = p.cpu;
        skippedSel = p.extent.selector;
        continue;
      }
      const int rc = readExtent(p.cpu, p.extent);
      if (rc == 2) break;
      if (rc == 1) {
        anyFailed = true;
        failedCpu = p.cpu;
        failedSel = p.extent.selector;
      }
    }
  }
  // The lists and the decoded kinds, last, from what was captured.
  if (stopReason_.empty()) {
    for (const CpuRecord& c : cpus) {
      if (!c.error.empty()) continue;
      readKinds(c.cpu, c);
      if (!linkAlive()) {
        stop("RO", "the link was lost");
        break;
      }
    }
  }
  w_.commit();
  result.bytesRead = readThisRun_;
  if (!stopReason_.empty()) {
    w_.close();
    if (inPlace) {
      std::filesystem::remove(partial, ec);
      o.addLog("Snapshot " + path + " not saved: " + stopReason_ + "; nothing was written to " + path);
    } else {
      o.addLog("Snapshot " + path + " not saved: " + stopReason_ + "; what was read is kept in " + partial +
               " and the next snapshot of " + path + " can continue it");
    }
    o.partial(stopStep_, stopReason_, readThisRun_, std::max(total_, readThisRun_));
    return result;
  }
  const std::string whole = inPlace ? partial : target->path;
  std::optional<unsigned> mode;
  if (target->keepMode) mode = target->mode;
  if (!w_.finish(whole, &error, mode)) {
    o.fail(kStepHostFile, error);
    return result;
  }
  {
    SnapshotFile file;
    if (file.open(whole, &error)) {
      result.failures = file.failures();
      for (const CpuRecord& c : file.cpus()) result.objects += file.objects(c.cpu).size();
    }
  }
  if (inPlace) {
    const bool copied = copyInto(whole, *target, error);
    std::filesystem::remove(whole, ec);
    if (!copied) {
      o.fail(kStepHostFile, error);
      return result;
    }
  }
  for (const FailureRow& f : result.failures)
    o.addLog("Snapshot: CPU " + Hex(f.cpu, 2) + ", " + f.what + ": " + f.message);
  const size_t n = o_.cpus.size();
  o.addLog("Snapshot " + path + " saved: " + std::to_string(n) + (n == 1 ? " CPU, " : " CPUs, ") +
           std::to_string(result.objects) + " objects, " + std::to_string(result.bytesRead) + " bytes read" +
           (result.failures.empty() ? "" : ", " + std::to_string(result.failures.size()) + " failures recorded"));
  if (!result.failures.empty())
    o.fail("RO", std::to_string(result.failures.size()) + " reads failed; the snapshot records them");
  return result;
}

}  // namespace

std::string PartialPath(const std::string& path) { return path + ".partial"; }

std::string DescribeProgress(const CaptureProgress& p) {
  std::string s = std::to_string(p.done) + " of " + std::to_string(p.total) + " bytes";
  // A negative value means that no estimate exists yet. Adding 0.5 before the cast rounds to the
  // nearest second, so 3.6 shows as 4.
  if (p.secondsLeft >= 0) s += ", " + DurationText(static_cast<uint64_t>(p.secondsLeft + 0.5)) + " left";
  return s;
}

CaptureResult CaptureSnapshot(Link& link, const std::string& path, const CaptureOptions& options,
                              const std::function<bool(const CaptureProgress&)>& progress,
                              const std::function<void()>& checkReceiver) {
  // Checked before the lease is taken, so an empty choice touches neither the link nor the output
  // path.
  if (options.cpus.empty()) {
    CaptureResult r;
    r.outcome.fail(kStepInput, "no CPU to read");
    return r;
  }
  // Declared before the capture so that it is held until run has returned and the Capture object
  // is gone.
  BusyLease lease(link);
  Capture capture(link, options, progress, checkReceiver);
  return capture.run(path);
}

}  // namespace tv::snapshot
