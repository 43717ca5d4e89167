// A byte-exact scripted peer: each step names the bytes the host must write
// and the bytes the target answers to them. Reads never wait: what is not
// queued simply does not come, as after a read time-out.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "link/channel.h"

namespace tv::test {

class ScriptedChannel : public Channel {
 public:
  struct Step {
    std::string write;
    std::string reply;
  };

  // The host must write exactly `write` next; then `reply` becomes readable.
  ScriptedChannel& expect(std::string write, std::string reply = {}) {
    steps_.push_back({std::move(write), std::move(reply)});
    return *this;
  }
  // Bytes the target sends on its own.
  void inject(const std::string& bytes) { input_.insert(input_.end(), bytes.begin(), bytes.end()); }
  void setAlive(bool alive) { alive_ = alive; }

  bool done() const { return steps_.empty(); }
  const std::vector<std::string>& writes() const { return writes_; }
  size_t pendingInput() const { return input_.size(); }

  bool open() override { return open_ = true; }
  bool isOpen() const override { return open_; }
  void setBaudRate(uint32_t) override {}
  void setDataCharacteristics(int, int, int) override {}
  void setTimeouts(int readMs, int) override { readTimeoutMs = readMs; }
  bool network() const override { return networked; }
  // What the host set, and whether this peer plays a network device.
  int readTimeoutMs = -1;
  bool networked = false;
  size_t queueCount() override { return input_.size(); }
  size_t read(uint8_t* dst, size_t n) override {
    size_t k = std::min(n, input_.size());
    for (size_t i = 0; i < k; ++i) {
      dst[i] = static_cast<uint8_t>(input_.front());
      input_.pop_front();
    }
    return k;
  }
  size_t write(const uint8_t* src, size_t n) override {
    std::string got(reinterpret_cast<const char*>(src), n);
    writes_.push_back(got);
    if (steps_.empty()) {
      ADD_FAILURE() << "unexpected write: " << escape(got);
      return n;
    }
    Step step = std::move(steps_.front());
    steps_.pop_front();
    EXPECT_EQ(escape(step.write), escape(got));
    inject(step.reply);
    return n;
  }
  // Once what it sent has been read, the peer closes (a server that speaks
  // and hangs up).
  bool closeAfterInput = false;
  bool alive() override { return alive_ && !(closeAfterInput && input_.empty()); }
  void close() override { open_ = false; }
  std::string id() const override { return "scripted"; }

  static std::string escape(const std::string& s) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
      if (c >= 0x20 && c < 0x7F && c != '\\') {
        out += static_cast<char>(c);
      } else {
        out += "\\x";
        out += digits[c >> 4];
        out += digits[c & 15];
      }
    }
    return out;
  }

 private:
  std::deque<Step> steps_;
  std::deque<char> input_;
  std::vector<std::string> writes_;
  bool open_ = true;
  bool alive_ = true;
};

}  // namespace tv::test
