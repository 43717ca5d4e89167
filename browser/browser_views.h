// The object browser's text views as device operations: each clears LinkIdle
// when it starts and sets it when it ends, runs CheckReceiver before its
// reads, and returns the lines for the rich-text view (or the command-line
// tool) to show with the Outcome of its reads.
//
// A view whose first read fails is failed at that exchange ("GL", "RO"); one
// whose reads stop later is partial there, its text ending in the
// "[Shortened: ...]" mark; one whose bytes all came but cannot be laid out in
// full is partial at kStepLayout, the mark saying where and why.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "link/cpu_route.h"
#include "link/progress.h"
#include "views/text_view.h"

namespace tv {

class Link;

// The step of a view whose bytes came but do not hold the whole layout.
inline constexpr const char* kStepLayout = "layout";

// The PSO view: the PSO described from the bytes its text needs, its header
// and the context frames from the stack's start to the current one, read in
// blocks (the rest of the PSO is never read). No lines when the read yields
// no bytes; a read that stops early describes the bytes that came (and says
// where the text had to stop), partial with the bytes read. `progress` sees
// (bytes read, bytes to read as far as known) after each block of the frames
// and stops the read when it returns false (partial at "cancel").
TextViewResult PsoView(Link& link, CpuRoute prefix, uint32_t psoSelector,
                       const std::function<void()>& checkReceiver = {}, const TransferProgress& progress = {});

// The process description of the process node with `nodeText` whose code
// object is `codeSelector`.
TextViewResult ProcessView(Link& link, CpuRoute prefix, uint32_t codeSelector, std::string_view nodeText,
                           const std::function<void()>& checkReceiver = {});

// The export and import tables of the code object `codeSelector`.
TextViewResult ExportTableView(Link& link, CpuRoute prefix, uint32_t codeSelector,
                               const std::function<void()>& checkReceiver = {});
TextViewResult ImportTableView(Link& link, CpuRoute prefix, uint32_t codeSelector,
                               const std::function<void()>& checkReceiver = {});

}  // namespace tv
