// The instruction-set file check: what a file says, as the decoder reads it,
// and the mistakes that make lines or fields silently do nothing or the wrong
// thing (lines that can never match, fields without a usable SIZE or
// POSITION, enumerations that run on past their block, values that do not
// fit their field, template words that look like a field name but name none).
#pragma once

#include <string>
#include <vector>

#include "debugger/instruction_set_file.h"

namespace tv {

struct IsaProblem {
  size_t line = 0;  // 1-based; 0: the file as a whole
  std::string message;
};

struct IsaCheck {
  ParsedInstructionSet parsed;
  std::vector<IsaProblem> problems;  // by line
};

IsaCheck CheckInstructionSet(const std::vector<std::string>& lines);

// The template as written in the file: its tokens joined without blanks.
std::string JoinTemplate(const std::vector<std::string>& operands);

}  // namespace tv
