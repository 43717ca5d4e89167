/*
 * Carries the main window's and the performance monitor's settings between their structures and a
 * temporary IniFile, and works out which folder holds the file. Loading goes from loadFile through
 * readExisting to load, which falls back key by key to a default. Saving first reads the existing
 * file into the IniFile, then lets save overwrite its own keys and writes the result, so what the
 * other window stored there is carried along. No state is kept between calls.
 */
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
  // INT64_MIN as the fallback lies below the accepted range, so a missing key and an out-of-range
  // number leave through the same test. A stored -1 and a stored 4294967295 both give FFFFFFFFh.
  const int64_t v = ini.getInt64(section, key, INT64_MIN);
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<uint32_t>::max()) return def;
  return static_cast<uint32_t>(v);
}

std::string setKey(size_t i) { return "SET" + std::to_string(i); }

// A missing file (or a symbolic link to nothing yet) reads as an empty one;
// any other read failure is reported.
bool readExisting(IniFile& ini, const std::string& path, std::string* error) {
  struct stat st {};
  // lstat examines the path itself, so a link whose target is missing still succeeds here and
  // needs the second test with stat. Failures such as a denied permission do not count as absent
  // and go on to loadFile.
  const bool absent = ::lstat(path.c_str(), &st) != 0
                          ? (errno == ENOENT || errno == ENOTDIR)
                          : (S_ISLNK(st.st_mode) && ::stat(path.c_str(), &st) != 0 && errno == ENOENT);
  if (absent) {
    // Loading empty text and returning true lets saveFile carry on and create the file on first
    // use.
    ini.loadText({});
    return true;
  }
  return ini.loadFile(path, error);
}

}  // namespace

std::string settingsPath(const std::string& programDir, const std::string& userConfigDir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // Creating a file in a folder takes both write and search permission, hence W_OK with X_OK. The
  // installed-folder test stands apart from the permission test because root passes access() for
  // /usr/bin too.
  if (!programDir.empty() && fs::is_directory(programDir, ec) && !IsInstalledProgramDir(programDir) &&
      ::access(programDir.c_str(), W_OK | X_OK) == 0) {
    return (fs::path(programDir) / kSettingsFileName).string();
  }
  // The error code is passed only to keep create_directories from throwing; the path is returned
  // either way.
  fs::create_directories(userConfigDir, ec);
  return (fs::path(userConfigDir) / kSettingsFileName).string();
}

bool IsInstalledProgramDir(const std::string& programDir) {
  namespace fs = std::filesystem;
  if (programDir.empty()) return false;
  std::error_code ec;
  // Both sides are resolved before comparing, so a path that reaches /usr/bin through a link still
  // matches. If programDir cannot be resolved, the answer is false.
  const fs::path dir = fs::weakly_canonical(programDir, ec);
  if (ec) return false;
  for (const char* installed : {"/usr/bin", "/usr/local/bin"}) {
    const fs::path system = fs::weakly_canonical(installed, ec);
    if (!ec && dir == system) return true;
    // The literal comparison still works when resolving the installed folder itself failed.
    if (dir == fs::path(installed)) return true;
  }
  return false;
}

std::string defaultSettingsPath() {
  std::error_code ec;
  // The link names the running binary itself, whatever the working directory or the way it was
  // started. If it cannot be read, the current folder stands in.
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  const std::string programDir = ec ? std::string(".") : exe.parent_path().string();
  std::string configDir = ".";
  // A variable that is set but empty counts as unset. With neither XDG_CONFIG_HOME nor HOME, the
  // current folder is used.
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

  // Without the clear, a second load would append to the list of the first.
  instructionSets.clear();
  for (size_t i = 0; i < kInstructionSetSlots; ++i) {
    std::string path = ini.getString(kInstructionSetsSection, setKey(i), "");
    // With SET0=a, SET1 blank and SET2=c, the list is just "a".
    if (path.empty()) break;
    instructionSets.push_back(std::move(path));
  }

  // Each bound falls back on its own, so a file holding only Left keeps the current top, width and
  // height.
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
  // Slots past the end are written blank to wipe entries of a longer earlier list. When three sets
  // shrink to two, the old SET2 would otherwise come back at the next load.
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
  // Drops whatever a failed read may have left, so that load below yields pure defaults while the
  // caller still gets false.
  if (!ok) ini.loadText({});
  load(ini, current);
  return ok;
}

bool Settings::saveFile(const std::string& path, std::string* error) const {
  IniFile ini;
  // Stopping here matters: going on with an empty IniFile would replace the file by this window's
  // sections alone.
  if (!readExisting(ini, path, error)) return false;
  save(ini);
  return ini.saveFile(path, error);
}

// CPU 0 needs explicit zeros because a default PerfSettings has an accumulation of 10000.
PerfMonitorSettings::PerfMonitorSettings() { cpus[0] = PerfSettings{0, false, 0, 0, 0, false}; }

