/*
 * Produces the text views of the target's state: the core's status report and the process list.
 * Both views hold a busy lease, check the receiver, do their exchanges and then turn the reply
 * into lines, keeping incomplete data on show with a partial outcome. The remaining functions work
 * on data already received and don't touch the link; StatusReportFields takes the lines that
 * SplitReportLines made and sorts them into a title and fields.
 */
#include "sysviews/status_views.h"

#include <algorithm>

#include "link/text_parse.h"
#include "settings/selectors.h"

namespace tv {

namespace {

// The result points into the link's receive buffer, so it must be used or copied before another
// exchange refills that buffer.
std::string_view rxText(const Link& link, size_t n) {
  return std::string_view(reinterpret_cast<const char*>(link.RxBuffer.data()), n);
}

}  // namespace

// Drops the first six characters and the final one. A reply of 7 or fewer has nothing between
// them; one of 8 yields a single character.
std::string StatusReportText(std::string_view reply) {
  if (reply.size() <= 7) return {};
  return std::string(reply.substr(6, reply.size() - 7));
}

// Takes "\r\n", a lone '\r' and a lone '\n' each as one line end. Text that closes with a line end
// yields a last empty line: "a\r\n" gives "a" and "".
ViewLines SplitReportLines(std::string_view text) {
  ViewLines lines;
  if (text.empty()) return lines;
  std::string line;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      lines.push_back({line, LineStyle::Body});
      line.clear();
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      line += c;
    }
  }
  lines.push_back({line, LineStyle::Body});
  return lines;
}

TextViewResult CoreStatusView(const ViewSession& s) {
  BusyLease busy(s.link);
  TextViewResult result;
  s.checkReceiver();
  const size_t got = s.link.Exchange("GS 0\r", s.prefix, kStatusReplyLimit);
  const std::string text = StatusReportText(rxText(s.link, got));
  // This exit also protects the check below, which steps back three characters from the end of the
  // reply.
  if (got <= 7) {
    result.outcome.fail("GS", "the target sent no status report");
    return result;
  }
  // The report's length is not announced: it is whole when it ends as a
  // reply does, a line end and the status byte. One cut off (the connection
  // lost in its middle, the read time-out) is shown as far as it came.
  const std::string_view reply = rxText(s.link, got);
  result.lines = SplitReportLines(text);
  const bool lineEnd = reply.substr(reply.size() - 3, 2) == "\r\n";
  if (!lineEnd || !IsStatusByte(static_cast<uint8_t>(reply.back()))) {
    // A fault is noted here only when the connection isn't found lost.
    if (!s.link.checkLost()) {
      if (lineEnd)
        s.link.noteFailure(LinkFault::Garbled, "GS", "the report ends with " +
                                                         Hex(static_cast<uint8_t>(reply.back()), 2) +
                                                         "h where the status byte belongs");
      else
        s.link.noteFailure(LinkFault::NoReply, "GS", "the report does not end with a line end and the status byte");
    }
    result.outcome.partial("GS", "the status report did not come whole", 0, 0);
  }
  return result;
}

// The order of the records is kept, and those with a zero selector are left out, so there can be
// fewer lines than records.
ViewLines DescribeProcesses(const std::vector<ProcessRecord>& records, const std::vector<uint32_t>& active) {
  ViewLines lines;
  for (const ProcessRecord& r : records) {
    if (r.psoSelector == 0) continue;
    const bool isActive = std::find(active.begin(), active.end(), r.psoSelector) != active.end();
    lines.push_back({r.name + (isActive ? " [active]" : " [suspended]"), LineStyle::Body});
  }
  return lines;
}

ProcessListResult ProcessListView(const ViewSession& s, const PredefinedSelectors& selectors) {
  BusyLease busy(s.link);
  ProcessListResult result;
  s.checkReceiver();
  const std::optional<std::vector<uint32_t>> active = ReadActiveSet(s.link, s.prefix, selectors);
  // `active` itself stays optional, because the check at the end must tell a failed read from a
  // set that is really empty.
  result.active = active.value_or(std::vector<uint32_t>{});
  ProcessListReply reply = ReadProcessList(s.link, s.prefix, [&s] { s.checkReceiver(); });
  result.records = std::move(reply.records);
  if (!reply.headArrived) {
    result.outcome.fail("PL", "the process list did not come");
    return result;
  }
  result.lines = DescribeProcesses(result.records, result.active);
  // An incomplete list takes precedence: if the process table failed too, only the list is
  // reported.
  if (!reply.complete) {
    // What came before stays shown; the link's fault (noted at "PL") says
    // what was wrong.
    result.outcome.partial("PL",
                           std::string(reply.garbled ? "the process list came garbled" : "the process list came short") +
                               "; it ends after " + std::to_string(result.records.size()) + " processes",
                           0, 0);
  } else if (!active && !result.records.empty()) {
    // Without the process table every process would read as suspended.
    result.outcome.partial("RO", "the process table could not be read: no process shows as active", 0, 0);
  }
  return result;
}

// The first line becomes the title and is not searched for fields; fields of the later lines are
// gathered in order.
StatusFields StatusReportFields(const ViewLines& lines) {
  StatusFields s;
  if (lines.empty()) return s;
  s.title = lines.front().text;
  for (size_t i = 1; i < lines.size(); ++i)
    for (ViewField& f : LineFields(lines[i].text)) s.fields.push_back(std::move(f));
  return s;
}

}  // namespace tv
