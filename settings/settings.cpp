#include "settings/settings.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

namespace tv {

namespace {

constexpr std::string_view kUsbSection = "USB section";
constexpr std::string_view kTransferSection = "Transfer";
constexpr std::string_view kSettingsSection = "Settings";
constexpr std::string_view kInstructionSetsSection = "Instruction sets";
constexpr std::string_view kPositionSection = "Position";

// A 32-bit value stored in decimal: signed or unsigned spelling both read,
// the low 32 bits are kept; anything else gives the default.
uint32_t readU32(const IniFile& ini, std::string_view section, std::string_view key, uint32_t def) {
  const int64_t v = ini.getInt64(section, key, INT64_MIN);
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<uint32_t>::max()) return def;
  return static_cast<uint32_t>(v);
}

std::string setKey(size_t i) { return "SET" + std::to_string(i); }

// A CPU's key ("Accumulation 12"), built in place: the performance monitor's
// section has 1275 of them, read and written on every load and save.
class CpuKey {
 public:
  CpuKey(std::string_view stem, size_t cpu) {
    const size_t n = std::min(stem.size(), sizeof buf_ - 20);
    std::memcpy(buf_, stem.data(), n);
    const auto r = std::to_chars(buf_ + n, buf_ + sizeof buf_, cpu);
    size_ = static_cast<size_t>(r.ptr - buf_);
  }
  operator std::string_view() const { return {buf_, size_}; }

 private:
  char buf_[48];
  size_t size_ = 0;
};

CpuKey cpuKey(std::string_view stem, size_t cpu) { return CpuKey(stem, cpu); }

// A missing file (or a symbolic link to nothing yet) reads as an empty one;
// any other read failure is reported.
bool readExisting(IniFile& ini, const std::string& path, std::string* error) {
  struct stat st {};
  const bool absent = ::lstat(path.c_str(), &st) != 0
                          ? (errno == ENOENT || errno == ENOTDIR)
                          : (S_ISLNK(st.st_mode) && ::stat(path.c_str(), &st) != 0 && errno == ENOENT);
  if (absent) {
    ini.loadText({});
    return true;
  }
  return ini.loadFile(path, error);
}

}  // namespace

std::string settingsPath(const std::string& programDir, const std::string& userConfigDir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!programDir.empty() && fs::is_directory(programDir, ec) && !IsInstalledProgramDir(programDir) &&
      ::access(programDir.c_str(), W_OK | X_OK) == 0) {
    return (fs::path(programDir) / kSettingsFileName).string();
  }
  fs::create_directories(userConfigDir, ec);
  return (fs::path(userConfigDir) / kSettingsFileName).string();
}

bool IsInstalledProgramDir(const std::string& programDir) {
  namespace fs = std::filesystem;
  if (programDir.empty()) return false;
  std::error_code ec;
  const fs::path dir = fs::weakly_canonical(programDir, ec);
  if (ec) return false;
  for (const char* installed : {"/usr/bin", "/usr/local/bin"}) {
    const fs::path system = fs::weakly_canonical(installed, ec);
    if (!ec && dir == system) return true;
    if (dir == fs::path(installed)) return true;
  }
  return false;
}

std::string defaultSettingsPath() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  const std::string programDir = ec ? std::string(".") : exe.parent_path().string();
  std::string configDir = ".";
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) {
    configDir = std::string(xdg) + "/Tessvane";
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    configDir = std::string(home) + "/.config/Tessvane";
  }
  return settingsPath(programDir, configDir);
}

void Settings::load(const IniFile& ini, const WindowRect& current) {
  device = ini.getString(kUsbSection, "Device", "");
  binaryMode = ini.getBool(kTransferSection, "RAW Data", false);
  refreshInterval = ini.getInt(kSettingsSection, "Refresh interval", 1);
  blockSize = ini.getInt(kSettingsSection, "Block size", 256);
  networkReadTimeout = ini.getInt(kSettingsSection, "Network read time-out", 2000);

  for (size_t i = 0; i < PredefinedSelectors::kCount; ++i) {
    const PredefinedSelectors::Entry& e = PredefinedSelectors::table()[i];
    selectors.setValue(i, readU32(ini, PredefinedSelectors::kSettingsSection, e.settingsKey, e.defaultValue));
  }

  instructionSets.clear();
  for (size_t i = 0; i < kInstructionSetSlots; ++i) {
    std::string path = ini.getString(kInstructionSetsSection, setKey(i), "");
    if (path.empty()) break;
    instructionSets.push_back(std::move(path));
  }

  bounds.left = ini.getInt(kPositionSection, "Left", current.left);
  bounds.top = ini.getInt(kPositionSection, "Top", current.top);
  bounds.width = ini.getInt(kPositionSection, "Width", current.width);
  bounds.height = ini.getInt(kPositionSection, "Height", current.height);
  maximized = ini.getBool(kPositionSection, "Maximized", false);
}

