// The autorun list as tab-separated text, the format `autorun show` prints
// and `autorun set` reads: an optional title row, then one row per entry with
// the process name, the CPU (1 or 2 hexadecimal digits), the parameter (1 to
// 8 hexadecimal digits) and Yes or No; blank lines are skipped.
#pragma once

#include <istream>
#include <string>
#include <vector>

#include "ops/autorun.h"

namespace tv::cli {

// The rows of the text, CPU and parameter as 2 and 8 upper-case digits.
// Throws UsageError naming `name` and the line for a line that does not read.
std::vector<AutorunRow> ParseAutorunTsv(std::istream& in, const std::string& name);

}  // namespace tv::cli
