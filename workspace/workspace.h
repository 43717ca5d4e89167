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
  // The CPU number of the selected tree node; the attached CPU until one is
  // chosen. Choosing one sets the link's CurrentPrefix.
  int selectedCpu() const;
  void selectCpu(int cpu);
  // The routing prefix for `cpu` ("" for the attached CPU).
  std::string prefixFor(int cpu) const { return RoutingPrefixFor(cpu, link.LocalCpu); }
  const std::string& prefix() const { return link.CurrentPrefix; }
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
  [[nodiscard]] BusyLease busy() { return BusyLease(link); }
  bool idle() const { return link.LinkIdle(); }
  bool operationRunning() const { return link.busyDepth() > 0; }
  // The window's event pump (the GUI sets it; the command-line tool has none).
  std::function<void()> processEvents;
  // Lets the window handle its pending events, the link kept busy meanwhile.
  void letWindowRun();

 private:
  int selectedCpu_ = -1;
};

}  // namespace tv
