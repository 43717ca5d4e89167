// Commands for the system state views: regs, dt, interrupts, errors, status,
// ps. Text views print one line per view line; tables print tab-separated
// rows, the title row first; --json gives regs as registers with their
// fields, status as its title and fields, ps as processes with name and
// state, and the tables' rows with their states. A view that failed exits
// with 1 after saying why on standard error; so does one that is shown in
// part (rows not read, a list that came short), after printing what it has.
#include <unistd.h>

#include <algorithm>
#include <functional>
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

// The receiver callback keeps a reference to the context, so the session must not outlive it; the
// runners below use it within one call.
ViewSession sessionOf(Context& c) {
  ViewSession s(c.link, c.prefix);
  s.receiver = [&c] { c.supervisor.CheckReceiver(); };
  return s;
}

// Gives a bare array, "[]" for no fields, so the caller puts the member name before it.
std::string fieldsJson(const std::vector<ViewField>& fields) {
  std::string out = "[";
  // The parentheses around the name part make a std::string first; without them two string
  // literals would be added, which does not compile.
  for (size_t i = 0; i < fields.size(); ++i)
    out += (i ? ",{" : "{") + ("\"name\":" + jsonString(fields[i].name)) + ",\"value\":" + jsonString(fields[i].value) + "}";
  return out + "]";
}

// The result starts with a comma because printText appends it to members already written.
std::string registersJson(const ViewLines& lines) {
  std::string out = ",\"registers\":[";
  const std::vector<DecodedRegister> registers = GroupRegisterLines(lines);
  for (size_t i = 0; i < registers.size(); ++i) {
    out += (i ? ",{" : "{") + ("\"name\":" + jsonString(registers[i].name));
    // A negative offset means the register has none to show, and the member is left out rather
    // than written as a number.
    if (registers[i].offset >= 0) out += ",\"offset\":" + std::to_string(registers[i].offset);
    out += ",\"fields\":" + fieldsJson(registers[i].fields) + "}";
  }
  return out + "]";
}

// Starts with a comma for the same reason as registersJson.
std::string statusJson(const ViewLines& lines) {
  const StatusFields s = StatusReportFields(lines);
  return ",\"title\":" + jsonString(s.title) + ",\"fields\":" + fieldsJson(s.fields);
}

// `members` is either empty or starts with a comma, since it lands right after "outcome". With
// JSON a failed view prints nothing here, and its verdict goes out through reportOutcome alone; in
// text mode the lines there are get printed even then.
int printText(Context& c, const char* view, const TextViewResult& r, const std::string& members) {
  if (c.json && r.outcome.kind != Outcome::Kind::Failed) {
    c.out << kJsonOpen << "\"view\":" << jsonString(view) << ",\"cpu\":" << c.cpu
          << ",\"outcome\":" << jsonString(OutcomeKindName(r.outcome.kind)) << members << "}\n";
  } else if (!c.json) {
    for (const ViewLine& line : r.lines) c.out << line.text << "\n";
  }
  // None keeps the exchange log out of the output; a verdict other than done is still written to
  // standard error and decides the exit status.
  return reportOutcome(c, r.outcome, OutcomeLines::None);
}

// Rows are written as they are formatted, so a listing of 65536 entries never
// exists as one text.
// With --json a row may start with members of its own (`rowJson`, each
// followed by a comma).
int printTable(Context& c, const char* view, const TableView& t, const std::string& extraJson = {},
               const std::function<std::string(size_t)>& rowJson = {}) {
  const size_t columns = t.columnCount();
  std::string line;
  if (c.json && t.outcome.kind != Outcome::Kind::Failed) {
    // `extraJson` follows the rule of printText's members: empty, or starting with a comma. The
    // object is opened here and closed after the loop, so nothing may return in between.
    c.out << kJsonOpen << "\"view\":" << jsonString(view) << ",\"cpu\":" << c.cpu
          << ",\"outcome\":" << jsonString(OutcomeKindName(t.outcome.kind)) << extraJson
          << ",\"titles\":" << jsonList(t.titles()) << ",\"rows\":[";
    for (size_t r = 0; r < t.rowCount(); ++r) {
      // One buffer serves every row; the assignment drops the previous row and puts the comma
      // before each row but the first.
      line = r ? ",{" : "{";
      if (rowJson) line += rowJson(r);
      line += "\"cells\":[";
      for (size_t col = 0; col < columns; ++col) line += (col ? "," : "") + jsonString(t.cell(r, col));
      line += "],\"state\":";
      line += jsonString(RowStateName(t.rowState(r)));
      line += "}";
      c.out << line;
    }
    c.out << "]}\n";
  } else if (!c.json) {
    // Tabs go between cells and not after the last, so a row of three columns has two tabs.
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
    return printText(c, "regs", r, registersJson(r.lines));
  };
}

