#include "link/supervisor.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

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
  // Bounded: a peer that never stops sending cannot hold the tick.
  for (int round = 0; round < 64; ++round) {
    size_t waiting = link_.DeviceHandle ? link_.DeviceHandle->queueCount() : 0;
    if (waiting == 0) break;
    size_t got = link_.ReadRaw(0, std::min(waiting, kLinkBufferSize - 1));
    total += got;
    if (got == 0) break;
    wakeInput_.append(reinterpret_cast<const char*>(link_.RxBuffer.data()), got);
    if (wakeInput_.size() > 256) wakeInput_.erase(0, wakeInput_.size() - 256);
  }
  return total;
}

void Supervisor::linkLost() {
  link_.closeDevice();
  clearTree();
  disconnected();
  ConnectionState = Disconnected;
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
      link_.closeDevice();
      std::string error;
      auto channel = makeChannel ? makeChannel(deviceId, &error) : DeviceFactory::instance().make(deviceId, &error);
      if (!channel || !channel->open()) {
        const std::string reason = channel ? channel->openError() : error;
        busy_ = channel && channel->openBusy();
        openError_ = "Cannot open device " + deviceId + (reason.empty() ? "" : ": " + reason);
        // Said once, not at every retry.
        if (openError_ != loggedOpenError_) log_.addLine(openError_);
        loggedOpenError_ = openError_;
        return;
      }
      // A busy server's words stay until a target answers, and are logged once.
      if (!busy_) {
        openError_.clear();
        loggedOpenError_.clear();
      }
      lostError_.clear();
      wakeInput_.clear();
      prompted_ = false;
      channel->setBaudRate(kLinkBaudRate);
      channel->setDataCharacteristics(8, 0, 0);
      // A network device gets its longer time-out and one more try of a read
      // whose reply did not come in time; a serial line neither.
      channel->setTimeouts(channel->network() ? networkReadTimeoutMs : kReadTimeoutMs, kWriteTimeoutMs);
      link_.ReadRetries = channel->network() ? 1 : 0;
      link_.DeviceHandle = std::move(channel);
      // Reopened while a busy server keeps saying so: nothing new to tell.
      if (!busy_) log_.addLine("Device " + deviceId + " opened");
      ConnectionState = PortOpened;
      return;
    }
    case PortOpened: {
      setStatus(kStatusPortOpened);
      // The target is awake once its prompt answers ours; anything else that
      // comes (a message of a serial server, noise, output of a program that
      // ran before) is kept to be quoted, never taken as the answer.
      const size_t got = drainInput() + std::exchange(awaited_, 0);
      if (prompted_ && wakeInput_.find("\r\n>") != std::string::npos) {
        wakeInput_.clear();
        if (busy_) openError_.clear();
        busy_ = false;
        ConnectionState = TargetAnswered;
        return;
      }
      if (link_.checkLost()) {
        // Words and then a closed connection: a serial server that will not
        // give this connection its device (another one holds it).
        std::string words(wakeInput_);
        while (!words.empty() && (words.back() == '\r' || words.back() == '\n' || words.back() == ' ')) words.pop_back();
        if (!words.empty()) {
          busy_ = true;
          const size_t colon = deviceId.find(':');
          const std::string where = colon == std::string::npos ? deviceId : deviceId.substr(colon + 1);
          openError_ = "Cannot open device " + deviceId + ": the serial server at " + where +
                       " says its device is in use by another connection: \"" + QuoteBytes(words, 200) + "\"";
          if (openError_ != loggedOpenError_) log_.addLine(openError_);
          loggedOpenError_ = openError_;
        } else {
          lostError_ = link_.lostReason();
        }
        linkLost();
        return;
      }
      if (got == 0) {
        static const uint8_t prompt[2] = {' ', '\r'};
        link_.WriteRaw(prompt, sizeof prompt);
        prompted_ = true;
      }
      return;
    }
    case TargetAnswered: {
      uint8_t cpu = 0;
      if (!link_.ReadObject(systemRegistersSelector, 8, 1, CpuRoute::Attached(), &cpu)) {
        if (link_.connectionLost()) {
          lostError_ = link_.lostReason();
          linkLost();
        }
        return;
      }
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
      if (!link_.DeviceHandle || link_.connectionLost() || !link_.DeviceHandle->alive()) {
        // The device has gone: forget it and start over.
        link_.DeviceHandle.reset();
        link_.closeDevice();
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
  if (link_.Exchange("CL \r", CpuRoute::Attached(), 23) < 23) return false;
  // "\n" after the 4-character echo, then 16 hex digits, the length of the
  // list that follows, and "\r\n".
  std::string_view head(reinterpret_cast<const char*>(link_.RxBuffer.data()), 23);
  const std::string_view digits = head.substr(5, 16);
  if (head[4] != '\n' || !IsHexDigits(digits) || head.substr(21, 2) != "\r\n") {
    link_.noteFailure(LinkFault::Garbled, "CL", "\"" + QuoteBytes(head.substr(4)) + "\" is not a list length");
    return false;
  }
  const uint64_t n = HexToInt64(digits);
  if (n == 0) {
    // The status byte.
    if (link_.ReadRaw(0, 1) < 1) {
      link_.noteFailure(LinkFault::NoReply, "CL", "the status byte of the empty CPU list did not come");
      return false;
    }
    return true;
  }
  // Each other CPU as "hh\r\n", the last as "hh\r" and the status byte: 4
  // bytes a CPU, and at most 255 other CPUs.
  if (n % 4 != 0 || n / 4 > 255) {
    link_.noteFailure(LinkFault::Garbled, "CL", "a CPU list of " + std::to_string(n) + " bytes is not a list of CPUs");
    return false;
  }
  if (link_.ReadRaw(0, n) < n) {
    link_.noteFailure(LinkFault::NoReply, "CL", "the CPU list did not come whole");
    return false;
  }
  const uint8_t* list = link_.RxBuffer.data();
  std::vector<uint8_t> found;
  for (size_t at = 0; at < n; at += 4) {
    const bool last = at + 4 == n;
    const std::string_view entry(reinterpret_cast<const char*>(list) + at, 4);
    const bool hex = IsHexDigits(entry.substr(0, 2));
    const bool end = last ? entry[2] == '\r' && IsStatusByte(static_cast<uint8_t>(entry[3])) : entry.substr(2) == "\r\n";
    if (!hex || !end) {
      link_.noteFailure(LinkFault::Garbled, "CL", "the CPU list entry \"" + QuoteBytes(entry) + "\" is not a CPU number");
      return false;
    }
    found.push_back(static_cast<uint8_t>(HexToInt64(entry.substr(0, 2))));
  }
  size_t count = 1;
  for (uint8_t cpu : found) {
    if (count >= link_.CpuList.size()) break;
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
  busy_ = false;
  loggedOpenError_.clear();
  ConnectionState = Disconnected;
}

void Supervisor::shutdown() { link_.closeDevice(); }

ConnectionStateValue Supervisor::connect(int timeoutMs, int stepMs) {
  // The deadline is on the clock of the device being opened, which the
  // first tick opens.
  ConnectionStateValue last = ConnectionState;
  tick();
  const auto deadline = link_.clock().now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // A tick that moved the connection on is followed by the next at once.
    const bool moved = ConnectionState != last;
    last = ConnectionState;
    if (ConnectionState == Connected) break;
    // The open failed, or the link went away: over, unless a serial server
    // only said its device is busy for now.
    if (ConnectionState == Disconnected && !busy_) break;
    Clock& clock = link_.clock();
    const auto now = clock.now();
    if (now >= deadline) break;
    const int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count());
    if (ConnectionState == PortOpened && prompted_) {
      // The prompt went out: wait for its answer, which a read returns as
      // soon as it comes, rather than for a fixed pause. A device whose
      // reads do not wait gets the pause, so that time moves on.
      if (!awaitInput(std::min(left, kReadTimeoutMs)) && clock.now() == now) clock.sleepMs(std::min(left, stepMs));
    } else if (ConnectionState == Disconnected || (ConnectionState == TargetAnswered && !moved)) {
      // A busy server or a CPU number that did not come: a pause before the
      // next try, so that nothing spins.
      clock.sleepMs(std::min(left, stepMs));
    }
    tick();
  }
  return ConnectionState;
}

bool Supervisor::awaitInput(int waitMs) {
  Channel* device = link_.DeviceHandle.get();
  if (!device || waitMs <= 0) return false;
  const int readMs = device->network() ? networkReadTimeoutMs : kReadTimeoutMs;
  device->setTimeouts(waitMs, kWriteTimeoutMs);
  const size_t got = link_.ReadRaw(0, 1);
  device->setTimeouts(readMs, kWriteTimeoutMs);
  if (got > 0) wakeInput_.append(reinterpret_cast<const char*>(link_.RxBuffer.data()), got);
  awaited_ += got;
  return got > 0;
}

}  // namespace tv
