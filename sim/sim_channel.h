// The in-process channel to a simulated target. No threads: write() feeds
// the target's protocol engine at once, and read() waits (sleeping the caller)
// only until the bytes asked for are readable or the read time-out has passed,
// exactly like a serial device. A held-back reply becomes readable at its time.
//
// The channel is bound to the target's link generation when it is opened: an
// unplug kills it for good (alive() false, reads and writes move nothing), and
// while the target is unplugged open() fails. After a replug a new open() works.
#pragma once

#include <memory>
#include <string>

#include "link/channel.h"
#include "sim/target.h"

namespace tv::sim {

class SimChannel : public Channel {
 public:
  explicit SimChannel(std::shared_ptr<Target> target, std::string id = "sim");
  ~SimChannel() override = default;

  bool open() override;
  std::string openError() const override {
    if (!target_) return loadError_;
    return !target_->plugged() ? "the simulated target is unplugged" : std::string();
  }
  // A channel that cannot open because its world could not be made.
  static std::unique_ptr<SimChannel> failed(std::string id, std::string loadError);
  bool isOpen() const override { return open_; }
  void setBaudRate(uint32_t) override {}
  void setDataCharacteristics(int, int, int) override {}
  void setTimeouts(int readMs, int writeMs) override;
  size_t queueCount() override;
  size_t read(uint8_t* dst, size_t n) override;
  size_t write(const uint8_t* src, size_t n) override;
  bool alive() override;
  void close() override { open_ = false; }
  std::string id() const override { return id_; }
  tv::Clock& clock() override { return target_ ? target_->clock() : tv::SteadyClock(); }

  const std::shared_ptr<Target>& target() const { return target_; }
  int readTimeoutMs() const { return readMs_; }
  int writeTimeoutMs() const { return writeMs_; }

 private:
  std::shared_ptr<Target> target_;
  std::string id_;
  std::string loadError_;
  bool open_ = false;
  uint64_t generation_ = 0;
  int readMs_ = kReadTimeoutMs;
  int writeMs_ = kWriteTimeoutMs;
};

// The shared target of the built-in world `name` (or of the snapshot file
// `name`), made on first use and kept for the life of the process, so a
// reconnect finds the same world. Null when there is no such world; `error`
// then says why.
std::shared_ptr<Target> sharedTarget(const std::string& name, std::string* error = nullptr);
// Forgets every shared target (tests start from fresh worlds).
void resetSharedTargets();

// A closed channel over `target`.
std::unique_ptr<Channel> makeSimChannel(std::shared_ptr<Target> target);
// A closed channel for "sim" or "sim:NAME" over the shared target of world
// "sim" or NAME, where NAME may also be a snapshot file; null for any other
// id or a NAME that is neither. For a file that cannot be loaded the channel
// cannot open and its openError() says why.
std::unique_ptr<Channel> makeSimChannel(const std::string& id);

// Registers makeSimChannel(id) as the device list's backend for "sim" and
// "sim:NAME". The programs call it at start-up. Dropped: the shared targets
// made from then on keep no record of the host's input (Target::received(),
// which only tests read).
enum class InputRecord { Kept, Dropped };
void installSimBackend(InputRecord record = InputRecord::Kept);

}  // namespace tv::sim
