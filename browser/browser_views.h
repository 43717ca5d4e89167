// The object browser's text views as device operations: each clears LinkIdle
// when it starts and sets it when it ends, runs CheckReceiver before its
// reads, and returns the lines for the rich-text view (or the command-line
// tool) to show.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "link/cpu_route.h"
#include "views/view_line.h"

namespace tv {

class Link;

// The PSO view: the whole PSO (ReadWholeObject), described. No lines when
// the read yields no bytes; a read that stops early describes the bytes that
// came (and says where the text had to stop).
ViewLines PsoView(Link& link, CpuRoute prefix, uint32_t psoSelector,
                  const std::function<void()>& checkReceiver = {});

// The process description of the process node with `nodeText` whose code
// object is `codeSelector`.
ViewLines ProcessView(Link& link, CpuRoute prefix, uint32_t codeSelector, std::string_view nodeText,
                      const std::function<void()>& checkReceiver = {});

// The export and import tables of the code object `codeSelector`.
ViewLines ExportTableView(Link& link, CpuRoute prefix, uint32_t codeSelector,
                          const std::function<void()>& checkReceiver = {});
ViewLines ImportTableView(Link& link, CpuRoute prefix, uint32_t codeSelector,
                          const std::function<void()>& checkReceiver = {});

}  // namespace tv