void Settings::save(IniFile& ini) const {
  ini.setString(kUsbSection, "Device", device);
  ini.setBool(kTransferSection, "RAW Data", binaryMode);
  ini.setInt(kSettingsSection, "Refresh interval", refreshInterval);
  ini.setInt(kSettingsSection, "Block size", blockSize);
  for (size_t i = 0; i < PredefinedSelectors::kCount; ++i) {
    // Integers are written signed, as they are read: a selector of FFFFFFFFh is stored as -1.
    ini.setInt(PredefinedSelectors::kSettingsSection, PredefinedSelectors::table()[i].settingsKey,
               static_cast<int32_t>(selectors.value(i)));
  }
  for (size_t i = 0; i < kInstructionSetSlots; ++i) {
    ini.setString(kInstructionSetsSection, setKey(i),
                  i < instructionSets.size() ? std::string_view(instructionSets[i]) : std::string_view());
  }
  ini.setInt(kPositionSection, "Left", bounds.left);
  ini.setInt(kPositionSection, "Top", bounds.top);
  ini.setInt(kPositionSection, "Width", bounds.width);
  ini.setInt(kPositionSection, "Height", bounds.height);
  ini.setBool(kPositionSection, "Maximized", maximized);
}

bool Settings::loadFile(const std::string& path, const WindowRect& current, std::string* error) {
  IniFile ini;
  const bool ok = readExisting(ini, path, error);
  if (!ok) ini.loadText({});
  load(ini, current);
  return ok;
}

bool Settings::saveFile(const std::string& path, std::string* error) const {
  IniFile ini;
  if (!readExisting(ini, path, error)) return false;
  save(ini);
  return ini.saveFile(path, error);
}

PerfMonitorSettings::PerfMonitorSettings() { cpus[0] = PerfSettings{0, false, 0, 0, 0, false}; }

void PerfMonitorSettings::load(const IniFile& ini) {
  stayOnTop = ini.getBool(kSection, "StayOnTop", false);
  refreshIndex = ini.getInt(kSection, "Refresh", 1);
  cpus[0] = PerfSettings{0, false, 0, 0, 0, false};
  const PerfSettings def;
  for (size_t n = 1; n < kCpuCount; ++n) {
    PerfSettings& c = cpus[n];
    c.accumulation = readU32(ini, kSection, cpuKey("Accumulation ", n), def.accumulation);
    c.switchingIncluded = ini.getBool(kSection, cpuKey("Process switch time ", n), def.switchingIncluded);
    c.stateMask = static_cast<uint8_t>(ini.getInt(kSection, cpuKey("State mask ", n), def.stateMask) & 0xFF);
    c.processSelector = readU32(ini, kSection, cpuKey("Process selector ", n), def.processSelector);
    c.codeSelector = readU32(ini, kSection, cpuKey("Code selector ", n), def.codeSelector);
    c.dirty = false;
  }
}

void PerfMonitorSettings::save(IniFile& ini) const {
  ini.setBool(kSection, "StayOnTop", stayOnTop);
  ini.setInt(kSection, "Refresh", refreshIndex);
  for (size_t n = 1; n < kCpuCount; ++n) {
    const PerfSettings& c = cpus[n];
    ini.setInt(kSection, cpuKey("Accumulation ", n), static_cast<int32_t>(c.accumulation));
    ini.setBool(kSection, cpuKey("Process switch time ", n), c.switchingIncluded);
    ini.setInt(kSection, cpuKey("State mask ", n), static_cast<int32_t>(c.stateMask));
    ini.setInt(kSection, cpuKey("Process selector ", n), static_cast<int32_t>(c.processSelector));
    ini.setInt(kSection, cpuKey("Code selector ", n), static_cast<int32_t>(c.codeSelector));
  }
}

bool PerfMonitorSettings::loadFile(const std::string& path, std::string* error) {
  IniFile ini;
  const bool ok = readExisting(ini, path, error);
  if (!ok) ini.loadText({});
  load(ini);
  return ok;
}

bool PerfMonitorSettings::saveFile(const std::string& path, std::string* error) const {
  IniFile ini;
  if (!readExisting(ini, path, error)) return false;
  save(ini);
  return ini.saveFile(path, error);
}

}  // namespace tv
