// Taking a snapshot over the link: every chosen CPU's system register block
// and descriptor table, the bytes of every object the table lists as in use
// (each physical range read once: an object that shares memory with others,
// such as one spanning all RAM, is recorded by reference and only its own
// remaining bytes are read; free segments are never read), then the process
// list, the interrupt table, the error log (never cleared) and the flash file
// list. The breakpoint log is left alone: reading it hands the events over.
//
// The path is checked before the first exchange (its folder exists and takes
// new files, it is not a folder). The database grows beside the target file
// (beside the file a link points to) as FILE.partial and is renamed to FILE
// when complete, keeping the mode of the file it replaces, so FILE is either
// absent, the old file, or whole. A FIFO or a character device is written in
// place once the database is whole. A capture that is
// cancelled or loses the link keeps the partial file; a resumed capture
// checks that the descriptor tables are unchanged and reads what is missing.
// A read that fails for one object is recorded in the file and reported, and
// the capture goes on. A CPU that gives no reply to its first read is
// recorded as not reached and never addressed again; one that stops
// answering (two object reads in a row without a reply) is given up the same
// way: the rest of its objects and its lists are recorded as not read.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "link/link.h"
#include "link/outcome.h"
#include "snapshot/snapshot_file.h"

namespace tv::snapshot {

// Where an unfinished snapshot of `path` is kept.
std::string PartialPath(const std::string& path);

struct CaptureOptions {
  std::vector<uint8_t> cpus;  // the CPUs to read, in this order
  uint8_t localCpu = 0;       // the attached CPU (no routing prefix)
  uint32_t errorLogSelector = 0x0F;
  std::string device;         // recorded in the file
  bool resume = false;        // continue FILE.partial
};

struct CaptureProgress {
  std::string what;          // e.g. "object 000021 of CPU 01"
  uint64_t done = 0;         // bytes read (object bytes and tables)
  uint64_t total = 0;        // bytes to read in all, as far as known
  double elapsedSeconds = 0; // this run, on the link's clock
  double bytesPerSecond = 0; // this run's rate
  double secondsLeft = -1;   // as estimated (snapshot/time_estimate.h); negative while unknown
};
// "12345 of 67890 bytes, 00:42 left" as the front ends show it.
std::string DescribeProgress(const CaptureProgress& p);

// The outcome, with its log lines (each failed read, then the summary):
// - done: FILE written, nothing failed;
// - failed at "RO": FILE written, some reads failed (recorded in the file and
//   listed in `failures`);
// - partial: cancelled (step "cancel") or the link was lost: FILE.partial kept
//   (nothing for a pipe or a device), the bytes are this run's;
// - failed at "host file" or "input" before anything was read: the path
//   cannot be written, an unfinished snapshot is in the way, there is none
//   to continue, other CPUs; failed at "host file" when the file could not
//   be finished; failed at "RR" when a resumed capture finds a descriptor
//   table changed.
struct CaptureResult {
  Outcome outcome;
  std::vector<FailureRow> failures;
  uint64_t bytesRead = 0;  // over the link, this run
  uint64_t objects = 0;    // object records in the file
};

// `progress` is called after every block; returning false cancels.
CaptureResult CaptureSnapshot(Link& link, const std::string& path, const CaptureOptions& options,
                              const std::function<bool(const CaptureProgress&)>& progress = {},
                              const std::function<void()>& checkReceiver = {});

}  // namespace tv::snapshot
