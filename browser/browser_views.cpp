/*
 * Turns device reads into text lines paired with an Outcome. The PSO path fetches the object's
 * bytes itself and describes them, while the process, export and import views share one helper
 * that hands a link-backed source to a text function. Both paths end in settled(), which
 * reconciles the text with the read result.
 */
#include "browser/browser_views.h"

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
  // Only a done outcome is changed, so a read failure already recorded keeps its own step and byte
  // counts.
  if (outcome.done() && IsShortened(lines)) outcome.partial(kStepLayout, ShortenedReason(lines), 0, 0);
  return {std::move(lines), std::move(outcome)};
}

template <typename Text>
TextViewResult codeObjectView(Link& link, CpuRoute prefix, uint32_t codeSelector,
                              const std::function<void()>& checkReceiver, Text text) {
  // The lease spans every read the text function makes, and the source collects their outcome as
  // the text is built.
  BusyLease busy(link);
  LinkCodeSource source(link, codeSelector, prefix, checkReceiver);
  ViewLines lines = text(source);
  return settled(std::move(lines), source.outcome());
}

}  // namespace

TextViewResult PsoView(Link& link, CpuRoute prefix, uint32_t psoSelector,
                       const std::function<void()>& checkReceiver) {
  BusyLease busy(link);
  if (checkReceiver) checkReceiver();
  std::vector<uint8_t> bytes;
  int32_t length = 0;
  // The length starts at 0, so a read that leaves it untouched ends in the "GL" failure below.
  link.ReadWholeObject(psoSelector, prefix, bytes, &length);
  Outcome outcome;
  if (length <= 0) {
    outcome.fail("GL", "the length of object " + Hex(psoSelector, 6) + " could not be read, or it holds no bytes");
    return {{}, std::move(outcome)};
  }
  const uint64_t total = static_cast<uint64_t>(length);
  if (bytes.empty()) {
    outcome.fail("RO", "nothing of the PSO's " + std::to_string(total) + " bytes could be read");
    return {{}, std::move(outcome)};
  }
  ViewLines lines = DescribePso(bytes);
  if (bytes.size() < total) {
    const std::string why =
        "only " + std::to_string(bytes.size()) + " of the PSO's " + std::to_string(total) + " bytes could be read";
    // The mark goes in before settled() runs; the outcome is already partial at "RO" by then and
    // is not relabelled as a layout problem.
    lines.push_back(ShortenedLine(why));
    outcome.partial("RO", why, bytes.size(), total);
  }
  return settled(std::move(lines), std::move(outcome));
}

TextViewResult ProcessView(Link& link, CpuRoute prefix, uint32_t codeSelector, std::string_view nodeText,
                           const std::function<void()>& checkReceiver) {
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
