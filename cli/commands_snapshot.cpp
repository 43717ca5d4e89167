// Snapshots: snapshot (read the whole system into one file), diff (compare two).
#include <algorithm>
#include <ostream>

#include "cli/command.h"
#include "cli/transfer_progress.h"
#include "link/text_parse.h"
#include "snapshot/capture.h"
#include "snapshot/diff.h"

namespace tv::cli {

namespace {

// Reads the chosen CPUs into FILE and reports what came of it.
int capture(Context& c, const std::string& file, bool resume) {
  snapshot::CaptureOptions o;
  // Without --cpu the snapshot takes the CPUs the supervisor lists.
  if (c.cpus.empty()) {
    o.cpus = c.supervisor.cpus();
  } else {
    for (int n : c.cpus) {
      const auto cpu = static_cast<uint8_t>(n);
      // A CPU given twice is read once, at its first place: 1, 0, 1 becomes 1, 0.
      if (std::find(o.cpus.begin(), o.cpus.end(), cpu) == o.cpus.end()) o.cpus.push_back(cpu);
    }
  }
  o.localCpu = c.link.LocalCpu;
  o.errorLogSelector = c.settings.selectors.errorLog();
  o.device = c.supervisor.deviceId;
  o.resume = resume;

  ProgressLine line(c, "snapshot: ");
  // The total grows while the capture goes on, so reaching it must not finish the line.
  line.growingTotal();
  auto progress = [&line](const snapshot::CaptureProgress& p) { return line.update(p.done, p.total, p.secondsLeft); };
  const snapshot::CaptureResult r =
      snapshot::CaptureSnapshot(c.link, file, o, progress, [&c] { c.supervisor.CheckReceiver(); });
  // The open line is closed before anything is reported; otherwise the first message would be
  // appended to the progress text on a terminal.
  line.end();
  if (c.json && (r.outcome.done() || !r.failures.empty())) {
    // What the file holds, with the failures recorded in it; a verdict
    // other than done follows as the error object.
    std::string cpus, failures;
    for (uint8_t n : o.cpus) cpus += (cpus.empty() ? "" : ",") + std::to_string(n);
    for (const snapshot::FailureRow& f : r.failures)
      failures += (failures.empty() ? "{" : ",{") + ("\"cpu\":" + std::to_string(f.cpu)) +
                  ",\"what\":" + jsonString(f.what) + ",\"message\":" + jsonString(f.message) + "}";
    c.out << kJsonOpen << "\"file\":" << jsonString(file) << ",\"cpus\":[" << cpus << "],\"objects\":" << r.objects
          << ",\"bytes\":" << r.bytesRead << ",\"failures\":[" << failures << "]}\n";
    // The object above has already said what came of the run. With None, reportOutcome writes no
    // second object and adds just the verdict of a failure and the exit status.
    return reportOutcome(c, r.outcome, OutcomeLines::None);
  }
  return reportOutcome(c, r.outcome);
}

Runner prepareSnapshot(Args& args) {
  const bool resume = args.flag("--resume");
  const auto& p = args.positional(1, 1, "snapshot FILE [--resume]");
  // The path is copied because p refers to what args holds, while the runner is called later.
  const std::string file = p[0];
  if (file.empty()) throw UsageError{"FILE is empty"};
  return [file, resume](Context& run) {
    return withOutputFile(run, file, "snapshot", [&](Context& c) { return capture(c, file, resume); });
  };
}

Runner prepareDiff(Args& args) {
  const auto& p = args.positional(2, 2, "diff SNAP1 SNAP2");
  const std::string first = p[0], second = p[1];
  return [first, second](Context& c) {
    snapshot::SnapshotFile a, b;
    std::string error;
    // The second file is not opened when the first fails, so error belongs to the file that
    // stopped the command.
    if (!a.open(first, &error) || !b.open(second, &error)) {
      c.err << "tessvane-cli: " << error << "\n";
      // Both returns are cast to int because the lambda's return type is deduced and must be the
      // same in each.
      return static_cast<int>(kExchangeFailed);
    }
    const snapshot::SnapshotDiff d = snapshot::DiffSnapshots(a, b);
    // Differences between the files do not show in the exit status: a comparison that could be
    // made ends with kOk, whatever it found.
    c.out << (c.json ? withSchema(snapshot::DiffJson(d)) : snapshot::DiffText(d));
    return static_cast<int>(kOk);
  };
}

}  // namespace

void addSnapshotCommands(CommandTable& table) {
  table.push_back({"snapshot", "snapshot FILE [--resume]",
                   "reads every CPU (or those given with --cpu, repeatable) into one snapshot file", true,
                   prepareSnapshot});
  table.push_back({"diff", "diff SNAP1 SNAP2", "compares two snapshot files (no device)", false, prepareDiff});
}

}  // namespace tv::cli
