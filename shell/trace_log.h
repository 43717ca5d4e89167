// The protocol trace: every write to the device and every read from it, as
// text lines, newest last, bounded so that a long session cannot eat the
// memory. Kept from the start of the run, so that opening the trace window
// after something odd happened still shows how it came about.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "link/link.h"

namespace tv {

class TraceLog {
 public:
  // At most this many lines are kept; the oldest go first.
  static constexpr size_t kMaxLines = 5000;
  // Bytes of one exchange step shown; the rest is counted, not shown.
  static constexpr size_t kMaxBytesShown = 512;

  // "> " + the bytes written, or "< " + the bytes read and "(n of m)".
  // Printable ASCII stands as it is, backslash as \\, CR, LF and tab as \r,
  // \n and \t, every other byte as \xHH. Bytes past kMaxBytesShown are
  // replaced by " ... (+N bytes)".
  static std::string formatEvent(const TraceEvent& e);

  // Adds the event's line, preceded by the seconds since the log was made
  // ("    1.250 > RO ...").
  void add(const TraceEvent& e);
  void clear();
  const std::deque<std::string>& lines() const { return lines_; }
  // Lines added since the start, including those dropped since.
  uint64_t totalLines() const { return total_; }

  // Called with each new line.
  void setListener(std::function<void(const std::string&)> listener) { listener_ = std::move(listener); }

 private:
  std::deque<std::string> lines_;
  uint64_t total_ = 0;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::function<void(const std::string&)> listener_;
};

}  // namespace tv
