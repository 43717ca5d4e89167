// A channel wrapper for benchmarks: keeps the time spent inside the wrapped
// channel (where the simulated target does its work) and the bytes it moved,
// so a figure can show the tool's own cost apart from the device's.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "bench/forwarding_channel.h"
#include "link/channel.h"

namespace tv::bench {

class TimedChannel : public ForwardingChannel {
 public:
  using Clock = std::chrono::steady_clock;
  explicit TimedChannel(std::unique_ptr<Channel> inner) : ForwardingChannel(std::move(inner)) {}
  Clock::duration inside{};
  uint64_t wireBytes = 0;

  size_t queueCount() override { return timed([&] { return inner().queueCount(); }); }
  size_t read(uint8_t* d, size_t n) override {
    size_t k = timed([&] { return inner().read(d, n); });
    wireBytes += k;
    return k;
  }
  size_t write(const uint8_t* s, size_t n) override {
    size_t k = timed([&] { return inner().write(s, n); });
    wireBytes += k;
    return k;
  }

 private:
  template <class F>
  size_t timed(F f) {
    auto t0 = Clock::now();
    size_t r = f();
    inside += Clock::now() - t0;
    return r;
  }
};

}  // namespace tv::bench
