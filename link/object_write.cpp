#include "link/object_write.h"

#include <algorithm>
#include <vector>

#include "link/link.h"
#include "link/text_parse.h"

namespace tv {

bool VerifyReadBack(Link& link, uint32_t selector, uint32_t offset, const uint8_t* expected, uint64_t size,
                    CpuRoute prefix, Outcome& outcome) {
  std::vector<uint8_t> back(size);
  const uint64_t got = link.ReadBlocks(selector, offset, size, prefix, back.data());
  const auto end = back.begin() + static_cast<std::ptrdiff_t>(got);
  const uint64_t same = static_cast<uint64_t>(std::mismatch(back.begin(), end, expected).first - back.begin());
  if (same == size) return true;
  const std::string object = "object " + Hex(selector, 6);
  if (same == got) {
    outcome.fail(kStepReadBack, "the read-back of " + object + " stopped at offset " + Hex(offset + got, 8));
  } else {
    outcome.fail(kStepReadBack, object + " does not hold what was written: the first byte that differs is at offset " +
                                    Hex(offset + same, 8));
  }
  return false;
}

ObjectWrite WriteObjectBytes(Link& link, uint32_t selector, uint32_t offset, const uint8_t* bytes, uint64_t size,
                             CpuRoute prefix, bool verify) {
  ObjectWrite w;
  w.written = link.WriteBlocks(selector, offset, size, prefix, bytes);
  if (w.written < size) {
    const std::string at = " at offset " + Hex(offset + w.written, 8);
    if (link.lastWriteRefused()) {
      w.outcome.refuse("WO", "the target refused the data (ER)" + at);
    } else {
      const std::string why =
          (link.WriteStatus == 1 ? "the command's echo did not arrive" : "the data were not acknowledged") + at;
      if (w.written > 0) {
        w.outcome.partial("WO", why, w.written, size);
      } else {
        w.outcome.fail("WO", why);
      }
    }
    return w;
  }
  if (verify && size > 0) VerifyReadBack(link, selector, offset, bytes, size, prefix, w.outcome);
  return w;
}

}  // namespace tv
