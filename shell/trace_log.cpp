/*
 * Turns link events into single escaped text lines, keeps them in a bounded deque and hands each
 * new one to the listener.
 */
#include "shell/trace_log.h"

#include <cstdio>

namespace tv {

namespace {

void escapeByte(std::string& out, uint8_t b) {
  static const char digits[] = "0123456789ABCDEF";
  switch (b) {
    case '\r': out += "\\r"; return;
    case '\n': out += "\\n"; return;
    case '\t': out += "\\t"; return;
    case '\\': out += "\\\\"; return;
    default: break;
  }
  if (b >= 0x20 && b < 0x7F) {
    out += static_cast<char>(b);
    return;
  }
  // The high half goes first, so byte 0x1B becomes \x1B.
  out += "\\x";
  out += digits[b >> 4];
  out += digits[b & 15];
}

}  // namespace

std::string TraceLog::formatEvent(const TraceEvent& e) {
  std::string out = e.kind == TraceEvent::Sent ? "> " : "< ";
  const size_t shown = e.bytes.size() < kMaxBytesShown ? e.bytes.size() : kMaxBytesShown;
  out.reserve(out.size() + shown + 32);
  for (size_t i = 0; i < shown; ++i) escapeByte(out, e.bytes[i]);
  // The count is of raw bytes, not escaped characters: 600 bytes show 512 and end in " ... (+88
  // bytes)".
  if (shown < e.bytes.size()) out += " ... (+" + std::to_string(e.bytes.size() - shown) + " bytes)";
  if (e.kind == TraceEvent::Received) {
    out += "  (" + std::to_string(e.bytes.size()) + " of " + std::to_string(e.expected) + ")";
  }
  return out;
}

void TraceLog::add(const TraceEvent& e) {
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%9.3f ", seconds);
  lines_.push_back(stamp + formatEvent(e));
  ++total_;
  while (lines_.size() > kMaxLines) lines_.pop_front();
  // Runs after trimming, which removes from the front and so leaves the new line at the back.
  if (listener_) listener_(lines_.back());
}

// The total and the start time stay, so later stamps continue from the same origin.
void TraceLog::clear() { lines_.clear(); }

}  // namespace tv
