// What one session of the tool holds, for either front end: the link, the
// connection supervisor, the message log, the CPU that commands go to, and
// the stored settings as applied to them.
//
// Busy: an operation holds a lease (busy()) from its first exchange to its
// last; the link is idle only when none is held. A long operation that lets
// the window handle its events between exchanges calls letWindowRun(), which
// does so under the lease, so a timer-driven sampler and the supervisor's
// tick stay out of its exchanges.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "link/link.h"
#include "link/message_log.h"
#include "link/supervisor.h"

namespace tv {

struct Settings;

// The system's decimal separator for numbers shown with a fraction (the
// locale's LC_NUMERIC, from LC_ALL, LC_NUMERIC or LANG); "." when unset.
std::string SystemDecimalSeparator();

class Workspace {
 public:
  Workspace();
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  Link link;
  MessageLog log;
  Supervisor supervisor;

  // ----- the CPU that commands go to -----
  // The one record of it is the CPU chosen here (the selected tree node's,
  // the command's); until one is chosen the commands go to the attached CPU.
  // A disconnect or the loss of the device forgets the choice, so nothing is
  // routed to a CPU of an earlier connection.
  // The chosen CPU's number, else the attached CPU's.
  int selectedCpu() const;
  void selectCpu(int cpu);
  // The route of the commands: to the chosen CPU, none for the attached one.
  CpuRoute prefix() const { return selected_ ? prefixFor(*selected_) : CpuRoute::Attached(); }
  // The route to `cpu` (none for the attached CPU).
  CpuRoute prefixFor(int cpu) const { return CpuRoute::To(cpu, link.LocalCpu); }
  // The receiver check operations run before their first command.
  std::function<void()> receiver() {
    return [this] { supervisor.CheckReceiver(); };
  }

  // ----- the stored settings -----
  // The one rule both front ends apply to what the settings file holds: the
  // transfer mode, the block size (below 1 it would move nothing and becomes
  // 256; above what the mode carries it stays stored and the link moves the
  // largest block that fits), the refresh interval (outside 1..60 s it
  // becomes 1 s), the device and the system register selector. Returns the
  // lines to show for values that were replaced.
  std::vector<std::string> applySettings(const Settings& settings);
  int32_t refreshInterval = 1;
  // The decimal separator the views print with.
  std::string decimalSeparator = ".";

  // ----- busy -----
  // An operation's exchanges begin: the outermost lease forgets the link's
  // last failure, so that no earlier one is blamed for what comes.
  [[nodiscard]] BusyLease busy() {
    if (link.busyDepth() == 0) link.clearLastFailure();
    return BusyLease(link);
  }
  // The window's one way of showing what an operation came to: the link's
  // fault behind it settled (SettleLinkFault), then its lines in the log.
  void logOutcome(const Outcome& outcome);
  bool idle() const { return link.LinkIdle(); }
  bool operationRunning() const { return link.busyDepth() > 0; }
  // The window's event pump (the GUI sets it; the command-line tool has none).
  std::function<void()> processEvents;
  // Lets the window handle its pending events, the link kept busy meanwhile.
  void letWindowRun();

 private:
  std::optional<int> selected_;
};

}  // namespace tv
