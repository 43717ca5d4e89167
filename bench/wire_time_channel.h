// A channel wrapper that puts the wire's time on a virtual clock: every byte
// written or read moves the clock by the time it takes at 921600 baud 8-N-1,
// and each write (each exchange's command) by a turnaround when one is given,
// as a bridge adds, so a capture's own clock shows what the same exchanges
// take on the serial line, and its time estimate can be held against that.
// The simulated target under it must run on the same clock. The snapshot
// tests use it too.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "bench/forwarding_channel.h"
#include "link/channel.h"
#include "link/clock.h"

namespace tv::bench {

class WireTimeChannel : public ForwardingChannel {
 public:
  WireTimeChannel(std::unique_ptr<Channel> inner, VirtualClock& clock,
                  std::chrono::microseconds turnaround = std::chrono::microseconds(0))
      : ForwardingChannel(std::move(inner)), clock_(clock), turnaround_(turnaround) {}
  uint64_t wireBytes = 0;

  size_t read(uint8_t* d, size_t n) override { return moved(inner().read(d, n)); }
  size_t write(const uint8_t* s, size_t n) override {
    clock_.advance(turnaround_);
    return moved(inner().write(s, n));
  }
  Clock& clock() override { return clock_; }

 private:
  size_t moved(size_t n) {
    wireBytes += n;
    // Ten bits a character; the fraction of a tick is carried to the next bytes.
    carry_ += static_cast<double>(n) * 10.0 / kLinkBaudRate * 1e9;
    const auto whole = static_cast<int64_t>(carry_);
    carry_ -= static_cast<double>(whole);
    clock_.advance(std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(whole)));
    return n;
  }
  VirtualClock& clock_;
  std::chrono::microseconds turnaround_;
  double carry_ = 0;
};

}  // namespace tv::bench
