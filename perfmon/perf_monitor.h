// The performance monitor without its window: the parameter grid's texts,
// the per-CPU graphs, writing a CPU's set-up ("UpdateParams"), the sampling
// tick and the edits of the grid. The window (TPMonForm) shows what this
// holds and forwards the user's actions; the command-line tool and the tests
// drive it directly.
//
// The CPU list is taken at show(): the position of a CPU in it is its block.
// Commands go to the first CPU of the list unrouted (it is the attached CPU)
// and to every other one routed with "@" and its number.
//
// The tick samples only while the "link idle" predicate says the link is
// free, so it never puts a command between the exchanges of another
// operation.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "link/link.h"
#include "link/message_log.h"
#include "link/outcome.h"
#include "perfmon/perf_graph.h"
#include "perfmon/perf_params.h"
#include "link/outcome.h"
#include "settings/settings.h"

namespace tv {

// One successful "GP" of one CPU.
struct PerfSample {
  uint32_t max = 0;
  uint32_t avg = 0;
  uint32_t min = 0;
};

// The counters of a "GP" reply (two 64-bit values, as GetPerfCounters hands
// them over): average = low half of the first, minimum = low half of the
// second, maximum = high half of the second.
PerfSample DecodePerfCounters(const uint8_t counters[16]);

// "GP" for one CPU through the link.
std::optional<PerfSample> ReadPerfSample(Link& link, CpuRoute prefix);

// Writes a CPU's set-up (the 12 bytes at 70h of object 3): done, refused by
// the target, or failed at "WO".
Outcome WritePerfParams(Link& link, CpuRoute prefix, const PerfSettings& s);

// A change to a CPU's stored set-up: what is not given stays as stored.
struct PerfSetupChange {
  std::optional<uint32_t> accumulation;  // units of 0.01 us
  std::optional<uint8_t> stateMask;
  std::optional<bool> switchingIncluded;
  std::optional<uint32_t> processSelector;
  std::optional<uint32_t> codeSelector;
};

struct PerfSetupResult {
  PerfSettings settings;              // the set-up as written
  bool defaultAccumulation = false;   // the stored accumulation could not be used: the default was written
  bool stored = false;                // kept in the settings file (CPU 00 has no keys there)
  // Failed at "settings" (the file cannot be read: nothing written), refused
  // at "WO" or failed at "WO" (the settings file is unchanged), or failed at
  // "store" (written to the CPU, the settings file could not be written).
  Outcome outcome;
};

// Writes a CPU's set-up, the stored one with `change` applied, and stores it
// in the settings file's section "Performance monitor".
PerfSetupResult SetUpPerfMonitor(Link& link, CpuRoute prefix, uint8_t cpu, const std::string& settingsPath,
                                 const PerfSetupChange& change);

// A sample as kept for the CSV export.
struct PerfRecord {
  int64_t timeMs = 0;  // since the window was shown
  uint8_t cpu = 0;
  uint32_t accumulation = 0;
  PerfSample sample;
};

// Title row and one row per record: time in seconds, CPU (2 hex digits),
// maximum, average and minimum performance, the three raw counters and the
// accumulation (0.01 us units).
std::string PerfRecordsCsv(const std::deque<PerfRecord>& records);

// Settles values of the settings file that cannot be used as they are: an
// accumulation of 0 (it would divide by zero) or one too wide for its 28-bit
// field becomes the default, a refresh index outside 0..9 the nearest end.
// Returns a log line for each change. Only the listed CPUs are looked at.
std::vector<std::string> SettlePerfSettings(PerfMonitorSettings& settings, const std::vector<uint8_t>& cpus);

class PerfMonitor {
 public:
  using IdlePredicate = std::function<bool()>;
  using ClockMs = std::function<int64_t()>;
  static constexpr size_t kMaxRecords = size_t{1} << 17;

  PerfMonitor(Link& link, MessageLog& log, PerfMonitorSettings& settings, IdlePredicate linkIdle);

  // What the drop-down list shows when a cell is selected.
  struct ListRequest {
    int row = -1;                    // -1: no list
    std::vector<std::string> items;
    int selected = 0;
  };
  // What a double-click changed.
  enum class DoubleClick { Nothing, StayOnTop, Switching };

  // ----- lifecycle -----
  // The window is shown: takes the CPU list, fills every block, marks every
  // CPU dirty, makes a graph per CPU and writes every CPU's set-up.
  void show(const std::vector<uint8_t>& cpus);
  // The window closes: clears the link's idle flag and drops the graphs.
  void close();
  bool shown() const { return shown_; }

  // ----- the operations -----
  // Writes the set-up of every dirty CPU; resets every graph when at least
  // one was written. Returns how many were written. A write that fails is
  // logged; the CPU is not dirty afterwards either way.
  int UpdateParams();

  // One sampling tick. False when the link was busy and nothing was sent.
  // `updated`, when given, gets one flag per block: the block got a sample.
  bool tick(std::vector<bool>* updated = nullptr);

  // ----- edits -----
  ListRequest selectCell(int row);
  // A change of the text of an editable cell; an error message when the text
  // was refused (the setting stays as it was).
  std::optional<std::string> setEditText(int row, const std::string& text);
  // The drop-down list was left with `item` chosen. True when the timer
  // interval changed.
  bool comboExit(int item);
  DoubleClick doubleClick(int row);
  int listRow() const { return listRow_; }
  std::optional<uint8_t> pendingCpu() const { return pending_; }

  // ----- what the window shows -----
  int rowCount() const { return static_cast<int>(cells_.size()); }
  const std::string& cell(int column, int row) const { return cells_[static_cast<size_t>(row)][static_cast<size_t>(column)]; }
  const std::vector<uint8_t>& cpus() const { return cpus_; }
  PerfGraph& graph(size_t block) { return graphs_[block]; }
  const PerfGraph& graph(size_t block) const { return graphs_[block]; }
  size_t graphCount() const { return graphs_.size(); }
  const std::optional<PerfSample>& lastSample(size_t block) const { return last_[block]; }
  int timerIntervalMs() const { return RefreshIntervalMs(settings_.refreshIndex); }
  bool stayOnTop() const { return settings_.stayOnTop; }
  PerfMonitorSettings& settings() { return settings_; }
  CpuRoute routingPrefix(size_t block) const;

  // Sets cells (1, 0) and (1, 1) from the settings (the layout step).
  void refreshWideCells();

  // ----- samples kept for export -----
  const std::deque<PerfRecord>& records() const { return records_; }
  std::string csv() const { return PerfRecordsCsv(records_); }
  void setClock(ClockMs clock) { clock_ = std::move(clock); }

  // The file names "Save to file" writes: `name` + the CPU number in decimal,
  // for the CPUs of the list in order, ending at a CPU number 0.
  std::vector<std::pair<size_t, std::string>> bitmapFileNames(const std::string& name) const;

 private:
  void fillBlock(size_t block);
  int64_t now() const;

  Link& link_;
  MessageLog& log_;
  PerfMonitorSettings& settings_;
  IdlePredicate linkIdle_;
  ClockMs clock_;
  int64_t shownAt_ = 0;

  bool shown_ = false;
  std::vector<uint8_t> cpus_;
  std::vector<std::array<std::string, 2>> cells_;
  std::vector<PerfGraph> graphs_;
  std::vector<std::optional<PerfSample>> last_;
  std::optional<uint8_t> pending_;
  int listRow_ = -1;
  std::deque<PerfRecord> records_;
};

}  // namespace tv
