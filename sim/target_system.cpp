// The status command of the protocol engine: "GS 0" is answered by a line
// end, the core status report (several lines ended by CR LF) and the status
// byte. Other pages are answered by one line saying there is no such page.
#include "sim/target.h"
#include "sim/world_system.h"

namespace tv::sim {

std::string Target::doStatus(Cpu& cpu, const Command& cmd) {
  std::string out = "\n";
  if (cmd.args.size() == 1 && cmd.args[0] == "0") {
    out += CoreStatusReport(*world_, cpu);
  } else {
    out += "No such status page\r\n";
  }
  out.push_back(static_cast<char>(status()));
  return out;
}

}  // namespace tv::sim
