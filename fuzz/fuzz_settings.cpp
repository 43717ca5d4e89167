// Any settings file: loading, saving and loading again must neither crash nor
// change what was read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "settings/ini_file.h"
#include "settings/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tv::IniFile ini;
  ini.loadText(std::string_view(reinterpret_cast<const char*>(data), size));
  if (ini.text() != std::string_view(reinterpret_cast<const char*>(data), size) && size < (1u << 20)) {
    // Text within the limits comes back byte for byte.
    std::abort();
  }
  tv::Settings settings;
  settings.load(ini);
  tv::PerfMonitorSettings perf;
  perf.load(ini);
  settings.save(ini);
  perf.save(ini);
  tv::IniFile again;
  again.loadText(ini.text());
  tv::Settings reread;
  reread.load(again);
  if (reread.device != settings.device || reread.blockSize != settings.blockSize ||
      reread.selectors.values() != settings.selectors.values() ||
      reread.instructionSets != settings.instructionSets)
    std::abort();
  return 0;
}
