/*
 * Cuts an incoming byte stream into message bodies and puts the matching header on outgoing ones.
 * Received bytes gather in one buffer until an empty line ends the header block. next() then takes
 * the length from that block and removes header and body together, so calling it again gives the
 * following message. Malformed input leaves an error text and an empty buffer.
 */
#include "dap/framing.h"

#include <cctype>
#include <charconv>

namespace tv::dap {

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<std::string> FrameReader::next() {
  // For "Content-Length: 2", the empty line and "{}", end is 17, the body starts at 21 and 23
  // bytes are erased.
  const size_t end = buffer_.find("\r\n\r\n");
  if (end == std::string::npos) {
    // A header block never grows this large: the peer does not speak the protocol.
    if (buffer_.size() > 64 * 1024) {
      error_ = "no end of the header block in " + std::to_string(buffer_.size()) + " bytes";
      buffer_.clear();
    }
    return std::nullopt;
  }
  std::optional<size_t> length;
  std::string_view head(buffer_.data(), end);
  while (!head.empty()) {
    const size_t eol = head.find("\r\n");
    std::string_view line = head.substr(0, eol);
    // The last header line has no CR LF of its own inside head, so it is taken whole and head
    // becomes empty, which ends the loop.
    head = eol == std::string_view::npos ? std::string_view() : head.substr(eol + 2);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (!equalsIgnoringCase(trim(line.substr(0, colon)), "Content-Length")) continue;
    const std::string_view value = trim(line.substr(colon + 1));
    size_t n = 0;
    auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    // from_chars stops at the first non-digit, so "12x" parses as 12 and only the pointer check
    // rejects it; a number too large for size_t sets ec.
    if (ec != std::errc() || p != value.data() + value.size() || value.empty()) {
      error_ = "bad Content-Length \"" + std::string(value) + "\"";
      buffer_.clear();
      return std::nullopt;
    }
    // If the header is repeated, the last value counts.
    length = n;
  }
  if (!length || *length > kMaxBodyBytes) {
    error_ = length ? "a body of " + std::to_string(*length) + " bytes is too long" : "a header block without Content-Length";
    buffer_.clear();
    return std::nullopt;
  }
  const size_t bodyStart = end + 4;
  // Nothing is consumed while the body is incomplete; the next call parses the same header again.
  if (buffer_.size() - bodyStart < *length) return std::nullopt;
  std::string body = buffer_.substr(bodyStart, *length);
  buffer_.erase(0, bodyStart + *length);
  return body;
}

std::string Frame(std::string_view body) {
  std::string out = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  out.append(body);
  return out;
}

}  // namespace tv::dap
