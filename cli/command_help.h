// The help of tessvane-cli: one entry per command in cli/command_help.cpp (the
// line in the command list, the command's own options and an example), and
// the texts built from it. A command added to the table in cli.cpp without an
// entry here shows its summary only, and the tests name it.
#pragma once

#include <string>
#include <vector>

#include "cli/command.h"

namespace tv::cli {

struct OptionHelp {
  const char* name;  // "--radix MODE"
  const char* text;  // what it does
};

struct CommandHelp {
  const char* name;
  const char* line;  // one line for the command list of --help
  std::vector<OptionHelp> options;
  const char* example;  // the arguments after "tessvane-cli"
};

const std::vector<CommandHelp>& commandHelpTable();
// The entry of a command; null when it has none.
const CommandHelp* findCommandHelp(const std::string& name);

// Every command tessvane-cli knows, in the order of the command list.
const CommandTable& registeredCommands();

// `text` broken at blanks into lines of at most `width` columns, each after
// `indent` blanks. A word longer than a line stays whole.
std::string wrapText(const std::string& text, size_t indent, size_t width = 80);

// The text of `tessvane-cli help COMMAND` and `COMMAND --help`.
std::string commandHelpText(const CommandSpec& spec);
// The command list of --help: one line per command.
std::string commandListText(const CommandTable& table);

}  // namespace tv::cli
