/*
 * Turns the byte counts a running transfer reports into a line of text and writes it to the error
 * stream at a limited pace. The two text functions keep no state; ProgressLine remembers what
 * passed between reports. Each report goes through the same stages: start a new transfer if it
 * says 0 bytes after earlier ones, take the first report as the base of the rate, give the note on
 * a slow transfer once, drop reports that come too soon, then print. On a terminal the line stays
 * open between reports, so other output has to wait for end().
 */
#include "cli/transfer_progress.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <ostream>

#include "cli/command.h"
#include "link/block_size.h"
#include "link/text_parse.h"

namespace tv::cli {

namespace {

// How often the line is rewritten on a terminal, and how often a line is
// written to a pipe or file.
constexpr auto kTerminalInterval = std::chrono::milliseconds(200);
constexpr auto kPipeInterval = std::chrono::seconds(5);

}  // namespace

std::string ByteCountText(uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  static const char* const units[] = {"KiB", "MiB", "GiB", "TiB"};
  // 1048570 bytes are 1023.99 KiB, which one decimal would show as 1024.0; the loop moves it on
  // and it reads "1.0 MiB". TiB is the last unit, so larger values just grow there.
  double value = static_cast<double>(bytes) / 1024;
  size_t unit = 0;
  // Rounded to one decimal, a value that would show as 1024.0 moves up a unit.
  while (value >= 1024 - 0.05 && unit + 1 < std::size(units)) {
    value /= 1024;
    ++unit;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f %s", value, units[unit]);
  return buf;
}

std::string FormatTransferProgress(uint64_t done, uint64_t total, double bytesPerSecond, double elapsedSeconds,
                                   double secondsLeft) {
  std::string s = ByteCountText(done);
  // The smaller of done and total is used, so a report past the total still shows 100%.
  if (total > 0) {
    // Whole percent, rounded down: 100% only once every byte has moved.
    const auto percent = static_cast<unsigned>(std::min(done, total) * 100 / total);
    s += " of " + ByteCountText(total) + " (" + std::to_string(percent) + "%)";
  }
  if (bytesPerSecond > 0) s += ", " + ByteCountText(static_cast<uint64_t>(bytesPerSecond)) + "/s";
  // A finished transfer wins over both estimates, and the operation's own estimate wins over the
  // one from the rate. The time taken is rounded to the nearest second, while the time left is
  // rounded up: 0.2 s left shows as 1 s, not 0.
  if (total > 0 && done >= total) {
    s += ", took " + DurationText(static_cast<uint64_t>(std::max(elapsedSeconds, 0.0) + 0.5));
  } else if (secondsLeft >= 0) {
    s += ", " + DurationText(static_cast<uint64_t>(std::ceil(secondsLeft))) + " left";
  } else if (total > done && bytesPerSecond > 0) {
    s += ", " + DurationText(static_cast<uint64_t>(std::ceil(static_cast<double>(total - done) / bytesPerSecond))) +
         " left";
  }
  return s;
}

ProgressLine::ProgressLine(std::ostream& err, Clock& clock, ProgressStyle style)
    : err_(err), clock_(clock), style_(std::move(style)), start_(clock.now()) {}

ProgressLine::ProgressLine(Context& c, std::string label)
    : ProgressLine(c.err, c.link.clock(), [&] {
        // The style is read once, here; a change of the link's mode or block size during the
        // transfer does not reach the line.
        ProgressStyle s;
        s.inPlace = c.stderrIsTerminal;
        s.show = c.stderrIsTerminal || c.progress;
        s.binaryMode = c.link.BinaryMode;
        s.blockSize = c.link.EffectiveBlockSize();
        s.label = std::move(label);
        return s;
      }()) {}

ProgressLine::~ProgressLine() { end(); }

TransferProgress ProgressLine::callback() {
  return [this](uint64_t done, uint64_t total) { return update(done, total); };
}

bool ProgressLine::update(uint64_t done, uint64_t total) { return update(done, total, -1); }

bool ProgressLine::update(uint64_t done, uint64_t total, double secondsLeft) {
  const Clock::time_point now = clock_.now();
  // reported_ is needed because the very first report may itself say 0 bytes and must not restart
  // anything. The old line is closed before its state is cleared.
  if (done == 0 && reported_) {
    // The next transfer.
    end();
    start_ = now;
    reported_ = shownOnce_ = finished_ = noted_ = false;
    lastWidth_ = 0;
  }
  if (!reported_) {
    reported_ = true;
    firstTime_ = now;
    firstDone_ = done;
  }
  if (!noted_ && total > 0 && !style_.totalGrows) {
    // Marked before the note is known, so it is worked out once per transfer even when it turns
    // out empty. This stands before the test of style_.show: the note is given also where no
    // progress is shown.
    noted_ = true;
    std::string note = SlowTransferNote(total, style_.binaryMode, style_.blockSize);
    if (!note.empty()) {
      // The full stop goes because the options are appended to the sentence.
      if (note.back() == '.') note.pop_back();
      end();
      err_ << "tessvane-cli: " << note << " (--binary --block-size " << Link::MaxBlockSize(true) << ").\n"
           << std::flush;
    }
  }
  if (!style_.show || total < style_.minTotal || finished_) return true;
  const bool last = !style_.totalGrows && total > 0 && done >= total;
  const auto interval = style_.inPlace ? Clock::duration(kTerminalInterval) : Clock::duration(kPipeInterval);
  // The first and the last report of a transfer pass whatever the time. On a terminal, reports at
  // 0, 50 and 210 ms show the first and the third.
  if (!last && shownOnce_ && now - lastShown_ < interval) return true;
  shownOnce_ = true;
  lastShown_ = now;
  const double sinceFirst = std::chrono::duration<double>(now - firstTime_).count();
  // A transfer resumed at 1 MiB that stands at 3 MiB after 2 s gives 1 MiB/s, not 1.5. On the
  // first report the rate is 0, which leaves it out of the text.
  const double rate = sinceFirst > 0 && done > firstDone_ ? static_cast<double>(done - firstDone_) / sinceFirst : 0;
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  const std::string text = style_.label + FormatTransferProgress(done, total, rate, elapsed, secondsLeft);
  if (style_.inPlace) {
    // Blanks over what a longer line before left on the terminal.
    const size_t pad = lastWidth_ > text.size() ? lastWidth_ - text.size() : 0;
    err_ << "\r" << text << std::string(pad, ' ');
    lastWidth_ = text.size();
    lineOpen_ = true;
    if (last) end();
  } else {
    err_ << text << "\n";
  }
  // Later reports of a finished transfer print nothing until a report of 0 bytes starts the next
  // one.
  finished_ = last;
  err_ << std::flush;
  return true;
}

// Does nothing when no line is open, so callers and the destructor may call it any number of
// times.
void ProgressLine::end() {
  if (lineOpen_) err_ << "\n" << std::flush;
  lineOpen_ = false;
}

}  // namespace tv::cli
