// The process commands of the protocol engine:
//
// "PL" (process list): after the echo a line feed, then for every process the
// length of its record as 16 hexadecimal digits and the record (the name, a
// blank, the code object selector in 6 hex digits, a blank, the PSO selector
// in 16 hex digits, all zeros when the process has no PSO, CR LF); then 16
// zero digits, CR LF and the status byte.
//
// "DO SSSSSS" (delete object): after the echo "\nOK\r\n" and the status byte,
// or "\nER\r\n" and the status byte when there is no such object or it is a
// pre-defined system object.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/world.h"

namespace tv::sim {

std::string ProcessListReply(const Cpu& cpu, uint8_t status);
std::string DeleteObjectReply(Cpu& cpu, const std::vector<std::string>& args, uint8_t status);

}  // namespace tv::sim
