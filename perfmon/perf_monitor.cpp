/*
 * Reads performance counters from CPUs over a Link, sends them their measuring set-up and keeps
 * the texts, graphs and records that a window shows. show() fixes the list of CPUs and builds all
 * per-CPU state, so it comes before ticks and edits; each tick() then turns one reading per CPU
 * into a graph step, three cell texts and a record. Edits change settings_ and mark a CPU dirty,
 * and UpdateParams() sends the dirty ones. SetUpPerfMonitor() is a separate path that needs no
 * PerfMonitor: it works on the settings file and one CPU.
 */
#include "perfmon/perf_monitor.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "link/text_parse.h"

namespace tv {

namespace {

// Little-endian: the loop starts at the highest byte, so 34 12 followed by six zero bytes gives
// 1234h.
uint64_t le64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

std::string cpuName(uint8_t cpu) { return Hex(cpu, 2); }

}  // namespace

// Bytes 0 to 3 are the average, 8 to 11 the minimum and 12 to 15 the maximum; bytes 4 to 7 are not
// used. For example, 05 00 00 00 09 00 00 00 in the second half gives min 5 and max 9.
PerfSample DecodePerfCounters(const uint8_t counters[16]) {
  const uint64_t first = le64(counters);
  const uint64_t second = le64(counters + 8);
  PerfSample s;
  s.avg = static_cast<uint32_t>(first);
  s.min = static_cast<uint32_t>(second);
  s.max = static_cast<uint32_t>(second >> 32);
  return s;
}

std::optional<PerfSample> ReadPerfSample(Link& link, CpuRoute prefix) {
  uint8_t counters[16];
  // The buffer is not initialised, so it may be decoded only after a successful read.
  if (!link.GetPerfCounters(counters, prefix)) return std::nullopt;
  return DecodePerfCounters(counters);
}

// Sends the whole set-up as one 12-byte object. A refusal by the target and a failed transfer are
// kept apart in the Outcome; when neither happened it is returned untouched.
Outcome WritePerfParams(Link& link, CpuRoute prefix, const PerfSettings& s) {
  const std::array<uint8_t, 12> bytes = PerfParamBytes(s);
  Outcome o;
  const bool sent = link.WriteObject(kPerfParamSelector, kPerfParamOffset, static_cast<uint16_t>(bytes.size()), prefix,
                                     bytes.data());
  // A set-up the target answered "ER" was not taken.
  if (sent && link.lastWriteRefused()) {
    o.refuse("WO", "the target refused the set-up (ER)");
  } else if (!sent) {
    o.fail("WO", "the set-up could not be written (write status " + std::to_string(link.WriteStatus) + ")");
  }
  return o;
}

// The order is load, overlay the changes, check, write to the CPU, then store. The file comes
// last, so a set-up the CPU did not take is not saved.
PerfSetupResult SetUpPerfMonitor(Link& link, CpuRoute prefix, uint8_t cpu, const std::string& settingsPath,
                                 const PerfSetupChange& change) {
  PerfSetupResult r;
  PerfMonitorSettings stored;
  std::string error;
  if (!stored.loadFile(settingsPath, &error)) {
    r.outcome.fail("settings", "cannot read the settings file " + settingsPath + ": " + error);
    return r;
  }
  // A reference into the result, so the caller sees the settings as far as they were worked out
  // even when a later step fails.
  PerfSettings& s = r.settings;
  s = stored.cpus[cpu];
  // Filled in before the changes are applied, so a stored 0 for CPU 0 does not raise
  // defaultAccumulation below; for another CPU it does.
  if (cpu == 0 && s.accumulation == 0) s.accumulation = kDefaultAccumulation;
  if (change.accumulation) s.accumulation = *change.accumulation;
  if (change.stateMask) s.stateMask = *change.stateMask;
  if (change.switchingIncluded) s.switchingIncluded = *change.switchingIncluded;
  if (change.processSelector) s.processSelector = *change.processSelector;
  if (change.codeSelector) s.codeSelector = *change.codeSelector;
  if (s.accumulation == 0 || s.accumulation > kPmcrAccumulationMask) {
    s.accumulation = kDefaultAccumulation;
    r.defaultAccumulation = true;
  }
  if (const Outcome written = WritePerfParams(link, prefix, s); !written.done()) {
    r.outcome = written;
    // Replaces the reason alone; the rest of the outcome, refused or failed, stays as
    // WritePerfParams set it.
    r.outcome.reason = "CPU " + Hex(cpu, 2) + ": " + written.reason + "; the settings file is unchanged";
    return r;
  }
  // The set-up of CPU 0 is sent but not stored, so r.stored is not set for it.
  if (cpu == 0) return r;
  s.dirty = false;
  // stored still holds the whole file as loaded, so saving it keeps the entries of the other CPUs.
  stored.cpus[cpu] = s;
  if (!stored.saveFile(settingsPath, &error)) {
    r.outcome.fail("store", "the set-up was written to the CPU but the settings file could not be written: " + error);
    return r;
  }
  r.stored = true;
  return r;
}

std::string PerfRecordsCsv(const std::deque<PerfRecord>& records) {
  std::string out =
      "time_s,cpu,max_performance,average_performance,min_performance,max_counter,average_counter,min_counter,"
      "accumulation\n";
  char time[32];
  for (const PerfRecord& r : records) {
    // Milliseconds are padded to three digits: 12345 gives 12.345 and 7 gives 0.007.
    std::snprintf(time, sizeof time, "%lld.%03lld", static_cast<long long>(r.timeMs / 1000),
                  static_cast<long long>(r.timeMs % 1000));
    out += time;
    out += "," + cpuName(r.cpu) + "," + PerformanceText(r.sample.max, r.accumulation) + "," +
           PerformanceText(r.sample.avg, r.accumulation) + "," + PerformanceText(r.sample.min, r.accumulation) +
           "," + std::to_string(r.sample.max) + "," + std::to_string(r.sample.avg) + "," +
           std::to_string(r.sample.min) + "," + std::to_string(r.accumulation) + "\n";
  }
  return out;
}

// Corrects the settings in place and returns one note for each correction. Accumulation is checked
// for the given CPUs alone; a CPU listed twice gives one note, as its value is already settled the
// second time.
std::vector<std::string> SettlePerfSettings(PerfMonitorSettings& settings, const std::vector<uint8_t>& cpus) {
  std::vector<std::string> notes;
  // C2 B5 is the micro sign in UTF-8. The "s" may follow directly because it is no hex digit and
  // so ends the escape.
  const std::string fallback = AccumulationText(kDefaultAccumulation) + " \xC2\xB5s";
  for (uint8_t c : cpus) {
    PerfSettings& s = settings.cpus[c];
    if (s.accumulation == 0) {
      notes.push_back("Performance monitor: CPU " + cpuName(c) + " has an accumulation time of 0; using " + fallback);
      s.accumulation = kDefaultAccumulation;
    } else if (s.accumulation > kPmcrAccumulationMask) {
      // The note quotes the old value, so it must be built before the default is assigned. With a
      // 28-bit field 268435455 still fits and 268435456 does not.
      notes.push_back("Performance monitor: the accumulation time of CPU " + cpuName(c) + " (" +
                      std::to_string(s.accumulation) + " x 0.01 \xC2\xB5s) does not fit its 28-bit field; using " +
                      fallback);
      s.accumulation = kDefaultAccumulation;
    }
  }
  if (settings.refreshIndex < 0 || settings.refreshIndex >= kRefreshIndexCount) {
    // An index of -1 settles at 0, and one past the end at the last entry.
    const int settled = std::clamp(settings.refreshIndex, 0, kRefreshIndexCount - 1);
    notes.push_back("Performance monitor: refresh index " + std::to_string(settings.refreshIndex) +
                    " is out of range; using " + RefreshText(settled));
    settings.refreshIndex = settled;
  }
  return notes;
}

// The link, log and settings are held by reference and must outlive the monitor. Until show()
// there are just the rows above the first CPU block.
PerfMonitor::PerfMonitor(Link& link, MessageLog& log, PerfMonitorSettings& settings, IdlePredicate linkIdle)
    : link_(link), log_(log), settings_(settings), linkIdle_(std::move(linkIdle)) {
  cells_.resize(kPerfFirstBlockRow);
  cells_[0][0] = PerfRowLabel(PerfRow::StayOnTop);
  cells_[1][0] = PerfRowLabel(PerfRow::RefreshInterval);
}

int64_t PerfMonitor::now() const {
  if (clock_) return clock_();
  using namespace std::chrono;
  // A steady clock does not jump when the system time is set; its zero point has no meaning, so
  // only differences are used.
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Block 0 is reached as the attached CPU whatever its number, so the list given to show() must
// start with that CPU.
CpuRoute PerfMonitor::routingPrefix(size_t block) const {
  return block == 0 ? CpuRoute::Attached() : CpuRoute::Routed(cpus_[block]);
}

void PerfMonitor::refreshWideCells() {
  cells_[0][1] = YesNo(settings_.stayOnTop);
  cells_[1][1] = RefreshText(settings_.refreshIndex);
}

// cells_ must already have the rows of this block. The performance cells start at "0" until a tick
// fills them.
void PerfMonitor::fillBlock(size_t block) {
  const uint8_t c = cpus_[block];
  const PerfSettings& s = settings_.cpus[c];
  const int b = static_cast<int>(block);
  auto set = [&](PerfRow kind, std::string value) {
    auto& row = cells_[static_cast<size_t>(PerfBlockRow(b, kind))];
    row[0] = PerfRowLabel(kind);
    row[1] = std::move(value);
  };
  set(PerfRow::Core, cpuName(c));
  set(PerfRow::Accumulation, AccumulationText(s.accumulation));
  set(PerfRow::Switching, YesNo(s.switchingIncluded));
  set(PerfRow::State, std::string(StateMaskText(s.stateMask)));
  set(PerfRow::ProcessSelector, SelectorText(s.processSelector));
  set(PerfRow::CodeSelector, SelectorText(s.codeSelector));
  set(PerfRow::MaxPerformance, "0");
  set(PerfRow::AvgPerformance, "0");
  set(PerfRow::MinPerformance, "0");
}

void PerfMonitor::show(const std::vector<uint8_t>& cpus) {
  cpus_ = cpus;
  // Settled before the cells are filled, so that they show the corrected values.
  for (const std::string& note : SettlePerfSettings(settings_, cpus_)) log_.addLine(note);
  cells_.assign(static_cast<size_t>(PerfGridRowCount(cpus_.size())), {});
  cells_[0][0] = PerfRowLabel(PerfRow::StayOnTop);
  cells_[1][0] = PerfRowLabel(PerfRow::RefreshInterval);
  refreshWideCells();
  for (size_t k = 0; k < cpus_.size(); ++k) {
    fillBlock(k);
    // Marks each shown CPU so that UpdateParams() at the end sends its set-up, changed or not.
    settings_.cpus[cpus_[k]].dirty = true;
  }
  graphs_.assign(cpus_.size(), PerfGraph());
  last_.assign(cpus_.size(), std::nullopt);
  records_.clear();
  pending_.reset();
  listRow_ = -1;
  shownAt_ = now();
  shown_ = true;
  UpdateParams();
}

// The cells and records stay until the next show(). A tick() still inside an exchange notices the
// closing by shown_ and the emptied graphs_.
void PerfMonitor::close() {
  graphs_.clear();
  last_.clear();
  listRow_ = -1;
  shown_ = false;
}

// Returns the number of CPUs handled, failed writes included. The dirty mark is cleared after a
// failure too, so it is logged once and not tried again until something marks the CPU anew.
int PerfMonitor::UpdateParams() {
  int written = 0;
  for (size_t k = 0; k < cpus_.size(); ++k) {
    const uint8_t c = cpus_[k];
    PerfSettings& s = settings_.cpus[c];
    if (!s.dirty) continue;
    if (!WritePerfParams(link_, routingPrefix(k), s).done())
      log_.addLine("Performance monitor: the settings of CPU " + cpuName(c) + " could not be written");
    cells_[static_cast<size_t>(PerfBlockRow(static_cast<int>(k), PerfRow::Switching))][1] =
        YesNo(s.switchingIncluded);
    s.dirty = false;
    ++written;
  }
  // A single written CPU restarts the graphs of all, so they keep running side by side from
  // position 0.
  if (written > 0)
    for (PerfGraph& g : graphs_) g.reset();
  return written;
}

// False means the round was skipped, as nothing is shown or the link is busy. True says that it
// ran, not that a reading succeeded; updated tells that for each CPU.
bool PerfMonitor::tick(std::vector<bool>* updated) {
  if (updated) updated->assign(cpus_.size(), false);
  if (!shown_ || (linkIdle_ && !linkIdle_())) return false;
  // Taken once, so all records of a round carry the same time.
  const int64_t t = now() - shownAt_;
  for (size_t k = 0; k < cpus_.size(); ++k) {
    const std::optional<PerfSample> sample = ReadPerfSample(link_, routingPrefix(k));
    // A failed read leaves this CPU's graph, cells and last sample as they were.
    if (!sample) continue;
    // The link's event hook may have run inside the exchange; the window may
    // be gone since.
    if (!shown_ || k >= graphs_.size()) return true;
    const uint8_t c = cpus_[k];
    const uint32_t acc = EffectiveAccumulation(settings_.cpus[c].accumulation);
    graphs_[k].addSample(sample->max, sample->avg, sample->min, acc);
    const int b = static_cast<int>(k);
    cells_[static_cast<size_t>(PerfBlockRow(b, PerfRow::MaxPerformance))][1] = PerformanceText(sample->max, acc);
    cells_[static_cast<size_t>(PerfBlockRow(b, PerfRow::AvgPerformance))][1] = PerformanceText(sample->avg, acc);
    cells_[static_cast<size_t>(PerfBlockRow(b, PerfRow::MinPerformance))][1] = PerformanceText(sample->min, acc);
    last_[k] = sample;
    records_.push_back(PerfRecord{t, c, acc, *sample});
    // The oldest record goes first, which bounds the memory of a long run.
    if (records_.size() > kMaxRecords) records_.pop_front();
    if (updated) (*updated)[k] = true;
  }
  return true;
}

PerfMonitor::ListRequest PerfMonitor::selectCell(int row) {
  listRow_ = -1;
  // An edited text is sent when another cell is selected, not while it is being typed.
  if (pending_) {
    settings_.cpus[*pending_].dirty = true;
    UpdateParams();
    pending_.reset();
  }
  ListRequest list;
  if (row == 1) {
    for (int i = 0; i < kRefreshIndexCount; ++i) list.items.push_back(RefreshText(i));
    list.selected = settings_.refreshIndex;
    // listRow_ remembers which list is open; comboExit() needs it to know what the choice is for.
    list.row = listRow_ = 1;
  } else if (row > 3 && row < rowCount() && PerfRowKind(row) == PerfRow::State) {
    for (size_t i = 0; i < kStateMaskCount; ++i) list.items.emplace_back(StateMaskText(static_cast<unsigned>(i)));
    list.selected = settings_.cpus[cpus_[static_cast<size_t>(PerfRowBlock(row))]].stateMask;
    list.row = listRow_ = row;
  }
  return list;
}

// Returns a text only for an accumulation that cannot be parsed; accepted and ignored input both
// give nullopt.
std::optional<std::string> PerfMonitor::setEditText(int row, const std::string& text) {
  if (text.empty() || row <= 2 || row >= rowCount() || !PerfRowEditable(row)) return std::nullopt;
  const uint8_t c = cpus_[static_cast<size_t>(PerfRowBlock(row))];
  PerfSettings& s = settings_.cpus[c];
  switch (PerfRowKind(row)) {
    case PerfRow::Accumulation: {
      std::string error;
      const std::optional<uint32_t> units = ParseAccumulation(text, &error);
      if (!units) return error;
      // A parsed 0 leaves the stored accumulation as it was.
      if (*units != 0) s.accumulation = *units;
      break;
    }
    case PerfRow::ProcessSelector:
      // The cast keeps the low 32 bits: 100000008h becomes 8.
      s.processSelector = static_cast<uint32_t>(HexToInt64(text));
      break;
    case PerfRow::CodeSelector:
      s.codeSelector = static_cast<uint32_t>(HexToInt64(text));
      break;
    default:
      return std::nullopt;
  }
  cells_[static_cast<size_t>(row)][1] = text;
  // Other CPUs wait in pending_ for the next selectCell(); for CPU 0 the value stays in settings_
  // until something else marks it dirty.
  if (c != 0) pending_ = c;
  return std::nullopt;
}

// True only when the refresh index really changed. A chosen state mask is sent to the CPU here,
// yet the result is false.
bool PerfMonitor::comboExit(int item) {
  const int row = listRow_;
  // Cleared first, so a second call for the same list does nothing.
  listRow_ = -1;
  if (row == 1) {
    if (item < 0 || item >= kRefreshIndexCount) return false;
    const bool changed = settings_.refreshIndex != item;
    settings_.refreshIndex = item;
    cells_[1][1] = RefreshText(item);
    return changed;
  }
  if (row > 3 && row < rowCount() && PerfRowKind(row) == PerfRow::State) {
    if (item < 0 || item >= static_cast<int>(kStateMaskCount)) return false;
    const uint8_t c = cpus_[static_cast<size_t>(PerfRowBlock(row))];
    settings_.cpus[c].stateMask = static_cast<uint8_t>(item);
    // Set without comparing, so picking the same mask again also writes it and restarts the
    // graphs.
    settings_.cpus[c].dirty = true;
    cells_[static_cast<size_t>(row)][1] = StateMaskText(static_cast<unsigned>(item));
    UpdateParams();
  }
  return false;
}

PerfMonitor::DoubleClick PerfMonitor::doubleClick(int row) {
  if (row == 0) {
    settings_.stayOnTop = !settings_.stayOnTop;
    cells_[0][1] = YesNo(settings_.stayOnTop);
    return DoubleClick::StayOnTop;
  }
  if (row >= 4 && row < rowCount() && PerfRowKind(row) == PerfRow::Switching) {
    const int coreRow = PerfBlockRow(PerfRowBlock(row), PerfRow::Core);
    // The CPU number is read back from the hexadecimal text that fillBlock() put in the Core cell,
    // so that text must stay plain hex.
    const uint8_t c = static_cast<uint8_t>(HexToInt64(cell(1, coreRow)));
    settings_.cpus[c].switchingIncluded = !settings_.cpus[c].switchingIncluded;
    settings_.cpus[c].dirty = true;
    // Also renews the Switching cell, which is why it is not set here.
    UpdateParams();
    return DoubleClick::Switching;
  }
  return DoubleClick::Nothing;
}

// Pairs each graph index with a name ending in the decimal CPU number and stops at the first CPU
// 0. For CPUs 1, 16, 0, 3 and the name "perf" this gives perf1 and perf16.
std::vector<std::pair<size_t, std::string>> PerfMonitor::bitmapFileNames(const std::string& name) const {
  std::vector<std::pair<size_t, std::string>> out;
  for (size_t k = 0; k < cpus_.size(); ++k) {
    if (cpus_[k] == 0) break;
    out.emplace_back(k, name + std::to_string(cpus_[k]));
  }
  return out;
}

}  // namespace tv
