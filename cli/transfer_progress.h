// The progress line of the transfer commands (dump, save-object, save-memory,
// load-object, snapshot): bytes moved, the rate and the time left, on standard
// error. It shows in place on a terminal; --progress shows it everywhere, a
// line now and then on a pipe. Time comes from the link's clock, so a
// simulated target on virtual time drives it without waiting.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>

#include "link/clock.h"
#include "link/progress.h"

namespace tv::cli {

struct Context;

// "512 B", "1.5 KiB", "4.0 MiB", "1.2 GiB".
std::string ByteCountText(uint64_t bytes);

// One progress line: "1.5 MiB of 4.0 MiB (37%), 120.0 KiB/s, 00:21 left".
// The rate and the time left show once a rate is known (above 0); a finished
// transfer says how long it took (`elapsedSeconds`) instead of the time left.
// A total of 0 (not known) shows the bytes only. `secondsLeft`, when not
// negative, is the time left as the operation itself estimates it (a
// snapshot, whose exchanges differ in cost per byte), shown instead of the
// time the rate gives.
std::string FormatTransferProgress(uint64_t done, uint64_t total, double bytesPerSecond, double elapsedSeconds,
                                   double secondsLeft = -1);

struct ProgressStyle {
  bool show = false;      // print progress lines at all
  bool inPlace = false;   // a terminal: one line rewritten with "\r"
  uint64_t minTotal = 0;  // transfers below this many bytes show nothing
  bool binaryMode = false;
  int32_t blockSize = 0;  // for the note on a slow transfer; 0: no note
  std::string label;      // put before each line, e.g. "snapshot: "
  bool totalGrows = false;  // the total is what is known so far: reaching it is not the end
};

// The progress of one transfer (or of several in a row: a report of 0 bytes
// done starts a new one). update() is its TransferProgress; end() closes
// a line left open on the terminal (the destructor does it too), so that a
// message after a failed transfer starts on a line of its own.
class ProgressLine {
 public:
  ProgressLine(std::ostream& err, Clock& clock, ProgressStyle style);
  // The progress of a transfer command: shown when standard error is a
  // terminal or --progress was given.
  explicit ProgressLine(Context& c, std::string label = {});
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  bool update(uint64_t done, uint64_t total);
  // With the operation's own estimate of the time left (negative: none).
  bool update(uint64_t done, uint64_t total, double secondsLeft);
  // The total of each report is what is known so far (a snapshot learns its
  // size as it goes): reaching it does not end the line, and no note on a
  // slow transfer is made from it.
  void growingTotal() { style_.totalGrows = true; }
  // A TransferProgress calling update(); valid while this object lives.
  TransferProgress callback();
  void end();

 private:
  std::ostream& err_;
  Clock& clock_;
  ProgressStyle style_;
  Clock::time_point start_;
  Clock::time_point lastShown_{};
  // The rate counts from the first report on, so that bytes moved before it
  // (a first block, or an earlier run resumed) do not inflate it.
  Clock::time_point firstTime_{};
  uint64_t firstDone_ = 0;
  bool reported_ = false;
  bool shownOnce_ = false;
  bool lineOpen_ = false;
  bool noted_ = false;
  bool finished_ = false;
  size_t lastWidth_ = 0;
};

}  // namespace tv::cli
