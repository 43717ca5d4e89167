// The connection supervisor: a four-state machine ticked every 500 ms by the
// GUI's timer or by the command-line tool's loop. It opens the chosen device,
// wakes the target, learns the attached CPU and the other CPUs, then watches
// that the device stays and drains unsolicited target output into the log.
// Everything it has to show (status texts, log lines, CPU branches, the loss
// of the device) reaches the front end as data through the callbacks.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "link/link.h"
#include "link/message_log.h"

namespace tv {

enum ConnectionStateValue : int {
  Disconnected = 0,
  PortOpened = 1,
  TargetAnswered = 2,
  Connected = 3,
};

inline constexpr const char* kStatusNoConnections = "No connections";
inline constexpr const char* kStatusPortOpened = "Port opened";
inline constexpr const char* kStatusConnected = "Tessvane connected to the processor system";

class Supervisor {
 public:
  Supervisor(Link& link, MessageLog& log);

  // The stored device identification ("Device" in the settings).
  std::string deviceId;
  // Selector of the system register block (the CPU number is its byte 8).
  uint32_t systemRegistersSelector = 3;
  // The read time-out of a network device; serial devices keep kReadTimeoutMs.
  int networkReadTimeoutMs = kNetworkReadTimeoutMs;

  ConnectionStateValue ConnectionState = Disconnected;
  const std::string& statusText() const { return status_; }
  // CPU numbers of the branches, in the order they were added.
  const std::vector<uint8_t>& cpus() const { return cpus_; }

  // Makes the channel for deviceId; the device factory when unset.
  std::function<std::unique_ptr<Channel>(const std::string& id, std::string* error)> makeChannel;

  // Front-end callbacks; all optional.
  std::function<void()> onTreeCleared;
  std::function<void(uint8_t cpu)> onCpuAdded;
  std::function<void(const std::string&)> onStatus;
  // The device went away in the connected state: hide every data view.
  std::function<void()> onDeviceLost;

  // One step of the supervisor.
  void tick();
  // Runs at the end of every tick in the connected state, after the
  // receiver check (a listener may exchange: nothing else is under way).
  void addTickListener(std::function<void()> listener) { tickListeners_.push_back(std::move(listener)); }
  // Runs whenever the supervisor is without a connection: at every step in
  // the disconnected state and when the device is lost. What was chosen
  // among the CPUs of the last connection is to be forgotten there.
  void addDisconnectListener(std::function<void()> listener) { disconnectListeners_.push_back(std::move(listener)); }
  // How many steps have run.
  uint64_t ticks() const { return ticks_; }
  // Drains unsolicited input into the log; a chunk holding the event marker
  // triggers the event fetch instead.
  void CheckReceiver();
  // Closes the device and starts again from the disconnected state (after a
  // new device was chosen).
  void restart();
  // Closes the device (shut-down).
  void shutdown();

  // Ticks until connected, the device fails to open, or `timeoutMs` passes.
  // After the wake-up prompt it waits for the answer to come (no fixed
  // pause); a busy server or a failed CPU number read pauses `stepMs`
  // before the next try. Returns the state reached.
  ConnectionStateValue connect(int timeoutMs, int stepMs = 20);
  // Whether the last connection read the target's CPU list whole.
  bool cpuListRead() const { return cpuListRead_; }
  // "Cannot open device X: reason" when the last open failed (the log gets
  // it once), empty otherwise.
  const std::string& openError() const { return openError_; }
  // An open or wake-up since the last restart met a serial server whose
  // device another connection holds, and no target has answered since;
  // openError() quotes what the server said. connect() tries again until
  // its time-out.
  bool serverBusy() const { return busy_; }
  // What came in answer to the wake-up prompt that was not the target's
  // prompt (at most the last 256 bytes): quoted when the target never answers.
  const std::string& wakeInput() const { return wakeInput_; }
  // Why the last connection attempt lost its link ("" when it did not).
  const std::string& lostError() const { return lostError_; }

 private:
  void setStatus(const std::string& text);
  void clearTree();
  void addCpu(uint8_t cpu);
  // False when the list did not come whole (the connection is made with
  // the CPUs known so far, and the log says so).
  bool readCpuList();
  size_t drainInput();
  void disconnected();

  Link& link_;
  MessageLog& log_;
  std::string status_;
  std::string openError_;
  std::string loggedOpenError_;
  // Gives up the link that went away during the connection's set-up.
  void linkLost();
  // Waits up to `waitMs` for the first byte of an answer (kept in
  // wakeInput_); true when one came.
  bool awaitInput(int waitMs);
  bool cpuListRead_ = false;
  bool busy_ = false;
  bool prompted_ = false;
  size_t awaited_ = 0;  // bytes awaitInput() took since the last tick
  std::string wakeInput_;
  std::string lostError_;
  uint64_t ticks_ = 0;
  std::vector<uint8_t> cpus_;
  std::vector<std::function<void()>> tickListeners_;
  std::vector<std::function<void()>> disconnectListeners_;
};

}  // namespace tv
