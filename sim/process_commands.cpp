/*
 * Builds the answers to the process list and delete-object commands, the first by walking the
 * CPU's processes, the second by trying the deletion. The caller passes the status byte in, so it
 * is fixed before the command takes effect.
 */
#include "sim/process_commands.h"

#include <algorithm>

#include "link/text_parse.h"
#include "sim/world_processes.h"

namespace tv::sim {

namespace {

bool hexField(const std::string& text, size_t maxDigits, uint64_t& value) {
  auto isHex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); };
  if (text.empty() || text.size() > maxDigits || !std::all_of(text.begin(), text.end(), isHex)) return false;
  value = HexToInt64(text);
  return true;
}

}  // namespace

std::string ProcessListReply(const Cpu& cpu, uint8_t status) {
  std::string out = "\n";
  for (const ProcessInfo& p : Processes(cpu)) {
    const std::string record = p.name + " " + Hex(p.codeObject, 6) + " " + Hex(p.pso, 16) + "\r\n";
    // The length counts the CR LF too: a name of four letters gives 4 + 1 + 6 + 1 + 16 + 2 = 30
    // bytes.
    out += Hex(record.size(), 16);
    out += record;
  }
  out += Hex(0, 16) + "\r\n";
  out.push_back(static_cast<char>(status));
  return out;
}

std::string DeleteObjectReply(Cpu& cpu, const std::vector<std::string>& args, uint8_t status) {
  uint64_t selector = 0;
  const bool ok = args.size() == 1 && hexField(args[0], 6, selector) &&
                  DeleteObjectCommand(cpu, static_cast<uint32_t>(selector));
  std::string out = ok ? "\nOK\r\n" : "\nER\r\n";
  out.push_back(static_cast<char>(status));
  return out;
}

}  // namespace tv::sim
