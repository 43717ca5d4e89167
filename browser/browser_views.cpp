/*
 * Builds the text views of a PSO and of a code object's process description, export table and
 * import table from bytes read over the link. Each entry point holds a BusyLease while it reads
 * and returns the lines with an Outcome that tells whether they are complete. The code object
 * views share codeObjectView and differ only in the formatter they hand it. PsoView does its own
 * reading: the length, the header, then as much of the context stack as FramesEnd asks for, before
 * DescribePso formats what arrived.
 */
#include "browser/browser_views.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "browser/code_object.h"
#include "browser/pso_layout.h"
#include "link/link.h"
#include "link/text_parse.h"

namespace tv {

namespace {

// Lines whose reads all came may still stop at a mark: the bytes did not
// hold the layout.
TextViewResult settled(ViewLines lines, Outcome outcome) {
  // Only an outcome that is still done() is changed, so a failed read or a cancel recorded earlier
  // keeps its own reason.
  if (outcome.done() && IsShortened(lines)) outcome.partial(kStepLayout, ShortenedReason(lines), 0, 0);
  return {std::move(lines), std::move(outcome)};
}

template <typename Text>
TextViewResult codeObjectView(Link& link, CpuRoute prefix, uint32_t codeSelector,
                              const std::function<void()>& checkReceiver, Text text) {
  BusyLease busy(link);
  LinkCodeSource source(link, codeSelector, prefix, checkReceiver);
  ViewLines lines = text(source);
  // The outcome is asked for after text has run, so that it covers the reads made while
  // formatting.
  return settled(std::move(lines), source.outcome());
}

// Where the bytes the PSO view's walk over the context frames needs end,
// from what `pso` holds up to `held`: at or below `held` when it needs no
// more. It mirrors DescribePso's walk: a frame past the PSO's end, or one
// shorter than its standard context, ends it.
uint64_t FramesEnd(const PsoHeader& h, const PsoParts& pso, uint64_t held) {
  for (uint64_t w = 0; w <= h.contextStackPointer;) {
    const uint64_t B = uint64_t{h.contextStackOffset} + w;
    if (!pso.has(B, 16)) return held;
    // L and the word at B + 8 may be read only once the frame's first 16 bytes are held. With an
    // empty stack this asks for just those 16.
    if (B + 16 > held) return B + 16;
    const uint64_t L = pso.at(B, 4);
    if (L < StandardContextSize(ModeOfCsr(static_cast<uint32_t>(pso.at(B + 8, 4))))) return held;
    // A frame that claims to run past the PSO's end is wanted only up to that end.
    const uint64_t end = std::min(B + 16 + L, pso.size);
    if (end > held) return end;
    // A frame with L = 200 at w = 0 puts the next one at w = 216. The step is at least 16, so the
    // walk ends.
    w += 16 + L;
  }
  return held;
}

}  // namespace

TextViewResult PsoView(Link& link, CpuRoute prefix, uint32_t psoSelector, const std::function<void()>& checkReceiver,
                       const TransferProgress& progress) {
  BusyLease busy(link);
  if (checkReceiver) checkReceiver();
  Outcome outcome;
  const int32_t length = link.GetObjectLength(prefix, psoSelector);
  if (length <= 0) {
    outcome.fail("GL", "the length of object " + Hex(psoSelector, 6) + " could not be read, or it holds no bytes");
    return {{}, std::move(outcome)};
  }
  const uint64_t total = static_cast<uint64_t>(length);
  std::vector<uint8_t> header(std::min<uint64_t>(total, kPsoHeaderSize));
  header.resize(link.ReadBlocks(psoSelector, 0, header.size(), prefix, header.data()));
  if (header.empty()) {
    outcome.fail("RO", "nothing of the PSO's " + std::to_string(total) + " bytes could be read");
    return {{}, std::move(outcome)};
  }
  PsoParts pso;
  pso.size = total;
  pso.parts.push_back({0, header});
  if (header.size() < std::min<uint64_t>(total, kPsoHeaderSize)) {
    // The size is lowered to what arrived, so DescribePso takes the object to end there.
    pso.size = header.size();
    ViewLines lines = DescribePso(pso);
    const std::string why =
        "only " + std::to_string(header.size()) + " of the PSO's " + std::to_string(total) + " bytes could be read";
    lines.push_back(ShortenedLine(why));
    outcome.partial("RO", why, header.size(), total);
    return settled(std::move(lines), std::move(outcome));
  }

  // The context stack: read on in blocks while the walk over the frames
  // held so far needs more of it.
  std::vector<uint8_t> stack;
  std::optional<uint64_t> stopped;
  bool cancelled = false;
  // A header that does not decode gives no stack position, so the PSO is then described from the
  // header alone.
  if (const std::optional<PsoHeader> h = PsoHeader::decode(header)) {
    const uint64_t start = h->contextStackOffset;
    const uint64_t block = static_cast<uint64_t>(link.EffectiveBlockSize());
    std::vector<uint8_t> buffer(std::max<uint64_t>(block, 1));
    pso.parts.push_back({start, {}});
    for (;;) {
      pso.parts.back().bytes = stack;
      const uint64_t held = start + stack.size();
      const uint64_t want = FramesEnd(*h, pso, held);
      if (want <= held) break;
      // The last block is cut at the PSO's end: with blocks of 1024, 3000 bytes in all and 2500
      // held, it is 500.
      const uint64_t chunk = std::min(block, total - held);
      if (block == 0 || !link.ReadObject(psoSelector, static_cast<uint32_t>(held), static_cast<uint16_t>(chunk), prefix,
                                         buffer.data())) {
        stopped = held;
        break;
      }
      stack.insert(stack.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(chunk));
      pso.parts.back().bytes = stack;
      // want reaches only as far as the frames seen so far show, so the total given to progress
      // can grow between calls. The max keeps it from falling below read when a block brings more
      // than was wanted.
      const uint64_t read = header.size() + stack.size();
      // A cancel after the last block the walk needs changes nothing.
      if (progress && !progress(read, std::max(read, header.size() + (want - start))) &&
          FramesEnd(*h, pso, held + chunk) > held + chunk) {
        cancelled = true;
        stopped = held + chunk;
        break;
      }
    }
  }
  if (!stopped) return settled(DescribePso(pso), std::move(outcome));
  // Both a failed read and a cancel end the PSO at the first offset not held.
  pso.size = *stopped;
  ViewLines lines = DescribePso(pso);
  const std::string why =
      std::string(cancelled ? "cancelled: the PSO was read up to offset " : "the PSO could be read only up to offset ") +
      Hex(*stopped, 8) + "h of its " + std::to_string(total) + " bytes";
  lines.push_back(ShortenedLine(why));
  outcome.partial(cancelled ? kStepCancel : "RO", why, *stopped, total);
  return settled(std::move(lines), std::move(outcome));
}

TextViewResult ProcessView(Link& link, CpuRoute prefix, uint32_t codeSelector, std::string_view nodeText,
                           const std::function<void()>& checkReceiver) {
  // nodeText is only viewed, and the lambda runs before this call returns, so the caller's text
  // need not outlive it.
  return codeObjectView(link, prefix, codeSelector, checkReceiver,
                        [nodeText](CodeObjectSource& s) { return ProcessDescriptionText(s, nodeText); });
}

TextViewResult ExportTableView(Link& link, CpuRoute prefix, uint32_t codeSelector,
                               const std::function<void()>& checkReceiver) {
  return codeObjectView(link, prefix, codeSelector, checkReceiver, ExportTableText);
}

TextViewResult ImportTableView(Link& link, CpuRoute prefix, uint32_t codeSelector,
                               const std::function<void()>& checkReceiver) {
  return codeObjectView(link, prefix, codeSelector, checkReceiver, ImportTableText);
}

}  // namespace tv
