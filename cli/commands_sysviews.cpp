// Commands for the system state views: regs, dt, interrupts, errors, status,
// ps. Text views print one line per view line; tables print tab-separated
// rows, the title row first; --json gives the lines with their styles or the
// rows with their states. A view that failed exits with 1 after saying why on
// standard error; so does one that is shown in part (rows not read, a list
// that came short), after printing what it has.
#include <unistd.h>

#include <algorithm>
#include <ostream>

#include "cli/command.h"
#include "link/text_parse.h"
#include "sysviews/descriptor_table.h"
#include "sysviews/error_log.h"
#include "sysviews/interrupt_table.h"
#include "sysviews/status_views.h"
#include "sysviews/system_registers.h"

namespace tv::cli {

namespace {

ViewSession sessionOf(Context& c) {
  ViewSession s(c.link, c.prefix);
  s.receiver = [&c] { c.supervisor.CheckReceiver(); };
  return s;
}

int printText(Context& c, const char* view, const TextViewResult& r) {
  if (c.json) {
    std::string out = "{\"view\":" + jsonString(view) + ",\"cpu\":" + jsonString(c.cpuName()) +
                      ",\"outcome\":" + jsonString(OutcomeKindName(r.outcome.kind)) + ",\"lines\":[";
    for (size_t i = 0; i < r.lines.size(); ++i) {
      out += (i ? "," : "");
      out += "{\"style\":" + jsonString(std::string(LineStyleName(r.lines[i].style))) +
             ",\"text\":" + jsonString(r.lines[i].text) + "}";
    }
    c.out << out << "]}\n";
  } else {
    for (const ViewLine& line : r.lines) c.out << line.text << "\n";
  }
  return reportOutcome(c, r.outcome, OutcomeLines::None);
}

// Rows are written as they are formatted, so a listing of 65536 entries never
// exists as one text.
int printTable(Context& c, const char* view, const TableView& t, const std::string& extraJson = {}) {
  const size_t columns = t.columnCount();
  std::string line;
  if (c.json) {
    c.out << "{\"view\":" << jsonString(view) << ",\"cpu\":" << jsonString(c.cpuName())
          << ",\"outcome\":" << jsonString(OutcomeKindName(t.outcome.kind)) << extraJson
          << ",\"titles\":" << jsonList(t.titles()) << ",\"rows\":[";
    for (size_t r = 0; r < t.rowCount(); ++r) {
      line = r ? ",{\"cells\":[" : "{\"cells\":[";
      for (size_t col = 0; col < columns; ++col) line += (col ? "," : "") + jsonString(t.cell(r, col));
      line += "],\"state\":";
      line += jsonString(RowStateName(t.rowState(r)));
      line += "}";
      c.out << line;
    }
    c.out << "]}\n";
  } else {
    line.clear();
    for (size_t col = 0; col < columns; ++col) line += (col ? "\t" : "") + t.titles()[col];
    c.out << line << "\n";
    for (size_t r = 0; r < t.rowCount(); ++r) {
      line.clear();
      for (size_t col = 0; col < columns; ++col) {
        if (col) line += '\t';
        line += t.cell(r, col);
      }
      line += '\n';
      c.out << line;
    }
  }
  return reportOutcome(c, t.outcome, OutcomeLines::None);
}

Runner prepareRegs(Args& args) {
  args.positional(0, 0, "regs");
  return [](Context& c) {
    const TextViewResult r =
        SystemRegistersView(sessionOf(c), c.settings.selectors.systemRegisters(), c.ws.decimalSeparator);
    return printText(c, "regs", r);
  };
}

Runner prepareDt(Args& args) {
  args.positional(0, 0, "dt");
  return [](Context& c) {
    ViewSession s = sessionOf(c);
    if (isatty(STDERR_FILENO)) {
      s.progress = [&c](uint64_t done, uint64_t total) {
        if (total >= 1024) c.err << "\r" << done << " / " << total << " entries" << (done == total ? "\n" : "") << std::flush;
        return true;
      };
    }
    const DescriptorTableView t = BuildDescriptorTableView(s);
    std::string extra;
    if (t.outcome.kind != Outcome::Kind::Failed)
      extra = ",\"tableAddress\":" + jsonString(Hex(t.tableAddress, 12)) + ",\"limit\":" + std::to_string(t.limit);
    return printTable(c, "dt", t, extra);
  };
}

Runner prepareInterrupts(Args& args) {
  args.positional(0, 0, "interrupts");
  return [](Context& c) {
    const InterruptTableView t = BuildInterruptTableView(sessionOf(c));
    std::string extra;
    if (t.outcome.kind != Outcome::Kind::Failed)
      extra = ",\"tableSelector\":" + jsonString(Hex(t.tableSelector, 6)) + ",\"entries\":" + std::to_string(t.entries);
    return printTable(c, "interrupts", t, extra);
  };
}

Runner prepareErrors(Args& args) {
  const bool keep = args.flag("--keep");
  args.positional(0, 0, "errors [--keep]");
  return [keep](Context& c) {
    const ErrorLogView t = BuildErrorLogView(sessionOf(c), c.settings.selectors.errorLog(), keep);
    std::string extra;
    const bool cleared = !t.writes.empty() && std::all_of(t.writes.begin(), t.writes.end(),
                                                          [](const ErrorLogWrite& w) { return w.written; });
    // Read, whatever became of the clearing writes after it.
    if (t.outcome.done() || !t.writes.empty()) {
      extra = ",\"start\":" + std::to_string(t.run.start) + ",\"end\":" + std::to_string(t.run.end) +
              ",\"cleared\":" + (cleared ? "true" : "false") + ",\"slots\":[";
      for (size_t i = 0; i < t.rowSlots.size(); ++i) extra += (i ? "," : "") + std::to_string(t.rowSlots[i]);
      extra += "]";
    }
    return printTable(c, "errors", t, extra);
  };
}

Runner prepareStatus(Args& args) {
  args.positional(0, 0, "status");
  return [](Context& c) { return printText(c, "status", CoreStatusView(sessionOf(c))); };
}

Runner preparePs(Args& args) {
  args.positional(0, 0, "ps");
  return [](Context& c) { return printText(c, "ps", ProcessListView(sessionOf(c), c.settings.selectors)); };
}

}  // namespace

void addSysviewCommands(CommandTable& table) {
  table.push_back({"regs", "regs", "the system register block, decoded", true, prepareRegs});
  table.push_back({"dt", "dt", "the descriptor table, one entry a row", true, prepareDt});
  table.push_back({"interrupts", "interrupts", "the interrupt table with the entry points", true, prepareInterrupts});
  table.push_back({"errors", "errors [--keep]",
                   "the system error log, newest first; clears the records shown unless --keep", true,
                   prepareErrors});
  table.push_back({"status", "status", "the status report of the CPU", true, prepareStatus});
  table.push_back({"ps", "ps", "the processes with a PSO, [active] or [suspended]", true, preparePs});
}

}  // namespace tv::cli
