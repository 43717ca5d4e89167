#include "link/block_size.h"

#include "link/link.h"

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

}  // namespace tv
