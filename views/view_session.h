// How far a view got is an Outcome: done (every exchange answered in full),
// partial (shown, but some rows or lines are missing or marked; no bytes
// counted) or failed (stopped at its first read: nothing, or only the
// titles, to show).
//
// What every system state view works with: the link, the routing prefix of
// the CPU it shows, the receiver check it runs before each command (or group
// of object reads), and a progress callback for the long builds.
//
// A view holds a BusyLease from its start to its end, on every path; the
// receiver check inside it nests its own lease, so a long build that lets the
// window process events between exchanges never looks idle to a timer-driven
// sampler.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "link/link.h"
#include "link/outcome.h"

namespace tv {

// Called after each step of a long build with (done, total); returning false
// stops the build (the rest is left unread and marked).
using ViewProgress = std::function<bool(uint64_t done, uint64_t total)>;

struct ViewSession {
  ViewSession(Link& l, CpuRoute routingPrefix) : link(l), prefix(routingPrefix) {}

  Link& link;
  CpuRoute prefix;                    // the route to the CPU on show
  std::function<void()> receiver;     // CheckReceiver; nothing runs when empty
  ViewProgress progress;              // optional

  // Runs the receiver check.
  void checkReceiver() const {
    if (receiver) receiver();
  }
  // Reports progress; false when the build is to stop.
  bool report(uint64_t done, uint64_t total) const { return !progress || progress(done, total); }
};


}  // namespace tv
