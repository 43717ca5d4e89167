// Time for the link and everything above it. Every time-out, pause and poll
// reads the time and waits through a Clock, never through the host's clock
// directly, so the same code runs in real time against a device and in
// virtual time in tests and fuzz targets, where a time-out costs no wall time.
//
// The channel owns the time of its device (Channel::clock()): real devices
// run on the host's steady clock; a simulated target may run on a virtual
// clock, which moves only when someone waits on it.
#pragma once

#include <atomic>
#include <chrono>

namespace tv {

class Clock {
 public:
  using duration = std::chrono::steady_clock::duration;
  using time_point = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  virtual time_point now() const = 0;
  // Returns once now() has reached `t` (at once when it already has). A
  // clock that cannot move (a frozen test clock) may return earlier: callers
  // that wait in a loop check now() again and give up when it did not move.
  virtual void sleepUntil(time_point t) = 0;
  void sleepFor(duration d) { sleepUntil(now() + d); }
  void sleepMs(int milliseconds) { sleepFor(std::chrono::milliseconds(milliseconds)); }
};

// The host's steady clock with real waits; one for the whole process.
Clock& SteadyClock();

// Virtual time: now() stands still until somebody waits, and a wait moves it
// to the end of the wait at once. It starts an hour after the epoch, so that
// "now minus a few seconds" is a valid time. Safe to read from any thread.
class VirtualClock final : public Clock {
 public:
  VirtualClock() = default;
  time_point now() const override { return time_point(duration(ticks_.load())); }
  void sleepUntil(time_point t) override { advanceTo(t); }
  void advance(duration d) { advanceTo(now() + d); }
  void advanceTo(time_point t) {
    auto cur = ticks_.load();
    const auto want = t.time_since_epoch().count();
    while (want > cur && !ticks_.compare_exchange_weak(cur, want)) {
    }
  }

 private:
  std::atomic<duration::rep> ticks_{std::chrono::duration_cast<duration>(std::chrono::hours(1)).count()};
};

}  // namespace tv
