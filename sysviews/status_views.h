// The two text views of a CPU's state: the status report the target composes
// in answer to "GS 0", and the list of its processes with their state (the
// "PL" exchange and the active set are the object tree's, browser/process_list.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "browser/process_list.h"
#include "views/view_line.h"
#include "sysviews/system_registers.h"
#include "views/view_session.h"

namespace tv {

// "GS 0\r" is answered by its echo and line end (6 characters), the report
// and one final character; the reply has no announced length, so the host
// reads once, up to this many bytes, and takes what came within the read
// time-out.
inline constexpr size_t kStatusReplyLimit = 512;

// The report text of a "GS 0" reply: without its first 6 and its last
// character; empty for a reply of 7 characters or fewer.
std::string StatusReportText(std::string_view reply);
// Lines of a text: CR LF, LF or CR each end a line; the text after the last
// line end is the last line (empty when the text ends with a line end).
ViewLines SplitReportLines(std::string_view text);

// The core status view: receiver check, "GS 0", one read.
TextViewResult CoreStatusView(const ViewSession& session);

// The report as its first line (the title) and the "Name: value" fields of
// the lines after it.
struct StatusFields {
  std::string title;
  std::vector<ViewField> fields;
};
StatusFields StatusReportFields(const ViewLines& lines);

// "name [active]" or "name [suspended]" for every record with a PSO, in reply order.
ViewLines DescribeProcesses(const std::vector<ProcessRecord>& records, const std::vector<uint32_t>& active);

struct ProcessListResult : TextViewResult {
  std::vector<ProcessRecord> records;
  std::vector<uint32_t> active;
};

// The process list view: the active set (the PLR table length, then the
// process table; every process shows "[suspended]" when it cannot be read),
// then the "PL" exchange (held to the DTR's table, browser/process_list.h).
// Failed when the first 21 bytes of its reply did not come; Partial, with the
// processes before it, when a record or a length came short or garbled (the
// link's fault is noted at "PL").
ProcessListResult ProcessListView(const ViewSession& session, const PredefinedSelectors& selectors);

}  // namespace tv
