// The persistent settings of the tool, kept in one INI-style file,
// "Tessvane.ini". The main window reads its sections when it is created and
// writes them all back when it closes; the performance monitor window reads
// and writes its own section "Performance monitor" at its own creation and
// closing. A missing file or key, or a value that does not read as its type,
// gives the default.
//
// Both writers go through loadFile/saveFile, which re-read the file before
// writing, so each keeps the other's section and every line a user added
// (comments, blank lines, unknown sections and keys) in place. Writing is
// atomic (see IniFile::saveFile).
//
// Values are kept as the file says; nothing is clamped here. Values that can
// do harm when used unchecked (callers beware):
// - "Refresh interval" <= 0: a timer period of 0 or less; the entry dialog
//   only ever stores 1..60.
// - "Block size" <= 0 would make the block loops stand still, and a huge one
//   overflows a line; the link caps it (Link::EffectiveBlockSize).
// - "Left"/"Top"/"Width"/"Height" may put the window off every screen or give
//   it a size of 0 or less; the window code should bring it back into view.
// - "Refresh" (the monitor's refresh index) outside 0..9: a timer interval of
//   200 x (index + 1) ms that is 0, negative or very long.
// - "State mask " + N above 7 and "Accumulation " + N above 2^28 - 1 spill
//   into the neighbouring PMCR fields when the word is composed unmasked.
// - "Device" names what is opened at start; any text is kept.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "settings/ini_file.h"
#include "settings/selectors.h"

namespace tv {

inline constexpr std::string_view kSettingsFileName = "Tessvane.ini";

// Where the settings file lives: programDir/Tessvane.ini when programDir is a
// folder we may write into and not where installed programs live, else
// userConfigDir/Tessvane.ini; in that case userConfigDir is created when
// missing (a failure to create it shows later, when saving). An installed
// program keeps its settings with the user even when run as root, so that
// nothing is left beside it when its package is removed.
std::string settingsPath(const std::string& programDir, const std::string& userConfigDir);
// Whether a program folder is one of the system's folders of installed
// programs (/usr/bin, /usr/local/bin, also reached through links).
bool IsInstalledProgramDir(const std::string& programDir);

// settingsPath() for this process: the folder of the running program, and
// $XDG_CONFIG_HOME/Tessvane (else ~/.config/Tessvane).
std::string defaultSettingsPath();

// Bounds of the main window in pixels.
struct WindowRect {
  int32_t left = 406;
  int32_t top = 160;
  int32_t width = 1305;
  int32_t height = 675;
  friend bool operator==(const WindowRect&, const WindowRect&) = default;
};

// The main window's settings.
struct Settings {
  static constexpr size_t kInstructionSetSlots = 32;

  std::string device;                         // "USB section"/"Device"
  bool binaryMode = false;                    // "Transfer"/"RAW Data"
  int32_t refreshInterval = 1;                // "Settings"/"Refresh interval", s
  int32_t blockSize = 256;                    // "Settings"/"Block size", bytes
  int32_t networkReadTimeout = 2000;          // "Settings"/"Network read time-out", ms (tcp: devices; read, never written)
  PredefinedSelectors selectors;              // "Selectors"/... (decimal)
  std::vector<std::string> instructionSets;   // "Instruction sets"/SET0..SET31
  WindowRect bounds;                          // "Position"/Left, Top, Width, Height
  bool maximized = false;                     // "Position"/Maximized

  // Sets every field from the file. Left, Top, Width and Height default to
  // `current` (the window's bounds at the time of reading); every other key
  // to its fixed default. The instruction-set list takes SET0, SET1, ... up
  // to SET31 and stops at the first empty value.
  void load(const IniFile& ini, const WindowRect& current = WindowRect{});

  // Writes every key, in the file's order, whether changed or not: the
  // selectors as unsigned decimal, and all 32 SET keys (entries beyond the
  // list blank; entries beyond the 32nd are not stored; CR/LF in a text are
  // dropped). An empty entry inside the list would end the list at the next
  // load (the gap rule).
  void save(IniFile& ini) const;

  // load() from the file at `path`. A missing file is no error: the defaults
  // apply and true is returned. A file that exists but cannot be read also
  // leaves the defaults, returns false and sets *error.
  bool loadFile(const std::string& path, const WindowRect& current = WindowRect{},
                std::string* error = nullptr);

  // Re-reads the file at `path` (when it exists), save()s into it and writes
  // it back atomically. False with *error when the existing file cannot be
  // read or the new one cannot be written; the old file is then untouched.
  bool saveFile(const std::string& path, std::string* error = nullptr) const;
};

// One CPU's performance monitor set-up.
struct PerfSettings {
  uint32_t accumulation = 10000;    // measuring interval, 0.01 us units
  bool switchingIncluded = false;   // count process switching time
  uint8_t stateMask = 0;            // 0 "Ever" ... 5 "Regular messages"
  uint32_t processSelector = 0;
  uint32_t codeSelector = 0;
  bool dirty = false;               // not stored
  friend bool operator==(const PerfSettings&, const PerfSettings&) = default;
};

// The performance monitor's section "Performance monitor".
struct PerfMonitorSettings {
  static constexpr std::string_view kSection = "Performance monitor";
  static constexpr size_t kCpuCount = 256;  // CPU numbers 0..255

  bool stayOnTop = false;       // "StayOnTop"
  int32_t refreshIndex = 1;     // "Refresh": timer interval 200 x (index + 1) ms
  // Indexed by CPU number. CPU 0 is neither read nor written: its settings
  // stay all zero. CPUs 1..255 use the keys "Accumulation N",
  // "Process switch time N", "State mask N", "Process selector N" and
  // "Code selector N".
  std::array<PerfSettings, kCpuCount> cpus;

  PerfMonitorSettings();

  // Sets every field from the section (defaults for what is missing or
  // unreadable); every dirty flag is cleared. A state mask keeps the low
  // 8 bits of the stored integer; 32-bit fields accept -2^31 .. 2^32 - 1 and
  // keep the low 32 bits.
  void load(const IniFile& ini);

  // Writes the whole section: StayOnTop, Refresh, then for N = 1 .. 255 the
  // five keys of CPU N in the order above (1277 keys).
  void save(IniFile& ini) const;

  bool loadFile(const std::string& path, std::string* error = nullptr);
  bool saveFile(const std::string& path, std::string* error = nullptr) const;
};

}  // namespace tv
