// tessvane-cli: the command-line front end over the same core operations the
// windows use. run() takes the arguments after the program name.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace tv::cli {

enum ExitCode : int {
  kOk = 0,
  kExchangeFailed = 1,
  kUsage = 2,
  kNoDevice = 3,
};

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// The usage text printed by --help and after a usage error.
std::string usage();

}  // namespace tv::cli
