/*
 * Keeps the log as one string, trimmed before the listener runs, so a view never reads an overlong
 * text.
 */
#include "link/message_log.h"

namespace tv {

void MessageLog::addLine(const std::string& line) {
  if (!text_.empty() && text_.back() != '\n') text_ += '\n';
  text_ += line;
  text_ += '\n';
  changed();
}

void MessageLog::append(const std::string& text) {
  if (text.empty()) return;
  text_ += text;
  changed();
}

void MessageLog::backspace() {
  if (text_.empty() || text_.back() == '\n') return;
  text_.pop_back();
  changed();
}

void MessageLog::clear() {
  text_.clear();
  changed();
}

void MessageLog::changed() {
  if (text_.size() > kMaxChars) {
    // Cuts to half the limit, so trimming stays rare: 4194305 characters leave at most 2097152,
    // starting after a line feed if one follows.
    size_t cut = text_.size() - kMaxChars / 2;
    size_t nl = text_.find('\n', cut);
    text_.erase(0, nl == std::string::npos ? cut : nl + 1);
  }
  if (listener_) listener_();
}

}  // namespace tv
