/*
 * Settles which block size to use and what to tell the user about it. ChooseBlockSize handles an
 * entered size and SettleStoredBlockSize a stored one, both measured against Link::MaxBlockSize
 * for the mode. SlowTransferNote calls EstimateTransferSeconds twice, for the current settings and
 * for the largest binary block, to show what a change would gain.
 */
#include "link/block_size.h"

#include <limits>

#include "link/link.h"
#include "link/text_parse.h"

namespace tv {

namespace {

const char* modeName(bool binaryMode) { return binaryMode ? "binary" : "text"; }

}  // namespace

BlockSizeEntry ChooseBlockSize(int32_t requested, int32_t current, bool binaryMode) {
  BlockSizeEntry r;
  const int32_t v = requested;
  if (v == 0) {
    r.value = current;
    r.message = "A block size of 0 bytes would move no data. The block size stays at " + std::to_string(current) +
                " bytes.";
    return r;
  }
  const int32_t most = Link::MaxBlockSize(binaryMode);
  if (v > most) {
    r.value = most;
    r.message = "In " + std::string(modeName(binaryMode)) + " mode one block can carry at most " +
                std::to_string(most) + " bytes. The block size is set to " + std::to_string(most) + " bytes.";
    return r;
  }
  r.value = v;
  return r;
}

std::string BlockSizeNote(int32_t blockSize, bool binaryMode) {
  const int32_t most = Link::MaxBlockSize(binaryMode);
  if (blockSize <= most) return {};
  return "Blocks of " + std::to_string(blockSize) + " bytes cannot be carried in " + modeName(binaryMode) +
         " mode: " + std::to_string(most) + " bytes per block are used.";
}

// A stored size above the mode's limit is kept and only noted, whereas ChooseBlockSize lowers such
// a size to the limit.
BlockSizeEntry SettleStoredBlockSize(int32_t stored, bool binaryMode) {
  BlockSizeEntry r;
  if (stored < 1) {
    r.value = kDefaultBlockSize;
    r.message = "The stored block size of " + std::to_string(stored) + " bytes would move no data: " +
                std::to_string(kDefaultBlockSize) + " bytes are used.";
    return r;
  }
  r.value = stored;
  r.message = BlockSizeNote(stored, binaryMode);
  return r;
}

double EstimateTransferSeconds(uint64_t bytes, bool binaryMode, int32_t block) {
  if (bytes == 0) return 0;
  // Without this, 0 would divide by zero below and a negative size would become a huge unsigned
  // one.
  if (block <= 0) return std::numeric_limits<double>::infinity();
  constexpr double kCommandChars = 26;        // "RO " line with routing header
  constexpr double kTurnaroundSeconds = 0.002;  // one exchange's bridge latency
  constexpr double kBitsPerChar = 10;
  const uint64_t b = static_cast<uint64_t>(block);
  // Rounds up, so a partly filled last block counts: 1000 bytes in blocks of 256 give 1255 / 256 =
  // 4 blocks.
  const uint64_t blocks = (bytes + b - 1) / b;
  const double perByte = binaryMode ? 1.0 : 3.0 + 2.0 / 16.0;
  // Those 1000 bytes in binary mode cost 4 * 58 + 1000 = 1232 characters, about 0.013 s on the
  // line plus 0.008 s of turnaround.
  const double chars = static_cast<double>(blocks) * (2 * kCommandChars + 6) + static_cast<double>(bytes) * perByte;
  return chars * kBitsPerChar / kLinkBaudRate + static_cast<double>(blocks) * kTurnaroundSeconds;
}

std::string SlowTransferNote(uint64_t bytes, bool binaryMode, int32_t block) {
  // Keeps the infinite estimate away from the integer casts below, which would be undefined for
  // it.
  if (bytes == 0 || block <= 0) return {};
  const double now = EstimateTransferSeconds(bytes, binaryMode, block);
  if (now <= 60) return {};
  const int32_t largest = Link::MaxBlockSize(true);
  const double fast = EstimateTransferSeconds(bytes, true, largest);
  return "This takes about " + DurationText(static_cast<uint64_t>(now + 0.5)) + " in " + (binaryMode ? "binary" : "text") +
         " mode with blocks of " + std::to_string(block) + " bytes; the largest binary block (" +
         std::to_string(largest) + " bytes) would take about " + DurationText(static_cast<uint64_t>(fast + 0.5)) + ".";
}

}  // namespace tv
