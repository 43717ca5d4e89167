// How long a snapshot capture has left. The time of a capture is the time of
// its exchanges, and what one exchange moves is known before it is sent: the
// command line, its echo and the reply the protocol lays out (a text dump for
// each read of a descriptor table, raw bytes or a dump for each object block).
// So the work left is counted in characters on the wire and in exchanges,
// and turned into seconds with what the link has shown so far: the line rate
// for the characters, the rest of the time spent per exchange (a bridge's
// turnaround, a server's latency).
//
// What is left is known better as the capture goes: while a descriptor table
// is read, its objects are planned from the entries read so far, and the
// entries still to come are taken to be like the latest of them (the latest
// half of what was read); CPUs not reached yet are taken to be like those
// planned. Once every table is read, the object blocks left are counted
// exactly.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tv::snapshot {

// Link work: characters on the wire (both ways) and exchanges.
struct LinkWork {
  double chars = 0;
  double exchanges = 0;
  LinkWork& operator+=(const LinkWork& o) {
    chars += o.chars;
    exchanges += o.exchanges;
    return *this;
  }
  // Never below nothing.
  LinkWork& operator-=(const LinkWork& o);
  LinkWork operator*(double k) const { return {chars * k, exchanges * k}; }
  friend LinkWork operator+(LinkWork a, const LinkWork& b) { return a += b; }
  friend LinkWork operator-(LinkWork a, const LinkWork& b) { return a -= b; }
  friend bool operator==(const LinkWork&, const LinkWork&) = default;
};

// One "RR" of `count` bytes (answered with a text dump).
LinkWork MemoryReadWork(uint32_t count, bool routed);
// The "RO" exchanges that read `bytes` of an object in blocks of `block`.
LinkWork ObjectReadWork(uint64_t bytes, int32_t block, bool binaryMode, bool routed);

class CaptureTimeEstimate {
 public:
  // How many CPUs the capture reads the tables of (those not begun yet).
  void expectCpus(size_t n) { cpusLeft_ = n; }
  // Work that went over the link this run; the time it took fits the model.
  void moved(const LinkWork& w) { moved_ += w; }

  // A CPU's turn: its registers, then its table (the reads of it all, as
  // `wholeTable`), read and planned.
  void cpuBegins();
  void tableBegins(const LinkWork& wholeTable);
  // One read of the table done (moved too).
  void tableRead(const LinkWork& read);
  // The objects planned from the first `entries` of the table's `limit`.
  void tablePlanned(uint32_t entries, uint32_t limit, const LinkWork& objects);
  // The table is read; its objects are planned as `objects`.
  void cpuPlanned(const LinkWork& objects);

  // The object reads begin: what is left is `pending`.
  void objectsBegin(const LinkWork& pending);
  // One object block read (moved too).
  void objectRead(const LinkWork& w);
  // Object reads that will not be made (a failed object, a CPU given up).
  void objectsDropped(const LinkWork& w) { objectsLeft_ -= w; }

  // The work still to do, as far as it is known or foreseen.
  LinkWork left() const;
  // Seconds left after `elapsedSeconds` of this run (on the link's clock);
  // negative while nothing is known yet.
  double secondsLeft(double elapsedSeconds) const;

 private:
  LinkWork moved_;
  LinkWork objectsLeft_;  // planned, not read
  size_t cpusLeft_ = 0;   // not begun
  // The CPUs planned so far, for those not begun.
  LinkWork plannedCpus_;
  size_t plannedCount_ = 0;
  // The CPU whose table is being read.
  bool reading_ = false;
  LinkWork tableWhole_, tableLeft_;
  LinkWork partial_;       // the objects planned from the entries read
  LinkWork foreseen_;      // those of the entries to come
  uint32_t lastEntries_ = 0;
  LinkWork lastObjects_;
};

}  // namespace tv::snapshot
