// The block size rules: what a block size entered by the user or read from
// the settings file becomes, given what the link can carry in the transfer
// mode (Link::MaxBlockSize), and the messages that say so.
#pragma once

#include <cstdint>
#include <string>

namespace tv {

// The block size used when none is given or the given one cannot be read.
inline constexpr int32_t kDefaultBlockSize = 256;

struct BlockSizeEntry {
  int32_t value = kDefaultBlockSize;
  std::string message;  // empty when the value was taken as entered
};

// A block size the user asked for (already read from the entry): a size of 0
// (which would move no data) is refused and `current` stays, and a size the
// link cannot carry in the given mode becomes the largest it can carry; both
// cases come with a message for the user.
BlockSizeEntry ChooseBlockSize(int32_t requested, int32_t current, bool binaryMode);

// A note for the log when blocks of `blockSize` bytes cannot be carried in the
// given mode (the link then moves the largest block that fits); empty when
// they can, and for sizes below 1.
std::string BlockSizeNote(int32_t blockSize, bool binaryMode);

// The block size read from the settings file: below 1 it would move no data
// and becomes 256, with a message; any other value stays, with the note above
// when the mode cannot carry it.
BlockSizeEntry SettleStoredBlockSize(int32_t stored, bool binaryMode);

// How long moving `bytes` over the link takes in blocks of `block` bytes
// (the block the loops use) in the given mode: each block costs its command
// line, its reply (the raw bytes in binary mode; a hex dump of three
// characters a byte and a line end every 16 bytes in text mode) at the line
// rate, and one turnaround of the bridge.
double EstimateTransferSeconds(uint64_t bytes, bool binaryMode, int32_t block);
// What the progress window says about a transfer of `bytes` that takes over
// a minute at the current mode and block: its time and the time the largest
// binary block would take. Empty when it takes a minute or less.
std::string SlowTransferNote(uint64_t bytes, bool binaryMode, int32_t block);

}  // namespace tv
