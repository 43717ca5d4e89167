// A styled line of a text view. The layout and decoder functions of every
// subsystem return lists of these; the rich-text view shows each line as one
// paragraph in the font of its style, the command-line tool prints the text.
// An empty Body line stands for a blank line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tv {

enum class LineStyle : int {
  Title,   // centred, bold, 10 points
  Header,  // centred, bold, 9 points
  Strong,  // left-aligned, bold, 9 points
  Body,    // left-aligned, regular, 9 points
};

struct ViewLine {
  std::string text;
  LineStyle style = LineStyle::Body;
  // The line marks a text cut short (ShortenedLine): what a front end judges
  // a view by, never the line's words.
  bool shortened = false;

  // Lines are equal when they show the same.
  friend bool operator==(const ViewLine& a, const ViewLine& b) { return a.text == b.text && a.style == b.style; }
};

using ViewLines = std::vector<ViewLine>;

// Whether a text was cut short somewhere (it holds a ShortenedLine).
inline bool IsShortened(const ViewLines& lines) {
  for (const ViewLine& l : lines)
    if (l.shortened) return true;
  return false;
}

// How a style is set.
struct LineFormat {
  bool centred;
  bool bold;
  int points;
};

constexpr LineFormat FormatOf(LineStyle style) {
  switch (style) {
    case LineStyle::Title: return {true, true, 10};
    case LineStyle::Header: return {true, true, 9};
    case LineStyle::Strong: return {false, true, 9};
    case LineStyle::Body: break;
  }
  return {false, false, 9};
}

// The line that marks a text cut short because its bytes were corrupt or
// incomplete: "[Shortened: " + reason + "]", Strong. Such a line always ends
// the part of the text it concerns.
inline ViewLine ShortenedLine(std::string_view reason) {
  return ViewLine{"[Shortened: " + std::string(reason) + "]", LineStyle::Strong, true};
}

// Why the first marked line of `lines` says the text stops: the reason given
// to ShortenedLine; "" when no line is marked.
inline std::string ShortenedReason(const ViewLines& lines) {
  static constexpr std::string_view kOpen = "[Shortened: ";
  for (const ViewLine& l : lines) {
    if (!l.shortened) continue;
    const size_t open = l.text.find(kOpen);
    const size_t close = l.text.rfind(']');
    if (open == std::string::npos || close == std::string::npos || close < open + kOpen.size()) return l.text;
    return l.text.substr(open + kOpen.size(), close - open - kOpen.size());
  }
  return {};
}

// "Title", "Header", "Strong" or "Body" (for structured output).
constexpr std::string_view LineStyleName(LineStyle style) {
  switch (style) {
    case LineStyle::Title: return "Title";
    case LineStyle::Header: return "Header";
    case LineStyle::Strong: return "Strong";
    case LineStyle::Body: break;
  }
  return "Body";
}

}  // namespace tv
