#include "browser/browser_views.h"

#include <vector>

#include "browser/code_object.h"
#include "browser/pso_layout.h"
#include "link/link.h"

namespace tv {

ViewLines PsoView(Link& link, CpuRoute prefix, uint32_t psoSelector,
                  const std::function<void()>& checkReceiver) {
  BusyLease busy(link);
  if (checkReceiver) checkReceiver();
  std::vector<uint8_t> bytes;
  int32_t length = 0;
  link.ReadWholeObject(psoSelector, prefix, bytes, &length);
  if (bytes.empty()) return {};
  ViewLines lines = DescribePso(bytes);
  if (length > 0 && bytes.size() < static_cast<size_t>(length))
    lines.push_back(ShortenedLine("only " + std::to_string(bytes.size()) + " of the PSO's " + std::to_string(length) +
                                  " bytes could be read"));
  return lines;
}

ViewLines ProcessView(Link& link, CpuRoute prefix, uint32_t codeSelector, std::string_view nodeText,
                      const std::function<void()>& checkReceiver) {
  BusyLease busy(link);
  LinkCodeSource source(link, codeSelector, prefix, checkReceiver);
  return ProcessDescriptionText(source, nodeText);
}

ViewLines ExportTableView(Link& link, CpuRoute prefix, uint32_t codeSelector,
                          const std::function<void()>& checkReceiver) {
  BusyLease busy(link);
  LinkCodeSource source(link, codeSelector, prefix, checkReceiver);
  return ExportTableText(source);
}

ViewLines ImportTableView(Link& link, CpuRoute prefix, uint32_t codeSelector,
                          const std::function<void()>& checkReceiver) {
  BusyLease busy(link);
  LinkCodeSource source(link, codeSelector, prefix, checkReceiver);
  return ImportTableText(source);
}

}  // namespace tv
