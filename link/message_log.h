// The running message log: log lines of the tool and unsolicited output of the
// target, as the front ends show it. Lines end in '\n'. The text is bounded:
// past kMaxChars the oldest lines are dropped.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace tv {

class MessageLog {
 public:
  static constexpr size_t kMaxChars = 4u << 20;

  const std::string& text() const { return text_; }
  // Adds a line of its own (starting a new line when the log does not end in one).
  void addLine(const std::string& line);
  // Appends text as it came, no line break added.
  void append(const std::string& text);
  // Removes the last character unless the log is empty or ends in a line feed.
  void backspace();
  void clear();

  // Called after every change, so a view can follow.
  void setListener(std::function<void()> listener) { listener_ = std::move(listener); }

 private:
  void changed();
  std::string text_;
  std::function<void()> listener_;
};

}  // namespace tv
