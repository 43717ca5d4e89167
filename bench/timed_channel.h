// A channel wrapper for benchmarks: keeps the time spent inside the wrapped
// channel (where the simulated target does its work) and the bytes it moved,
// so a figure can show the tool's own cost apart from the device's.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "link/channel.h"

namespace tv::bench {

class TimedChannel : public Channel {
 public:
  using Clock = std::chrono::steady_clock;
  explicit TimedChannel(std::unique_ptr<Channel> inner) : inner_(std::move(inner)) {}
  Clock::duration inside{};
  uint64_t wireBytes = 0;

  bool open() override { return inner_->open(); }
  bool isOpen() const override { return inner_->isOpen(); }
  void setBaudRate(uint32_t b) override { inner_->setBaudRate(b); }
  void setDataCharacteristics(int w, int s, int p) override { inner_->setDataCharacteristics(w, s, p); }
  void setTimeouts(int r, int w) override { inner_->setTimeouts(r, w); }
  size_t queueCount() override { return timed([&] { return inner_->queueCount(); }); }
  size_t read(uint8_t* d, size_t n) override {
    size_t k = timed([&] { return inner_->read(d, n); });
    wireBytes += k;
    return k;
  }
  size_t write(const uint8_t* s, size_t n) override {
    size_t k = timed([&] { return inner_->write(s, n); });
    wireBytes += k;
    return k;
  }
  bool alive() override { return inner_->alive(); }
  void close() override { inner_->close(); }
  std::string id() const override { return inner_->id(); }

 private:
  template <class F>
  size_t timed(F f) {
    auto t0 = Clock::now();
    size_t r = f();
    inside += Clock::now() - t0;
    return r;
  }
  std::unique_ptr<Channel> inner_;
};

}  // namespace tv::bench
