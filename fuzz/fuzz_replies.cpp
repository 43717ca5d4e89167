// Target replies of any shape to every exchange the tool makes: the transfer
// primitives (with the realignment on noise before an echo), the supervisor's
// CPU list and receiver drain, and every operation and view that parses a
// reply ("PL", "GC", "RB", "CO", "GS", "RR" ...). See reply_modes.h for the
// input layout: operation, flags, then the byte stream the device sends.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz/reply_modes.h"

namespace {

// Gives the input bytes as the device's output; whatever the tool writes is
// taken and dropped. Once the bytes are used up the device is gone.
class ReplayChannel : public tv::Channel {
 public:
  ReplayChannel(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool open() override { return true; }
  bool isOpen() const override { return true; }
  void setBaudRate(uint32_t) override {}
  void setDataCharacteristics(int, int, int) override {}
  void setTimeouts(int, int) override {}
  size_t queueCount() override { return std::min<size_t>(size_ - pos_, 64); }
  size_t read(uint8_t* dst, size_t n) override {
    size_t k = std::min(n, size_ - pos_);
    std::memcpy(dst, data_ + pos_, k);
    pos_ += k;
    return k;
  }
  size_t write(const uint8_t*, size_t n) override { return n; }
  bool alive() override { return pos_ < size_; }
  void close() override {}
  std::string id() const override { return "replay"; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // One link for the whole run, put back to its fresh state after each input
  // (device, hooks and all): making one per input would allocate and clear
  // its two large buffers every time, which costs more than most inputs.
  static tv::Link link;
  link.DeviceHandle = std::make_unique<ReplayChannel>(data + 2, size - 2);
  fuzz::RunReplyOp(link, data[0], data[1]);
  link.reset();
  return 0;
}
