/*
 * Ties the host's channel interface to a Target in the same process and hands out such channels by
 * id. An id passes through makeSimChannel() to sharedTarget(), which loads a world once and keeps
 * it in a map, so all channels of one name talk to the same device. The map and the record setting
 * are process-wide and guarded by one mutex; the channel's own calls take no lock. Bytes move only
 * after open() has noted the target's generation.
 */
#include "sim/sim_channel.h"

#include <filesystem>
#include <map>
#include <mutex>

namespace tv::sim {

SimChannel::SimChannel(std::shared_ptr<Target> target, std::string id)
    : target_(std::move(target)), id_(std::move(id)) {}

bool SimChannel::open() {
  if (!target_ || !target_->plugged()) return false;
  open_ = true;
  generation_ = target_->generation();
  return true;
}

void SimChannel::setTimeouts(int readMs, int writeMs) {
  readMs_ = readMs < 0 ? 0 : readMs;
  writeMs_ = writeMs < 0 ? 0 : writeMs;
}

// open_ comes first in the test: it turns true only with a target present, so the null target of a
// failed() channel is not dereferenced.
bool SimChannel::alive() { return open_ && target_->plugged() && target_->generation() == generation_; }

size_t SimChannel::queueCount() { return alive() ? target_->readable() : 0; }

size_t SimChannel::read(uint8_t* dst, size_t n) {
  if (n == 0 || !alive()) return 0;
  tv::Clock& clock = target_->clock();
  const Clock::time_point deadline = clock.now() + std::chrono::milliseconds(readMs_);
  size_t done = 0;
  for (;;) {
    Clock::time_point now = clock.now();
    // One reading of the time serves the whole round, so a byte that falls due just after it is
    // still reported by nextReady().
    done += target_->read(dst + done, n - done, now);
    if (done == n || !alive()) return done;
    // Wait until the next held-back byte comes or the time-out ends the read.
    if (now >= deadline) return done;
    auto next = target_->nextReady(now);
    // With 500 ms left and the next byte due in 200 ms, the sleep is 200 ms.
    Clock::time_point wake = next && *next < deadline ? *next : deadline;
    clock.sleepUntil(wake);
    if (clock.now() == now) return done;  // a clock that cannot move: the time-out is up
  }
}

size_t SimChannel::write(const uint8_t* src, size_t n) {
  if (!alive()) return 0;
  target_->receive(src, n);
  return n;
}

namespace {

std::mutex& sharedMutex() {
  static std::mutex m;
  return m;
}

InputRecord& sharedRecord() {
  static InputRecord record = InputRecord::Kept;
  return record;
}

std::map<std::string, std::shared_ptr<Target>>& sharedTargets() {
  static std::map<std::string, std::shared_ptr<Target>> targets;
  return targets;
}

}  // namespace

std::unique_ptr<SimChannel> SimChannel::failed(std::string id, std::string loadError) {
  auto channel = std::make_unique<SimChannel>(nullptr, std::move(id));
  channel->loadError_ = std::move(loadError);
  return channel;
}

std::shared_ptr<Target> sharedTarget(const std::string& name, std::string* error) {
  // Held during the load as well, so two callers cannot make two targets of one name.
  std::lock_guard<std::mutex> lock(sharedMutex());
  auto& targets = sharedTargets();
  auto it = targets.find(name);
  if (it != targets.end()) return it->second;
  auto target = Target::load(name, error);
  // A failed load is not stored; the next call tries again.
  if (target) {
    target->setRecording(sharedRecord() == InputRecord::Kept);
    targets.emplace(name, target);
  }
  return target;
}

void resetSharedTargets() {
  std::lock_guard<std::mutex> lock(sharedMutex());
  sharedTargets().clear();
}

std::unique_ptr<Channel> makeSimChannel(std::shared_ptr<Target> target) {
  if (!target) return nullptr;
  // The id is built before the target is moved away below.
  std::string id = target->world().name() == "sim" ? "sim" : "sim:" + target->world().name();
  return std::make_unique<SimChannel>(std::move(target), std::move(id));
}

std::unique_ptr<Channel> makeSimChannel(const std::string& id) {
  std::string name;
  if (id == "sim") {
    name = "sim";
  } else if (id.rfind("sim:", 0) == 0) {
    name = id.substr(4);
  } else {
    return nullptr;
  }
  std::string error;
  auto target = sharedTarget(name, &error);
  if (!target) {
    // A file that is there but cannot be served says why; an unknown name is no channel.
    std::error_code ec;
    if (name.empty() || !std::filesystem::exists(name, ec)) return nullptr;
    return SimChannel::failed(id, error);
  }
  return std::make_unique<SimChannel>(std::move(target), id);
}

void installSimBackend(InputRecord record) {
  {
    std::lock_guard<std::mutex> lock(sharedMutex());
    sharedRecord() = record;
  }
  DeviceFactory::instance().setSimBackend(
      [](const std::string& id) -> std::unique_ptr<Channel> { return makeSimChannel(id); });
}

}  // namespace tv::sim
