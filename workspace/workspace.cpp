#include "workspace/workspace.h"

#include <langinfo.h>
#include <locale.h>

#include "link/block_size.h"
#include "link/outcome.h"
#include "settings/settings.h"

namespace tv {

std::string SystemDecimalSeparator() {
  std::string separator = ".";
  // Loads the environment's locale into a separate object, leaving the process-wide one unchanged;
  // if that fails, "." stands.
  if (locale_t loc = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(nullptr))) {
    const char* radix = nl_langinfo_l(RADIXCHAR, loc);
    // Copied before freelocale, since the radix text belongs to the locale object.
    if (radix && *radix) separator = radix;
    freelocale(loc);
  }
  return separator;
}

Workspace::Workspace() : supervisor(link, log), decimalSeparator(SystemDecimalSeparator()) {
  supervisor.addDisconnectListener([this] { selected_.reset(); });
}

// A negative choice also yields the attached CPU.
int Workspace::selectedCpu() const { return selected_ && *selected_ >= 0 ? *selected_ : link.LocalCpu; }

void Workspace::selectCpu(int cpu) { selected_ = cpu; }

std::vector<std::string> Workspace::applySettings(const Settings& settings) {
  std::vector<std::string> messages;
  link.BinaryMode = settings.binaryMode;
  const BlockSizeEntry block = SettleStoredBlockSize(settings.blockSize, settings.binaryMode);
  link.BlockSize = block.value;
  if (!block.message.empty()) messages.push_back(block.message);
  refreshInterval = settings.refreshInterval;
  if (refreshInterval < 1 || refreshInterval > 60) {
    // Built before the reset so it quotes the stored number: 90 is reported, then becomes 1.
    messages.push_back("The stored refresh interval of " + std::to_string(refreshInterval) +
                       " s is outside 1 to 60 s: 1 s is used.");
    refreshInterval = 1;
  }
  supervisor.deviceId = settings.device;
  supervisor.systemRegistersSelector = settings.selectors.systemRegisters();
  supervisor.networkReadTimeoutMs = settings.networkReadTimeout;
  // Both bounds are accepted: 60000 stays, 60001 is replaced.
  if (supervisor.networkReadTimeoutMs < kReadTimeoutMs || supervisor.networkReadTimeoutMs > 60000) {
    messages.push_back("The stored network read time-out of " + std::to_string(settings.networkReadTimeout) +
                       " ms is outside " + std::to_string(kReadTimeoutMs) + " to 60000 ms: " +
                       std::to_string(kNetworkReadTimeoutMs) + " ms is used.");
    supervisor.networkReadTimeoutMs = kNetworkReadTimeoutMs;
  }
  return messages;
}

void Workspace::letWindowRun() {
  if (!processEvents) return;
  // Held until return, so it spans the whole callback.
  BusyLease lease = busy();
  processEvents();
}

void Workspace::logOutcome(const Outcome& outcome) {
  Outcome o = outcome;
  SettleLinkFault(o, link);
  LogOutcome(log, o);
}

}  // namespace tv