namespace {

// The five keys of a CPU, in the order they are written.
constexpr std::array<std::string_view, 5> kCpuStems = {"Accumulation ", "Process switch time ", "State mask ",
                                                       "Process selector ", "Code selector "};

// Which of the five a key is, with its CPU number 1..255 written as the
// writer writes it (no sign, no leading zero); -1 for any other key.
int cpuKeyOf(std::string_view key, size_t& cpu) {
  for (size_t k = 0; k < kCpuStems.size(); ++k) {
    const std::string_view stem = kCpuStems[k];
    // Only a stem followed by one to three characters can be a CPU key, which also keeps n at 999
    // or less in the loop below.
    if (key.size() <= stem.size() || key.size() > stem.size() + 3 || !IniFile::sameName(key.substr(0, stem.size()), stem))
      continue;
    const std::string_view digits = key.substr(stem.size());
    // Refuses "State mask 0" as well as "State mask 07", so CPU 0 is never returned. No stem
    // begins with another, so there is no need to try the rest.
    if (digits.front() == '0') return -1;
    size_t n = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return -1;
      n = n * 10 + static_cast<size_t>(c - '0');
    }
    if (n >= PerfMonitorSettings::kCpuCount) return -1;
    cpu = n;
    return static_cast<int>(k);
  }
  return -1;
}

}  // namespace

void PerfMonitorSettings::load(const IniFile& ini) {
  stayOnTop = ini.getBool(kSection, "StayOnTop", false);
  refreshIndex = ini.getInt(kSection, "Refresh", 1);
  // Resets every CPU first, since the pass below touches only those with a key in the file. Entry
  // 0 must be zeroed after the fill, which overwrites it.
  cpus.fill(PerfSettings{});
  cpus[0] = PerfSettings{0, false, 0, 0, 0, false};
  // One pass over the section's keys (the first line of each name): a value
  // that does not read as its type leaves the default.
  ini.forEachKey(kSection, [this](std::string_view key, std::string_view value) {
    size_t cpu = 0;
    const int which = cpuKeyOf(key, cpu);
    int64_t v = 0;
    if (which < 0 || !IniFile::parseInt64(value, v)) return;
    // In bounds, as cpuKeyOf returns a key index only together with a CPU number of 1 to 255.
    PerfSettings& c = cpus[cpu];
    const bool u32 = v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<uint32_t>::max();
    switch (which) {
      case 0:
        if (u32) c.accumulation = static_cast<uint32_t>(v);
        break;
      case 1:
        c.switchingIncluded = v != 0;
        break;
      case 2:
        if (v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max())
          c.stateMask = static_cast<uint8_t>(static_cast<int32_t>(v) & 0xFF);
        break;
      case 3:
        if (u32) c.processSelector = static_cast<uint32_t>(v);
        break;
      default:
        if (u32) c.codeSelector = static_cast<uint32_t>(v);
        break;
    }
  });
}

void PerfMonitorSettings::save(IniFile& ini) const {
  // Every key and value into one buffer, then the section written in one go.
  std::string text;
  text.reserve(40 * kCpuStems.size() * kCpuCount);
  // Offsets are kept rather than views because `text` may move when it grows.
  std::vector<std::pair<size_t, size_t>> spans;  // key, value: start in `text`
  spans.reserve(2 + kCpuStems.size() * kCpuCount);
  auto add = [&text, &spans](std::string_view stem, size_t cpu, int64_t value) {
    char digits[24];
    const size_t key = text.size();
    text += stem;
    // CPU number 0 marks a key without a number, as for StayOnTop and Refresh.
    if (cpu) text.append(digits, static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, cpu).ptr - digits));
    const size_t val = text.size();
    text.append(digits, static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, value).ptr - digits));
    spans.emplace_back(key, val);
  };
  add("StayOnTop", 0, stayOnTop ? 1 : 0);
  add("Refresh", 0, refreshIndex);
  for (size_t n = 1; n < kCpuCount; ++n) {
    const PerfSettings& c = cpus[n];
    // The cast writes values from 80000000h up as negative numbers, which load accepts and turns
    // back into the same 32 bits.
    add(kCpuStems[0], n, static_cast<int32_t>(c.accumulation));
    add(kCpuStems[1], n, c.switchingIncluded ? 1 : 0);
    add(kCpuStems[2], n, static_cast<int32_t>(c.stateMask));
    add(kCpuStems[3], n, static_cast<int32_t>(c.processSelector));
    add(kCpuStems[4], n, static_cast<int32_t>(c.codeSelector));
  }
  std::vector<IniFile::KeyValue> entries;
  entries.reserve(spans.size());
  // Views are taken only now, after the last append. They point into `text`, which must stay
  // unchanged until setStrings returns.
  const std::string_view all = text;
  for (size_t i = 0; i < spans.size(); ++i) {
    // A value ends where the next key starts. In "StayOnTop1Refresh1" the spans are (0, 9) and
    // (10, 17), so the first value is the one character at 9.
    const size_t end = i + 1 < spans.size() ? spans[i + 1].first : all.size();
    entries.push_back({all.substr(spans[i].first, spans[i].second - spans[i].first),
                       all.substr(spans[i].second, end - spans[i].second)});
  }
  ini.setStrings(kSection, entries);
}

bool PerfMonitorSettings::loadFile(const std::string& path, std::string* error) {
  IniFile ini;
  const bool ok = readExisting(ini, path, error);
  // As in Settings::loadFile, a failed read gives defaults and false.
  if (!ok) ini.loadText({});
  load(ini);
  return ok;
}

bool PerfMonitorSettings::saveFile(const std::string& path, std::string* error) const {
  IniFile ini;
  // An unreadable file ends the save, or the main window's sections would be lost.
  if (!readExisting(ini, path, error)) return false;
  save(ini);
  return ini.saveFile(path, error);
}

}  // namespace tv
