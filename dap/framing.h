// The message framing of the debug adapter protocol: every message is a
// header block ("Content-Length: N", other header lines ignored, ended by an
// empty line, lines ending in CR LF) followed by N bytes of JSON.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tv::dap {

// The largest body accepted; a longer one is a framing error.
inline constexpr size_t kMaxBodyBytes = 64u << 20;

// Collects bytes as they come and hands out whole bodies.
class FrameReader {
 public:
  void feed(std::string_view bytes) { buffer_.append(bytes); }
  // The next whole body, or nullopt while it has not all come. A header
  // block without a usable Content-Length sets error() and drops the
  // buffered bytes (the stream cannot be resynchronised).
  std::optional<std::string> next();
  const std::string& error() const { return error_; }
  size_t buffered() const { return buffer_.size(); }

 private:
  std::string buffer_;
  std::string error_;
};

// The header block and the body of one message.
std::string Frame(std::string_view body);

}  // namespace tv::dap
