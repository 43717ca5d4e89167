#include "link/object_write.h"

#include <algorithm>
#include <vector>

#include "link/link.h"
#include "link/text_parse.h"

namespace tv {

bool VerifyReadBack(Link& link, uint32_t selector, uint32_t offset, const uint8_t* expected, uint64_t size,
                    CpuRoute prefix, Outcome& outcome, ReadBackMismatch* mismatch) {
  std::vector<uint8_t> back(size);
  const uint64_t got = link.ReadBlocks(selector, offset, size, prefix, back.data());
  // Compares only the bytes that came. With 16 wanted at offset 0x100 and 10 received, ten equal
  // bytes report a stop at 0x10A, while a difference in the fifth reports 0x104, even though the
  // read was short too.
  const auto end = back.begin() + static_cast<std::ptrdiff_t>(got);
  const uint64_t same = static_cast<uint64_t>(std::mismatch(back.begin(), end, expected).first - back.begin());
  if (same == size) return true;
  const std::string object = "object " + Hex(selector, 6);
  if (mismatch) *mismatch = {offset + same, same < got};
  if (same == got) {
    outcome.fail(kStepReadBack, "the read-back of " + object + " stopped at offset " + Hex(offset + got, 8));
  } else {
    outcome.fail(kStepReadBack, object + " does not hold what was written: the first byte that differs is at offset " +
                                    Hex(offset + same, 8));
  }
  return false;
}

ObjectWrite WriteObjectBytes(Link& link, uint32_t selector, uint32_t offset, const uint8_t* bytes, uint64_t size,
                             CpuRoute prefix, bool verify, const std::function<bool(uint64_t, uint64_t)>& progress) {
  ObjectWrite w;
  bool cancelled = false;
  if (progress) {
    link.setProgress([&progress, &cancelled](uint64_t done, uint64_t total) {
      cancelled = !progress(done, total);
      return !cancelled;
    });
  }
  w.written = link.WriteBlocks(selector, offset, size, prefix, bytes);
  // The callback holds references to this call's locals, so it must be gone before returning.
  if (progress) link.setProgress({});
  // A cancel counts only when it left bytes unwritten; one answered after the last block changes
  // nothing.
  if (w.written < size) {
    w.stoppedAt = offset + w.written;
    const std::string at = " at offset " + Hex(offset + w.written, 8);
    // Asked first, so that a stop by the caller isn't blamed on the target; it is partial even
    // with 0 bytes written.
    if (cancelled) {
      w.outcome.partial(kStepCancel, "cancelled", w.written, size);
    } else if (link.lastWriteRefused()) {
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
  ReadBackMismatch mismatch;
  if (verify && size > 0 && !VerifyReadBack(link, selector, offset, bytes, size, prefix, w.outcome, &mismatch)) {
    w.stoppedAt = mismatch.offset;
    w.readBack = mismatch;
  }
  return w;
}

Outcome NoObjectLength(const Link& link, uint32_t selector, int cpu) {
  Outcome o;
  const std::string where = "selector " + Hex(selector, 6) + " on CPU " + Hex(static_cast<uint64_t>(cpu & 0xFF), 2);
  if (link.lastExchangeFault() == LinkFault::None && !link.connectionLost()) {
    // The target answered: it holds no object there (or an empty one).
    o.fail("GL", "no object under " + where + " (the target gives it no length)");
  } else {
    o.fail("GL", "the length of the object under " + where + " could not be read");
    SettleLinkFault(o, link);
  }
  return o;
}

ObjectWrite WriteWithinObject(Link& link, uint32_t selector, uint32_t offset, const uint8_t* bytes, uint64_t size,
                              CpuRoute prefix, bool verify,
                              const std::function<bool(uint64_t, uint64_t)>& progress) {
  ObjectWrite w;
  const int32_t length = link.GetObjectLength(prefix, selector);
  if (length <= 0) {
    w.outcome = NoObjectLength(link, selector, prefix.cpuOr(link.LocalCpu));
    return w;
  }
  w.stoppedAt = offset;
  if (uint64_t{offset} + size > static_cast<uint64_t>(length)) {
    w.outcome.fail("WO", std::to_string(size) + " bytes from offset " + Hex(offset, 8) +
                             " pass the end of the object (length " + std::to_string(length) +
                             "); nothing was written");
    return w;
  }
  if (size == 0) return w;
  return WriteObjectBytes(link, selector, offset, bytes, size, prefix, verify, progress);
}

}  // namespace tv
