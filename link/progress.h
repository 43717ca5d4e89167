// The progress callback of a long transfer: the block loops of the link, the
// object and memory transfers and the snapshot capture take one, and the
// window's progress window gives one.
#pragma once

#include <cstdint>
#include <functional>

namespace tv {

// Called between blocks with the bytes moved so far and the bytes known to
// be moved in all; returning false cancels the transfer before the next block.
using TransferProgress = std::function<bool(uint64_t done, uint64_t total)>;

}  // namespace tv
