// Any settings file, parsed in memory: loading, saving and loading again must
// neither crash nor change what was read. The performance monitor's section
// (1275 keys once written) is only written back when the file has one, so
// that a run stays cheap; the file round trip on disk has its own test.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "settings/ini_file.h"
#include "settings/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  tv::IniFile ini;
  ini.loadText(input);
  // Text within the limits comes back byte for byte.
  if (size < tv::IniFile::kMaxBytes && ini.text() != input) std::abort();
  tv::Settings settings;
  settings.load(ini);
  const bool perfSection = ini.hasSection(tv::PerfMonitorSettings::kSection);
  tv::PerfMonitorSettings perf;
  if (perfSection) perf.load(ini);
  settings.save(ini);
  if (perfSection) perf.save(ini);
  tv::IniFile again;
  again.loadText(ini.text());
  tv::Settings reread;
  reread.load(again);
  if (reread.device != settings.device || reread.binaryMode != settings.binaryMode ||
      reread.refreshInterval != settings.refreshInterval || reread.blockSize != settings.blockSize ||
      reread.selectors.values() != settings.selectors.values() ||
      reread.instructionSets != settings.instructionSets || reread.bounds != settings.bounds ||
      reread.maximized != settings.maximized)
    std::abort();
  if (perfSection) {
    tv::PerfMonitorSettings perfAgain;
    perfAgain.load(again);
    if (perfAgain.stayOnTop != perf.stayOnTop || perfAgain.refreshIndex != perf.refreshIndex ||
        perfAgain.cpus != perf.cpus)
      std::abort();
  }
  return 0;
}
