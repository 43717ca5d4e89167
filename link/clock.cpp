/*
 * Provides the process-wide real-time clock, built on first use; its waits block the calling
 * thread.
 */
#include "link/clock.h"

#include <thread>

namespace tv {

namespace {

class HostSteadyClock final : public Clock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }
  void sleepUntil(time_point t) override { std::this_thread::sleep_until(t); }
};

}  // namespace

Clock& SteadyClock() {
  static HostSteadyClock clock;
  return clock;
}

}  // namespace tv
