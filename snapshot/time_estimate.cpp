#include "snapshot/time_estimate.h"

#include <algorithm>
#include <string>

#include "link/channel.h"

namespace tv::snapshot {

namespace {

constexpr double kRouteHeader = 3 + 4;       // "@NN" and the line's length
constexpr double kBitsPerChar = 10;          // 8-N-1
constexpr double kTurnaroundSeconds = 0.002;  // a bridge's, until the link shows its own

double digits(uint64_t v) { return static_cast<double>(std::to_string(v).size()); }

// A dump of `count` bytes: its header line, three characters a byte, a line
// end every 16 bytes and the status byte.
double dumpChars(uint64_t count) { return 6 + 3 * static_cast<double>(count) + 2 * static_cast<double>((count + 15) / 16); }

// One "RO" of `count` bytes: the command line out, its echo and the reply back.
double objectBlockChars(uint64_t count, bool binaryMode, bool routed) {
  // "RO R" (binary) or "RO ", the selector (6), blank, offset (8), blank, count, CR.
  const double line = (binaryMode ? 4 : 3) + 6 + 1 + 8 + 1 + digits(count) + 1;
  const double reply = binaryMode ? 3 + static_cast<double>(count) + 1 : dumpChars(count);
  return (routed ? kRouteHeader : 0) + line + line + reply;
}

}  // namespace

LinkWork& LinkWork::operator-=(const LinkWork& o) {
  chars = std::max(0.0, chars - o.chars);
  exchanges = std::max(0.0, exchanges - o.exchanges);
  return *this;
}

LinkWork MemoryReadWork(uint32_t count, bool routed) {
  // "RR " and 12 address digits, blank, count, CR.
  const double line = 3 + 12 + 1 + digits(count) + 1;
  return {(routed ? kRouteHeader : 0) + line + line + dumpChars(count), 1};
}

LinkWork ObjectReadWork(uint64_t bytes, int32_t block, bool binaryMode, bool routed) {
  if (bytes == 0 || block <= 0) return {};
  const auto b = static_cast<uint64_t>(block);
  const uint64_t whole = bytes / b, rest = bytes % b;
  LinkWork w{static_cast<double>(whole) * objectBlockChars(b, binaryMode, routed), static_cast<double>(whole)};
  if (rest) w += {objectBlockChars(rest, binaryMode, routed), 1};
  return w;
}

void CaptureTimeEstimate::cpuBegins() {
  if (cpusLeft_ > 0) --cpusLeft_;
  reading_ = false;
  tableWhole_ = tableLeft_ = partial_ = foreseen_ = lastObjects_ = {};
  lastEntries_ = 0;
}

void CaptureTimeEstimate::tableBegins(const LinkWork& wholeTable) {
  reading_ = true;
  tableWhole_ = tableLeft_ = wholeTable;
}

void CaptureTimeEstimate::tableRead(const LinkWork& read) {
  moved_ += read;
  tableLeft_ -= read;
}

void CaptureTimeEstimate::tablePlanned(uint32_t entries, uint32_t limit, const LinkWork& objects) {
  // The entries to come are taken to be like those read since the last plan;
  // the first plan, from the table's start (where a system keeps its own
  // objects), foresees nothing.
  if (lastEntries_ > 0 && entries > lastEntries_) {
    const LinkWork latest = objects - lastObjects_;
    foreseen_ = latest * (static_cast<double>(limit > entries ? limit - entries : 0) /
                          static_cast<double>(entries - lastEntries_));
  }
  partial_ = objects;
  lastEntries_ = entries;
  lastObjects_ = objects;
}

void CaptureTimeEstimate::cpuPlanned(const LinkWork& objects) {
  objectsLeft_ += objects;
  plannedCpus_ += tableWhole_ + objects;
  ++plannedCount_;
  reading_ = false;
  tableWhole_ = tableLeft_ = partial_ = foreseen_ = lastObjects_ = {};
  lastEntries_ = 0;
}

void CaptureTimeEstimate::objectsBegin(const LinkWork& pending) {
  objectsLeft_ = pending;
  cpusLeft_ = 0;
  reading_ = false;
  tableLeft_ = partial_ = foreseen_ = {};
}

void CaptureTimeEstimate::objectRead(const LinkWork& w) {
  moved_ += w;
  objectsLeft_ -= w;
}

LinkWork CaptureTimeEstimate::left() const {
  LinkWork w = objectsLeft_;
  if (reading_) w += tableLeft_ + partial_ + foreseen_;
  if (cpusLeft_ > 0) {
    // Each CPU to come is taken to be like the ones planned, or else like the one being read.
    const LinkWork each = plannedCount_ > 0 ? plannedCpus_ * (1.0 / static_cast<double>(plannedCount_))
                          : reading_       ? tableWhole_ + partial_ + foreseen_
                                           : LinkWork{};
    w += each * static_cast<double>(cpusLeft_);
  }
  return w;
}

double CaptureTimeEstimate::secondsLeft(double elapsedSeconds) const {
  if (cpusLeft_ > 0 && plannedCount_ == 0 && !reading_) return -1;
  const LinkWork w = left();
  // The line rate bounds a serial link; the time beyond it is the exchanges'
  // own. A link faster than the line (a network device) shows it by taking
  // less time than the characters need at that rate.
  const double perChar = kBitsPerChar / kLinkBaudRate;
  double a = perChar, b = kTurnaroundSeconds;
  if (elapsedSeconds > 0 && moved_.exchanges > 0) {
    if (elapsedSeconds <= perChar * moved_.chars) {
      a = elapsedSeconds / moved_.chars;
      b = 0;
    } else {
      b = (elapsedSeconds - perChar * moved_.chars) / moved_.exchanges;
    }
  }
  return a * w.chars + b * w.exchanges;
}

}  // namespace tv::snapshot