Runner prepareDt(Args& args) {
  args.positional(0, 0, "dt");
  return [](Context& c) {
    ViewSession s = sessionOf(c);
    // The counter rewrites its line with a carriage return, which only makes sense on a terminal;
    // otherwise no progress callback is set.
    if (isatty(STDERR_FILENO)) {
      s.progress = [&c](uint64_t done, uint64_t total) {
        // Tables under 1024 entries show no counter. For 8192 entries the line is rewritten at
        // each report, and the newline comes with the report of 8192, so later messages start on a
        // fresh line.
        if (total >= 1024) c.err << "\r" << done << " / " << total << " entries" << (done == total ? "\n" : "") << std::flush;
        return true;
      };
    }
    const DescriptorTableView t = BuildDescriptorTableView(s);
    std::string extra;
    // A failed view has no address or limit to report, and printTable would not print them.
    if (t.outcome.kind != Outcome::Kind::Failed)
      extra = ",\"tableAddress\":" + std::to_string(t.tableAddress) + ",\"limit\":" + std::to_string(t.limit);
    // Refers to `t` without copying it, which holds because printTable calls it before returning.
    // Row numbers serve as selectors: row 5 is selector 5.
    auto entry = [&t](size_t r) {
      const auto index = static_cast<uint32_t>(r);
      // Every member ends with a comma because "cells" always follows. A row whose entry cannot be
      // had keeps just its selector, so a reader must not count on "kind" or "base" being there.
      std::string s = "\"selector\":" + std::to_string(index) + ",";
      DescriptorEntry e;
      if (t.entry(r, e))
        s += "\"kind\":" + jsonString(DescriptorTypeText(KindOf(e, index))) + ",\"base\":" + std::to_string(e.base) +
             ",\"taskId\":" + std::to_string(e.taskId) + ",\"dpl\":" + std::to_string(e.dpl()) +
             ",\"lowerLimit\":" + std::to_string(e.lowerLimit) + ",\"upperLimit\":" + std::to_string(e.upperLimit) +
             ",\"owner\":" + std::to_string(e.owner) + ",";
      return s;
    };
    return printTable(c, "dt", t, extra, entry);
  };
}

Runner prepareInterrupts(Args& args) {
  args.positional(0, 0, "interrupts");
  return [](Context& c) {
    const InterruptTableView t = BuildInterruptTableView(sessionOf(c));
    std::string extra;
    // These describe the table as a whole, so they go before the rows, and only when the view did
    // not fail.
    if (t.outcome.kind != Outcome::Kind::Failed)
      extra = ",\"tableSelector\":" + std::to_string(t.tableSelector) + ",\"entries\":" + std::to_string(t.entries);
    return printTable(c, "interrupts", t, extra);
  };
}

Runner prepareErrors(Args& args) {
  const bool keep = args.flag("--keep");
  args.positional(0, 0, "errors [--keep]");
  return [keep](Context& c) {
    const ErrorLogView t = BuildErrorLogView(sessionOf(c), c.settings.selectors.errorLog(), keep);
    std::string extra;
    // all_of is true for an empty list, so the check for writes comes first: without it a run with
    // --keep or an empty log would claim to have cleared something. One write that did not succeed
    // makes it false.
    const bool cleared = !t.writes.empty() && std::all_of(t.writes.begin(), t.writes.end(),
                                                          [](const ErrorLogWrite& w) { return w.written; });
    // Read, whatever became of the clearing writes after it.
    if (t.outcome.done() || !t.writes.empty()) {
      extra = ",\"start\":" + std::to_string(t.run.start) + ",\"end\":" + std::to_string(t.run.end) +
              ",\"cleared\":" + (cleared ? "true" : "false") + ",\"slots\":[";
      // The slots stand in an array of their own beside the rows, in the order of rowSlots.
      for (size_t i = 0; i < t.rowSlots.size(); ++i) extra += (i ? "," : "") + std::to_string(t.rowSlots[i]);
      extra += "]";
    }
    return printTable(c, "errors", t, extra);
  };
}

Runner prepareStatus(Args& args) {
  args.positional(0, 0, "status");
  return [](Context& c) {
    const TextViewResult r = CoreStatusView(sessionOf(c));
    return printText(c, "status", r, statusJson(r.lines));
  };
}

Runner preparePs(Args& args) {
  args.positional(0, 0, "ps");
  return [](Context& c) {
    const ProcessListResult r = ProcessListView(sessionOf(c), c.settings.selectors);
    // The processes the view lists: those with a PSO, in reply order.
    std::string members = ",\"processes\":[";
    // Tells whether an object has been written, which the loop position cannot: with PSO selectors
    // 0, 5 and 7 the first record is skipped, and a comma chosen by index would open the array
    // with ",{".
    bool any = false;
    for (const ProcessRecord& p : r.records) {
      if (p.psoSelector == 0) continue;
      // A process counts as active when its PSO selector is in the active list; every other listed
      // process is reported as suspended.
      const bool active = std::find(r.active.begin(), r.active.end(), p.psoSelector) != r.active.end();
      members += (any ? ",{" : "{") + ("\"name\":" + jsonString(p.name)) + ",\"selector\":" +
                 std::to_string(p.codeSelector) + ",\"pso\":" + std::to_string(p.psoSelector) + ",\"state\":" +
                 jsonString(ProcessStateName(active ? ProcessState::Active : ProcessState::Suspended)) + "}";
      any = true;
    }
    // The array is closed here, so a list without processes still gives a valid "processes":[].
    return printText(c, "ps", r, members + "]");
  };
}

}  // namespace

void addSysviewCommands(CommandTable& table) {
  // The true in each entry marks a command that talks to the device; each runner here builds its
  // view over the link.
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
