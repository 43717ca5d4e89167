/*
 * Checks how trace events turn into text and how the log stores and hands on the resulting lines.
 * The two small builders make events from strings; the first two tests pass them to the static
 * formatter alone, while the last one fills a log past its bound and compares the stored lines,
 * the running total and what the listener heard.
 */
#include "shell/trace_log.h"

#include <gtest/gtest.h>

namespace tv {
namespace {

TraceEvent sent(const std::string& s) { return TraceEvent{TraceEvent::Sent, {s.begin(), s.end()}, 0}; }
TraceEvent received(const std::string& s, size_t expected) {
  return TraceEvent{TraceEvent::Received, {s.begin(), s.end()}, expected};
}

TEST(TraceLog, LinesShowTheBytesExactly) {
  EXPECT_EQ(TraceLog::formatEvent(sent("RO 000003 00000008 1\r")), "> RO 000003 00000008 1\\r");
  EXPECT_EQ(TraceLog::formatEvent(received(std::string("\r\n#\x01\xbb", 5), 5)), "< \\r\\n#\\x01\\xBB  (5 of 5)");
  EXPECT_EQ(TraceLog::formatEvent(received("ab", 23)), "< ab  (2 of 23)");
  // The explicit length 5 keeps the zero byte in the string; a plain literal would end before it.
  EXPECT_EQ(TraceLog::formatEvent(sent(std::string("a\\b\t\0", 5))), "> a\\\\b\\t\\x00");
  // With no bytes, the blank after "<" and the two before the count stand together as three.
  EXPECT_EQ(TraceLog::formatEvent(received("", 21)), "<   (0 of 21)");
}

TEST(TraceLog, LongStepsAreCutAndCounted) {
  const std::string big(TraceLog::kMaxBytesShown + 100, 'x');
  const std::string line = TraceLog::formatEvent(received(big, big.size()));
  // One x more than the limit must not occur in a row, which proves the cut.
  EXPECT_EQ(line.find(std::string(TraceLog::kMaxBytesShown + 1, 'x')), std::string::npos);
  EXPECT_NE(line.find(" ... (+100 bytes)"), std::string::npos) << line;
  EXPECT_NE(line.find("(" + std::to_string(big.size()) + " of " + std::to_string(big.size()) + ")"),
            std::string::npos);
}

TEST(TraceLog, KeepsTheNewestLinesUpToTheBound) {
  TraceLog log;
  std::vector<std::string> heard;
  log.setListener([&](const std::string& l) { heard.push_back(l); });
  // Ten lines too many push out events 0 to 9, so the oldest line left is "> 10".
  for (size_t i = 0; i < TraceLog::kMaxLines + 10; ++i) log.add(sent(std::to_string(i)));
  EXPECT_EQ(log.lines().size(), TraceLog::kMaxLines);
  EXPECT_EQ(log.totalLines(), TraceLog::kMaxLines + 10);
  // Each line: the seconds since the start, then the step.
  auto step = [](const std::string& line) { return line.substr(line.find(' ', line.find_first_not_of(' ')) + 1); };
  EXPECT_EQ(step(log.lines().front()), "> 10");
  EXPECT_EQ(step(log.lines().back()), "> " + std::to_string(TraceLog::kMaxLines + 9));
  const std::string& first = log.lines().front();
  ASSERT_GE(first.size(), 10u);
  // Five places before the point and three after it put the separating blank at index 9.
  EXPECT_EQ(first[5], '.');
  EXPECT_EQ(first[9], ' ');
  EXPECT_EQ(heard.size(), TraceLog::kMaxLines + 10);
  log.clear();
  EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace tv
