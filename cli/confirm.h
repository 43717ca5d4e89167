// Where tessvane-cli reads the answers to its questions (the confirmation of
// `delete`): standard input, a terminal or not. Tests put their own stream.
#pragma once

#include <iosfwd>
#include <string>

namespace tv::cli {

struct ConfirmationInput {
  std::istream* in;
  bool isTerminal;
};

ConfirmationInput confirmationInput();
// Until reset with null, questions read from `in`, which counts as a
// terminal when `isTerminal` is true.
void setConfirmationInput(std::istream* in, bool isTerminal);
// Asks `question` + " [y/N] " on `err` and reads the answer; true for y or yes.
bool confirm(std::ostream& err, const std::string& question);

}  // namespace tv::cli
