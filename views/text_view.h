// What a text view's fetch comes to: the lines to show and the Outcome of
// the reads behind them. Every text view (the system state views, the
// object browser's) returns this one form.
#pragma once

#include "link/outcome.h"
#include "views/view_line.h"

namespace tv {

struct TextViewResult {
  ViewLines lines;
  // done; partial (lines shown in part: a read stopped early or the bytes
  // could not all be laid out, the text marked where it stops); failed
  // (nothing read: no lines, or only the titles and the mark).
  Outcome outcome;
};

}  // namespace tv
