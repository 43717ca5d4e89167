// A channel that hands every operation to the channel it wraps: the base of
// the benchmarks' (and the snapshot tests') channel wrappers, which override
// only what they watch.
#pragma once

#include <memory>
#include <string>

#include "link/channel.h"

namespace tv::bench {

class ForwardingChannel : public Channel {
 public:
  explicit ForwardingChannel(std::unique_ptr<Channel> inner) : inner_(std::move(inner)) {}

  bool open() override { return inner_->open(); }
  bool isOpen() const override { return inner_->isOpen(); }
  void setBaudRate(uint32_t b) override { inner_->setBaudRate(b); }
  void setDataCharacteristics(int w, int s, int p) override { inner_->setDataCharacteristics(w, s, p); }
  void setTimeouts(int r, int w) override { inner_->setTimeouts(r, w); }
  size_t queueCount() override { return inner_->queueCount(); }
  size_t read(uint8_t* d, size_t n) override { return inner_->read(d, n); }
  size_t write(const uint8_t* s, size_t n) override { return inner_->write(s, n); }
  bool alive() override { return inner_->alive(); }
  void close() override { inner_->close(); }
  std::string id() const override { return inner_->id(); }

 protected:
  Channel& inner() { return *inner_; }

 private:
  std::unique_ptr<Channel> inner_;
};

}  // namespace tv::bench
