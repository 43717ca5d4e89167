/*
 * Drives a connection from closed device to polled target, one state per tick, so a step that gets
 * no answer is simply tried again by the next tick. Opening hands the channel to the link, and
 * later steps talk through the link and its shared receive buffer. A lost device or a restart
 * leads back to the disconnected state, whose tick clears what the last connection left. connect()
 * runs the same ticks in a loop for callers without a timer.
 */
#include "link/supervisor.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "link/text_parse.h"

namespace tv {

Supervisor::Supervisor(Link& link, MessageLog& log) : link_(link), log_(log) {}

void Supervisor::setStatus(const std::string& text) {
  status_ = text;
  if (onStatus) onStatus(status_);
}

void Supervisor::clearTree() {
  // The disconnected state comes here at every tick; the callback fires only when there were CPUs
  // to remove.
  if (cpus_.empty()) return;
  cpus_.clear();
  if (onTreeCleared) onTreeCleared();
}

void Supervisor::addCpu(uint8_t cpu) {
  cpus_.push_back(cpu);
  if (onCpuAdded) onCpuAdded(cpu);
}

void Supervisor::disconnected() {
  for (const auto& listener : disconnectListeners_) listener();
}

size_t Supervisor::drainInput() {
  size_t total = 0;
  for (;;) {
    size_t waiting = link_.DeviceHandle ? link_.DeviceHandle->queueCount() : 0;
    if (waiting == 0) break;
    // Each read starts at buffer offset 0 and overwrites the one before: the input is discarded
    // and only its amount counts.
    size_t got = link_.ReadRaw(0, std::min(waiting, kLinkBufferSize - 1));
    total += got;
    if (got == 0) break;
  }
  return total;
}

void Supervisor::tick() {
  ++ticks_;
  switch (ConnectionState) {
    case Disconnected: {
      clearTree();
      setStatus(kStatusNoConnections);
      disconnected();
      link_.CpuList.fill(0);
      if (deviceId.empty()) return;
      // Closed before the new channel is made, as the same device may be about to be opened again.
      link_.closeDevice();
      std::string error;
      auto channel = makeChannel ? makeChannel(deviceId, &error) : DeviceFactory::instance().make(deviceId, &error);
      if (!channel || !channel->open()) {
        const std::string reason = channel ? channel->openError() : error;
        openError_ = "Cannot open device " + deviceId + (reason.empty() ? "" : ": " + reason);
        // Said once, not at every retry.
        if (openError_ != loggedOpenError_) log_.addLine(openError_);
        loggedOpenError_ = openError_;
        return;
      }
      openError_.clear();
      loggedOpenError_.clear();
      channel->setBaudRate(kLinkBaudRate);
      channel->setDataCharacteristics(8, 0, 0);
      // A network device gets its longer time-out and one more try of a read
      // whose reply did not come in time; a serial line neither.
      channel->setTimeouts(channel->network() ? networkReadTimeoutMs : kReadTimeoutMs, kWriteTimeoutMs);
      link_.ReadRetries = channel->network() ? 1 : 0;
      link_.DeviceHandle = std::move(channel);
      log_.addLine("Device " + deviceId + " opened");
      ConnectionState = PortOpened;
      return;
    }
    case PortOpened: {
      setStatus(kStatusPortOpened);
      // The prompt's answer is looked for on the next tick, not waited for here. Input already
      // waiting counts as an answer too.
      if (drainInput() > 0) {
        ConnectionState = TargetAnswered;
      } else {
        static const uint8_t prompt[2] = {' ', '\r'};
        link_.WriteRaw(prompt, sizeof prompt);
      }
      return;
    }
    case TargetAnswered: {
      uint8_t cpu = 0;
      // One byte at offset 8 gives the CPU number. On failure the state stays, so the next tick
      // asks again.
      if (!link_.ReadObject(systemRegistersSelector, 8, 1, CpuRoute::Attached(), &cpu)) return;
      link_.LocalCpu = cpu;
      link_.CpuList.fill(0);
      link_.CpuList[0] = cpu;
      addCpu(cpu);
      cpuListRead_ = readCpuList();
      if (!cpuListRead_) log_.addLine("The CPU list could not be read: only CPU " + Hex(cpu, 2) + " is shown");
      ConnectionState = Connected;
      setStatus(kStatusConnected);
      return;
    }
    case Connected: {
      if (!link_.DeviceHandle || !link_.DeviceHandle->alive()) {
        // The device has gone: forget it and start over.
        link_.DeviceHandle.reset();
        clearTree();
        disconnected();
        if (onDeviceLost) onDeviceLost();
        ConnectionState = Disconnected;
        return;
      }
      CheckReceiver();
      for (const auto& listener : tickListeners_) listener();
      return;
    }
    default:
      ConnectionState = Disconnected;
      return;
  }
}

bool Supervisor::readCpuList() {
  // 23 characters are the 5 before the length, its 16 digits and 2 more.
  if (link_.Exchange("CL \r", CpuRoute::Attached(), 23) < 23) return false;
  // The 4-character echo and one more character, then 16 hex digits: the
  // length of the list that follows.
  std::string_view head(reinterpret_cast<const char*>(link_.RxBuffer.data()), 23);
  const uint32_t n = static_cast<uint32_t>(HexToInt64(head.substr(5, 16)) & 0xFFFFFFFFu);
  if (n == 0) {
    link_.ReadRaw(0, 1);  // the status byte
    return true;
  }
  // A length the buffer cannot hold is not a list this tool can read.
  if (n >= kLinkBufferSize) return false;
  if (link_.ReadRaw(0, n) < n) return false;
  // The terminator replaces the last byte read, so n = 9 leaves 8 characters: two entries of 4,
  // each starting with 2 hex digits.
  link_.RxBuffer[n - 1] = 0;
  std::string text(reinterpret_cast<const char*>(link_.RxBuffer.data()));
  // Slot 0 already holds the attached CPU.
  size_t count = 1;
  while (!text.empty() && count < link_.CpuList.size()) {
    const uint8_t cpu = static_cast<uint8_t>(HexToInt64(std::string_view(text).substr(0, 2)));
    text.erase(0, std::min<size_t>(4, text.size()));
    // addCpu() extends cpus_, so a number repeated in the list is skipped the second time. Once
    // CpuList is full, the remaining entries are ignored.
    const bool known = std::find(cpus_.begin(), cpus_.end(), cpu) != cpus_.end();
    if (cpu != link_.LocalCpu && !known) {
      addCpu(cpu);
      link_.CpuList[count++] = cpu;
    }
  }
  return true;
}

void Supervisor::CheckReceiver() {
  // Held to the end of the method, so it also spans the event signal and the log calls.
  BusyLease busy(link_);
  size_t got = 0;
  if (link_.DeviceHandle) {
    size_t waiting = link_.DeviceHandle->queueCount();
    // One chunk per call; whatever exceeds the buffer waits for the next tick.
    if (waiting > 0) got = link_.ReadRaw(0, std::min(waiting, kLinkBufferSize - 1));
  }
  if (got > 0) {
    const std::string text(reinterpret_cast<const char*>(link_.RxBuffer.data()));  // up to the first NUL
    if (text.find(static_cast<char>(EventMarker)) != std::string::npos) {
      link_.signalEvent();
    } else if (!text.empty() && text[0] == '\b') {
      log_.backspace();
    } else {
      log_.append(text);
    }
  }
}

void Supervisor::restart() {
  link_.closeDevice();
  // Lets the same open failure be logged again after a restart. The tree and listeners are left to
  // the next tick.
  loggedOpenError_.clear();
  ConnectionState = Disconnected;
}

void Supervisor::shutdown() { link_.closeDevice(); }

ConnectionStateValue Supervisor::connect(int timeoutMs, int stepMs) {
  // The deadline is on the clock of the device being opened, which the
  // first tick opens.
  tick();
  const auto deadline = link_.clock().now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (ConnectionState == Connected) break;
    if (ConnectionState == Disconnected) break;  // the open failed
    Clock& clock = link_.clock();
    // Checked before the pause, so the call can overrun timeoutMs by one pause and one tick.
    if (clock.now() >= deadline) break;
    clock.sleepMs(stepMs);
    tick();
  }
  return ConnectionState;
}

}  // namespace tv
