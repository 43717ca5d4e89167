// Moving bytes between host files and the target: a host file loaded into a
// new object ("CO", then "WO" blocks), an object saved to a host file (its
// descriptor chain walked with "RR", then "RO" blocks segment by segment in
// link order), and a block of physical memory saved to a host file ("RR"
// blocks). Host files are plain byte images.
//
// Each operation reports its progress between blocks and can be cancelled
// there; its result says where it stopped and how many bytes got through,
// and carries the lines for the message log. A save keeps what it wrote
// before a failure or a cancel and says how much that is.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/block_size.h"
#include "link/cpu_route.h"
#include "link/outcome.h"
#include "ops/ops_common.h"

namespace tv {

class Link;

// ----- the dialogs' values -----

// "Object properties": created once, keeps what the user left.
struct ObjectProperties {
  int dpl = 3;  // "Object DPL :" 0..3
  bool readable = true;   // "Readable :"
  bool writable = true;   // "Writable :"
  bool network = false;   // "Network access :"
  std::string taskIdText = "0";  // "TASK ID :", hexadecimal

  // (DPL × 4) | 2, plus 10h readable, 20h writable, 40h network access.
  uint8_t attributeByte() const;
  // The low 16 bits of the task ID text's hexadecimal value.
  uint16_t taskId() const;
};

// "Block parameters".
struct BlockParameters {
  std::string startAddress = "0";  // "Start address:", hexadecimal
  std::string blockLength = "0";   // "Block length :", decimal
};

// "Block length :" as a decimal number; -1 when it is not one.
int64_t ParseBlockLength(std::string_view text);
// "Start address:" as a hexadecimal number; nullopt when it is not one or
// does not fit the 12 hexadecimal digits of a physical address.
std::optional<uint64_t> ParseStartAddress(std::string_view text);

inline constexpr uint64_t kPhysicalAddressLimit = uint64_t{1} << 48;  // 12 hex digits
// The largest object a load can create: object offsets are 32 bits.
inline constexpr uint64_t kLargestLoad = 0xFFFFFFFFull;

// ----- the wire -----

// "CO " + size (decimal) + " " + attributes (2 hex) + " " + task ID (4 hex) + " " + CR.
std::string CreateObjectCommand(uint64_t size, uint8_t attributes, uint16_t taskId);
// The reply is the command's length plus this.
inline constexpr size_t kCreateObjectReplyExtra = 23;
// The new object's selector from the whole reply (echo included): after the
// echo "\nOK " (or "\nER " when none was made), 16 hex digits (their low 32
// bits), "\r\n" and the status byte. 0 when none was made or the reply is not
// laid out so; `garbled` then says what is wrong ("" for an answer).
uint32_t CreatedObjectSelector(std::string_view reply, std::string* garbled = nullptr);

// ----- results -----

enum class TransferStage {
  Done,        // everything went through
  Nothing,     // nothing to do (a save of 0 or an unreadable length): no log line at all
  HostFile,    // the host file could not be opened, created, read or written
  TooLarge,    // the file is larger than an object can be
  BadAddress,  // the memory block passes the physical address space
  NotWritable, // the properties make an object that cannot take the file's bytes: nothing sent
  Create,      // the create-object exchange failed or created nothing
  Walk,        // a descriptor read failed or the segment chain loops
  Transfer,    // a block's exchange failed or the target refused it
  ReadBack,    // the object read back differs from the file (or could not be read back)
  Cancelled,   // the user cancelled between blocks
};

struct TransferResult {
  TransferStage stage = TransferStage::Done;  // where it stopped
  uint64_t done = 0;      // bytes confirmed moved (written to the target, or read and kept in the file)
  uint64_t total = 0;     // bytes there were to move (as far as known when it stopped)
  uint32_t selector = 0;  // the new object (load) or the object saved
  // The verdict and the lines for the message log. Nothing to do counts as
  // done; a transfer that stopped after some bytes is partial; a block the
  // target answered "ER" is a refusal.
  Outcome outcome;
};

// Progress window captions.
std::string LoadProgressCaption(const std::string& path);
std::string SaveObjectProgressCaption(const std::string& path);
std::string SaveMemoryProgressCaption(const std::string& path);

// Load object from file (9). With `verify` the object is read back after
// the last block and compared with the file; the first offset that differs
// fails the load. A load that fails after the object was created removes the
// object again ("DO") and says so; a cancelled one keeps what got through.
TransferResult LoadObjectFromFile(Link& link, CpuRoute prefix, const std::string& path,
                                  const ObjectProperties& properties, const TransferProgress& progress = {},
                                  const std::function<void()>& checkReceiver = {}, bool verify = true);
// Save object to file (10). Selector 0 saves an empty file.
TransferResult SaveObjectToFile(Link& link, CpuRoute prefix, uint32_t selector, const std::string& path,
                                const TransferProgress& progress = {},
                                const std::function<void()>& checkReceiver = {});
// Save memory block to file (11). A length of 0 or less does nothing at all.
TransferResult SaveMemoryBlock(Link& link, CpuRoute prefix, uint64_t address, int64_t length,
                               const std::string& path, const TransferProgress& progress = {},
                               const std::function<void()>& checkReceiver = {});

}  // namespace tv
