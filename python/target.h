// A connected target for Python: one session of the tool (link, supervisor,
// settings) and the operations of the command-line tool over the same cores.
// Every exchange runs with the GIL released and under the target's own lock,
// so other Python threads run meanwhile and two threads never interleave
// commands on one link.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "python/errors.h"
#include "ops/file_transfer.h"
#include "settings/settings.h"
#include "views/tree_nodes.h"
#include "views/view_session.h"
#include "workspace/workspace.h"

namespace tv::py {

namespace pyb = pybind11;

// A verdict of the core as the module's Outcome: the one mapping, raised
// with raiseFor().
Outcome fromCore(const tv::Outcome& o);

struct ConnectOptions {
  std::string device;
  std::optional<std::string> settingsFile;
  std::optional<bool> binary;
  std::optional<int32_t> blockSize;
  std::optional<int> timeoutMs;
};

class Target {
 public:
  explicit Target(const ConnectOptions& options);
  ~Target();
  Target(const Target&) = delete;
  Target& operator=(const Target&) = delete;

  void close();
  // False once closed, and once the connection was lost (nothing more is
  // sent then: every call raises LinkError with the loss).
  bool isOpen() const;
  std::string device() const;
  bool binary() const;
  int32_t blockSize() const;
  int attachedCpu() const;
  pyb::list cpus() const;

  // Objects.
  int64_t length(uint32_t selector, std::optional<int> cpu);
  pyb::bytes read(uint32_t selector, uint32_t offset, std::optional<uint64_t> count, std::optional<int> cpu,
                  const pyb::object& progress);
  uint64_t write(uint32_t selector, uint32_t offset, const pyb::bytes& data, std::optional<int> cpu, bool verify,
                 const pyb::object& progress);

  // Views.
  pyb::list tree(std::optional<int> cpu);
  pyb::dict registers(std::optional<int> cpu);
  pyb::list descriptorTable(std::optional<int> cpu, const pyb::object& progress);
  pyb::list processes(std::optional<int> cpu);
  pyb::dict status(std::optional<int> cpu);
  pyb::dict interruptTable(std::optional<int> cpu);
  pyb::dict errorLog(std::optional<int> cpu, bool keep);
  // The object views of the browser: "pso", "process", "exports", "imports".
  pyb::list objectView(const std::string& view, uint32_t selector, std::optional<std::string> name,
                       std::optional<int> cpu);
  pyb::list breakpointEvents();
  // A raw command line, never routed; what came back within the read time-out.
  pyb::bytes send(const std::string& text);

  // Objects.
  pyb::dict deleteObject(uint32_t selector, std::optional<int> cpu);

  // Processes, by the selector of their code object.
  pyb::dict createProcess(uint32_t selector, uint32_t parameter, std::optional<int> cpu);
  pyb::dict runProcess(uint32_t selector, uint32_t parameter, std::optional<int> cpu);
  pyb::dict stopProcess(uint32_t selector, std::optional<int> cpu);
  pyb::dict killProcess(uint32_t selector, std::optional<int> cpu);
  pyb::dict passParameter(uint32_t selector, uint32_t parameter, std::optional<int> cpu);

  // Raises LinkError when the target is closed or its connection lost.
  void requireOpen() const;

  // Runs `work` with the GIL released, the lock held and the CPU chosen
  // (None: the attached CPU); the routing prefix is prefix() meanwhile.
  template <typename Work>
  auto exchange(std::optional<int> cpu, Work&& work);
  CpuRoute prefix() const { return prefix_; }
  Workspace& workspace() { return ws_; }
  const Settings& settings() const { return settings_; }
  std::function<void()> receiver();
  // A view's session on the CPU of the exchange under way.
  ViewSession viewSession();
  std::string cpuName() const;

  // Transfers to and from host files.
  uint64_t saveObject(uint32_t selector, const std::string& path, std::optional<int> cpu, const pyb::object& progress);
  uint32_t loadObject(const std::string& path, std::optional<int> cpu, int dpl, bool readable, bool writable,
                      bool network, uint32_t taskId, const pyb::object& progress);
  uint64_t saveMemory(uint64_t address, int64_t length, const std::string& path, std::optional<int> cpu,
                      const pyb::object& progress);

  // The flash file store and the autorun list.
  pyb::list flashFiles(std::optional<int> cpu);
  void flashPut(uint32_t selector, const std::string& name, std::optional<int> cpu);
  uint32_t flashLoad(const std::string& name, std::optional<int> cpu);
  void flashRemove(const std::string& name, std::optional<int> cpu);
  void flashErase(const std::string& securityCode, std::optional<int> cpu);
  pyb::dict perfSample(std::optional<int> cpu);
  pyb::dict perfSetup(int cpu, std::optional<double> accumulationUs, std::optional<std::string> state,
                      std::optional<bool> switchingIncluded, std::optional<uint32_t> process,
                      std::optional<uint32_t> code);
  pyb::dict snapshot(const std::string& path, std::optional<std::vector<int>> cpus, bool resume,
                     const pyb::object& progress);
  pyb::list autorun();
  void setAutorun(const pyb::list& rows);

 private:
  // A transfer to or from a host file, its result raised when it failed.
  TransferResult transfer(std::optional<int> cpu, const pybind11::object& progress, const char* step,
                          const std::function<TransferResult(const TransferProgress&)>& run);
  pybind11::dict processCommand(uint32_t selector, std::optional<int> cpu,
                                const std::function<Outcome(const TreeNode&)>& command);

  Workspace ws_;
  Link& link_ = ws_.link;
  Supervisor& sup_ = ws_.supervisor;
  Settings settings_;
  std::string settingsPath_;  // the settings file in use
  CpuRoute prefix_;  // of the CPU of the exchange under way
  int cpu_ = 0;
  std::mutex mutex_;
};

template <typename Work>
inline auto Target::exchange(std::optional<int> cpu, Work&& work) {
  requireOpen();
  if (cpu && (*cpu < 0 || *cpu > 0xFF)) throw pyb::value_error("cpu must be 0 to 255");
  pyb::gil_scoped_release release;
  std::lock_guard lock(mutex_);
  cpu_ = cpu.value_or(link_.LocalCpu);
  ws_.selectCpu(cpu_);
  prefix_ = ws_.prefix();
  // Only this call's failures explain what it raises.
  link_.clearLastFailure();
  forgetLink();
  struct NoteLink {
    Link& link;
    ~NoteLink() {
      // A device that went away under the call makes the link lost, also
      // when no exchange of it came up short.
      if (link.DeviceHandle) link.checkLost();
      noteLink(link);
    }
  } note{link_};
  return work();
}

}  // namespace tv::py
