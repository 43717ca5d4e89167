// The flash of a simulated CPU: a serial NOR flash behind three objects, and
// the file store the CPU keeps in it.
//
// Controller. The "Flash data array" object holds the flash contents and is
// read like memory. The host puts instruction bytes into the "Flash write
// buffer" and then the number of bytes to send (16 bits, little-endian) into
// offset 0 of the "Flash control registers"; the controller then runs them:
// 06h write enable; 04h write disable; 20h + 24-bit address (most significant
// byte first) erases the 4096-byte sector; 02h + address + data programs bytes
// of one 256-byte page, wrapping within it; C7h erases the whole chip; 0Bh
// (fast read, also written to offset 2) changes nothing. Erase and program
// need the write enable latch (bit 1 of the status byte at control offset 3),
// which they clear; programming leaves a byte that is not erased (FFh) as it
// is.
//
// File store. From kFlashFileStoreStart on, records follow each other: a
// 96-byte header (state FFh end / 7Fh valid / 00h deleted, kind 0 object or
// 1 process, the object's type byte, its Task ID at 4, its size at 8, the
// file name at 16 (up to 47 characters), the process name at 64), then the
// bytes, padded to 32. Deleting clears the state byte; erasing the chip
// removes everything, the autorun sector included.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/world.h"

namespace tv::sim {

inline constexpr uint64_t kFlashFileStoreStart = 0x1000;  // after the autorun sector
inline constexpr size_t kFlashFileNameMax = 47;
// The code "EA" asks for.
inline constexpr const char* kFlashSecurityCode = "5EC-C0DE";

// Runs the instruction announced when the host's write covered the count
// register (control offset 0..1).
void FlashControlWritten(Cpu& cpu, uint32_t selector, uint64_t offset, size_t n);

struct FlashFile {
  std::string name;
  bool process = false;      // saved from a registered process's code object
  std::string processName;
  uint8_t typeByte = 0;
  uint16_t taskId = 0;
  uint32_t size = 0;
  uint64_t at = 0;           // the record's flash address
};

// The valid files, in flash order.
std::vector<FlashFile> FlashFiles(const Cpu& cpu);

// The store's operations; each returns the message the CPU prints.
std::string SaveFlashFile(Cpu& cpu, uint32_t selector, const std::string& name);
std::string LoadFlashFile(Cpu& cpu, const std::string& name, uint32_t* created = nullptr);
std::string DeleteFlashFile(Cpu& cpu, const std::string& name);
std::string EraseFlash(Cpu& cpu, const std::string& code);

}  // namespace tv::sim
